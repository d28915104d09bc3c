#pragma once
// The alarm stream of a logged-in device, kept open until stopped, on the
// connection's device link (link/DeviceLink.h): on a private-protocol login
// a stream (71) whose 'I' frames are the alarms, on any other login polls
// of the HTTP API's "/API/AI/processAlarm/Get" whose answers carry face or
// snapped-object information. Status 1 when the stream opens, 2 when it
// closes.
//
// Threads: one worker-pool task runs the attempts; start and stop on the
// caller's thread. The running and stream-open flags are atomics. The
// stream on the link (link/LinkStream.h) is made by the task; the stop
// clears the running flag and sets the wake event before it stops the
// stream, and a stream made after that is stopped at once. The budget is
// the task's. The callbacks run on the task's thread, through the callback
// gate (a stop on an io thread shuts it).
#include <atomic>
#include <cstdint>
#include <string>

#include "servicekit/CallbackGate.h"
#include "link/DeviceLink.h"
#include "link/LinkStream.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class CAlarmRequestInfo {
public:
    explicit CAlarmRequestInfo(DevConnection& dev);
    ~CAlarmRequestInfo();
    bool Start(const WJNetAlarmInfoParam& param);
    void Stop();
    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return m_dev; }

private:
    static long AlarmRequestInfoFun(void* self);
    void Recv();
    wj::link::stream_open stream_open() const;
    wj::link::stream_events stream_events();
    void step(wj::link::stream_step step, const wj::link::step_info& info);
    void frame(const uint8_t* frame, uint32_t length);
    bool answer(const std::string& answer);
    void report(unsigned code);
    // A pause on the wake event, while running.
    void pause(unsigned ms);

    DevConnection& m_dev;
    int m_budget = 2147483647;  // task thread
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_open{false};
    sl_event m_wake;
    sl_event m_exit;
    WJNetAlarmInfoCallback m_data = nullptr;
    WJNetStatusCallback m_status = nullptr;
    void* m_user = nullptr;
    wj::link::LinkStream m_stream;
    wj::service::callback_gate m_callbacks;
};
