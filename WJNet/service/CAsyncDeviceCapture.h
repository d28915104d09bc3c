#pragma once
// A device snapshot (306) written to a local file in the background,
// without any report: the file exists only once a whole picture came and
// was written, flushed and closed without an error.
//
// Threads: one worker-pool task; start and stop on the caller's thread.
// The running flag is atomic; the stop sets the stop event and waits for
// the task's exit event.
#include <atomic>
#include <cstdint>

#include "servicekit/CallbackGate.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class CAsyncDeviceCapture {
public:
    explicit CAsyncDeviceCapture(DevConnection& dev);
    ~CAsyncDeviceCapture();
    bool Start(const WJNetCaptureParam& param);
    void Stop();
    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return m_dev; }

private:
    static long RecvFun(void* self);
    void attempt();

    DevConnection& m_dev;
    wj::service::ServiceSocket m_socket;
    WJNetCaptureParam m_param{};
    std::atomic<bool> m_running{false};
    sl_event m_stop;
    sl_event m_exit;
    wj::service::callback_gate m_callbacks;  // it makes no callback
};
