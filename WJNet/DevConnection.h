#pragma once
// The device object behind a connection handle: the login state that the
// login session writes and that the device services, the stream key request
// and the message sockets read.
//
// Threads: m_mutex guards the login block, the login type, the log prefix,
// the user and the password. The logged-in flag is an atomic written with
// exchanges under m_mutex and read without it. The login event is set and
// reset under m_mutex and waited on by any thread. Callers hold no other
// lock of this object when they take m_mutex; nothing of the application
// runs under it.
#include <atomic>
#include <mutex>
#include <string>

#include "session_param.h"
#include "sl_event.h"

namespace wj {
class io_service;
}

class DevConnection {
public:
    // The login reports of a session (update_login).
    enum login_update {
        login_lost = 0,    // clears the logged-in flag and resets the event
        login_done = 1,    // copies the block, sets the flag and the event
        login_failed = 2,  // copies the block, clears the flag and resets the event
    };

    // The login event is made (manual reset, clear); an io service is taken
    // from the pool.
    DevConnection();
    ~DevConnection();
    DevConnection(const DevConnection&) = delete;
    DevConnection& operator=(const DevConnection&) = delete;

    // The start routine's fill: under the mutex clears the logged-in flag,
    // resets the login event, and keeps the block, the login type and the
    // block's log prefix, user and password.
    void set_login(const session_param& block, unsigned login_type);

    // A session's login report (under the mutex): see login_update.
    void update_login(login_update kind, const session_param& block);
    // The session's report of a lost login, which leaves the block as it is.
    void clear_login();

    // Read without the mutex.
    bool logged_in() const { return m_logged_in.load(std::memory_order_acquire); }
    // Set while logged in; services wait on it.
    sl_event* login_event() { return &m_login_event; }
    wj::io_service& io() { return *m_io; }

    // Copies under the mutex.
    unsigned login_type() const;
    std::string log_prefix() const;
    std::string user() const;
    std::string password() const;
    bool encryption_enabled() const;
    // The message protection mode of the current login (0 or 2).
    uint8_t message_protection_mode() const;
    // The binary login's digest request type (0, 1, 2 or 4).
    uint32_t digest_request_type() const;
    // A copy of the whole login block.
    session_param login_block() const;

    // For an HTTP-API request: the cookie, the CSRF token, the resolved
    // address and port, whether the protocol is exactly "https", the
    // encryption-enabled flag and the login type, all under the mutex.
    void GetHttpLoginInfo(std::string& cookie, std::string& token, std::string& address, int& port, bool& tls,
                          bool& encryption, unsigned& login_type) const;

    // The mutex of the login fields, for the session's updates of further
    // members of the device object.
    std::mutex& mutex() { return m_mutex; }

    // ---- remembered SRP login ----
    // A device that once completed an SRP login is never again logged in
    // without it: the mark outlives every reconnect and reset of the
    // session, and the pin store keeps it across restarts under
    // srp_pin_name() (see tls_pins.h for how to reset it). Any thread;
    // takes m_mutex for the name.
    bool srp_login_seen() const;
    void mark_srp_login();
    // "srp:addr:<address or ID>:<port>" of the login block.
    std::string srp_pin_name() const;

private:
    std::atomic<bool> m_srp_login_seen{false};
    // ---- end of the remembered SRP login ----

    mutable std::mutex m_mutex;
    session_param m_login;  // the login block
    std::atomic<bool> m_logged_in{false};
    sl_event m_login_event;
    unsigned m_login_type = 0;  // 24 is the maker's own P2P login
    std::string m_log_prefix;
    std::string m_user;
    std::string m_password;
    wj::io_service* m_io;
};
