#include "HttpAPI/conn_http_or_https.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <json/value.h>
#include <json/writer.h>

#include "WJTiming.h"
#include "HttpAPI/crypto/http_auth.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/message/probe_message.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace WJNetNS {

namespace {

const char kLogoutTarget[] = "/API/Web/Logout";
// The longest reply body the connection takes: its replies are small JSON
// texts (login, device and channel information, events).
constexpr std::size_t kReplyLimit = 16u * 1024u * 1024u;

std::chrono::milliseconds ms(unsigned value) { return std::chrono::milliseconds(value); }
std::chrono::milliseconds step_deadline() { return ms(wj_timing().http_api_step_ms.load()); }
std::chrono::milliseconds read_deadline() { return ms(wj_timing().http_api_read_ms.load()); }

// The "oem_type" of an OEM name; 0 for none.
int oem_value(const std::string& name)
{
    static const struct {
        const char* name;
        int value;
    } table[] = {{"B09", 116}, {"B14", 144}, {"B25", 148}, {"B07", 221}, {"B52", 313}};
    for (const auto& e : table)
        if (name == e.name)
            return e.value;
    return 0;
}

const char* main_target(uint32_t stage, bool device_kind)
{
    switch (stage) {
    case stage_login_range:
        return "/API/Login/Range";
    case stage_login:
        return "/API/Web/Login";
    case stage_device_info:
        return "/API/Login/DeviceInfo/Get";
    case stage_channel_info:
        return "/API/Login/ChannelInfo/Get";
    default:
        return device_kind ? "/API/switch/Event/Check" : "/API/Event/Check";
    }
}

// A reply allows the connection to be kept only with 200 and keep-alive.
template <class Response>
bool close_after(const Response& reply)
{
    return !(reply.result_int() == 200 && reply.keep_alive());
}

template <class Response>
std::string field_value(const Response& reply, const char* name)
{
    const auto it = reply.find(name);
    return it == reply.end() ? std::string() : std::string(it->value());
}

// Whether a 200 answer to a login stage holds what the stage asks for,
// whatever the device: the login its session's cookie and token, the
// device information the device's type, the channel information its
// channel list. (The answer to the stage before never holds it: it is how
// a late second answer to that stage is told from the stage's own.) An
// event check's answer, which may hold anything the device reports, never
// holds the channel list: that is the channel information's answer again.
template <class Response>
bool holds_its_stage(const Response& reply, uint32_t stage)
{
    const auto data_member = [&](const char* name) {
        Json::Value v;
        return wj::json_parse(reply.body(), v) && !wj::json_member(wj::json_member(v, "data"), name).isNull();
    };
    switch (stage) {
    case stage_login:
        return !cookie_pair(field_value(reply, "Set-Cookie")).empty() && !field_value(reply, "X-csrftoken").empty();
    case stage_device_info:
        return data_member("dev_type");
    case stage_channel_info:
        return data_member("channel_param");
    case stage_event_check:
        return !data_member("channel_param");
    default:
        return true;
    }
}

}  // namespace

const char* conn_stage_name(uint32_t stage)
{
    switch (stage) {
    case stage_login_range:
        return "stage_login_range";
    case stage_login:
        return "stage_login";
    case stage_device_info:
        return "stage_device_info";
    case stage_channel_info:
        return "stage_channel_info";
    case stage_event_check:
        return "stage_event_check";
    case stage_heart_beat:
        return "stage_heart_beat";
    case stage_private_key:
        return "stage_private_key";
    default:
        return "stage_unknown";
    }
}

std::string http_login_body(const session_param& param)
{
    Json::Value data;  // null unless a member is set
    if (const int oem = oem_value(param.oem_name))
        data["oem_type"] = oem;
    if (!param.remote_terminal_info.empty())
        data["remote_terminal_info"] = param.remote_terminal_info;
    Json::Value root(Json::objectValue);
    root["data"] = data;
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, root);
}

std::string next_event_check_body(const std::string& current, const std::string& reply)
{
    const std::size_t r = reply.rfind("reader_id");
    if (r == std::string::npos)
        return current;
    const std::size_t s = reply.find("sequence", r);
    if (s == std::string::npos)
        return current;
    const std::size_t l = reply.find("lap_number", s);
    if (l == std::string::npos)
        return current;
    const std::size_t q = reply.rfind('"', r);
    const std::size_t e = reply.find('}', l);
    if (q == std::string::npos || e == std::string::npos)
        return current;
    std::string next = "{\"version\":\"1.0\",\"data\":{" + reply.substr(q, e - q) +
                       ",\"subscribe_record_sign\":true,\"subscribe_intelligence\":true}}";
    // A body the device cannot read (a reader position that is no plain
    // run of members, or one too long for the request) keeps the last one.
    Json::Value parsed;
    if (next.size() > 255 || !wj::json_parse(next, parsed) || !parsed.isObject())
        return current;
    return next;
}

std::string cookie_pair(const std::string& set_cookie)
{
    std::string pair = set_cookie.substr(0, set_cookie.find(';'));
    const auto first = pair.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = pair.find_last_not_of(" \t");
    return pair.substr(first, last - first + 1);
}

conn_http_or_https::conn_http_or_https(http_conn_reporter* session, wj::io_service& io, bool tls)
    : m_session(session), m_io(io), m_tls(tls), m_resolver(io.get_io_context()), m_heart_timer(io.get_io_context())
{
}

conn_http_or_https::~conn_http_or_https() = default;

void conn_http_or_https::prepare(request& req, const char* target, const std::string& body)
{
    req.target(target);
    req.body() = body;
    req.prepare_payload();
    if (!m_param.cookie.empty() && !m_param.csrf_token.empty()) {
        req.set(http::field::cookie, m_param.cookie);
        req.set("X-csrftoken", m_param.csrf_token);
        req.erase(http::field::authorization);
    }
}

void conn_http_or_https::start(session_param param)
{
    m_self = shared_from_this();
    m_param = std::move(param);
    m_param.cookie.clear();
    m_param.csrf_token.clear();
    m_tls = m_param.protocol == "https";
    for (request* req : {&m_main_request, &m_heart_request}) {
        wj::http_request_start(*req, http::verb::post, std::string(), wj::host_field(m_param.real_address));
        req->set(http::field::content_type, "application/json");
    }
    auto self = shared_from_this();
    wj::http_resolve(m_resolver, m_param.real_address, std::to_string(m_param.real_port),
                     [self](const error_code& ec, tcp::resolver::results_type results) {
                         self->on_resolve(ec, std::move(results));
                     });
}

void conn_http_or_https::on_resolve(const error_code& ec, tcp::resolver::results_type results)
{
    if (m_stopped)
        return;
    if (ec)
        return fail(ec, "on_resolve err");
    m_endpoints = std::move(results);
    connect(true);
}

conn_http_or_https::which conn_http_or_https::identify(const stream_ptr& s) const
{
    if (s && s == m_main)
        return main_stream;
    if (s && s == m_heart)
        return heart_stream;
    return neither;
}

void conn_http_or_https::close(stream_ptr& s)
{
    if (!s)
        return;
    s->pipe->close();
    s.reset();
}

std::string conn_http_or_https::pin_name() const
{
    if (!m_param.tls_pin_id.empty())
        return wj::tls_pin_name(m_param.tls_pin_id, "", 0);
    return wj::tls_pin_name("", m_param.real_address, m_param.real_port);
}

void conn_http_or_https::connect(bool main)
{
    (main ? m_main_queue : m_heart_queue).clear();
    stream_ptr& slot = main ? m_main : m_heart;
    if (!slot) {
        auto s = std::make_shared<stream>();
        s->pipe = std::make_unique<wj::http_pipe>(m_io.get_io_context(),
                                                  m_tls ? &ssl_context_manager::context() : nullptr);
        slot = std::move(s);
    }
    stream_ptr s = slot;
    s->debug_message.clear();
    if (m_param.own_p2p_login)
        s->debug_message = wjprobe::build_debug_preamble(m_tls ? "conn_https" : "conn_http",
                                                         main ? conn_stage_name(m_main_stage) : "stage_heart_beat");
    s->pipe->expires_after(step_deadline());
    auto self = shared_from_this();
    s->pipe->connect(m_endpoints, [self, s](const error_code& ec, const tcp::endpoint&) { self->on_connect(s, ec); });
}

void conn_http_or_https::on_connect(const stream_ptr& s, const error_code& ec)
{
    if (m_stopped)
        return;
    if (identify(s) == neither) {
        stream_ptr gone = s;
        return close(gone);
    }
    if (ec)
        return fail(ec, "on_connect err");
    if (s->debug_message.empty())
        return after_debug_message(s);
    s->pipe->expires_after(step_deadline());
    auto self = shared_from_this();
    s->pipe->write_raw(s->debug_message, [self, s](const error_code& e) {
        if (self->m_stopped)
            return;
        if (self->identify(s) == neither) {
            stream_ptr gone = s;
            return close(gone);
        }
        if (e)
            return self->fail(e, "write p2p_wj_dbg_msg err");
        self->after_debug_message(s);
    });
}

void conn_http_or_https::after_debug_message(const stream_ptr& s)
{
    if (!s->pipe->tls())
        return send_first(s);
    // The device's key is held against its pin: a changed key is refused.
    wj::tls_peer_check peer;
    peer.host = m_param.real_address;
    peer.pin_name = pin_name();
    s->pipe->expires_after(step_deadline());
    auto self = shared_from_this();
    s->pipe->handshake(peer, [self, s](const error_code& e) { self->on_handshake(s, e); });
}

void conn_http_or_https::on_handshake(const stream_ptr& s, const error_code& ec)
{
    if (m_stopped)
        return;
    if (identify(s) == neither) {
        stream_ptr gone = s;
        return close(gone);
    }
    if (ec)
        return fail(ec, "on_handshake err");
    send_first(s);
}

void conn_http_or_https::send_first(const stream_ptr& s)
{
    s->ready = true;
    if (identify(s) == main_stream)
        send_main();
    else
        send_heart_beat(true);
}

void conn_http_or_https::send_main()
{
    const uint32_t stage = m_main_stage;
    if (stage == stage_login)
        prepare(m_main_request, main_target(stage, m_device_kind), http_login_body(m_param));
    else if (stage == stage_event_check)
        prepare(m_main_request, main_target(stage, m_device_kind), m_event_check_body);
    else
        prepare(m_main_request, main_target(stage, m_device_kind), std::string());
    // Before the session's cookie, each request carries its own answer to
    // the last challenge; a request sent again after its 401 keeps the
    // answer made for it.
    if (m_param.cookie.empty() || m_param.csrf_token.empty()) {
        if (!m_answer_kept)
            m_auth.prepare(m_main_request, m_param.user, m_param.password, m_tls);
        m_answer_kept = false;
    }
    if (stage < stage_event_check)
        m_main_stage = stage + 1;
    m_main_queue.push_back(stage);
    stream_ptr s = m_main;
    s->writing = true;
    s->pipe->expires_after(step_deadline());
    m_main_busy = true;
    auto self = shared_from_this();
    s->pipe->write(m_main_request, [self, s](const error_code& e) { self->on_write(s, true, e); });
}

void conn_http_or_https::send_heart_beat(bool read)
{
    if (m_heart_beat_mode == 1)
        prepare(m_heart_request, "/API/SystemConfig/General/Get", std::string());
    else
        prepare(m_heart_request, "/API/Login/Heartbeat", "{\"data\":{\"keep_alive\":true}}");
    m_heart_queue.push_back(stage_heart_beat);
    stream_ptr s = m_heart;
    ++s->asked;
    s->writing = true;
    s->pipe->expires_after(step_deadline());
    auto self = shared_from_this();
    s->pipe->write(m_heart_request, [self, s, read](const error_code& e) { self->on_write(s, read, e); });
}

void conn_http_or_https::on_write(const stream_ptr& s, bool read, const error_code& ec)
{
    s->writing = false;
    if (m_stopped) {
        if (m_logout_waiting && s == m_main) {
            m_logout_waiting = false;
            m_main_busy = false;
            send_logout();
        }
        return;
    }
    const which w = identify(s);
    if (w == neither) {
        stream_ptr gone = s;
        return close(gone);
    }
    if (w == main_stream)
        m_main_busy = false;
    if (ec && w == heart_stream && dropped_while_kept(s, ec))
        return heart_stream_dropped(true);
    if (ec)
        return fail(ec, "on_write err");
    if (read)
        read_reply(s);
}

void conn_http_or_https::read_reply(const stream_ptr& s)
{
    s->pipe->expires_after(read_deadline());
    auto self = shared_from_this();
    s->pipe->read(kReplyLimit, [self, s](const error_code& e) { self->on_read(s, e); });
}

void conn_http_or_https::on_read(const stream_ptr& s, const error_code& ec)
{
    if (m_stopped)
        return;
    const which w = identify(s);
    if (w == neither) {
        stream_ptr gone = s;
        return close(gone);
    }
    auto& queue = w == main_stream ? m_main_queue : m_heart_queue;
    const bool awaited = !queue.empty();  // a request written on the stream waits for this reply
    uint32_t stage = 0;
    if (awaited) {
        stage = queue.front();
        queue.pop_front();
    }
    if (ec && w == heart_stream && dropped_while_kept(s, ec))
        return heart_stream_dropped(awaited);
    if (ec)
        return fail(ec, "on_read err");
    if (w == main_stream)
        on_res_main_conn(stage);
    else
        on_res_heart_beat(stage, awaited);
}

bool conn_http_or_https::ask_session(const response& reply, uint32_t stage)
{
    return m_session && m_session->LoginStatusFunc(static_cast<int>(reply.result_int()), reply.body(),
                                                   static_cast<conn_stage>(stage), m_param.cookie,
                                                   m_param.csrf_token, m_device_kind);
}

bool conn_http_or_https::session_going() const
{
    return m_session && m_session->Going();
}

void conn_http_or_https::on_res_main_conn(uint32_t stage)
{
    auto self = shared_from_this();  // a report may stop the session and release this connection
    const response reply = std::move(m_main->pipe->reply());
    const unsigned status = reply.result_int();
    // On a stream that carried an answer before, this one may be a late
    // second answer to the stage before: a login stage's answer that does
    // not hold what the stage asks for, or an event check's that holds the
    // channel list, is taken for one (the device is
    // marked), dropped, and the stage asked again on a new connection.
    const bool reused = m_main->answers++ != 0;
    if (status == 200 && reused && !holds_its_stage(reply, stage)) {
        m_main->pipe->mark_unasked();
        close_main();
        m_main_stage = stage;
        return connect(true);
    }
    // A device that sent more than this answer (one request answered
    // twice), here or on another connection, gets the next stage on a new
    // connection: what it sent would be read as that stage's answer.
    bool close_then = close_after(reply) || !m_main->pipe->may_carry_next();
    bool ok = false;
    bool report = true;
    const char* message = "";
    if (status == 200) {
        ok = true;
        if (stage == stage_event_check) {
            if (reply.body().empty()) {
                ok = false;
                report = false;
                message = "event_check empty";
            } else {
                m_event_check_body = next_event_check_body(m_event_check_body, reply.body());
            }
        } else if (stage == stage_login) {
            const std::string cookie = cookie_pair(field_value(reply, "Set-Cookie"));
            const std::string token = field_value(reply, "X-csrftoken");
            if (cookie.empty() || token.empty()) {
                ok = false;
                report = false;
                message = "cookie or token empty";
            } else {
                // Only the cookie's name and value are sent back.
                m_param.cookie = cookie;
                m_param.csrf_token = token;
                close_heart();
                connect(false);
            }
        }
    } else if (status == 401) {
        if (m_auth.answer(m_main_request, field_value(reply, "WWW-Authenticate"), m_param.user, m_param.password,
                          m_tls)) {
            m_answer_kept = true;
            // A refused login range is asked again, so that its first-login
            // and version checks still run; any later stage logs in again.
            m_main_stage = stage == stage_login_range ? stage_login_range : stage_login;
            ok = true;
            close_then = true;
            report = false;
        }
    }
    if (report && !m_stopped && !ask_session(reply, stage)) {
        if (session_going())
            return stop();
        ok = false;
        close_then = true;
    }
    if (m_stopped)
        return;
    if (!ok) {
        close_main();
        return fail(error_code(), message);
    }
    if (!close_then)
        return send_main();
    close_main();
    connect(true);
}

void conn_http_or_https::on_res_heart_beat(uint32_t stage, bool awaited)
{
    auto self = shared_from_this();
    const response reply = std::move(m_heart->pipe->reply());
    const unsigned status = reply.result_int();
    bool close_then = close_after(reply);
    // An answer while no heart beat waited for one was asked by none (a
    // heart beat answered twice, or the answer of a heart beat whose place
    // a second answer took): the device is marked, the answer judged as a
    // heart beat's, and the heart beats go out on new connections. So are
    // they once bytes are left after the last answer awaited, or the
    // device was marked on another connection.
    if (!awaited)
        m_heart->pipe->mark_unasked();
    if (!awaited || (m_heart_queue.empty() ? !m_heart->pipe->may_carry_next() : m_heart->pipe->peer_sends_unasked()))
        close_then = true;
    bool ok = false;
    bool report = true;
    if (status == 200) {
        if (!m_heart_timer_started) {
            m_heart_timer_started = true;
            arm_heart_beat_timer();
        }
        ok = true;
    } else if (status == 404 && stage == stage_heart_beat && m_heart_beat_mode == 2) {
        m_heart_beat_mode = 1;
        ok = true;
        report = false;
    }
    if (report && !m_stopped && !ask_session(reply, stage)) {
        if (session_going())
            return stop();
        ok = false;
        close_then = true;
    }
    if (m_stopped)
        return;
    if (!close_then) {
        m_heart->kept = true;
        return read_reply(m_heart);
    }
    close_heart();
    if (!ok)
        return fail(error_code(), "");
    // A server that closes every connection (keep-alive off) ends the
    // stream with each answer: the timer's next heart beat opens a new one,
    // so heart beats keep their interval. Before the timer runs (a heart
    // beat of the other kind is still to be asked) it goes out at once.
    if (!m_heart_timer_started)
        connect(false);
}

// A server in front of the device may end a kept connection that stays
// idle longer than its keep-alive time (often shorter than the heart-beat
// interval), or reset it: between two heart beats that is no lost login.
// The close found by the pending read without a heart beat outstanding, or
// by a heart beat written just as it came (no byte of its answer), moves
// the heart beats to a new connection; a new connection that fails so is a
// failure as before.
bool conn_http_or_https::dropped_while_kept(const stream_ptr& s, const error_code& ec)
{
    return s->kept && !s->pipe->reply_started() && !wj::http_timed_out(ec);
}

void conn_http_or_https::heart_stream_dropped(bool unanswered)
{
    close_heart();
    if (unanswered)
        connect(false);  // its first request is the heart beat again
}

void conn_http_or_https::arm_heart_beat_timer()
{
    m_heart_timer_armed = true;
    m_heart_timer.expires_after(ms(wj_timing().http_api_heart_beat_ms.load()));
    auto self = shared_from_this();
    m_heart_timer.async_wait([self](const error_code& ec) { self->on_heart_beat_timer(ec); });
}

void conn_http_or_https::on_heart_beat_timer(const error_code&)
{
    m_heart_timer_armed = false;
    if (m_stopped)
        return;
    // A stream that the server ended while idle is opened again with this
    // heart beat; a stream still connecting opens with a heart beat of its
    // own, and one whose last heart beat is still being written skips this
    // one. A stream to a device that sent an answer no request asked for
    // (marked meanwhile, on any connection) carries no second heart beat:
    // one still waiting for its answer skips this one (the answer ends the
    // stream), an idle one is replaced by a new connection.
    const bool one_only = m_heart && m_heart->asked != 0 && m_heart->pipe->peer_sends_unasked();
    if (one_only && m_heart->ready && !m_heart->writing && m_heart_queue.empty())
        close_heart();
    if (!m_heart)
        connect(false);
    else if (m_heart->ready && !m_heart->writing && !one_only)
        send_heart_beat(false);
    arm_heart_beat_timer();
}

void conn_http_or_https::fail(const error_code& ec, const char* message)
{
    if (m_stopped)
        return;
    auto self = shared_from_this();
    m_param.cookie.clear();
    m_param.csrf_token.clear();
    if (m_session)
        m_session->LoginStatusFunc(3, ec, message, nullptr);
    stop();
}

void conn_http_or_https::stop()
{
    m_stopped = true;
    m_session = nullptr;
    m_resolver.cancel();
    logout();
    close_heart();
    if (m_heart_timer_armed) {
        m_heart_timer.cancel();
        m_heart_timer_armed = false;
    }
}

void conn_http_or_https::logout()
{
    if (m_logout_done)
        return;
    m_logout_done = true;
    if (!m_main || !m_main->ready || m_param.cookie.empty() || m_param.csrf_token.empty()) {
        close_main();
        return;
    }
    // A main request still being written is followed by the logout.
    if (m_main_busy) {
        m_logout_waiting = true;
        return;
    }
    send_logout();
}

void conn_http_or_https::send_logout()
{
    prepare(m_main_request, kLogoutTarget, std::string());
    stream_ptr s = m_main;
    s->writing = true;
    s->pipe->expires_after(ms(wj_timing().http_api_logout_ms.load()));
    m_main_busy = true;
    auto self = shared_from_this();
    s->pipe->write(m_main_request, [self, s](const error_code&) {
        self->m_main_busy = false;
        stream_ptr done = s;
        close(done);
        if (self->m_main == s)
            self->m_main.reset();
    });
}

}  // namespace WJNetNS
