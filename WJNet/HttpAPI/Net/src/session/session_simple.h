#pragma once
// The one-shot probe sessions of address resolution: one HTTP request
// (session_simple_http), one HTTPS GET (session_simple_https), or one
// message sent over TCP and one reply read (session_simple_tcp). Each
// resolves, connects, sends the debug preamble on an own-P2P login, sends
// its request, reads one answer and hands exactly one result to its owner,
// then closes. Every step has the probe deadline of the timing setting.
//
// Threads: everything runs on the thread of the io service given at
// construction, start and stop included (callers are on that thread). The
// owner's handler runs there too. A session lives through its pending
// handlers and its owner's shared pointer; after stop it reports nothing.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "HttpAPI/Net/src/http/http_pipe.h"

namespace wj {
class io_service;
}

namespace WJNetNS {

// Owner kinds: which handler of the owner a result goes to.
enum probe_kind : int {
    probe_none = 0,       // the result is dropped
    probe_cgi = 1,        // protocol probes
    probe_ddns = 2,       // dynamic-DNS lookup
    probe_id = 3,         // ID lookup
    probe_p2p_start = 4,  // local P2P service request
};

// Targets: name the probe in the debug preamble and select how the TCP
// probe reads.
enum probe_target : int {
    target_cgi = 5,
    target_ddns = 6,
    target_id = 7,
    target_media = 8,
    target_norvik = 9,
    target_login_range = 10,
    target_p2p_start = 11,
    target_p2p_stop = 12,
};

class probe_session;

// One result: status 0 with the failed step's text as body on a failure.
struct probe_result {
    probe_session* session = nullptr;
    int target = 0;
    boost::asio::ip::tcp::endpoint peer;
    boost::system::error_code error;
    unsigned status = 0;
    std::string body;
    std::string location;  // the reply's Location field (HTTP)
};

class probe_owner {
public:
    virtual ~probe_owner() = default;
    virtual void on_probe_result(int kind, const probe_result& result) = 0;
};

class probe_session : public std::enable_shared_from_this<probe_session> {
public:
    probe_session(std::weak_ptr<probe_owner> owner, wj::io_service& io, int kind, int target, bool own_p2p);
    virtual ~probe_session() = default;
    probe_session(const probe_session&) = delete;
    probe_session& operator=(const probe_session&) = delete;

    // No result follows; the connection is closed.
    void stop();
    int target() const { return m_target; }
    bool stopped() const { return m_stopped; }

protected:
    virtual const char* session_name() const = 0;
    virtual void close() = 0;
    void make_preamble();
    void on_fail(const boost::system::error_code& ec, const char* message);
    void on_success(unsigned status, std::string body, std::string location = std::string());
    // A failure handed on from the io thread, never from inside start.
    void post_fail(const char* message);
    bool resolve(const std::string& host, unsigned port);

    std::weak_ptr<probe_owner> m_owner;
    wj::io_service& m_io;
    int m_kind;
    int m_target;
    bool m_own_p2p;
    bool m_stopped = false;
    bool m_reported = false;
    std::string m_preamble;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::endpoint m_peer;
    boost::asio::ip::tcp::resolver::results_type m_results;
};

// What the HTTP and HTTPS probes share: the request, resolve and connect,
// the preamble on the TCP layer, write and read with the step deadline (a
// reply's body may take kProbeBodyLimit bytes, its head kHeaderLimit;
// interim 1xx replies are skipped), all through an http_pipe.
class web_probe : public probe_session {
public:
    static constexpr std::size_t kProbeBodyLimit = 1024u * 1024u;

protected:
    using probe_session::probe_session;
    // Builds the request (POST with a body, else GET); false, with the
    // failure posted, for a host or target that cannot stand in a request.
    bool prepare(const std::string& host, unsigned port, const char* target, const char* body);
    void resolve_and_connect(const std::string& host, unsigned port);
    // After the connection and its preamble.
    virtual void connected() = 0;
    void write_request();
    void close() override;

    std::unique_ptr<wj::http_pipe> m_pipe;
    wj::http_request m_request;

private:
    void on_resolve(const boost::system::error_code& ec);
    void on_connect(const boost::system::error_code& ec);
    void on_write(const boost::system::error_code& ec);
    void on_read(const boost::system::error_code& ec);
};

class session_simple_http : public web_probe {
public:
    using web_probe::web_probe;
    // GET without a body, POST with one (body null: GET).
    void start(const std::string& host, unsigned port, const char* target, const char* body, bool preamble_allowed);

private:
    const char* session_name() const override { return "simple_http"; }
    void connected() override { write_request(); }
};

class session_simple_https : public web_probe {
public:
    using web_probe::web_probe;
    // GET of target; the peer's key is held against the pin of pin_name.
    void start(const std::string& host, unsigned port, const char* target, const std::string& pin_name);

private:
    const char* session_name() const override { return "simple_https"; }
    void connected() override;
    void on_handshake(const boost::system::error_code& ec);

    wj::tls_peer_check m_peer;
};

// Sends one message; target_media reads once into 2048 bytes (all of them
// are reported), any other target reads up to the first blank line.
class session_simple_tcp : public probe_session {
public:
    session_simple_tcp(std::weak_ptr<probe_owner> owner, wj::io_service& io, int kind, int target, bool own_p2p);
    void start(const std::string& host, unsigned port, const std::string& message);

    static constexpr std::size_t kMediaReply = 2048;
    static constexpr std::size_t kMaxLineReply = 64 * 1024;

private:
    const char* session_name() const override { return "simple_tcp"; }
    void close() override;
    void on_resolve(const boost::system::error_code& ec);
    void on_connect(const boost::system::error_code& ec);
    void write_message();
    void on_write(const boost::system::error_code& ec);
    void on_read(const boost::system::error_code& ec, std::size_t n);
    void move_deadline(unsigned ms);
    void handle_timer(const boost::system::error_code& ec);

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    bool m_timer_armed = false;
    std::string m_message;
    std::string m_receive;
};

}  // namespace WJNetNS
