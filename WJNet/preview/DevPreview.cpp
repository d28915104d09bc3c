/*
 * Runs one live stream of a device channel that any number of subscribers share, and hands its
 * frames, data and statuses to each of them. Subscribe adds a subscriber under the subscriber
 * lock; the first one, or one joining after the task ended, starts a worker task that loops over
 * attempts. Each attempt waits for login, then runs the link's MediaStream, built from StreamOpen
 * and StreamEvents. That stream calls back into Step, HandleFrame, StatusText and Data, which
 * deliver to every subscriber while holding the subscriber lock. NextAttempt decides under the
 * task lock whether to loop again or to finish and set the exit event that StopTask waits for.
 */
#include "preview/DevPreview.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <json/value.h>

#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
#include "HttpAPI/GetPrivateKey.h"
#include "HttpAPI/InnerSessionJson.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "servicekit/ServiceSocket.h"
#include "WJFrame.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

namespace {

// Status codes.
enum : unsigned {
    // Codes given to a subscriber's status callback, or to the connection's service status when
    // the subscriber has none.
    kWaitLogin = 200,
    kOpenStream = 201,
    kOpenStreamSuccess = 202,
    kOpenStreamFail = 203,
    kStreamClosed = 204,
    kMaxPreviewNumber = 208,
    kFrameArrive = 209,
    kDevicePlayback = 306,
    kNoBandWidth = 308,
    kNoPreviewAuth = 309,
    kActivateFailed = 323,
    kLargePicture = 326,
};

// StreamOpen picks 81 when the key's protocol is 1 (the datagram path), and 71 otherwise.
constexpr uint16_t kCmdOpenStream = 71;
constexpr uint16_t kCmdOpenDatagram = 81;
// 262144 bytes (256 KiB) of socket receive buffer for each stream.
constexpr int kReceiveBuffer = 262144;
// 3840 x 2160 = 8294400, one more than this, so a 4K key frame counts as large.
constexpr uint32_t kLargePixels = 8294399;  // above: at least 3840 x 2160

using wj::service::ServiceSocket;

// The time-outs and receive buffer of a stream's socket; the receive
// time-out depends on the way the device is reached.
wj::service::connect_timing preview_timing(unsigned recv_ms)
{
    // Read from the shared timing at each call, so a changed setting applies to the streams opened
    // after it.
    wj::service::connect_timing t;
    t.send_ms = wj_timing().preview_send_ms.load();
    t.recv_ms = recv_ms;
    t.connect_ms = wj_timing().preview_connect_ms.load();
    t.receive_buffer = kReceiveBuffer;
    return t;
}

// A call of the application under way, counted while the delivery that
// makes it holds the subscriber lock.
class delivery {
public:
    // While a call of the application runs, m_delivering is above zero, so Unsubscribe without
    // may_wait returns busy instead of spinning on the lock.
    explicit delivery(std::atomic<unsigned>& count) : m_count(count) { ++m_count; }
    ~delivery() { --m_count; }
    delivery(const delivery&) = delete;
    delivery& operator=(const delivery&) = delete;

private:
    std::atomic<unsigned>& m_count;
};

// The steady clock, so a bit-rate interval is not moved by changes of the wall clock.
int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Only these six fields make up the sharing key: two subscriptions whose fields are equal get one
// DevPreview.
DevPreview::Key DevPreview::key_of(const WJNetPreviewParamV1& p)
{
    Key k;
    k.protocol = p.protocol;
    k.channel = p.channel;
    k.type = p.type;
    k.content = p.content;
    k.timepos = p.timepos;
    k.autoreconnect = p.autoreconnect;
    return k;
}

DevPreview::DevPreview(DevConnection* connection) : m_connection(connection)
{
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_exit_event, true, false);
    // Set here so that a TakeBitRate before the first reset measures from construction.
    m_reset_seconds = now_seconds();
}

DevPreview::~DevPreview()
{
    // The stream is released first: it was made with a pointer to m_stop_event, which is destroyed
    // next.
    m_stream.reset();
    sl_event_destroy(&m_stop_event);
    sl_event_destroy(&m_exit_event);
}

void DevPreview::set_inner_port_for_tests(uint16_t port) { GetPrivateKey::set_inner_port_for_tests(port); }

bool DevPreview::Serves(const Key& key) const
{
    Key mine = m_key;
    // Uses the live value: once StopTask has set it to 0, a key asking for autoreconnect 1 no
    // longer matches this stream.
    mine.autoreconnect = m_autoreconnect.load();
    return mine == key;
}

// ---------------------------------------------------------------- subscribers

void* DevPreview::Subscribe(const WJNetPreviewParamV1& param)
{
    auto sub = std::make_unique<PreviewSubscriber>();
    sub->param = param;
    sub->owner = this;
    PreviewSubscriber* added = sub.get();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_subscriber_lock);
        // Decided under the subscriber lock. Later subscribers are late joiners: HandleFrame gives
        // them the open-success and frame-arrival codes they missed.
        first = m_subscribers.empty();
        sub->late_joiner = !first;
        m_subscribers.push_back(std::move(sub));
    }
    bool started = true;
    {
        std::lock_guard<std::mutex> lock(m_task_lock);
        if (first) {
            // Only the first subscriber sets the key. The caller found this stream through Serves,
            // so later keys are equal.
            m_key = key_of(param);
            m_autoreconnect = param.autoreconnect;
            m_stream.prepare();
        }
        if (!m_task_running) {
            // The first subscriber, or one joining a stream whose task has
            // ended: a task of its own, with a fresh exit event.
            sl_event_reset(&m_exit_event);
            // sl_task_add returns 0 on success. On failure the exit event is set again, so a
            // StopTask of this preview returns at once instead of waiting.
            m_task_running = sl_task_add(&DevPreview::PreviewFun, this) == 0;
            if (!m_task_running) {
                sl_event_set(&m_exit_event);
                started = false;
            }
        } else if (m_attempt_over) {
            // The running task's attempt has ended: it makes one more.
            m_rerun = true;
        }
    }
    if (started)
        return added->handle();
    // The subscriber added above is taken out again, and null tells the caller the start failed.
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    m_subscribers.remove_if([added](const std::unique_ptr<PreviewSubscriber>& s) { return s.get() == added; });
    return nullptr;
}

DevPreview::unsubscribed DevPreview::Unsubscribe(void* handle, bool& empty, bool may_wait)
{
    std::unique_lock<std::mutex> lock(m_subscriber_lock, std::defer_lock);
    if (may_wait) {
        lock.lock();
    } else {
        // Spins only while the holder is short. Once a delivery is under way, that holder may wait
        // on another thread, so the caller gets busy.
        while (!lock.try_lock()) {
            if (m_delivering.load() > 0)
                return unsubscribed::busy;
            std::this_thread::yield();
        }
    }
    const auto it = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                                 [handle](const std::unique_ptr<PreviewSubscriber>& s) { return s->handle() == handle; });
    const bool found = it != m_subscribers.end();
    if (found)
        m_subscribers.erase(it);
    // Set even when the handle was not found, from the list as it stands.
    empty = m_subscribers.empty();
    return found ? unsubscribed::removed : unsubscribed::not_found;
}

// The list is read under the preview-list lock alone: every change of it
// holds that lock too.
bool DevPreview::HasSubscriber(void* handle) const
{
    return std::any_of(m_subscribers.begin(), m_subscribers.end(),
                       [handle](const std::unique_ptr<PreviewSubscriber>& s) { return s->handle() == handle; });
}

std::size_t DevPreview::SubscriberCount() const { return m_subscribers.size(); }

void DevPreview::StopTask()
{
    // Cleared first, so NextAttempt does not loop again and Serves stops matching. The stop event
    // then cuts short the login poll and the refusal and retry waits.
    m_autoreconnect = 0;
    sl_event_set(&m_stop_event);
    m_stream.stop();
    sl_event_wait(&m_exit_event, SL_EVENT_INFINITE);
    // The task set the exit event under the task lock: once the lock is
    // free again it touches nothing of this object any more.
    std::lock_guard<std::mutex> lock(m_task_lock);
    // Reset so that the first key frame of a later task compares against 0 and reports a large
    // picture again.
    m_pixel_count = 0;
}

// ------------------------------------------------------------------ bit rate

void DevPreview::ResetBitRate()
{
    // Called when an attempt opens, fails or ends, so the rate counts only bytes of the current
    // stream.
    std::lock_guard<std::mutex> lock(m_bit_rate_lock);
    m_bytes = 0;
    m_reset_seconds = now_seconds();
}

void DevPreview::CountBytes(uint64_t n)
{
    std::lock_guard<std::mutex> lock(m_bit_rate_lock);
    m_bytes += n;
}

uint64_t DevPreview::TakeBitRate()
{
    uint64_t bytes = 0;
    int64_t elapsed = 0;
    {
        std::lock_guard<std::mutex> lock(m_bit_rate_lock);
        const int64_t now = now_seconds();
        bytes = m_bytes;
        elapsed = now - m_reset_seconds;
        m_bytes = 0;
        m_reset_seconds = now;
    }
    // Example: 1,000,000 bytes over 4 s give 2,000,000 bits per second. A second call within the
    // same second divides by 1.
    return bytes * 8 / static_cast<uint64_t>(std::max<int64_t>(elapsed, 1));
}

// ---------------------------------------------------------------------- task

long DevPreview::PreviewFun(void* arg)
{
    auto* self = static_cast<DevPreview*>(arg);
    // Marks this thread as inside this preview's callbacks, so a start or stop of the same
    // connection from a callback is refused.
    const wj::service::callback_scope scope(self, self->m_connection);
    self->Preview();
    return 0;
}

// A wait of 0 only polls. 1 means the event is set.
bool DevPreview::stop_set() { return sl_event_wait(&m_stop_event, 0) == 1; }
bool DevPreview::logged_in() { return sl_event_wait(m_connection->login_event(), 0) == 1; }

bool DevPreview::waitForStopEvent()
{
    // Wakes at each login poll interval and gives up as soon as the stop event is set.
    while (!logged_in())
        if (sl_event_wait(&m_stop_event, wj_timing().preview_login_poll_ms.load()) == 1)
            return false;
    return !stop_set();
}

void DevPreview::AttemptOver()
{
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_attempt_over = true;
}

// Whether another attempt follows: with autoreconnect, or when a subscriber
// joined once this attempt had ended. Otherwise the task ends here, under
// the task lock, so that a later subscriber starts a new task.
bool DevPreview::NextAttempt()
{
    std::lock_guard<std::mutex> lock(m_task_lock);
    // Both flags are cleared on every call, so one late subscriber buys exactly one more attempt.
    const bool again = !stop_set() && (m_autoreconnect.load() || m_rerun);
    m_rerun = false;
    m_attempt_over = false;
    if (again)
        return true;
    // Ended here rather than after the lock: an inner client's callbacks
    // take the subscriber lock, never the task lock.
    m_stream.finish();
    m_task_running = false;
    // Set under the task lock: StopTask takes that lock after its wait, so nothing of this object
    // is touched after that.
    sl_event_set(&m_exit_event);
    return false;
}

void DevPreview::Preview()
{
    for (;;) {
        // Checked at the start of every attempt, so each new wait for login is reported.
        if (!logged_in())
            Report(kWaitLogin, "WJNetMsgPreviewWaitLogin");
        if (waitForStopEvent())
            Stream()->attempt();
        if (!NextAttempt())
            return;
    }
}

// -------------------------------------------------------------------- stream

// The stream of the connection's link as it is now (link/LinkStream.h).
wj::link::MediaStream* DevPreview::Stream()
{
    // Takes the connection, a factory that makes the stream from the link as it is now, and a
    // check that stops waiting once the stop event is set.
    return m_stream.current(
        *m_connection,
        [this](wj::link::DeviceLink& link) { return link.media_stream(StreamOpen(), StreamEvents(), &m_stop_event); },
        [this] { return stop_set(); })
        .get();
}

wj::link::stream_open DevPreview::StreamOpen()
{
    wj::link::stream_open open;
    open.name = "preview";
    open.owner = this;
    open.channel = m_key.channel;
    open.command = m_key.protocol == 1 ? kCmdOpenDatagram : kCmdOpenStream;
    open.datagram = m_key.protocol == 1;
    const Key key = m_key;
    // Twelve bytes: channel at 0, type, content and timepos at 4 to 6, byte 7 zero, session value
    // at 8. The key is captured by copy.
    open.body = [key](uint32_t session_value) {
        std::vector<uint8_t> body(12, 0);
        wjmsg::put_u32(body.data(), key.channel);
        body[4] = key.type;
        body[5] = key.content;
        body[6] = key.timepos;
        wjmsg::put_u32(body.data() + 8, session_value);
        return body;
    };
    open.timing = [datagram = open.datagram] {
        unsigned recv_ms = wj_timing().preview_recv_ms.load();
        // Only the stream path (not datagram) takes the P2P receive time-out, and only for this
        // p2p_type.
        if (!datagram && gP2PServerInfo.p2p_type == 9)
            recv_ms = wj_timing().preview_recv_p2p_ms.load();
        return preview_timing(recv_ms);
    };
    // "[normal]preview_ch_" is 19 characters; with up to 10 digits and the terminator it needs 30
    // of the 47 bytes.
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]preview_ch_%u", m_key.channel);
    open.tag = tag;
    open.look_ahead = true;
    open.kind = wj::link::stream_kind::preview;
    // Channel and stream type are written only when the client starts; "auto connect" is written
    // as 0 every time.
    open.inner_members = [key](Json::Value& v, bool start) {
        if (start) {
            v["channel"] = key.channel;
            v["stream type"] = InnerSessionJson::stream_type(key.type, true);
        }
        v["auto connect"] = 0;
    };
    open.compact = false;
    open.inner_wait_ms = &wj_timing().preview_inner_wait_ms;
    return open;
}

wj::link::stream_events DevPreview::StreamEvents()
{
    wj::link::stream_events events;
    events.frame = [this](uint8_t* frame, uint32_t length, const uint8_t* look_ahead,
                          const wj::link::frame_info& info) {
        // Printed once per attempt, on its first whole frame: the opening step clears
        // m_line_printed.
        if (info.whole && !m_line_printed) {
            m_line_printed = true;
            char line[128];
            std::snprintf(line, sizeof(line), "[%s ch:%d this:%p] [normal]preview_ch_%d, recv encrypt_frame:%d\n",
                          m_connection->log_prefix().c_str(), static_cast<int>(m_key.channel),
                          static_cast<void*>(this), static_cast<int>(m_key.channel), info.encrypted ? 1 : 0);
            std::fputs(line, stdout);
        }
        HandleFrame(frame, length, look_ahead);
    };
    // Every received byte count feeds the bit rate.
    events.received = [this](uint64_t n) { CountBytes(n); };
    events.data = [this](const char* data, int length) {
        Data(data, length);
        // Always true, whatever the subscribers do with the data.
        return true;
    };
    events.status = [this](const char* text, const Json::Value&) { StatusText(text); };
    events.step = [this](wj::link::stream_step step, const wj::link::step_info& info) { Step(step, info.status); };
    return events;
}

// The steps of an attempt as the preview's status codes and waits.
void DevPreview::Step(wj::link::stream_step step, uint16_t status)
{
    using wj::link::stream_step;
    switch (step) {
    case stream_step::opening:
        m_frame_arrived = false;
        m_line_printed = false;
        // A fresh RecvState starts in resync, so P frames are treated as lost until the first key
        // frame of this attempt.
        m_recv = RecvState{};
        Report(kOpenStream, "WJNetMsgPreviewOpenStream");
        break;
    case stream_step::refused:
        // On the datagram protocol only status 65 is reported; other protocols go through Refused.
        if (m_key.protocol != 1)
            Refused(status);
        else if (status == 65)
            Report(kMaxPreviewNumber, "WJNetMsgPreviewMaxPrevNumErr");
        // With autoreconnect, the next attempt waits out the refusal time, cut short by a stop.
        if (m_autoreconnect.load())
            sl_event_wait(&m_stop_event, wj_timing().preview_refusal_ms.load());
        break;
    case stream_step::open_failed:
    case stream_step::start_failed:
        // An inner client that could not start is treated like a failed
        // open (with the code of a closed stream): the attempt ends and is
        // retried.
        AttemptOver();
        if (step == stream_step::open_failed)
            Report(kOpenStreamFail, "WJNetMsgPreviewOpenStreamFail");
        else
            Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
        if (m_autoreconnect.load())
            sl_event_wait(&m_stop_event, wj_timing().preview_retry_ms.load());
        ResetBitRate();
        break;
    case stream_step::opened:
        Report(kOpenStreamSuccess, "WJNetMsgPreviewOpenStreamSuccess");
        ResetBitRate();
        break;
    case stream_step::key_failed:
        AttemptOver();
        Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
        break;
    case stream_step::ended:
        AttemptOver();
        ResetBitRate();
        Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
        break;
    }
}

void DevPreview::Refused(uint16_t status)
{
    // Statuses without a case are not reported at all.
    switch (status) {
    case 65:
        Report(kMaxPreviewNumber, "WJNetMsgPreviewMaxPrevNumErr");
        break;
    case 322:
        Report(kDevicePlayback, "WJNetMsgRecordPlayDevicePlayback");
        break;
    case 68:
        Report(kNoBandWidth, "WJNetMsgNoBandWidth");
        break;
    case 408:
    case 50:
        Report(kNoPreviewAuth, "WJNetMsgNoPreviewAuth");
        break;
    case 409:
        Report(kActivateFailed, "WJMetMsgPreviewActivateFaile");
        break;
    default:
        break;
    }
}

void DevPreview::HandleFrame(uint8_t* frame, uint32_t length, const uint8_t* look_ahead)
{
    RecvState& state = m_recv;
    // Too short or without the magic: dropped before any state or report changes.
    if (length < WJ_FRAME_HEAD_LEN || std::memcmp(frame, WJ_FRAME_MAGIC, 4) != 0)
        return;
    if (!m_frame_arrived) {
        m_frame_arrived = true;
        Report(kFrameArrive, "WJNetMsgPreviewNetworkFrameArrive");
    }
    const uint8_t type = frame[4];
    const uint32_t number = wjmsg::frame_number(frame);
    bool large = false;
    if (type == WJ_FRAME_P) {
        // Example: last 10, this 12 gives a gap. Resync then holds, and every P frame is logged,
        // until the next key frame.
        if (state.resync || number != state.last_frame_no + 1) {
            state.resync = true;
            if (net_log_switch(gEnablePreviewStatus))
                net_log_write("%s ======lost frame: preview=%p channel:%d FrameNo:%d",
                              m_connection->log_prefix().c_str(), static_cast<void*>(this),
                              static_cast<int>(m_key.channel), static_cast<int>(number));
        }
        state.last_frame_no = number;
    } else if (type == WJ_FRAME_I) {
        state.last_frame_no = number;
        // Width times height from the 16-bit fields at offsets 32 and 34. Large is reported only
        // when the size changes, e.g. to 3840 x 2160 = 8294400.
        const uint32_t pixels = static_cast<uint32_t>(wjmsg::get_u16(frame + 32)) * wjmsg::get_u16(frame + 34);
        if (pixels != m_pixel_count) {
            m_pixel_count = pixels;
            large = pixels > kLargePixels;
        }
        // Example: key frame 100 with a following V frame numbered 102 (a difference of 2) gets
        // the decode-only flag; with 101 it does not.
        if (look_ahead && look_ahead[4] == WJ_FRAME_V && wjmsg::frame_number(look_ahead) - number >= 2)
            frame[7] |= WJ_FLAG_DECODE_ONLY;
        state.resync = false;
    }
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    for (auto& s : m_subscribers) {
        const WJNetPreviewParamV1& p = s->param;
        // Told once, on the first frame after joining, unless Report has already cleared the flag.
        if (s->late_joiner) {
            if (!p.quiet && p.status_callback) {
                const delivery under_way(m_delivering);
                p.status_callback(kOpenStreamSuccess, p.user_data);
                p.status_callback(kFrameArrive, p.user_data);
            }
            s->late_joiner = false;
        }
        if (large && !p.quiet && p.status_callback) {
            const delivery under_way(m_delivering);
            p.status_callback(kLargePicture, p.user_data);
        }
        if (!p.data_callback)
            continue;
        // A subscriber waiting for a key frame gets no data until a key frame arrives; from that
        // frame on it gets every frame.
        if (s->wait_key_frame) {
            if (type != WJ_FRAME_I)
                continue;
            s->wait_key_frame = false;
        }
        const delivery under_way(m_delivering);
        p.data_callback(reinterpret_cast<const char*>(frame), length, p.user_data);
    }
}

// ---------------------------------------------------------------- inner path

// A status text of the inner client (the link has applied the staleness
// rule), to every subscriber's JSON status callback.
void DevPreview::StatusText(const char* json)
{
    if (net_log_switch(gEnablePreviewStatus))
        net_log_write("%s preview=%p protocol=%u, channel=%u, type=%u, content=%u, timepos:%u, autoreconnect=%d %s\n",
                      m_connection->log_prefix().c_str(), static_cast<void*>(this), m_key.protocol, m_key.channel,
                      m_key.type, m_key.content, m_key.timepos, static_cast<int>(m_autoreconnect.load()),
                      net_log_escape(json).c_str());
    // Runs on the inner client's io thread, so the scope is set here as PreviewFun sets it for the
    // task.
    const wj::service::callback_scope scope(this, m_connection);
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    for (auto& s : m_subscribers)
        if (s->param.json_status_callback) {
            const delivery under_way(m_delivering);
            s->param.json_status_callback(json, s->param.user_data);
        }
}

void DevPreview::Data(const char* data, int length)
{
    const wj::service::callback_scope scope(this, m_connection);
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    for (auto& s : m_subscribers)
        if (s->param.data_callback) {
            const delivery under_way(m_delivering);
            // A negative length is passed on as 0.
            s->param.data_callback(data, static_cast<unsigned>(std::max(length, 0)), s->param.user_data);
        }
}

// -------------------------------------------------------------------- report

void DevPreview::Report(unsigned code, const char* name)
{
    if (net_log_switch(gEnablePreviewStatus))
        net_log_write("%s preview=%p protocol=%u, channel=%u, type=%u, content=%u, timepos:%u, autoreconnect=%d %s\n",
                      m_connection->log_prefix().c_str(), static_cast<void*>(this), m_key.protocol, m_key.channel,
                      m_key.type, m_key.content, m_key.timepos, static_cast<int>(m_autoreconnect.load()), name);
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    for (auto& s : m_subscribers) {
        // Any report counts as the joiner's first status, so HandleFrame does not send it the late
        // pair.
        s->late_joiner = false;
        const WJNetPreviewParamV1& p = s->param;
        if (p.quiet)
            continue;
        const delivery under_way(m_delivering);
        // Quiet subscribers get nothing. Others without a status callback reach the connection's
        // service status with their user data.
        if (p.status_callback)
            p.status_callback(code, p.user_data);
        else
            m_connection->report_service_status(code, p.user_data);
    }
}
