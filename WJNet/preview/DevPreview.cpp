#include "preview/DevPreview.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <json/reader.h>
#include <json/value.h>

#include "AssemblePack.h"
#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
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

constexpr uint16_t kCmdOpenStream = 71;
constexpr uint16_t kCmdOpenDatagram = 81;
constexpr int kReceiveBuffer = 262144;
constexpr uint32_t kLargePixels = 8294399;  // above: at least 3840 x 2160
constexpr unsigned kOwnP2PLogin = 24;

using wj::service::ServiceSocket;

// The time-outs and receive buffer of a stream's socket; the receive
// time-out depends on the way the device is reached.
wj::service::connect_timing preview_timing(unsigned recv_ms)
{
    wj::service::connect_timing t;
    t.send_ms = wj_timing().preview_send_ms.load();
    t.recv_ms = recv_ms;
    t.connect_ms = wj_timing().preview_connect_ms.load();
    t.receive_buffer = kReceiveBuffer;
    return t;
}

int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

}  // namespace

struct DevPreview::RecvState {
    bool resync = true;
    uint32_t last_frame_no = 0;
};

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

DevPreview::DevPreview(DevConnection* connection)
    : m_connection(connection), m_socket(connection, "preview"), m_key_fetcher(connection)
{
    sl_event_init(&m_datagram_event, true, false);
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_exit_event, true, false);
    m_reset_seconds = now_seconds();
}

DevPreview::~DevPreview()
{
    m_socket.CloseSocket(__LINE__);
    sl_event_destroy(&m_datagram_event);
    sl_event_destroy(&m_stop_event);
    sl_event_destroy(&m_exit_event);
}

void DevPreview::set_inner_port_for_tests(uint16_t port) { GetPrivateKey::set_inner_port_for_tests(port); }

bool DevPreview::Serves(const Key& key) const
{
    Key mine = m_key;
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
        first = m_subscribers.empty();
        sub->late_joiner = !first;
        m_subscribers.push_back(std::move(sub));
    }
    bool started = true;
    {
        std::lock_guard<std::mutex> lock(m_task_lock);
        if (first) {
            m_key_fetcher.set_channel(param.channel);
            m_key = key_of(param);
            m_autoreconnect = param.autoreconnect;
        }
        if (!m_task_running) {
            // The first subscriber, or one joining a stream whose task has
            // ended: a task of its own, with a fresh exit event.
            sl_event_reset(&m_exit_event);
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
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    m_subscribers.remove_if([added](const std::unique_ptr<PreviewSubscriber>& s) { return s.get() == added; });
    return nullptr;
}

bool DevPreview::Unsubscribe(void* handle, bool& empty)
{
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    const auto it = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                                 [handle](const std::unique_ptr<PreviewSubscriber>& s) { return s->handle() == handle; });
    const bool found = it != m_subscribers.end();
    if (found)
        m_subscribers.erase(it);
    empty = m_subscribers.empty();
    return found;
}

bool DevPreview::HasSubscriber(void* handle)
{
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    return std::any_of(m_subscribers.begin(), m_subscribers.end(),
                       [handle](const std::unique_ptr<PreviewSubscriber>& s) { return s->handle() == handle; });
}

void DevPreview::StopTask()
{
    m_autoreconnect = 0;
    sl_event_set(&m_stop_event);
    m_key_fetcher.stop();
    {
        std::lock_guard<std::mutex> lock(m_socket_lock);
        m_socket.KillSocket(__LINE__);
    }
    if (m_key.protocol == 1)
        sl_event_set(&m_datagram_event);
    sl_event_wait(&m_exit_event, SL_EVENT_INFINITE);
    // The task set the exit event under the task lock: once the lock is
    // free again it touches nothing of this object any more.
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_pixel_count = 0;
}

// ------------------------------------------------------------------ bit rate

void DevPreview::ResetBitRate()
{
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
    return bytes * 8 / static_cast<uint64_t>(std::max<int64_t>(elapsed, 1));
}

// ---------------------------------------------------------------------- task

long DevPreview::PreviewFun(void* arg)
{
    auto* self = static_cast<DevPreview*>(arg);
    const wj::service::callback_scope scope(self, self->m_connection);
    self->Preview();
    return 0;
}

bool DevPreview::stop_set() { return sl_event_wait(&m_stop_event, 0) == 1; }
bool DevPreview::logged_in() { return sl_event_wait(m_connection->login_event(), 0) == 1; }

bool DevPreview::waitForStopEvent()
{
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
    const bool again = !stop_set() && (m_autoreconnect.load() || m_rerun);
    m_rerun = false;
    m_attempt_over = false;
    if (again)
        return true;
    if (m_inner) {
        // Stopped here rather than after the lock: the client's callbacks
        // take the subscriber and inner locks, never the task lock.
        wj_net_handle inner = nullptr;
        {
            std::lock_guard<std::mutex> inner_lock(m_inner_lock);
            std::swap(inner, m_inner);
        }
        wj_net_stop_preview(inner);
    }
    m_task_running = false;
    sl_event_set(&m_exit_event);
    return false;
}

void DevPreview::Preview()
{
    for (;;) {
        if (!logged_in())
            Report(kWaitLogin, "WJNetMsgPreviewWaitLogin");
        if (waitForStopEvent()) {
            if (m_connection->IsMediaProtocol())
                PrivateAttempt();
            else
                InnerAttempt();
        }
        if (!NextAttempt())
            return;
    }
}

// -------------------------------------------------------------- private path

void DevPreview::PrivateAttempt()
{
    Report(kOpenStream, "WJNetMsgPreviewOpenStream");
    const bool opened = OpenStream();
    if (opened) {
        Report(kOpenStreamSuccess, "WJNetMsgPreviewOpenStreamSuccess");
        ResetBitRate();
        RecvStream();
        AttemptOver();
    } else {
        AttemptOver();
        Report(kOpenStreamFail, "WJNetMsgPreviewOpenStreamFail");
        if (m_autoreconnect.load())
            sl_event_wait(&m_stop_event, wj_timing().preview_retry_ms.load());
    }
    ResetBitRate();
    if (opened)
        Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
}

void DevPreview::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_socket_lock);
    m_socket.CloseSocket(__LINE__);
}

void DevPreview::Refused(uint16_t status)
{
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

bool DevPreview::OpenStream()
{
    m_frame_arrived = false;
    const session_param block = m_connection->login_block();
    const std::string log_prefix = m_connection->log_prefix();
    {
        std::lock_guard<std::mutex> lock(m_socket_lock);
        if (!logged_in() || stop_set())
            return false;
        if (!m_socket.Socket(block.real_address.c_str(), static_cast<int>(block.real_port), log_prefix.c_str(),
                             m_key.protocol != 1))
            return false;
    }
    if (m_key.protocol == 1)
        return OpenDatagram(log_prefix);

    uint8_t body[12] = {0};
    wjmsg::put_u32(body, m_key.channel);
    body[4] = m_key.type;
    body[5] = m_key.content;
    body[6] = m_key.timepos;
    wjmsg::put_u32(body + 8, block.login_session_value);
    MsgHeadWrap head(kCmdOpenStream, 0, sizeof(body));
    head.flags = static_cast<uint8_t>(m_connection->session_flag() & 3);
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]preview_ch_%u", m_key.channel);
    const unsigned recv_ms = gP2PServerInfo.p2p_type == 9 ? wj_timing().preview_recv_p2p_ms.load()
                                                           : wj_timing().preview_recv_ms.load();
    auto reply = std::make_unique<MsgBuf>();
    bool replied = false;
    bool ok = ServiceSocket::connect_socket(m_socket, preview_timing(recv_ms)) && logged_in();
    if (ok) {
        replied = m_socket.SendAndRecvMsg(head, body, *reply, true, m_connection->login_type() == kOwnP2PLogin, tag);
        ok = replied && ServiceSocket::answers(*reply, head) && reply->head.status == 0;
    }
    reply->free_external();
    if (ok)
        return true;
    if (replied) {
        Refused(reply->head.status);
        if (m_autoreconnect.load())
            sl_event_wait(&m_stop_event, wj_timing().preview_refusal_ms.load());
    }
    CloseSocket();
    return false;
}

// The datagram request: answered or not, it opens no stream.
bool DevPreview::OpenDatagram(const std::string& log_prefix)
{
    (void)log_prefix;
    MsgHeadWrap head(kCmdOpenDatagram, 0, 0);
    head.flags = static_cast<uint8_t>(m_connection->session_flag() & 3);
    auto reply = std::make_unique<MsgBuf>();
    const bool ok = ServiceSocket::connect_socket(m_socket, preview_timing(wj_timing().preview_recv_ms.load())) &&
                    m_socket.SendAndRecvMsg(head, nullptr, *reply, true) && ServiceSocket::answers(*reply, head);
    reply->free_external();
    if (ok) {
        sl_event_reset(&m_datagram_event);
        if (reply->head.status == 65)
            Report(kMaxPreviewNumber, "WJNetMsgPreviewMaxPrevNumErr");
        if (m_autoreconnect.load())
            sl_event_wait(&m_stop_event, wj_timing().preview_refusal_ms.load());
    }
    CloseSocket();
    return false;
}

void DevPreview::RecvStream()
{
    RecvState state;
    if (m_connection->whole_frames())
        RecvFrames(state);
    else
        RecvPackets(state);
    CloseSocket();
}

// Protection mode 4: one frame per envelope.
void DevPreview::RecvFrames(RecvState& state)
{
    FrameBuf fb;
    bool printed = false;
    for (;;) {
        MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
        uint32_t encrypted = 0;
        if (!m_socket.RecvFrameV1(fb, &inner, encrypted))
            break;
        CountBytes(fb.frame_length);
        if (inner.main_cmd == 0) {
            if (!printed) {
                printed = true;
                char line[128];
                std::snprintf(line, sizeof(line), "[%s ch:%d this:%p] [normal]preview_ch_%d, recv encrypt_frame:%d\n",
                              m_connection->log_prefix().c_str(), static_cast<int>(m_key.channel),
                              static_cast<void*>(this), static_cast<int>(m_key.channel), encrypted != 0 ? 1 : 0);
                std::fputs(line, stdout);
            }
            HandleFrame(fb.data + fb.frame_offset, fb.frame_length, nullptr, state);
        }
        if (stop_set() || !logged_in())
            break;
    }
}

// Other modes: packets assembled into frames. A completed frame waits for
// the first packet of the next one, whose frame head is its look-ahead; a
// data packet that does not open a frame would overwrite it, so it is
// delivered before that packet without a look-ahead.
void DevPreview::RecvPackets(RecvState& state)
{
    FrameBuf fb;
    auto pack = std::make_unique<PackBuf>();
    bool pending = false;
    for (;;) {
        if (!m_socket.RecvPack(*pack))
            break;
        const PackHead h = pack->head();
        CountBytes(static_cast<uint64_t>(h.size) + wjmsg::kPackHeadLength);
        if (pending && h.type == 0) {
            const bool opens = PackOpensFrame(*pack);
            HandleFrame(fb.data, fb.frame_length, opens ? pack->payload() : nullptr, state);
            pending = false;
        }
        if (AssemblePack(fb, *pack, true))
            pending = true;
        if (stop_set() || !logged_in())
            break;
    }
}

void DevPreview::HandleFrame(uint8_t* frame, uint32_t length, const uint8_t* look_ahead, RecvState& state)
{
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
        const uint32_t pixels = static_cast<uint32_t>(wjmsg::get_u16(frame + 32)) * wjmsg::get_u16(frame + 34);
        if (pixels != m_pixel_count) {
            m_pixel_count = pixels;
            large = pixels > kLargePixels;
        }
        if (look_ahead && look_ahead[4] == WJ_FRAME_V && wjmsg::frame_number(look_ahead) - number >= 2)
            frame[7] |= WJ_FLAG_DECODE_ONLY;
        state.resync = false;
    }
    std::lock_guard<std::mutex> lock(m_subscriber_lock);
    for (auto& s : m_subscribers) {
        const WJNetPreviewParamV1& p = s->param;
        if (s->late_joiner) {
            if (!p.quiet && p.status_callback) {
                p.status_callback(kOpenStreamSuccess, p.user_data);
                p.status_callback(kFrameArrive, p.user_data);
            }
            s->late_joiner = false;
        }
        if (large && !p.quiet && p.status_callback)
            p.status_callback(kLargePicture, p.user_data);
        if (!p.data_callback)
            continue;
        if (s->wait_key_frame) {
            if (type != WJ_FRAME_I)
                continue;
            s->wait_key_frame = false;
        }
        p.data_callback(reinterpret_cast<const char*>(frame), length, p.user_data);
    }
}

// ---------------------------------------------------------------- inner path

std::string DevPreview::InnerJson(const InnerSessionJson& session, unsigned session_index, bool start)
{
    Json::Value root = session.members(*m_connection, session_index, start);
    if (start) {
        root["channel"] = m_key.channel;
        root["stream type"] = InnerSessionJson::stream_type(m_key.type, true);
    }
    root["auto connect"] = 0;
    return InnerSessionJson::text(root, false);
}

void DevPreview::InnerAttempt()
{
    InnerSessionJson session;
    if (!session.fetch(m_key_fetcher)) {
        session.wipe_key();
        AttemptOver();
        Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
        return;
    }
    unsigned index = 0;
    wj_net_handle inner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_inner_lock);
        index = ++m_session_index;
        m_inner_running = 1;
        inner = m_inner;
    }
    std::string json = InnerJson(session, index, inner == nullptr);
    session.wipe_key();
    bool started = true;
    if (inner) {
        wj_net_update_session_info(inner, json.c_str());
    } else {
        wj_net_stream_request request{json.c_str(), &DevPreview::http_status_callback_fun,
                                      &DevPreview::http_data_callback_fun, this};
        inner = wj_net_start_preview(&request);
        std::lock_guard<std::mutex> lock(m_inner_lock);
        m_inner = inner;
        started = inner != nullptr;
        if (!started)
            m_inner_running = 0;
    }
    wipe(json);
    if (!started) {
        // Treated like a failed open: the attempt ends and is retried.
        AttemptOver();
        Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
        if (m_autoreconnect.load())
            sl_event_wait(&m_stop_event, wj_timing().preview_retry_ms.load());
        return;
    }
    while (m_inner_running.load() && logged_in())
        if (sl_event_wait(&m_stop_event, wj_timing().preview_inner_wait_ms.load()) == 1)
            break;
    AttemptOver();
    Report(kStreamClosed, "WJNetMsgPreviewStreamClosed");
}

void DevPreview::http_status_callback_fun(const char* json, void* user)
{
    auto* self = static_cast<DevPreview*>(user);
    if (!json)
        return;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::size_t n = std::strlen(json);
    if (!reader->parse(json, json + n, &root, &errors))
        return;
    if (root.isObject() && root.isMember("status") && root["status"].isString() &&
        root["status"].asString() == "network closed") {
        unsigned index = 0;
        const Json::Value& v = root["session_index"];
        if (v.isUInt())
            index = v.asUInt();
        else if (v.isString())
            index = static_cast<unsigned>(std::strtoul(v.asCString(), nullptr, 10));
        std::lock_guard<std::mutex> lock(self->m_inner_lock);
        if (index >= self->m_session_index)
            self->m_inner_running = 0;
    }
    if (net_log_switch(gEnablePreviewStatus))
        net_log_write("%s preview=%p protocol=%u, channel=%u, type=%u, content=%u, timepos:%u, autoreconnect=%d %s\n",
                      self->m_connection->log_prefix().c_str(), user, self->m_key.protocol, self->m_key.channel,
                      self->m_key.type, self->m_key.content, self->m_key.timepos,
                      static_cast<int>(self->m_autoreconnect.load()), net_log_escape(json).c_str());
    const wj::service::callback_scope scope(self, self->m_connection);
    std::lock_guard<std::mutex> lock(self->m_subscriber_lock);
    for (auto& s : self->m_subscribers)
        if (s->param.json_status_callback)
            s->param.json_status_callback(json, s->param.user_data);
}

bool DevPreview::http_data_callback_fun(const char* data, int length, void* user)
{
    auto* self = static_cast<DevPreview*>(user);
    const wj::service::callback_scope scope(self, self->m_connection);
    std::lock_guard<std::mutex> lock(self->m_subscriber_lock);
    for (auto& s : self->m_subscribers)
        if (s->param.data_callback)
            s->param.data_callback(data, static_cast<unsigned>(std::max(length, 0)), s->param.user_data);
    return true;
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
        s->late_joiner = false;
        const WJNetPreviewParamV1& p = s->param;
        if (p.quiet)
            continue;
        if (p.status_callback)
            p.status_callback(code, p.user_data);
        else
            m_connection->report_service_status(code, p.user_data);
    }
}
