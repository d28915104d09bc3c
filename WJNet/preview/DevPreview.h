#pragma once
// The live stream of one channel of a connection, shared by every
// subscription whose sharing key (channel, type, content, timepos,
// protocol, autoreconnect) is equal: one worker-pool task, one socket.
//
// Each attempt of the task runs the stream of the connection's device
// link (link/DeviceLink.h): on the message path a socket of its own, the
// open request and whole frames (protection mode 4) or packets assembled
// into frames, each frame delivered one packet late (the next frame's head
// decides whether a key frame is only decoded); on the inner path a live
// stream client started with the channel's stream key, whose frames and
// JSON statuses are handed on. The preview maps the attempt's steps to its
// status codes. Attempts repeat while autoreconnect is set.
//
// Threads: callers of the exports (any thread), the preview task (a worker
// thread), and on the inner path the stream client's io thread.
// Locks, in this order: the connection's preview-list lock, then the
// subscriber lock. The stream lock, the bit-rate lock, the task lock and
// the connection's own mutex are each taken alone, except that a delivery
// holds the subscriber lock while it calls the callbacks (which may read
// the connection's callbacks under its mutex, or ask for the bit rate), and
// that a first subscriber takes the stream lock under the task lock.
// Callbacks run with the subscriber lock held, inside a callback_scope of
// the preview and its connection: a start or stop of a preview of the same
// connection from there is refused (null; the handle is left as it is)
// instead of waiting for that lock.
// The stream lock (link/LinkStream.h, its own) guards the stream pointer
// and its link: the task makes and replaces the stream under it, a stop
// reaches the stream under it.
// The subscriber list changes only under both the preview-list lock and the
// subscriber lock, so it may be read under either. A delivery counts each
// call of the application in m_delivering while it makes it (the subscriber
// lock held), so that a stop on an io thread, which must not wait for a
// callback running on another thread, can tell such a holder from a short
// one.
// The last stop takes the stream out of the connection's list under the
// preview-list lock and stops it after releasing it: an inner client's
// callback on an io thread may start or stop a preview of the same
// connection meanwhile, and stopping the stream (its key request, the
// task's end) waits for the io threads.
// The task lock covers the task's end and a restart of an ended task by a
// new subscriber, so that the exit event a stop waits for always belongs
// to the task that runs.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "link/DeviceLink.h"
#include "link/LinkStream.h"
#include "preview/PreviewSubscriber.h"
#include "sl_event.h"

class DevConnection;

class DevPreview {
public:
    struct Key {
        uint32_t protocol = 0;
        uint32_t channel = 0;
        uint8_t type = 0;
        uint8_t content = 0;
        uint8_t timepos = 0;
        uint8_t autoreconnect = 0;
        bool operator==(const Key& o) const
        {
            return protocol == o.protocol && channel == o.channel && type == o.type && content == o.content &&
                   timepos == o.timepos && autoreconnect == o.autoreconnect;
        }
    };
    static Key key_of(const WJNetPreviewParamV1& param);

    explicit DevPreview(DevConnection* connection);
    // The task must have ended (StopTask) or never started.
    ~DevPreview();
    DevPreview(const DevPreview&) = delete;
    DevPreview& operator=(const DevPreview&) = delete;

    // Whether this stream serves that key (false once the last stop
    // cleared autoreconnect).
    bool Serves(const Key& key) const;
    // Adds a subscriber (under the caller's preview-list lock). The first
    // one starts the task; one joining a stream whose task has ended
    // starts it again. The handle, or null when the task cannot start
    // (the subscriber is not kept then).
    void* Subscribe(const WJNetPreviewParamV1& param);
    // What Unsubscribe did.
    enum class unsubscribed {
        not_found,  // the handle is not one of this stream's
        removed,
        busy,  // not waited for: a delivery runs on another thread now
    };
    // Removes the subscriber of the handle. empty: no subscriber is left.
    // Without may_wait (a stop on an io thread) it waits only for a short
    // holder of the subscriber lock, never for a delivery.
    unsubscribed Unsubscribe(void* handle, bool& empty, bool may_wait);
    // Under the caller's preview-list lock.
    bool HasSubscriber(void* handle) const;
    std::size_t SubscriberCount() const;
    // The last stop (out of the connection's list, the list's lock not
    // held): clears autoreconnect, ends the stream's waits and returns once
    // the task has ended.
    void StopTask();
    // Bits per second since the previous call or reset.
    uint64_t TakeBitRate();

    // Tests: the inner path connects to this port instead of the login's
    // (0: the login's); the same setting as GetPrivateKey's.
    static void set_inner_port_for_tests(uint16_t port);

private:
    struct RecvState {
        bool resync = true;
        uint32_t last_frame_no = 0;
    };

    static long PreviewFun(void* arg);
    void Preview();
    void AttemptOver();
    bool NextAttempt();
    bool waitForStopEvent();
    bool stop_set();
    bool logged_in();
    wj::link::MediaStream* Stream();
    wj::link::stream_open StreamOpen();
    wj::link::stream_events StreamEvents();
    void Step(wj::link::stream_step step, uint16_t status);
    void Refused(uint16_t status);
    void HandleFrame(uint8_t* frame, uint32_t length, const uint8_t* look_ahead);
    void StatusText(const char* json);
    void Data(const char* data, int length);
    void Report(unsigned code, const char* name);
    void ResetBitRate();
    void CountBytes(uint64_t n);

    Key m_key;
    std::atomic<uint8_t> m_autoreconnect{0};
    bool m_frame_arrived = false;  // task only
    bool m_line_printed = false;   // task only

    std::mutex m_subscriber_lock;
    std::list<std::unique_ptr<PreviewSubscriber>> m_subscribers;
    std::atomic<unsigned> m_delivering{0};  // calls of the application under way (subscriber lock held)

    sl_event m_stop_event;
    sl_event m_exit_event;
    DevConnection* m_connection;

    std::mutex m_bit_rate_lock;
    uint64_t m_bytes = 0;
    int64_t m_reset_seconds = 0;

    uint32_t m_pixel_count = 0;  // task only (cleared by the last stop after the task's end)
    RecvState m_recv;            // task only

    wj::link::LinkStream m_stream;

    std::mutex m_task_lock;  // guards the three members below
    bool m_task_running = false;
    bool m_attempt_over = false;  // the current attempt no longer delivers
    bool m_rerun = false;         // a subscriber joined after that: one more attempt
};
