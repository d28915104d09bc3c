#pragma once
// One timing request (721) of a logged-in device: the caller's block goes
// out as it is, the reply body comes back through the callback (null when
// any step failed), once.
//
// Threads: one worker-pool task; Start and Stop on the caller's thread.
// The running flag is atomic; the stop sets the stop event (the login wait
// looks at it) and waits for the task's own exit event. The callback runs
// on the task's thread, through the callback gate (a stop on an io thread
// shuts it).
#include <atomic>
#include <vector>

#include "servicekit/CallbackGate.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class CTimingConn {
public:
    explicit CTimingConn(DevConnection& dev);
    ~CTimingConn();
    // False for a block whose size field is below 4 or beyond the largest
    // message body, or when the task cannot start.
    bool Start(const WJNetTimingParam& param);
    void Stop();
    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return m_dev; }

private:
    static long RecvFun(void* self);
    bool attempt();

    DevConnection& m_dev;
    wj::service::ServiceSocket m_socket;
    std::atomic<bool> m_running{false};
    sl_event m_stop;
    sl_event m_exit;
    WJNetTimingCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::vector<uint8_t> m_block;
    wj::service::callback_gate m_callbacks;
};
