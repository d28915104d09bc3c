/*
 * Resolves a dynamic-DNS name with one plain HTTP request and reports the resulting address to the
 * owner through handle_ip_callback. A 200 reply gives the answering peer's own address. Any other
 * reply is read as a redirect: its host comes from the Location header, or failing that from a
 * header-like line in the body. An empty host reports port 0; otherwise the report_port given to
 * start is reported.
 */
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/session/session_p2p.h"

namespace WJNetNS {

namespace {

std::string trim_front(const std::string& s)
{
    // Drops leading blanks and tabs only; text that is all blanks becomes empty.
    const std::size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a);
}

bool plain_host(const std::string& s)
{
    // Rejects empty text, control bytes, space, DEL and '@', '/' and '\', so the host cannot carry
    // user info or a path.
    if (s.empty())
        return false;
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '@' || c == '/' || c == '\\')
            return false;
    return true;
}

}  // namespace

check_ddns::check_ddns(session_p2p* owner, wj::io_service& io) : m_owner(owner), m_io(io) {}

std::string check_ddns::location_value(const probe_result& result)
{
    if (!result.location.empty())
        return trim_front(result.location);
    // The body is searched for the header in two spellings. The value runs to the next CRLF, or to
    // the end of the body.
    for (const char* key : {"Location:", "location:"}) {
        const std::size_t a = result.body.find(key);
        if (a == std::string::npos)
            continue;
        const std::size_t from = a + std::char_traits<char>::length(key);
        const std::size_t end = result.body.find("\r\n", from);
        return trim_front(result.body.substr(from, end == std::string::npos ? std::string::npos : end - from));
    }
    return std::string();
}

std::string check_ddns::location_host(const std::string& location)
{
    const std::size_t scheme = location.find("http://");
    if (scheme == std::string::npos)
        return std::string();
    const std::string rest = location.substr(scheme + 7);
    // The authority ends at the path, the query or the fragment; a ':'
    // after it belongs to them.
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string host;
    // A bracketed IPv6 literal, for example '[fe80::1]:80', gives 'fe80::1' only if it parses as
    // IPv6.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::string();
        host = authority.substr(1, close - 1);
        // The address check reads the text only up to a zero byte: what
        // follows one must pass as a host too.
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(host, ec);
        return ec || !plain_host(host) ? std::string() : host;
    }
    host = authority.substr(0, authority.find(':'));
    return plain_host(host) ? host : std::string();
}

void check_ddns::start(const std::string& host, unsigned port, const char* target, unsigned report_port)
{
    m_stopped = false;
    m_report_port = report_port;
    m_http = std::make_shared<session_simple_http>(weak_from_this(), m_io, probe_ddns, target_ddns, false);
    m_http->start(host, port, target, nullptr, false);
}

void check_ddns::stop()
{
    m_stopped = true;
    if (m_http) {
        m_http->stop();
        m_http.reset();
    }
}

void check_ddns::on_probe_result(int kind, const probe_result& result)
{
    if (m_stopped || kind != probe_ddns)
        return;
    auto self = shared_from_this();
    std::string host;
    if (result.status == 200) {
        // A status of 0 means no reply came, and it leaves the host empty.
        host = result.peer.address().to_string();
    } else if (result.status != 0) {
        host = location_host(location_value(result));
    }
    // The port is reported only together with a host, so a failed lookup reports an empty host
    // with port 0.
    const unsigned port = host.empty() ? 0 : m_report_port;
    stop();
    m_owner->handle_ip_callback(host, port, 0, nullptr);
}

}  // namespace WJNetNS
