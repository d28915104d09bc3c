// HTTP replies through the pipe that every HTTP(S) user of the library
// reads with: the final reply after any interim ones, a body that runs to
// the stream's end, the header and body limits. A listener on loopback
// (a port the system chooses) takes the pipe's connection and sends the
// input after its first byte (what the socket does not take at once, from
// a thread of its own while the pipe reads), then ends its side; bits 0 and 1 of the first byte pick the body limit. The
// input may be far longer than any limit the read holds against it (the
// header limit, a receive, the small body limits), so a part beyond one
// can come whole in one receive. Every read ends, once, whatever the
// parser makes of the input (its failures as errors, never as exceptions
// that leave the request without an end), and a reply handed out keeps
// within the limit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"

namespace {

using tcp = boost::asio::ip::tcp;

// Above the header limit, a receive and the body limits below.
constexpr std::size_t kInputCap = 1024u * 1024u;
const std::size_t kBodyLimits[4] = {wj::kDefaultBodyLimit, 64, 160u * 1024u, 512u * 1024u};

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

// Sends the bytes (flags: MSG_DONTWAIT to send what fits at once) and
// ends the sending side once all went; stops early once the reader closed
// its end. The bytes left unsent.
std::size_t send_all(int fd, const uint8_t* data, std::size_t size, int flags)
{
    while (size != 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | flags);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? size : 0;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    return 0;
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
    if (size < 1 || size > kInputCap)
        return 0;
    const std::size_t limit = kBodyLimits[data[0] & 3];
    boost::asio::io_context io;
    wj::http_pipe pipe(io, nullptr);
    const tcp::endpoint peer(boost::asio::ip::address_v4::loopback(), g_port);
    int server = -1;
    bool read_started = false;
    int read_ends = 0;
    bool read_ok = false;
    std::thread writer;
    pipe.connect(tcp::resolver::results_type::create(peer, "127.0.0.1", std::to_string(g_port)),
                 [&](const boost::system::error_code& ec, const tcp::endpoint&) {
                     if (ec)
                         return;
                     // The connection waits in the backlog: the accept does not block.
                     server = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
                     if (server < 0)
                         return;
                     // What the socket takes at once, the rest while the pipe reads.
                     const std::size_t left = send_all(server, data + 1, size - 1, MSG_DONTWAIT);
                     if (left != 0)
                         writer = std::thread(send_all, server, data + size - left, left, 0);
                     read_started = true;
                     pipe.read(limit, [&](const boost::system::error_code& e) {
                         ++read_ends;
                         read_ok = !e;
                     });
                 });
    io.run();
    pipe.close();  // a writer still sending finds the reader gone
    if (writer.joinable())
        writer.join();
    if (server >= 0)
        ::close(server);
    if (read_started && read_ends != 1)
        std::abort();
    if (read_ok && pipe.reply().body().size() > limit)
        std::abort();
    return 0;
}
