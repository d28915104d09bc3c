#include "playback/DevRecordPlay.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <json/value.h>

#include "AssemblePack.h"
#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
#include "link/InnerLink.h"
#include "HttpAPI/InnerSessionJson.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "playback/RecordPlayRules.h"
#include "servicekit/ServiceKit.h"
#include "servicekit/ServiceSocket.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/record_time.h"
#include "sl_task.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"

using namespace wj::playback;
using wj::date_text;
using wj::service::ServiceSocket;

namespace {

constexpr int kReceiveBuffer = 65536;
constexpr uint32_t kOwnP2PLogin = 24;

unsigned timing(const std::atomic<unsigned>& value) { return value.load(); }

bool event_set(sl_event* ev) { return sl_event_wait(ev, 0) == 1; }

uint64_t head_time(const uint8_t* head)
{
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | head[16 + i];
    return t;
}

// A reply kept on the heap (its body area is large), its external body
// freed on every way out.
struct reply_holder {
    std::unique_ptr<MsgBuf> buf = std::make_unique<MsgBuf>();
    ~reply_holder() { buf->free_external(); }
};

}  // namespace

void DevRecordPlay::set_inner_port_for_tests(uint16_t port) { GetPrivateKey::set_inner_port_for_tests(port); }

DevRecordPlay::DevRecordPlay(DevConnection* connection)
    : m_dev(connection), m_socket(connection, "playback"), m_key_fetcher(connection)
{
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_send_exit, true, true);
    sl_event_init(&m_exit, true, false);
    sl_event_init(&m_seek_done, true, true);
    sl_event_init(&m_resume_event, true, false);
}

DevRecordPlay::~DevRecordPlay()
{
    free_queue();
    sl_event_destroy(&m_stop_event);
    sl_event_destroy(&m_send_exit);
    sl_event_destroy(&m_exit);
    sl_event_destroy(&m_seek_done);
    sl_event_destroy(&m_resume_event);
}

bool DevRecordPlay::Start(const WJNetRecordPlayParam* param, uint8_t mode)
{
    WJNetRecordPlayParamEx ex{};
    std::memcpy(&ex, param, sizeof(*param));
    return StartEx(&ex, mode);
}

bool DevRecordPlay::StartEx(const WJNetRecordPlayParamEx* param, uint8_t mode)
{
    m_mode = mode;
    {
        std::lock_guard<std::mutex> lock(m_param_mutex);
        m_param = *param;
    }
    m_run = true;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_open = false;
    }
    m_resume_time = 0;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memset(m_last_head, 0, sizeof(m_last_head));
    }
    {
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        m_seek_pending = false;
        m_seek_abandoned = false;
        m_seeks_unconfirmed = 0;
    }
    m_paused = false;
    m_flowing = true;
    m_channel = param->channel;
    m_key_fetcher.set_channel(param->channel);
    if (sl_task_add(&DevRecordPlay::RecordPlayFun, this) != 0) {
        m_run = false;
        return false;
    }
    return true;
}

long DevRecordPlay::RecordPlayFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevRecordPlay*>(self)->RecordPlay();
    return 0;
}

bool DevRecordPlay::stopping() { return event_set(&m_stop_event); }

void DevRecordPlay::report(unsigned code)
{
    if (net_log_switch(gEnableRecordPlayStatus))
        net_log_write("%s ch:%d recordplay=%p %s\n", m_dev->log_prefix().c_str(), static_cast<int>(m_channel),
                      static_cast<void*>(this), status_name(code));
    const bool stop = stopping();
    if (m_param.quiet != 0 && !stop)
        return;
    if (m_param.status_callback)
        m_param.status_callback(code, m_param.user_data);
    else if (!stop)
        m_dev->report_service_status(code, m_param.user_data);
}

void DevRecordPlay::RecordPlay()
{
    while (m_run) {
        if (!m_dev->logged_in())
            report(kWaitLogin);
        bool stop = false;
        while (!event_set(m_dev->login_event())) {
            if (sl_event_wait(&m_stop_event, timing(wj_timing().playback_login_poll_ms)) == 1) {
                stop = true;
                break;
            }
        }
        if (stop || stopping())
            break;
        m_inner_path = !m_dev->IsMediaProtocol();
        if (inner_path())
            inner_attempt();
        else
            private_attempt();
    }
    void* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_inner_mutex);
        client = m_inner_client;
        m_inner_client = nullptr;
    }
    if (client)
        wj_net_stop_playback(client);
    sl_event_set(&m_exit);
}

// ---- private path -----------------------------------------------------------

void DevRecordPlay::private_attempt()
{
    report(kOpenStream);
    if (!OpenStream()) {
        report(kOpenFail);
        if (m_run)
            sl_event_wait(&m_stop_event, timing(wj_timing().playback_retry_ms));
        return;
    }
    report(kOpenSuccess);
    sl_event_reset(&m_send_exit);
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_open = true;
    }
    if (sl_task_add(&DevRecordPlay::SendFun, this) != 0) {
        // Without its sender the stream could not be controlled: it ends
        // and is opened again.
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_open = false;
        sl_event_set(&m_send_exit);
    }

    // The play mode of the open.
    unsigned index = 0;
    DateTime begin{}, end{};
    {
        std::lock_guard<std::mutex> lock(m_param_mutex);
        index = m_param.control_index;
        begin = m_param.begin;
        end = m_param.end;
    }
    bool control_sent = false;
    if (is_forward_control(index)) {
        control_sent = queue(kCmdControl, static_cast<uint16_t>(index), {});
        std::printf("===quobb control remote playback channel:%d, msg:%s, ret:%d\n", static_cast<int>(m_channel),
                    control_name(index).c_str(), control_sent ? 1 : 0);
    } else if (is_reverse(index)) {
        control_sent = queue(kCmdControl, static_cast<uint16_t>(index), range_body(begin, end));
        std::printf("===quobb control remote playback channel:%d, msg:%s, begin:%s, end:%s, result:%d\n",
                    static_cast<int>(m_channel), control_name(index).c_str(), date_text(begin).c_str(),
                    date_text(end).c_str(), control_sent ? 1 : 0);
    }

    {
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            open = m_open;
        }
        if (open)
            RecvStream(control_sent);
    }
    report(kClosed);

    bool was_seeking = false;
    WJNetReposDoneCallback done = nullptr;
    void* done_user = nullptr;
    {
        std::lock_guard<std::mutex> qlock(m_queue_mutex);
        std::lock_guard<std::mutex> slock(m_seek_mutex);
        m_open = false;
        was_seeking = m_seek_pending;
        m_seek_pending = false;
        m_seek_abandoned = false;
        m_seeks_unconfirmed = 0;
        std::swap(done, m_seek_callback);
        std::swap(done_user, m_seek_user);
        if (was_seeking)
            m_resume_time = 0;
        m_flowing = true;
        sl_event_set(&m_seek_done);
    }
    if (was_seeking) {
        // The next open asks for the sought range from its beginning.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memset(m_last_head, 0, sizeof(m_last_head));
    }
    m_semaphore.post(100);
    sl_event_wait(&m_send_exit, SL_EVENT_INFINITE);
    free_queue();
    m_semaphore.drain();
    // Closed only now: the send task may have written until it ended.
    {
        std::lock_guard<std::mutex> lock(m_socket_mutex);
        m_socket.CloseSocket(__LINE__);
    }
    // A seek that came to no confirmation: the next open asks for its range.
    if (done && !stopping())
        done(0, done_user);
}

bool DevRecordPlay::OpenStream()
{
    m_first_frame = false;
    const session_param block = m_dev->login_block();
    const std::string prefix = m_dev->log_prefix();
    {
        std::lock_guard<std::mutex> lock(m_socket_mutex);
        if (!m_dev->logged_in() || stopping())
            return false;
        m_socket.CloseSocket(__LINE__);
        if (!m_socket.Socket(block.real_address.c_str(), static_cast<int>(block.real_port), prefix.c_str(), true))
            return false;
    }

    WJNetRecordPlayParamEx param{};
    {
        std::lock_guard<std::mutex> lock(m_param_mutex);
        const uint64_t resume = m_resume_time.exchange(0);
        if (resume != 0)
            m_param.begin = wj::utc_date_time(resume, wj::whole_second::cut);
        param = m_param;
    }
    const std::vector<uint8_t> body = open_body(block.login_session_value, param, param.begin);
    MsgHeadWrap head(m_mode ? kCmdOpen : kCmdCaptureOpen, 0, static_cast<uint32_t>(body.size()));
    head.flags = static_cast<uint8_t>(m_dev->session_flag() & 3);
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]playback_ch_%d", static_cast<int>(m_channel));
    if (net_log_switch(gEnableRecordPlayStatus))
        net_log_write("open record %u:%u:%u\n", param.begin.hour, param.begin.minute, param.begin.second);

    reply_holder reply;
    bool received = false;
    if (m_run) {
        wj::service::connect_timing t;
        t.send_ms = timing(wj_timing().playback_send_ms);
        t.recv_ms = timing(wj_timing().playback_recv_ms);
        t.connect_ms = timing(wj_timing().playback_connect_ms);
        t.receive_buffer = kReceiveBuffer;
        if (ServiceSocket::connect_socket(m_socket, t) && m_dev->logged_in()) {
            received = m_socket.SendAndRecvMsg(head, body.data(), *reply.buf, true,
                                               m_dev->login_type() == kOwnP2PLogin, tag);
        }
    }
    const MsgHeadWrap& r = reply.buf->head;
    if (received && ServiceSocket::answers(*reply.buf, head) && r.status == 0) {
        std::printf("===quobb start remote playback channel:%d, begin:%s, end:%s\n", static_cast<int>(m_channel),
                    date_text(param.begin).c_str(), date_text(param.end).c_str());
        return true;
    }
    if (received) {
        bool final = false;
        const unsigned status = refusal_status(r.status, final);
        if (status)
            report(status);
        if (final)
            m_run = false;
    }
    std::lock_guard<std::mutex> lock(m_socket_mutex);
    m_socket.CloseSocket(__LINE__);
    return false;
}

void DevRecordPlay::RecvStream(bool control_sent)
{
    int count = 0;
    if (m_flowing) {
        ReqRecordData();
        count = 1;
    }
    const bool whole_frames = m_dev->whole_frames();
    bool encrypt_line = whole_frames;
    bool print_receive = true;
    bool repos = false;
    auto pack = std::make_unique<PackBuf>();
    FrameBuf frames;
    while (true) {
        recv_fail why = recv_fail::none;
        bool got = false;
        uint16_t type = 0;
        const uint8_t* frame = nullptr;
        uint32_t length = 0;
        bool encrypted = false;
        if (whole_frames) {
            MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
            uint32_t encrypted_length = 0;
            got = m_socket.RecvFrameV1(frames, &inner, encrypted_length, &why);
            if (got) {
                type = inner.main_cmd;
                if (type == kTypeMedia) {
                    frame = frames.frame();
                    length = frames.frame_length;
                    encrypted = encrypted_length != 0;
                }
            }
        } else {
            got = m_socket.RecvPack(*pack, &why);
            if (got) {
                type = pack->head().type;
                if (AssemblePack(frames, *pack, true)) {
                    frame = frames.frame();
                    length = frames.frame_length;
                }
            }
        }
        if (!got) {
            // Only a receive time-out keeps the stream; anything else ends it.
            if (why != recv_fail::timed_out)
                break;
            timeout_action action;
            {
                std::lock_guard<std::mutex> lock(m_seek_mutex);
                timeout_state state{m_seek_pending, m_flowing.load(), count};
                action = on_receive_timeout(state);
                m_flowing = state.flowing;
                count = state.count;
            }
            if (action == timeout_action::end_stream)
                break;
            if (action == timeout_action::request_more)
                ReqRecordData();
            else
                queue(kCmdHeartbeat, 0, {});
            if (stopping() || !m_dev->logged_in())
                break;
            continue;
        }
        count = 0;
        // A seek nobody waits for is given up here, as its caller would.
        if (seek_overdue())
            break;
        if (type != kTypeMedia) {
            if (!on_control(type, control_sent, print_receive, repos))
                break;
        } else if (frame && m_param.data_callback) {
            on_frame(frame, length, encrypt_line, print_receive, repos);
            if (encrypt_line) {
                std::printf("[%s ch:%d this:%p] [normal]playback_ch_%d, recv encrypt_frame:%d\n",
                            m_dev->log_prefix().c_str(), static_cast<int>(m_channel), static_cast<void*>(this),
                            static_cast<int>(m_channel), encrypted ? 1 : 0);
                encrypt_line = false;
            }
        }
        if (stopping() || !m_dev->logged_in())
            break;
    }
    std::lock_guard<std::mutex> lock(m_socket_mutex);
    m_socket.KillSocket(__LINE__);
}

bool DevRecordPlay::on_control(uint16_t type, bool& control_sent, bool& print_receive, bool& repos)
{
    switch (type) {
    case kTypeConfirm:
    case kTypeConfirmControl: {
        if (net_log_switch(gEnableRecordPlayStatus))
            net_log_write("%s recordplay=%p Repos OK\n", m_dev->log_prefix().c_str(), static_cast<void*>(this));
        // The first confirmation after a play mode sent at the open is that
        // mode's; any other is a seek's only while a seek waits for one,
        // and of several seeks sent only the last one's confirmation ends
        // the wait. A play mode changed later is confirmed too, and nobody
        // replays it: only a seek holds the stream for its caller's replay.
        const bool own_control = control_sent;
        control_sent = false;
        bool seek = false;
        bool abandoned = false;
        WJNetReposDoneCallback done = nullptr;
        void* done_user = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            std::memset(m_last_head, 0, sizeof(m_last_head));
            m_resume_time = 0;
            m_flowing = true;
            m_paused = false;
            std::lock_guard<std::mutex> slock(m_seek_mutex);
            if (!own_control && m_seek_pending) {
                abandoned = m_seek_abandoned;
                if (!abandoned && m_seeks_unconfirmed > 1) {
                    --m_seeks_unconfirmed;  // an earlier seek's: the last one's is to come
                } else if (!abandoned) {
                    seek = true;
                    m_seeks_unconfirmed = 0;
                    m_seek_pending = false;
                    std::swap(done, m_seek_callback);
                    std::swap(done_user, m_seek_user);
                }
            }
        }
        // A confirmation of a seek that its caller gave up: the stream is
        // opened again at the sought range instead.
        if (abandoned)
            return false;
        print_receive = true;
        repos = true;
        if (seek) {
            // Held until the caller replays. A stop sets the stop event
            // before the resume event: one that came before this reset is
            // seen below, one after it wakes the wait.
            sl_event_reset(&m_resume_event);
            sl_event_set(&m_seek_done);
            if (done && !stopping())
                done(1, done_user);
            if (!stopping())
                sl_event_wait(&m_resume_event, SL_EVENT_INFINITE);
        }
        return true;
    }
    case kTypeEnd: {
        uint8_t last[40];
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            std::memcpy(last, m_last_head, sizeof(last));
        }
        std::printf("===quobb file_end remote playback channel:%d, type:%c, time:%s\n", static_cast<int>(m_channel),
                    last[4] ? static_cast<char>(last[4]) : ' ',
                    wj::utc_date_text(head_time(last), wj::whole_second::nearest).c_str());
        report(kRecordEnd);
        on_no_data();
        return true;
    }
    case kTypeNoData:
        report(kNoData);
        on_no_data();
        return true;
    case kTypeNoBandwidth:
        report(kNoBandwidth);
        return true;
    default:
        return true;
    }
}

bool DevRecordPlay::deliver(void* frame, unsigned length, bool& more_asked)
{
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_delivering = true;
    }
    const bool taken = m_param.data_callback(frame, length, m_param.user_data);
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_delivering = false;
    more_asked = m_more_asked;
    m_more_asked = false;
    return taken;
}

void DevRecordPlay::request_more()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_paused)
        return;
    m_flowing = true;
    queue(kCmdMore, kSubMore, {});
}

void DevRecordPlay::on_no_data()
{
    // Paused before the caller hears of it: a request for more during this
    // delivery, or made as soon as it is seen, is moot: nothing more comes
    // until a frame or a confirmed seek.
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_paused = true;
        m_flowing = false;
    }
    bool more_asked = false;
    if (m_param.data_callback && !deliver(nullptr, 0, more_asked) && m_mode == 1)
        queue(kCmdMore, kSubFull, {});
}

void DevRecordPlay::deliver_control_frame(const uint8_t* received_head)
{
    uint8_t head[40];
    uint32_t number = 0;
    if (m_param.leading_control_frame0) {
        m_param.leading_control_frame0 = 0;
    } else if (m_param.leading_control_frame1) {
        m_param.leading_control_frame1 = 0;
        number = 1;
    } else {
        return;
    }
    control_frame(received_head, number, head);
    bool more_asked = false;
    deliver(head, 0, more_asked);
    if (more_asked && m_mode == 1)
        request_more();
}

void DevRecordPlay::on_frame(const uint8_t* frame, uint32_t length, bool, bool& print_receive, bool repos)
{
    if (!m_first_frame) {
        m_first_frame = true;
        report(kFrameArrived);
        deliver_control_frame(frame);
    }
    m_paused = false;
    const char type = static_cast<char>(frame[4]);
    const uint64_t time = head_time(frame);
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memcpy(m_last_head, frame, sizeof(m_last_head));
    }
    if (type == 'I' || type == 'V')
        m_resume_time = time;
    if (print_receive && type != 'A') {
        print_receive = false;
        std::printf("===quobb receive remote playback channel:%d, %s, is_repos:%d, type:%c, no:%d, time:%lld\n",
                    static_cast<int>(m_channel), wj::utc_date_text(time, wj::whole_second::nearest).c_str(),
                    repos ? 1 : 0, type,
                    static_cast<int>(wjmsg::get_u32(frame + 8)), static_cast<long long>(time));
    }
    bool more_asked = false;
    const bool taken = deliver(const_cast<uint8_t*>(frame), length, more_asked);
    if (m_mode == 0) {
        m_flowing = false;
    } else if (!taken) {
        // Refused: full. A request for more made before the refusal is
        // outdated; the caller asks again once it has room.
        if (m_flowing) {
            queue(kCmdMore, kSubFull, {});
            m_flowing = false;
        }
    } else if (more_asked) {
        request_more();
    }
}

bool DevRecordPlay::queue(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body)
{
    queued_message m{MsgHeadWrap(main, sub, static_cast<uint32_t>(body.size())), body};
    m.head.flags = static_cast<uint8_t>(m_dev->session_flag() & 3);
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    if (!m_open)
        return false;
    m_queue.push_back(std::move(m));
    m_semaphore.post(1);
    return true;
}

void DevRecordPlay::free_queue()
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queue.clear();
}

long DevRecordPlay::SendFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevRecordPlay*>(self)->SendLoop();
    return 0;
}

void DevRecordPlay::SendLoop()
{
    const std::string prefix = m_dev->log_prefix();
    while (true) {
        m_semaphore.wait(CountingSemaphore::kForever);
        queued_message m{MsgHeadWrap(MsgHeadWrap::zero_t{}), {}};
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            if (!m_open)
                break;
            if (!m_queue.empty()) {
                m = std::move(m_queue.front());
                m_queue.pop_front();
                have = true;
            }
        }
        if (have) {
            if (net_log_switch(gEnableRecordPlayStatus))
                net_log_write("%s ch:%d, recordplay=%p SendMsg type=%u, subtype=%u\n", prefix.c_str(),
                              static_cast<int>(m_channel), static_cast<void*>(this), m.head.main_cmd, m.head.sub_cmd);
            if (!m_socket.SendMsg(m.head, m.body.empty() ? nullptr : m.body.data())) {
                std::lock_guard<std::mutex> lock(m_socket_mutex);
                m_socket.KillSocket(__LINE__);
                break;
            }
        }
        if (stopping())
            break;
    }
    sl_event_set(&m_send_exit);
}

// ---- the callers' controls ----------------------------------------------------

void DevRecordPlay::ReqRecordData()
{
    if (m_mode == 0)
        return;
    if (inner_path()) {
        // The client lives until the task ends, which only the stop brings
        // about; it is asked outside the lock, since from its own io thread
        // the request runs at once and may report a status.
        void* client = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_inner_mutex);
            client = m_inner_client;
        }
        if (m_frames && client)
            wj_net_remote_playback_request_more(client, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (m_delivering) {
            m_more_asked = true;
            return;
        }
    }
    request_more();
}

void DevRecordPlay::ReposRecordData(const ReposRecordDataReq* request, int index)
{
    if (inner_path() || !begin_seek(request, index, nullptr, nullptr))
        return;
    if (sl_event_wait(&m_seek_done, timing(wj_timing().playback_seek_ms)) == 1)
        return;
    // Never confirmed: the seek is given up and the stream opened again at
    // the sought range, so a late confirmation cannot hold the stream.
    bool abandon = false;
    {
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        abandon = m_seek_pending;
        if (abandon)
            m_seek_abandoned = true;
    }
    if (abandon) {
        {
            std::lock_guard<std::mutex> lock(m_socket_mutex);
            m_socket.KillSocket(__LINE__);
        }
        // A receive loop still held by an earlier seek goes on to its end.
        sl_event_set(&m_resume_event);
    }
}

void DevRecordPlay::ReposRecordDataAsync(const ReposRecordDataReq* request, WJNetReposDoneCallback done, void* user)
{
    if (!inner_path() && begin_seek(request, -1, done, user))
        return;
    if (done)
        done(0, user);
}

// A seek sent on an open stream: true, and its callback (if any) comes
// once; false when nothing was sent (the next open uses the new range). A
// seek still waiting for its confirmation is overtaken: its callback comes
// now, unconfirmed.
bool DevRecordPlay::begin_seek(const ReposRecordDataReq* request, int index, WJNetReposDoneCallback done, void* user)
{
    {
        std::lock_guard<std::mutex> lock(m_param_mutex);
        m_param.begin = request->begin;
        m_param.end = request->end;
    }
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        open = m_open;
    }
    if (!open) {
        m_resume_time = 0;
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::memset(m_last_head, 0, sizeof(m_last_head));
        return false;
    }
    sl_event_reset(&m_seek_done);
    WJNetReposDoneCallback earlier = nullptr;
    void* earlier_user = nullptr;
    {
        // Before it is sent: the confirmation may come at once.
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        m_seek_pending = true;
        m_seek_abandoned = false;
        ++m_seeks_unconfirmed;
        m_seek_sent_ms = wjsvc::now_ms();
        earlier = m_seek_callback;
        earlier_user = m_seek_user;
        m_seek_callback = done;
        m_seek_user = user;
    }
    if (earlier)
        earlier(0, earlier_user);
    const std::vector<uint8_t> range = range_body(request->begin, request->end);
    bool queued = false;
    if (m_mode == 0) {
        queued = queue(kCmdCaptureSeek, 0, range);
    } else if (index < 0) {
        queued = queue(kCmdSeek, 0, range);
    } else {
        queued = queue(kCmdControl, static_cast<uint16_t>(index), range);
        if (queued) {
            std::lock_guard<std::mutex> lock(m_param_mutex);
            m_param.control_index = static_cast<unsigned char>(index);
        }
    }
    std::printf("===quobb repos remote playback channel:%d, begin:%s, end:%s, result:%d\n",
                static_cast<int>(m_channel), date_text(request->begin).c_str(), date_text(request->end).c_str(),
                queued ? 1 : 0);
    if (queued && net_log_switch(gEnableRecordPlayStatus))
        net_log_write("repos record %u:%u:%u\n", request->begin.hour, request->begin.minute, request->begin.second);
    if (queued)
        return true;
    // Not sent (the stream closed meanwhile): its callback, unless the
    // stream's end took it already, is the caller's to make.
    std::lock_guard<std::mutex> lock(m_seek_mutex);
    if (m_seeks_unconfirmed > 0)
        --m_seeks_unconfirmed;
    m_seek_pending = m_seeks_unconfirmed > 0;
    if (m_seek_callback == done && m_seek_user == user) {
        m_seek_callback = nullptr;
        m_seek_user = nullptr;
        return false;
    }
    return true;
}

bool DevRecordPlay::seek_overdue()
{
    std::lock_guard<std::mutex> lock(m_seek_mutex);
    if (!m_seek_pending || m_seek_abandoned ||
        wjsvc::now_ms() - m_seek_sent_ms < timing(wj_timing().playback_seek_ms))
        return false;
    m_seek_abandoned = true;
    return true;
}

void DevRecordPlay::ReqRecordPlayCtrol(uint16_t index)
{
    if (inner_path())
        return;
    const bool queued = queue(kCmdControl, index, {});
    if (queued) {
        {
            std::lock_guard<std::mutex> lock(m_param_mutex);
            m_param.control_index = static_cast<unsigned char>(index);
        }
        std::lock_guard<std::mutex> lock(m_seek_mutex);
        m_flowing = true;
    }
    std::printf("===quobb control remote playback channel:%d, msg:%s, ret:%d\n", static_cast<int>(m_channel),
                control_name(index).c_str(), queued ? 1 : 0);
}

void DevRecordPlay::ReplayRecordData()
{
    if (inner_path())
        return;
    sl_event_set(&m_resume_event);
}

void DevRecordPlay::Stop()
{
    m_frames = false;
    m_run = false;
    sl_event_set(&m_stop_event);
    m_key_fetcher.stop();
    {
        std::lock_guard<std::mutex> lock(m_socket_mutex);
        m_socket.KillSocket(__LINE__);
    }
    sl_event_set(&m_resume_event);
    m_semaphore.post(5);
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
    free_queue();
}

// ---- inner path -----------------------------------------------------------------

void DevRecordPlay::inner_attempt()
{
    m_frames = false;
    InnerSessionJson session;
    if (session.fetch(m_key_fetcher)) {
        unsigned index = 0;
        void* client = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_inner_mutex);
            index = ++m_session_index;
            m_inner_running = true;
            client = m_inner_client;
        }
        Json::Value members = session.members(*m_dev, index, client == nullptr);
        session.wipe_key();
        if (client) {
            std::string json = InnerSessionJson::text(members, false);
            wj_net_update_session_info(client, json.c_str());
            std::fill(json.begin(), json.end(), '\0');
        } else {
            WJNetRecordPlayParamEx param{};
            {
                std::lock_guard<std::mutex> lock(m_param_mutex);
                param = m_param;
            }
            std::string json = start_json(std::move(members), param);
            wj_net_playback_request request{json.c_str(), &DevRecordPlay::http_status_callback_fun,
                                            &DevRecordPlay::http_data_callback_fun, this, {0, 0}};
            if (m_param.leading_control_frame0) {
                request.leading_control_frame[0] = m_param.leading_control_frame0;
                m_param.leading_control_frame0 = 0;
            } else if (m_param.leading_control_frame1) {
                request.leading_control_frame[1] = m_param.leading_control_frame1;
                m_param.leading_control_frame1 = 0;
            }
            client = wj_net_start_remote_playback(&request);
            std::fill(json.begin(), json.end(), '\0');
            std::lock_guard<std::mutex> lock(m_inner_mutex);
            m_inner_client = client;
            if (!client)
                m_inner_running = false;
        }
        if (!client) {
            // The client could not start: the attempt fails like an open
            // that failed, and is tried again after the same pause.
            report(kOpenFail);
            if (m_run)
                sl_event_wait(&m_stop_event, timing(wj_timing().playback_retry_ms));
            return;
        }
        while (m_inner_running) {
            if (sl_event_wait(&m_stop_event, timing(wj_timing().playback_inner_wait_ms)) == 1 ||
                !m_dev->logged_in())
                break;
        }
    }
    report(kClosed);
}

void DevRecordPlay::http_status_callback_fun(const char* status_json, void* user)
{
    auto* self = static_cast<DevRecordPlay*>(user);
    const wj::service::callback_scope scope(self);
    Json::Value v;
    if (!status_json || !wj::json_parse(status_json, v))
        return;
    const std::string status = wj::json_text(wj::json_member(v, "status"));
    if (status == "network closed") {
        self->m_frames = false;
        std::lock_guard<std::mutex> lock(self->m_inner_mutex);
        if (wj::link::InnerLink::ends_session(v, self->m_session_index))
            self->m_inner_running = false;
    } else if (status == "network frame arrieved") {
        self->m_frames = true;
    }
    if (net_log_switch(gEnableRecordPlayStatus))
        net_log_write("%s ch:%d recordplay=%p %s\n", self->m_dev->log_prefix().c_str(),
                      static_cast<int>(self->m_channel), static_cast<void*>(self), status_json);
    if (self->m_param.json_status_callback)
        self->m_param.json_status_callback(status_json, self->m_param.user_data);
}

bool DevRecordPlay::http_data_callback_fun(const char* data, int length, void* user)
{
    auto* self = static_cast<DevRecordPlay*>(user);
    const wj::service::callback_scope scope(self);
    if (!self->m_param.data_callback)
        return true;
    return self->m_param.data_callback(const_cast<char*>(data), static_cast<unsigned>(length < 0 ? 0 : length),
                                       self->m_param.user_data);
}
