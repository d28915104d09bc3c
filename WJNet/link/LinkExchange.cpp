/*
 * Runs one request-reply exchange on the caller's thread: a message link sends a message over its
 * own new service socket, and an inner link posts an HTTP-API target with the login's HTTP client.
 * Each path checks the login first. An answer sets replied and status, and the request's handler
 * sets done only on success (0 for messages, 200 for HTTP); otherwise the outcome stays as
 * default.
 */
#include "link/LinkExchange.h"

#include "DevConnection.h"
#include "HttpAPI/HttpApiRequest.h"
#include "link/InnerLink.h"
#include "link/MessageLink.h"
#include "WJTiming.h"

namespace wj {
namespace link {

namespace {

constexpr int kReceiveBuffer = 1024 * 1024;

// Polls the login event with a zero wait, so it never blocks.
bool logged_in(DevConnection& dev) { return sl_event_wait(dev.login_event(), 0) == 1; }

}  // namespace

bool open_exchange(service::ServiceSocket& s, bool big_receive_buffer)
{
    service::connect_timing timing;
    timing.send_ms = wj_timing().exchange_send_ms.load();
    timing.recv_ms = wj_timing().exchange_recv_ms.load();
    timing.connect_ms = wj_timing().exchange_connect_ms.load();
    timing.receive_buffer = big_receive_buffer ? kReceiveBuffer : 0;
    // An exchange runs on its caller's thread: nothing else stops it.
    return s.connect(timing, [] { return false; });
}

bool exchange_once(service::ServiceSocket& s, const MsgHeadWrap& head, const std::vector<uint8_t>& body,
                   MsgBuf& reply)
{
    // The login is checked before sending, so a logged-out device sends nothing and the exchange
    // reports no reply.
    return logged_in(s.device()) && s.request(head, body.data(), reply);
}

exchange_outcome message_exchange(DevConnection& dev, const exchange_request& request)
{
    exchange_outcome out;
    service::ServiceSocket s(dev, request.name);
    if (!open_exchange(s, request.big_receive_buffer))
        return out;
    // The body is built after the connect because it carries the socket's session id.
    const std::vector<uint8_t> body = request.body(s.session_id());
    reply_holder reply;
    if (!exchange_once(s, s.head(request.command, 0, static_cast<uint32_t>(body.size())), body, *reply))
        return out;
    out.replied = true;
    out.status = reply->head.status;
    // The reply handler may read more of the answer from the same socket, which lives until this
    // function returns.
    const read_more more = [&s](uint8_t* into, std::size_t length) { return s.socket().Recv(into, length); };
    if (out.status == 0 && request.reply)
        out.done = request.reply(*reply, more);
    return out;
}

exchange_outcome api_exchange(DevConnection& dev, const exchange_request& request)
{
    exchange_outcome out;
    api_post post;
    post.target = request.target;
    post.body = request.api_body;
    post.body_limit = request.answer_limit;
    post.tag = request.name;
    api_answer answer;
    if (!logged_in(dev) || !http_api_post(dev, post, answer))
        return out;
    out.replied = true;
    out.status = answer.status;
    // Any status but 200 is reported with done left false and the answer handler not called.
    if (out.status == 200 && request.answer)
        out.done = request.answer(answer.body);
    return out;
}

exchange_outcome MessageLink::exchange(const exchange_request& request)
{
    return message_exchange(m_connection, request);
}

exchange_outcome InnerLink::exchange(const exchange_request& request) { return api_exchange(m_connection, request); }

}  // namespace link
}  // namespace wj
