#include "HttpAPI/Net/src/http/http_pipe.h"

#include <utility>

#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/write.hpp>

#include "HttpAPI/Net/src/http/http_pipe_layers.h"
#include "HttpAPI/Net/src/http/http_read.h"

namespace wj {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

const char kHttpUserAgent[] = "Boost.Beast/266";

void http_request_start(http_request& req, http::verb method, const std::string& target, const std::string& host)
{
    req = {};
    req.version(11);
    req.method(method);
    req.target(target);
    req.set(http::field::host, host);
    req.set(http::field::user_agent, kHttpUserAgent);
}

bool http_timed_out(const error_code& ec) { return ec == beast::error::timeout; }

http_pipe::http_pipe(asio::io_context& io, asio::ssl::context* tls) : m_layers(std::make_unique<layers>())
{
    if (tls)
        make_tls(io, *tls);
    else
        m_layers->plain = std::make_unique<beast::tcp_stream>(io);
}

http_pipe::~http_pipe() = default;

bool http_pipe::tls() const { return m_layers->tls != nullptr; }

void http_pipe::expires_after(std::chrono::milliseconds ms) { m_layers->lowest().expires_after(ms); }

void http_pipe::connect(const tcp::resolver::results_type& endpoints, connect_handler done)
{
    m_layers->lowest().async_connect(
        endpoints, [done = std::move(done)](const error_code& ec, const tcp::endpoint& peer) { done(ec, peer); });
}

void http_pipe::write_raw(const std::string& bytes, handler done)
{
    asio::async_write(m_layers->lowest(), asio::buffer(bytes),
                      [done = std::move(done)](const error_code& ec, std::size_t) { done(ec); });
}

void http_pipe::write(const http_request& req, handler done)
{
    if (m_layers->tls)
        return write_tls(req, std::move(done));
    http::async_write(*m_layers->plain, req, [done = std::move(done)](const error_code& ec, std::size_t) { done(ec); });
}

void http_pipe::read(std::size_t body_limit, handler done)
{
    if (m_layers->tls)
        return read_tls(body_limit, std::move(done));
    m_reply = {};
    async_read_final_response(*m_layers->plain, m_layers->buffer, m_layers->parser, body_limit,
                              [this, done = std::move(done)](const error_code& ec) {
                                  read_done(ec);
                                  done(ec);  // last: it may destroy the pipe
                              });
}

void http_pipe::read_done(const error_code& ec)
{
    if (!ec)
        m_reply = m_layers->parser->release();
    m_layers->parser.reset();
}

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
