/*
 * Takes one device snapshot on a worker-pool task and writes it to the path given at start. The
 * task waits for login, connects, sends a capture request and reads a picture size from the reply.
 * It then receives exactly that many bytes and writes the file. There is one attempt only, and any
 * failure ends it with no file and no report. Stop clears the running flag, stops the socket and
 * sets the stop event so a blocked wait returns, then waits for the task's exit event.
 */
#include "service/CAsyncDeviceCapture.h"

#include <cstring>
#include <vector>

#include "DevConnection.h"
#include "servicekit/ServiceHandle.h"
#include "exchange/DevExchangeRules.h"
#include "WJSnapshotFile.h"
#include "WJTiming.h"
#include "sl_task.h"

namespace {
constexpr int kReceiveBuffer = 1024 * 1024;
}  // namespace

CAsyncDeviceCapture::CAsyncDeviceCapture(DevConnection& dev) : m_dev(dev), m_socket(dev, "async_capture")
{
    sl_event_init(&m_stop, true, false);
    sl_event_init(&m_exit, true, false);
}

CAsyncDeviceCapture::~CAsyncDeviceCapture()
{
    sl_event_destroy(&m_stop);
    sl_event_destroy(&m_exit);
}

bool CAsyncDeviceCapture::Start(const WJNetCaptureParam& param)
{
    // The parameters are copied, so the caller's struct need not outlive the start.
    m_param = param;
    m_running = true;
    sl_event_reset(&m_stop);
    sl_event_reset(&m_exit);
    if (sl_task_add(&CAsyncDeviceCapture::RecvFun, this) != 0) {
        m_running = false;
        return false;
    }
    return true;
}

void CAsyncDeviceCapture::Stop()
{
    m_running = false;
    m_socket.stop();
    sl_event_set(&m_stop);
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
}

void CAsyncDeviceCapture::attempt()
{
    using namespace wj::exchange;
    if (!wj::service::ServiceSocket::wait_login(m_dev, &m_stop, [this] { return !m_running.load(); },
                                                wj::service::ServiceSocket::login_wait::poll_stop))
        return;
    wj::service::connect_timing t;
    t.send_ms = wj_timing().service_connect_ms.load();
    t.recv_ms = wj_timing().capture_recv_ms.load();
    t.connect_ms = wj_timing().service_connect_ms.load();
    t.receive_buffer = kReceiveBuffer;
    if (!m_socket.connect(t, [this] { return !m_running.load(); }))
        return;
    // The low word comes first: words {0x10, 0x2} give 0x0000000200000010.
    const uint64_t value = m_param.value_words[0] | (static_cast<uint64_t>(m_param.value_words[1]) << 32);
    const std::vector<uint8_t> body = capture_body(m_socket.session_id(), m_param.channel, value);
    MsgBuf reply;
    const bool answered = m_socket.request(m_socket.head(kCmdCapture, 0, static_cast<uint32_t>(body.size())),
                                           body.data(), reply);
    // The size is read only from an answered reply whose body holds at least four bytes; otherwise
    // it stays 0 and the attempt ends.
    const uint32_t size = answered && reply.head.length >= 4 ? wjmsg::get_u32(reply.body()) : 0;
    reply.free_external();
    // A zero size or one above kMaxPicture is rejected before anything is allocated.
    if (size == 0 || size > kMaxPicture)
        return;
    std::vector<uint8_t> picture(size);
    // The picture's bytes follow the reply on the same socket and must all arrive before anything
    // is written.
    if (!m_socket.socket().Recv(picture.data(), picture.size()))
        return;
    // strnlen bounds the path by its array, so a path without a terminator is cut at the array's
    // end.
    wj_write_snapshot(std::string(m_param.path, strnlen(m_param.path, sizeof(m_param.path))), picture.data(),
                      picture.size());
}

long CAsyncDeviceCapture::RecvFun(void* arg)
{
    auto* self = static_cast<CAsyncDeviceCapture*>(arg);
    const wj::service::callback_scope scope(self);
    self->attempt();
    // The socket is closed and the exit event set however attempt returned.
    self->m_socket.close();
    sl_event_set(&self->m_exit);
    return 0;
}

extern "C" {

void* WJNetAsyncCapture(void* connection, const WJNetCaptureParam* param)
{
    return wj::service::start_service<CAsyncDeviceCapture>(connection, param);
}

void WJNetStopCapture(void** handle) { wj::service::stop_service<CAsyncDeviceCapture>(handle, "capture"); }

}  // extern "C"
