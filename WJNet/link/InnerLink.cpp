#include "link/InnerLink.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include <json/value.h>

#include "DevConnection.h"
#include "HttpAPI/GetPrivateKey.h"
#include "HttpAPI/InnerSessionJson.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"
#include "link/InnerPoll.h"
#include "link/MessageLink.h"

namespace wj {
namespace link {

namespace {

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// The session index a status carries (0 when none).
unsigned session_index_of(const Json::Value& status)
{
    const Json::Value& v = json_member(status, "session_index");
    if (v.isString())
        return static_cast<unsigned>(std::strtoul(v.asCString(), nullptr, 10));
    const long long n = json_int(v, 0);
    return n < 0 || n > UINT_MAX ? 0 : static_cast<unsigned>(n);
}

// A test seam (InnerLink::set_request_more_hook, set_start_hook): the
// product looks at the armed flag with one relaxed load and takes the
// mutex, which keeps the hook and its user together, only when a hook is
// set: where none ever is, it pays nothing more. A hook set on another
// thread is seen by the calls that come after it there.
class test_seam {
public:
    void set(void (*hook)(void*), void* user)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = hook;
        m_user = user;
        m_armed.store(hook != nullptr, std::memory_order_relaxed);
    }
    void run()
    {
        if (!m_armed.load(std::memory_order_relaxed))
            return;
        void (*hook)(void*) = nullptr;
        void* user = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_hook;
            user = m_user;
        }
        if (hook)
            hook(user);
    }

private:
    std::atomic<bool> m_armed{false};
    std::mutex m_mutex;  // guards the hook and its user
    void (*m_hook)(void*) = nullptr;
    void* m_user = nullptr;
};

test_seam g_more_seam;
test_seam g_start_seam;

// The end of its data that a client's status tells, if any.
stream_end end_of(const std::string& status)
{
    if (status == "file net end")
        return stream_end::data_end;
    if (status == "record no data")
        return stream_end::no_data;
    if (status == "download store fail")
        return stream_end::store_failed;
    return stream_end::none;
}

// A playback client's handle as the stream and its requests for more hold
// it: the last holder frees it. The stream's finish stops the client first
// (on the service's task), so freeing the handle waits for nothing and may
// happen on any thread, an io thread included.
struct PlaybackHandle {
    explicit PlaybackHandle(wj_net_handle h) : handle(h) {}
    ~PlaybackHandle() { wj_net_stop_playback(handle); }
    PlaybackHandle(const PlaybackHandle&) = delete;
    PlaybackHandle& operator=(const PlaybackHandle&) = delete;
    const wj_net_handle handle;
};

// One media stream over an inner stream client.
class InnerStream : public MediaStream {
public:
    InnerStream(DevConnection& connection, const stream_open& open, const stream_events& events,
                sl_event* stop_event)
        : m_connection(connection), m_open(open), m_events(events), m_stop_event(stop_event), m_key(&connection)
    {
    }
    ~InnerStream() override { finish(); }

    void prepare() override { m_key.set_channel(m_open.channel); }
    void attempt() override;
    void stop() override
    {
        m_frames = false;
        m_key.stop();
        wake();
    }
    void finish() override { finish_whole(); }
    bool finish_whole() override;
    void end_attempt() override;
    bool send_frame(const uint8_t* frame, uint32_t length, bool) override;
    bool send_heartbeat() override { return true; }
    bool send_message(uint16_t, uint16_t, const std::vector<uint8_t>&) override { return false; }
    void request_more() override;

private:
    static void status_fun(const char* text, void* user);
    static bool data_fun(const char* data, int length, void* user);
    static int download_data_fun(const char* data, int length, void* user);
    bool logged_in() const { return sl_event_wait(m_connection.login_event(), 0) == 1; }
    bool stop_set() const { return sl_event_wait(m_stop_event, 0) == 1; }
    wj_net_handle start(const std::string& text);
    // The wait of an attempt until its session ends (woken at the end when
    // the open asks for it); the end the client gave, if any.
    stream_end wait_for_end();
    bool downloads() const
    {
        return m_open.kind == stream_kind::download_by_file || m_open.kind == stream_kind::download_by_time;
    }
    // Wakes a waiting attempt to look again.
    void wake()
    {
        { std::lock_guard<std::mutex> lock(m_session_mutex); }
        m_session_cond.notify_all();
    }

    DevConnection& m_connection;
    const stream_open m_open;
    const stream_events m_events;
    sl_event* const m_stop_event;
    GetPrivateKey m_key;

    std::mutex m_session_mutex;
    unsigned m_session_index = 0;
    std::atomic<bool> m_running{false};
    std::condition_variable m_session_cond;
    stream_end m_end = stream_end::none;
    // The client's frames have begun ("network frame arrieved") and not
    // ended ("network closed"): a playback client takes requests for more.
    std::atomic<bool> m_frames{false};

    std::mutex m_client_mutex;
    wj_net_handle m_client = nullptr;
    std::shared_ptr<PlaybackHandle> m_playback;  // the owner of m_client for a playback client
    // A client is being started: its handle is not kept yet, though its
    // first statuses and frames may already have come (m_client_mutex).
    bool m_starting = false;
    bool m_more_pending = false;  // a request for more came meanwhile
    std::condition_variable m_client_kept;
};

wj_net_handle InnerStream::start(const std::string& text)
{
    if (m_open.kind == stream_kind::playback) {
        wj_net_playback_request request{text.c_str(), &InnerStream::status_fun, &InnerStream::data_fun, this, {0, 0}};
        if (m_open.inner_leading)
            m_open.inner_leading(request.leading_control_frame);
        return wj_net_start_remote_playback(&request);
    }
    if (downloads()) {
        const wj_net_download_request request{text.c_str(), &InnerStream::status_fun, &InnerStream::download_data_fun,
                                              this};
        return m_open.kind == stream_kind::download_by_time ? wj_net_start_download_by_time(&request)
                                                            : wj_net_start_download_by_file(&request);
    }
    const wj_net_stream_request request{text.c_str(), &InnerStream::status_fun, &InnerStream::data_fun, this};
    switch (m_open.kind) {
    case stream_kind::playback:
    case stream_kind::api_poll:
    case stream_kind::download_by_file:
    case stream_kind::download_by_time:
        break;
    case stream_kind::preview:
        return wj_net_start_preview(&request);
    case stream_kind::talk_to_device:
        return wj_net_start_talk_to_device(&request);
    case stream_kind::talk_to_channel:
        return wj_net_start_talk_to_channel(&request);
    }
    return nullptr;
}

void InnerStream::attempt()
{
    m_frames = false;
    InnerSessionJson session;
    if (!session.fetch(m_key)) {
        session.wipe_key();
        m_events.step(stream_step::key_failed, step_info{});
        return;
    }
    unsigned index = 0;
    {
        std::lock_guard<std::mutex> lock(m_session_mutex);
        index = ++m_session_index;
        m_running = true;
        m_end = stream_end::none;
    }
    // Only this task sets or swaps the handle: it is used outside the lock
    // (a start or update may wait for an io thread).
    wj_net_handle client = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        client = m_client;
    }
    const bool fresh = client == nullptr;
    Json::Value v = session.members(m_connection, index, fresh);
    std::string text;
    if (fresh && m_open.inner_start_text) {
        text = m_open.inner_start_text(std::move(v));
    } else {
        if (m_open.inner_members)
            m_open.inner_members(v, fresh);
        text = InnerSessionJson::text(v, m_open.compact);
    }
    session.wipe_key();
    bool started = true;
    if (!fresh) {
        wj_net_update_session_info(client, text.c_str());
    } else {
        {
            std::lock_guard<std::mutex> lock(m_client_mutex);
            m_starting = true;
        }
        client = start(text);
        g_start_seam.run();
        std::shared_ptr<PlaybackHandle> playback;
        if (client && m_open.kind == stream_kind::playback)
            playback = std::make_shared<PlaybackHandle>(client);
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(m_client_mutex);
            m_client = client;
            m_playback = std::move(playback);
            m_starting = false;
            more = m_more_pending;
            m_more_pending = false;
        }
        m_client_kept.notify_all();
        started = client != nullptr;
        if (more)
            request_more();
    }
    wipe(text);
    if (!started) {
        {
            std::lock_guard<std::mutex> session_lock(m_session_mutex);
            m_running = false;
        }
        m_events.step(stream_step::start_failed, step_info{});
        return;
    }
    step_info ended;
    ended.end = wait_for_end();
    m_events.step(stream_step::ended, ended);
}

stream_end InnerStream::wait_for_end()
{
    if (!m_open.inner_wake_at_end) {
        while (m_running.load() && logged_in())
            if (sl_event_wait(m_stop_event, m_open.inner_wait_ms->load()) == 1)
                break;
    } else {
        const auto wait = std::chrono::milliseconds(m_open.inner_wait_ms->load());
        std::unique_lock<std::mutex> lock(m_session_mutex);
        while (m_running.load() && !stop_set()) {
            m_session_cond.wait_for(lock, wait, [this] { return !m_running.load() || stop_set(); });
            if (!logged_in())
                break;
        }
    }
    std::lock_guard<std::mutex> lock(m_session_mutex);
    return m_end;
}

void InnerStream::end_attempt()
{
    {
        std::lock_guard<std::mutex> lock(m_session_mutex);
        m_running = false;
    }
    m_session_cond.notify_all();
}

// The client takes the frame or drops it; the talk goes on either way.
// The talk's sending task (never an io thread): the client's first frame,
// which lets the talk send, may come before its start has handed back its
// handle, so a frame waits until the handle is kept (the start waits for
// nothing of this task).
bool InnerStream::send_frame(const uint8_t* frame, uint32_t length, bool)
{
    std::unique_lock<std::mutex> lock(m_client_mutex);
    m_client_kept.wait(lock, [this] { return !m_starting; });
    if (m_client)
        wj_net_send_talk_data(m_client, reinterpret_cast<const char*>(frame), static_cast<int>(length));
    return true;
}

bool InnerStream::finish_whole()
{
    wj_net_handle client = nullptr;
    std::shared_ptr<PlaybackHandle> playback;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        std::swap(client, m_client);
        std::swap(playback, m_playback);
    }
    if (!client)
        return true;
    if (m_open.kind == stream_kind::preview)
        wj_net_stop_preview(client);
    else if (playback)
        // The client stops here; its handle goes with its last holder, a
        // request for more under way or, most often, this one.
        wj_net_pause_remote_playback(client);
    else if (downloads())
        return wj_net_stop_download(client) != wj_net_download_not_whole;
    else
        wj_net_stop_talk(client);
    return true;
}

// The request holds the client's handle while it asks: a finish meanwhile
// (the service's task, at the end of its attempts or when a new link
// replaces this stream) stops the client but leaves the handle to the
// request to free. It asks outside the lock, since from the client's own
// io thread the request runs at once and may report a status. One that
// comes after the client's first frame but before its start handed back
// the handle is kept and made as soon as the handle is (it may come on an
// io thread the start waits for, so it cannot wait for the start).
void InnerStream::request_more()
{
    std::shared_ptr<PlaybackHandle> client;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        if (m_starting && m_frames) {
            m_more_pending = true;
            return;
        }
        client = m_playback;
    }
    if (m_frames && client) {
        g_more_seam.run();
        wj_net_remote_playback_request_more(client->handle, 0);
    }
}

void InnerStream::status_fun(const char* text, void* user)
{
    auto* self = static_cast<InnerStream*>(user);
    Json::Value v;
    if (!text || !json_parse(text, v) || !v.isObject())
        return;
    const std::string status = json_text(json_member(v, "status"));
    if (status == "network closed")
        self->m_frames = false;
    else if (status == "network frame arrieved")
        self->m_frames = true;
    // The end statuses are the download clients' own: a playback client
    // also says "file net end" and goes on with the session.
    const stream_end end = self->downloads() ? end_of(status) : stream_end::none;
    {
        std::lock_guard<std::mutex> lock(self->m_session_mutex);
        if (end != stream_end::none) {
            // A store failure outweighs an end that came with it.
            if (self->m_end != stream_end::store_failed)
                self->m_end = end;
            self->m_running = false;
        } else if (InnerLink::ends_session(v, self->m_session_index)) {
            self->m_running = false;
        }
    }
    self->m_session_cond.notify_all();
    if (self->m_events.status)
        self->m_events.status(text, v);
}

bool InnerStream::data_fun(const char* data, int length, void* user)
{
    auto* self = static_cast<InnerStream*>(user);
    return self->m_events.data ? self->m_events.data(data, length) : true;
}

// A download client stores the frame when the answer is not 0.
int InnerStream::download_data_fun(const char* data, int length, void* user)
{
    return data_fun(data, length, user) ? 1 : 0;
}

}  // namespace

void InnerLink::set_request_more_hook(void (*hook)(void* user), void* user) { g_more_seam.set(hook, user); }

void InnerLink::set_start_hook(void (*hook)(void* user), void* user) { g_start_seam.set(hook, user); }

bool InnerLink::ends_session(const Json::Value& status, unsigned current)
{
    return json_text(json_member(status, "status")) == "network closed" && session_index_of(status) >= current;
}

std::unique_ptr<MediaStream> InnerLink::media_stream(const stream_open& open, const stream_events& events,
                                                     sl_event* stop_event)
{
    if (open.message_only)
        return MessageLink::message_stream(m_connection, open, events, stop_event);
    if (open.kind == stream_kind::api_poll)
        return inner_poll(m_connection, open, events, stop_event);
    return std::make_unique<InnerStream>(m_connection, open, events, stop_event);
}

}  // namespace link
}  // namespace wj
