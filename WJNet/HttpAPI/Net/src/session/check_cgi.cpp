/*
 * Decides how to talk to a device by probing it in parallel. HTTP and HTTPS requests go to the CGI
 * page, and to the newer CGI page when new_cgi_check is set, while a binary media probe goes over
 * TCP; each probe sits in its own slot of m_probes. on_probe_result maps a result back to its slot
 * and releases that probe. It then either calls decided or, once no probe is left, reports failure
 * to the owner. decided may start one more login-range probe before reporting, and m_stopped keeps
 * late results from reporting twice.
 */
#include <cstdlib>
#include <utility>

#include <json/value.h>

#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/message/probe_message.h"
#include "HttpAPI/Net/src/session/session_p2p.h"

namespace WJNetNS {

namespace {

const char kCgiTarget[] = "/cgi-bin/mediaport.cgi";
const char kNewCgiTarget[] = "/new-cgi-bin/mediaport.cgi";
const char kRangeTarget[] = "/API/Login/Range";

}  // namespace

// Reads the number between <port> and </port>. For example '<port>8000</port>' gives 8000, while a
// missing tag, a non-number or a value outside 1..65535 gives 0.
unsigned check_cgi::cgi_port(const std::string& body)
{
    const std::size_t a = body.find("<port>");
    if (a == std::string::npos)
        return 0;
    const std::size_t b = body.find("</port>", a + 6);
    if (b == std::string::npos)
        return 0;
    const long value = std::strtol(body.substr(a + 6, b - a - 6).c_str(), nullptr, 10);
    return value > 0 && value <= 65535 ? static_cast<unsigned>(value) : 0;
}

check_cgi::check_cgi(session_p2p* owner, wj::io_service& io) : m_owner(owner), m_io(io) {}

void check_cgi::start(const params& p)
{
    m_stopped = false;
    m_params = p;
    auto self = weak_from_this();
    // Each probe is stored in its slot before it starts, so slot_of can find it by pointer when
    // its result arrives.
    const auto http = [&](int slot, const char* target) {
        auto s = std::make_shared<session_simple_http>(self, m_io, probe_cgi, target_cgi, p.own_p2p);
        m_probes[slot] = s;
        s->start(p.address, p.port, target, nullptr, true);
    };
    const auto https = [&](int slot, const char* target) {
        auto s = std::make_shared<session_simple_https>(self, m_io, probe_cgi, target_cgi, p.own_p2p);
        m_probes[slot] = s;
        s->start(p.address, p.port, target, p.pin_name);
    };
    // With https_only the plain HTTP probes are skipped; their slots stay empty and never count in
    // any_running.
    if (!p.https_only)
        http(cgi_http, kCgiTarget);
    https(cgi_https, kCgiTarget);
    if (p.new_cgi_check) {
        if (!p.https_only)
            http(new_http, kNewCgiTarget);
        https(new_https, kNewCgiTarget);
    }
    auto tcp = std::make_shared<session_simple_tcp>(self, m_io, probe_cgi, target_media, p.own_p2p);
    m_probes[media_tcp] = tcp;
    // The media probe goes to media_port when one is set, and to the main port otherwise.
    tcp->start(p.address, p.media_port ? p.media_port : p.port, wjprobe::build_media_probe(p.oem_type));
}

void check_cgi::stop()
{
    m_stopped = true;
    stop_probes();
}

int check_cgi::slot_of(const probe_session* s) const
{
    // Finds the slot whose probe sent the result. -1 means the probe was already released, and its
    // result is then ignored.
    for (int i = 0; i < slot_count; ++i)
        if (m_probes[i] && m_probes[i].get() == s)
            return i;
    return -1;
}

void check_cgi::release(int slot)
{
    // The probe is stopped before the reset so it ends its work while it is still owned; an empty
    // slot is left alone.
    if (m_probes[slot]) {
        m_probes[slot]->stop();
        m_probes[slot].reset();
    }
}

void check_cgi::stop_probes()
{
    for (int i = 0; i < slot_count; ++i)
        release(i);
}

bool check_cgi::any_running() const
{
    for (const auto& p : m_probes)
        if (p)
            return true;
    return false;
}

void check_cgi::on_probe_result(int kind, const probe_result& r)
{
    if (m_stopped || kind != probe_cgi)
        return;
    const int slot = slot_of(r.session);
    if (slot < 0)
        return;
    // The strong reference keeps this checker alive through release and the owner callback, which
    // may drop the owner's own reference.
    auto self = shared_from_this();
    release(slot);
    if (slot == range_http || slot == range_https)
        return range_result(slot, r);
    if (slot == media_tcp) {
        // Any answer is taken as the binary protocol, except an HTTP
        // server's (the probe may reach the HTTP port of a device).
        if (r.status == 200 && r.body.compare(0, 5, "HTTP/") != 0)
            return decided(m_params.media_port ? m_params.media_port : m_params.port, false, true, "media");
    } else if (r.status == 200) {
        if (const unsigned port = cgi_port(r.body))
            return decided(port, true, true, "media");
    } else if (r.status == 404) {
        // Without the new CGI check a single 404 decides: a plain HTTP slot picks http and an
        // HTTPS slot picks https.
        const bool plain = slot == cgi_http || slot == new_http;
        if (!m_params.new_cgi_check)
            return decided(m_params.port, false, false, plain ? "http" : "https");
        // With the check, both CGI pages must return 404 over the same scheme. For example 404
        // from cgi_http and then new_http decides http, while 404 from cgi_http and new_https
        // together decides nothing.
        m_results[slot] = 404;
        if (m_results[cgi_http] == 404 && m_results[new_http] == 404)
            return decided(m_params.port, false, false, "http");
        if (m_results[cgi_https] == 404 && m_results[new_https] == 404)
            return decided(m_params.port, false, false, "https");
    }
    // Any other answer only drops that probe. Once every slot is empty the check has failed, and
    // the owner gets an empty decision on the main port.
    if (!any_running()) {
        stop();
        m_owner->handle_cgi_callback(m_params.address, m_params.port, false, media_decision(), std::string(), true);
    }
}

void check_cgi::decided(unsigned port, bool from_cgi, bool decision, const std::string& protocol)
{
    stop_probes();
    // Only a non-media decision for a device found by ID with version_check set gets the extra
    // login-range probe. Its result then reports through range_result instead of from here.
    if (!decision && m_params.id_lookup && m_params.version_check) {
        // An HTTP-API device found by ID is verified by its login range.
        if (protocol == "https") {
            auto s = std::make_shared<session_simple_https>(weak_from_this(), m_io, probe_cgi, target_login_range,
                                                            m_params.own_p2p);
            m_probes[range_https] = s;
            s->start(m_params.address, m_params.port, kRangeTarget, m_params.pin_name);
        } else {
            auto s = std::make_shared<session_simple_http>(weak_from_this(), m_io, probe_cgi, target_login_range,
                                                           m_params.own_p2p);
            m_probes[range_http] = s;
            s->start(m_params.address, m_params.port, kRangeTarget, nullptr, true);
        }
        return;
    }
    // The flag is set before calling the owner so that no later probe result reports again.
    m_stopped = true;
    m_owner->handle_cgi_callback(m_params.address, port, from_cgi, decision, protocol, true);
}

void check_cgi::range_result(int slot, const probe_result& r)
{
    media_decision decision;
    unsigned port = m_params.port;
    std::string protocol;
    Json::Value v;
    // A 200 reply whose JSON data member is an object is read as follows. If http_api_version is
    // present, the HTTP API is confirmed over the probe's scheme; otherwise a configured
    // media_port switches to the media protocol. Any other answer reports an empty decision on the
    // main port.
    if (r.status == 200 && wj::json_parse(r.body, v) && v.isObject() && wj::json_member(v, "data").isObject()) {
        if (!wj::json_member(wj::json_member(v, "data"), "http_api_version").isNull()) {
            decision = false;
            protocol = slot == range_https ? "https" : "http";
        } else if (m_params.media_port != 0) {
            decision = true;
            port = m_params.media_port;
            protocol = "media";
        }
    }
    stop();
    m_owner->handle_cgi_callback(m_params.address, port, false, decision, protocol, true);
}

}  // namespace WJNetNS
