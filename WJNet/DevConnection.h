#pragma once
// The device object behind a connection handle: it keeps the caller's login
// parameters, builds the login JSON, owns the login session and receives
// from it the login state (login block, logged-in flag, login event,
// channel names) that the device services, the stream key request and the
// message sockets read. _QuerySet carries every request-and-reply exchange
// of the device services over the session's binary connection.
//
// Threads: callers may be on any thread. m_mutex guards the login block,
// the session flag, the channel names, the login type, the log prefix and
// the texts that StartEx writes and GetHttpLoginInfo reads. The logged-in
// and running flags are atomics written with exchanges (the logged-in flag
// under m_mutex) and read without it. The login event is set and reset
// under m_mutex and waited on by any thread. m_preview_mutex guards the
// preview list and count, which only with_previews, preview_count and
// preview_entries reach; it is taken alone (never with m_mutex). The
// session lives on the io thread: it is created, stopped and asked there
// (io_service::sync, inline on the io thread); m_mutex is never held while
// such a call is awaited, and nothing of the application runs under it.
// The handlers posted for the object hold its link (m_link), not the
// object: the destructor clears it, so a handler that runs later (one
// queued while the pool was stopped) does nothing. From the thread of
// another io service, which must never wait for this one, a stop is
// posted and the object is freed on its own io thread (Destroy); queries
// that would wait are refused there as on the object's own io thread.
// m_hold_mutex guards the holds of services that end after their stop and
// whether Destroy came meanwhile; the last let_go then frees the object.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WJNet.h"
#include "HttpAPI/Net/src/session/session_param.h"
#include "sl_event.h"

namespace wj {
class io_service;
struct login_param;
}
namespace WJNetNS {
class session_conn;
}
namespace wj {
namespace link {
class DeviceLink;
}
}

class DevConnection {
public:
    // The login reports of a session (update_login).
    enum login_update {
        login_lost = 0,    // clears the logged-in flag and resets the event
        login_done = 1,    // copies the block, sets the flag and the event
        login_failed = 2,  // copies the block, clears the flag and resets the event
    };

    // All members cleared; the login event is made (manual reset, clear);
    // an io service is taken from the pool.
    DevConnection();
    // Stops a session that is left; user name and password are wiped.
    ~DevConnection();
    DevConnection(const DevConnection&) = delete;
    DevConnection& operator=(const DevConnection&) = delete;

    // ---- the connection interface ----
    // Saves the block (unless reset), fills the login block, builds the
    // login JSON, sets the running flag and posts the session's start. 1.
    int StartEx(const WJNetConnectionParamV1* param, bool reset);
    // Stops the session and clears the login state; with report, tells the
    // caller status 4. From another io thread the session's stop is posted
    // (nothing is reported by it once this returns).
    void Stop(bool report);
    // WJNetConnectionStop's end of the object: stops it and frees it, on its
    // own io thread when called from another one.
    static void Destroy(DevConnection* dev);
    // The device information of the login, at most length bytes (the rest
    // of length zeroed); false unless logged in, and on another io thread.
    bool GetDevInfoEx(void* buffer, unsigned length);
    // One private-protocol request over the session; blocks until its
    // result, at most its own time-out and a margin. 0 at once while not
    // logged in, on any io thread and on a stopped pool. A caller that
    // gives up is cut off from the request before this returns: no reply
    // reaches its block afterwards.
    unsigned _QuerySet(const void* request, unsigned main_cmd, uint32_t task_type, unsigned extra);
    // Cancels a pending asynchronous request.
    void _RemoteTestStop(unsigned id, const WJNetRemoteTestParam* param);
    // The login block's protocol is exactly "media".
    bool IsMediaProtocol() const;
    // The device link the services use: the message link while the
    // protocol is "media", else the inner link; made once per protocol
    // kind and kept (under the mutex) while the protocol keeps to it.
    std::shared_ptr<wj::link::DeviceLink> link();
    // Stores the auto-reconnect byte: in the object, the saved block (for
    // a reset) and the running session.
    void SetAutoReconnect(uint8_t value);
    // Restarts the login with the saved block (WJNetResetConnection).
    void Reset();
    // Fills the record from the login block once its address is resolved.
    bool GetHttpDevInfo(WJNetHttpDevInfo* info) const;
    // The login JSON of the last start.
    std::string login_json() const;

    // The "p2p type" of a login type and the OEM name of an OEM byte, as the
    // login JSON and the session parameters carry them.
    static const char* p2p_type_of(unsigned login_type);
    static const char* oem_name_of(uint8_t oem);

    // ---- what the session and the services use ----
    // The start routine's fill without a session: under the mutex clears
    // the logged-in flag, resets the login event, and keeps the block, its
    // user data, status and data callbacks, and the login type.
    void set_login(const session_param& block, unsigned login_type);
    // A session's login report (under the mutex): see login_update.
    void update_login(login_update kind, const session_param& block);
    // The session's report of a lost login, which leaves the block as it is.
    void clear_login();
    // A session's report under the mutex: kind 1 logged in, 2 parameters
    // changed without a login, 0 lost (see login_update); the session flag
    // follows the block's message protection mode; names, when given,
    // replace the 256 channel names.
    void session_report(int kind, const session_param& block, const std::vector<std::string>* names);
    // The session flag (its low two bits: the message protection mode).
    uint8_t session_flag() const;
    // A copy of the channel names (256, empty when unknown).
    std::vector<std::string> channel_names() const;
    // Set from StartEx to Stop; a session starts only while it is set.
    bool running() const { return m_running.load(std::memory_order_acquire); }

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
    // Whether the device services' message sockets receive their streams
    // as whole frames in envelopes rather than as packets: the connection's
    // protection mode (the digest request type) is 4.
    bool whole_frames() const { return digest_request_type() == 4; }
    // A copy of the whole login block.
    session_param login_block() const;

    // For an HTTP-API request: the cookie, the CSRF token, the resolved
    // address and port, whether the protocol is exactly "https", the
    // encryption-enabled flag and the login type, all under the mutex.
    void GetHttpLoginInfo(std::string& cookie, std::string& token, std::string& address, int& port, bool& tls,
                          bool& encryption, unsigned& login_type) const;

    // An HTTP client's login to this device's HTTP API at that address and
    // port: no user or password (the session's cookie and token stand for
    // them), the log prefix, the P2P-login flag of login type 24, and the
    // TLS pin kept under the device's ID or name when it was found by one.
    void http_client_login(wj::login_param& login, const std::string& address, int port, unsigned login_type) const;

    // ---- the live previews of this connection ----
    // What a start or stop of a live preview does with the connection's
    // previews (opaque entries, owned by the caller) and their subscriber
    // count; it exists only while with_previews holds their lock.
    class preview_registry {
    public:
        // The first entry that match accepts, or null.
        void* find(const std::function<bool(void* entry)>& match) const;
        void add(void* entry);
        void remove(void* entry);
        void subscriber_added() { ++m_dev.m_preview_count; }
        void subscriber_removed() { --m_dev.m_preview_count; }

    private:
        friend class DevConnection;
        explicit preview_registry(DevConnection& dev) : m_dev(dev) {}
        DevConnection& m_dev;
    };
    // Runs fn under the preview lock: every start and stop of a preview is
    // one such run, so they never overlap.
    void with_previews(const std::function<void(preview_registry& previews)>& fn);
    // Under the preview lock (never from inside with_previews): the
    // subscribers and the entries.
    uint32_t preview_count() const;
    std::size_t preview_entries() const;

    // ---- reached through the local P2P service ----
    // A device ID without a lookup server (under m_mutex): long messages to
    // such a device go out in paced pieces.
    bool through_local_p2p() const;

    // ---- services that end after their stop ----
    // A service stopped on an io thread ends on a worker afterwards
    // (servicekit/ServiceEnd.h) and holds this object until then: Destroy
    // stops the connection at once but leaves freeing the object to the
    // last let_go, which may run on that worker. The destructor, reached
    // otherwise (a device object of its own), waits for the last let_go.
    void hold();
    void let_go();

    // ---- status fallback of the device services ----
    // A service's status code for a caller without a status callback of its
    // own: only while logged in, to the status-with-data callback (code,
    // null, user) or else the status callback (code, user). The callbacks
    // are read under m_mutex and called outside it.
    void report_service_status(unsigned code, void* user);

    // ---- remembered SRP login ----
    // A device that once completed an SRP login is never again logged in
    // without it: the mark outlives every reconnect and reset of the
    // session, and the pin store keeps it across restarts under
    // srp_pin_name() (see tls_pins.h for how to reset it). Any thread;
    // takes m_mutex for the name.
    bool srp_login_seen() const;
    void mark_srp_login();
    // The mark of the device of the login block: "srp:id:<device ID>" where
    // the login type names the device by its ID (the key of its TLS pin,
    // never read as an address: "0123" is not the ID "83"), else
    // "srp:addr:<address or name>:<port>".
    std::string srp_pin_name() const;


    // ---- record search of any login ----
    // A search handle (WJRecordSearchV1Handle), or null for a null block,
    // while not logged in, and when the search cannot start. The stop ends
    // the search and frees the handle (null: nothing).
    void* ASyncQueryRecordFileByMonthV1(const WJNetQueryRecordFileByMonthParam* param);
    void* ASyncQueryRecordFileByDayV1(const WJNetQueryRecordFileByDayParam* param);
    void AsyncQueryRecordFileStopV1(void* search);
    // ---- end of the record search ----

private:
    // The SRP mark of the login block and, for a device ID, the mark an
    // earlier version kept for it ("srp:addr:<ID>:<port>", taken over when
    // spelt so; empty for the others). m_mutex held.
    struct srp_marks {
        std::string name;
        std::string earlier;
    };
    srp_marks srp_marks_locked() const;

    std::atomic<bool> m_srp_login_seen{false};
    // ---- end of the remembered SRP login ----

    // What a posted handler holds: the object, until its destructor.
    struct io_link {
        std::mutex mutex;
        DevConnection* device;
        DevConnection* get()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return device;
        }
    };

    // Stops and drops the session on the io thread (directly when the pool
    // is stopped, posted from another io thread).
    void stop_session();
    // io thread: the session's start and stop.
    void start_session(std::string login_json, session_param param);
    void drop_session();

    mutable std::mutex m_mutex;
    uint8_t m_session_flag = 0;
    std::atomic<bool> m_logged_in{false};
    sl_event m_login_event;
    session_param m_login;  // the login block
    std::shared_ptr<wj::link::DeviceLink> m_device_link;  // see link()
    uint32_t m_preview_count = 0;
    mutable std::mutex m_preview_mutex;
    std::list<void*> m_preview_list;
    std::atomic<bool> m_running{false};
    wj::io_service* m_io;
    std::shared_ptr<io_link> m_link;
    std::shared_ptr<WJNetNS::session_conn> m_session;  // io thread only
    std::string m_session_address;
    std::string m_device_id;
    std::string m_user;
    std::string m_password;
    std::string m_lookup_server;
    unsigned m_login_type = 0;  // 24 is the maker's own P2P login
    uint16_t m_option_word = 0;
    uint64_t m_reserved1 = 0;
    uint32_t m_reserved2 = 0;
    void* m_user_data = nullptr;
    std::atomic<uint8_t> m_auto_reconnect{0};
    uint8_t m_kept_option = 0;
    session_status_callback m_status_callback = nullptr;
    session_data_callback m_data_callback = nullptr;
    session_alarm_callback m_alarm_callback = nullptr;
    session_http_login_callback m_http_login_callback = nullptr;
    WJNetConnectionParamV1 m_saved_param;
    // address, user, password, lookup server, remote terminal info
    std::string m_saved_texts[5];
    char m_log_prefix[64];
    std::vector<std::string> m_channel_names = std::vector<std::string>(256);
    std::string m_login_json;
    std::mutex m_hold_mutex;  // guards the two below; taken alone
    std::condition_variable m_let_go;
    unsigned m_holds = 0;
    bool m_free_on_let_go = false;  // Destroy came while held
};
