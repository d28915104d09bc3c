#pragma once
// The alarm-parameter session of a logged-in device (282): the device's
// messages 283 go to the data callback, the application's JSON texts leave
// as messages 283, a heartbeat goes out every alarm_heartbeat_ms and four
// heartbeats without any message from the device end the session, which is
// opened again. Status 1 when the session opens, 2 when it closes.
//
// Threads: two worker-pool tasks, one receiving (it owns the socket: it
// connects, receives and closes), one sending (through ServiceSocket::use,
// which never holds a lock across the send); the application's thread
// starts, queues texts and stops. m_queue_mutex guards the send queue, the
// heartbeat count and the time of the last heartbeat; m_wake_send wakes the
// send task. The running and connected flags are atomics.
// The callbacks run on the receive task's thread, through the callback gate
// (a stop on an io thread shuts it).
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "servicekit/CallbackGate.h"
#include "servicekit/CountingSemaphore.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

class CAlarmParamInfo {
public:
    explicit CAlarmParamInfo(DevConnection& dev);
    ~CAlarmParamInfo();
    bool Start(const WJNetAlarmInfoParam& param);
    // Queues a text while connected; drops it otherwise.
    void SendAlarmParamJson(const WJNetAlarmParamJsonInfo& info);
    void Stop();
    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return m_dev; }

private:
    struct message {
        MsgHeadWrap head{MsgHeadWrap::zero_t{}};
        std::vector<uint8_t> body;
    };

    static long AlarmRequestInfoRecvFun(void* self);
    static long AlarmRequestInfoSendFun(void* self);
    void receive_loop();
    void send_loop();
    // One session; false when the loop ends.
    bool session();
    void report(unsigned code);

    DevConnection& m_dev;
    wj::service::ServiceSocket m_socket;
    int m_budget = 2147483647;  // receive task
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_connected{false};
    sl_event m_send_exit;
    sl_event m_wake;
    sl_event m_recv_exit;
    WJNetAlarmParamCallback m_data = nullptr;
    WJNetStatusCallback m_status = nullptr;
    void* m_user = nullptr;

    std::mutex m_queue_mutex;
    std::deque<message> m_queue;
    int m_heartbeats = 0;
    std::chrono::steady_clock::time_point m_last_heartbeat;

    CountingSemaphore m_wake_send;
    wj::service::callback_gate m_callbacks;
};
