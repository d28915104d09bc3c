#pragma once
// The HTTP-API connection of a device session: logs in to the device's HTTP
// API (login range, login, device and channel information), keeps the login
// alive on a second stream (a heart beat every ten seconds) and long-polls
// the device for events on the main stream until it is stopped or fails.
// Every reply goes to the session, which reads the body, reports the status
// codes and answers whether the connection goes on; any failure of its own
// is reported as status 3 and ends the connection. A server that ends the
// kept heart-beat connection while it is idle (its keep-alive time shorter
// than the heart-beat interval) only moves the heart beats to a new one;
// one that closes the connection with each answer (keep-alive off) gets
// each heart beat on a new connection, opened by the timer's next beat.
//
// A device that answers a request twice (at once or late) sends an answer
// that no request asked for, which HTTP/1.1 cannot tell from the answer to
// the next request on the connection by its bytes. Where it shows, the
// device is marked (wj::mark_unasked_answer) and from then on no stream
// to it is kept: each login stage, event check and heart beat goes out on
// a new connection. It shows as bytes left after an answer while nothing
// else is asked on the stream, as an answer on the heart-beat stream while
// no heart beat waits for one (judged as a heart beat's all the same), and
// as a login stage's answer on a kept main stream that does not hold what
// the stage asks for (the login its cookie and token, the device
// information the device's type, the channel information its channel
// list), or as an event check's answer that holds the channel list: that
// answer is dropped and the stage asked again on a new connection, where
// the answer is its own.
//
// Threads: everything (construction, start, stop, every handler and the
// timer) runs on the single io thread of its io service, so no lock is
// taken. Pending handlers hold strong references; a handler that finds the
// stopped flag set does nothing, and one for a stream that is no longer
// current only closes that stream.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "HttpAPI/crypto/http_auth.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/session/session_param.h"

namespace wj {
class io_service;
}

namespace WJNetNS {

// The kind of an HTTP-API request.
enum conn_stage : uint32_t {
    stage_login_range = 1,
    stage_login = 2,
    stage_device_info = 3,
    stage_channel_info = 4,
    stage_event_check = 5,
    stage_heart_beat = 6,
    stage_private_key = 7,
};

// The log name of a stage ("stage_unknown" for any other value).
const char* conn_stage_name(uint32_t stage);

// What the HTTP-API connection reports to (the device session).
class http_conn_reporter {
public:
    virtual ~http_conn_reporter() = default;
    // A failure of the connection: code 3 with the error and its message.
    virtual void LoginStatusFunc(unsigned code, const boost::system::error_code& ec, const char* message,
                                 const void* data) = 0;
    // A device reply; true: the connection goes on.
    virtual bool LoginStatusFunc(int status, const std::string& body, conn_stage stage, const std::string& cookie,
                                 const std::string& token, bool& device_kind) = 0;
    // Whether the session is being stopped: a reply it turns down then ends
    // the connection with its logout, not as a failure.
    virtual bool Going() const { return false; }
};

// The login request's body for the parameters' OEM name and remote
// terminal info.
std::string http_login_body(const session_param& param);
// The next event-check body from a successful event-check reply, or the
// current body when the reply holds no usable reader position.
std::string next_event_check_body(const std::string& current, const std::string& reply);
// The name and value of a Set-Cookie value (its attributes dropped).
std::string cookie_pair(const std::string& set_cookie);

class conn_http_or_https : public std::enable_shared_from_this<conn_http_or_https> {
public:
    conn_http_or_https(http_conn_reporter* session, wj::io_service& io, bool tls);
    ~conn_http_or_https();
    conn_http_or_https(const conn_http_or_https&) = delete;
    conn_http_or_https& operator=(const conn_http_or_https&) = delete;

    void start(session_param param);
    // Ends the connection: nothing more is reported; the logout goes out
    // once when a login is held.
    void stop();
    void logout();

    // Set by the session when the device is of kind 7.
    bool& device_kind() { return m_device_kind; }

private:
    using request = wj::http_request;
    using response = wj::http_response;
    // A connection, with a TLS layer for "https", and the reply read on it
    // (a stream replaced while its read is pending keeps its own pipe).
    struct stream {
        std::unique_ptr<wj::http_pipe> pipe;
        std::string debug_message;
        bool ready = false;    // connected (and handshaken): requests may go out
        bool writing = false;  // a request is being written
        bool kept = false;     // a reply came on it and kept it for the next request
        unsigned answers = 0;  // replies read on it
        unsigned asked = 0;    // requests written on it
    };
    using stream_ptr = std::shared_ptr<stream>;
    enum which { neither, main_stream, heart_stream };

    which identify(const stream_ptr& s) const;
    static void close(stream_ptr& s);
    void close_main() { close(m_main); }
    void close_heart() { close(m_heart); }
    void on_resolve(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results);
    void connect(bool main);
    void on_connect(const stream_ptr& s, const boost::system::error_code& ec);
    void after_debug_message(const stream_ptr& s);
    void on_handshake(const stream_ptr& s, const boost::system::error_code& ec);
    void send_first(const stream_ptr& s);
    void send_main();
    void send_heart_beat(bool read);
    void prepare(request& req, const char* target, const std::string& body);
    void on_write(const stream_ptr& s, bool read, const boost::system::error_code& ec);
    void read_reply(const stream_ptr& s);
    void on_read(const stream_ptr& s, const boost::system::error_code& ec);
    // Hands a reply to the session; its answer (false without a session).
    bool ask_session(const response& reply, uint32_t stage);
    bool session_going() const;
    void on_res_main_conn(uint32_t stage);
    // awaited: a heart beat waited for the reply (its stage taken from the
    // queue); else no request asked for it.
    void on_res_heart_beat(uint32_t stage, bool awaited);
    // Whether the peer ended the kept stream s (its keep-alive time passed)
    // before any byte of an answer to what was last written on it.
    static bool dropped_while_kept(const stream_ptr& s, const boost::system::error_code& ec);
    // The heart-beat stream ended so: a heart beat that went out on it
    // unanswered goes again at once on a new connection, else the timer's
    // next heart beat opens one.
    void heart_stream_dropped(bool unanswered);
    void arm_heart_beat_timer();
    void on_heart_beat_timer(const boost::system::error_code& ec);
    void fail(const boost::system::error_code& ec, const char* message);
    void send_logout();
    std::string pin_name() const;

    std::weak_ptr<conn_http_or_https> m_self;
    http_conn_reporter* m_session;
    wj::io_service& m_io;
    bool m_stopped = false;
    bool m_tls;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::resolver::results_type m_endpoints;
    stream_ptr m_main;
    stream_ptr m_heart;
    bool m_main_busy = false;
    uint32_t m_main_stage = stage_login_range;
    std::deque<uint32_t> m_main_queue;
    std::deque<uint32_t> m_heart_queue;
    request m_main_request;
    request m_heart_request;
    session_param m_param;
    bool m_device_kind = false;
    std::string m_event_check_body = "{\"version\":\"1.0\",\"data\":{}}";
    // The answers to the device's 401s before the session's cookie (RFC
    // 7616), and whether the request being sent again after its 401 keeps
    // the answer made for it.
    vd::crypto::authorization_state m_auth;
    bool m_answer_kept = false;
    bool m_logout_done = false;
    bool m_logout_waiting = false;  // the logout follows the main request being written
    uint32_t m_heart_beat_mode = 2;  // 2 "/API/Login/Heartbeat", 1 "/API/SystemConfig/General/Get"
    bool m_heart_timer_started = false;
    bool m_heart_timer_armed = false;
    boost::asio::steady_timer m_heart_timer;
};

}  // namespace WJNetNS
