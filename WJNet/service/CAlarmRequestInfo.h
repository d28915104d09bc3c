#pragma once
// The alarm stream of a logged-in device, kept open until stopped: on a
// private-protocol login a stream (71) whose 'I' frames are the alarms,
// on any other login polls of the HTTP API's "/API/AI/processAlarm/Get"
// whose answers carry face or snapped-object information. Status 1 when
// the stream opens, 2 when it closes.
//
// Threads: one worker-pool task; start and stop on the caller's thread.
// The running and stream-open flags are atomics. The task gives the HTTP
// client its login and then looks at the running flag again, while the
// stop clears the flag before it halts the client, so a stop never leaves
// a poll running; no lock is held while the client is waited for. The
// callbacks run on the task's thread.
#include <atomic>
#include <memory>

#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

namespace wj {
class http_client;
}

class CAlarmRequestInfo {
public:
    explicit CAlarmRequestInfo(DevConnection& dev);
    ~CAlarmRequestInfo();
    bool Start(const WJNetAlarmInfoParam& param);
    void Stop();

private:
    static long AlarmRequestInfoFun(void* self);
    void Recv();
    // One attempt of each path; false when the loop ends.
    bool stream_attempt();
    bool poll_attempt();
    void report(unsigned code);
    // A pause on the wake event; false when it was set.
    bool pause(unsigned ms);

    DevConnection& m_dev;
    wj::service::ServiceSocket m_socket;
    int m_budget = 2147483647;  // task thread
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_open{false};
    sl_event m_wake;
    sl_event m_exit;
    WJNetAlarmInfoCallback m_data = nullptr;
    WJNetStatusCallback m_status = nullptr;
    void* m_user = nullptr;
    std::shared_ptr<wj::http_client> post_client_;
};
