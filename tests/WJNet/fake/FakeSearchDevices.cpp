/*
 * Fake UDP devices for a device search test: the constructor binds sockets for every configured
 * device, and one thread polls the receiving sockets until the destructor writes to a wake pipe.
 * Each datagram is parsed against a 16-byte head. If it passes, it is recorded and answered by the
 * matching devices through answer(). A search message gets one or more reply bodies naming
 * identities. A settings message (main 12 or 13) gets a 64-byte confirmation. bind_all() and
 * close_all() pair up, so the constructor can retry binding with everything closed in between.
 */
#include "FakeSearchDevices.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "FakeBytes.h"

namespace wjfake {

namespace {

// Returns a UDP socket bound to address:port, or -1 with nothing left open. When port is 0 the
// system picks one, and getsockname() reads it back into *chosen.
int bound_udp(const std::string& address, uint16_t port, uint16_t* chosen = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    socklen_t len = sizeof(sa);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (chosen)
        *chosen = ntohs(sa.sin_port);
    return fd;
}

// Builds a 16-byte head and then the body. Byte 0 (the flags take() requires to be 0) and byte 1
// stay zero. Status, main and sub sit at 2, 4 and 6, the body length at 8 and the sequence number
// at 12. These are the offsets take() reads back.
std::vector<uint8_t> message(uint16_t status, uint16_t main, uint16_t sub, uint32_t seq,
                             const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> m(16 + body.size(), 0);
    put16(&m[2], status);
    put16(&m[4], main);
    put16(&m[6], sub);
    put32(&m[8], static_cast<uint32_t>(body.size()));
    put32(&m[12], seq);
    std::memcpy(m.data() + 16, body.data(), body.size());
    return m;
}

}  // namespace

FakeSearchDevices::FakeSearchDevices(std::vector<SearchDeviceConfig> devices, bool broadcast, uint16_t port)
    : m_devices(std::move(devices)), m_fixed_port(port)
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    // Another test may hold the port on one of the addresses: try again.
    for (int attempt = 0; attempt < 50 && !bind_all(broadcast); ++attempt)
        close_all();
    // Stays 0 when pipe2 fails or all 50 binds failed, because the last failed attempt was already
    // closed. No thread starts then, and ok() reports false.
    if (m_port)
        m_thread = std::thread([this] { run(); });
}

FakeSearchDevices::~FakeSearchDevices()
{
    if (m_thread.joinable()) {
        const char c = 0;
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    close_all();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

bool FakeSearchDevices::bind_all(bool broadcast)
{
    // Resets every endpoint to -1 so that close_all() after a partial failure closes only what was
    // opened.
    m_endpoints.assign(m_devices.size(), endpoint{});
    uint16_t port = m_fixed_port;
    if (broadcast) {
        m_broadcast_fd = bound_udp("0.0.0.0", port, &port);
        if (m_broadcast_fd < 0)
            return false;
    }
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        endpoint& e = m_endpoints[i];
        if (broadcast) {
            e.reply_fd = bound_udp(m_devices[i].address, 0);
        } else {
            // The first device takes the system-chosen port when none is fixed. After that port is
            // nonzero, so every later device binds that same port and passes no out-pointer.
            e.fd = bound_udp(m_devices[i].address, port, port ? nullptr : &port);
            e.reply_fd = e.fd;
        }
        if (e.reply_fd < 0)
            return false;
        if (!m_devices[i].foreign_address.empty() && (e.foreign_fd = bound_udp(m_devices[i].foreign_address, 0)) < 0)
            return false;
    }
    m_port = port;
    return port != 0;
}

void FakeSearchDevices::close_all()
{
    for (endpoint& e : m_endpoints) {
        // In point-to-point form reply_fd is the same descriptor as fd, so it is closed only once.
        if (e.reply_fd >= 0 && e.reply_fd != e.fd)
            ::close(e.reply_fd);
        for (int fd : {e.fd, e.foreign_fd})
            if (fd >= 0)
                ::close(fd);
        e = endpoint{};
    }
    if (m_broadcast_fd >= 0)
        ::close(m_broadcast_fd);
    m_broadcast_fd = -1;
    m_port = 0;
}

void FakeSearchDevices::run()
{
    std::vector<pollfd> fds;
    std::vector<std::string> names;
    fds.push_back({m_wake[0], POLLIN, 0});
    // The names list runs parallel to fds. The empty name at index 0 belongs to the wake pipe,
    // which is why the scan below starts at 1.
    names.emplace_back();
    if (m_broadcast_fd >= 0) {
        fds.push_back({m_broadcast_fd, POLLIN, 0});
        names.emplace_back("broadcast");
    }
    for (std::size_t i = 0; i < m_endpoints.size(); ++i) {
        if (m_endpoints[i].fd >= 0) {
            fds.push_back({m_endpoints[i].fd, POLLIN, 0});
            names.push_back(m_devices[i].address);
        }
    }
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                take(fds[i].fd, names[i]);
    }
}

void FakeSearchDevices::take(int fd, const std::string& at)
{
    uint8_t d[65536];
    sockaddr_in peer{};
    socklen_t plen = sizeof(peer);
    const ssize_t got = ::recvfrom(fd, d, sizeof(d), 0, reinterpret_cast<sockaddr*>(&peer), &plen);
    if (got <= 0)
        return;
    SearchDatagram m;
    m.at = at;
    char from[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer.sin_addr, from, sizeof(from));
    m.from = from;
    const std::size_t n = static_cast<std::size_t>(got);
    // Rejects, as an error, a datagram that is shorter than a head, has a nonzero flags byte, or
    // has a length field that disagrees with its size. For example, a 132-byte datagram must carry
    // 116 in bytes 8..11.
    if (n < 16 || d[0] != 0 || 16 + le32(d + 8) != n) {
        ++m_errors;
        return;
    }
    m.flags = d[0];
    m.main = le16(d + 4);
    m.sub = le16(d + 6);
    m.seq = le32(d + 12);
    m.body.assign(d + 16, d + n);
    const bool settings = m.main == 12 || m.main == 13;
    // Main 12 needs a 116-byte body. Every other main, searches included, needs 744.
    const std::size_t want = m.main == 12 ? 116 : 744;
    if (m.sub != 0 || m.body.size() != want) {
        ++m_errors;
        return;
    }
    m_received.push(m);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        // A datagram taken on the broadcast socket goes to every device. One taken on a device's
        // own socket goes only to that device.
        if (at != "broadcast" && at != m_devices[i].address)
            continue;
        if (settings && !m_devices[i].answers_settings)
            continue;
        answer(m_devices[i], m_endpoints[i], m, &peer, plen);
    }
}

void FakeSearchDevices::answer(const SearchDeviceConfig& device, const endpoint& e, const SearchDatagram& m,
                               const void* peer, unsigned peer_length)
{
    auto send = [&](int fd, const std::vector<uint8_t>& bytes) {
        ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(peer), peer_length);
    };
    if (m.main == 12 || m.main == 13) {
        // The confirmation begins with the identity the message carried.
        std::vector<uint8_t> body(64, 0);
        std::memcpy(body.data(), m.body.data(), 16);
        send(e.reply_fd, message(device.settings_status, m.main, 0, m.seq, body));
        return;
    }
    // The stray and the foreign reply name devices of their own, so that
    // taking one shows.
    auto body_of = [](const std::string& identity) {
        // The filler is i*7+1 truncated to a byte, so a body differs from all zeros. The 212-byte
        // identity field at 240 is cleared and takes at most 211 bytes, which always leaves a zero
        // after the text.
        std::vector<uint8_t> body(kReplyBodyLength, 0);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i * 7 + 1);
        std::memset(&body[240], 0, 212);
        std::memcpy(&body[240], identity.data(), std::min<std::size_t>(identity.size(), 211));
        return body;
    };
    if (device.stray_first)
        send(e.reply_fd, message(0, m.main, 0, m.seq + 1000, body_of(device.identity + "-STRAY")));
    if (e.foreign_fd >= 0)
        send(e.foreign_fd, message(0, m.main, 0, m.seq, body_of(device.identity + "-FOREIGN")));
    for (int i = 0; i < device.copies; ++i)
        send(e.reply_fd, message(0, m.main, 0, m.seq, body_of(device.identity)));
    for (int i = 1; i <= device.others; ++i)
        send(e.reply_fd, message(0, m.main, 0, m.seq, body_of(device.identity + "-" + std::to_string(i))));
}

bool FakeSearchDevices::wait_received(std::size_t n, int timeout_ms) { return m_received.wait_count(n, timeout_ms); }

std::vector<SearchDatagram> FakeSearchDevices::received() const { return m_received.snapshot(); }

}  // namespace wjfake
