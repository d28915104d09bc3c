/*
 * Shared helpers for device services: a counting semaphore, a steady millisecond clock, login
 * checks, request heads and reply matching, and a socket wrapper. The wrapper's creation, kill and
 * close hold one mutex, so another thread can kill or close it while it opens. File helpers create
 * a file only if it is new, write all of a buffer and close it, and make each folder of a path.
 */
#include "ServiceKit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "DevConnection.h"
#include "WJTiming.h"

namespace wjsvc {

void counting_semaphore::post(unsigned n)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count += n;
    }
    // The notify follows the lock's release and wakes all waiters, since one post may add more
    // than one.
    m_cond.notify_all();
}

bool counting_semaphore::wait(unsigned ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_count > 0; };
    // A timed wait returns false when the count is still 0 at its end; every wait that returns
    // true takes exactly one.
    if (ms == SL_EVENT_INFINITE)
        m_cond.wait(lock, ready);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), ready))
        return false;
    --m_count;
    return true;
}

uint64_t now_ms()
{
    // The steady clock does not follow changes to the wall clock.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool logged_in(DevConnection& dev) { return sl_event_wait(dev.login_event(), 0) == 1; }

bool wait_login(DevConnection& dev, sl_event* stop_event, const std::atomic<bool>& stopped)
{
    while (!logged_in(dev)) {
        // The stop event is polled at the login poll interval; after the loop all three conditions
        // are checked again, since a stop may have come with the login.
        if (stopped.load() || sl_event_wait(stop_event, wj_timing().service_login_poll_ms.load()) == 1)
            return false;
    }
    return !stopped.load() && sl_event_wait(stop_event, 0) != 1 && logged_in(dev);
}

MsgHeadWrap service_head(DevConnection& dev, uint16_t main, uint32_t length)
{
    MsgHeadWrap h(main, 0, length);
    h.flags = static_cast<uint8_t>(dev.session_flag() & 3);
    return h;
}

bool reply_matches(const MsgBuf& reply, const MsgHeadWrap& request)
{
    return reply.head.main_cmd == request.main_cmd && reply.head.sub_cmd == request.sub_cmd &&
           reply.head.seq == request.seq;
}

service_socket::service_socket(DevConnection* dev, const char* name) : m_dev(dev), m_socket(dev, name) {}

service_socket::~service_socket() { close(); }

bool service_socket::open(const options& o, const std::atomic<bool>& stopped)
{
    const session_param block = m_dev->login_block();
    const std::string tag = m_dev->log_prefix();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stop is checked under the mutex that kill and close take, so a stop seen here leaves
        // no socket created.
        if (stopped.load())
            return false;
        if (!m_socket.Socket(block.real_address.c_str(), static_cast<uint16_t>(block.real_port), tag.c_str(), true))
            return false;
    }
    m_socket.SetRecvTimeout(static_cast<int>(o.recv_ms));
    if (!m_socket.SetSendTimeout(static_cast<int>(o.send_ms)))
        return false;
    // A receive_buffer of 0 or less leaves the system's default.
    if (o.receive_buffer > 0 && !m_socket.SetSockOpt(SO_RCVBUF, o.receive_buffer, SOL_SOCKET))
        return false;
    // The connect limit is the timing's service_connect_ms, not a field of o; a stop or logout
    // during the connect also fails.
    return m_socket.ConnectTimeout(static_cast<int>(wj_timing().service_connect_ms.load())) && !stopped.load() &&
           logged_in(*m_dev);
}

void service_socket::kill()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket.KillSocket(__LINE__);
}

void service_socket::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket.CloseSocket(__LINE__);
}

int create_new_file(const std::string& path)
{
    // O_EXCL fails when the path exists, O_NOFOLLOW when its last part is a symbolic link; -1 on
    // failure.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_and_close(int fd, const void* data, std::size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bool ok = true;
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        // Partial writes continue from where they ended; an interrupted write is retried, a zero
        // or failed one ends the loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    // The descriptor is closed on every path; true only when every byte was written and the close
    // succeeded.
    return ::close(fd) == 0 && ok;
}

bool make_folders(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string path;
    std::size_t at = 0;
    while (at <= folder.size()) {
        const std::size_t slash = folder.find('/', at);
        const std::size_t end = slash == std::string::npos ? folder.size() : slash;
        path = folder.substr(0, end);
        // For "a/b" this makes "a" then "a/b"; the empty first part of "/x" is skipped, and an
        // existing folder is no failure.
        if (!path.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    struct stat st;
    // An existing path that is not a folder fails here.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace wjsvc
