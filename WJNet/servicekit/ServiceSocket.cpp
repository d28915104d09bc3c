/*
 * Holds the socket steps every service shares: waiting for login, opening a fresh connection to
 * the login's address, checking replies, and letting other threads shut the descriptor down.
 * m_live publishes the descriptor under m_mutex at create and close. stop() reads it without the
 * lock and counts itself in m_stopping, while use() counts itself in m_users, so close() can wait
 * for both before the descriptor number is freed.
 */
#include "servicekit/ServiceSocket.h"

#include <sys/socket.h>

#include <thread>

#include "DevConnection.h"
#include "WJTiming.h"

namespace wj {
namespace service {

bool ServiceSocket::wait_login(DevConnection& dev, sl_event* stop_event, const std::function<bool()>& stopped,
                               login_wait how)
{
    const auto stop_set = [stop_event](unsigned ms) { return stop_event && sl_event_wait(stop_event, ms) == 1; };
    const auto login_set = [&dev](unsigned ms) { return sl_event_wait(dev.login_event(), ms) == 1; };
    if (how == login_wait::poll_login) {
        while (!login_set(0)) {
            if (stopped() || stop_set(wj_timing().service_login_poll_ms.load()))
                return false;
        }
        // Stop and login are read once more after the login, so a stop arriving together with the
        // login still wins.
        return !stopped() && !stop_set(0) && login_set(0);
    }
    for (;;) {
        if (stopped() || stop_set(0))
            return false;
        if (login_set(wj_timing().service_login_poll_ms.load()))
            return !stopped();
        // With both polls unset and the connection neither running nor logged in, the connection
        // has gone and poll_stop gives up.
        if (!dev.running() && !dev.logged_in())
            return false;
    }
}

ServiceSocket::ServiceSocket(DevConnection& dev, const char* name) : m_dev(dev), m_socket(&dev, name) {}

ServiceSocket::~ServiceSocket() { close(); }

bool ServiceSocket::connect(const connect_timing& timing, const std::function<bool()>& stopped, bool tcp)
{
    close();
    const session_param block = m_dev.login_block();
    m_session_id = block.login_session_value;
    // Only the low two bits of the session flag are kept; head() copies them into every head this
    // socket makes.
    m_flags = static_cast<uint8_t>(m_dev.session_flag() & 3);
    const std::string tag = m_dev.log_prefix();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checking the stop and publishing the descriptor under m_mutex keeps close() from running
        // between the socket's creation and its publication in m_live.
        if (stopped() ||
            !m_socket.Socket(block.real_address.c_str(), static_cast<uint16_t>(block.real_port), tag.c_str(), tcp))
            return false;
        m_live.store(m_socket.descriptor());
    }
    // A stop that came before the descriptor was published is seen here.
    if (stopped())
        return false;
    return connect_socket(m_socket, timing) && m_dev.logged_in() && !stopped();
}

bool ServiceSocket::connect_socket(WJSyncSocketWrapper& socket, const connect_timing& timing)
{
    // A zero send time-out or buffer size leaves the socket's default; the receive time-out is
    // always set and its result is not checked.
    if (timing.send_ms && !socket.SetSendTimeout(static_cast<int>(timing.send_ms)))
        return false;
    socket.SetRecvTimeout(static_cast<int>(timing.recv_ms));
    if (timing.receive_buffer && !socket.SetSockOpt(SO_RCVBUF, timing.receive_buffer, SOL_SOCKET))
        return false;
    return socket.ConnectTimeout(static_cast<int>(timing.connect_ms));
}

bool ServiceSocket::request(const MsgHeadWrap& head, const void* body, MsgBuf& reply, bool login_type_flag,
                            const char* tag)
{
    return m_socket.SendAndRecvMsg(head, body, reply, true, login_type_flag, tag) && answers(reply, head);
}

bool ServiceSocket::answers(const MsgBuf& reply, const MsgHeadWrap& request)
{
    return reply.head.main_cmd == request.main_cmd && reply.head.sub_cmd == request.sub_cmd &&
           reply.head.seq == request.seq;
}

MsgHeadWrap ServiceSocket::login_head(DevConnection& dev, uint16_t main, uint16_t sub, uint32_t length)
{
    MsgHeadWrap h(main, sub, length);
    h.flags = static_cast<uint8_t>(dev.session_flag() & 3);
    return h;
}

MsgHeadWrap ServiceSocket::head(uint16_t main, uint16_t sub, uint32_t length) const
{
    MsgHeadWrap h(main, sub, length);
    h.flags = m_flags;
    return h;
}

void ServiceSocket::stop()
{
    // The count is raised before m_live is read, so close(), which swaps m_live first, either
    // makes this call see -1 or waits for this shutdown to finish.
    ++m_stopping;
    const int fd = m_live.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    --m_stopping;
}

void ServiceSocket::close()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_live.exchange(-1);
    }
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        // A stop() or a send that read the old descriptor ends first.
        while (m_stopping.load() != 0 || m_users.load() != 0)
            std::this_thread::yield();
    }
    m_socket.CloseSocket(__LINE__);
}

}  // namespace service
}  // namespace wj
