/*
 * Keeps a device's alarm stream open on one worker-pool task. The task waits for login, then asks
 * m_stream for the current stream on the device link and runs one attempt, again and again until
 * stopped or out of budget. stream_open describes the stream, and stream_events routes its frames,
 * answers and steps into frame, answer and step. These turn them into data and status callbacks,
 * budget changes and pauses. Stop clears the running flag, sets the wake event and stops the
 * stream, then waits for the task's exit event.
 */
#include "service/CAlarmRequestInfo.h"

#include "service/AlarmRules.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "servicekit/ServiceHandle.h"
#include "servicekit/ServiceSocket.h"
#include "WJTiming.h"
#include "sl_task.h"

using namespace wj::alarm;

namespace {
constexpr int kReceiveBuffer = 1024 * 1024;
// The same target serves as the stream's tag suffix and as its poll target.
constexpr const char* kAlarmTarget = "/API/AI/processAlarm/Get";
}  // namespace

CAlarmRequestInfo::CAlarmRequestInfo(DevConnection& dev) : m_dev(dev)
{
    sl_event_init(&m_wake, true, false);
    sl_event_init(&m_exit, true, false);
}

CAlarmRequestInfo::~CAlarmRequestInfo()
{
    // The stream is released before the events, because streams made by the task were given the
    // wake event.
    m_stream.reset();
    sl_event_destroy(&m_wake);
    sl_event_destroy(&m_exit);
}

bool CAlarmRequestInfo::Start(const WJNetAlarmInfoParam& param)
{
    // Without an info callback no task is started.
    if (!param.data_callback.info)
        return false;
    m_running = false;
    m_open = false;
    sl_event_reset(&m_wake);
    sl_event_reset(&m_exit);
    m_data = param.data_callback.info;
    m_status = param.status_callback;
    m_user = param.user;
    // Each ended stream that counts_against_budget judges a failure takes one from this budget,
    // and the loop ends when it reaches zero.
    m_budget = 2147483647;
    m_running = true;
    if (sl_task_add(&CAlarmRequestInfo::AlarmRequestInfoFun, this) != 0) {
        m_running = false;
        return false;
    }
    return true;
}

void CAlarmRequestInfo::Stop()
{
    m_running = false;
    m_open = false;
    sl_event_set(&m_wake);
    m_stream.stop();
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
}

void CAlarmRequestInfo::report(unsigned code)
{
    m_callbacks.call(m_status, code, m_user);
}

void CAlarmRequestInfo::pause(unsigned ms)
{
    // Once stopped no pause is taken, so a stop never waits out a retry or backoff period. A pause
    // under way ends early when Stop sets the wake event.
    if (m_running.load())
        sl_event_wait(&m_wake, ms);
}

long CAlarmRequestInfo::AlarmRequestInfoFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<CAlarmRequestInfo*>(self)->Recv();
    return 0;
}

// A pause woken by the wake event was a stop: the running flag, cleared
// before it, ends the loop.
void CAlarmRequestInfo::Recv()
{
    // m_stream calls this to build a stream on the link, passing the wake event along with the
    // descriptor and the event handlers.
    const wj::link::LinkStream::maker make = [this](wj::link::DeviceLink& link) {
        return link.media_stream(stream_open(), stream_events(), &m_wake);
    };
    const auto stopped = [this] { return !m_running.load(); };
    while (m_running.load() && m_budget > 0) {
        if (!wj::service::ServiceSocket::wait_login(m_dev, &m_wake, stopped,
                                                    wj::service::ServiceSocket::login_wait::poll_stop))
            break;
        // One attempt per pass. Any pause comes from step, called back during the attempt.
        m_stream.current(m_dev, make, stopped)->attempt();
    }
    // The stream is finished before the exit event is set, so Stop returns only after the task is
    // done with it.
    m_stream.finish();
    sl_event_set(&m_exit);
}

wj::link::stream_open CAlarmRequestInfo::stream_open() const
{
    wj::link::stream_open open;
    open.name = "alarm";
    open.owner = this;
    open.command = kCmdStream;
    // The body is built at open time from the session value then current.
    open.body = [](uint32_t session_value) { return stream_request(session_value); };
    // The timings are read each time this is called, not once when the descriptor is built.
    open.timing = [] {
        return wj::service::connect_timing{wj_timing().alarm_send_ms.load(), wj_timing().alarm_recv_ms.load(),
                                           wj_timing().alarm_connect_ms.load(), kReceiveBuffer};
    };
    open.tag = std::string("[normal]") + kAlarmTarget;
    open.every_envelope = true;
    open.kind = wj::link::stream_kind::api_poll;
    open.poll_target = kAlarmTarget;
    return open;
}

wj::link::stream_events CAlarmRequestInfo::stream_events()
{
    wj::link::stream_events events;
    // Only the frame bytes and length are used; the extra pointer and frame_info are ignored.
    events.frame = [this](uint8_t* f, uint32_t length, const uint8_t*, const wj::link::frame_info&) { frame(f, length); };
    events.answer = [this](const std::string& a) { return answer(a); };
    events.step = [this](wj::link::stream_step s, const wj::link::step_info& info) { step(s, info); };
    return events;
}

// The steps as the service's status codes, budget and pauses.
void CAlarmRequestInfo::step(wj::link::stream_step s, const wj::link::step_info& info)
{
    using wj::link::stream_step;
    switch (s) {
    case stream_step::open_failed:
        // After a failed open the task waits alarm_retry_ms, then the loop tries again.
        pause(wj_timing().alarm_retry_ms.load());
        break;
    case stream_step::opened:
        m_open = true;
        report(kOpen);
        break;
    case stream_step::ended:
        // Whether an ended stream costs budget depends on counts_against_budget applied to the
        // step information.
        if (counts_against_budget(info.broken, info.whole, info.why))
            --m_budget;
        m_open = false;
        report(kClosed);
        // Never again in a tight loop.
        if (info.back_off)
            pause(wj_timing().alarm_backoff_ms.load());
        break;
    default:
        break;
    }
}

// An 'I' frame with a payload is an alarm; extra is its head's picture
// size and rate.
void CAlarmRequestInfo::frame(const uint8_t* f, uint32_t length)
{
    // A frame no longer than its head has no payload and is skipped. For a length of
    // kFrameHeadLength + 200 with an 'I' at byte 4, the callback gets the 200 bytes after the
    // head.
    if (length > wjmsg::kFrameHeadLength && f[4] == 'I')
        m_callbacks.call(m_data, static_cast<const void*>(f + wjmsg::kFrameHeadLength),
                         length - static_cast<uint32_t>(wjmsg::kFrameHeadLength), static_cast<const void*>(f + 32),
                         m_user);
}

bool CAlarmRequestInfo::answer(const std::string& a)
{
    uint32_t kind = 0;
    std::string text;
    // An answer that cannot be read is refused with false.
    if (!read_answer(a, kind, text))
        return false;
    // A kind of zero is accepted but not delivered.
    if (kind)
        m_callbacks.call(m_data, static_cast<const void*>(text.data()), static_cast<unsigned>(text.size()),
                         static_cast<const void*>(&kind), m_user);
    return true;
}

extern "C" {

void* WJNetStartAlarmRequestInfo(void* connection, const WJNetAlarmInfoParam* param)
{
    return wj::service::start_service<CAlarmRequestInfo>(connection, param);
}

void WJNetStopAlarmRequestInfo(void** handle) { wj::service::stop_service<CAlarmRequestInfo>(handle, "alarms"); }

}  // extern "C"
