// The resolution and the connect of http_pipe's TCP layer, in a unit of
// their own (the stream's connect to a resolution's endpoints is its
// largest template).
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <utility>

#include "HttpAPI/Net/src/http/http_pipe_layers.h"

namespace wj {

void http_resolve(boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& service,
                  resolve_handler done)
{
    resolver.async_resolve(host, service, std::move(done));
}

void http_pipe::connect(const boost::asio::ip::tcp::resolver::results_type& endpoints, connect_handler done)
{
    m_layers->lowest().async_connect(
        endpoints, [this, done = std::move(done)](const boost::system::error_code& ec,
                                                  const boost::asio::ip::tcp::endpoint& reached) {
            if (!ec) {
                m_peer = reached;
                m_connected = true;
            }
            done(ec, reached);  // last: it may destroy the pipe
        });
}

}  // namespace wj
