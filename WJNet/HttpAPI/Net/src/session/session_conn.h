#pragma once
// The login session of one device: address resolution (session_p2p), then
// the connection (the HTTP-API connection or the binary one, held by
// session_conn_impl), watched by a tick that restarts what timed out and
// the pause after a running connection was lost. Every outcome becomes a
// session status code for the application's callbacks, and the login state
// is written into the owning device object under that object's mutex.
//
// A session without an owner is idle, unless it is a tunnel's: that one
// runs only the local P2P service's part of resolution (the service keeps
// the tunnel until the session stops), reports the service's answer with
// the tunnel's loopback port, and never connects or logs in.
//
// Threads: everything runs on the single io thread of its io service:
// construction and start are posted there by the owner, the tick,
// resolution and connections complete there, and every application
// callback is made there. The owner's login fields are written only under
// the owner's mutex. Pending timer handlers hold strong references;
// resolution and connections hold weak references or plain pointers that
// stop clears; after stop no callback follows, nor once the owner no longer
// runs (its stop may come from another io thread, which posts it). A
// running session is tracked by its io service, so the library's release
// stops it when the owner did not.
#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "HttpAPI/conn_http_or_https.h"
#include "HttpAPI/Net/src/message/conn_media.h"
#include "HttpAPI/Net/src/session/session_p2p.h"
#include "HttpAPI/Net/src/session/session_param.h"

class DevConnection;
struct WJNetRemoteTestParam;

namespace wj {
class io_service;
}

namespace WJNetNS {

class session_conn;

// The connection of a session: at most one of the two connections is set.
class session_conn_impl {
public:
    session_conn_impl(session_conn* session, wj::io_service& io);
    // Connects by the protocol of its copy of the parameters: "https" and
    // "http" the HTTP-API connection, "media" the binary one, any other
    // nothing (the connection stage then times out).
    void start();
    void stop();
    void set_param(const session_param& param) { m_param = param; }
    session_param& param() { return m_param; }
    conn_http_or_https* http() { return m_http.get(); }
    conn_media* media() { return m_media.get(); }

private:
    session_conn* m_session;
    wj::io_service& m_io;
    session_param m_param;
    std::shared_ptr<conn_media> m_media;
    std::shared_ptr<conn_http_or_https> m_http;
};

class session_conn : public resolution_session,
                     public http_conn_reporter,
                     public media_session,
                     public std::enable_shared_from_this<session_conn> {
public:
    // The size of the device-information block.
    static constexpr unsigned kDevInfoSize = 2048;
    // The length of the block after an HTTP-API login.
    static constexpr unsigned kHttpDevInfoLength = 1232;

    // tunnel_running: a tunnel's session (owner null), see above, which
    // reports nothing once the flag is clear.
    session_conn(DevConnection* owner, wj::io_service& io, std::string login_json, session_param param,
                 std::shared_ptr<const std::atomic<bool>> tunnel_running = nullptr);
    ~session_conn() override;
    session_conn(const session_conn&) = delete;
    session_conn& operator=(const session_conn&) = delete;

    void start();
    void stop();

    // Resolution's results.
    void on_success(const std::string& message, const ip_info& info, bool cgi) override;
    void on_fail(const std::string& message) override;

    // The common status report.
    void LoginStatusFunc(unsigned code, const boost::system::error_code& ec, const char* message,
                         const void* data) override;
    // The binary connection's reports: the common status report, and the
    // login result with the reply body and the digest request type.
    void LoginStatusFunc(unsigned code, const boost::system::error_code& ec, const std::string& message) override;
    void LoginStatusFunc(unsigned code, const uint8_t* data, std::size_t length, uint32_t request_type) override;
    // A private alarm report: to the alarm callback while logged in.
    void ProcessAlarmReport(const media_message& message) override;
    bool srp_login_required() const override;
    void srp_login_completed() override;
    // The HTTP-API connection's reply; true: the connection goes on.
    bool LoginStatusFunc(int status, const std::string& body, conn_stage stage, const std::string& cookie,
                         const std::string& token, bool& device_kind) override;
    bool Going() const override { return silent(); }

    // A copy of the device-information block: the smaller of the stored
    // and the given length; false when stopped or not logged in.
    bool GetDevInfoEx(void* destination, unsigned length) const;

    // A private-protocol query: answered by the binary connection, or 0 at
    // once without one. block: see conn_media::query.
    void _QuerySet(std::shared_ptr<std::promise<unsigned>> promise, const void* request, unsigned main_cmd,
                   uint32_t task_type, unsigned extra, std::shared_ptr<query_block> block = nullptr);
    void _RemoteTestStop(unsigned id, const WJNetRemoteTestParam* param);

    void handle_timer(const boost::system::error_code& ec);
    void start_session_conn();
    void start_session_p2p();
    void stop_session_p2p();
    void stop_session_conn();

    // The auto-reconnect flag of the running session.
    void set_auto_reconnect(bool on) { m_param.auto_reconnect = on ? 1 : 0; }

    // Observers for the owner and tests (io thread).
    uint32_t login_state() const { return m_login_state; }
    bool stopped() const { return m_stopped; }
    const session_param& param() const { return m_param; }

private:
    struct stage {
        bool on = false;
        uint32_t ticks = 0;
        void set(bool value)
        {
            on = value;
            ticks = 0;
        }
    };
    enum owner_update { update_lost = 0, update_logged_in = 1, update_params = 2 };

    // Reports end: stopped, or the owner (the tunnel) no longer runs.
    bool silent() const;
    void arm_timer();
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void report(unsigned code, const void* data);
    void update_owner(owner_update kind, const std::vector<std::string>* channel_names = nullptr);
    unsigned device_kind() const;
    void start_resolution();

    std::weak_ptr<session_conn> m_self;
    DevConnection* m_owner;
    std::shared_ptr<const std::atomic<bool>> m_tunnel_running;
    bool m_tunnel;
    bool m_stopped = false;
    wj::io_service& m_io;
    std::string m_login_json;
    session_param m_param;
    std::shared_ptr<session_p2p> m_p2p;
    std::shared_ptr<session_conn_impl> m_conn;
    uint32_t m_attempts = 0;
    boost::asio::steady_timer m_timer;
    stage m_resolution;
    stage m_connection;
    stage m_disconnected;
    uint32_t m_login_state = 0;  // 0 none, 1 logged in, 2 failed or lost
    std::array<uint8_t, kDevInfoSize> m_dev_info{};
    uint32_t m_dev_info_length = 0;
    std::string m_dev_info_text;
};

}  // namespace WJNetNS
