/*
 * Resolves where a device's login should connect, starting from the login JSON. parse_login_param
 * checks and normalises the parameters, and start picks a method by p2p type: a direct address, a
 * TCP or HTTP ID lookup, a dynamic-DNS lookup, or a loopback request to the local P2P service.
 * Most results pass through handle_ip_callback and start_cgi, where a CGI probe runs unless the
 * media decision is already known; handle_cgi_callback then settles the protocol and on_success
 * fills m_ip_info for the weakly held resolution_session. In service-only mode the service's
 * answer is the whole result. m_stopped drops late callbacks once stop has run.
 */
#include "HttpAPI/Net/src/session/session_p2p.h"

#include <string>
#include <utility>

#include <json/value.h>
#include <json/writer.h>

#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/P2P/p2p_service.h"
#include "HttpAPI/Net/src/session/resolve_config.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"
#include "HttpAPI/Net/src/http/tls_pins.h"

namespace WJNetNS {

namespace {

// Parse and parameter failures are reported as small JSON objects, while the two resolution-stage
// failures below are plain text.
const char kParseFailed[] = "{\"error_code\":\"parse json failed\"}";
const char kNorvikError[] = "{\"error_code\":\"norvik ddns error\"}";
const char kParameterError[] = "{\"error_code\":\"parameter error\"}";
const char kServerEmpty[] = "{\"error_code\":\"ddns_id_server_addr empty\"}";
const char kIpFail[] = "handle_ip_callback fail";
const char kCgiFail[] = "handle_cgi_callback failed";
// The local P2P service listens here, and every tunnel it opens is reported as a port on this
// address.
const char kLoopback[] = "127.0.0.1";

// A p2p type outside this list fails parsing with kParameterError; "vemo" is accepted but renamed
// to "vv" after the checks.
const char* const kP2PTypes[15] = {"ip",  "id",    "zendo zd", "BO3", "norvik",      "A02", "ddns", "tutk",
                                   "tivan", "B02", "vv",       "wjvv", "shangyun v2", "wj",  "vemo"};

bool accepted_type(const std::string& type)
{
    for (const char* t : kP2PTypes)
        if (type == t)
            return true;
    return false;
}

// A flag of the parameters: a bool or a number (the device object writes
// ints); anything else reads as false.
bool flag(const Json::Value& v) { return (v.isBool() || v.isNumeric()) && v.asBool(); }

// An address, ID or host name that may go into a request: no controls, no
// spaces.
bool plain(const std::string& s)
{
    // Refuses every control byte, the space (0x20) and DEL, so the value cannot split a request
    // line or a header.
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

}  // namespace

// Keeps the unreserved URL characters and writes every other byte as %XX in upper-case hex, byte
// by byte. Example: "A B" gives "A%20B", since 0x20 >> 4 is 2 and 0x20 & 15 is 0.
std::string url_encode_id(const std::string& id)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : id) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Parsing runs at creation, so bad parameters are reported to the session at once and leave
// m_parsed false.
std::shared_ptr<session_p2p> session_p2p::create(std::weak_ptr<resolution_session> session, std::string login_json,
                                                 wj::io_service& io, bool service_only)
{
    std::shared_ptr<session_p2p> p(new session_p2p(std::move(session), std::move(login_json), io));
    p->m_service_only = service_only;
    p->parse_login_param();
    return p;
}

session_p2p::session_p2p(std::weak_ptr<resolution_session> session, std::string login_json, wj::io_service& io)
    : m_session(std::move(session)), m_login_json(std::move(login_json)), m_io(io)
{
}

session_p2p::~session_p2p() = default;

// Each failure returns through on_fail before m_parsed is set, which makes a later start do
// nothing.
void session_p2p::parse_login_param()
{
    Json::Value v;
    if (!wj::json_parse(m_login_json, v) || !v.isObject())
        return on_fail(kParseFailed);
    m_address = wj::json_text(wj::json_member(v, "ip or id"));
    const long long port = wj::json_int(wj::json_member(v, "port"), 0);
    m_p2p_type = wj::json_text(wj::json_member(v, "p2p type"));
    m_protocol = wj::json_text(wj::json_member(v, "protocol"));
    m_has_real_protocol = flag(wj::json_member(v, "has_real_protocol"));
    m_oem_type = static_cast<uint32_t>(wj::json_int(wj::json_member(v, "oem type int"), 0));
    m_login_type = static_cast<uint32_t>(wj::json_int(wj::json_member(v, "login type int"), 0));
    m_server = wj::json_text(wj::json_member(v, "ddns id server addr"));
    m_p2p_alone = flag(wj::json_member(v, "p2p alone"));
    m_log_msg = wj::json_text(wj::json_member(v, "log_msg"));
    m_remote_terminal_info = wj::json_text(wj::json_member(v, "remote_terminal_info"));
    m_version_check = flag(wj::json_member(v, "enable_http_api_version_check"));
    m_new_cgi_check = flag(wj::json_member(v, "enable_new_cgi_check")) ? 1 : 0;
    m_log_dev = wj::json_text(wj::json_member(v, "log_dev"));
    // Log texts left empty become "empty", so log lines and the StartP2P body always carry a
    // value.
    if (m_log_msg.empty())
        m_log_msg = "empty";
    if (m_log_dev.empty())
        m_log_dev = "empty";

    // For norvik and A02 the lookup server is checked by resolve_config before the general
    // parameter checks below run.
    if (m_p2p_type == "norvik" || m_p2p_type == "A02") {
        if (!wj::resolve_config::tcp_lookup_host_accepted(m_server))
            return on_fail(kNorvikError);
    }
    // Example: a port of 70000, or an address holding a space, fails here with kParameterError.
    if (m_address.empty() || !plain(m_address) || port < 0 || port > 65535 || !accepted_type(m_p2p_type))
        return on_fail(kParameterError);
    m_port = static_cast<uint32_t>(port);
    if (m_p2p_type == "vemo")
        m_p2p_type = "vv";
    // These types learn their device port from the lookup. They need a plain server address, and
    // the configured port is cleared.
    if (m_p2p_type == "id" || m_p2p_type == "norvik" || m_p2p_type == "A02" || m_p2p_type == "zendo zd" ||
        m_p2p_type == "BO3") {
        if (m_server.empty())
            return on_fail(kServerEmpty);
        if (!plain(m_server))
            return on_fail(kParameterError);
        m_port = 0;
    }
    // The own P2P type also starts with no port, and m_own_p2p is passed to the service request
    // and the CGI probe.
    if (m_p2p_type == "wj") {
        m_port = 0;
        m_own_p2p = true;
    }
    // An unknown protocol falls back to "auto". Under "auto" the real-protocol flag is ignored, so
    // the media choice stays open for the CGI probe.
    if (m_protocol != "auto" && m_protocol != "http" && m_protocol != "https" && m_protocol != "media")
        m_protocol = "auto";
    // Taken from the configured protocol before any probe can change m_protocol, and passed to the
    // probe as https_only.
    m_https_configured = m_protocol == "https";
    if (m_protocol == "auto")
        m_has_real_protocol = false;
    else if (m_has_real_protocol)
        m_media = m_protocol == "media";
    m_parsed = true;
}

// Only m_stopped is reset. Decisions from an earlier run (m_media, m_protocol, m_port) stay, so a
// restart that reaches start_cgi with a media decision skips the probe.
void session_p2p::start()
{
    if (!m_parsed)
        return;
    m_stopped = false;
    // The types that resolve through the local service are tutk, tivan, B02, vv, wjvv, shangyun v2
    // and wj; a service-only session refuses all the others.
    const bool through_service = m_p2p_type != "ip" && m_p2p_type != "norvik" && m_p2p_type != "A02" &&
                                 m_p2p_type != "id" && m_p2p_type != "zendo zd" && m_p2p_type != "BO3" &&
                                 m_p2p_type != "ddns";
    if (m_service_only && !through_service)
        on_fail("no local P2P service for p2p type " + m_p2p_type);
    else if (m_p2p_type == "ip")
        handle_ip_callback(m_address, m_port, 0, nullptr);
    else if (m_p2p_type == "norvik" || m_p2p_type == "A02")
        start_id(true);
    else if (m_p2p_type == "id" || m_p2p_type == "zendo zd" || m_p2p_type == "BO3")
        start_id(false);
    else if (m_p2p_type == "ddns")
        start_ddns();
    else
        start_p2p();
}

// m_stopped is set first, so every later callback from the helpers is dropped. stop_p2p also asks
// the service to close a tunnel it already granted.
void session_p2p::stop()
{
    m_stopped = true;
    stop_p2p();
    if (m_check_id) {
        m_check_id->stop();
        m_check_id.reset();
    }
    if (m_check_ddns) {
        m_check_ddns->stop();
        m_check_ddns.reset();
    }
    if (m_check_cgi) {
        m_check_cgi->stop();
        m_check_cgi.reset();
    }
    // Clears mode, vid, pid, gid and the address, so a restarted run does not report values from
    // the previous one.
    m_ip_info = ip_info();
}

void session_p2p::start_id(bool tcp)
{
    // With an ID lookup, start_cgi takes the second (media) port once media is decided.
    m_id_lookup = true;
    if (m_check_id)
        m_check_id->stop();
    m_check_id = std::make_shared<check_id>(this, m_io);
    const std::string id = url_encode_id(m_address);
    if (tcp) {
        // The text protocol has no escape: the ID is refused at parsing
        // when it holds a space or a line break.
        m_check_id->start(true, "DIRGETSVRINFO BMSP/0.3\r\nID:" + m_address + "\r\n\r\n\r\n", m_server);
    } else if (m_p2p_type == "id") {
        // HTTP lookups send the URL-encoded ID, while the TCP request above uses the raw address,
        // which plain() has already checked.
        m_check_id->start(false, "/queryinfo.php?DevID=" + id, m_server);
    } else {
        m_check_id->start(false, "/get_info?dev_id=" + id, m_server);
    }
}

void session_p2p::start_ddns()
{
    if (m_check_ddns)
        m_check_ddns->stop();
    m_check_ddns = std::make_shared<check_ddns>(this, m_io);
    // The lookup goes to the dynamic-DNS name on the configured HTTP lookup port, and the device's
    // configured port is passed along.
    m_check_ddns->start(m_address, wj::resolve_config::port(wj::resolve_config::http_lookup_port), "/", m_port);
}

// m_p2p_service makes pin_name_for skip adopting a pin, and lets handle_cgi_callback restart the
// tunnel when the probe reports another port.
void session_p2p::start_p2p()
{
    m_p2p_service = true;
    if (m_p2p_request)
        m_p2p_request->stop();
    Json::Value body;
    body["ip or id"] = m_address;
    body["web port"] = m_port;
    body["p2p alone"] = m_p2p_alone;
    body["log_msg"] = m_log_msg;
    body["p2p type"] = m_p2p_type;
    body["protocol"] = m_protocol;
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), body);
    // A request from an earlier start has been stopped, so on_probe_result ignores any result that
    // still arrives from it.
    m_p2p_request = std::make_shared<session_simple_http>(weak_from_this(), m_io, probe_p2p_start, target_p2p_start,
                                                          m_own_p2p);
    m_p2p_request->start(kLoopback, wjnet::p2p_service_port(), "/StartP2P", text.c_str(), false);
}

// StopP2P is sent only after a StartP2P answer supplied a sequence number. The request has no
// owner, so nobody reads its result.
void session_p2p::stop_p2p()
{
    if (m_p2p_request) {
        m_p2p_request->stop();
        m_p2p_request.reset();
    }
    if (m_p2p_seq == 0)
        return;
    Json::Value body;
    body["p2p_seq"] = static_cast<Json::Int64>(m_p2p_seq);
    body["p2p_type"] = m_p2p_type;
    body["log_msg"] = m_log_msg;
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), body);
    // Owner kind 0: the result is dropped; the request lives through its
    // own handlers.
    auto request =
        std::make_shared<session_simple_http>(std::weak_ptr<probe_owner>(), m_io, probe_none, target_p2p_stop, false);
    request->start(kLoopback, wjnet::p2p_service_port(), "/StopP2P", text.c_str(), false);
}

void session_p2p::on_probe_result(int kind, const probe_result& result)
{
    // Only the answer to the current StartP2P request counts; results of replaced or other
    // requests are ignored.
    if (kind != probe_p2p_start || result.session != m_p2p_request.get())
        return;
    handle_simple_session_result(result);
}

void session_p2p::handle_simple_session_result(const probe_result& result)
{
    const unsigned status = result.status;
    const std::string& body = result.body;
    if (m_stopped)
        return;
    // Keeps this object alive through the reporting calls below, which reach the owning session
    // and may lead it to drop its reference.
    auto self = shared_from_this();
    m_p2p_request.reset();
    _P2P_INFO_ info{};
    bool have = false;
    unsigned port = 0;
    Json::Value v;
    // A non-200 status, an empty body or unreadable JSON leaves have false, so no info is passed
    // on and the port stays 0.
    if (status == 200 && !body.empty() && wj::json_parse(body, v) && v.isObject()) {
        have = true;
        const long long seq = wj::json_int(wj::json_member(v, "p2p_seq"), 0);
        m_p2p_seq = seq;
        info.p2p_seq = seq;
        const long long p = wj::json_int(wj::json_member(v, "port"), 0);
        // A port outside 1..65535 becomes 0, which handle_ip_callback turns into kIpFail and
        // service_result into "gave no port".
        port = p > 0 && p <= 65535 ? static_cast<unsigned>(p) : 0;
        const std::string protocol = wj::json_text(wj::json_member(v, "protocol"));
        // These values are the bits tested in handle_ip_callback: https 8, http 2, media 0x40, and
        // 0 for anything else.
        info.protocol = protocol == "https" ? 8 : protocol == "http" ? 2 : protocol == "media" ? 0x40 : 0;
        const std::string mode = wj::json_text(wj::json_member(v, "p2p_mode"));
        info.mode = mode == "relay" ? 1 : mode == "lan" ? 2 : 0;
        info.vid = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "vid"), 0));
        info.pid = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "pid"), 0));
        info.gid = static_cast<uint16_t>(wj::json_int(wj::json_member(v, "gid"), 0));
    }
    if (net_log_switch(gEnableP2PStatus))
        net_log_print(net_log_info, net_log_wrapper, "%s set_event_for_p2p_callback_process: port:%d, protocol:%d\n",
                      net_log_escape(m_log_dev).c_str(), static_cast<int>(port), static_cast<int>(info.protocol));
    if (m_service_only)
        return service_result(result, port, have ? &info : nullptr);
    handle_ip_callback(kLoopback, port, 0, have ? &info : nullptr);
}

// The checks run in order: no HTTP answer (status 0), then a non-200 status, then an unreadable
// body, then a missing port.
void session_p2p::service_result(const probe_result& result, unsigned port, const _P2P_INFO_* info)
{
    // What the service said is the whole result: the device is not asked.
    if (result.status == 0)
        return on_fail("p2p service unreachable: " + result.body + " (" + result.error.message() + ")");
    if (result.status != 200)
        return on_fail("p2p service answered " + std::to_string(result.status));
    if (!info)
        return on_fail("p2p service answer unreadable");
    if (port == 0)
        return on_fail("p2p service gave no port");
    m_ip_info.mode = info->mode;
    m_ip_info.vid = info->vid;
    m_ip_info.pid = info->pid;
    m_ip_info.gid = info->gid;
    on_success("p2p service", kLoopback, port, false);
}

void session_p2p::handle_ip_callback(const std::string& address, unsigned first_port, unsigned second_port,
                                     const _P2P_INFO_* info)
{
    if (m_stopped)
        return;
    // No address (every connection test failed, or the lookup found no
    // host) is a failure here, not a success without an address.
    if (address.empty())
        return on_fail(kIpFail);
    // With no first port, the second port alone means media. Without either port, resolution
    // fails.
    if (first_port == 0) {
        if (second_port == 0)
            return on_fail(kIpFail);
        m_media = true;  // only a media port is known
    } else if (info) {
        m_ip_info.mode = info->mode;
        m_ip_info.vid = info->vid;
        m_ip_info.pid = info->pid;
        m_ip_info.gid = info->gid;
        // For the own P2P type the service's protocol overrides the configured one, with https
        // winning over http and http over media. A protocol of 0 changes nothing.
        if (m_p2p_type == "wj" && info->protocol != 0) {
            if (info->protocol & 8) {
                m_protocol = "https";
                m_media = false;
            } else if (info->protocol & 2) {
                m_protocol = "http";
                m_media = false;
            } else if (info->protocol & 0x40) {
                m_protocol = "media";
                m_media = true;
            }
        }
    }
    start_cgi(address, first_port, second_port);
}

void session_p2p::start_cgi(const std::string& address, unsigned first_port, unsigned second_port)
{
    if (m_stopped)
        return;
    // When media is already decided, no probe runs. Example: an ID lookup returning ports 80 and
    // 34567 with media chosen goes on with 34567.
    if (m_media.has_value()) {
        const unsigned port = *m_media && m_id_lookup ? second_port : first_port;
        return handle_cgi_callback(address, port, false, m_media, m_protocol, false);
    }
    if (m_check_cgi)
        m_check_cgi->stop();
    m_check_cgi = std::make_shared<check_cgi>(this, m_io);
    check_cgi::params p;
    p.own_p2p = m_own_p2p;
    p.id_lookup = m_id_lookup;
    p.version_check = m_version_check;
    p.address = address;
    p.port = first_port;
    p.media_port = second_port;
    p.oem_type = m_oem_type;
    p.new_cgi_check = m_new_cgi_check;
    p.https_only = m_https_configured;
    // The name under which the later login pins the device's key.
    p.pin_name = pin_name_for(address, first_port);
    m_check_cgi->start(p);
}

void session_p2p::handle_cgi_callback(const std::string& address, unsigned port, bool port_from_cgi,
                                      media_decision decision, const std::string& protocol, bool cgi_answered)
{
    if (m_stopped)
        return;
    // Keeps this object alive while the probe is released and the session is told the outcome.
    auto self = shared_from_this();
    if (m_check_cgi) {
        m_check_cgi->stop();
        m_check_cgi.reset();
    }
    if (port == 0 || !decision.has_value())
        return on_fail(kCgiFail);
    // Media always wins the protocol. Otherwise a protocol still "auto" means the probe settled
    // nothing, and resolution fails.
    std::string chosen = *decision ? std::string("media") : protocol;
    if (!*decision && chosen == "auto")
        return on_fail(kCgiFail);
    m_media = decision;
    m_protocol = chosen;
    if (*decision && cgi_answered) {
        // When the probe reports a different port for a configured one, that port is kept. Through
        // the service the tunnel is reopened for it, and the new StartP2P answer comes back
        // through handle_simple_session_result.
        if (m_port != 0 && port_from_cgi) {
            m_port = port;
            if (m_p2p_service) {
                stop_p2p();
                start_p2p();
                return;
            }
            return on_success("support cgi", address, port, false);
        }
        // The probe answered, and its port needs no tunnel change, so the result is reported with
        // cgi true.
        return on_success("support cgi", address, port, true);
    }
    on_success("unsupport cgi", address, port, false);
}

void session_p2p::on_success(const std::string& message, const std::string& address, unsigned port, bool cgi)
{
    // A released session or a stopped resolver ends reporting here, so nothing reaches the session
    // after stop.
    std::shared_ptr<resolution_session> session = m_session.lock();
    if (!session || m_stopped)
        return;
    m_ip_info.address = address;
    m_ip_info.port = port;
    m_ip_info.protocol = m_protocol;
    // keep_port is the configured port, or the one a probe replaced it with; it is 0 for ID
    // lookups and the own P2P type.
    m_ip_info.keep_port = m_port;
    m_ip_info.p2p_service = m_p2p_service;
    m_ip_info.pin_id = pin_id();
    // The returned name is not used; the call is made for its adopt step, so a pin kept under the
    // final address and port moves to the device's name.
    pin_name_for(address, port);  // the login's pin: one kept under this address is taken over
    session->on_success(message, m_ip_info, cgi);
}

// Example: a dynamic-DNS name "abc" on port 80 gives "abc:80", while a direct "ip" login has no ID
// and is pinned by address and port.
std::string session_p2p::pin_id() const
{
    if (m_p2p_type == "ip")
        return std::string();
    // A dynamic-DNS name stands for a router, behind which each device has
    // a port of its own; a device ID names one device.
    if (m_p2p_type == "ddns")
        return m_address + ":" + std::to_string(m_port);
    return m_address;
}

std::string session_p2p::pin_name_for(const std::string& address, unsigned port) const
{
    const std::string id = pin_id();
    // Without an ID the pin name comes from the address and port alone, and there is nothing to
    // adopt.
    if (id.empty())
        return wj::tls_pin_name("", address, port);
    const std::string name = wj::tls_pin_name(id, "", 0);
    // Through the local P2P service the address is a tunnel's loopback
    // port, never a name a pin was kept under.
    if (!m_p2p_service)
        wj::tls_pins::adopt(name, wj::tls_pin_name("", address, port));
    return name;
}

// Also reached from parse_login_param at creation; a session that is already released gets no
// report.
void session_p2p::on_fail(const std::string& message)
{
    std::shared_ptr<resolution_session> session = m_session.lock();
    if (!session || m_stopped)
        return;
    session->on_fail(message);
}

}  // namespace WJNetNS
