#pragma once
// Stored pictures of a logged-in device (277): each picture frame of the
// device's packet stream goes to the picture callback, the stream's end and
// the device's refusals to the status callback; up to three attempts, 300
// always last.
//
// Threads: one worker-pool task; start and stop on the caller's thread.
// The running flag is atomic; the stop sets the stop event (the login wait
// and the pause between attempts look at it) and waits for the task's own
// exit event. The callbacks run on the task's thread, through the callback
// gate (a stop on an io thread shuts it).
#include <atomic>
#include <cstdint>

#include "servicekit/CallbackGate.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class GetDevicePicture {
public:
    static constexpr std::size_t kBlock = 64;

    explicit GetDevicePicture(DevConnection& dev);
    ~GetDevicePicture();
    // False for a block whose size field is below 4 or above 64, or when
    // the task cannot start.
    bool Start(const WJNetGetPictureParam& param);
    void Stop();

    // The status code of a refused request (0: none).
    static unsigned refusal_code(uint16_t status);

    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return m_dev; }

private:
    static long GetDevicePictureRecvFun(void* self);
    void run();
    // Receives the stream; false when no further attempt may follow.
    bool receive();
    void report(unsigned code);

    DevConnection& m_dev;
    wj::service::ServiceSocket m_socket;
    std::atomic<bool> m_running{false};
    sl_event m_stop;
    sl_event m_exit;
    uint8_t m_block[kBlock] = {0};
    uint32_t m_size = 0;
    WJNetPictureCallback m_picture = nullptr;
    WJNetStatusCallback m_status = nullptr;
    void* m_user = nullptr;
    wj::service::callback_gate m_callbacks;
};
