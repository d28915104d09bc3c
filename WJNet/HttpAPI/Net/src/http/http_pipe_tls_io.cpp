// The reads and writes of http_pipe's TLS layer.
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <utility>

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "HttpAPI/Net/src/http/http_pipe_layers.h"

namespace wj {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

void http_pipe::send_tls(handler done)
{
    // Writes the whole of out, which write fills with the serialized request, and hands the
    // handler only the error.
    asio::async_write(*m_layers->tls, asio::buffer(m_layers->out),
                      [done = std::move(done)](const error_code& ec, std::size_t) { done(ec); });
}

void http_pipe::receive_tls(read_handler done)
{
    layers& l = *m_layers;
    // Takes at most read_block bytes into the buffer's free space, and the handler must commit
    // what came.
    l.tls->async_read_some(l.buffer.prepare(read_block(l.buffer)), std::move(done));
}

}  // namespace wj
