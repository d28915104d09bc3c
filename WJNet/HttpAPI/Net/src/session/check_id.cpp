/*
 * Looks up a device ID with one request, either over TCP with header-style lines or over HTTP with
 * XML-style tags, and reports an address and its ports to the owner. When the reply gives both a
 * remote and a local address along with an HTTP port, a TCP connect to each is tried on that port.
 * The first address that connects is handed on; once both fail, an empty address is handed on.
 * hand_on copies the result, stops every lookup and socket, and then calls handle_ip_callback.
 */
#include <cstdlib>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/session/resolve_config.h"
#include "HttpAPI/Net/src/session/session_p2p.h"

namespace WJNetNS {

namespace {

// The text between open and close, when both are found.
bool between(const std::string& text, const char* open, const char* close, std::string& out)
{
    const std::size_t a = text.find(open);
    if (a == std::string::npos)
        return false;
    const std::size_t from = a + std::char_traits<char>::length(open);
    const std::size_t b = text.find(close, from);
    if (b == std::string::npos)
        return false;
    out = text.substr(from, b - from);
    return true;
}

// An address is used only when it is IPv4 or IPv6 text.
std::string checked_address(const std::string& text)
{
    boost::system::error_code ec;
    boost::asio::ip::make_address(text, ec);
    return ec ? std::string() : text;
}

// A port read as by atoi; anything outside 1..65535 is no port.
uint16_t checked_port(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

check_id::check_id(session_p2p* owner, wj::io_service& io) : m_owner(owner), m_io(io) {}

check_id::reply_values check_id::parse_reply(bool tcp, const std::string& text)
{
    reply_values r;
    std::string value;
    if (tcp) {
        if (between(text, "IP: ", "\r\n", value))
            r.remote = value;
        if (between(text, "WEB_PORT: ", "\r\n", value))
            r.http_port = checked_port(value);
        if (between(text, "STREAM_PORT: ", "\r\n", value))
            r.media_port = checked_port(value);
    } else {
        if (between(text, "<RemoteIP>", "</RemoteIP>", value))
            r.remote = value;
        if (between(text, "<HttpPort>", "</HttpPort>", value))
            r.http_port = checked_port(value);
        if (between(text, "<MediaPort>", "</MediaPort>", value))
            r.media_port = checked_port(value);
        if (between(text, "<LocalIP>", "</LocalIP>", value))
            r.local = value;
    }
    if (r.http_port == 0 || (r.remote.empty() && r.local.empty())) {
        r.http_port = 0;
        r.media_port = 0;
    }
    return r;
}

void check_id::start(bool tcp, const std::string& request, const std::string& host)
{
    m_stopped = false;
    if (tcp) {
        m_tcp = std::make_shared<session_simple_tcp>(weak_from_this(), m_io, probe_id, target_norvik, false);
        // The lookup port comes from resolve_config, which tests can change.
        m_tcp->start(host, wj::resolve_config::port(wj::resolve_config::tcp_lookup_port), request);
    } else {
        m_http = std::make_shared<session_simple_http>(weak_from_this(), m_io, probe_id, target_id, false);
        m_http->start(host, wj::resolve_config::port(wj::resolve_config::http_lookup_port), request.c_str(), nullptr,
                      false);
    }
}

void check_id::release_lookups()
{
    if (m_http) {
        m_http->stop();
        m_http.reset();
    }
    if (m_tcp) {
        m_tcp->stop();
        m_tcp.reset();
    }
}

void check_id::stop()
{
    m_stopped = true;
    release_lookups();
    for (auto& socket : m_sockets) {
        if (socket) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    }
}

void check_id::on_probe_result(int kind, const probe_result& result)
{
    if (m_stopped || kind != probe_id)
        return;
    auto self = shared_from_this();
    // The TCP probe is recognised by its pointer, and any other result is parsed in the HTTP form.
    // A result with status 0 parses empty text and so yields no address.
    const bool tcp = m_tcp && result.session == m_tcp.get();
    const reply_values r = parse_reply(tcp, result.status == 0 ? std::string() : result.body);
    // The lookups are released before the connect tests start, so none of them can report again.
    release_lookups();
    m_remote = r.remote;
    m_local = r.local;
    m_http_port = r.http_port;
    m_media_port = r.media_port;
    // With both addresses known, the two are raced by TCP connects: type 1 is the remote address
    // and type 2 the local one.
    if (!m_remote.empty() && !m_local.empty() && m_http_port != 0) {
        connect_test(1, m_remote);
        connect_test(2, m_local);
        return;
    }
    // An address that is neither IPv4 nor IPv6 is never used.
    hand_on(checked_address(!m_remote.empty() ? m_remote : m_local));
}

void check_id::connect_test(int type, const std::string& address)
{
    // Type 1 or 2 selects socket 0 or 1. A new socket replaces any left over from an earlier test.
    auto& socket = m_sockets[type - 1];
    socket = std::make_unique<boost::asio::ip::tcp::socket>(m_io.get_io_context());
    auto self = shared_from_this();
    boost::system::error_code not_an_address;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(address, not_an_address);
    // Posting the failure instead of calling the handler directly makes it arrive later, the same
    // way an async connect's result does.
    if (not_an_address) {
        // Counts as a failed attempt.
        m_io.post([self, type, not_an_address] { self->handler_id_connect(type, not_an_address); });
        return;
    }
    const boost::asio::ip::tcp::endpoint peer(ip, m_http_port);
    socket->async_connect(peer, [self, type](const boost::system::error_code& ec) { self->handler_id_connect(type, ec); });
}

void check_id::handler_id_connect(int type, const boost::system::error_code& error)
{
    if (m_stopped)
        return;
    // The first successful connect wins. hand_on sets m_stopped, so the other test's result is
    // ignored.
    if (!error)
        return hand_on(type == 1 ? m_remote : m_local);
    (type == 1 ? m_remote : m_local).clear();
    // A failure clears that address, and only when both addresses are cleared is the empty result
    // handed on.
    if (m_remote.empty() && m_local.empty())
        hand_on(std::string());
}

void check_id::hand_on(const std::string& address)
{
    auto self = shared_from_this();
    // address may refer to m_remote or m_local, so it and the ports are copied before stop and the
    // owner callback run.
    const std::string chosen = address;
    const uint16_t http_port = m_http_port;
    const uint16_t media_port = m_media_port;
    stop();
    m_owner->handle_ip_callback(chosen, http_port, media_port, nullptr);
}

}  // namespace WJNetNS
