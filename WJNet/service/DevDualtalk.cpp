#include "service/DevDualtalk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <json/value.h>

#include "AssemblePack.h"
#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
#include "HttpAPI/InnerSessionJson.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "servicekit/ServiceKit.h"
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
// Packet type and enveloped command of a talk heartbeat.
constexpr uint8_t kHeartbeat = 6;
constexpr unsigned kStopPosts = 5;

const char* status_name(unsigned code)
{
    return code == WJNET_E_DUALTALK_BUSY ? "WJNetEDualtalkBusy" : "WJNetMsgDualtalkClosed";
}

uint32_t payload_size(const uint8_t* frame) { return wjmsg::frame_payload_size(frame); }

}  // namespace

DevDualtalk::DevDualtalk(DevConnection* dev, const WJNetDualtalkParam& param)
    : m_param(param), m_dev(dev), m_socket(*dev, "talk"), m_key(dev)
{
    sl_event_init(&m_recv_exit, true, false);
    sl_event_init(&m_send_exit, true, false);
    sl_event_init(&m_stop_event, true, false);
    m_key.set_channel(param.channel);
}

DevDualtalk::~DevDualtalk()
{
    sl_event_destroy(&m_recv_exit);
    sl_event_destroy(&m_send_exit);
    sl_event_destroy(&m_stop_event);
}

uint16_t DevDualtalk::open_command(const WJNetDualtalkParam& p)
{
    if (p.request_145)
        return kCmdTalk145;
    if (!p.to_channel)
        return kCmdTalkDevice;
    return p.with_audio ? kCmdTalkChannelAudio : kCmdTalkChannel;
}

std::vector<uint8_t> DevDualtalk::open_body(const WJNetDualtalkParam& p, uint32_t session_id)
{
    std::vector<uint8_t> body;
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
    m_frames.store(false);
    set_connected(false);
    m_stop.store(true);
    sl_event_set(&m_stop_event);
    m_key.stop();
    m_socket.stop();
    m_sem.post(kStopPosts);
    if (m_send_started)
        sl_event_wait(&m_send_exit, SL_EVENT_INFINITE);
    if (m_recv_started)
        sl_event_wait(&m_recv_exit, SL_EVENT_INFINITE);
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queue.clear();
}

void DevDualtalk::set_connected(bool on)
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_connected.store(on);
}

void DevDualtalk::Send(const uint8_t* frame, unsigned length)
{
    if (!frame || length < wjmsg::kFrameHeadLength)
        return;
    // The frame's own length is its head's: the length given only bounds
    // it (a longer buffer, padding included, is fine; reading the head's
    // length from a shorter one would read past it).
    const uint64_t whole = static_cast<uint64_t>(payload_size(frame)) + wjmsg::kFrameHeadLength;
    if (whole > length)
        return;
    length = static_cast<unsigned>(whole);
    if (m_dev->IsMediaProtocol()) {
        std::vector<uint8_t> copy;
        try {
            copy.assign(frame, frame + length);
        } catch (const std::bad_alloc&) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            if (!m_connected.load())
                return;
            m_queue.push_back(std::move(copy));
        }
        m_sem.post(1);
        return;
    }
    if (!m_frames.load())
        return;
    std::lock_guard<std::mutex> lock(m_client_mutex);
    if (m_inner)
        wj_net_send_talk_data(m_inner, reinterpret_cast<const char*>(frame), static_cast<int>(length));
}

void DevDualtalk::report(unsigned code)
{
    if (net_log_switch(gEnableDualtalkStatus))
        net_log_write("%s dualtalk=%p %s\n", m_dev->log_prefix().c_str(), static_cast<void*>(this),
                      status_name(code));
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
    if (wj::service::ServiceSocket::wait_login(*m_dev, &m_stop_event, [this] { return m_stop.load(); },
                                               wj::service::ServiceSocket::login_wait::poll_login)) {
        if (m_dev->IsMediaProtocol())
            private_attempt();
        else
            inner_attempt();
        report(WJNET_MSG_DUALTALK_CLOSED);
    }
    stop_inner_client();
    sl_event_set(&m_recv_exit);
}

void DevDualtalk::private_attempt()
{
    const session_param block = m_dev->login_block();
    const std::vector<uint8_t> body = open_body(m_param, block.login_session_value);
    const MsgHeadWrap head = wj::service::ServiceSocket::login_head(*m_dev, open_command(m_param), 0,
                                                                     static_cast<uint32_t>(body.size()));
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]talk_ch_%u", m_param.channel);
    wj::service::connect_timing t;
    t.send_ms = wj_timing().talk_open_send_ms.load();
    t.recv_ms = wj_timing().talk_open_recv_ms.load();
    t.connect_ms = wj_timing().service_connect_ms.load();
    if (!m_socket.connect(t, [this] { return m_stop.load(); }))
        return;
    auto reply = std::make_unique<MsgBuf>();
    bool encrypt = false;
    WJSyncSocketWrapper& s = m_socket.socket();
    const bool exchanged = s.SendAndRecvMsg(head, body.data(), *reply, true, m_dev->login_type() == 24, tag, &encrypt);
    reply->free_external();
    if (!exchanged || !wj::service::ServiceSocket::answers(*reply, head))
        return;
    if (reply->head.status == kStatusBusy) {
        report(WJNET_E_DUALTALK_BUSY);
        return;
    }
    if (reply->head.status != 0)
        return;
    s.SetSendTimeout(static_cast<int>(wj_timing().talk_send_ms.load()));
    s.SetRecvTimeout(static_cast<int>(wj_timing().talk_recv_ms.load()));
    m_encrypt = encrypt;
    m_whole_frame = m_dev->whole_frames();
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (!m_stop.load())
            m_connected.store(true);
    }
    receive_loop();
    set_connected(false);
}

void DevDualtalk::receive_loop()
{
    WJSyncSocketWrapper& s = m_socket.socket();
    FrameBuf frame;
    auto pack = std::make_unique<PackBuf>();
    while (!m_stop.load() && wjsvc::logged_in(*m_dev)) {
        if (m_whole_frame) {
            MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
            uint32_t encrypted = 0;
            if (!s.RecvFrameV1(frame, &inner, encrypted))
                return;
            if (inner.main_cmd == kHeartbeat)
                std::printf("======recv TalkPassthroughHeart\n");
            else if (inner.main_cmd == 0)
                deliver_frame(frame.frame(), frame.frame_length, encrypted != 0);
            continue;
        }
        if (!s.RecvPack(*pack))
            return;
        if (pack->head().type == kHeartbeat)
            std::printf("======recv TalkPassthroughHeart\n");
        if (AssemblePack(frame, *pack, true))
            deliver_frame(frame.data, frame.frame_length, false);
    }
}

void DevDualtalk::deliver_frame(const uint8_t* frame, unsigned length, bool encrypted)
{
    if (heartbeats() || !m_param.data_callback || m_stop.load())
        return;
    if (m_whole_frame && !m_recv_line_printed) {
        m_recv_line_printed = true;
        const std::string prefix = m_dev->log_prefix();
        std::printf("[%s ch:%u this:%p] [normal]talk_ch_%u, recv encrypt_frame:%d\n", prefix.c_str(),
                    m_param.channel, static_cast<void*>(this), m_param.channel, encrypted ? 1 : 0);
    }
    m_param.data_callback(reinterpret_cast<const char*>(frame), length, m_param.user_data);
}

bool DevDualtalk::send_heartbeat()
{
    WJSyncSocketWrapper& s = m_socket.socket();
    if (m_whole_frame) {
        MsgHeadWrap h(kHeartbeat, 0, 0);
        h.flags = 0;
        return s.SendMsg(h, nullptr);
    }
    uint8_t head[wjmsg::kPackHeadLength] = {};
    head[1] = kHeartbeat;
    return s.Send(head, sizeof(head));
}

void DevDualtalk::send_task()
{
    const unsigned interval = wj_timing().talk_heartbeat_ms.load();
    uint64_t last_heartbeat = wjsvc::now_ms();
    WJSyncSocketWrapper& s = m_socket.socket();
    while (!m_stop.load()) {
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
        if (have && !m_stop.load()) {
            bool sent;
            if (m_whole_frame) {
                if (!m_send_line_printed) {
                    m_send_line_printed = true;
                    const std::string prefix = m_dev->log_prefix();
                    std::printf("[%s ch:%u this:%p] [normal]talk_ch_%u, send encrypt_frame:%d\n", prefix.c_str(),
                                m_param.channel, static_cast<void*>(this), m_param.channel, m_encrypt ? 1 : 0);
                }
                sent = s.SendFrameV1(frame.data(), m_encrypt);
            } else {
                sent = s.SendFrame(frame.data());
            }
            if (!sent)
                break;
        }
        const uint64_t now = wjsvc::now_ms();
        if (now - last_heartbeat >= interval) {
            if (heartbeats() && !m_stop.load() && m_connected.load() && !send_heartbeat())
                break;
            last_heartbeat = now;
        }
    }
    // Nothing more goes out: frames handed over from now on are dropped.
    set_connected(false);
    sl_event_set(&m_send_exit);
}

void DevDualtalk::inner_attempt()
{
    m_frames.store(false);
    InnerSessionJson session;
    if (!session.fetch(m_key))
        return;
    uint32_t index;
    {
        std::lock_guard<std::mutex> lock(m_inner_mutex);
        index = ++m_session_index;
        m_running.store(true);
    }
    Json::Value v = session.members(*m_dev, index, false);
    {
        std::unique_lock<std::mutex> lock(m_client_mutex);
        if (m_inner) {
            wj_net_update_session_info(m_inner, InnerSessionJson::text(v, true).c_str());
        } else {
            session.add_version(v);
            v["channel"] = m_param.channel;
            const std::string text = InnerSessionJson::text(v, true);
            wj_net_stream_request request{text.c_str(), &DevDualtalk::http_status_callback_fun,
                                          &DevDualtalk::http_data_callback_fun, this};
            lock.unlock();
            wj_net_handle h = m_param.to_channel ? wj_net_start_talk_to_channel(&request)
                                                 : wj_net_start_talk_to_device(&request);
            lock.lock();
            m_inner = h;
            // A client that could not start ends the attempt.
            if (!h)
                return;
        }
        // The key text is not kept.
        session.wipe_key();
    }
    const unsigned wait = wj_timing().service_inner_wait_ms.load();
    while (m_running.load() && !m_stop.load() && wjsvc::logged_in(*m_dev)) {
        if (sl_event_wait(&m_stop_event, wait) == 1)
            break;
    }
}

void DevDualtalk::stop_inner_client()
{
    wj_net_handle h;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        h = m_inner;
        m_inner = nullptr;
    }
    // Stopped outside the lock: the stop waits for the io thread, whose
    // callbacks take no lock a send holds.
    if (h)
        wj_net_stop_talk(h);
}

void DevDualtalk::http_status_callback_fun(const char* text, void* user)
{
    auto* self = static_cast<DevDualtalk*>(user);
    const wj::service::callback_scope scope(self);
    Json::Value v;
    if (!text || !wj::json_parse(text, v) || !v.isObject())
        return;
    const std::string status = wj::json_text(wj::json_member(v, "status"));
    if (status == "network closed") {
        self->m_frames.store(false);
        const long long index = wj::json_int(wj::json_member(v, "session_index"), -1);
        std::lock_guard<std::mutex> lock(self->m_inner_mutex);
        if (index >= static_cast<long long>(self->m_session_index))
            self->m_running.store(false);
    } else if (status == "network frame arrieved") {
        self->m_frames.store(true);
    }
    net_log_print(net_log_info, net_log_talk, "[%s ch:%u this:%p] <status> %s\n", self->m_dev->log_prefix().c_str(),
                  self->m_param.channel, user, net_log_escape(text).c_str());
    if (self->m_param.json_status_callback)
        self->m_param.json_status_callback(text, self->m_param.user_data);
}

bool DevDualtalk::http_data_callback_fun(const char* data, int length, void* user)
{
    auto* self = static_cast<DevDualtalk*>(user);
    const wj::service::callback_scope scope(self);
    if (data && length > 0 && self->m_param.data_callback)
        self->m_param.data_callback(data, static_cast<unsigned>(length), self->m_param.user_data);
    return true;
}

extern "C" {

void* WJNetStartDualtalk(void* connection, const WJNetDualtalkParam* param)
{
    if (!connection || !param)
        return nullptr;
    auto* talk = new (std::nothrow) DevDualtalk(static_cast<DevConnection*>(connection), *param);
    if (!talk)
        return nullptr;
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
    if (wj::service::callback_scope::refuse_stop(talk, "talk"))
        return;
    talk->Stop();
    delete talk;
    *handle = nullptr;
}

void WJNetSendDualtalkData(void* handle, const void* frame, unsigned length)
{
    if (handle)
        static_cast<DevDualtalk*>(handle)->Send(static_cast<const uint8_t*>(frame), length);
}

}  // extern "C"
