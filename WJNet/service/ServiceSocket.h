#pragma once
// The message socket of one long-lived device service, with the steps that
// every service shares: the wait for the connection's login, the set-up of
// a fresh connection to the login's real address and media port, and a
// shutdown that another thread may call at any time.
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

#include "MsgBuf.h"
#include "WJSyncSocketWrapper.h"
#include "sl_event.h"

class DevConnection;

namespace wj {
namespace service {

// Waits for the connection's login while looking at the service's own
// stop every poll interval: true once logged in; false when stop_event is
// set, running turns false or the connection is neither logged in nor
// running (stop_event may be null).
bool wait_login(DevConnection& dev, sl_event* stop_event, const std::atomic<bool>& running);

struct connect_timing {
    unsigned send_ms = 0;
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

    // A new TCP connection to the login's real address and media port with
    // the given time-outs, while the login event stays set. Fails at once,
    // without a socket, once stopped() says so (asked again after the new
    // descriptor is published, so a concurrent stop() either sees it or is
    // seen: stopped() reads an atomic that the stop sets before stop()).
    bool connect(const connect_timing& timing, const std::function<bool()>& stopped);
    // One request in the connection's protection and its reply; true when
    // the reply answers this very request (main, sub and sequence equal).
    bool request(const MsgHeadWrap& head, const void* body, MsgBuf& reply, bool login_type_flag = false,
                 const char* tag = nullptr);
    // A head for this connection: the login's two protection bits, the
    // next process-wide sequence number.
    MsgHeadWrap head(uint16_t main, uint16_t sub, uint32_t length) const;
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
