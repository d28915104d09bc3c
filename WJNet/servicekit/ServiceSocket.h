#pragma once
// The message socket of one device service that speaks the private
// protocol on a connection of its own (upgrade, timing, capture, pictures,
// alarms, two-way talk, downloads, thumbnails), with the steps that every
// such service shares: the wait for the connection's login, the set-up of a
// fresh connection to the login's real address and media port, the request
// head and the reply check, and a shutdown that another thread may call at
// any time.
//
// Threads: the service's task (or its receive task) owns the socket: it
// creates, connects, receives and closes it. stop() may come from any
// thread and never takes the lock: it shuts the live descriptor down, so a
// blocked receive or send returns. m_mutex guards only the hand-over of the
// descriptor (create and close) and the entry of a second thread's sends
// (use); nothing blocking runs under it. close() waits for a shutdown or a
// send still under way on the old descriptor before it is closed, so that
// no call ever reaches a descriptor number that was closed and reused.
#include <atomic>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>

#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "WJSyncSocketWrapper.h"
#include "sl_event.h"

class DevConnection;

namespace wj {
namespace service {

struct connect_timing {
    unsigned send_ms = 0;     // SO_SNDTIMEO, 0 leaves it
    unsigned recv_ms = 0;
    unsigned connect_ms = 0;
    int receive_buffer = 0;  // SO_RCVBUF, 0 leaves it
};

class ServiceSocket {
public:
    ServiceSocket(DevConnection& dev, const char* name);
    ~ServiceSocket();
    ServiceSocket(const ServiceSocket&) = delete;
    ServiceSocket& operator=(const ServiceSocket&) = delete;

    // How wait_login waits; both look at the stop every
    // service_login_poll_ms.
    enum class login_wait {
        // Sleeps on the stop event and polls the login event; waits on
        // while the connection is down (talk, downloads, thumbnails).
        poll_login,
        // Sleeps on the login event and polls the stop; gives up once the
        // connection is neither running nor logged in (upgrade, timing,
        // capture, pictures, alarms).
        poll_stop,
    };
    // Waits for the connection's login: true once logged in; false when
    // stop_event (may be null) is set or stopped() says so, and with
    // poll_stop when the connection has gone; with poll_login also false
    // when the stop or the end of the login is seen right after it.
    static bool wait_login(DevConnection& dev, sl_event* stop_event, const std::function<bool()>& stopped,
                           login_wait how);

    // A new TCP connection to the login's real address and media port with
    // the given time-outs, while the login event stays set. Fails at once,
    // without a socket, once stopped() says so (asked again after the new
    // descriptor is published, so a concurrent stop() either sees it or is
    // seen: stopped() reads an atomic that the stop sets before stop()).
    // A datagram socket (tcp false) is connected the same way.
    bool connect(const connect_timing& timing, const std::function<bool()>& stopped, bool tcp = true);
    // The steps of connect on a socket already made (TCP or datagram):
    // its time-outs and receive buffer, then the connect within
    // timing.connect_ms. For the services that own their socket themselves.
    static bool connect_socket(WJSyncSocketWrapper& socket, const connect_timing& timing);
    // One request in the connection's protection and its reply; true when
    // the reply answers this very request (main, sub and sequence equal).
    bool request(const MsgHeadWrap& head, const void* body, MsgBuf& reply, bool login_type_flag = false,
                 const char* tag = nullptr);
    // A head for this connection: the login's two protection bits as they
    // were at connect, the next process-wide sequence number.
    MsgHeadWrap head(uint16_t main, uint16_t sub, uint32_t length) const;
    // A head with the connection's protection bits as they are now, for a
    // request made before the connection is set up.
    static MsgHeadWrap login_head(DevConnection& dev, uint16_t main, uint16_t sub, uint32_t length);
    // The reply answers this request: same main and sub command and
    // sequence.
    static bool answers(const MsgBuf& reply, const MsgHeadWrap& request);
    uint32_t session_id() const { return m_session_id; }
    uint8_t protection_bits() const { return m_flags; }

    // Runs f(socket) for a thread other than the owner while the socket is
    // open; false (f not run) when it is closed.
    template <class F>
    bool use(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_live.load() < 0)
                return false;
            ++m_users;
        }
        const bool ok = f(m_socket);
        --m_users;
        return ok;
    }

    // Shuts the live connection down (any thread, no lock).
    void stop();
    // Owner: ends the connection and frees its descriptor.
    void close();

    WJSyncSocketWrapper& socket() { return m_socket; }
    DevConnection& device() { return m_dev; }

private:
    DevConnection& m_dev;
    WJSyncSocketWrapper m_socket;
    std::mutex m_mutex;
    std::atomic<int> m_live{-1};     // the descriptor others may shut down, -1 when none
    std::atomic<int> m_stopping{0};  // stop() calls under way
    std::atomic<int> m_users{0};     // use() calls under way
    uint32_t m_session_id = 0;       // owner thread
    uint8_t m_flags = 0;             // owner thread
};

}  // namespace service
}  // namespace wj
