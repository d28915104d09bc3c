/*
 * Runs one device session or P2P tunnel on an io thread. session_conn owns three things: the
 * resolution step (session_p2p), a connection holder (session_conn_impl, which picks a media or
 * HTTP(S) connection by protocol) and a repeating tick timer that ages three stages. Resolution
 * reports back through on_success and on_fail, and the connection through the LoginStatusFunc
 * overloads, which update the login state, the owner and the user callbacks. silent() suppresses
 * every report once the session is stopped, its owner is not running or the tunnel flag is clear.
 */
#include "HttpAPI/Net/src/session/session_conn.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include <json/value.h>
#include <json/writer.h>

#include "DevConnection.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace WJNetNS {

namespace {

// The record of codes 121, 122 and 127: 136 bytes, little-endian.
std::array<uint8_t, 136> p2p_record(const ip_info& info)
{
    // The record is zero-filled, then size 136, port, vid, pid and gid are written little-endian
    // at offsets 0, 4, 8, 10 and 12. For example port 8000 gives the bytes 40 1f 00 00 at offset
    // 4.
    std::array<uint8_t, 136> r{};
    auto put = [&r](std::size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 136, 4);
    put(4, info.port, 4);
    put(8, info.vid, 2);
    put(10, info.pid, 2);
    put(12, info.gid, 2);
    return r;
}

// Accepts a JSON boolean, or a number read through json_int with default 0, where any non-zero
// value counts as true.
bool json_true(const Json::Value& v) { return v.isBool() ? v.asBool() : wj::json_int(v, 0) != 0; }

}  // namespace

// ------------------------------------------------------------ the holder

session_conn_impl::session_conn_impl(session_conn* session, wj::io_service& io) : m_session(session), m_io(io) {}

void session_conn_impl::start()
{
    // Only "media", "http" and "https" start a connection; any other protocol leaves both members
    // empty.
    if (m_param.protocol == "media") {
        m_media = std::make_shared<conn_media>(std::weak_ptr<media_session>(m_session->shared_from_this()), m_io);
        m_media->start(m_param);
    } else if (m_param.protocol == "https" || m_param.protocol == "http") {
        m_http = std::make_shared<conn_http_or_https>(m_session, m_io, m_param.protocol == "https");
        m_http->start(m_param);
    }
}

void session_conn_impl::stop()
{
    // Each connection is moved out first, so its member is already empty while it stops.
    if (auto media = std::move(m_media))
        media->stop();
    if (auto http = std::move(m_http))
        http->stop();
}

// ------------------------------------------------------------ the session

session_conn::session_conn(DevConnection* owner, wj::io_service& io, std::string login_json, session_param param,
                           std::shared_ptr<const std::atomic<bool>> tunnel_running)
    : m_owner(owner), m_tunnel_running(std::move(tunnel_running)), m_tunnel(m_tunnel_running != nullptr), m_io(io),
      m_login_json(std::move(login_json)), m_param(std::move(param)), m_timer(io.get_io_context())
{
}

bool session_conn::silent() const
{
    return m_stopped || (m_owner && !m_owner->running()) ||
           (m_tunnel_running && !m_tunnel_running->load(std::memory_order_acquire));
}

session_conn::~session_conn() = default;

void session_conn::log(const char* format, ...) const
{
    if (!net_log_switch(gEnableLoginStatus))
        return;
    // vsnprintf cuts the text to at most 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    net_log_write("%s %s", m_param.log_prefix.c_str(), text);
}

void session_conn::arm_timer()
{
    // The tick length is read each time the timer is armed, so a changed timing takes effect from
    // the next tick.
    m_timer.expires_after(std::chrono::milliseconds(wj_timing().session_tick_ms.load()));
    auto self = shared_from_this();
    m_timer.async_wait([self](const boost::system::error_code& ec) { self->handle_timer(ec); });
}

void session_conn::start()
{
    m_self = shared_from_this();
    // m_self is set even when the session goes no further. A device session without a running
    // owner stops here, while a tunnel always goes on.
    if (!m_tunnel && (!m_owner || !m_owner->running()))
        return;
    // The registered callback reports the loss and stops the session, returning false if the
    // session was already stopped.
    m_io.track(m_self, (m_tunnel ? "p2p tunnel " : "device session ") + m_param.log_prefix, [this] {
        if (m_stopped)
            return false;
        update_owner(update_lost);
        stop();
        return true;
    });
    arm_timer();
    // A tunnel gets no connection holder, so only resolution runs for it.
    if (!m_tunnel)
        m_conn = std::make_shared<session_conn_impl>(this, m_io);
    start_resolution();
}

void session_conn::start_resolution()
{
    // Resolution is marked on, and any earlier session_p2p is stopped before its replacement is
    // created.
    m_resolution.set(true);
    if (m_p2p)
        m_p2p->stop();
    m_p2p = session_p2p::create(m_self, m_login_json, m_io, m_tunnel);
    if (m_p2p && !m_stopped)
        m_p2p->start();
}

void session_conn::start_session_p2p() { start_resolution(); }

void session_conn::stop_session_p2p()
{
    m_resolution.set(false);
    if (m_p2p)
        m_p2p->stop();
}

void session_conn::stop_session_conn()
{
    m_connection.set(false);
    m_disconnected.set(false);
    if (m_conn)
        m_conn->stop();
}

void session_conn::handle_timer(const boost::system::error_code&)
{
    if (m_stopped)
        return;
    auto self = shared_from_this();
    // Each tick adds one to every stage that is on, and a stage times out once its count reaches
    // its limit.
    for (stage* s : {&m_resolution, &m_connection, &m_disconnected})
        if (s->on)
            ++s->ticks;
    const uint32_t stage_limit = wj_timing().session_stage_ticks.load();
    const uint32_t pause_limit = wj_timing().session_disconnected_ticks.load();
    const bool reconnect = m_param.auto_reconnect != 0;
    if (m_resolution.on && m_resolution.ticks >= stage_limit) {
        stop_session_p2p();
        on_fail("p2p_time_out");
        if (reconnect && !m_stopped)
            start_resolution();
    }
    // on_fail's callbacks may stop the session, so m_stopped is checked again between the stages.
    if (m_stopped)
        return;
    if (m_connection.on && m_connection.ticks >= stage_limit) {
        stop_session_conn();
        on_fail("conn_time_out");
        if (reconnect && !m_stopped)
            start_session_conn();
    }
    if (m_stopped)
        return;
    // The disconnected pause has its own limit. When it ends, the connection is stopped and is
    // restarted only if auto_reconnect is set.
    if (m_disconnected.on && m_disconnected.ticks >= pause_limit) {
        stop_session_conn();
        if (reconnect)
            start_session_conn();
    }
    if (!m_stopped)
        arm_timer();
}

void session_conn::start_session_conn()
{
    if (m_stopped)
        return;
    // A restart supersedes the pause that a loss or a time-out started, so
    // that the pause's end does not stop the new attempt.
    m_disconnected.set(false);
    // Connection attempts are counted in m_attempts, which on_success also increments. At six the
    // counter resets and resolution starts over.
    if (m_attempts < 6) {
        ++m_attempts;
        m_connection.set(true);
        if (m_conn)
            m_conn->start();
        return;
    }
    m_attempts = 0;
    stop_session_p2p();
    on_fail("connect 5 times failed, restart p2p");
    if (!m_stopped)
        start_resolution();
}

void session_conn::on_success(const std::string& message, const ip_info& info, bool cgi)
{
    if (silent())
        return;
    // A tunnel accepts any protocol, but a device session needs a concrete one.
    if (info.address.empty() || info.port == 0 ||
        (!m_tunnel && (info.protocol.empty() || info.protocol == "auto")))
        return on_fail("on_success parameter error");
    if (m_tunnel) {
        // The service holds the tunnel until the stop; nothing connects.
        m_resolution.set(false);
        m_param.real_address = info.address;
        m_param.real_port = info.port;
        const auto record = p2p_record(info);
        log("session_conn:on_success, msg:%s, tunnel port:%u\n", message.c_str(), info.port);
        // Mode 0 selects code 121, mode 1 selects 122 and any other mode 127, each with the
        // 136-byte record as data.
        LoginStatusFunc(info.mode == 0 ? 121 : info.mode == 1 ? 122 : 127, boost::system::error_code(), nullptr,
                        record.data());
        return;
    }
    log("session_conn:on_success, msg:%s, protocol:%s\n", message.empty() ? "empty" : message.c_str(),
        info.protocol.c_str());
    m_resolution.set(false);
    ++m_attempts;
    m_connection.set(true);
    m_disconnected.set(false);  // the new connection is not ended by an earlier pause
    // keep_port replaces the port only when a port was configured.
    if (m_param.port != 0 && info.keep_port != 0)
        m_param.port = info.keep_port;
    m_param.real_address = info.address;
    m_param.real_port = info.port;
    m_param.protocol = info.protocol;
    m_param.tls_pin_id = info.pin_id;
    if (!m_conn)
        return;
    auto self = shared_from_this();
    if (!info.p2p_service) {
        // Without the P2P service, code 156 is reported with no record.
        LoginStatusFunc(156, boost::system::error_code(), nullptr, nullptr);
    } else {
        const auto record = p2p_record(info);
        LoginStatusFunc(info.mode == 0 ? 121 : info.mode == 1 ? 122 : 127, boost::system::error_code(), nullptr,
                        record.data());
    }
    // The report's callbacks may have stopped the session or cleared the holder, so both are
    // checked again.
    if (silent() || !m_conn)
        return;
    // A result found through the CGI check sets media_refused when media_refusal_on_cgi asks for
    // it.
    if (m_param.media_refusal_on_cgi && cgi)
        m_param.media_refused = 1;
    // The running connection is stopped before the new parameters go in, so the restart uses the
    // resolved address, port and protocol.
    m_conn->stop();
    m_conn->set_param(m_param);
    m_conn->start();
}

void session_conn::on_fail(const std::string& message)
{
    if (silent())
        return;
    log("session_conn:on_fail, msg:%s\n", message.empty() ? "empty" : message.c_str());
    // The message tells the information callback why.
    LoginStatusFunc(2, boost::system::error_code(), message.c_str(), nullptr);
}

void session_conn::report(unsigned code, const void* data)
{
    // data_callback takes precedence when set; status_callback receives only the code.
    if (m_param.data_callback)
        m_param.data_callback(code, data, m_param.user_data);
    else if (m_param.status_callback)
        m_param.status_callback(code, m_param.user_data);
}

void session_conn::LoginStatusFunc(unsigned code, const boost::system::error_code& ec, const char* message,
                                   const void* data)
{
    if (silent())
        return;
    auto self = shared_from_this();
    log("session_conn:LoginStatusFunc, code:%d, ec:%s, msg:%s\n", static_cast<int>(code), ec.message().c_str(),
        message && *message ? message : "empty");
    // Codes 2 and 3 end the login: state 2, and the cookie, token and text device info are
    // dropped. The owner is told of the loss, and a device session that is not mid-attempt enters
    // the disconnected pause.
    if (code == 2 || code == 3) {
        m_login_state = 2;
        if (!m_connection.on && !m_tunnel)
            m_disconnected.set(true);
        m_param.cookie.clear();
        m_param.csrf_token.clear();
        m_dev_info_text.clear();
        update_owner(update_lost);
    }
    report(code, data);
    // silent is checked again because report's callbacks may have stopped the session.
    if (m_param.info_callback && !silent()) {
        session_info_record record;
        std::memset(&record, 0, sizeof(record));
        record.code = code;
        record.user = m_param.user_data;
        if ((code == 121 || code == 122 || code == 127) && data) {
            // Port, vid, pid and gid as the 136-byte record has them.
            const auto* r = static_cast<const uint8_t*>(data);
            // Bytes 4 to 7 read back as the port; for example 40 1f 00 00 gives 8000.
            record.port = static_cast<unsigned>(r[4] | r[5] << 8 | r[6] << 16 | static_cast<unsigned>(r[7]) << 24);
            record.vid = static_cast<unsigned short>(r[8] | r[9] << 8);
            record.pid = static_cast<unsigned short>(r[10] | r[11] << 8);
            record.gid = static_cast<unsigned short>(r[12] | r[13] << 8);
        }
        if (message)
            std::snprintf(record.message, sizeof(record.message), "%s", message);
        m_param.info_callback(&record);
    }
}

void session_conn::LoginStatusFunc(unsigned code, const boost::system::error_code& ec, const std::string& message)
{
    LoginStatusFunc(code, ec, message.c_str(), nullptr);
}

void session_conn::LoginStatusFunc(unsigned code, const uint8_t* data, std::size_t length, uint32_t request_type)
{
    if (silent())
        return;
    auto self = shared_from_this();
    log("session_conn:LoginStatusFunc, code:%d\n", static_cast<int>(code));
    // Code 101 marks a binary login: the state becomes 1, the connection stage ends and the device
    // info is stored.
    if (code == 101) {
        m_login_state = 1;
        m_connection.set(false);
        // An empty or oversized reply is not stored; the login still counts.
        if (data && length >= 1 && length <= kDevInfoSize) {
            std::memcpy(m_dev_info.data(), data, length);
            m_dev_info_length = static_cast<uint32_t>(length);
        }
        m_param.digest_request_type = request_type;
        uint32_t value = 0;
        // Bytes 160 to 163 of the device info, in host byte order, become login_session_value,
        // which is also given to the running connection.
        std::memcpy(&value, m_dev_info.data() + 160, sizeof(value));
        m_param.login_session_value = value;
        // request_type 1 selects message protection mode 2; any other value selects 0.
        m_param.message_protection_mode = request_type == 1 ? 2 : 0;
        update_owner(update_logged_in);
        if (m_conn)
            m_conn->param().login_session_value = value;
    }
    report(code, nullptr);
}

unsigned session_conn::device_kind() const
{
    uint64_t type = 0;
    std::memcpy(&type, m_dev_info.data(), sizeof(type));
    // Takes bits 40 to 43 of the first eight bytes; for example a dev_type of 0x70000000000 gives
    // 7.
    return static_cast<unsigned>((type >> 40) & 0xf);
}

bool session_conn::LoginStatusFunc(int status, const std::string& body, conn_stage stage, const std::string& cookie,
                                   const std::string& token, bool& device_kind_flag)
{
    if (silent())
        return false;
    auto self = shared_from_this();
    // Any non-200 status fails the stage. For 400 the error_code text maps to 153, 104 or 159, or
    // else 155; 401 gives 104; anything else gives 105. For example 400 with "verify_failed"
    // reports 104.
    if (status != 200) {
        log("session_conn:LoginStatusFunc, http_code:%d, stage:%s, body:%s\n", status, conn_stage_name(stage),
            net_log_escape(body).c_str());
        unsigned code = 105;
        if (status == 400) {
            Json::Value v;
            const std::string error =
                wj::json_parse(body, v) ? wj::json_text(wj::json_member(v, "error_code")) : std::string();
            code = error == "login_failed_or_block" ? 153
                   : error == "verify_failed"       ? 104
                   : error == "have_login"          ? 159
                                                    : 155;
        } else if (status == 401) {
            code = 104;
        }
        LoginStatusFunc(code, boost::system::error_code(), "http_msg", body.empty() ? nullptr : body.c_str());
        return false;
    }
    log("session_conn:LoginStatusFunc, http_code:%d, stage:%s\n", status, conn_stage_name(stage));
    switch (stage) {
    case stage_login_range: {
        Json::Value v;
        if (!wj::json_parse(body, v))
            return false;
        const Json::Value& data = wj::json_member(v, "data");
        if (!data.isObject())
            return true;
        m_param.password_encrypted = json_true(wj::json_member(data, "password_enc"));
        m_param.default_user_name = wj::json_text(wj::json_member(data, "default_username"));
        m_param.password_recovery_supported = json_true(wj::json_member(data, "support_recover_password"));
        m_param.password_recovery_used = json_true(wj::json_member(data, "use_recover_password"));
        // A first login reports 154 after the owner receives the updated parameters, and the stage
        // fails.
        if (json_true(wj::json_member(data, "first_login_flag"))) {
            update_owner(update_params);
            LoginStatusFunc(154, boost::system::error_code(), "http_msg", body.c_str());
            return false;
        }
        // With the version check on, a reply without http_api_version reports 158 and fails the
        // stage.
        if (m_param.http_api_version_check && wj::json_member(data, "http_api_version").isNull()) {
            LoginStatusFunc(158, boost::system::error_code(), "http_msg", body.c_str());
            return false;
        }
        // The alarm callback receives code 65504 with a JSON text built from the session's
        // addresses and the raw range reply.
        if (m_param.alarm_callback && !body.empty()) {
            Json::Value info(Json::objectValue);
            info["real_ip_or_id"] = m_param.address;
            info["real_port"] = m_param.port;
            info["protocol"] = m_param.protocol;
            info["ip"] = m_param.real_address;
            info["port"] = m_param.real_port;
            info["is_https"] = m_param.protocol == "https";
            info["login_range_info"] = body;
            Json::Value root(Json::objectValue);
            root["info"] = info;
            const std::string text = Json::writeString(Json::StreamWriterBuilder(), root);
            m_param.alarm_callback(65504, text.c_str(), static_cast<unsigned>(text.size()), m_param.user_data);
        }
        return !silent();
    }
    case stage_login:
        // A login needs both a cookie and a CSRF token. They are kept for later requests and
        // cleared when the login ends.
        if (cookie.empty() || token.empty())
            return false;
        m_param.cookie = cookie;
        m_param.csrf_token = token;
        return true;
    case stage_device_info: {
        Json::Value v;
        if (!wj::json_parse(body, v))
            return false;
        m_dev_info_text = body;
        // The text device info is kept with length kHttpDevInfoLength. Chosen fields go into the
        // binary layout so GetDevInfoEx and device_kind also work for HTTP devices. These are
        // dev_type at 0, the MAC at 80 (up to 36 bytes), channel counts at 166 and 245, and
        // playback at 282. Backward play sets flag 2 in byte 500.
        m_dev_info_length = kHttpDevInfoLength;
        const Json::Value& data = wj::json_member(v, "data");
        const uint64_t dev_type = static_cast<uint64_t>(wj::json_int(wj::json_member(data, "dev_type")));
        std::memcpy(m_dev_info.data(), &dev_type, sizeof(dev_type));
        const std::string mac = wj::json_text(wj::json_member(data, "mac_addr"));
        std::memset(m_dev_info.data() + 80, 0, 36);
        std::memcpy(m_dev_info.data() + 80, mac.data(), std::min<std::size_t>(mac.size(), 36));
        m_dev_info[166] = static_cast<uint8_t>(wj::json_int(wj::json_member(data, "channel_num")));
        m_dev_info[245] = static_cast<uint8_t>(wj::json_int(wj::json_member(data, "analog_channel_num")));
        m_dev_info[282] = static_cast<uint8_t>(wj::json_int(wj::json_member(data, "dev_play_backcap")));
        if (json_true(wj::json_member(data, "support_backward_play")))
            m_dev_info[500] |= 2;
        m_param.encryption_enabled = json_true(wj::json_member(data, "enable_encryption"));
        if (device_kind() == 7)
            device_kind_flag = true;
        return true;
    }
    case stage_channel_info: {
        Json::Value v;
        if (!wj::json_parse(body, v))
            return false;
        const Json::Value& items = wj::json_member(wj::json_member(wj::json_member(v, "data"), "channel_param"), "items");
        std::vector<std::string> names;
        // At most 256 items are read, and an item without a string channel gets an empty name so
        // the positions are kept.
        const unsigned count = items.isArray() ? std::min(items.size(), 256u) : 0u;
        for (unsigned i = 0; i < count; ++i) {
            const Json::Value& name = wj::json_member(wj::json_member(items, i), "channel");
            names.push_back(name.isString() ? name.asString() : std::string());
        }
        // The channel reply completes the HTTP login: the state becomes 1, the connection stage
        // ends and the owner receives the names.
        m_login_state = 1;
        m_connection.set(false);
        update_owner(update_logged_in, &names);
        // The login callback receives 151 for HTTP or 152 for HTTPS, with the device info text and
        // the channel reply.
        if (m_param.http_login_callback)
            m_param.http_login_callback(m_param.protocol == "https" ? 152 : 151, m_dev_info_text.c_str(),
                                        body.c_str(), m_param.user_data);
        m_dev_info_text.clear();
        return !silent();
    }
    case stage_event_check:
        // device_kind 7 selects code 65503; any other kind selects 65502.
        if (m_param.alarm_callback)
            m_param.alarm_callback(device_kind() == 7 ? 65503 : 65502, body.c_str(),
                                   static_cast<unsigned>(body.size()), m_param.user_data);
        return !silent();
    default:
        return true;
    }
}

void session_conn::update_owner(owner_update kind, const std::vector<std::string>* channel_names)
{
    if (!m_owner || !m_owner->running())
        return;
    m_owner->session_report(static_cast<int>(kind), m_param, channel_names);
}

bool session_conn::GetDevInfoEx(void* destination, unsigned length) const
{
    if (m_stopped || m_login_state != 1 || !destination)
        return false;
    // At most the given length; what the login did not supply is zero.
    const unsigned n = std::min<unsigned>(m_dev_info_length, length);
    // For example, with 200 stored bytes and a length of 300, 200 bytes are copied and the last
    // 100 zeroed; with a length of 100, only 100 bytes are copied.
    std::memcpy(destination, m_dev_info.data(), n);
    std::memset(static_cast<uint8_t*>(destination) + n, 0, length - n);
    return true;
}

void session_conn::ProcessAlarmReport(const media_message& message)
{
    // Alarm reports pass through only after a login and while the session is not silent.
    if (silent() || m_login_state != 1 || !m_param.alarm_callback)
        return;
    m_param.alarm_callback(message.head.sub_cmd, reinterpret_cast<const char*>(message.body),
                           static_cast<unsigned>(message.body_length), m_param.user_data);
}

bool session_conn::srp_login_required() const { return m_owner && m_owner->srp_login_seen(); }

void session_conn::srp_login_completed()
{
    if (m_owner)
        m_owner->mark_srp_login();
}

void session_conn::_QuerySet(std::shared_ptr<std::promise<unsigned>> promise, const void* request,
                             unsigned main_cmd, uint32_t task_type, unsigned extra,
                             std::shared_ptr<query_block> block)
{
    if (!m_stopped && m_conn && m_conn->media())
        return m_conn->media()->query(std::move(promise), request, static_cast<uint16_t>(main_cmd),
                                      static_cast<timeout_task_type>(task_type), extra, std::move(block));
    // Without a media connection the promise is answered 0 at once, as a failed query.
    promise->set_value(0);
}

void session_conn::_RemoteTestStop(unsigned id, const WJNetRemoteTestParam* param)
{
    if (!m_stopped && m_conn && m_conn->media())
        m_conn->media()->remote_test_stop(id, param);
}

void session_conn::stop()
{
    // Clearing m_owner makes later owner updates and SRP calls do nothing. Each child is moved out
    // before it is stopped.
    m_stopped = true;
    m_owner = nullptr;
    if (auto conn = std::move(m_conn))
        conn->stop();
    if (auto p2p = std::move(m_p2p))
        p2p->stop();
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
}

}  // namespace WJNetNS
