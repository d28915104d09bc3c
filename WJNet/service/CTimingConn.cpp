/*
 * Sends one timing request (721) made of the caller's block and hands the reply body to the
 * callback once, or null if any step fails. Start copies the block, resets both events and queues
 * RecvFun on the worker pool. RecvFun runs attempt: wait for login, connect with timeouts from
 * wj_timing, then one request and reply. It reports null when attempt fails, then closes the
 * socket and sets the exit event. Stop clears the running flag, stops the socket, sets the stop
 * event and blocks until that exit event.
 */
#include "service/CTimingConn.h"

#include <cstring>

#include "DevConnection.h"
#include "servicekit/ServiceHandle.h"
#include "WJTiming.h"
#include "sl_task.h"

namespace {
constexpr uint16_t kCmdTiming = 721;
constexpr int kReceiveBuffer = 4096;
}  // namespace

CTimingConn::CTimingConn(DevConnection& dev) : m_dev(dev), m_socket(dev, "timing")
{
    sl_event_init(&m_stop, true, false);
    sl_event_init(&m_exit, true, false);
}

CTimingConn::~CTimingConn()
{
    sl_event_destroy(&m_stop);
    sl_event_destroy(&m_exit);
}

bool CTimingConn::Start(const WJNetTimingParam& param)
{
    if (!param.request)
        return false;
    int32_t size = 0;
    // The block's first four bytes give its whole length in host byte order; a block starting with
    // 40 has all 40 bytes copied, and a length below 4 or above kMaxBody is refused.
    std::memcpy(&size, param.request, sizeof(size));
    if (size < 4 || static_cast<uint32_t>(size) > wjmsg::kMaxBody)
        return false;
    const auto* p = static_cast<const uint8_t*>(param.request);
    m_block.assign(p, p + size);
    m_callback = param.callback;
    m_user = param.user;
    m_running = true;
    // Both events are reset before the task is queued, so a Start after an earlier Stop does not
    // see an old stop or exit signal.
    sl_event_reset(&m_stop);
    sl_event_reset(&m_exit);
    if (sl_task_add(&CTimingConn::RecvFun, this) != 0) {
        // No task runs, so the flag goes back to false.
        m_running = false;
        return false;
    }
    return true;
}

void CTimingConn::Stop()
{
    m_running = false;
    m_socket.stop();
    sl_event_set(&m_stop);
    // Returns only after RecvFun has finished with the socket and the callback, so the object can
    // be destroyed after it.
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
}

bool CTimingConn::attempt()
{
    if (!wj::service::ServiceSocket::wait_login(m_dev, &m_stop, [this] { return !m_running.load(); },
                                                wj::service::ServiceSocket::login_wait::poll_stop))
        return false;
    wj::service::connect_timing t;
    t.send_ms = wj_timing().service_connect_ms.load();
    t.recv_ms = wj_timing().timing_recv_ms.load();
    t.connect_ms = wj_timing().service_connect_ms.load();
    t.receive_buffer = kReceiveBuffer;
    if (!m_socket.connect(t, [this] { return !m_running.load(); }))
        return false;
    MsgBuf reply;
    const MsgHeadWrap head = m_socket.head(kCmdTiming, 0, static_cast<uint32_t>(m_block.size()));
    // A nonzero status in the reply head fails like a broken send or receive; the reply's external
    // storage is released on both paths.
    if (!m_socket.request(head, m_block.data(), reply) || reply.head.status != 0) {
        reply.free_external();
        return false;
    }
    m_callbacks.call(m_callback, reply.body(), m_user);
    reply.free_external();
    return true;
}

long CTimingConn::RecvFun(void* arg)
{
    auto* self = static_cast<CTimingConn*>(arg);
    const wj::service::callback_scope scope(self);
    // On success attempt has already called the callback, so each run makes exactly one callback
    // call.
    if (!self->attempt())
        self->m_callbacks.call(self->m_callback, static_cast<const void*>(nullptr), self->m_user);
    self->m_socket.close();
    sl_event_set(&self->m_exit);
    return 0;
}

extern "C" {

void* WJNetStartTiming(void* connection, const WJNetTimingParam* param)
{
    return wj::service::start_service<CTimingConn>(connection, param);
}

void WJNetStopTiming(void** handle) { wj::service::stop_service<CTimingConn>(handle, "timing"); }

}  // extern "C"
