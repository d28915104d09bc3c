/*
 * Runs the alarm-parameter session for a device connection on two worker-pool tasks started by
 * Start. The receive task waits for login, opens a session and hands each parameter message to the
 * data callback. The send task drains a shared queue of application texts and periodic heartbeats
 * onto the same socket. The queue, the heartbeat count and the last heartbeat time are shared
 * under m_queue_mutex. Each queued heartbeat raises the count and each message received clears it,
 * so a silent device ends the session. Stop must clear the flags, wake and stop the socket, then
 * wait for the receive task before the send task.
 */
#include "service/CAlarmParamInfo.h"

#include <cstdio>

#include "service/AlarmRules.h"
#include "DevConnection.h"
#include "servicekit/ServiceHandle.h"
#include "WJTiming.h"
#include "sl_task.h"

using namespace wj::alarm;

namespace {
constexpr int kReceiveBuffer = 1024 * 1024;
// How many times Stop posts the send semaphore, so that its wait returns and the send loop sees
// the cleared running flag.
constexpr unsigned kStopPosts = 5;
}  // namespace

// The events live as long as the object, and Start resets them, so one object can be started again
// after a Stop.
CAlarmParamInfo::CAlarmParamInfo(DevConnection& dev) : m_dev(dev), m_socket(dev, "alarm_param")
{
    sl_event_init(&m_send_exit, true, false);
    sl_event_init(&m_wake, true, false);
    sl_event_init(&m_recv_exit, true, false);
}

CAlarmParamInfo::~CAlarmParamInfo()
{
    sl_event_destroy(&m_send_exit);
    sl_event_destroy(&m_wake);
    sl_event_destroy(&m_recv_exit);
}

bool CAlarmParamInfo::Start(const WJNetAlarmInfoParam& param)
{
    // Without a data callback no task is started and the service fails to start.
    if (!param.data_callback.param)
        return false;
    m_heartbeats = 0;
    // Each receive failure other than a time-out takes one from this budget, and the receive loop
    // ends at zero, so it allows 2147483647 such failures.
    m_budget = 2147483647;
    m_running = false;
    m_connected = false;
    sl_event_reset(&m_send_exit);
    sl_event_reset(&m_wake);
    sl_event_reset(&m_recv_exit);
    m_data = param.data_callback.param;
    m_status = param.status_callback;
    m_user = param.user;
    // Starting the clock here makes the first heartbeat go out one alarm_heartbeat_ms after start,
    // not at once.
    m_last_heartbeat = std::chrono::steady_clock::now();
    // Set before the tasks are added: each loop tests it on entry, and a task that saw false would
    // end at once.
    m_running = true;
    if (sl_task_add(&CAlarmParamInfo::AlarmRequestInfoRecvFun, this) != 0) {
        m_running = false;
        return false;
    }
    // The receive task is already running here. Setting the wake event ends its login wait or
    // pause, and stopping the socket ends a connect or receive. Waiting for its exit event means
    // it no longer touches this object when the caller deletes it.
    if (sl_task_add(&CAlarmParamInfo::AlarmRequestInfoSendFun, this) != 0) {
        // The receive task ends by itself once it sees the flag.
        m_running = false;
        sl_event_set(&m_wake);
        m_socket.stop();
        sl_event_wait(&m_recv_exit, SL_EVENT_INFINITE);
        return false;
    }
    return true;
}

void CAlarmParamInfo::SendAlarmParamJson(const WJNetAlarmParamJsonInfo& info)
{
    // A null text, a size of zero or less, or one above wjmsg::kMaxBody is dropped without notice;
    // the cast is done only after the size is known to be positive.
    if (!info.param || info.param_size <= 0 || static_cast<uint32_t>(info.param_size) > wjmsg::kMaxBody)
        return;
    if (!m_connected.load())
        return;
    message m;
    // The flags are left for the send loop, which sets them from the socket at the moment of
    // sending.
    m.head = MsgHeadWrap(kCmdParam, 0, static_cast<uint32_t>(info.param_size));
    m.body.assign(info.param, info.param + info.param_size);
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_queue.push_back(std::move(m));
    }
    // The post ends the send task's wait early, so the text does not wait for the next heartbeat
    // period.
    m_wake_send.post(1);
}

void CAlarmParamInfo::Stop()
{
    m_running = false;
    // Clearing connected makes the send loop drop anything it pops from now on instead of sending
    // it.
    m_connected = false;
    sl_event_set(&m_wake);
    // Outside every lock: a send under way fails, a blocked receive returns.
    m_socket.stop();
    // The receive task is waited for first. After that no session can open again, and the posts
    // below only need to end the send task's wait.
    sl_event_wait(&m_recv_exit, SL_EVENT_INFINITE);
    m_wake_send.post(kStopPosts);
    sl_event_wait(&m_send_exit, SL_EVENT_INFINITE);
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Both tasks have ended, so clearing the queue here leaves it empty for a later Start.
    m_queue.clear();
}

void CAlarmParamInfo::report(unsigned code)
{
    m_callbacks.call(m_status, code, m_user);
}

long CAlarmParamInfo::AlarmRequestInfoRecvFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<CAlarmParamInfo*>(self)->receive_loop();
    return 0;
}

long CAlarmParamInfo::AlarmRequestInfoSendFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<CAlarmParamInfo*>(self)->send_loop();
    return 0;
}

void CAlarmParamInfo::receive_loop()
{
    // Each pass waits for login and runs one session, until a stop or until the budget reaches
    // zero.
    while (m_running.load() && m_budget > 0) {
        // Closing first means a socket left over from the previous session never carries into the
        // next.
        m_socket.close();
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            // Texts queued for an earlier session are dropped rather than sent on the next one,
            // and the silence count starts over.
            m_heartbeats = 0;
            m_queue.clear();
        }
        // The loop ends when the login wait reports a stop or when session returns false.
        if (!wj::service::ServiceSocket::wait_login(m_dev, &m_wake, [this] { return !m_running.load(); },
                                                    wj::service::ServiceSocket::login_wait::poll_stop) || !session())
            break;
    }
    m_socket.close();
    // Stop and a failing Start wait on this event, so it is set only after the last use of the
    // socket.
    sl_event_set(&m_recv_exit);
}

bool CAlarmParamInfo::session()
{
    wj::service::connect_timing t;
    t.send_ms = wj_timing().alarm_send_ms.load();
    // The open reply has a time-out of its own: the session's receive
    // time-out is also its silence check's tick, which may be far shorter.
    t.recv_ms = wj_timing().alarm_param_open_ms.load();
    t.connect_ms = wj_timing().alarm_connect_ms.load();
    t.receive_buffer = kReceiveBuffer;
    // The open request's body is built from the session value of the device's current login.
    const std::vector<uint8_t> body = param_request(m_dev.login_block().login_session_value);
    MsgBuf reply;
    bool answered = false;
    // The request goes out only after a connect, which itself gives up once the running flag is
    // cleared.
    if (m_socket.connect(t, [this] { return !m_running.load(); }))
        answered = m_socket.request(m_socket.head(kCmdParamSession, 0, static_cast<uint32_t>(body.size())),
                                    body.data(), reply);
    reply.free_external();
    // A failed or refused open is retried. It returns true unless stopped or unless waiting up to
    // alarm_retry_ms on the wake event, which Stop sets, gives 1.
    if (!answered || reply.head.status != 0)
        return m_running.load() && sl_event_wait(&m_wake, wj_timing().alarm_retry_ms.load()) != 1;

    m_socket.socket().SetRecvTimeout(static_cast<int>(wj_timing().alarm_param_recv_ms.load()));
    {
        // Heartbeats counted while no session was open say nothing of this one.
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_heartbeats = 0;
    }
    m_connected = true;
    report(kOpen);
    // The session lasts while running and while the device stays logged in.
    while (m_running.load() && m_dev.logged_in()) {
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            // Each heartbeat period without any message from the device adds one. Reaching
            // kHeartbeatLimit means about that many periods of silence and closes the session.
            if (m_heartbeats >= kHeartbeatLimit)
                break;
        }
        recv_fail why = recv_fail::none;
        if (!m_socket.socket().RecvMsg(reply, nullptr, &why)) {
            // A time-out is only the silence check's tick, so it loops back to test the count
            // again.
            if (why == recv_fail::timed_out)
                continue;
            // Any other receive failure costs one unit of budget and ends the session.
            --m_budget;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            // Any message, a heartbeat reply included, shows the device is alive.
            m_heartbeats = 0;
        }
        // Only parameter messages reach the data callback, with the body and the head's length.
        // Heartbeats are dropped and other commands are only printed.
        if (reply.head.main_cmd == kCmdParam)
            m_callbacks.call(m_data, static_cast<const void*>(reply.body()), reply.head.length, m_user);
        else if (reply.head.main_cmd != kCmdHeartbeat)
            std::printf("************CAlarmParamInfo recv unknown msg:%d\n", reply.head.main_cmd);
        reply.free_external();
    }
    // Cleared before reporting the close, so new texts are dropped and pending ones are not sent
    // on a closed session.
    m_connected = false;
    report(kClosed);
    // A closed session is opened again after a pause, never in a tight loop.
    return m_running.load() && sl_event_wait(&m_wake, wj_timing().alarm_backoff_ms.load()) != 1;
}

void CAlarmParamInfo::send_loop()
{
    // For a device reached through local P2P, piece_size gives a piece size. A piece size of zero
    // means no pause between pieces.
    const bool paced_device = m_dev.through_local_p2p();
    while (m_running.load()) {
        // The wait ends on a post or after alarm_heartbeat_ms, so the heartbeat check below runs
        // at least once per period.
        m_wake_send.wait(wj_timing().alarm_heartbeat_ms.load());
        std::unique_lock<std::mutex> lock(m_queue_mutex);
        const auto now = std::chrono::steady_clock::now();
        // A heartbeat is queued only when a full period has passed. With a 5000 ms period, texts
        // posted at 1000 ms and 3000 ms wake the loop, but the next heartbeat still waits until
        // 5000 ms.
        if (now - m_last_heartbeat >= std::chrono::milliseconds(wj_timing().alarm_heartbeat_ms.load())) {
            message h;
            h.head = MsgHeadWrap(kCmdHeartbeat, 0, 0);
            m_queue.push_back(std::move(h));
            ++m_heartbeats;
            m_last_heartbeat = now;
        }
        while (!m_queue.empty()) {
            message m = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released during the send, so queuing texts and the receive task's count
            // resets are not held up by a slow socket.
            lock.unlock();
            // A message popped while stopped or disconnected is discarded, not put back.
            if (m_running.load() && m_connected.load()) {
                m.head.flags = m_socket.protection_bits();
                const std::size_t piece = piece_size(paced_device, wjmsg::kHeadLength + m.body.size());
                const unsigned pause = piece ? wj_timing().alarm_piece_pause_ms.load() : 0;
                m_socket.use([&](WJSyncSocketWrapper& s) {
                    return s.SendMsg(m.head, m.body.empty() ? nullptr : m.body.data(), false, piece, pause);
                });
            }
            lock.lock();
        }
    }
    // Set after the last send, for Stop to wait on.
    sl_event_set(&m_send_exit);
}

extern "C" {

void* WJNetStartAlarmParamInfo(void* connection, const WJNetAlarmInfoParam* param)
{
    return wj::service::start_service<CAlarmParamInfo>(connection, param);
}

void WJNetSendAlarmParamJson(void* handle, const WJNetAlarmParamJsonInfo* info)
{
    // A null handle or info is ignored.
    if (!handle || !info)
        return;
    static_cast<CAlarmParamInfo*>(handle)->SendAlarmParamJson(*info);
}

void WJNetStopAlarmParamInfo(void** handle) { wj::service::stop_service<CAlarmParamInfo>(handle, "alarm parameters"); }

}  // extern "C"
