// The pipe's TCP layer: the raw and the plain writes and reads, the
// socket's end (its connect: http_pipe_connect.cpp).
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "HttpAPI/Net/src/http/http_pipe_layers.h"

namespace wj {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using tcp = asio::ip::tcp;

bool http_timed_out(const error_code& ec) { return ec == beast::error::timeout; }

bool http_pipe::tls() const { return m_layers->tls != nullptr; }

void http_pipe::expires_after(std::chrono::milliseconds ms) { m_layers->lowest().expires_after(ms); }

void http_pipe::write_raw(const std::string& bytes, handler done)
{
    write_tcp(bytes, std::move(done));
}

void http_pipe::write_tcp(const std::string& bytes, handler done)
{
    // Through tcp_layer: the stream's write is the one the TLS layer uses.
    asio::async_write(*m_layers->tcp_io, asio::buffer(bytes),
                      [done = std::move(done)](const error_code& ec, std::size_t) { done(ec); });
}

void http_pipe::send(handler done)
{
    if (m_layers->tls)
        return send_tls(std::move(done));
    write_tcp(m_layers->out, std::move(done));
}

void http_pipe::receive(read_handler done)
{
    layers& l = *m_layers;
    if (l.tls)
        return receive_tls(std::move(done));
    l.clock.arm(*l.tcp);
    l.tcp->async_read_some(l.buffer.prepare(read_block(l.buffer)), std::move(done));
}

std::size_t read_block(const beast::flat_buffer& buffer)
{
    return std::min(kReadBlock, buffer.max_size() - buffer.size());
}

void read_clock::arm(beast::tcp_stream& stream) const
{
    if (silence.count() == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    auto until = reply_deadline(pace, progress);
    if (end < until)
        until = end;
    stream.expires_at(until - now > silence ? now + silence : until);
}

bool read_clock::passed() const
{
    if (silence.count() == 0)
        return false;
    auto until = reply_deadline(pace, progress);
    if (end < until)
        until = end;
    return std::chrono::steady_clock::now() >= until;
}

void read_clock::received(std::size_t n)
{
    if (silence.count() != 0 && n != 0)
        progress = reply_progressed(pace, progress, n, std::chrono::steady_clock::now());
}

void tcp_layer::read_some(asio::mutable_buffer buffer, io_handler done)
{
    m_clock->arm(*m_stream);
    m_stream->async_read_some(buffer, std::move(done));
}

void tcp_layer::write_some(asio::const_buffer buffer, io_handler done)
{
    m_stream->async_write_some(buffer, std::move(done));
}

// -------------------------------------------------------------- idle watch

void http_pipe::watch_idle(std::function<void()> unasked)
{
    layers& l = *m_layers;
    const unsigned serial = ++l.watch_serial;
    // Readiness only: nothing is read, so what came stays for the checks
    // (and a TLS layer's records for it).
    l.lowest().socket().async_wait(
        tcp::socket::wait_read,
        [this, alive = std::weak_ptr<char>(l.alive), serial, unasked = std::move(unasked)](const error_code& ec) {
            if (ec || alive.expired() || serial != m_layers->watch_serial)
                return;  // ended, or the connection was used meanwhile
            bool failed = false;
            if (!bytes_waiting(failed))
                return;  // the peer's end of the connection
            mark_unasked();
            unasked();
        });
}

// ------------------------------------------------------------------ socket

void http_pipe::cancel()
{
    error_code ignored;
    m_layers->lowest().socket().cancel(ignored);
}

void http_pipe::shutdown_socket()
{
    error_code ignored;
    m_layers->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
}

void http_pipe::close()
{
    error_code ignored;
    m_layers->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_layers->lowest().socket().close(ignored);
}

}  // namespace wj
