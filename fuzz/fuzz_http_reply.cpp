// HTTP replies through the pipe that every HTTP(S) user of the library
// reads with: the final reply after any interim ones, a body that runs to
// the stream's end, the header and body limits. A listener on loopback
// (a port the system chooses) takes the pipe's connection and sends the
// input after its first byte, then closes; bit 0 of the first byte picks a
// small body limit. A reply handed out keeps within the limit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"

namespace {

using tcp = boost::asio::ip::tcp;

int g_listener = -1;
uint16_t g_port = 0;

bool listen_loopback()
{
    g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(g_listener, 4) != 0 || ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return false;
    g_port = ntohs(a.sin_port);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!listen_loopback())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Larger inputs would have to be read while they are written.
    if (size < 1 || size > 32 * 1024)
        return 0;
    const std::size_t limit = (data[0] & 1) ? 64 : wj::kDefaultBodyLimit;
    boost::asio::io_context io;
    wj::http_pipe pipe(io, nullptr);
    const tcp::endpoint peer(boost::asio::ip::address_v4::loopback(), g_port);
    int server = -1;
    bool read_ok = false;
    pipe.connect(tcp::resolver::results_type::create(peer, "127.0.0.1", std::to_string(g_port)),
                 [&](const boost::system::error_code& ec, const tcp::endpoint&) {
                     if (ec)
                         return;
                     // The connection waits in the backlog: the accept does not block.
                     server = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
                     if (server < 0)
                         return;
                     if (size > 1 && ::write(server, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
                         return;
                     ::shutdown(server, SHUT_WR);
                     pipe.read(limit, [&](const boost::system::error_code& e) { read_ok = !e; });
                 });
    io.run();
    if (server >= 0)
        ::close(server);
    if (read_ok && pipe.reply().body().size() > limit)
        std::abort();
    return 0;
}
