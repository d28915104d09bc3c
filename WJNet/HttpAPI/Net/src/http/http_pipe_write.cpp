// The requests of http_pipe: their start and their bytes as the HTTP
// library writes them (the replies' parsing: http_pipe_read.cpp; the
// layers' writes: http_pipe.cpp and http_pipe_tls_io.cpp).
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>

#include "HttpAPI/Net/src/http/http_pipe_layers.h"

namespace wj {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

const char kHttpUserAgent[] = "Boost.Beast/266";

namespace {

// The bytes of a request as the HTTP library writes them.
bool serialize(const http_request& req, std::string& out)
{
    out.clear();
    http::serializer<true, http::string_body> sr{req};
    error_code ec;
    do {
        sr.next(ec, [&](error_code&, const auto& buffers) {
            std::size_t n = 0;
            for (const auto b : beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            sr.consume(n);
        });
    } while (!ec && !sr.is_done());
    return !ec;
}

}  // namespace

void http_request_start(http_request& req, http::verb method, const std::string& target, const std::string& host)
{
    req = {};
    req.version(11);
    req.method(method);
    req.target(target);
    req.set(http::field::host, host);
    req.set(http::field::user_agent, kHttpUserAgent);
}

// ------------------------------------------------------------------- write

void http_pipe::write(const http_request& req, handler done)
{
    // Whatever came of the last reply, nothing of this request's has: a
    // write that fails on a connection the peer dropped never saw it begin.
    // (A read under way, of an earlier request's reply, keeps what it saw.)
    if (!m_layers->read_done)
        m_reply_started = false;
    ++m_layers->watch_serial;  // the connection is in use: no idle watch counts
    if (!serialize(req, m_layers->out)) {
        auto& io = m_layers->lowest();
        asio::post(io.get_executor(), [done = std::move(done)] { done(http::error::bad_value); });
        return;
    }
    send(std::move(done));
}

}  // namespace wj
