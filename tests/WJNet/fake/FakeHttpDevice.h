#pragma once
// A device's HTTP API on 127.0.0.1, over HTTP or HTTPS: scripted endpoints,
// an optional authorisation gate (Digest after RFC 7616 / 2617, Basic after
// RFC 7617), keep-alive or close per reply, interim 1xx replies before a
// final one (RFC 9110 15.2), failure behaviours (silence, early close, TLS
// close without close_notify, a broken handshake, a server's close, with or
// without its close_notify, or reset of a kept connection that stays idle),
// answers that no request asked for
// (a request answered twice, at once or late), a record of every request
// and of the server name of every TLS ClientHello.
//
// Digest as RFC 7616 has it: every challenge carries a fresh nonce (the
// first is Options::nonce) and an opaque value; an answer counts only with
// a nonce that was issued, the opaque value returned, a qop of the offered
// list (only "auth" is computed; a challenge without qop wants the RFC 2069
// form, without qop, cnonce and nc), the request's own target as its "uri"
// (another one is answered 400, 3.4.6), and a nonce count above the last
// one under that nonce (a replay is answered 401); a nonce that has served
// Options::nonce_uses requests is stale: a correct answer under it gets a
// 401 with stale=true and a new nonce (3.3).
//
// Threads: one acceptor thread and one thread per connection, all joined by
// stop() or the destructor; m_mutex guards the connection count, the
// handlers, the nonces and the open descriptors (the requests and the
// ClientHellos are in recorders of their own). Handlers run on connection threads without the
// mutex.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <json/value.h>

#include "FakeLoopback.h"
#include "FakeTls.h"
#include "Recorder.h"
#include "WaitLimit.h"

namespace wjfake {

struct HttpRequestRecord {
    int connection = 0;    // 1 for the first accepted connection
    bool tls = false;
    std::string preamble;  // text of a "WJP2PMSG" preamble that opened the connection
    std::string method;
    std::string target;
    unsigned version = 11;
    std::map<std::string, std::string> fields;  // lower-case names
    std::string body;
    unsigned answered = 0;  // status answered, 0 for none
    // A field's value, empty when absent.
    std::string field(const std::string& lower_name) const;
    bool has(const std::string& lower_name) const { return fields.count(lower_name) != 0; }
};

// The ClientHello of a TLS connection: the server name it carried (RFC 6066
// 3, the bytes of its host_name as they came). Strict: a server_name
// extension that is not one well-formed list with one host_name ends the
// handshake with a decode_error alert (recorded, not well_formed).
struct TlsHelloRecord {
    int connection = 0;
    bool server_name_sent = false;
    std::string server_name;
    bool well_formed = true;
};

struct HttpReply {
    enum Action {
        respond,      // send the reply
        silence,      // read the request and never answer
        withhold,     // never answer this request, but read the next one on the connection
        close_early,  // close the connection without an answer (TLS: without close_notify)
    };
    Action action = respond;
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
    bool keep_alive = true;
    // A slow sender: the reply's bytes go out piece bytes at a time, gap_ms
    // apart (0: all at once).
    std::size_t piece = 0;
    int gap_ms = 0;
    // The connection ends after this many bytes of the reply (0: the whole).
    std::size_t cut_after = 0;
    // A reply that never ends, in place of the built one (when unending is
    // not empty): raw as it stands (any bytes, a head or none), then
    // unending over and over, unending_bytes of it in all (at full speed,
    // or in the pieces above), then silence until the peer closes the
    // connection or the fake stops.
    std::string raw{};
    std::string unending{};
    std::size_t unending_bytes = 0;
    // An answer that no request asked for (a device that answers one
    // request twice), sent on the connection after this reply: in the
    // same write (unasked_late_ms below 0), or late: once the next request
    // begins to come on the connection (or the client ends it), or
    // unasked_late_ms after the reply without either, whichever is first.
    std::string unasked{};
    int unasked_late_ms = -1;
};

using HttpHandler = std::function<HttpReply(const HttpRequestRecord&)>;

class FakeHttpDevice {
public:
    enum class Auth { none, digest_md5, digest_sha256, basic };
    struct Options {
        bool tls = false;
        std::string address = "127.0.0.1";  // or "::1" (IPv6 loopback)
        uint16_t port = 0;  // 0: a free port
        Auth auth = Auth::none;
        std::string user = "admin";
        std::string password = "secret";
        std::string realm = "fake-device";
        std::string nonce = "f4k3n0nc3";     // the first challenge's; later ones add "-<n>"
        int nonce_uses = -1;                  // requests a nonce serves before it is stale (-1: for ever)
        std::string qop = "auth";         // offered as it stands; empty: no qop
        bool say_not_stale = false;       // a challenge that is not stale says stale=false
        std::string challenge;            // sent in place of the built WWW-Authenticate value
        bool keep_alive_401 = true;       // a 401 keeps the connection
        std::string session_cookie;       // a request with this Cookie value needs no Authorization
        bool handshake_garbage = false;   // answers a ClientHello with plain bytes and closes
        bool accept_silently = false;     // accepts and never reads
        std::vector<unsigned> interim;    // 1xx replies (bare status lines) before every reply
        // A server's keep-alive time (nginx's keepalive_timeout, lighttpd's
        // idle time-out): after this many replies that keep it, a
        // connection is closed while idle (TLS: without close_notify);
        // 0: never.
        int idle_close_after = 0;
        // The same by time: a kept connection on which no request begins
        // within this many milliseconds after a reply is closed; 0: never.
        int idle_limit_ms = 0;
        // An idle close resets the connection (SO_LINGER 0: an RST, as a
        // server or a middle box that drops its state) instead of ending it.
        bool idle_reset = false;
        // A TLS connection closed while idle sends its close_notify first,
        // as servers on OpenSSL do (nginx, Apache), without waiting for the
        // peer's.
        bool idle_close_notify = false;
        int tls_version = 0;              // the only TLS version spoken (TLS1_2_VERSION...); 0: 1.2 and up
        TlsIdentity identity;             // made when tls is set and this is empty
    };

    explicit FakeHttpDevice(Options options);
    FakeHttpDevice() : FakeHttpDevice(Options()) {}
    ~FakeHttpDevice();
    FakeHttpDevice(const FakeHttpDevice&) = delete;
    FakeHttpDevice& operator=(const FakeHttpDevice&) = delete;

    bool ok() const { return m_listener.ok(); }
    uint16_t port() const { return m_listener.port(); }
    const TlsIdentity& identity() const { return m_options.identity; }

    // The handler of a target (the path before any "?"); targets without one
    // get 404.
    void on(const std::string& target, HttpHandler handler);
    // A fixed 200 reply with a JSON body.
    void on_json(const std::string& target, const std::string& body);

    // The alarm poll "/API/AI/processAlarm/Get": the replies in order, then
    // every further poll is left unanswered. A request that is not a POST
    // with an empty body and the session's Cookie and X-csrftoken fields
    // is answered 400 and counted.
    void on_process_alarm(std::vector<HttpReply> script);
    int alarm_errors() const { return m_alarm_errors.load(); }

    std::vector<HttpRequestRecord> requests() const;
    // The ClientHellos of the TLS connections, in the order they came.
    std::vector<TlsHelloRecord> hellos() const;
    bool wait_for_hellos(std::size_t n, int ms = wjkit::kEventLimitMs) const;
    int connections() const;
    // Connections that the fake closed while idle (idle_close_after,
    // idle_limit_ms); counted once the connection is closed.
    bool wait_for_idle_closes(int n, int ms = wjkit::kEventLimitMs) const;
    // Connections that ended where a request would begin (the client
    // closed or reset them, or the fake stopped).
    bool wait_for_ended(int n, int ms = wjkit::kEventLimitMs) const;
    // Unasked answers sent (HttpReply::unasked).
    bool wait_for_unasked(int n, int ms = wjkit::kEventLimitMs) const;
    // Waits until n requests (connections) were recorded; false after ms.
    bool wait_for_requests(std::size_t n, int ms = wjkit::kEventLimitMs) const;
    bool wait_for_connections(int n, int ms = wjkit::kEventLimitMs) const;

    // Closes the listener and every connection and joins the threads.
    void stop();

private:
    template <class Stream>
    void serve(Stream& stream, int connection, bool tls, const std::string& preamble);
    // Writes an unending reply (HttpReply::unending); false once the peer
    // closed or the fake stops.
    template <class Stream>
    bool send_unending(Stream& stream, const HttpReply& reply);
    // Whether a request begins on the idle connection fd within the idle
    // limit (buffered: bytes already read and not yet parsed).
    bool request_within_idle_limit(int fd, bool buffered);
    // Closes the idle connection (an RST with idle_reset) and counts it.
    void close_idle(boost::asio::ip::tcp::socket::lowest_layer_type& socket);
    // Waits until a request begins on the connection fd (buffered: bytes
    // already read and not yet parsed), the client ends it or the fake
    // stops, at most ms.
    void wait_next_request(int fd, bool buffered, int ms);
    // Counts a connection ended, an unasked answer sent.
    void count(int& counter);
    void accept_loop();
    void connection_main(int fd, int connection);
    enum class Verdict { authorised, refused, stale, uri_mismatch };
    struct NonceUse {
        uint64_t last_count = 0;
        int uses = 0;
    };
    Verdict verdict(const HttpRequestRecord& request);
    // A new challenge; a Digest one issues a fresh nonce.
    std::string challenge(bool stale);
    bool wait_stopping();
    // Waits ms or until the fake stops; false when it stops.
    bool pause_unless_stopping(int ms);

    Options m_options;
    LoopbackListener m_listener;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, HttpHandler> m_handlers;
    std::map<std::string, NonceUse> m_nonces;  // every nonce issued
    int m_nonce_serial = 0;
    wjkit::Recorder<HttpRequestRecord> m_requests;
    wjkit::Recorder<TlsHelloRecord> m_hellos;
    int m_connections = 0;
    int m_idle_closes = 0;
    int m_ended = 0;
    int m_unasked = 0;
    std::atomic<int> m_alarm_errors{0};
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_threads;  // connection threads
    std::thread m_acceptor;
};

// A JSON endpoint of a logged-in device's HTTP API: only a POST with
// "Content-Type: application/json", the session's Cookie and X-csrftoken
// values and a body that is one JSON object reaches answer; anything else
// is answered 400 {"error_code":"bad_request"} and counted in refused.
HttpHandler fake_json_endpoint(std::string cookie, std::string token,
                               std::function<HttpReply(const Json::Value& body)> answer,
                               std::shared_ptr<std::atomic<int>> refused);

// The bytes of a 200 answer with body (and its Content-Length), as a
// device writes one: for HttpReply::raw and HttpReply::unasked.
std::string fake_ok_answer(const std::string& body);

// Lower-case hexadecimal digests, written for the fakes from RFC 1321 and
// FIPS 180-4 through OpenSSL.
std::string fake_md5_hex(const std::string& text);
std::string fake_sha256_hex(const std::string& text);
// The name=value pairs of an Authorization or WWW-Authenticate parameter
// list (quoted values unescaped); false on a syntax error.
bool fake_parse_auth_params(const std::string& text, std::map<std::string, std::string>& out);

}  // namespace wjfake
