/*
 * Wraps a blocking POSIX socket, TCP or UDP, and the usual order of calls is Socket (resolve the
 * peer, then create), optionally Bind, then ConnectTimeout or SendTo/RecvFrom, and finally
 * CloseSocket. Recv first hands out bytes held in the read buffer m_in. Small TCP remainders are
 * read into that buffer, while large ones and UDP go straight into the caller's memory. The
 * receive time-out reaches TCP through SO_RCVTIMEO, cached in m_applied_recv_timeout_ms, while UDP
 * polls before each receive. Failures are logged under the socket's tag and name.
 */
#include "SyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "HttpAPI/Net/src/io/net_log.h"

namespace {

// why may be null, and then the reason is simply dropped.
void set_fail(recv_fail* why, recv_fail value)
{
    if (why)
        *why = value;
}

// Whether two socket addresses name the same host (ports not compared).
bool same_host(const sockaddr_storage& a, const sockaddr* b)
{
    // Different families never match, so an IPv4-mapped IPv6 sender does not equal an IPv4 peer.
    if (a.ss_family != b->sa_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

}  // namespace

// The tag stays "[unknown]" until Socket sets one, and the name prints as nothing until set_name.
SyncSocket::SyncSocket()
{
    std::snprintf(m_tag, sizeof(m_tag), "[unknown]");
    m_name[0] = 0;
}

// Closing goes through KillSocket, so a shutdown comes before the close; after that the resolved
// peer list is freed.
SyncSocket::~SyncSocket()
{
    CloseSocket(__LINE__);
    if (m_addr)
        freeaddrinfo(m_addr);
}

// The name is wrapped in brackets and cut to the size of m_name. A null name becomes "[empty]".
void SyncSocket::set_name(const char* name) { std::snprintf(m_name, sizeof(m_name), "[%s]", name ? name : "empty"); }

void SyncSocket::log_error(const char* fun, int line, const char* detail)
{
    if (!net_log_switch(gEnableNetErr))
        return;
    // errno is read here, at log time, so callers log before any other call can change it. The
    // detail is appended right after the line number, which is why callers start it with ", ".
    net_log_write("%s %s sock:%d, err:%d, fun:%s, line:%d%s\n", m_tag, m_name, m_fd, errno, fun, line, detail);
}

// Only the first getaddrinfo result is checked and kept. Connect_ and SendTo use m_addr itself,
// never its ai_next entries.
bool SyncSocket::FindAddr(const char* host, int port, bool tcp)
{
    if (!host)
        return false;
    char service[16];
    std::snprintf(service, sizeof(service), "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(host, service, &hints, &found);
    if (r != 0 || !found) {
        if (net_log_switch(gEnableNetErr))
            net_log_write("%s err:%d, fun:%s, line:%d, getaddrinfo_ret:%d\n", "[unknown]", errno, "FindAddr", __LINE__,
                          r);
        return false;
    }
    // A first entry outside IPv4 and IPv6 rejects the whole lookup.
    if (found->ai_family != AF_INET && found->ai_family != AF_INET6) {
        freeaddrinfo(found);
        return false;
    }
    // A resolved port of 0 takes the given one.
    if (found->ai_family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(found->ai_addr);
        if (sa->sin_port == 0)
            sa->sin_port = htons(static_cast<uint16_t>(port));
    } else {
        auto* sa = reinterpret_cast<sockaddr_in6*>(found->ai_addr);
        if (sa->sin6_port == 0)
            sa->sin6_port = htons(static_cast<uint16_t>(port));
    }
    // The old peer is replaced only on success, so a failed lookup keeps the previous address.
    if (m_addr)
        freeaddrinfo(m_addr);
    m_addr = found;
    return true;
}

bool SyncSocket::Socket(const char* host, int port, const char* tag, bool tcp)
{
    std::snprintf(m_tag, sizeof(m_tag), "%s", tag && *tag ? tag : "[unknown]");
    // The lookup runs before the old socket is closed, so a failed lookup leaves that socket open.
    if (!FindAddr(host, port, tcp))
        return false;
    CloseSocket(__LINE__);
    m_fd = ::socket(m_addr->ai_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        log_error("Socket", __LINE__);
        return false;
    }
    // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
    m_tcp = tcp;
    // A value of 0 matches the kernel's default of no limit, so read_some calls setsockopt only
    // once a positive time-out is wanted.
    m_applied_recv_timeout_ms = 0;  // a new socket waits without limit
    // This goes through log_error, so the creation line appears only while error logging is on.
    log_error("Socket", __LINE__, ", create_sock");
    return true;
}

bool SyncSocket::Bind(const char* host, int port)
{
    if (m_fd < 0 || !host)
        return false;
    // The local address is resolved on its own: the peer's stays the one
    // that sends go to.
    char service[16];
    std::snprintf(service, sizeof(service), "%d", port);
    addrinfo hints{};
    // The local address takes the peer's family so that it fits the socket created from it.
    // Without a peer, either family may come back.
    hints.ai_family = m_addr ? m_addr->ai_family : AF_UNSPEC;
    hints.ai_socktype = m_tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* local = nullptr;
    if (getaddrinfo(host, service, &hints, &local) != 0 || !local) {
        log_error("Bind", __LINE__, ", getaddrinfo");
        return false;
    }
    // Only the first local result is tried.
    const int r = ::bind(m_fd, local->ai_addr, local->ai_addrlen);
    freeaddrinfo(local);
    if (r != 0) {
        char detail[32];
        std::snprintf(detail, sizeof(detail), ", bind_ret:%d", r);
        log_error("Bind", __LINE__, detail);
        return false;
    }
    return true;
}

// Binding an IPv4 UDP socket to port 0 makes the kernel pick a port, which is read back and the
// socket closed. The port is only known free at that moment. Any failure returns 0.
int SyncSocket::GetFreeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (net_log_switch(gEnableNetErr))
            net_log_write("create sock = %d\n", fd);
        return 0;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof(sa);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

bool SyncSocket::SetSockOpt(int option, int value, int level)
{
    if (::setsockopt(m_fd, level, option, &value, sizeof(value)) != 0) {
        log_error("SetSockOpt", __LINE__);
        return false;
    }
    return true;
}

bool SyncSocket::SetSendTimeout(int milliseconds)
{
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
        log_error("SetSendTimeout", __LINE__);
        return false;
    }
    return true;
}

bool SyncSocket::GetSockopt(int option, int& value, int level)
{
    socklen_t len = sizeof(value);
    if (::getsockopt(m_fd, level, option, &value, &len) != 0) {
        log_error("GetSockopt", __LINE__);
        return false;
    }
    return true;
}

bool SyncSocket::SetNonBlock(bool on)
{
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(m_fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool SyncSocket::Connect_()
{
    if (m_fd < 0 || !m_addr)
        return false;
    // On a non-blocking socket EINPROGRESS counts as started, and Select later decides whether the
    // connect finished.
    if (::connect(m_fd, m_addr->ai_addr, m_addr->ai_addrlen) == 0 || errno == EINPROGRESS)
        return true;
    log_error("Connect_", __LINE__);
    return false;
}

// Gives true only when the socket is ready and SO_ERROR is 0. timed_out tells an expired wait
// apart from a failure.
bool SyncSocket::Select(bool for_write, int milliseconds, bool* timed_out)
{
    if (timed_out)
        *timed_out = false;
    pollfd p{m_fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    int r = 1;
    // Bytes already received are there to read.
    if (for_write || m_in.readable() == 0) {
        // Each EINTR retry restarts the full wait, so the total can exceed milliseconds.
        do {
            r = ::poll(&p, 1, milliseconds);
        } while (r < 0 && errno == EINTR);
    }
    if (r == 0) {
        if (timed_out)
            *timed_out = true;
        return false;
    }
    if (r < 0) {
        char detail[32];
        std::snprintf(detail, sizeof(detail), ", select_ret:%d", r);
        log_error("Select", __LINE__, detail);
        return false;
    }
    // After a non-blocking connect SO_ERROR holds its outcome, so a refused connect that polls
    // writable still fails here.
    int error = 0;
    return GetSockopt(SO_ERROR, error, SOL_SOCKET) && error == 0;
}

bool SyncSocket::ConnectTimeout(int milliseconds)
{
    m_nothing_sent = true;
    m_nothing_received = true;
    m_in.reset();
    // The sent and received flags and the buffer are reset before the attempt.
    if (m_fd < 0 || !SetNonBlock(true))
        return false;
    // Select runs only if Connect_ succeeded.
    const bool ok = Connect_() && Select(true, milliseconds);
    // The socket goes back to blocking even when the connect failed, and the call fails if either
    // step failed.
    return SetNonBlock(false) && ok;
}

bool SyncSocket::wait_readable(recv_fail* why)
{
    // A time-out of zero or less means no wait here: the receive itself blocks.
    if (m_recv_timeout_ms <= 0)
        return true;
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, m_recv_timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        set_fail(why, recv_fail::timed_out);
        return false;
    }
    if (r < 0) {
        set_fail(why, recv_fail::error);
        return false;
    }
    return true;
}

// Makes one receive and returns its count: 0 on an orderly close, -1 on failure, with why set in
// both cases.
long SyncSocket::read_some(uint8_t* out, std::size_t room, recv_fail* why)
{
    if (m_tcp) {
        // The wait is the receive's own, so that bytes already there cost
        // one call.
        const int timeout_ms = m_recv_timeout_ms > 0 ? m_recv_timeout_ms : 0;
        if (timeout_ms != m_applied_recv_timeout_ms) {
            timeval tv{};
            tv.tv_sec = timeout_ms / 1000;
            tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
            if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
                set_fail(why, recv_fail::error);
                return -1;
            }
            m_applied_recv_timeout_ms = timeout_ms;
        }
    } else if (!wait_readable(why)) {
        return -1;
    }
    ssize_t r;
    do {
        r = ::recv(m_fd, out, room, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        // The receive time-out ends a receive with EAGAIN.
        set_fail(why, r == 0 ? recv_fail::closed
                             : (errno == EAGAIN || errno == EWOULDBLOCK) ? recv_fail::timed_out : recv_fail::error);
    }
    return static_cast<long>(r);
}

// Succeeds only with exactly n bytes. Sizes above kMaxRecv are refused, and n of 0 succeeds
// without touching the socket.
bool SyncSocket::Recv(void* buffer, std::size_t n, recv_fail* why)
{
    set_fail(why, recv_fail::none);
    if (n > kMaxRecv) {
        set_fail(why, recv_fail::error);
        return false;
    }
    if (n == 0)
        return true;
    if (m_fd < 0) {
        set_fail(why, recv_fail::error);
        return false;
    }
    m_nothing_received = false;
    auto* p = static_cast<uint8_t*>(buffer);
    // Buffered bytes from an earlier read are used first.
    std::size_t done = m_in.take(p, n);
    long r = 0;
    while (done < n) {
        const std::size_t rest = n - done;
        // Smaller TCP remainders are read into m_in, which may take in more than asked. The
        // surplus stays there for the next Recv or for Select.
        if (!m_tcp || rest >= kRecvBlock) {
            // Straight into the caller's memory, never beyond what it asked for.
            r = read_some(p + done, rest, why);
            if (r <= 0)
                break;
            done += static_cast<std::size_t>(r);
            continue;
        }
        // A failed prepare of the buffer ends the receive as an error.
        if (m_in.prepare() != 0) {
            set_fail(why, recv_fail::error);
            r = -1;
            break;
        }
        r = read_some(m_in.write_ptr(), m_in.free_space(), why);
        if (r <= 0)
            break;
        m_in.commit(static_cast<std::size_t>(r));
        done += m_in.take(p + done, rest);
    }
    // On a short read the bytes already copied stay in the caller's buffer but are reported as a
    // failure.
    if (done == n)
        return true;
    char detail[64];
    std::snprintf(detail, sizeof(detail), ", recv_ret:%d, req:%d, res:%d", static_cast<int>(r), static_cast<int>(n),
                  static_cast<int>(done));
    log_error("Recv", __LINE__, detail);
    return false;
}

// Loops until every byte is accepted. MSG_NOSIGNAL turns a closed peer into an EPIPE failure
// instead of SIGPIPE. A send that hits SO_SNDTIMEO ends the loop, and bytes already sent are not
// undone.
bool SyncSocket::Send(const void* data, std::size_t n)
{
    if (m_fd < 0)
        return false;
    m_nothing_sent = false;
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    ssize_t r = 0;
    while (done < n) {
        r = ::send(m_fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    if (done == n)
        return true;
    char detail[64];
    std::snprintf(detail, sizeof(detail), ", send_ret:%d, data_len:%d", static_cast<int>(r), static_cast<int>(n));
    log_error("Send", __LINE__, detail);
    return false;
}

// Sends one datagram to the resolved peer, and any short count is a failure.
bool SyncSocket::SendTo(const void* data, std::size_t n)
{
    if (m_fd < 0 || !m_addr)
        return false;
    m_nothing_sent = false;
    ssize_t r;
    do {
        r = ::sendto(m_fd, data, n, MSG_NOSIGNAL, m_addr->ai_addr, m_addr->ai_addrlen);
    } while (r < 0 && errno == EINTR);
    if (r >= 0 && static_cast<std::size_t>(r) == n)
        return true;
    char detail[64];
    std::snprintf(detail, sizeof(detail), ", send_to_ret:%d, data_len:%d", static_cast<int>(r), static_cast<int>(n));
    log_error("SendTo", __LINE__, detail);
    return false;
}

// On entry size is the room in buffer; on success it becomes the datagram's length.
bool SyncSocket::RecvFrom(void* buffer, std::size_t& size, recv_fail* why)
{
    set_fail(why, recv_fail::none);
    if (size == 0)
        return true;
    if (m_fd < 0) {
        set_fail(why, recv_fail::error);
        return false;
    }
    m_nothing_received = false;
    if (!wait_readable(why))
        return false;
    ssize_t r;
    sockaddr_storage from{};
    socklen_t from_length;
    do {
        from_length = sizeof(from);
        r = ::recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    } while (r < 0 && errno == EINTR);
    // With m_peer_only set, a datagram from another host is consumed and reported as refused,
    // unlogged. Ports are not compared.
    if (r > 0 && m_peer_only && (!m_addr || !same_host(from, m_addr->ai_addr))) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    if (r > 0) {
        size = static_cast<std::size_t>(r);
        return true;
    }
    set_fail(why, r == 0 ? recv_fail::closed
                         : (errno == EAGAIN || errno == EWOULDBLOCK) ? recv_fail::timed_out : recv_fail::error);
    char detail[32];
    std::snprintf(detail, sizeof(detail), ", recv_from_ret:%d", static_cast<int>(r));
    log_error("RecvFrom", __LINE__, detail);
    return false;
}

// Ends both directions but keeps the descriptor open. call_site is the caller's line, for the log.
void SyncSocket::KillSocket(int call_site)
{
    if (m_fd < 0)
        return;
    log_error("KillSocket", call_site, ", kill_sock");
    ::shutdown(m_fd, SHUT_RDWR);
}

void SyncSocket::CloseSocket(int call_site)
{
    if (m_fd < 0)
        return;
    KillSocket(call_site);
    ::close(m_fd);
    // -1 marks the socket closed for every method that checks m_fd.
    m_fd = -1;
    m_in.reset();
    // -1 never equals a computed time-out, which is always 0 or more, so the next TCP read always
    // sets SO_RCVTIMEO again.
    m_applied_recv_timeout_ms = -1;
}
