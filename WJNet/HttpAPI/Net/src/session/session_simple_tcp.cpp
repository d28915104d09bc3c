// The TCP probe of session_simple.h, in a unit of its own.
#include "HttpAPI/Net/src/session/session_simple.h"

#include <chrono>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace WJNetNS {

// --------------------------------------------------------------------- TCP

session_simple_tcp::session_simple_tcp(std::weak_ptr<probe_owner> owner, wj::io_service& io, int kind, int target,
                                       bool own_p2p)
    : probe_session(std::move(owner), io, kind, target, own_p2p), m_socket(io.get_io_context()),
      m_timer(io.get_io_context())
{
}

// Builds the preamble, keeps the message and starts an asynchronous resolution. If resolve refuses
// host and port, nothing further is started here. Each completion handler holds self, a
// shared_ptr, so the session lives until its pending operation reports.
void session_simple_tcp::start(const std::string& host, unsigned port, const std::string& message)
{
    make_preamble();
    m_message = message;
    if (!resolve(host, port))
        return;
    move_deadline(wj_timing().probe_resolve_ms.load());
    auto self = std::static_pointer_cast<session_simple_tcp>(shared_from_this());
    wj::http_resolve(m_resolver, host, std::to_string(port),
                     [self](const error_code& ec, tcp::resolver::results_type results) {
                         self->m_results = std::move(results);
                         self->on_resolve(ec);
                     });
}

// Errors are ignored because the socket may already be closed or unconnected. Cancelling the timer
// makes a pending handle_timer see operation_aborted and do nothing.
void session_simple_tcp::close()
{
    error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_timer.cancel();
    m_timer_armed = false;
}

void session_simple_tcp::move_deadline(unsigned ms)
{
    m_timer.expires_after(std::chrono::milliseconds(ms));  // cancels the wait for the old deadline
    m_timer_armed = true;
    auto self = std::static_pointer_cast<session_simple_tcp>(shared_from_this());
    m_timer.async_wait([self](const error_code& ec) { self->handle_timer(ec); });
}

void session_simple_tcp::handle_timer(const error_code& ec)
{
    if (m_stopped || ec == asio::error::operation_aborted)
        return;
    // A wait that completed just before expires_after moved the deadline can no longer be
    // cancelled. Only a timer whose current expiry has passed counts as a timeout.
    if (m_timer.expiry() <= asio::steady_timer::clock_type::now()) {
        m_timer_armed = false;
        on_fail(make_error_code(boost::system::errc::timed_out), "timeout");
    }
}

void session_simple_tcp::on_resolve(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "resolve err");
    move_deadline(wj_timing().probe_step_ms.load());
    auto self = std::static_pointer_cast<session_simple_tcp>(shared_from_this());
    // async_connect tries the resolved endpoints in order. The peer is recorded only on success.
    asio::async_connect(m_socket, m_results, [self](const error_code& e, const tcp::endpoint& peer) {
        if (!e)
            self->m_peer = peer;
        self->on_connect(e);
    });
}

void session_simple_tcp::on_connect(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "connect err");
    move_deadline(wj_timing().probe_step_ms.load());
    // With no preamble, the message is written straight after the connect.
    if (m_preamble.empty())
        return write_message();
    auto self = std::static_pointer_cast<session_simple_tcp>(shared_from_this());
    asio::async_write(m_socket, asio::buffer(m_preamble), [self](const error_code& e, std::size_t) {
        if (self->m_stopped)
            return;
        if (e)
            return self->on_fail(e, "write p2p_wj_dbg_msg err");
        // The deadline moves again after the preamble, so the message write gets a full step of
        // its own.
        self->move_deadline(wj_timing().probe_step_ms.load());
        self->write_message();
    });
}

void session_simple_tcp::write_message()
{
    auto self = std::static_pointer_cast<session_simple_tcp>(shared_from_this());
    asio::async_write(m_socket, asio::buffer(m_message), [self](const error_code& e, std::size_t) { self->on_write(e); });
}

void session_simple_tcp::on_write(const error_code& ec)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "write err");
    move_deadline(wj_timing().probe_step_ms.load());
    auto self = std::static_pointer_cast<session_simple_tcp>(shared_from_this());
    // A media target takes a single read_some of up to kMediaReply bytes, and any first chunk
    // counts as the reply. Other targets read until the blank line that ends the headers, capped
    // at kMaxLineReply. A longer reply fails as "read err".
    if (m_target == target_media) {
        m_receive.assign(kMediaReply, '\0');
        m_socket.async_read_some(asio::buffer(&m_receive[0], m_receive.size()),
                                 [self](const error_code& e, std::size_t n) { self->on_read(e, n); });
        return;
    }
    // The buffer is cleared because dynamic_buffer appends to what the string already holds.
    m_receive.clear();
    asio::async_read_until(m_socket, asio::dynamic_buffer(m_receive, kMaxLineReply), "\r\n\r\n",
                           [self](const error_code& e, std::size_t n) { self->on_read(e, n); });
}

void session_simple_tcp::on_read(const error_code& ec, std::size_t)
{
    if (m_stopped)
        return;
    if (ec)
        return on_fail(ec, "read err");
    // The byte count is ignored, and m_receive is passed whole with status 200. For a media reply,
    // the string keeps its kMediaReply length, with '\0' past the bytes read.
    on_success(200, m_receive);
}

}  // namespace WJNetNS
