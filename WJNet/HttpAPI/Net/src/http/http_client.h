#pragma once
// JSON requests to one device's HTTP API over HTTP or HTTPS: one resolution
// kept for later requests, one kept-alive connection reused, one 401 answered
// with Digest or Basic authorisation, the P2P debug preamble on each new
// connection of a P2P login, and the TLS peer's public key pinned.
//
// Threads: everything of a client and its connections runs on the thread of
// the io service it took at construction. set_login_param and stop run there
// through wj::io_service::sync (directly while the pool is stopped; posted
// from another io thread); post blocks its caller (never an io thread)
// until the completion ran there; async_post and async_get return at once.
// Completions run on the io thread; m_waiter_mutex guards only the waking
// of a blocking post. m_stops (atomic) counts the stops: a request made
// before a stop and a name resolution started before it end there without
// effect. The owner writes cookie, token, burn token and order device id
// while no request runs.
//
// A request that went out on a kept connection and failed before any byte
// of an answer came back (the peer closed the idle connection) goes out
// once more on a new connection to the kept endpoints. A peer that sent an
// answer no request asked for (bytes after an answer, at once or while the
// connection waited for the next request, on this or any other connection
// of the library: unasked_answers.h) gets each later request on a new
// connection, which ends with its answer.
//
// A 401 is answered after RFC 7616 / 7617 (http_auth.h): the client keeps
// the challenge it answered and answers each later request under it for the
// request's own target, with a growing nonce count; a stale nonce is
// answered once more. The login's authority_first asks that a TLS peer's
// certificate be verified against the system's certificate authorities for
// the login's host before the pinned key is looked at.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "HttpAPI/crypto/http_auth.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/reply_pace.h"
#include "HttpAPI/Net/src/io/io_service.h"

namespace wj {

enum class http_err {
    app_stopped = -15,
    new_err = -14,
    generate_auth_err = -13,
    shutdown_err = -12,
    read_timeout = -11,
    read_err = -10,
    write_timeout = -9,
    write_err = -8,
    handshake_err = -7,
    connect_timeout = -6,
    connect_err = -5,
    resolve_err = -4,
    scheme_err = -3,
    unknown_err = -2,
    operation_fail = -1,
    operation_success = 0,
};

// "http_err_category"; a value's message is its name.
const boost::system::error_category& http_err_category();
boost::system::error_code make_error_code(http_err e);

// The Host field of an address: an IPv6 address in brackets, anything else
// as it stands (no port).
std::string host_field(const std::string& ip);

struct login_param {
    std::string ip;  // also the Host field and the host resolved
    int port = 0;
    std::string user;      // empty: no 401 is answered
    std::string password;  // empty: no 401 is answered
    std::string log_prefix;
    unsigned char options[256] = {};  // byte 0: P2P-login flag
    // The name under which the device's TLS key is pinned (tls_pin_name):
    // its login's pin ID (session_param::tls_pin_id); empty: its address and
    // port.
    std::string pin_id;
    // A URL of the caller's own (not a device's address): a TLS peer whose
    // certificate an authority signed for ip is taken without its key being
    // pinned; one signed by an authority for another name, expired or
    // otherwise invalid is refused; only one that no authority signs (a
    // device's own) is held against its pinned key.
    bool authority_first = false;
};

// The bounds of a request beyond the time-outs of its steps.
struct request_bound {
    reply_pace reply;  // of its reply beyond the silences; a span of 0: none
    // The request as a whole ends here: the deadline of each of its steps
    // is cut to it (time_point::max(): no such end).
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
};

// The longest reply body a request takes unless it asks for less (a
// service that knows the size of its replies does) is kDefaultBodyLimit,
// the longest header block of a reply kHeaderLimit (http_pipe.h). A reply
// beyond either fails with "read_err" and the HTTP library's body_limit or
// header_limit error as its network error.

struct client_info {
    std::string target;
    std::string body;  // sent by POST only
    bool https = false;
    int connect_seconds = 0;  // 0: the default connect time-out; else 1..3599
    // 0: the default read time-out; else 1..3599. It bounds the connect's
    // TLS handshake and the write as a whole, and each silence of the
    // reply (no byte for that long), not the reply as a whole.
    int read_seconds = 0;
    // 1..3599: the reply as a whole ends in read_timeout after it. 0: for
    // a blocking post (its caller waits) the reply is bounded by its
    // progress: it ends in read_timeout once a span of the timing setting's
    // http_reply_ms (15 s) passes in which it brought less than
    // http_reply_rate (16 KiB) a second, each span beginning where the last
    // one brought its share (reply_pace.h); none for async_post and
    // async_get. Besides, a blocking post as a whole (its connect, write
    // and every reply, a 401 and a second connection included) ends at the
    // latest the timing setting's http_blocking_ms (10 min) after it was
    // asked, in the time-out of the step under way then.
    int reply_seconds = 0;
    char tag[256] = {};       // zero-terminated debug text
    std::size_t body_limit = kDefaultBodyLimit;
    void set_tag(const std::string& text);
};

class private_client;

class http_client : public std::enable_shared_from_this<http_client> {
public:
    using response = http_response;
    // (wj::http_err code, the failed step's network error, the response).
    // The response is the completion's to take from: the client reads
    // nothing of it afterwards, so a large body is moved out, not copied.
    using callback = std::function<void(boost::system::error_code, boost::system::error_code, response&)>;

    static std::shared_ptr<http_client> create();
    ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    // Stores the login data and lets requests run. A second call before
    // stop is refused (false). From the thread of another io service the
    // login is posted, not waited for (true).
    bool set_login_param(login_param login);
    // Blocking POST: returns after the completion ran; its reply is bounded
    // by its progress (client_info::reply_seconds). fresh resolves the address
    // again. Refused at once ("operation_fail") on any io thread
    // (it would wait for itself or for another io thread) and with
    // "app_stopped" while the pool is stopped.
    void post(client_info info, callback completion, bool fresh = false);
    void async_post(client_info info, callback completion);
    void async_get(client_info info, callback completion);
    // Calls a pending completion once with "app_stopped", closes the
    // connection; later requests end with "app_stopped" until
    // set_login_param. From the thread of another io service the stop is
    // posted, not waited for.
    void stop();
    // The io service whose thread runs the client.
    io_service& io() const { return m_io; }

    // Sent as "Cookie" and "X-csrftoken" when both are set.
    std::string cookie_;
    std::string token_;
    std::string burn_token_;    // "x-burn-token" when set
    int order_device_id_ = 0;   // "x_order_device_id" when not 0

private:
    friend class private_client;
    struct waiter;

    http_client();
    void request(client_info info, callback completion, bool post, bool fresh, bool blocking);
    // bound: the request's beyond the time-outs of its steps.
    void start_in_loop(const client_info& info, bool post, const request_bound& bound);
    void connect_socket(const client_info& info, bool post, const request_bound& bound);
    void stop_in_loop();
    bool take_login(login_param login);
    // The completion with its values, once; wakes a blocking post. Without
    // a response: a failure, with the empty one.
    bool deliver(boost::system::error_code code, boost::system::error_code net, response& res);
    bool deliver(boost::system::error_code code, boost::system::error_code net);
    // A completion that is never stored ends at once with code.
    void fail_at_once(const callback& completion, http_err code) const;
    void log_failure(const std::string& target, boost::system::error_code code, boost::system::error_code net,
                     bool sent);
    std::string label() const;

    io_service& m_io;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::resolver::results_type m_results;
    bool m_app_running = false;
    std::atomic<unsigned> m_stops{0};
    login_param m_login;
    vd::crypto::authorization_state m_auth;
    callback m_callback;
    std::weak_ptr<private_client> m_connection;
    response m_empty;
};

}  // namespace wj

namespace boost {
namespace system {
template <>
struct is_error_code_enum<wj::http_err> : std::true_type {};
}  // namespace system
}  // namespace boost
