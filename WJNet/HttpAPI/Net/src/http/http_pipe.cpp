// The pipe's TCP layer: the raw and the plain writes and reads, the
// socket's end (its connect: http_pipe_connect.cpp).
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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

// The TCP stream reports a passed deadline as beast's timeout error, for plain reads and writes
// and for the TLS stream's alike, since both go through it.
bool http_timed_out(const error_code& ec) { return ec == beast::error::timeout; }

bool http_pipe::tls() const { return m_layers->tls != nullptr; }

// The deadline is set on the TCP stream only, which every layer's reads and writes pass through,
// so it also bounds TLS operations.
void http_pipe::expires_after(std::chrono::milliseconds ms) { m_layers->lowest().expires_after(ms); }

void http_pipe::write_raw(const std::string& bytes, handler done)
{
    // This bypasses the TLS layer even on a TLS pipe. The buffer refers to bytes without copying
    // them, so the caller keeps them alive until done runs.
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
    // A TLS pipe encrypts layers::out through its own stream; a plain one writes it straight to
    // the socket.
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
    // The writable space is at most read_block bytes, so a receive never pushes the buffer past
    // its kHeaderLimit + kReadBlock limit.
    l.tcp->async_read_some(l.buffer.prepare(read_block(l.buffer)), std::move(done));
}

std::size_t read_block(const beast::flat_buffer& buffer)
{
    // For example, with a max_size of 320 KiB and 100 KiB still unparsed, this gives min(256, 220)
    // = 220 KiB.
    return std::min(kReadBlock, buffer.max_size() - buffer.size());
}

void read_clock::arm(beast::tcp_stream& stream) const
{
    // With no silence-bounded read, the stream keeps the deadline that expires_after set.
    if (silence.count() == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    auto until = reply_deadline(pace, progress);
    if (end < until)
        until = end;
    // The timer fires at the earlier of now + silence and the reply's bound. If silence is 5 s and
    // the bound is 2 s away, it fires at the bound. A bound already passed sets a time in the
    // past, so the receive times out at once.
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
    // Only bytes move the progress; an empty receive leaves the bound where it was.
    if (silence.count() != 0 && n != 0)
        progress = reply_progressed(pace, progress, n, std::chrono::steady_clock::now());
}

void tcp_layer::read_some(asio::mutable_buffer buffer, io_handler done)
{
    // The TLS stream's reads get the same per-receive deadline as plain reads. Writes are not
    // armed, so they keep the expires_after deadline.
    m_clock->arm(*m_stream);
    m_stream->async_read_some(buffer, std::move(done));
}

void tcp_layer::write_some(asio::const_buffer buffer, io_handler done)
{
    m_stream->async_write_some(buffer, std::move(done));
}

// -------------------------------------------------------------- idle watch

void http_pipe::watch_idle(std::function<void()> ended)
{
    layers& l = *m_layers;
    // Bumping the serial makes the handler of any earlier watch see a mismatch and return.
    const unsigned serial = ++l.watch_serial;
    // Readiness only: what came is looked at without waiting (what_waits),
    // and an answer stays for the checks.
    l.lowest().socket().async_wait(
        tcp::socket::wait_read,
        [this, alive = std::weak_ptr<char>(l.alive), serial, ended = std::move(ended)](const error_code& ec) mutable {
            // alive is tested before m_layers is touched, so a handler running after the pipe is
            // destroyed returns without using it.
            if (ec || alive.expired() || serial != m_layers->watch_serial)
                return;  // ended, or the connection was used meanwhile
            bool read = false;
            switch (what_waits(&read)) {
            case waiting::answer:
                mark_unasked();
                return ended();
            case waiting::ended:
                return ended();
            case waiting::none:
                // The TLS layer's own records: the connection stays idle.
                if (read)
                    watch_idle(std::move(ended));
                return;
            }
        });
}

std::size_t tcp_layer::read_now(asio::mutable_buffer buffer, error_code& ec, bool peek)
{
    ec = error_code();
    for (;;) {
        const ssize_t n = ::recv(m_stream->socket().native_handle(), buffer.data(), buffer.size(),
                                 MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
        if (n > 0)
            return static_cast<std::size_t>(n);
        // On a non-empty buffer, zero bytes means the peer's end. An empty buffer returns 0 with
        // no error.
        if (n == 0 && buffer.size() != 0)
            ec = asio::error::eof;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ec = asio::error::would_block;
        else if (n < 0)
            ec = error_code(errno, boost::system::system_category());
        return 0;
    }
}

std::size_t tcp_layer::write_now(asio::const_buffer buffer, error_code& ec)
{
    ec = error_code();
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        const ssize_t n = ::send(m_stream->socket().native_handle(), buffer.data(), buffer.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(asio::error::would_block)
                                                     : error_code(errno, boost::system::system_category());
        return 0;
    }
}

// ------------------------------------------------------------------ socket

void http_pipe::cancel()
{
    error_code ignored;
    // Errors are ignored, so calling this on a socket that is not open is a no-op.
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
    // The socket is shut down before it is closed, and errors are ignored, so this also works on a
    // socket that is already closed.
    m_layers->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_layers->lowest().socket().close(ignored);
}

}  // namespace wj
