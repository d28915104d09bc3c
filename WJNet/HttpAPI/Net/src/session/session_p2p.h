#pragma once
// Address resolution, the first phase of a device session: from the login
// parameters (a JSON object) it finds where and how to reach the device: a
// direct address, an address looked up by device ID at an ID server (over
// HTTP or a TCP text protocol), the address behind a dynamic-DNS name, or a
// loopback port of the local P2P service; then, unless the parameters fix
// it, it decides the protocol by probing the device (check_cgi). The
// outcome goes to the session as on_success with an ip_info, or on_fail.
//
// Threads: construction may run anywhere (its parameter failure is
// reported at once); start, stop and everything after run on the io
// thread of the io service given. The lookups hold a plain pointer to
// their session_p2p, which stops each before releasing it; every handler
// looks at its stopped flag first. The session is reached through a weak
// reference locked for each call.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "HttpAPI/P2P/CP2PServer.h"
#include "HttpAPI/Net/src/session/session_simple.h"

namespace wj {
class io_service;
}

namespace WJNetNS {

// The result of resolution.
struct ip_info {
    uint16_t mode = 0;  // 0 p2p, 1 relay, 2 lan
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t gid = 0;
    std::string address;
    uint32_t port = 0;
    std::string protocol;
    uint32_t keep_port = 0;    // the resolution's own port (may have become a media port)
    bool p2p_service = false;  // the address came through the local P2P service
    // The device ID that the device's TLS key is pinned under, whatever found
    // its address (an ID server, the local P2P service), or for a dynamic-DNS
    // name the name and the device's port ("<name>:<port>": several devices
    // may stand behind one name); empty for a device reached by its address:
    // the pin of address and port.
    std::string pin_id;
};

// What resolution reports to (the device session).
class resolution_session {
public:
    virtual ~resolution_session() = default;
    virtual void on_success(const std::string& message, const ip_info& info, bool cgi) = 0;
    virtual void on_fail(const std::string& message) = 0;
};

// true: the binary protocol; false: the HTTP API; none: undecided.
using media_decision = std::optional<bool>;

class session_p2p;

// The ID lookup: one HTTP or TCP question to an ID server, then the
// connection test between a remote and a local address.
class check_id : public probe_owner, public std::enable_shared_from_this<check_id> {
public:
    check_id(session_p2p* owner, wj::io_service& io);
    // tcp: request is the text sent to host at the TCP lookup port; else
    // request is the target of a GET at the HTTP lookup port.
    void start(bool tcp, const std::string& request, const std::string& host);
    void stop();
    void on_probe_result(int kind, const probe_result& result) override;
    // type 1 remote, 2 local.
    void handler_id_connect(int type, const boost::system::error_code& error);

    // The values of a reply: ports 1..65535 or 0; the addresses as they
    // stand (one that is not IPv4 or IPv6 text fails its connection test).
    struct reply_values {
        std::string remote;
        std::string local;
        uint16_t http_port = 0;
        uint16_t media_port = 0;
    };
    static reply_values parse_reply(bool tcp, const std::string& text);

private:
    void release_lookups();
    void connect_test(int type, const std::string& address);
    void hand_on(const std::string& address);

    session_p2p* m_owner;
    wj::io_service& m_io;
    bool m_stopped = false;
    std::string m_remote;
    std::string m_local;
    uint16_t m_http_port = 0;
    uint16_t m_media_port = 0;
    std::shared_ptr<session_simple_http> m_http;
    std::shared_ptr<session_simple_tcp> m_tcp;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_sockets[2];
};

// The dynamic-DNS lookup: GET "/" at the name, the host from the answer.
class check_ddns : public probe_owner, public std::enable_shared_from_this<check_ddns> {
public:
    check_ddns(session_p2p* owner, wj::io_service& io);
    void start(const std::string& host, unsigned port, const char* target, unsigned report_port);
    void stop();
    void on_probe_result(int kind, const probe_result& result) override;

    // The host of a Location value "http://host[:port][/path]" (an IPv6
    // literal in brackets is returned without them); empty for anything
    // else, https included.
    static std::string location_host(const std::string& location);
    // The Location value of a reply: the field, else a "Location:" or
    // "location:" line in the body.
    static std::string location_value(const probe_result& result);

private:
    session_p2p* m_owner;
    wj::io_service& m_io;
    bool m_stopped = false;
    unsigned m_report_port = 0;
    std::shared_ptr<session_simple_http> m_http;
};

// The protocol probes.
class check_cgi : public probe_owner, public std::enable_shared_from_this<check_cgi> {
public:
    struct params {
        bool own_p2p = false;
        bool id_lookup = false;
        bool version_check = false;
        std::string address;
        unsigned port = 0;
        unsigned media_port = 0;
        uint32_t oem_type = 0;
        uint8_t new_cgi_check = 0;
        bool https_only = false;  // the configured protocol is "https": no plain-HTTP probe
        std::string pin_name;     // the TLS pin of the device
    };
    check_cgi(session_p2p* owner, wj::io_service& io);
    void start(const params& p);
    void stop();
    void on_probe_result(int kind, const probe_result& result) override;

    // The media port of a CGI answer, between "<port>" and "</port>"; 0
    // when absent or out of range.
    static unsigned cgi_port(const std::string& body);

private:
    enum slot { cgi_http, cgi_https, new_http, new_https, media_tcp, range_http, range_https, slot_count };
    int slot_of(const probe_session* s) const;
    void release(int slot);
    void stop_probes();
    bool any_running() const;
    void decided(unsigned port, bool from_cgi, bool decision, const std::string& protocol);
    void range_result(int slot, const probe_result& r);

    session_p2p* m_owner;
    wj::io_service& m_io;
    bool m_stopped = false;
    params m_params;
    std::array<std::shared_ptr<probe_session>, slot_count> m_probes;
    std::array<unsigned, 4> m_results = {0, 0, 0, 0};
};

class session_p2p : public probe_owner, public std::enable_shared_from_this<session_p2p> {
public:
    // Parses the login parameters; a failure is reported to the session at
    // once and leaves the object inert. service_only (a P2P tunnel): only
    // the local P2P service is asked, and its answer (the tunnel's loopback
    // port) is the result, without probing the device; a login that is not
    // reached through the service fails.
    static std::shared_ptr<session_p2p> create(std::weak_ptr<resolution_session> session, std::string login_json,
                                               wj::io_service& io, bool service_only = false);
    ~session_p2p() override;

    void start();
    void stop();

    void handle_ip_callback(const std::string& address, unsigned first_port, unsigned second_port,
                            const _P2P_INFO_* info);
    void handle_cgi_callback(const std::string& address, unsigned port, bool port_from_cgi, media_decision decision,
                             const std::string& protocol, bool cgi_answered);
    void on_probe_result(int kind, const probe_result& result) override;

    bool accepted() const { return m_parsed; }
    const std::string& p2p_type() const { return m_p2p_type; }
    unsigned port() const { return m_port; }
    const std::string& protocol() const { return m_protocol; }
    media_decision decision() const { return m_media; }
    wj::io_service& io() { return m_io; }

    // The log prefix ("log_dev") of the parameters.
    const std::string& log_prefix() const { return m_log_dev; }

private:
    session_p2p(std::weak_ptr<resolution_session> session, std::string login_json, wj::io_service& io);
    void parse_login_param();
    void start_id(bool tcp);
    void start_ddns();
    void start_p2p();
    void stop_p2p();
    void start_cgi(const std::string& address, unsigned first_port, unsigned second_port);
    void handle_simple_session_result(const probe_result& result);
    void service_result(const probe_result& result, unsigned port, const _P2P_INFO_* info);
    void on_success(const std::string& message, const std::string& address, unsigned port, bool cgi);
    void on_fail(const std::string& message);
    // The ID, or the dynamic-DNS name and port, the device's TLS key is
    // pinned under (ip_info::pin_id).
    std::string pin_id() const;
    // The name the key is pinned under for a device at address:port; a pin
    // that an earlier version kept under the address and port of a device
    // found by an ID server or a dynamic DNS is taken over by that name
    // first. (A dynamic-DNS name's pin without the port, kept by an earlier
    // version for every device behind it, is not: it may hold another
    // device's key.)
    std::string pin_name_for(const std::string& address, unsigned port) const;

    std::weak_ptr<resolution_session> m_session;
    std::string m_login_json;
    wj::io_service& m_io;
    bool m_service_only = false;
    bool m_stopped = false;
    std::string m_address;
    uint32_t m_port = 0;
    std::string m_p2p_type;
    std::string m_protocol;
    bool m_has_real_protocol = false;
    bool m_https_configured = false;
    uint32_t m_oem_type = 0;
    uint32_t m_login_type = 0;
    std::string m_server;
    bool m_p2p_alone = false;
    std::string m_log_msg;
    std::string m_remote_terminal_info;
    bool m_parsed = false;
    bool m_version_check = false;
    uint8_t m_new_cgi_check = 0;
    std::string m_log_dev;
    bool m_id_lookup = false;
    bool m_p2p_service = false;
    bool m_own_p2p = false;
    media_decision m_media;
    int64_t m_p2p_seq = 0;
    std::shared_ptr<check_id> m_check_id;
    std::shared_ptr<check_ddns> m_check_ddns;
    std::shared_ptr<check_cgi> m_check_cgi;
    std::shared_ptr<session_simple_http> m_p2p_request;
    ip_info m_ip_info;
};

// Percent-encodes a device ID for a URL (unreserved characters kept).
std::string url_encode_id(const std::string& id);

}  // namespace WJNetNS
