/*
 * Runs one POST to the local service as a chain of asio handlers (resolve, connect, write, read),
 * each holding a shared pointer so the session lives until the last handler ends. Every step
 * checks m_cancelled and the error code and ends in fail on either. on_read or fail hands one
 * res_info to report, which passes it to CP2PServer at most once.
 */
#include "HttpAPI/P2P/session_http.h"

#include "HttpAPI/P2P/CP2PServer.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/json_text.h"

namespace wjnet {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Unknown texts map to 0, as does an absent member.
uint32_t protocol_bits(const std::string& s)
{
    if (s == "https")
        return 8;
    if (s == "http")
        return 2;
    if (s == "media")
        return 0x40;
    return 0;
}

uint8_t mode_of(const std::string& s)
{
    if (s == "relay")
        return 1;
    if (s == "lan")
        return 2;
    return 0;
}

// The timing is read on each step, so a changed value applies from the next connect or write.
std::chrono::milliseconds deadline() { return std::chrono::milliseconds(wj_timing().p2p_request_ms.load()); }

}  // namespace

// A null TLS context gives the pipe plain TCP.
session_http::session_http(wj::io_service& io, uint64_t seq, std::string kind)
    : m_io(io), m_resolver(io.get_io_context()), m_pipe(io.get_io_context(), nullptr), m_seq(seq),
      m_kind(std::move(kind))
{
}

void session_http::start(const std::string& host, uint16_t port, const std::string& target, const std::string& body,
                         int version)
{
    wj::http_request_start(m_request, http::verb::post, target, host);
    m_request.version(version);
    m_request.body() = body;
    m_request.prepare_payload();
    auto self = shared_from_this();
    const std::string service = std::to_string(port);
    // The resolve is posted so that the session's members are touched only on its io thread; a
    // cancel posted earlier makes it end at once through fail.
    m_io.post([self, host, service] {
        if (self->m_cancelled)
            return self->fail();
        wj::http_resolve(self->m_resolver, host, service,
                         [self](const error_code& ec, tcp::resolver::results_type results) {
                             self->on_resolve(ec, std::move(results));
                         });
    });
}

void session_http::cancel()
{
    auto self = shared_from_this();
    m_io.post([self] {
        // Setting the flag first makes any handler that still runs end in fail, even if its
        // operation completed.
        self->m_cancelled = true;
        self->m_resolver.cancel();
        self->m_pipe.shutdown_socket();
        self->m_pipe.cancel();
    });
}

void session_http::on_resolve(const error_code& ec, tcp::resolver::results_type results)
{
    if (ec || m_cancelled)
        return fail();
    m_pipe.expires_after(deadline());
    auto self = shared_from_this();
    m_pipe.connect(results, [self](const error_code& e, const tcp::endpoint&) { self->on_connect(e); });
}

void session_http::on_connect(const error_code& ec)
{
    if (ec || m_cancelled)
        return fail();
    // One deadline for the request and its reply.
    m_pipe.expires_after(deadline());
    auto self = shared_from_this();
    m_pipe.write(m_request, [self](const error_code& e) { self->on_write(e); });
}

void session_http::on_write(const error_code& ec)
{
    if (ec || m_cancelled)
        return fail();
    auto self = shared_from_this();
    m_pipe.read(kReplyLimit, [self](const error_code& e) { self->on_read(e); });
}

void session_http::on_read(const error_code& ec)
{
    if (ec || m_cancelled)
        return fail();
    res_info r;
    r.seq = static_cast<int64_t>(m_seq);
    r.kind = m_kind;
    r.read = 1;
    const wj::http_response& reply = m_pipe.reply();
    r.status = reply.result_int();
    // Only a lookup (sequence and kind both set) with status 200 and a body is parsed. For
    // example, {"p2p_seq":7,"port":40001,"protocol":"https","p2p_mode":"relay"} gives p2p_seq 7,
    // port 40001, protocol 8 and mode 1.
    if (r.status == 200 && !reply.body().empty() && m_seq != 0 && !m_kind.empty()) {
        Json::Value v;
        if (!wj::json_parse(reply.body(), v) || !v.isObject())
            return fail();
        r.p2p_seq = static_cast<int32_t>(wj::json_int(wj::json_member(v, "p2p_seq")));
        r.port = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "port")));
        r.protocol = protocol_bits(wj::json_text(wj::json_member(v, "protocol")));
        r.mode = mode_of(wj::json_text(wj::json_member(v, "p2p_mode")));
        r.vid = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "vid")));
        r.pid = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "pid")));
        r.gid = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "gid")));
    }
    report(r);
    m_pipe.shutdown_socket();
}

void session_http::fail()
{
    // Only seq and kind are set; read and status stay 0, so the server sees a failure with port 0.
    res_info r;
    r.seq = static_cast<int64_t>(m_seq);
    r.kind = m_kind;
    report(r);
    m_pipe.close();
}

void session_http::report(const res_info& result)
{
    // m_reported lets only the first of on_read and fail report.
    if (m_reported || m_seq == 0)
        return;
    m_reported = true;
    // Never made anew here: after the library's release nobody listens.
    if (CP2PServer* server = CP2PServerSingleton::peek())
        server->status_callback(result);
}

}  // namespace wjnet
