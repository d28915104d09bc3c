#pragma once
// The binary connection of a device session: resolves the device's
// address, connects over TCP, logs in over the private protocol (an
// SRP-capable login first, the plain login for devices that refuse it),
// keeps the link alive with heartbeats and a read watchdog, reads and
// unwraps every message in the connection's protection mode, hands alarm
// reports and login reports to its session and replies to the pending
// requests (timeout_task).
//
// Threads: everything, start, stop, query and remote_test_stop included,
// runs on the io thread of the io service given at construction; no lock
// is taken. Owned through a shared pointer; every pending asynchronous
// operation holds a strong reference and looks at the stopped flag first,
// so that after stop no report, callback or promise answer follows (stop
// itself answers the pending requests' promises with 0). The session is
// reached through a weak reference locked for each report.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "HttpAPI/Net/src/io/buffer.h"
#include "HttpAPI/Net/src/session/session_param.h"
#include "srp6/wj_srp6_client.h"

namespace wj {
class io_service;
}

namespace WJNetNS {

// The request kinds of the pending requests (the device services choose
// one per operation).
enum timeout_task_type : uint32_t {
    task_ptz = 1,
    task_simple_cmd = 2,
    task_req_control = 3,
    task_remote_test = 4,
    task_picture = 5,
    task_query_param = 6,
    task_query_param_ex = 7,
    task_query_temporary = 8,
    task_query_record = 9,
    task_query_record_ex = 10,
    task_new_query_record = 11,
    task_async_query_record = 12,
    task_async_query_record_ex = 13,
    task_set_param = 14,
    task_set_param_ex = 15,
    task_query_json = 16,
    task_set_json = 17,
    task_async_query_json = 18,
    task_async_set_json = 19,
    task_file_by_month = 20,
    task_file_by_day = 21,
    task_async_file_by_month = 22,
    task_async_file_by_day = 23,
};

// One received message, unwrapped and unscrambled, inside the receive
// buffer: valid only during the call it is passed to.
struct media_message {
    MsgHeadWrap head{MsgHeadWrap::zero_t{}};
    const uint8_t* extension = nullptr;
    std::size_t extension_length = 0;
    const uint8_t* body = nullptr;
    std::size_t body_length = 0;
};

// What the binary connection reports to (the device session). Called on
// the io thread, never after the connection was stopped.
class media_session {
public:
    virtual ~media_session() = default;
    // Status codes: 0 connecting, 1 connected, 2 connect failed, 3 failed
    // (error and message say why; the connection stops), 100 a login with
    // credentials goes out, 102 to 160 refusals (see conn_media.cpp).
    virtual void LoginStatusFunc(unsigned code, const boost::system::error_code& error,
                                 const std::string& message) = 0;
    // Code 101: the accepted login reply's body and the protection mode
    // the connection speaks from now on (0, 1, 2 or 4).
    virtual void LoginStatusFunc(unsigned code, const uint8_t* body, std::size_t length,
                                 uint32_t protection_mode) = 0;
    // Alarm reports (main commands 890 and 891, which reach the application
    // only while logged in), and a login refused with status 18, passed with
    // sub command 113, which reaches the application's alarm callback with
    // type 113 although the device is not logged in.
    virtual void ProcessAlarmReport(const media_message& message) = 0;

    // A device that once completed an SRP login is remembered by its
    // device object: such a device is never again logged in without SRP
    // (a later refusal of the SRP-first login ends the connection).
    virtual bool srp_login_required() const { return false; }
    // Called once the device's SRP proof matched. The device object keeps
    // both (DevConnection::srp_login_seen and mark_srp_login).
    virtual void srp_login_completed() {}
};

// The status code reported for a login refused with a device status.
unsigned conn_media_refusal_code(uint16_t status);

// The caller's block of a synchronous request, which the reply reaches only
// through here. A caller that gives up waiting releases it: release waits
// for a reply that is being handled (under the mutex) and afterwards no
// reply reaches the block, its callbacks or its user data.
struct query_block {
    explicit query_block(const void* block) : request(block) {}
    std::mutex mutex;
    const void* request;  // null once released
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        request = nullptr;
    }
};

class conn_media : public std::enable_shared_from_this<conn_media> {
public:
    class timeout_task;

    // States.
    enum : uint32_t { state_login = 0, state_logged_in = 1, state_failed = 2 };
    // Login modes.
    enum : uint32_t { login_plain = 0, login_srp = 1, login_srp_first = 2 };

    conn_media(std::weak_ptr<media_session> owner, wj::io_service& io);
    ~conn_media();
    conn_media(const conn_media&) = delete;
    conn_media& operator=(const conn_media&) = delete;

    // Begins resolving and connecting with a copy of the parameters.
    void start(const session_param& param);
    // Ends the connection for good: no report follows; pending requests are
    // cancelled (their promises answered 0).
    void stop();

    // Sends a request of the device services (request: the record of the
    // type, see WJNet.h). The promise gets 1 or 0 for synchronous success
    // or failure, 2 when the device answered status 50, the request id for
    // the asynchronous types (4, 5, 12, 13, 18, 19, 22, 23), 1 once sent for
    // type 2, and 0 at once when not logged in. With a block, a synchronous
    // request reaches the caller's record only through it.
    void query(std::shared_ptr<std::promise<unsigned>> promise, const void* request, uint16_t main_cmd,
               timeout_task_type type, uint32_t extra, std::shared_ptr<query_block> block = nullptr);
    // Forgets the asynchronous request id (no callback follows) and, with a
    // stop request, tells the device to stop it.
    void remote_test_stop(uint32_t id, const WJNetRemoteTestParam* stop_request);

    // Observers (io thread).
    uint32_t state() const { return m_state; }
    uint32_t login_mode() const { return m_login_mode; }
    uint32_t protection_mode() const { return m_protection_mode; }
    bool stopped() const { return m_stopped; }
    std::size_t pending_sync() const { return m_sync_tasks.size(); }
    std::size_t pending_async() const { return m_async_tasks.size(); }

    // Reply handlers of the pending requests: whether a synchronous request
    // with the message's sequence number existed; the asynchronous one.
    bool on_sync_reply(const media_message& message);
    void on_async_reply(const media_message& message);
    // A synchronous task that timed out leaves the map.
    void forget_sync(uint32_t seq);

private:
    struct write_entry {
        wj::buffer data;
        bool heartbeat = false;
    };

    void on_resolve(const boost::system::error_code& error, boost::asio::ip::tcp::resolver::results_type results);
    void connect();
    void on_connect(const boost::system::error_code& error);
    void start_session(const boost::system::error_code& error, std::size_t n);
    int login_request();
    // The login request with or without the credentials, in its long or
    // short form, packed in the current mode and queued.
    int queue_login(bool credentials, bool long_form);
    int pack(const MsgHeadWrap& head, const uint8_t* extension, std::size_t extension_length, const uint8_t* body,
             std::size_t body_length, wj::buffer& out, uint32_t* seq = nullptr);
    int pack_in(uint32_t mode, const MsgHeadWrap& head, const uint8_t* extension, std::size_t extension_length,
                const uint8_t* body, std::size_t body_length, wj::buffer& out, uint32_t* seq);
    int unpack();
    int decrypt(uint8_t* message, std::size_t length, media_message& out);
    int on_message(const media_message& message, int wire_bits);
    int on_login_reply(const media_message& message, int wire_bits);
    int on_srp_reply(const media_message& message);
    int login_refused(const media_message& message, uint16_t status);
    void write(wj::buffer&& message, bool heartbeat = false);
    void on_write(const boost::system::error_code& error, bool completed);
    void arm_timer();
    void handle_timer(const boost::system::error_code& error);
    int heartbeat();
    // Packs a message without extension in the current mode and queues it.
    int queue_message(uint16_t main, uint16_t sub, const uint8_t* body, std::size_t length, bool heartbeat = false);
    void on_fail(const boost::system::error_code& error, const std::string& message);
    void reset();
    void close_socket();
    void cancel_tasks();
    void report(unsigned code, const boost::system::error_code& error = {}, const std::string& message = {});
    bool socket_open() const { return m_socket.is_open(); }

    std::weak_ptr<conn_media> weak() { return weak_from_this(); }

    std::weak_ptr<media_session> m_owner;
    wj::io_service& m_io;
    bool m_stopped = false;
    std::string m_preamble;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::resolver::results_type m_endpoints;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    bool m_timer_pending = false;
    session_param m_param;
    uint32_t m_idle_ticks = 0;
    uint32_t m_heartbeat_ticks = 0;
    bool m_plain_retry = false;
    uint32_t m_login_mode = login_srp_first;
    bool m_protection_decided = false;
    uint32_t m_protection_mode = 1;
    uint32_t m_demanded_mode = 1;
    uint32_t m_state = state_login;
    bool m_reading = false;
    bool m_writing = false;
    std::deque<write_entry> m_write_queue;
    wj::buffer m_recv;
    bool m_heartbeat_sent = false;
    uint32_t m_unanswered = 0;
    uint32_t m_message_counter = 0;
    uint32_t m_envelope_counter = 0;
    wj_srp6_client m_srp;
    bool m_srp_done = false;  // this connection's SRP proof matched
    std::map<uint32_t, std::shared_ptr<timeout_task>> m_sync_tasks;
    std::map<uint32_t, std::shared_ptr<timeout_task>> m_async_tasks;
};

}  // namespace WJNetNS
