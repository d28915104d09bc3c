#pragma once
// One remote playback (or key-frame capture) of a recorded range of one
// device channel, on a media stream of the connection's device link. A
// worker-pool task runs the stream's attempts (RecordPlay) and hears its
// steps, messages and frames; a second task writes the queued control
// messages while a stream of the message path is open (SendFun); callers
// ask for more, seek, change the play mode and stop. On the inner path the
// link's playback client takes the requests for more; seeks and play
// controls are message-path only.
//
// Threads: callers (start, stop, requests, seeks, controls), the playback
// task, the send task, and on the inner path the client's io thread (data
// and status events).
// Locks and what they guard:
//   m_state_mutex:  the last frame head, the delivering and more-asked
//                   marks, and the paused flag's test before a request for
//                   more; never held across a callback: a request for more
//                   that comes while a data callback runs (from it, or from a
//                   thread it waits for) is remembered and made when the
//                   callback returns
//   m_queue_mutex:  the send queue and the open flag
//   m_seek_mutex:   the seek-pending and seek-abandoned marks, the seeks
//                   still to be confirmed, when the last was sent and the
//                   callback of a seek that returned at once
//   m_param_mutex:  begin, end and control index of the parameters
//   the stream lock (link/LinkStream.h, its own): the link and its stream
//                   (the task makes and replaces them; callers copy the
//                   stream to stop it or ask it for more outside the lock)
// Order: state before queue before seek; the param and stream locks are
// taken alone and never call out. The flowing, paused, run and message-path
// flags and the resume time are atomics. m_current, the control, print,
// repos and time-out marks belong to the playback task (the send task reads
// m_current while the attempt that set it runs).
// Stop and ReposRecordData block and must not be called from a callback of
// the same playback. ReposRecordDataAsync returns at once; its callback
// runs on the playback task's thread (or, when no seek could be sent or a
// newer seek overtook it, on the thread of that call), never once the stop
// has begun. Every callback passes the callback gate (a stop on an io
// thread shuts it).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "servicekit/CallbackGate.h"
#include "servicekit/CountingSemaphore.h"
#include "link/DeviceLink.h"
#include "link/LinkStream.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class DevRecordPlayBase {
public:
    virtual ~DevRecordPlayBase() = default;
    virtual int Pause() { return -1; }
    virtual int Resume() { return -1; }
};

class DevRecordPlay : public DevRecordPlayBase {
public:
    explicit DevRecordPlay(DevConnection* connection);
    ~DevRecordPlay() override;
    DevRecordPlay(const DevRecordPlay&) = delete;
    DevRecordPlay& operator=(const DevRecordPlay&) = delete;

    // mode 1 playback, 0 key-frame capture. False when the task cannot start.
    virtual bool Start(const WJNetRecordPlayParam* param, uint8_t mode);
    virtual bool StartEx(const WJNetRecordPlayParamEx* param, uint8_t mode);
    // Returns once the playback task has ended.
    virtual void Stop();
    virtual void ReqRecordData();
    // index -1: a seek; 20 to 26: reverse play over the range.
    virtual void ReposRecordData(const ReposRecordDataReq* request, int index);
    // A seek that returns at once: done comes once, with 1 when the device
    // confirmed it (frames then wait for ReplayRecordData), 0 when it was
    // not sent, was overtaken by another seek or the stream ended first.
    void ReposRecordDataAsync(const ReposRecordDataReq* request, WJNetReposDoneCallback done, void* user);
    virtual void ReqRecordPlayCtrol(uint16_t index);
    virtual void ReplayRecordData();

    // Tests: the inner path connects to this port instead of the login's
    // (0: the login's).
    static void set_inner_port_for_tests(uint16_t port);

    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return *m_dev; }

private:
    struct queued_message {
        uint16_t main = 0;
        uint16_t sub = 0;
        std::vector<uint8_t> body;
    };

    static long RecordPlayFun(void* self);
    static long SendFun(void* self);

    void RecordPlay();
    std::shared_ptr<wj::link::MediaStream> Stream();
    std::shared_ptr<wj::link::MediaStream> current_stream();
    wj::link::stream_open StreamOpen();
    wj::link::stream_events StreamEvents();
    void Step(wj::link::stream_step step, const wj::link::step_info& info);
    void Opened(bool whole_frames);
    void Closed();
    void SendLoop();
    // One message of the stream (a packet type or frame-envelope command).
    // False when the loop must end.
    bool on_control(uint16_t type, bool& control_sent, bool& print_receive, bool& repos);
    void on_frame(const uint8_t* frame, uint32_t length, bool encrypted_line, bool& print_receive, bool repos);
    void on_no_data();
    void deliver_control_frame(const uint8_t* received_head);
    // Calls the data callback with no lock held: its answer; more_asked
    // tells whether a request for more came meanwhile.
    bool deliver(void* frame, unsigned length, bool& more_asked);
    // 122/121 unless paused (private path).
    void request_more();
    bool begin_seek(const ReposRecordDataReq* request, int index, WJNetReposDoneCallback done, void* user);
    // A seek waited for longer than its limit: marked abandoned, true.
    bool seek_overdue();
    bool queue(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body);
    void free_queue();
    void report(unsigned code);
    bool stopping();

    WJNetRecordPlayParamEx m_param{};
    DevConnection* m_dev;
    std::atomic<bool> m_run{false};
    sl_event m_stop_event;
    bool m_open = false;
    std::atomic<uint64_t> m_resume_time{0};
    uint8_t m_last_head[40] = {};
    std::mutex m_state_mutex;
    bool m_delivering = false;
    bool m_more_asked = false;
    std::atomic<bool> m_flowing{true};
    std::atomic<bool> m_paused{false};
    std::deque<queued_message> m_queue;
    std::mutex m_queue_mutex;
    CountingSemaphore m_semaphore;
    sl_event m_send_exit;
    sl_event m_exit;
    std::mutex m_seek_mutex;
    bool m_seek_pending = false;
    bool m_seek_abandoned = false;
    int m_seeks_unconfirmed = 0;  // seeks sent on this stream whose confirmation is to come
    uint64_t m_seek_sent_ms = 0;
    WJNetReposDoneCallback m_seek_callback = nullptr;
    void* m_seek_user = nullptr;
    sl_event m_seek_done;
    sl_event m_resume_event;
    uint8_t m_mode = 1;
    unsigned m_channel = 0;
    bool m_first_frame = false;
    std::mutex m_param_mutex;
    std::atomic<bool> m_message{true};
    wj::link::LinkStream m_stream;
    wj::link::MediaStream* m_current = nullptr;
    bool m_control_sent = false;
    bool m_print_receive = true;
    bool m_repos = false;
    bool m_encrypt_line = false;
    int m_timeouts = 0;
    wj::service::callback_gate m_callbacks;
};
