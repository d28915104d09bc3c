/*
 * Fetches pictures stored on a logged-in device. Start copies the request block and callbacks and
 * starts a pool task. Each of run's attempts (at most three) waits for login, connects, writes the
 * session id into the block and sends command 277. On status 0, receive hands each assembled frame
 * to the picture callback until the end or no-data packet reports its code and stops the attempts.
 * A refusal reports its mapped code and pauses before the next attempt. Stop waits for the task's
 * exit event, and 300 is reported before it.
 */
#include "service/GetDevicePicture.h"

#include <cstdio>
#include <cstring>

#include "AssemblePack.h"
#include "DevConnection.h"
#include "servicekit/ServiceHandle.h"
#include "WJTiming.h"
#include "sl_task.h"

namespace {
constexpr uint16_t kCmdPicture = 277;
constexpr int kReceiveBuffer = 1024 * 1024;
constexpr int kAttempts = 3;
constexpr uint8_t kPackNoData = 2;
constexpr uint8_t kPackEnd = 3;
}  // namespace

GetDevicePicture::GetDevicePicture(DevConnection& dev) : m_dev(dev), m_socket(dev, "capture")
{
    sl_event_init(&m_stop, true, false);
    sl_event_init(&m_exit, true, false);
}

GetDevicePicture::~GetDevicePicture()
{
    sl_event_destroy(&m_stop);
    sl_event_destroy(&m_exit);
}

unsigned GetDevicePicture::refusal_code(uint16_t status)
{
    // Statuses not listed map to 0, which run does not report; 50 and 407 share one code.
    switch (status) {
    case 50:
    case 407: return 310;
    case 68: return 308;
    case 322: return 306;
    case 325: return 307;
    case 360: return 311;
    case 409: return 323;
    default: return 0;
    }
}

bool GetDevicePicture::Start(const WJNetGetPictureParam& param)
{
    if (!param.request)
        return false;
    // The block's first four bytes give its whole length; a size below 4 or above kBlock is
    // refused before anything is copied.
    const uint32_t size = wjmsg::get_u32(static_cast<const uint8_t*>(param.request));
    if (size < 4 || size > kBlock)
        return false;
    std::memset(m_block, 0, sizeof(m_block));
    std::memcpy(m_block, param.request, size);
    m_size = size;
    m_picture = param.picture_callback;
    m_status = param.status_callback;
    m_user = param.user;
    m_running = true;
    // Both events are reset so that a Start after a Stop runs: the stop event left set would end
    // the new task's login wait at once.
    sl_event_reset(&m_stop);
    sl_event_reset(&m_exit);
    if (sl_task_add(&GetDevicePicture::GetDevicePictureRecvFun, this) != 0) {
        m_running = false;
        return false;
    }
    return true;
}

void GetDevicePicture::Stop()
{
    // The flag is cleared before the socket is stopped and the event set, so the loops in run and
    // receive end once their current call returns; the wait returns only after the task has closed
    // the socket.
    m_running = false;
    m_socket.stop();
    sl_event_set(&m_stop);
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
}

void GetDevicePicture::report(unsigned code)
{
    m_callbacks.call(m_status, code, m_user);
}

bool GetDevicePicture::receive()
{
    PackBuf pack;
    FrameBuf frame;
    // A failed receive, a stop or a logout returns true, so run may try again; only the end and
    // no-data packets return false.
    while (m_running.load() && m_dev.logged_in()) {
        if (!m_socket.socket().RecvPack(pack))
            return true;
        const uint8_t type = pack.head().type;
        if (type == kPackEnd) {
            std::printf("======recv file end\n");
            report(309);
            return false;
        }
        if (type == kPackNoData) {
            std::printf("======recv file no data\n");
            report(301);
            return false;
        }
        // A pack after which AssemblePack gives no whole frame is skipped.
        if (!AssemblePack(frame, pack, true))
            continue;
        const uint8_t* f = frame.data + frame.frame_offset;
        std::printf("======recv frame:no:%d, type:%c, encode type:%d\n", static_cast<int>(wjmsg::get_u32(f + 8)),
                    f[4], f[5]);
        if (m_picture) {
            WJNetPictureInfo info{};
            info.data = f + wjmsg::kFrameHeadLength;
            info.length = frame.frame_length - static_cast<uint32_t>(wjmsg::kFrameHeadLength);
            info.format = f[5] == 5 ? 5 : 1;
            // The time joins two 32-bit halves of the head, low at 16 and high at 20: 1 and 2 give
            // 0x0000000200000001.
            info.time = wjmsg::get_u32(f + 16) | (static_cast<uint64_t>(wjmsg::get_u32(f + 20)) << 32);
            m_callbacks.call(m_picture, static_cast<const WJNetPictureInfo*>(&info), m_user);
        }
    }
    return true;
}

void GetDevicePicture::run()
{
    // Every pass uses one attempt, including one whose stream broke off after being accepted.
    for (int left = kAttempts; m_running.load() && left > 0; --left) {
        if (!wj::service::ServiceSocket::wait_login(m_dev, &m_stop, [this] { return !m_running.load(); },
                                                    wj::service::ServiceSocket::login_wait::poll_stop))
            break;
        wj::service::connect_timing t;
        t.send_ms = wj_timing().service_connect_ms.load();
        t.recv_ms = wj_timing().picture_recv_ms.load();
        t.connect_ms = wj_timing().service_connect_ms.load();
        t.receive_buffer = kReceiveBuffer;
        MsgBuf reply;
        bool answered = false;
        if (m_socket.connect(t, [this] { return !m_running.load(); })) {
            wjmsg::put_u32(m_block + 32, m_socket.session_id());
            answered = m_socket.request(m_socket.head(kCmdPicture, 0, m_size), m_block, reply);
        }
        reply.free_external();
        if (answered && reply.head.status == 0) {
            if (!receive())
                break;
            continue;
        }
        // On the last attempt a refusal is not reported and there is no pause; a pause that
        // returns 1 was ended by Stop.
        if (m_running.load() && left > 1) {
            if (const unsigned code = answered ? refusal_code(reply.head.status) : 0)
                report(code);
            m_socket.close();
            if (sl_event_wait(&m_stop, wj_timing().picture_retry_ms.load()) == 1)
                break;
        }
    }
    report(300);
}

long GetDevicePicture::GetDevicePictureRecvFun(void* arg)
{
    auto* self = static_cast<GetDevicePicture*>(arg);
    const wj::service::callback_scope scope(self);
    self->run();
    // The socket is closed before m_exit is set, so Stop returns with the connection closed.
    self->m_socket.close();
    sl_event_set(&self->m_exit);
    return 0;
}

extern "C" {

void* WJNetStartGetPicture(void* connection, const WJNetGetPictureParam* param)
{
    return wj::service::start_service<GetDevicePicture>(connection, param);
}

void WJNetStopGetPicture(void** handle) { wj::service::stop_service<GetDevicePicture>(handle, "pictures"); }

}  // extern "C"
