/*
 * Forwards each connection accepted on m_listener to the loopback port m_route gives for its
 * index, copying bytes both ways on one thread per pair. The constructor starts run() on its own
 * thread. The destructor sets m_stop, joins the accepting thread first so no pipe is added later,
 * then joins the pipes. Descriptors are closed last, once no thread uses them.
 */
#include "FakeRouter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wjfake {

namespace {

constexpr int kPollMs = 100;  // how often a copying thread looks at the stop flag

int connect_loopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FakeRouter::FakeRouter(std::function<uint16_t(int)> route) : m_route(std::move(route))
{
    m_thread = std::thread([this] { run(); });
}

FakeRouter::~FakeRouter()
{
    m_stop = true;
    m_thread.join();
    std::vector<std::thread> pipes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pipes.swap(m_pipes);
    }
    for (std::thread& t : pipes)
        t.join();
    for (int fd : m_fds)
        ::close(fd);
}

void FakeRouter::run()
{
    while (!m_stop) {
        // Waits at most kPollMs, so a stop is seen within that time.
        const int client = m_listener.accept_for(kPollMs);
        if (client < 0)
            continue;
        // Indexes count accepted clients from 0, including those whose route fails.
        const int index = m_count++;
        const int device = connect_loopback(m_route(index));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.push_back(client);
        // When the device cannot be reached the client is shut down so it sees the end; its
        // descriptor stays in m_fds for the destructor to close.
        if (device < 0) {
            ::shutdown(client, SHUT_RDWR);
            continue;
        }
        m_fds.push_back(device);
        m_pipes.emplace_back([this, client, device] { pipe(client, device); });
    }
}

void FakeRouter::pipe(int a, int b)
{
    char buffer[65536];
    while (!m_stop) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // Both sides are polled each pass; EINTR just starts the next pass, and the limit rechecks
        // m_stop.
        const int r = ::poll(p, 2, kPollMs);
        if (r < 0 && errno != EINTR)
            break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A readable, hung-up or failed side is read up to 64 KiB at once; end of stream, a
            // read error or a failed write ends the pair.
            const ssize_t n = ::recv(p[i].fd, buffer, sizeof(buffer), 0);
            if (n <= 0 || !write_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n)))
                closed = true;
        }
        if (closed)
            break;
    }
    // Both peers see the end; the descriptors close with the router.
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
}

}  // namespace wjfake
