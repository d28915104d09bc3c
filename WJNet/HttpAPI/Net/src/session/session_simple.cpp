/*
 * Runs the one-shot probes of resolution: probe_session keeps the reporting rule (at most one
 * result, none after stop, handed only to owners of kinds probe_cgi through probe_p2p_start), and
 * web_probe chains resolve, connect, the optional preamble, write and read through an http_pipe,
 * setting a fresh step deadline before each step. The HTTP and HTTPS sessions differ only in their
 * pipe's TLS context and in connected(), where HTTPS adds the handshake. Every asynchronous
 * handler holds a shared pointer to its session and looks at m_stopped first, so a stopped session
 * ignores late completions.
 */
#include "HttpAPI/Net/src/session/session_simple.h"

#include <chrono>
#include <utility>

#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/message/probe_message.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"

namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace WJNetNS {

namespace {

// Read anew at each step, so a changed timing setting applies from the next step on.
std::chrono::milliseconds step_deadline() { return std::chrono::milliseconds(wj_timing().probe_step_ms.load()); }

// Text that may stand in a request line or a Host field: no controls, no
// spaces (a device ID or name is never allowed to add a field or a line).
bool plain_text(const std::string& s)
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

// The reply's Location field, empty when absent.
template <class Response>
std::string location_of(const Response& res)
{
    const auto it = res.find(http::field::location);
    return it == res.end() ? std::string() : std::string(it->value());
}

}  // namespace

// ------------------------------------------------------------------ common

probe_session::probe_session(std::weak_ptr<probe_owner> owner, wj::io_service& io, int kind, int target,
                             bool own_p2p)
    : m_owner(std::move(owner)), m_io(io), m_kind(kind), m_target(target), m_own_p2p(own_p2p),
      m_resolver(io.get_io_context())
{
}

void probe_session::make_preamble()
{
    // Without an own-P2P login the preamble stays empty and on_connect goes straight on to
    // connected.
    m_preamble.clear();
    if (m_own_p2p)
        m_preamble = wjprobe::build_debug_preamble(session_name(), wjprobe::probe_target_name(m_target));
}

void probe_session::stop()
{
    if (m_stopped)
        return;
    // Set before closing, so handlers that complete with a cancellation return at their m_stopped
    // check; dropping the owner keeps anything more from reaching it.
    m_stopped = true;
    m_owner.reset();
    m_resolver.cancel();
    close();
}

void probe_session::on_fail(const error_code& ec, const char* message)
{
    if (m_stopped)
        return;
    auto self = shared_from_this();  // the owner may release its pointer in the handler
    // A failure after a result has gone out only stops the session.
    if (!m_reported) {
        m_reported = true;
        probe_result r;
        r.session = this;
        r.target = m_target;
        r.peer = m_peer;
        // A failure posted without an error code, as from prepare or resolve, still reaches the
        // owner with a set error (io_error).
        r.error = ec ? ec : make_error_code(boost::system::errc::io_error);
        r.body = message;
        // Kinds outside probe_cgi through probe_p2p_start, probe_none included, are dropped here;
        // the session still stops.
        if (auto owner = m_owner.lock(); owner && m_kind >= probe_cgi && m_kind <= probe_p2p_start)
            owner->on_probe_result(m_kind, r);
    }
    // If the owner stopped the session inside its handler, this returns at once.
    stop();
}

void probe_session::on_success(unsigned status, std::string body, std::string location)
{
    // Neither a stopped session nor one that has already reported hands on a success.
    if (m_stopped || m_reported)
        return;
    m_reported = true;
    probe_result r;
    r.session = this;
    r.target = m_target;
    r.peer = m_peer;
    r.status = status;
    r.body = std::move(body);
    r.location = std::move(location);
    auto self = shared_from_this();  // the owner may release its pointer in the handler
    if (auto owner = m_owner.lock(); owner && m_kind >= probe_cgi && m_kind <= probe_p2p_start)
        owner->on_probe_result(m_kind, r);
    stop();
}

void probe_session::post_fail(const char* message)
{
    // Posting keeps the owner's handler out of the caller's start call; the captured pointer keeps
    // the session alive until the failure runs.
    auto self = shared_from_this();
    m_io.post([self, message] { self->on_fail(error_code(), message); });
}

bool probe_session::resolve(const std::string& host, unsigned port)
{
    // Only checks the input, for instance port 0 or 70000 or a host "a b" fails; the lookup itself
    // is in resolve_and_connect.
    if (!plain_text(host) || port == 0 || port > 65535) {
        post_fail("resolve err");
        return false;
    }
    return true;
}

// ---------------------------------------------------------- HTTP and HTTPS

bool web_probe::prepare(const std::string& host, unsigned port, const char* target, const char* body)
{
    // A null target fails the same way as one with controls or spaces.
    if (!target || !plain_text(target)) {
        post_fail("resolve err");
        return false;
    }
    if (!resolve(host, port))
        return false;
    wj::http_request_start(m_request, body ? http::verb::post : http::verb::get, target, wj::host_field(host));
    if (body) {
        m_request.body() = body;
        // Sets the length field for the POST body.
        m_request.prepare_payload();
    }
    return true;
}

void web_probe::resolve_and_connect(const std::string& host, unsigned port)
{
    auto self = std::static_pointer_cast<web_probe>(shared_from_this());
    wj::http_resolve(m_resolver, host, std::to_string(port),
                     [self](const error_code& ec, tcp::resolver::results_type results) {
                         // The results are kept even on an error; on_resolve checks the code
                         // first.
                         self->m_results = std::move(results);
                         self->on_resolve(ec);
                     });
}

void web_probe::close()
{
    if (m_pipe)
        m_pipe->close();
}

void web_probe::on_resolve(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "resolve err");
    m_pipe->expires_after(step_deadline());
    auto self = std::static_pointer_cast<web_probe>(shared_from_this());
    m_pipe->connect(m_results, [self](const error_code& e, const tcp::endpoint& peer) {
        // The peer is recorded only on a connection; on a failure the result's peer stays default.
        if (!e)
            self->m_peer = peer;
        self->on_connect(e);
    });
}

void web_probe::on_connect(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "connect err");
    if (m_preamble.empty())
        return connected();
    // The preamble goes out on the TCP layer, before any TLS.
    m_pipe->expires_after(step_deadline());
    auto self = std::static_pointer_cast<web_probe>(shared_from_this());
    m_pipe->write_raw(m_preamble, [self](const error_code& e) {
        // This handler is a lambda, not a member, so it checks m_stopped itself.
        if (self->m_stopped)
            return;
        if (e)
            return self->on_fail(e, "write p2p_wj_dbg_msg err");
        self->connected();
    });
}

void web_probe::write_request()
{
    m_pipe->expires_after(step_deadline());
    auto self = std::static_pointer_cast<web_probe>(shared_from_this());
    m_pipe->write(m_request, [self](const error_code& e) { self->on_write(e); });
}

void web_probe::on_write(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "write err");
    m_pipe->expires_after(step_deadline());
    auto self = std::static_pointer_cast<web_probe>(shared_from_this());
    // A body of more than kProbeBodyLimit bytes ends in a read error.
    m_pipe->read(kProbeBodyLimit, [self](const error_code& e) { self->on_read(e); });
}

void web_probe::on_read(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "read err");
    const wj::http_response& reply = m_pipe->reply();
    // Every status that arrives, 404 included, is a success; the owner judges the status.
    on_success(reply.result_int(), reply.body(), location_of(reply));
}

void session_simple_http::start(const std::string& host, unsigned port, const char* target, const char* body,
                                bool preamble_allowed)
{
    // No TLS context: plain HTTP.
    m_pipe = std::make_unique<wj::http_pipe>(m_io.get_io_context(), nullptr);
    // With preamble_allowed false no preamble is sent, even on an own-P2P login.
    if (preamble_allowed)
        make_preamble();
    else
        m_preamble.clear();
    if (prepare(host, port, target, body))
        resolve_and_connect(host, port);
}

void session_simple_https::start(const std::string& host, unsigned port, const char* target,
                                 const std::string& pin_name)
{
    m_pipe = std::make_unique<wj::http_pipe>(m_io.get_io_context(), &ssl_context_manager::context());
    make_preamble();
    // The host and pin name are kept for the handshake's check of the peer's key.
    m_peer.host = host;
    m_peer.pin_name = pin_name;
    if (prepare(host, port, target, nullptr))
        resolve_and_connect(host, port);
}

void session_simple_https::connected()
{
    m_pipe->expires_after(step_deadline());
    auto self = std::static_pointer_cast<session_simple_https>(shared_from_this());
    // The handshake follows the preamble, which has gone out in plain TCP.
    m_pipe->handshake(m_peer, [self](const error_code& e) { self->on_handshake(e); });
}

void session_simple_https::on_handshake(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "handshake err");
    // The request is written only after a completed handshake.
    write_request();
}

}  // namespace WJNetNS
