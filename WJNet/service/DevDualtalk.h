#pragma once
// One two-way talk on one connection: frames the application hands over
// are queued and sent to the device; the device's audio goes to the data
// callback. A receive task runs the talk's stream on the connection's
// device link (link/DeviceLink.h: a message socket, or an inner talk
// client on a connection that is not "media") and receives; a send task
// hands the queued frames and the heartbeats to the stream. One attempt:
// when the talk ends it reports 350 and stays ended until the application
// stops it.
//
// Threads: the application hands frames over (Send) and stops (Stop); the
// receive task makes the stream and runs its attempt, the send task sends
// on it once connected. m_queue_mutex guards the queue and the connected
// flag's changes (the flag is atomic so the send task may look at it
// without the lock): the message path is connected once the device
// accepted the open request, the inner path once its client reported the
// first frame. The stream is held by the link's stream holder
// (link/LinkStream.h), made on the receive task and stopped from any
// thread; the send task takes it only once connected, which is set after
// the stream is made. Callbacks run
// on the receive task's worker thread (message path) or on an io thread
// (inner path), through the callback gate (a stop on an io thread shuts
// it); Stop waits for both tasks, so it must not be called from this talk's
// callbacks.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <memory>

#include "servicekit/CallbackGate.h"
#include "link/DeviceLink.h"
#include "link/LinkStream.h"
#include "servicekit/CountingSemaphore.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class DevDualtalk {
public:
    DevDualtalk(DevConnection* dev, const WJNetDualtalkParam& param);
    ~DevDualtalk();
    DevDualtalk(const DevDualtalk&) = delete;
    DevDualtalk& operator=(const DevDualtalk&) = delete;

    // Starts the send task, then the receive task. False when one cannot be
    // started (a started send task has ended again when it returns).
    bool Start();
    // Ends both tasks and waits for their own exits.
    void Stop();
    // Queues one frame for the send task while connected: its head's
    // payload size + 40 bytes, taken from a buffer of length bytes; a buffer
    // shorter than that is refused.
    void Send(const uint8_t* frame, unsigned length);

    // Open request of the private path for these flags, session id and
    // channel: main command and body.
    static uint16_t open_command(const WJNetDualtalkParam& p);
    static std::vector<uint8_t> open_body(const WJNetDualtalkParam& p, uint32_t session_id);

    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return *m_dev; }

private:
    static long RecvFun(void* self);
    static long SendFun(void* self);

    void recv_task();
    void send_task();
    std::shared_ptr<wj::link::MediaStream> make_stream();
    void step(wj::link::stream_step step, const wj::link::step_info& info);
    void status_text(const char* text, const Json::Value& status);
    void deliver_frame(const uint8_t* frame, unsigned length, const wj::link::frame_info& info);
    bool heartbeats() const { return m_param.to_channel && !m_param.with_audio; }
    void report(unsigned code);
    void set_connected(bool on);

    WJNetDualtalkParam m_param;
    std::atomic<bool> m_stop{false};
    DevConnection* m_dev;
    sl_event m_recv_exit;
    sl_event m_send_exit;
    sl_event m_stop_event;
    bool m_send_started = false;
    bool m_recv_started = false;

    wj::link::LinkStream m_stream;

    std::mutex m_queue_mutex;
    std::deque<std::vector<uint8_t>> m_queue;
    CountingSemaphore m_sem;
    std::atomic<bool> m_connected{false};
    bool m_encrypt = false;      // written before connected is set
    bool m_whole_frame = false;  // written before connected is set
    bool m_send_line_printed = false;
    bool m_recv_line_printed = false;
    wj::service::callback_gate m_callbacks;
};
