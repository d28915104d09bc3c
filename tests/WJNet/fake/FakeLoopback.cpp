/*
 * Loopback TCP plumbing for the fakes: a listener bound to an IPv4 or IPv6 literal address, a
 * polling accept with a timeout, an accept loop that rechecks a caller's stopping flag under the
 * caller's mutex, and blocking helpers that read an exact count, write everything, or wait for the
 * peer's close. UnansweringListener shrinks a listener's backlog and fills it, so that a further
 * connect does not complete.
 */
#include "FakeLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace wjfake {

namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 so that a deadline already passed makes poll return at once; a negative value
    // would make it wait without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Whether fd has something to read (or was closed) before deadline.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout (0) or an error other than EINTR gives false; a hang-up also counts as
        // readable, so the caller's recv sees the end.
        return r > 0;
    }
}

}  // namespace

LoopbackListener::LoopbackListener(const std::string& address, uint16_t port)
{
    sockaddr_storage ss{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // IPv4 is tried first, then IPv6; any other text returns before fd_ is set.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof(*v4);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof(*v6);
    } else {
        return;
    }
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // IPv6 only, so a listener on "::1" never takes IPv4 connections as well.
    if (ss.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), size) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    socklen_t len = sizeof(ss);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    fd_ = fd;
    // Read back after getsockname, so a port of 0 reports the port the kernel chose.
    port_ = ntohs(ss.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int LoopbackListener::accept_for(int timeout_ms)
{
    if (fd_ < 0)
        return -1;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        // Each EINTR retry restarts the full timeout_ms, so the total wait can exceed it.
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return -1;
    // TCP_NODELAY lets small writes, such as a reply sent piece by piece, go out without waiting
    // to be merged.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return c;
}

void accept_until_stopped(LoopbackListener& listener, std::mutex& mutex, const bool& stopping,
                          const std::function<void(int fd)>& on_accept)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
        }
        // The 20 ms poll, taken without the mutex, bounds how long the loop takes to notice
        // stopping.
        const int fd = listener.accept_for(20);
        if (fd < 0)
            continue;
        // Rechecked under the mutex: a connection accepted after stopping was set is closed, and
        // on_accept runs with the mutex held.
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        on_accept(fd);
    }
}

bool read_exact(int fd, void* data, std::size_t n, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto* p = static_cast<unsigned char*>(data);
    while (n > 0) {
        if (!wait_readable(fd, deadline))
            return false;
        // Shares one deadline across all reads; a peer's close (0) or an error gives false with
        // the buffer partly filled.
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool wait_closed(int fd, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char sink[4096];
    for (;;) {
        if (!wait_readable(fd, deadline))
            return false;
        const ssize_t got = ::recv(fd, sink, sizeof(sink), 0);
        // Data is read and discarded until the end; a reset also counts as closed, a timeout as
        // not.
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return errno == ECONNRESET;
    }
}

}  // namespace wjfake

namespace wjfake {

UnansweringListener::UnansweringListener()
{
    // A backlog of 0 shrinks the queue to the smallest the kernel keeps.
    if (!listener_.ok() || ::listen(listener_.fd(), 0) != 0)
        return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(listener_.port());
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // Fill the queue: connects complete until it is full; the first one that
    // does not complete at once shows that it is.
    for (int& fd : fillers_) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        pollfd p{fd, POLLOUT, 0};
        // A connect still pending after 1 s shows that the queue is full; any other connect error
        // leaves ok_ false.
        if (::poll(&p, 1, 1000) == 0) {
            ok_ = true;
            return;
        }
    }
}

UnansweringListener::~UnansweringListener()
{
    for (const int fd : fillers_)
        if (fd >= 0)
            ::close(fd);
}

}  // namespace wjfake
