#include "HttpAPI/P2P/session_http.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "HttpAPI/P2P/CP2PServer.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/json_text.h"

namespace wjnet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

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

std::chrono::milliseconds deadline() { return std::chrono::milliseconds(wj_timing().p2p_request_ms.load()); }

}  // namespace

session_http::session_http(wj::io_service& io, uint64_t seq, std::string kind)
    : m_io(io), m_resolver(io.get_io_context()), m_stream(io.get_io_context()), m_seq(seq), m_kind(std::move(kind))
{
}

void session_http::start(const std::string& host, uint16_t port, const std::string& target, const std::string& body,
                         int version)
{
    m_request.method(http::verb::post);
    m_request.version(version);
    m_request.target(target);
    m_request.set(http::field::host, host);
    m_request.set(http::field::user_agent, "Boost.Beast/266");
    m_request.body() = body;
    m_request.prepare_payload();
    auto self = shared_from_this();
    const std::string service = std::to_string(port);
    m_io.post([self, host, service] {
        if (self->m_cancelled)
            return self->fail();
        self->m_resolver.async_resolve(host, service,
                                       [self](const error_code& ec, tcp::resolver::results_type results) {
                                           self->on_resolve(ec, std::move(results));
                                       });
    });
}

void session_http::cancel()
{
    auto self = shared_from_this();
    m_io.post([self] {
        self->m_cancelled = true;
        self->m_resolver.cancel();
        error_code ignored;
        self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->m_stream.socket().cancel(ignored);
    });
}

void session_http::on_resolve(const error_code& ec, tcp::resolver::results_type results)
{
    if (ec || m_cancelled)
        return fail();
    m_stream.expires_after(deadline());
    auto self = shared_from_this();
    m_stream.async_connect(results, [self](const error_code& e, const tcp::endpoint&) { self->on_connect(e); });
}

void session_http::on_connect(const error_code& ec)
{
    if (ec || m_cancelled)
        return fail();
    m_stream.expires_after(deadline());
    auto self = shared_from_this();
    http::async_write(m_stream, m_request, [self](const error_code& e, std::size_t) { self->on_write(e); });
}

void session_http::on_write(const error_code& ec)
{
    if (ec || m_cancelled)
        return fail();
    auto self = shared_from_this();
    http::async_read(m_stream, m_buffer, m_response, [self](const error_code& e, std::size_t) { self->on_read(e); });
}

void session_http::on_read(const error_code& ec)
{
    if (ec || m_cancelled)
        return fail();
    res_info r;
    r.seq = static_cast<int64_t>(m_seq);
    r.kind = m_kind;
    r.read = 1;
    r.status = m_response.result_int();
    if (r.status == 200 && !m_response.body().empty() && m_seq != 0 && !m_kind.empty()) {
        Json::Value v;
        if (!wj::json_parse(m_response.body(), v) || !v.isObject())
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
    error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

void session_http::fail()
{
    res_info r;
    r.seq = static_cast<int64_t>(m_seq);
    r.kind = m_kind;
    report(r);
    error_code ignored;
    m_stream.socket().close(ignored);
}

void session_http::report(const res_info& result)
{
    if (m_reported || m_seq == 0)
        return;
    m_reported = true;
    // Never made anew here: after the library's release nobody listens.
    if (CP2PServer* server = CP2PServerSingleton::peek())
        server->status_callback(result);
}

}  // namespace wjnet
