/*
 * Runs one remote record playback on a device. StartEx copies the parameters and starts a task
 * (RecordPlay) that waits for the login, gets the current link's stream through m_stream and runs
 * one attempt per round until stopped or finally refused. The stream reports its steps, messages,
 * frames and time-outs through the callbacks built in StreamEvents. Once opened, a second task
 * (SendLoop) sends the control messages that callers and those callbacks queue while m_open holds.
 * Seeks wait on m_seek_done, and a confirmed seek holds the receive loop on m_resume_event until
 * ReplayRecordData or Stop.
 */
#include "playback/DevRecordPlay.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <json/value.h>

#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
#include "HttpAPI/GetPrivateKey.h"
#include "playback/RecordPlayRules.h"
#include "servicekit/ServiceKit.h"
#include "servicekit/ServiceSocket.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/record_time.h"
#include "sl_task.h"

using namespace wj::playback;
using wj::date_text;
using wj::link::stream_step;

namespace {

// Receive buffer size given to the playback socket's connect timing in StreamOpen.
constexpr int kReceiveBuffer = 65536;

// Reads the setting at each use, so a changed timing applies from the next wait on.
unsigned timing(const std::atomic<unsigned>& value) { return value.load(); }

// A zero-timeout wait: true only when the event is set at this moment.
bool event_set(sl_event* ev) { return sl_event_wait(ev, 0) == 1; }

// Builds a little-endian 64-bit time from bytes 16 to 23 of a frame head; the head must hold at
// least 24 bytes.
uint64_t head_time(const uint8_t* head)
{
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | head[16 + i];
    return t;
}

}  // namespace

// Sets the port inside GetPrivateKey, not in this object.
void DevRecordPlay::set_inner_port_for_tests(uint16_t port) { GetPrivateKey::set_inner_port_for_tests(port); }

// m_send_exit and m_seek_done start set: Closed waits on m_send_exit even after an attempt that
// never opened, and a seek wait must not block before any seek.
DevRecordPlay::DevRecordPlay(DevConnection* connection) : m_dev(connection)
{
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_send_exit, true, true);
    sl_event_init(&m_exit, true, false);
    sl_event_init(&m_seek_done, true, true);
    sl_event_init(&m_resume_event, true, false);
}

// Nothing here stops the tasks: both must have ended, which Stop ensures by waiting on m_exit,
// before the events they use are destroyed.
DevRecordPlay::~DevRecordPlay()
{
    free_queue();
    m_stream.reset();
    sl_event_destroy(&m_stop_event);
    sl_event_destroy(&m_send_exit);
    sl_event_destroy(&m_exit);
    sl_event_destroy(&m_seek_done);
    sl_event_destroy(&m_resume_event);
}

// Copies the shorter struct into the front of a zeroed extended one, so the extended-only fields
// stay zero.
bool DevRecordPlay::Start(const WJNetRecordPlayParam* param, uint8_t mode)
{
    WJNetRecordPlayParamEx ex{};
    std::memcpy(&ex, param, sizeof(*param));
    return StartEx(&ex, mode);
}

// Resets every per-start field before the task starts, since an object may be started again after
// Stop. m_param is written under m_param_mutex because the open body and the seek calls read it
// from other threads.
bool DevRecordPlay::StartEx(const WJNetRecordPlayParamEx* param, uint8_t mode)
{
    m_mode = mode;
    {
        std::lock_guard<std::mutex> lock(m_param_mutex);
        m_param = *param;
    }
    m_run = true;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // The queue stays closed until Opened, so control calls made before the device accepts the
        // open return false.
        m_open = false;
    }
    m_resume_time = 0;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memset(m_last_head, 0, sizeof(m_last_head));
    }
    {
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        m_seek_pending = false;
        m_seek_abandoned = false;
        m_seeks_unconfirmed = 0;
    }
    m_paused = false;
    m_flowing = true;
    m_channel = param->channel;
    // A stream of an earlier start (its stop is final) is not used again.
    m_stream.reset();
    // A nonzero result means the task was not started; m_run is cleared so nothing treats the
    // playback as running.
    if (sl_task_add(&DevRecordPlay::RecordPlayFun, this) != 0) {
        m_run = false;
        return false;
    }
    return true;
}

long DevRecordPlay::RecordPlayFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevRecordPlay*>(self)->RecordPlay();
    return 0;
}

bool DevRecordPlay::stopping() { return event_set(&m_stop_event); }

// Logs every status. A quiet start delivers nothing except during a stop. Without a status
// callback, a stop's status does not reach the connection. A refused gate pass drops the status.
void DevRecordPlay::report(unsigned code)
{
    if (net_log_switch(gEnableRecordPlayStatus))
        net_log_write("%s ch:%d recordplay=%p %s\n", m_dev->log_prefix().c_str(), static_cast<int>(m_channel),
                      static_cast<void*>(this), status_name(code));
    const bool stop = stopping();
    if (m_param.quiet != 0 && !stop)
        return;
    const wj::service::callback_gate::pass in = m_callbacks.enter();
    if (!in)
        return;
    if (m_param.status_callback)
        m_param.status_callback(code, m_param.user_data);
    else if (!stop)
        m_dev->report_service_status(code, m_param.user_data);
}

// The main task. Each round waits for the login, polling the stop event every
// playback_login_poll_ms, and then runs one attempt. Step may clear m_run during the attempt and
// so end the loop.
void DevRecordPlay::RecordPlay()
{
    while (m_run) {
        if (!m_dev->logged_in())
            report(kWaitLogin);
        bool stop = false;
        while (!event_set(m_dev->login_event())) {
            if (sl_event_wait(&m_stop_event, timing(wj_timing().playback_login_poll_ms)) == 1) {
                stop = true;
                break;
            }
        }
        if (stop || stopping())
            break;
        // May make a new stream when the connection's link has changed since the last round.
        const std::shared_ptr<wj::link::MediaStream> stream = Stream();
        // A stop that looked for the stream before it was made is seen here.
        if (stopping())
            break;
        // m_current is the raw pointer that Opened and SendLoop use during this attempt; the local
        // shared pointer keeps it alive until attempt returns.
        m_current = stream.get();
        stream->attempt();
        m_current = nullptr;
    }
    // The last stream finishes once after the loop; m_exit is set afterwards, so Stop returns only
    // after the finish.
    const std::shared_ptr<wj::link::MediaStream> stream = current_stream();
    if (stream)
        stream->finish();
    sl_event_set(&m_exit);
}

// The stream of the connection's link as it is now (link/LinkStream.h),
// with the path it takes.
std::shared_ptr<wj::link::MediaStream> DevRecordPlay::Stream()
{
    return m_stream.current(
        *m_dev,
        [this](wj::link::DeviceLink& link) {
            // Records the path of the link the stream is made on; seeks and play-mode changes act
            // only on the message path, and ReqRecordData takes another route off it.
            m_message = link.message_path();
            return link.media_stream(StreamOpen(), StreamEvents(), &m_stop_event);
        },
        nullptr);
}

std::shared_ptr<wj::link::MediaStream> DevRecordPlay::current_stream() { return m_stream.get(); }

wj::link::stream_open DevRecordPlay::StreamOpen()
{
    wj::link::stream_open open;
    open.name = "playback";
    open.owner = this;
    open.channel = m_channel;
    // A nonzero mode opens a record playback, mode 0 a capture playback; the same split chooses
    // the seek command in begin_seek.
    open.command = m_mode ? kCmdOpen : kCmdCaptureOpen;
    open.body = [this](uint32_t session_value) {
        WJNetRecordPlayParamEx param{};
        {
            std::lock_guard<std::mutex> lock(m_param_mutex);
            const uint64_t resume = m_resume_time.exchange(0);
            if (resume != 0)
                m_param.begin = wj::utc_date_time(resume, wj::whole_second::cut);
            param = m_param;
        }
        if (net_log_switch(gEnableRecordPlayStatus))
            net_log_write("open record %u:%u:%u\n", param.begin.hour, param.begin.minute, param.begin.second);
        return open_body(session_value, param, param.begin);
    };
    // Evaluated at each connect, so changed timing settings apply to the next open.
    open.timing = [] {
        wj::service::connect_timing t;
        t.send_ms = timing(wj_timing().playback_send_ms);
        t.recv_ms = timing(wj_timing().playback_recv_ms);
        t.connect_ms = timing(wj_timing().playback_connect_ms);
        t.receive_buffer = kReceiveBuffer;
        return t;
    };
    // snprintf cuts the tag to fit the array instead of overflowing it.
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]playback_ch_%d", static_cast<int>(m_channel));
    open.tag = tag;
    open.kind = wj::link::stream_kind::playback;
    open.inner_wait_ms = &wj_timing().playback_inner_wait_ms;
    open.inner_start_text = [this](Json::Value members) {
        WJNetRecordPlayParamEx param{};
        {
            std::lock_guard<std::mutex> lock(m_param_mutex);
            param = m_param;
        }
        return start_json(std::move(members), param);
    };
    // The leading control frame asked for goes to the client once.
    open.inner_leading = [this](unsigned char leading[2]) {
        // One leading frame per call: frame0 first, frame1 on a later call. Each is cleared once
        // given, so it goes out once.
        if (m_param.leading_control_frame0) {
            leading[0] = m_param.leading_control_frame0;
            m_param.leading_control_frame0 = 0;
        } else if (m_param.leading_control_frame1) {
            leading[1] = m_param.leading_control_frame1;
            m_param.leading_control_frame1 = 0;
        }
    };
    return open;
}

wj::link::stream_events DevRecordPlay::StreamEvents()
{
    wj::link::stream_events events;
    events.step = [this](stream_step step, const wj::link::step_info& info) { Step(step, info); };
    // Any message clears the time-out count. Returning false ends the receive loop, which an
    // overdue seek does. Media always continues; every other type goes to on_control.
    events.message = [this](uint16_t type) {
        m_timeouts = 0;
        // A seek nobody waits for is given up here, as its caller would.
        if (seek_overdue())
            return false;
        return type == kTypeMedia || on_control(type, m_control_sent, m_print_receive, m_repos);
    };
    // Frames are dropped without a data callback. m_encrypt_line, which Opened sets for
    // whole-frame streams, makes the encryption line print once per open.
    events.frame = [this](uint8_t* frame, uint32_t length, const uint8_t*, const wj::link::frame_info& info) {
        if (!m_param.data_callback)
            return;
        on_frame(frame, length, m_encrypt_line, m_print_receive, m_repos);
        if (m_encrypt_line) {
            std::printf("[%s ch:%d this:%p] [normal]playback_ch_%d, recv encrypt_frame:%d\n",
                        m_dev->log_prefix().c_str(), static_cast<int>(m_channel), static_cast<void*>(this),
                        static_cast<int>(m_channel), info.encrypted ? 1 : 0);
            m_encrypt_line = false;
        }
    };
    // on_receive_timeout decides from the pending seek, the flowing flag and the count under
    // m_seek_mutex. The follow-up sends happen after the lock is released, because ReqRecordData
    // takes m_state_mutex, which on_control takes before m_seek_mutex.
    events.timed_out = [this] {
        // Only a receive time-out keeps the stream; anything else ends it.
        timeout_action action;
        {
            std::lock_guard<std::mutex> lock(m_seek_mutex);
            timeout_state state{m_seek_pending, m_flowing.load(), m_timeouts};
            action = on_receive_timeout(state);
            m_flowing = state.flowing;
            m_timeouts = state.count;
        }
        if (action == timeout_action::end_stream)
            return false;
        if (action == timeout_action::request_more)
            ReqRecordData();
        else
            queue(kCmdHeartbeat, 0, {});
        return true;
    };
    // A negative length is passed as 0. With no callback, or when the gate refuses, the data
    // counts as accepted.
    events.data = [this](const char* data, int length) {
        const wj::service::callback_scope scope(this);
        if (!m_param.data_callback)
            return true;
        const wj::service::callback_gate::pass in = m_callbacks.enter();
        if (!in)
            return true;
        return m_param.data_callback(const_cast<char*>(data), static_cast<unsigned>(length < 0 ? 0 : length),
                                     m_param.user_data);
    };
    // The status text is logged and handed to the JSON status callback through the gate.
    events.status = [this](const char* text, const Json::Value&) {
        const wj::service::callback_scope scope(this);
        if (net_log_switch(gEnableRecordPlayStatus))
            net_log_write("%s ch:%d recordplay=%p %s\n", m_dev->log_prefix().c_str(), static_cast<int>(m_channel),
                          static_cast<void*>(this), text);
        m_callbacks.call(m_param.json_status_callback, text, m_param.user_data);
    };
    return events;
}

void DevRecordPlay::Step(stream_step step, const wj::link::step_info& info)
{
    switch (step) {
    case stream_step::opening:
        m_first_frame = false;
        report(kOpenStream);
        break;
    // refusal_status gives the status to report (0 reports nothing) and sets final; a final
    // refusal clears m_run, so the task ends after this attempt.
    case stream_step::refused: {
        bool final = false;
        const unsigned status = refusal_status(info.status, final);
        if (status)
            report(status);
        if (final)
            m_run = false;
        break;
    }
    case stream_step::open_failed:
    case stream_step::start_failed:
        // No stream in this attempt: tried again after a pause.
        report(kOpenFail);
        // The pause waits on the stop event, so Stop cuts it short.
        if (m_run)
            sl_event_wait(&m_stop_event, timing(wj_timing().playback_retry_ms));
        break;
    case stream_step::opened:
        Opened(info.whole);
        break;
    case stream_step::key_failed:
        report(kClosed);
        break;
    case stream_step::ended:
        Closed();
        break;
    }
}

// The device accepted the open: the send task starts, the play mode of the
// open goes out and more is asked for.
void DevRecordPlay::Opened(bool whole_frames)
{
    // The play mode and range are copied under the lock, since a seek may change them from a
    // caller's thread.
    DateTime begin{}, end{};
    unsigned index = 0;
    {
        std::lock_guard<std::mutex> lock(m_param_mutex);
        index = m_param.control_index;
        begin = m_param.begin;
        end = m_param.end;
    }
    std::printf("===quobb start remote playback channel:%d, begin:%s, end:%s\n", static_cast<int>(m_channel),
                date_text(begin).c_str(), date_text(end).c_str());
    report(kOpenSuccess);
    // m_send_exit is reset before the send task starts so that Closed waits for it, and m_open is
    // set first so that the task's first look does not end it.
    sl_event_reset(&m_send_exit);
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_open = true;
    }
    if (sl_task_add(&DevRecordPlay::SendFun, this) != 0) {
        // Without its sender the stream could not be controlled: it ends
        // and is opened again.
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            m_open = false;
        }
        sl_event_set(&m_send_exit);
        // Stopping the stream ends the attempt; Closed then finds m_send_exit already set.
        m_current->stop();
        return;
    }

    // m_control_sent marks a play mode queued here, so on_control takes the next confirmation as
    // that mode's and not a seek's. A forward mode goes without a body, a reverse one with the
    // begin-end range.
    m_control_sent = false;
    if (is_forward_control(index)) {
        m_control_sent = queue(kCmdControl, static_cast<uint16_t>(index), {});
        std::printf("===quobb control remote playback channel:%d, msg:%s, ret:%d\n", static_cast<int>(m_channel),
                    control_name(index).c_str(), m_control_sent ? 1 : 0);
    } else if (is_reverse(index)) {
        m_control_sent = queue(kCmdControl, static_cast<uint16_t>(index), range_body(begin, end));
        std::printf("===quobb control remote playback channel:%d, msg:%s, begin:%s, end:%s, result:%d\n",
                    static_cast<int>(m_channel), control_name(index).c_str(), date_text(begin).c_str(),
                    date_text(end).c_str(), m_control_sent ? 1 : 0);
    }
    m_encrypt_line = whole_frames;
    m_print_receive = true;
    m_repos = false;
    m_timeouts = 0;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        open = m_open;
    }
    // If m_open no longer holds, the stream is stopped instead of being asked for data.
    if (!open) {
        m_current->stop();
        return;
    }
    // Only a flowing playback asks for data now. The count then starts at 1, and any message puts
    // it back to 0.
    if (m_flowing) {
        ReqRecordData();
        m_timeouts = 1;
    }
}

// The stream of an attempt has ended (on the inner path: its client has
// run): a seek still waiting is settled, the send task ends.
void DevRecordPlay::Closed()
{
    report(kClosed);

    bool was_seeking = false;
    WJNetReposDoneCallback done = nullptr;
    void* done_user = nullptr;
    {
        // Queue lock, then seek lock: the queue closes and the pending seek is cleared in one
        // step. Setting m_seek_done ends a ReposRecordData wait at once.
        std::lock_guard<std::mutex> qlock(m_queue_mutex);
        std::lock_guard<std::mutex> slock(m_seek_mutex);
        m_open = false;
        was_seeking = m_seek_pending;
        m_seek_pending = false;
        m_seek_abandoned = false;
        m_seeks_unconfirmed = 0;
        std::swap(done, m_seek_callback);
        std::swap(done_user, m_seek_user);
        // A seek cut off by the close drops the resume time, so the next open starts at the begin
        // that begin_seek wrote into m_param.
        if (was_seeking)
            m_resume_time = 0;
        m_flowing = true;
        sl_event_set(&m_seek_done);
    }
    if (was_seeking) {
        // The next open asks for the sought range from its beginning.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memset(m_last_head, 0, sizeof(m_last_head));
    }
    // The post wakes the send loop, which sees m_open false and sets m_send_exit. The queue is
    // then cleared and the semaphore drained, so the next opened attempt starts with no stale
    // messages or wake-ups.
    m_semaphore.post(100);
    sl_event_wait(&m_send_exit, SL_EVENT_INFINITE);
    free_queue();
    m_semaphore.drain();
    // A seek that came to no confirmation: the next open asks for its range.
    if (!stopping())
        m_callbacks.call(done, 0, done_user);
}

// Handles every non-media message type; it returns false only for the confirmation of an abandoned
// seek, which ends the receive loop.
bool DevRecordPlay::on_control(uint16_t type, bool& control_sent, bool& print_receive, bool& repos)
{
    switch (type) {
    case kTypeConfirm:
    case kTypeConfirmControl: {
        if (net_log_switch(gEnableRecordPlayStatus))
            net_log_write("%s recordplay=%p Repos OK\n", m_dev->log_prefix().c_str(), static_cast<void*>(this));
        // The first confirmation after a play mode sent at the open is that
        // mode's; any other is a seek's only while a seek waits for one,
        // and of several seeks sent only the last one's confirmation ends
        // the wait. A play mode changed later is confirmed too, and nobody
        // replays it: only a seek holds the stream for its caller's replay.
        const bool own_control = control_sent;
        control_sent = false;
        bool seek = false;
        bool abandoned = false;
        WJNetReposDoneCallback done = nullptr;
        void* done_user = nullptr;
        {
            // Any confirmation restarts the flow and clears the saved head and resume time, so a
            // later reopen starts at the confirmed position.
            std::lock_guard<std::mutex> lock(m_state_mutex);
            std::memset(m_last_head, 0, sizeof(m_last_head));
            m_resume_time = 0;
            m_flowing = true;
            m_paused = false;
            std::lock_guard<std::mutex> slock(m_seek_mutex);
            if (!own_control && m_seek_pending) {
                abandoned = m_seek_abandoned;
                // Example: two seeks sent before any confirmation leave m_seeks_unconfirmed at 2;
                // the first confirmation lowers it to 1, and the second settles the seek and calls
                // its callback with 1.
                if (!abandoned && m_seeks_unconfirmed > 1) {
                    --m_seeks_unconfirmed;  // an earlier seek's: the last one's is to come
                } else if (!abandoned) {
                    seek = true;
                    m_seeks_unconfirmed = 0;
                    m_seek_pending = false;
                    std::swap(done, m_seek_callback);
                    std::swap(done_user, m_seek_user);
                }
            }
        }
        // A confirmation of a seek that its caller gave up: the stream is
        // opened again at the sought range instead.
        if (abandoned)
            return false;
        print_receive = true;
        repos = true;
        if (seek) {
            // Held until the caller replays. A stop sets the stop event
            // before the resume event: one that came before this reset is
            // seen below, one after it wakes the wait.
            sl_event_reset(&m_resume_event);
            sl_event_set(&m_seek_done);
            if (!stopping())
                m_callbacks.call(done, 1, done_user);
            if (!stopping())
                sl_event_wait(&m_resume_event, SL_EVENT_INFINITE);
        }
        return true;
    }
    case kTypeEnd: {
        // Logs the type byte (offset 4) and the time of the last received head; a zero type byte
        // prints as a space.
        uint8_t last[40];
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            std::memcpy(last, m_last_head, sizeof(last));
        }
        std::printf("===quobb file_end remote playback channel:%d, type:%c, time:%s\n", static_cast<int>(m_channel),
                    last[4] ? static_cast<char>(last[4]) : ' ',
                    wj::utc_date_text(head_time(last), wj::whole_second::nearest).c_str());
        report(kRecordEnd);
        on_no_data();
        return true;
    }
    case kTypeNoData:
        report(kNoData);
        on_no_data();
        return true;
    case kTypeNoBandwidth:
        report(kNoBandwidth);
        return true;
    default:
        return true;
    }
}

// m_delivering marks the time spent inside the data callback, during which ReqRecordData only sets
// m_more_asked. deliver returns that flag and clears it, so the request is made after the callback
// returns. A refused gate pass counts as taken.
bool DevRecordPlay::deliver(void* frame, unsigned length, bool& more_asked)
{
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_delivering = true;
    }
    bool taken = true;
    if (const wj::service::callback_gate::pass in = m_callbacks.enter())
        taken = m_param.data_callback(frame, length, m_param.user_data);
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_delivering = false;
    more_asked = m_more_asked;
    m_more_asked = false;
    return taken;
}

// Ignored while paused after an end or no-data message. It runs with m_state_mutex held, and queue
// nests m_queue_mutex under it.
void DevRecordPlay::request_more()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_paused)
        return;
    m_flowing = true;
    queue(kCmdMore, kSubMore, {});
}

void DevRecordPlay::on_no_data()
{
    // Paused before the caller hears of it: a request for more during this
    // delivery, or made as soon as it is seen, is moot: nothing more comes
    // until a frame or a confirmed seek.
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_paused = true;
        m_flowing = false;
    }
    bool more_asked = false;
    // An empty delivery (null, 0) tells the caller that data ended. If the caller refuses it in
    // mode 1, a full notice is queued.
    if (m_param.data_callback && !deliver(nullptr, 0, more_asked) && m_mode == 1)
        queue(kCmdMore, kSubFull, {});
}

// At most one leading control frame per call: frame0 with number 0, otherwise frame1 with number
// 1. Clearing the flag keeps a later attempt from repeating it. The 40-byte head built by
// control_frame is delivered with length 0.
void DevRecordPlay::deliver_control_frame(const uint8_t* received_head)
{
    uint8_t head[40];
    uint32_t number = 0;
    if (m_param.leading_control_frame0) {
        m_param.leading_control_frame0 = 0;
    } else if (m_param.leading_control_frame1) {
        m_param.leading_control_frame1 = 0;
        number = 1;
    } else {
        return;
    }
    control_frame(received_head, number, head);
    bool more_asked = false;
    deliver(head, 0, more_asked);
    if (more_asked && m_mode == 1)
        request_more();
}

void DevRecordPlay::on_frame(const uint8_t* frame, uint32_t length, bool, bool& print_receive, bool repos)
{
    // The first frame of each attempt reports arrival and may carry a leading control frame.
    if (!m_first_frame) {
        m_first_frame = true;
        report(kFrameArrived);
        deliver_control_frame(frame);
    }
    m_paused = false;
    const char type = static_cast<char>(frame[4]);
    const uint64_t time = head_time(frame);
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memcpy(m_last_head, frame, sizeof(m_last_head));
    }
    if (type == 'I' || type == 'V')
        m_resume_time = time;
    // Printed once after each open or confirmation, skipping A frames.
    if (print_receive && type != 'A') {
        print_receive = false;
        std::printf("===quobb receive remote playback channel:%d, %s, is_repos:%d, type:%c, no:%d, time:%lld\n",
                    static_cast<int>(m_channel), wj::utc_date_text(time, wj::whole_second::nearest).c_str(),
                    repos ? 1 : 0, type,
                    static_cast<int>(wjmsg::get_u32(frame + 8)), static_cast<long long>(time));
    }
    bool more_asked = false;
    const bool taken = deliver(const_cast<uint8_t*>(frame), length, more_asked);
    // Example in mode 1: a refused frame while flowing queues kSubFull and clears m_flowing, so
    // further refusals queue nothing until request_more sets it again. In mode 0, flowing ends
    // after each frame.
    if (m_mode == 0) {
        m_flowing = false;
    } else if (!taken) {
        // Refused: full. A request for more made before the refusal is
        // outdated; the caller asks again once it has room.
        if (m_flowing) {
            queue(kCmdMore, kSubFull, {});
            m_flowing = false;
        }
    } else if (more_asked) {
        request_more();
    }
}

// Returns false unless a stream is open. Each message posts once, so the send loop takes one
// message per wake.
bool DevRecordPlay::queue(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body)
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    if (!m_open)
        return false;
    m_queue.push_back(queued_message{main, sub, body});
    m_semaphore.post(1);
    return true;
}

void DevRecordPlay::free_queue()
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queue.clear();
}

long DevRecordPlay::SendFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevRecordPlay*>(self)->SendLoop();
    return 0;
}

// Sends on m_current, which is valid only during the attempt that started this task. The loop ends
// when m_open is false, when a send fails (the stream is then stopped so that the attempt ends) or
// when a stop is seen; a wake with an empty queue just loops.
void DevRecordPlay::SendLoop()
{
    const std::string prefix = m_dev->log_prefix();
    while (true) {
        m_semaphore.wait(CountingSemaphore::kForever);
        queued_message m{};
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            if (!m_open)
                break;
            if (!m_queue.empty()) {
                m = std::move(m_queue.front());
                m_queue.pop_front();
                have = true;
            }
        }
        if (have) {
            if (net_log_switch(gEnableRecordPlayStatus))
                net_log_write("%s ch:%d, recordplay=%p SendMsg type=%u, subtype=%u\n", prefix.c_str(),
                              static_cast<int>(m_channel), static_cast<void*>(this), m.main, m.sub);
            if (!m_current->send_message(m.main, m.sub, m.body)) {
                m_current->stop();
                break;
            }
        }
        if (stopping())
            break;
    }
    // Set last, so Closed's wait returns only once m_current is no longer used here.
    sl_event_set(&m_send_exit);
}

// ---- the callers' controls ----------------------------------------------------

void DevRecordPlay::ReqRecordData()
{
    // Mode 0 never asks for more. Off the message path the stream asks for itself; on it, a call
    // made during delivery is left to deliver's caller.
    if (m_mode == 0)
        return;
    if (!m_message) {
        const std::shared_ptr<wj::link::MediaStream> stream = current_stream();
        if (stream)
            stream->request_more();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (m_delivering) {
            m_more_asked = true;
            return;
        }
    }
    request_more();
}

void DevRecordPlay::ReposRecordData(const ReposRecordDataReq* request, int index)
{
    // Blocks the caller up to playback_seek_ms for the confirmation or the stream's end.
    if (!m_message || !begin_seek(request, index, nullptr, nullptr))
        return;
    if (sl_event_wait(&m_seek_done, timing(wj_timing().playback_seek_ms)) == 1)
        return;
    // Never confirmed: the seek is given up and the stream opened again at
    // the sought range, so a late confirmation cannot hold the stream.
    bool abandon = false;
    {
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        // Read under the lock, because a confirmation may have settled the seek just after the
        // wait timed out; only a seek still pending is abandoned.
        abandon = m_seek_pending;
        if (abandon)
            m_seek_abandoned = true;
    }
    if (abandon) {
        if (const std::shared_ptr<wj::link::MediaStream> stream = current_stream())
            stream->stop();
        // A receive loop still held by an earlier seek goes on to its end.
        sl_event_set(&m_resume_event);
    }
}

void DevRecordPlay::ReposRecordDataAsync(const ReposRecordDataReq* request, WJNetReposDoneCallback done, void* user)
{
    if (!!m_message && begin_seek(request, -1, done, user))
        return;
    // Reached when nothing was sent or begin_seek left the callback to the caller; otherwise it
    // comes from on_control, Closed or an overtaking seek.
    if (done)
        done(0, user);
}

// A seek sent on an open stream: true, and its callback (if any) comes
// once; false when nothing was sent (the next open uses the new range). A
// seek still waiting for its confirmation is overtaken: its callback comes
// now, unconfirmed.
bool DevRecordPlay::begin_seek(const ReposRecordDataReq* request, int index, WJNetReposDoneCallback done, void* user)
{
    {
        // The range goes into m_param first, so the next open uses it whether or not a seek is
        // sent.
        std::lock_guard<std::mutex> lock(m_param_mutex);
        m_param.begin = request->begin;
        m_param.end = request->end;
    }
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        open = m_open;
    }
    // With no open stream, the saved resume time and head are cleared so the next open starts at
    // the new begin.
    if (!open) {
        m_resume_time = 0;
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memset(m_last_head, 0, sizeof(m_last_head));
        return false;
    }
    // Reset before queuing, so ReposRecordData waits for this seek's outcome.
    sl_event_reset(&m_seek_done);
    WJNetReposDoneCallback earlier = nullptr;
    void* earlier_user = nullptr;
    {
        // Before it is sent: the confirmation may come at once.
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        m_seek_pending = true;
        m_seek_abandoned = false;
        ++m_seeks_unconfirmed;
        m_seek_sent_ms = wjsvc::now_ms();
        earlier = m_seek_callback;
        earlier_user = m_seek_user;
        m_seek_callback = done;
        m_seek_user = user;
    }
    // The overtaken callback is called outside m_seek_mutex, with 0.
    if (earlier)
        earlier(0, earlier_user);
    const std::vector<uint8_t> range = range_body(request->begin, request->end);
    bool queued = false;
    if (m_mode == 0) {
        queued = queue(kCmdCaptureSeek, 0, range);
    } else if (index < 0) {
        queued = queue(kCmdSeek, 0, range);
    } else {
        queued = queue(kCmdControl, static_cast<uint16_t>(index), range);
        if (queued) {
            std::lock_guard<std::mutex> lock(m_param_mutex);
            m_param.control_index = static_cast<unsigned char>(index);
        }
    }
    std::printf("===quobb repos remote playback channel:%d, begin:%s, end:%s, result:%d\n",
                static_cast<int>(m_channel), date_text(request->begin).c_str(), date_text(request->end).c_str(),
                queued ? 1 : 0);
    if (queued && net_log_switch(gEnableRecordPlayStatus))
        net_log_write("repos record %u:%u:%u\n", request->begin.hour, request->begin.minute, request->begin.second);
    if (queued)
        return true;
    // Not sent (the stream closed meanwhile): its callback, unless the
    // stream's end took it already, is the caller's to make.
    std::lock_guard<std::mutex> lock(m_seek_mutex);
    if (m_seeks_unconfirmed > 0)
        --m_seeks_unconfirmed;
    m_seek_pending = m_seeks_unconfirmed > 0;
    // A callback still held for this seek is taken back, and false makes the caller report 0. If
    // Closed already took it and called it, true keeps it from being called twice.
    if (m_seek_callback == done && m_seek_user == user) {
        m_seek_callback = nullptr;
        m_seek_user = nullptr;
        return false;
    }
    return true;
}

// True once per seek, from the message callback, when playback_seek_ms has passed since sending
// without a confirmation. The abandoned mark makes a late confirmation end the loop instead of
// holding it.
bool DevRecordPlay::seek_overdue()
{
    std::lock_guard<std::mutex> lock(m_seek_mutex);
    if (!m_seek_pending || m_seek_abandoned ||
        wjsvc::now_ms() - m_seek_sent_ms < timing(wj_timing().playback_seek_ms))
        return false;
    m_seek_abandoned = true;
    return true;
}

void DevRecordPlay::ReqRecordPlayCtrol(uint16_t index)
{
    if (!m_message)
        return;
    // A queued mode becomes control_index, so the next open sends it again, and flowing resumes.
    const bool queued = queue(kCmdControl, index, {});
    if (queued) {
        {
            std::lock_guard<std::mutex> lock(m_param_mutex);
            m_param.control_index = static_cast<unsigned char>(index);
        }
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        m_flowing = true;
    }
    std::printf("===quobb control remote playback channel:%d, msg:%s, ret:%d\n", static_cast<int>(m_channel),
                control_name(index).c_str(), queued ? 1 : 0);
}

void DevRecordPlay::ReplayRecordData()
{
    if (!m_message)
        return;
    // Releases a receive loop held after a confirmed seek.
    sl_event_set(&m_resume_event);
}

void DevRecordPlay::Stop()
{
    // m_run and the stop event come first, so each loop that checks them ends. The stream stop
    // breaks a blocking receive, the resume event frees a loop held after a seek, and the posts
    // wake the send loop before Stop waits for the main task.
    m_run = false;
    sl_event_set(&m_stop_event);
    if (const std::shared_ptr<wj::link::MediaStream> stream = current_stream())
        stream->stop();
    sl_event_set(&m_resume_event);
    m_semaphore.post(5);
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
    free_queue();
}

