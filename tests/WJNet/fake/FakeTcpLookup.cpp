/*
 * Runs a loopback TCP server that takes one request per connection and answers it according to the
 * configured action. The constructor starts an acceptor thread when the listener opened. Each
 * accepted descriptor gets its own thread running serve, which reads with read_request, checks the
 * prefix, records the exchange and then replies, holds or closes. The records, the reply settings,
 * m_fds and m_stopping are guarded by m_mutex, and m_changed is notified whenever a record is
 * added or changed.
 */
#include "FakeTcpLookup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace wjfake {

namespace {

// Each blocking read waits at most this long, so a client that never sends cannot hold a
// connection thread forever.
const int kReadLimitMs = 10000;
// Bounds a request that never reaches its end; kMaxPreamble bounds the length a preamble may
// declare.
const std::size_t kMaxRequest = 64 * 1024;
const std::size_t kMaxPreamble = 4096;

// Decodes four bytes as little-endian, so bytes 10 00 00 00 give 16; the last byte is widened
// first so the shift by 24 stays unsigned.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

FakeTcpLookup::FakeTcpLookup(std::string expected_prefix, std::size_t exact_bytes)
    : m_prefix(std::move(expected_prefix)), m_exact(exact_bytes)
{
    if (m_listener.ok())
        m_acceptor = std::thread([this] { accept_loop(); });
}

FakeTcpLookup::~FakeTcpLookup()
{
    {
        // The order matters: shutdown under the lock wakes connection threads blocked in reads or
        // waits, then all threads are joined, and descriptors are closed only after no thread can
        // still use one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        for (const int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& t : m_threads)
        t.join();
    for (const int fd : m_fds)
        ::close(fd);
    m_listener.close();
}

void FakeTcpLookup::set_reply(Action action, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_action = action;
    m_reply = bytes;
}

void FakeTcpLookup::accept_loop()
{
    accept_until_stopped(m_listener, m_mutex, m_stopping, [this](int fd) {
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    });
}

// Reads one byte at a time so nothing past the end of the request is taken from the socket. With
// m_exact set the request ends at that length, otherwise at the first blank line. A leading
// WJP2PMSG preamble is consumed on the way. Returns false on timeout, close or oversize input.
bool FakeTcpLookup::read_request(int fd, Exchange& e)
{
    std::string request;
    bool preamble_possible = true;
    for (;;) {
        if (m_exact ? request.size() == m_exact
                    : request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0)
            break;
        char c;
        if (request.size() >= kMaxRequest || !read_exact(fd, &c, 1, kReadLimitMs))
            return false;
        request += c;
        // The preamble can only open a connection, so the check runs once, when the eighth byte
        // arrives.
        if (preamble_possible && request.size() == 8) {
            preamble_possible = false;
            if (request == "WJP2PMSG") {
                unsigned char length[4];
                if (!read_exact(fd, length, 4, kReadLimitMs))
                    return false;
                const uint32_t n = le32(length);
                // A zero length could not hold the terminating zero byte that the next check
                // requires.
                if (n == 0 || n > kMaxPreamble)
                    return false;
                std::string text(n, '\0');
                if (!read_exact(fd, &text[0], n, kReadLimitMs) || text.back() != '\0')
                    return false;
                text.pop_back();
                e.preamble = text;
                // The request starts over after the preamble, so m_exact counts only the bytes
                // that follow it.
                request.clear();
            }
        }
    }
    e.request = request;
    return true;
}

void FakeTcpLookup::serve(int fd)
{
    Exchange e;
    const bool read = read_request(fd, e);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!read) {
        lock.unlock();
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    // An empty prefix accepts every request; a request shorter than the prefix never matches.
    if (e.request.compare(0, m_prefix.size(), m_prefix) != 0) {
        m_errors.push_back("unexpected request");
        m_changed.notify_all();
        lock.unlock();
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    // Copied under the lock, so a concurrent set_reply cannot change this answer partway through.
    const Action action = m_action;
    const std::string reply = m_reply;
    // The position is kept instead of a reference because later push_backs may move the elements.
    const std::size_t index = m_exchanges.size();
    m_exchanges.push_back(e);
    m_changed.notify_all();
    lock.unlock();
    // close_early writes nothing and goes straight to the final shutdown.
    if (action == Action::respond) {
        write_all(fd, reply.data(), reply.size());
    } else if (action == Action::silence) {
        // Held until the client closes or the fake stops.
        const bool closed = wait_closed(fd, 60000);
        lock.lock();
        // A return caused by the destructor's shutdown is not counted as the client closing.
        m_exchanges[index].closed_by_peer = closed && !m_stopping;
        m_changed.notify_all();
        lock.unlock();
    }
    ::shutdown(fd, SHUT_RDWR);
}

std::vector<FakeTcpLookup::Exchange> FakeTcpLookup::exchanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exchanges;
}

std::vector<std::string> FakeTcpLookup::errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

bool FakeTcpLookup::wait_for_exchanges(std::size_t n, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false when fewer than n exchanges were recorded within ms.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_exchanges.size() >= n; });
}

bool FakeTcpLookup::wait_for_peer_close(int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return std::any_of(m_exchanges.begin(), m_exchanges.end(), [](const Exchange& e) { return e.closed_by_peer; });
    });
}

}  // namespace wjfake
