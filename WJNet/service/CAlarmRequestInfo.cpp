#include "service/CAlarmRequestInfo.h"

#include "service/AlarmRules.h"
#include "AssemblePack.h"
#include "DevConnection.h"
#include "HttpAPI/DevHttpLogin.h"
#include "servicekit/ServiceHandle.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "sl_task.h"

using namespace wj::alarm;

namespace {
constexpr int kReceiveBuffer = 1024 * 1024;
constexpr const char* kAlarmTarget = "/API/AI/processAlarm/Get";
}  // namespace

CAlarmRequestInfo::CAlarmRequestInfo(DevConnection& dev) : m_dev(dev), m_socket(dev, "alarm")
{
    sl_event_init(&m_wake, true, false);
    sl_event_init(&m_exit, true, false);
}

CAlarmRequestInfo::~CAlarmRequestInfo()
{
    sl_event_destroy(&m_wake);
    sl_event_destroy(&m_exit);
}

bool CAlarmRequestInfo::Start(const WJNetAlarmInfoParam& param)
{
    if (!param.data_callback.info)
        return false;
    m_running = false;
    m_open = false;
    sl_event_reset(&m_wake);
    sl_event_reset(&m_exit);
    m_data = param.data_callback.info;
    m_status = param.status_callback;
    m_user = param.user;
    m_budget = 2147483647;
    m_running = true;
    post_client_ = wj::http_client::create();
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
    post_client_->stop();
    m_socket.stop();
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
}

void CAlarmRequestInfo::report(unsigned code)
{
    if (m_status)
        m_status(code, m_user);
}

bool CAlarmRequestInfo::pause(unsigned ms) { return sl_event_wait(&m_wake, ms) != 1; }

long CAlarmRequestInfo::AlarmRequestInfoFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<CAlarmRequestInfo*>(self)->Recv();
    return 0;
}

void CAlarmRequestInfo::Recv()
{
    while (m_running.load() && m_budget > 0) {
        m_socket.close();
        if (!wj::service::ServiceSocket::wait_login(m_dev, &m_wake, [this] { return !m_running.load(); },
                                                    wj::service::ServiceSocket::login_wait::poll_stop))
            break;
        if (!(m_dev.IsMediaProtocol() ? stream_attempt() : poll_attempt()))
            break;
    }
    m_socket.close();
    sl_event_set(&m_exit);
}

bool CAlarmRequestInfo::stream_attempt()
{
    wj::service::connect_timing t;
    t.send_ms = wj_timing().alarm_send_ms.load();
    t.recv_ms = wj_timing().alarm_recv_ms.load();
    t.connect_ms = wj_timing().alarm_connect_ms.load();
    t.receive_buffer = kReceiveBuffer;
    const std::vector<uint8_t> body = stream_request(m_dev.login_block().login_session_value);
    MsgBuf reply;
    bool answered = false;
    if (m_socket.connect(t, [this] { return !m_running.load(); })) {
        const bool p2p = m_dev.login_type() == 24;
        answered = m_socket.request(m_socket.head(kCmdStream, 0, static_cast<uint32_t>(body.size())), body.data(),
                                    reply, p2p, "[normal]/API/AI/processAlarm/Get");
    }
    reply.free_external();
    if (!answered || reply.head.status != 0)
        return m_running.load() && pause(wj_timing().alarm_retry_ms.load());

    m_open = true;
    report(kOpen);
    WJSyncSocketWrapper& s = m_socket.socket();
    if (m_dev.whole_frames()) {
        FrameBuf frame;
        uint32_t encrypted = 0;
        while (m_running.load() && m_dev.logged_in()) {
            if (!s.RecvFrameV1(frame, nullptr, encrypted)) {
                --m_budget;
                break;
            }
            // As in packets: a frame of no payload carries no alarm.
            const uint8_t* f = frame.frame();
            if (frame.frame_length > wjmsg::kFrameHeadLength && f[4] == 'I')
                m_data(f + wjmsg::kFrameHeadLength, frame.frame_length - static_cast<uint32_t>(wjmsg::kFrameHeadLength),
                       f + 32, m_user);
        }
    } else {
        PackBuf pack;
        FrameBuf frame;
        while (m_running.load() && m_dev.logged_in()) {
            recv_fail why = recv_fail::none;
            if (!s.RecvPack(pack, &why)) {
                // A time-out is not counted against the budget.
                if (why != recv_fail::timed_out)
                    --m_budget;
                break;
            }
            if (!AssemblePack(frame, pack, true))
                continue;
            const uint8_t* f = frame.frame();
            if (frame.frame_length > wjmsg::kFrameHeadLength && f[4] == 'I')
                m_data(f + wjmsg::kFrameHeadLength, frame.frame_length - static_cast<uint32_t>(wjmsg::kFrameHeadLength),
                       f + 32, m_user);
        }
    }
    m_open = false;
    report(kClosed);
    // A closed stream is opened again after a pause, never in a tight loop.
    return m_running.load() && pause(wj_timing().alarm_backoff_ms.load());
}

bool CAlarmRequestInfo::poll_attempt()
{
    const DevHttpLogin settings = dev_http_login(m_dev);
    const bool tls = settings.tls;
    if (!m_running.load())
        return false;
    dev_http_client_start(*post_client_, settings);
    // A stop that cleared the flag before the client ran found nothing to
    // stop: it is seen here. One that comes later stops the running client.
    if (!m_running.load()) {
        post_client_->stop();
        return false;
    }
    report(kOpen);
    bool failed = true;
    for (;;) {
        wj::client_info info;
        info.target = kAlarmTarget;
        info.https = tls;
        info.set_tag(kAlarmTarget);
        bool ok = false;
        std::string answer;
        post_client_->post(std::move(info), [&](boost::system::error_code code, boost::system::error_code,
                                                const wj::http_client::response& res) {
            ok = code.value() == static_cast<int>(wj::http_err::operation_success) && res.result_int() == 200;
            if (ok)
                answer = res.body();
        });
        uint32_t kind = 0;
        std::string text;
        if (!ok || !read_answer(answer, kind, text))
            break;
        if (kind)
            m_data(text.data(), static_cast<unsigned>(text.size()), &kind, m_user);
        if (sl_event_wait(&m_wake, 0) == 1 || !m_dev.logged_in() || !m_running.load()) {
            failed = false;
            break;
        }
    }
    post_client_->stop();
    report(kClosed);
    if (!m_running.load())
        return false;
    // A failed poll is tried again after a pause, never in a tight loop.
    return !failed || pause(wj_timing().alarm_backoff_ms.load());
}

extern "C" {

void* WJNetStartAlarmRequestInfo(void* connection, const WJNetAlarmInfoParam* param)
{
    return wj::service::start_service<CAlarmRequestInfo>(connection, param);
}

void WJNetStopAlarmRequestInfo(void** handle) { wj::service::stop_service<CAlarmRequestInfo>(handle); }

}  // extern "C"
