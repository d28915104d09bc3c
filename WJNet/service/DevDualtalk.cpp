/*
 * Runs a two-way talk with a device or one of its channels over a media stream of the connection's
 * device link. Start queues a send task and a receive task. The receive task waits for login,
 * makes the stream and runs its attempt, whose step and status events switch m_connected on and
 * off and whose frames and data go to the data callback. Send copies frames into m_queue only
 * while connected and posts the semaphore; the send task pops them, sends them on the stream and
 * sends heartbeats at the talk heartbeat interval. m_queue_mutex guards the queue and every change
 * of m_connected, so no frame is queued after the flag drops. Stop sets the flag and event, stops
 * the stream, wakes the send task and waits for both tasks.
 */
#include "service/DevDualtalk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <json/value.h>

#include "servicekit/ServiceHandle.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "servicekit/ServiceKit.h"
#include "servicekit/ServiceSocket.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

namespace {

constexpr uint16_t kCmdTalkDevice = 141;
constexpr uint16_t kCmdTalkChannel = 142;
constexpr uint16_t kCmdTalkChannelAudio = 143;
constexpr uint16_t kCmdTalk145 = 145;
constexpr uint16_t kStatusBusy = 20;
// Stop posts the semaphore this many times, so the send task's wait returns without running out
// its interval.
constexpr unsigned kStopPosts = 5;

const char* status_name(unsigned code)
{
    // Any code other than busy is named as closed; the name is only used for the log line.
    return code == WJNET_E_DUALTALK_BUSY ? "WJNetEDualtalkBusy" : "WJNetMsgDualtalkClosed";
}

uint32_t payload_size(const uint8_t* frame) { return wjmsg::frame_payload_size(frame); }

}  // namespace

DevDualtalk::DevDualtalk(DevConnection* dev, const WJNetDualtalkParam& param)
    : m_param(param), m_dev(dev)
{
    sl_event_init(&m_recv_exit, true, false);
    sl_event_init(&m_send_exit, true, false);
    sl_event_init(&m_stop_event, true, false);
}

DevDualtalk::~DevDualtalk()
{
    m_stream.reset();
    sl_event_destroy(&m_recv_exit);
    sl_event_destroy(&m_send_exit);
    sl_event_destroy(&m_stop_event);
}

uint16_t DevDualtalk::open_command(const WJNetDualtalkParam& p)
{
    // Example: no request_145, to_channel set and with_audio set give 143; with to_channel unset
    // the talk goes to the device (141).
    if (p.request_145)
        return kCmdTalk145;
    if (!p.to_channel)
        return kCmdTalkDevice;
    return p.with_audio ? kCmdTalkChannelAudio : kCmdTalkChannel;
}

std::vector<uint8_t> DevDualtalk::open_body(const WJNetDualtalkParam& p, uint32_t session_id)
{
    std::vector<uint8_t> body;
    // The device form carries only the 4-byte session; every other form is 16 bytes: the length
    // 16, the session, the channel and a zero.
    if (open_command(p) == kCmdTalkDevice) {
        body.resize(4);
        wjmsg::put_u32(body.data(), session_id);
        return body;
    }
    body.resize(16);
    wjmsg::put_u32(body.data(), 16);
    wjmsg::put_u32(body.data() + 4, session_id);
    wjmsg::put_u32(body.data() + 8, p.channel);
    wjmsg::put_u32(body.data() + 12, 0);
    return body;
}

bool DevDualtalk::Start()
{
    if (sl_task_add(&DevDualtalk::SendFun, this) != 0)
        return false;
    // Set before the receive task is queued, so the Stop on failure below waits for the send task.
    m_send_started = true;
    if (sl_task_add(&DevDualtalk::RecvFun, this) != 0) {
        // The send task must not outlive the object: end it and wait.
        Stop();
        return false;
    }
    m_recv_started = true;
    return true;
}

void DevDualtalk::Stop()
{
    // The connected flag drops first, so Send stops queuing before the tasks end.
    set_connected(false);
    m_stop.store(true);
    sl_event_set(&m_stop_event);
    m_stream.stop();
    // Wakes the send task at once, so it sees the stop flag.
    m_sem.post(kStopPosts);
    if (m_send_started)
        sl_event_wait(&m_send_exit, SL_EVENT_INFINITE);
    if (m_recv_started)
        sl_event_wait(&m_recv_exit, SL_EVENT_INFINITE);
    // Frames queued before the stop are dropped here, once both tasks are gone.
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queue.clear();
}

void DevDualtalk::set_connected(bool on)
{
    // Changed under the queue mutex, so Send's check and push happen wholly before or wholly after
    // the change.
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_connected.store(on);
}

void DevDualtalk::Send(const uint8_t* frame, unsigned length)
{
    // A frame needs at least a full head, since its payload size is read from it.
    if (!frame || length < wjmsg::kFrameHeadLength)
        return;
    // The frame's own length is its head's: the length given only bounds
    // it (a longer buffer, padding included, is fine; reading the head's
    // length from a shorter one would read past it).
    const uint64_t whole = static_cast<uint64_t>(payload_size(frame)) + wjmsg::kFrameHeadLength;
    if (whole > length)
        return;
    length = static_cast<unsigned>(whole);
    // An unlocked check first avoids the copy when not connected; it is checked again under the
    // lock.
    if (!m_connected.load())
        return;
    std::vector<uint8_t> copy;
    try {
        copy.assign(frame, frame + length);
    } catch (const std::bad_alloc&) {
        // A frame that cannot be copied is dropped without a report.
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (!m_connected.load())
            return;
        m_queue.push_back(std::move(copy));
    }
    // One post per queued frame wakes the send task once for it.
    m_sem.post(1);
}

void DevDualtalk::report(unsigned code)
{
    if (net_log_switch(gEnableDualtalkStatus))
        net_log_write("%s dualtalk=%p %s\n", m_dev->log_prefix().c_str(), static_cast<void*>(this),
                      status_name(code));
    const wj::service::callback_gate::pass in = m_callbacks.enter();
    if (!in)
        return;
    // The status callback takes every report; otherwise the device's service status is used unless
    // quiet is set or the talk is stopping.
    if (m_param.status_callback) {
        m_param.status_callback(code, m_param.user_data);
        return;
    }
    if (m_param.quiet == 0 && !m_stop.load())
        m_dev->report_service_status(code, m_param.user_data);
}

long DevDualtalk::RecvFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevDualtalk*>(self)->recv_task();
    return 0;
}

long DevDualtalk::SendFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevDualtalk*>(self)->send_task();
    return 0;
}

void DevDualtalk::recv_task()
{
    std::shared_ptr<wj::link::MediaStream> stream;
    // The attempt runs for the talk's whole life; closed is reported after it returns, whether the
    // stream opened or was refused.
    if (wj::service::ServiceSocket::wait_login(*m_dev, &m_stop_event, [this] { return m_stop.load(); },
                                               wj::service::ServiceSocket::login_wait::poll_login)) {
        stream = make_stream();
        stream->attempt();
        report(WJNET_MSG_DUALTALK_CLOSED);
    }
    // Stops further queuing and sending once the stream is over.
    set_connected(false);
    if (stream)
        stream->finish();
    sl_event_set(&m_recv_exit);
}

// The talk's stream on the connection's link.
std::shared_ptr<wj::link::MediaStream> DevDualtalk::make_stream()
{
    wj::link::stream_open open;
    open.name = "talk";
    open.owner = this;
    open.channel = m_param.channel;
    open.command = open_command(m_param);
    // The parameters are copied by value into the body builder, so it does not read through this
    // object.
    const WJNetDualtalkParam param = m_param;
    open.body = [param](uint32_t session_value) { return open_body(param, session_value); };
    open.timing = [] {
        wj::service::connect_timing t;
        t.send_ms = wj_timing().talk_open_send_ms.load();
        t.recv_ms = wj_timing().talk_open_recv_ms.load();
        t.connect_ms = wj_timing().service_connect_ms.load();
        return t;
    };
    open.stream_send_ms = &wj_timing().talk_send_ms;
    open.stream_recv_ms = &wj_timing().talk_recv_ms;
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]talk_ch_%u", m_param.channel);
    open.tag = tag;
    open.kind = m_param.to_channel ? wj::link::stream_kind::talk_to_channel : wj::link::stream_kind::talk_to_device;
    // The channel is added only to the inner client's start message.
    open.inner_members = [channel = m_param.channel](Json::Value& v, bool start) {
        if (start)
            v["channel"] = channel;
    };
    open.compact = true;
    open.inner_wait_ms = &wj_timing().service_inner_wait_ms;

    wj::link::stream_events events;
    events.frame = [this](uint8_t* frame, uint32_t length, const uint8_t*, const wj::link::frame_info& info) {
        deliver_frame(frame, length, info);
    };
    events.heartbeat = [] { std::printf("======recv TalkPassthroughHeart\n"); };
    events.data = [this](const char* data, int length) {
        const wj::service::callback_scope scope(this);
        if (data && length > 0)
            m_callbacks.call(m_param.data_callback, data, static_cast<unsigned>(length), m_param.user_data);
        // Data is always taken.
        return true;
    };
    events.status = [this](const char* text, const Json::Value& status) { status_text(text, status); };
    events.step = [this](wj::link::stream_step s, const wj::link::step_info& info) { step(s, info); };

    return m_stream.current(
        *m_dev, [&](wj::link::DeviceLink& link) { return link.media_stream(open, events, &m_stop_event); },
        [this] { return m_stop.load(); });
}

void DevDualtalk::step(wj::link::stream_step s, const wj::link::step_info& info)
{
    using wj::link::stream_step;
    switch (s) {
    case stream_step::refused:
        // Only a refusal with status 20 is reported as busy; any refusal still ends in the closed
        // report from recv_task.
        if (info.status == kStatusBusy)
            report(WJNET_E_DUALTALK_BUSY);
        break;
    case stream_step::opened: {
        // The send task uses these two flags when it sends frames and writes its log line.
        m_encrypt = info.last_part;
        m_whole_frame = info.whole;
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // Checked under the mutex, so an open step that races a stop cannot turn the flag back on
        // after Stop cleared it.
        if (!m_stop.load())
            m_connected.store(true);
        break;
    }
    case stream_step::ended:
        set_connected(false);
        break;
    default:
        break;
    }
}

void DevDualtalk::deliver_frame(const uint8_t* frame, unsigned length, const wj::link::frame_info& info)
{
    // No frame is delivered while heartbeats() is true, without a data callback or once stopping.
    if (heartbeats() || !m_param.data_callback || m_stop.load())
        return;
    // The receive line is printed once, for the first whole frame.
    if (info.whole && !m_recv_line_printed) {
        m_recv_line_printed = true;
        const std::string prefix = m_dev->log_prefix();
        std::printf("[%s ch:%u this:%p] [normal]talk_ch_%u, recv encrypt_frame:%d\n", prefix.c_str(),
                    m_param.channel, static_cast<void*>(this), m_param.channel, info.encrypted ? 1 : 0);
    }
    m_callbacks.call(m_param.data_callback, reinterpret_cast<const char*>(frame), length, m_param.user_data);
}

void DevDualtalk::send_task()
{
    // Read once: it is both the semaphore timeout and the heartbeat period for the whole task.
    const unsigned interval = wj_timing().talk_heartbeat_ms.load();
    uint64_t last_heartbeat = wjsvc::now_ms();
    std::shared_ptr<wj::link::MediaStream> stream;
    while (!m_stop.load()) {
        // Returns on a post (a frame or the stop) or after the interval.
        m_sem.wait(interval);
        std::vector<uint8_t> frame;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            if (!m_queue.empty()) {
                frame = std::move(m_queue.front());
                m_queue.pop_front();
                have = true;
            }
        }
        // A frame was queued only while connected, after the stream was
        // made: the stream is there.
        if ((have || m_connected.load()) && !stream)
            stream = m_stream.get();
        if (have && !m_stop.load()) {
            if (m_whole_frame && !m_send_line_printed) {
                m_send_line_printed = true;
                const std::string prefix = m_dev->log_prefix();
                std::printf("[%s ch:%u this:%p] [normal]talk_ch_%u, send encrypt_frame:%d\n", prefix.c_str(),
                            m_param.channel, static_cast<void*>(this), m_param.channel, m_encrypt ? 1 : 0);
            }
            // A failed send ends the task; no frame goes out after it.
            if (!stream->send_frame(frame.data(), static_cast<uint32_t>(frame.size()), m_encrypt))
                break;
        }
        const uint64_t now = wjsvc::now_ms();
        // Example: interval 2000, last heartbeat at 10000, woken at 12100: a heartbeat is due and
        // last becomes 12100. The check runs after every wake, frame posts included.
        if (now - last_heartbeat >= interval) {
            // A failed heartbeat ends the task like a failed send.
            if (heartbeats() && !m_stop.load() && m_connected.load() && stream && !stream->send_heartbeat())
                break;
            last_heartbeat = now;
        }
    }
    // Nothing more goes out: frames handed over from now on are dropped.
    set_connected(false);
    sl_event_set(&m_send_exit);
}

// A status text of the inner client (the link has applied the staleness
// rule): its first frame connects the talk, the end of its network
// disconnects it.
void DevDualtalk::status_text(const char* text, const Json::Value& v)
{
    const wj::service::callback_scope scope(this);
    const std::string status = wj::json_text(wj::json_member(v, "status"));
    // The texts are matched exactly as the inner client sends them.
    if (status == "network closed") {
        set_connected(false);
    } else if (status == "network frame arrieved") {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (!m_stop.load())
            m_connected.store(true);
    }
    net_log_print(net_log_info, net_log_talk, "[%s ch:%u this:%p] <status> %s\n", m_dev->log_prefix().c_str(),
                  m_param.channel, static_cast<void*>(this), net_log_escape(text).c_str());
    m_callbacks.call(m_param.json_status_callback, text, m_param.user_data);
}

extern "C" {

void* WJNetStartDualtalk(void* connection, const WJNetDualtalkParam* param)
{
    if (!connection || !param)
        return nullptr;
    auto* talk = new (std::nothrow) DevDualtalk(static_cast<DevConnection*>(connection), *param);
    if (!talk)
        return nullptr;
    // Start has already stopped and waited for any task it queued, so the object can be deleted.
    if (!talk->Start()) {
        delete talk;
        return nullptr;
    }
    return talk;
}

void WJNetStopDualtalk(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* talk = static_cast<DevDualtalk*>(*handle);
    // Stop followed by delete is the only way to stop that stop_handle is given here.
    wj::service::stop_handle(handle, talk, talk->callbacks(), talk->connection(), "talk", [talk] {
        talk->Stop();
        delete talk;
    });
}

void WJNetSendDualtalkData(void* handle, const void* frame, unsigned length)
{
    // A null handle is ignored; Send checks the frame itself.
    if (handle)
        static_cast<DevDualtalk*>(handle)->Send(static_cast<const uint8_t*>(frame), length);
}

}  // extern "C"
