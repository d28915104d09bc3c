#pragma once
// One two-way talk on one connection: frames the application hands over
// are queued and sent to the device; the device's audio goes to the data
// callback. A receive task opens the talk (or, on a connection that is not
// "media", runs an inner talk client) and receives; a send task writes the
// queued frames and the heartbeats. One attempt: when the talk ends it
// reports 350 and stays ended until the application stops it.
//
// Threads: the application hands frames over (Send) and stops (Stop); the
// receive task is the socket's only reader and opens and closes it, the
// send task its only writer once connected. m_queue_mutex guards the queue
// and the connected flag's changes (the flag is atomic so the send task may
// look at it without the lock). m_inner_mutex guards the running flag's
// session check and the session index; the inner client's status callback
// takes it. m_client_mutex guards the inner client handle: a send takes it
// around wj_net_send_talk_data, the receive task swaps the handle under it
// and stops the client outside it; no callback ever takes it. Callbacks run
// on the receive task's worker thread (private path) or on an io thread
// (inner path); Stop waits for both tasks, so it must not be called from
// this talk's callbacks.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "servicekit/CountingSemaphore.h"
#include "HttpAPI/GetPrivateKey.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"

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
    // Queues (private path) or hands on (inner path) one frame: its head's
    // payload size + 40 bytes, taken from a buffer of length bytes; a buffer
    // shorter than that is refused.
    void Send(const uint8_t* frame, unsigned length);

    // Open request of the private path for these flags, session id and
    // channel: main command and body.
    static uint16_t open_command(const WJNetDualtalkParam& p);
    static std::vector<uint8_t> open_body(const WJNetDualtalkParam& p, uint32_t session_id);

private:
    static long RecvFun(void* self);
    static long SendFun(void* self);
    static void http_status_callback_fun(const char* text, void* self);
    static bool http_data_callback_fun(const char* data, int length, void* self);

    void recv_task();
    void send_task();
    void private_attempt();
    void inner_attempt();
    void receive_loop();
    void deliver_frame(const uint8_t* frame, unsigned length, bool encrypted);
    bool send_heartbeat();
    bool heartbeats() const { return m_param.to_channel && !m_param.with_audio; }
    void report(unsigned code);
    void set_connected(bool on);
    void stop_inner_client();

    WJNetDualtalkParam m_param;
    std::atomic<bool> m_stop{false};
    DevConnection* m_dev;
    wj::service::ServiceSocket m_socket;
    sl_event m_recv_exit;
    sl_event m_send_exit;
    sl_event m_stop_event;
    bool m_send_started = false;
    bool m_recv_started = false;

    std::mutex m_queue_mutex;
    std::deque<std::vector<uint8_t>> m_queue;
    CountingSemaphore m_sem;
    std::atomic<bool> m_connected{false};
    bool m_encrypt = false;      // written before connected is set
    bool m_whole_frame = false;  // written before connected is set
    bool m_send_line_printed = false;
    bool m_recv_line_printed = false;

    GetPrivateKey m_key;
    std::mutex m_inner_mutex;
    std::atomic<bool> m_running{false};
    uint32_t m_session_index = 0;
    std::atomic<bool> m_frames{false};
    std::mutex m_client_mutex;
    wj_net_handle m_inner = nullptr;
};
