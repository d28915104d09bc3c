/*
 * Keeps one device connection: StartEx turns the caller's parameter block into a login JSON text
 * and a session_param, then posts the creation of a session_conn onto an io thread picked from the
 * pool. Posted handlers reach the object only through the shared io_link, whose device pointer the
 * destructor clears, so a handler that runs after destruction finds no device. Queries run on the
 * io thread through sync and wait for it; session reports come back through set_login,
 * session_report and clear_login, which update the login block under m_mutex and set or reset
 * m_login_event. Destroy, hold and let_go decide when and on which thread the object is deleted.
 */
#include "DevConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>

#include <json/value.h>
#include <json/writer.h>

#include "WJTiming.h"
#include "link/DeviceLink.h"
#include "HttpAPI/Net/src/message/conn_media.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/message/media_request.h"
#include "HttpAPI/Net/src/session/session_conn.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "record/WJRecordSearchV1Handle.h"

// "p2p type" of a login type.
const char* DevConnection::p2p_type_of(unsigned login_type)
{
    // Login types 12 to 21 fall back to "vv"; any other value not listed, 0 included, gives "ip".
    // For example, 15 gives "vv" and 3 gives "ip".
    switch (login_type) {
    case 1:
        return "id";
    case 2:
    case 22:
        return "tutk";
    case 4:
        return "B02";
    case 5:
        return "vv";
    case 7:
        return "wjvv";
    case 9:
        return "shangyun v2";
    case 10:
        return "A02";
    case 11:
        return "BO3";
    case 23:
        return "ddns";
    case 24:
        return "wj";
    default:
        return login_type >= 12 && login_type <= 21 ? "vv" : "ip";
    }
}

const char* DevConnection::oem_name_of(uint8_t oem)
{
    // Any OEM code not listed, 0 included, gives "default".
    switch (oem) {
    case 2:
        return "B09";
    case 3:
        return "B29";
    case 4:
        return "B14";
    case 6:
        return "B25";
    case 7:
        return "B07";
    case 11:
        return "B52";
    default:
        return "default";
    }
}

namespace {

// Ports 80 and 443 decide the protocol whatever the block asks for; any other port uses the
// block's protocol codes.
const char* protocol_of(unsigned port, uint8_t protocol, uint8_t default_protocol)
{
    if (port == 80)
        return "http";
    if (port == 443)
        return "https";
    // With no protocol given, a nonzero default_protocol picks 7 and otherwise 1 is used. Example:
    // port 8000, protocol 0, default_protocol 1 gives p = 7, which matches none of 4, 2 or 1 and
    // so maps to "auto".
    const uint8_t p = protocol != 0 ? protocol : (default_protocol != 0 ? 7 : 1);
    return p == 4 ? "https" : p == 2 ? "http" : p == 1 ? "media" : "auto";
}

// The text fields of the parameter block may be null; they become empty strings.
std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

void copy_cut(char* out, std::size_t size, const std::string& text)
{
    // Copies at most size - 1 bytes and writes no terminating zero, so the rest of out is left as
    // it was. size must be at least 1, or size - 1 wraps around.
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// m_link is shared with every posted handler, so a handler can still reach the link after this
// object is gone and learn that it is gone.
DevConnection::DevConnection()
    : m_io(&wj::io_service_pool::instance().get_io_service()), m_link(std::make_shared<io_link>())
{
    m_link->device = this;
    sl_event_init(&m_login_event, true, false);
    std::memset(&m_saved_param, 0, sizeof(m_saved_param));
    std::memset(m_log_prefix, 0, sizeof(m_log_prefix));
    // Auto-reconnect is on in the login block until StartEx sets it from the caller's block.
    m_login.auto_reconnect = 1;
}

DevConnection::~DevConnection()
{
    {
        std::unique_lock<std::mutex> lock(m_hold_mutex);
        // Waits until every hold has been let go, so no service still ending uses the object while
        // it is torn down.
        m_let_go.wait(lock, [this] { return m_holds == 0; });
    }
    stop_session();
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        // Cleared under the link's mutex after the session is stopped; handlers that read the
        // device through link->get() later find none.
        m_link->device = nullptr;
    }
    // The copies of the user name and password are wiped before the strings are freed.
    for (std::string* s : {&m_user, &m_password, &m_saved_texts[1], &m_saved_texts[2]})
        wipe_secret(*s);
    sl_event_destroy(&m_login_event);
}

// ------------------------------------------------------------------ start

int DevConnection::StartEx(const WJNetConnectionParamV1* param, bool reset)
{
    // The string pointers of the block are read into std::string right away. The copy saved in
    // m_saved_param keeps the caller's pointers only until Reset points them at m_saved_texts.
    const WJNetConnectionParamV1 block = *param;
    const std::string address = text_or_empty(block.address);
    const std::string lookup = text_or_empty(block.lookup_server);
    const std::string terminal = text_or_empty(block.remote_terminal_info);
    // reset is false for a caller's own start: the preview count is zeroed and the block saved.
    // Reset passes true, which keeps both.
    if (!reset) {
        // The preview mutex is released before m_mutex is taken, so this method never holds the
        // two at once.
        std::lock_guard<std::mutex> previews(m_preview_mutex);
        m_preview_count = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!reset) {
        m_saved_param = block;
        m_saved_texts[0] = address;
        m_saved_texts[1] = text_or_empty(block.user);
        m_saved_texts[2] = text_or_empty(block.password);
        m_saved_texts[3] = lookup;
        m_saved_texts[4] = terminal;
    }
    m_login_type = block.login_type;
    // A nonzero login type means the address is a device ID and the session connects to 127.0.0.1.
    // Only types 1, 10 and 11 use the lookup server, while type 23 uses the address itself as the
    // lookup server.
    if (m_login_type != 0) {
        m_device_id = address;
        m_session_address = "127.0.0.1";
        if (m_login_type == 1 || m_login_type == 10 || m_login_type == 11)
            m_lookup_server = lookup;
        else if (m_login_type == 23)
            m_lookup_server = address;
        else
            m_lookup_server.clear();
    } else {
        m_session_address = address;
        m_device_id.clear();
    }
    m_user = text_or_empty(block.user);
    m_password = text_or_empty(block.password);
    m_reserved1 = block.reserved1;
    m_reserved2 = block.reserved2;
    m_user_data = block.user_data;
    m_auto_reconnect.store(block.auto_reconnect);
    m_option_word = block.session_option;
    m_status_callback = block.status_callback;
    m_data_callback = block.data_callback;
    m_alarm_callback = block.alarm_callback;
    m_http_login_callback = block.http_login_callback;
    m_kept_option = block.kept_option;

    const unsigned lt = m_login_type;
    // Types 1, 10, 11 and 24 ignore the block's port. 0 is used instead, and it also goes into
    // protocol_of and the log prefix.
    const bool zero_port = lt == 1 || lt == 10 || lt == 11 || lt == 24;
    const unsigned port = zero_port ? 0 : block.port;
    const std::string protocol = protocol_of(port, block.protocol, block.default_protocol);
    // snprintf cuts the prefix to the buffer and always ends it with a zero.
    std::snprintf(m_log_prefix, sizeof(m_log_prefix), "[%s:%u]", address.c_str(), port);

    // The keys are the texts the session reads from the login JSON, and they must be spelled
    // exactly as written here.
    Json::Value json(Json::objectValue);
    json["ip or id"] = address;
    json["ddns id server addr"] = m_lookup_server;
    json["p2p alone"] = 0;
    json["log_msg"] = "sdk_new";
    json["remote_terminal_info"] = m_saved_texts[4];
    json["enable_http_api_version_check"] = static_cast<int>(block.http_api_version_check);
    json["enable_new_cgi_check"] = static_cast<int>(block.new_cgi_check);
    json["p2p type"] = p2p_type_of(lt);
    json["port"] = port;
    json["oem type int"] = static_cast<unsigned>(block.oem);
    json["login type int"] = lt;
    json["protocol"] = protocol;
    json["has_real_protocol"] = block.real_protocol != 0 ? 1 : 0;
    json["log_dev"] = m_log_prefix;
    m_login_json = Json::writeString(Json::StreamWriterBuilder(), json);

    // Marked logged out before the new session starts, so logged_in() stays false and the event
    // stays unset until session_report brings login_done.
    m_logged_in.exchange(false, std::memory_order_acq_rel);
    sl_event_reset(&m_login_event);
    m_session_flag = 0;
    session_param& p = m_login;
    // The block is reset to its defaults before it is filled, so a cookie or token of an earlier
    // login does not carry over.
    p = session_param();
    p.address = p.real_address = address;
    p.port = p.real_port = port;
    p.log_prefix = m_log_prefix;
    p.user = m_user;
    p.password = m_password;
    p.protocol = p.configured_protocol = protocol;
    p.oem_name = oem_name_of(block.oem);
    p.oem_type = block.oem;
    p.session_option = m_option_word;
    p.auto_reconnect = block.auto_reconnect != 0 ? 1 : 0;
    p.remote_terminal_info = m_saved_texts[4];
    p.http_api_version_check = block.http_api_version_check;
    p.new_cgi_check = block.new_cgi_check;
    p.media_refusal_on_cgi = block.check_option;
    p.own_p2p_login = lt == 24 ? 1 : 0;
    p.reserved[0] = m_reserved1;
    p.reserved[1] = m_reserved2;
    p.user_data = m_user_data;
    p.alarm_callback = m_alarm_callback;
    p.status_callback = m_status_callback;
    p.http_login_callback = m_http_login_callback;
    p.data_callback = m_data_callback;

    // Set before posting, so start_session does not return early. A Stop in between clears the
    // flag, and the posted start then does nothing.
    m_running.exchange(true, std::memory_order_acq_rel);
    // Copies are taken while m_mutex is held and moved into the handler, so the io thread does not
    // read these members without the lock.
    std::string json_text = m_login_json;
    session_param copy = m_login;
    m_io->post([link = m_link, json_text = std::move(json_text), copy = std::move(copy)]() mutable {
        if (DevConnection* dev = link->get())
            dev->start_session(std::move(json_text), std::move(copy));
    });
    // Always returns 1. The login outcome comes later through the callbacks and m_login_event.
    return 1;
}

void DevConnection::start_session(std::string json_text, session_param param)
{
    if (!running())
        return;
    // Any earlier session is stopped before the new one replaces it.
    drop_session();
    auto session = std::make_shared<WJNetNS::session_conn>(this, *m_io, std::move(json_text), std::move(param));
    m_session = session;
    // The start may report to the application, which may free this object
    // there: nothing of it is touched afterwards.
    session->start();
}

// ------------------------------------------------------------------- stop

void DevConnection::drop_session()
{
    // std::move empties m_session before stop is called, so a call made during stop sees no
    // session.
    if (auto session = std::move(m_session))
        session->stop();
}

void DevConnection::stop_session()
{
    if (!m_io->may_wait()) {
        // Another io thread must not wait for this one. The object is freed
        // on its own io thread (Destroy), after this handler.
        m_io->post([link = m_link] {
            if (DevConnection* dev = link->get())
                dev->drop_session();
        });
        return;
    }
    // A stopped pool runs no handler: the session is stopped here.
    if (!m_io->sync([this] { drop_session(); }))
        drop_session();
}

void DevConnection::Destroy(DevConnection* dev)
{
    // Stop comes first, so nothing new starts while the hold count is read.
    dev->Stop(false);
    {
        // A service still ending uses the object: the last let_go frees it.
        std::lock_guard<std::mutex> lock(dev->m_hold_mutex);
        // While a hold is taken, deletion passes to the let_go that brings the count to zero.
        if (dev->m_holds > 0) {
            dev->m_free_on_let_go = true;
            return;
        }
    }
    // Deleted right here where waiting is allowed; otherwise the delete is posted to the object's
    // own io thread.
    if (dev->m_io->may_wait()) {
        delete dev;
        return;
    }
    dev->m_io->post([dev] { delete dev; });
}

// Each hold must be matched by exactly one let_go, or the destructor waits forever.
void DevConnection::hold()
{
    std::lock_guard<std::mutex> lock(m_hold_mutex);
    ++m_holds;
}

void DevConnection::let_go()
{
    bool free_now = false;
    {
        std::lock_guard<std::mutex> lock(m_hold_mutex);
        // The object is freed only when the count reaches zero and Destroy has already asked for
        // it.
        free_now = --m_holds == 0 && m_free_on_let_go;
        // Under the lock: a destructor waiting for this returns only once
        // the lock is free again.
        if (!free_now)
            m_let_go.notify_all();
    }
    // Nothing of the object is touched after it is deleted, whether the delete happens here or is
    // posted.
    if (!free_now)
        return;
    if (m_io->may_wait()) {
        delete this;
        return;
    }
    m_io->post([dev = this] { delete dev; });
}

void DevConnection::Stop(bool report)
{
    // Cleared first, so a start_session already posted finds running() false and does nothing.
    m_running.exchange(false, std::memory_order_acq_rel);
    // Auto-reconnect is switched off so the stopped session does not come back on its own.
    m_auto_reconnect.store(0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logged_in.exchange(false, std::memory_order_acq_rel);
    }
    // Called without m_mutex held, because stop_session may wait for the io thread.
    stop_session();
    session_status_callback status = nullptr;
    session_data_callback data = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The cookie and token of the ended login are cleared, so GetHttpDevInfo and
        // GetHttpLoginInfo no longer hand them out.
        m_login.cookie.clear();
        m_login.csrf_token.clear();
        status = m_status_callback;
        data = m_data_callback;
        user = m_user_data;
    }
    // The callbacks are called after the lock is released, so a callback can call back into this
    // object without blocking on m_mutex.
    if (!report)
        return;
    // Code 4 goes to the data callback with no payload when one is set; the status callback
    // receives it only when no data callback is set.
    if (data)
        data(4, nullptr, user);
    else if (status)
        status(4, user);
}

void DevConnection::Reset()
{
    // Stop reports code 4 to the application before the restart.
    Stop(true);
    sl_event_reset(&m_login_event);
    WJNetConnectionParamV1 block;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The saved block's pointers are pointed at the saved texts, so the block stays valid for
        // StartEx even after the caller's own buffers are gone.
        m_saved_param.address = m_saved_texts[0].c_str();
        m_saved_param.user = m_saved_texts[1].c_str();
        m_saved_param.password = m_saved_texts[2].c_str();
        m_saved_param.lookup_server = m_saved_texts[3].c_str();
        m_saved_param.remote_terminal_info = m_saved_texts[4].c_str();
        block = m_saved_param;
    }
    // The saved texts are not written by a reset's start.
    StartEx(&block, true);
}

void DevConnection::SetAutoReconnect(uint8_t value)
{
    m_auto_reconnect.store(value);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The saved block is updated too, so a later Reset keeps the new value.
        m_saved_param.auto_reconnect = value;
    }
    // The running session follows at once (a stopped pool: nothing runs).
    m_io->post([link = m_link, value] {
        DevConnection* dev = link->get();
        if (dev && dev->m_session)
            dev->m_session->set_auto_reconnect(value != 0);
    });
}

// ---------------------------------------------------------------- queries

bool DevConnection::GetDevInfoEx(void* buffer, unsigned length)
{
    // Returns false when the call comes from a thread that may not wait, when not logged in, or
    // when the buffer is empty.
    if (!buffer || length == 0 || !logged_in() || !m_io->may_wait())
        return false;
    bool ok = false;
    // sync runs the lambda on the io thread and waits for it. If it does not run, ok stays false.
    m_io->sync([&] { ok = m_session && m_session->GetDevInfoEx(buffer, length); });
    return ok;
}

unsigned DevConnection::_QuerySet(const void* request, unsigned main_cmd, uint32_t task_type, unsigned extra)
{
    if (!logged_in())
        return 0;
    // The reply could never be read while the io thread waits on itself,
    // and no io thread may wait for another one.
    if (wj::io_service::on_any_thread())
        return 0;
    // The longest wait: the request's own time-out (none for the types that
    // only hand a message over) and the margin.
    const auto type = static_cast<WJNetNS::timeout_task_type>(task_type);
    // Example: with a margin of 2000 ms and a by_reply request whose time-out is 5000 ms, the wait
    // is 7000 ms. A kind that only hands a message over, or a request that does not build, waits
    // for the margin alone.
    uint64_t wait_ms = wj_timing().query_margin_ms.load();
    const WJNetNS::media_request_kind* kind = WJNetNS::media_request_kind_of(type);
    WJNetNS::media_request built;
    if (kind && kind->answer == WJNetNS::media_request_kind::by_reply &&
        WJNetNS::build_media_request(request, type, extra, built))
        wait_ms += built.timeout_ms;
    // The promise is shared so the session can still set it after this call has given up and
    // returned.
    auto promise = std::make_shared<std::promise<unsigned>>();
    std::future<unsigned> result = promise->get_future();
    // The block is shared with the request, and release() at the time-out detaches the caller's
    // request data from it.
    auto block = std::make_shared<WJNetNS::query_block>(request);
    const bool ran = m_io->sync([&] {
        if (m_session)
            m_session->_QuerySet(promise, request, main_cmd, task_type, extra, block);
        else
            promise->set_value(0);
    });
    // A sync that did not run means no request was sent, so 0 is returned.
    if (!ran)
        return 0;
    try {
        if (result.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
            // Given up: the request loses the caller's block before this
            // returns (a reply being handled now is waited for, and counts).
            block->release();
            // A reply that arrived while the block was being released still counts and is
            // returned.
            if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return 0;
        }
        return result.get();
    } catch (...) {
        return 0;
    }
}

void DevConnection::_RemoteTestStop(unsigned id, const WJNetRemoteTestParam* param)
{
    // Id 0 and a connection that is not logged in are ignored.
    if (id == 0 || !logged_in())
        return;
    if (!m_io->may_wait()) {
        // From another io thread: posted with a copy of the stop request.
        std::optional<WJNetRemoteTestParam> copy;
        // The request is copied because the caller's param may be gone by the time the posted
        // handler runs.
        if (param)
            copy = *param;
        m_io->post([link = m_link, id, copy] {
            DevConnection* dev = link->get();
            if (dev && dev->m_session)
                dev->m_session->_RemoteTestStop(id, copy ? &*copy : nullptr);
        });
        return;
    }
    m_io->sync([&] {
        if (m_session)
            m_session->_RemoteTestStop(id, param);
    });
}

bool DevConnection::IsMediaProtocol() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.protocol == "media";
}

std::shared_ptr<wj::link::DeviceLink> DevConnection::link()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The link is a message path only for the "media" protocol.
    const bool message = m_login.protocol == "media";
    // The cached link is rebuilt whenever the protocol has switched between media and the others
    // since it was made.
    if (!m_device_link || m_device_link->message_path() != message)
        m_device_link = wj::link::make_device_link(*this, message);
    return m_device_link;
}

bool DevConnection::GetHttpDevInfo(WJNetHttpDevInfo* info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns false until a login has filled in the real address and port.
    if (m_login.real_address.empty() || m_login.real_port == 0)
        return false;
    // The device field holds the device ID for an ID login and the address otherwise.
    copy_cut(info->device, sizeof(info->device), m_login_type != 0 ? m_device_id : m_session_address);
    copy_cut(info->real_address, sizeof(info->real_address), m_login.real_address);
    info->real_port = m_login.real_port;
    info->https = m_login.protocol == "https" ? 1 : 0;
    info->password_encrypted = m_login.password_encrypted;
    info->password_recovery_supported = m_login.password_recovery_supported;
    info->password_recovery_used = m_login.password_recovery_used;
    copy_cut(info->token, sizeof(info->token), m_login.csrf_token);
    copy_cut(info->cookie, sizeof(info->cookie), m_login.cookie);
    copy_cut(info->default_user, sizeof(info->default_user), m_login.default_user_name);
    info->port = m_login.port;
    copy_cut(info->protocol, sizeof(info->protocol), m_login.protocol);
    return true;
}

std::string DevConnection::login_json() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login_json;
}

// ------------------------------------------------------- login reports

void DevConnection::set_login(const session_param& block, unsigned login_type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new login block from the session always starts out as logged out.
    m_logged_in.exchange(false, std::memory_order_acq_rel);
    sl_event_reset(&m_login_event);
    m_login = block;
    m_login_type = login_type;
    // Zeroed before copy_cut, which writes no terminator, so the prefix ends with a zero.
    std::memset(m_log_prefix, 0, sizeof(m_log_prefix));
    copy_cut(m_log_prefix, sizeof(m_log_prefix), block.log_prefix);
    m_user = block.user;
    m_password = block.password;
    m_user_data = block.user_data;
    m_status_callback = block.status_callback;
    m_data_callback = block.data_callback;
}

void DevConnection::update_login(login_update kind, const session_param& block)
{
    session_report(kind, block, nullptr);
}

void DevConnection::clear_login()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logged_in.exchange(false, std::memory_order_acq_rel);
    sl_event_reset(&m_login_event);
}

void DevConnection::session_report(int kind, const session_param& block, const std::vector<std::string>* names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // login_lost keeps the last login block. Every other kind replaces it.
    if (kind != login_lost) {
        m_login = block;
        m_session_flag = block.message_protection_mode;
    }
    // Only login_done marks the connection logged in; any other kind marks it logged out.
    if (kind == login_done) {
        m_logged_in.exchange(true, std::memory_order_acq_rel);
        sl_event_set(&m_login_event);
    } else {
        m_logged_in.exchange(false, std::memory_order_acq_rel);
        sl_event_reset(&m_login_event);
    }
    if (names) {
        // The names are padded or cut to 256 entries, so a list of 300 names keeps its first 256.
        std::vector<std::string> all(256);
        for (std::size_t i = 0; i < names->size() && i < all.size(); ++i)
            all[i] = (*names)[i];
        m_channel_names.swap(all);
    }
}

uint8_t DevConnection::session_flag() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session_flag;
}

std::vector<std::string> DevConnection::channel_names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channel_names;
}

unsigned DevConnection::login_type() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login_type;
}

std::string DevConnection::log_prefix() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log_prefix;
}

std::string DevConnection::user() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user;
}

std::string DevConnection::password() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_password;
}

bool DevConnection::encryption_enabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.encryption_enabled != 0;
}

uint8_t DevConnection::message_protection_mode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.message_protection_mode;
}

uint32_t DevConnection::digest_request_type() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.digest_request_type;
}

session_param DevConnection::login_block() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login;
}

void DevConnection::GetHttpLoginInfo(std::string& cookie, std::string& token, std::string& address, int& port,
                                     bool& tls, bool& encryption, unsigned& login_type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    cookie = m_login.cookie;
    token = m_login.csrf_token;
    address = m_login.real_address;
    port = static_cast<int>(m_login.real_port);
    tls = m_login.protocol == "https";
    encryption = m_login.encryption_enabled != 0;
    login_type = m_login_type;
}

void DevConnection::http_client_login(wj::login_param& login, const std::string& address, int port,
                                      unsigned login_type) const
{
    login.ip = address;
    login.port = port;
    login.log_prefix = log_prefix();
    login.options[0] = login_type == 24 ? 1 : 0;
    // The TLS pin of the login's own connection: a device found by its ID
    // or name keeps one pin under that name, whatever path found it.
    login.pin_id = login_block().tls_pin_id;
}

void* DevConnection::preview_registry::find(const std::function<bool(void*)>& match) const
{
    // The registry takes no lock of its own. In the code shown it is made only inside
    // with_previews, which holds m_preview_mutex.
    const auto& list = m_dev.m_preview_list;
    const auto it = std::find_if(list.begin(), list.end(), match);
    // Returns the first entry that matches, or nullptr.
    return it != list.end() ? *it : nullptr;
}

void DevConnection::preview_registry::add(void* entry) { m_dev.m_preview_list.push_back(entry); }

void DevConnection::preview_registry::remove(void* entry) { m_dev.m_preview_list.remove(entry); }

void DevConnection::with_previews(const std::function<void(preview_registry&)>& fn)
{
    // fn runs while the non-recursive mutex is held, so it must not call preview_count or
    // preview_entries, which take the same mutex.
    std::lock_guard<std::mutex> lock(m_preview_mutex);
    preview_registry previews(*this);
    fn(previews);
}

uint32_t DevConnection::preview_count() const
{
    std::lock_guard<std::mutex> lock(m_preview_mutex);
    return m_preview_count;
}

std::size_t DevConnection::preview_entries() const
{
    std::lock_guard<std::mutex> lock(m_preview_mutex);
    return m_preview_list.size();
}

// ---- remembered SRP login ----

DevConnection::srp_marks DevConnection::srp_marks_locked() const
{
    // The login type says what the address of the block is: an address the
    // resolver reads, a dynamic-DNS name, or else a device ID, which stays
    // an ID (the "id:" form compares it as it stands).
    const std::string kind = p2p_type_of(m_login_type);
    // The caller holds m_mutex. This name is keyed by the address and port.
    const std::string by_address = "srp:" + wj::tls_pin_name(std::string(), m_login.address, m_login.port);
    // An "ip" or "ddns" login, or one with no address, has only the address-keyed name and no
    // earlier one.
    if (kind == "ip" || kind == "ddns" || m_login.address.empty())
        return srp_marks{by_address, std::string()};
    // For an ID login the name is keyed by the ID alone, and the address-keyed name is passed as
    // the earlier name.
    return srp_marks{"srp:" + wj::tls_pin_name(m_login.address, std::string(), 0), by_address};
}

std::string DevConnection::srp_pin_name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return srp_marks_locked().name;
}

bool DevConnection::srp_login_seen() const
{
    // The cached flag saves a lookup in the pin store once an SRP login has been seen.
    if (m_srp_login_seen.load(std::memory_order_acquire))
        return true;
    srp_marks marks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        marks = srp_marks_locked();
    }
    // Otherwise the flag is looked up under the current name, and then adopt_line is tried with
    // the earlier address-keyed name.
    return wj::tls_pins::marked(marks.name) ||
           (!marks.earlier.empty() && wj::tls_pins::adopt_line(marks.name, marks.earlier));
}

void DevConnection::mark_srp_login()
{
    m_srp_login_seen.store(true, std::memory_order_release);
    // Sets the cached flag and records "1" under the current pin name.
    wj::tls_pins::mark(srp_pin_name(), "1");
}

bool DevConnection::through_local_p2p() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // True for an ID login that has no lookup server.
    return !m_device_id.empty() && m_lookup_server.empty();
}

void DevConnection::report_service_status(unsigned code, void* user)
{
    session_status_callback status = nullptr;
    session_data_callback data = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is reported unless the connection is logged in.
        if (!m_logged_in.load(std::memory_order_acquire))
            return;
        status = m_status_callback;
        data = m_data_callback;
    }
    // As in Stop, the data callback is preferred, and both callbacks run outside the lock.
    if (data)
        data(code, nullptr, user);
    else if (status)
        status(code, user);
}

// ---- record search of any login ----

void* DevConnection::ASyncQueryRecordFileByMonthV1(const WJNetQueryRecordFileByMonthParam* param)
{
    // A null param starts no search and returns nullptr.
    return param ? WJRecordSearchV1Handle::start_month(this, *param) : nullptr;
}

void* DevConnection::ASyncQueryRecordFileByDayV1(const WJNetQueryRecordFileByDayParam* param)
{
    return param ? WJRecordSearchV1Handle::start_day(this, *param) : nullptr;
}

void DevConnection::AsyncQueryRecordFileStopV1(void* search)
{
    WJRecordSearchV1Handle::stop(static_cast<WJRecordSearchV1Handle*>(search));
}
