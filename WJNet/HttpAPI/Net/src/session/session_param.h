#pragma once
// The connection parameters of one device session: filled by the device
// object from the caller's parameters, kept and updated by the login session,
// copied back into the device object at every login report.
#include <cstdint>
#include <string>

#include "WJNet.h"

// Overwrites the whole buffer of a secret text (its capacity, so that
// nothing of a longer earlier value stays behind) and empties it.
void wipe_secret(std::string& text);

struct session_param {
    session_param() = default;
    session_param(const session_param&) = default;
    session_param(session_param&&) = default;
    session_param& operator=(const session_param&) = default;
    session_param& operator=(session_param&&) = default;
    // The user name and password do not outlive the parameters.
    ~session_param()
    {
        wipe_secret(user);
        wipe_secret(password);
    }

    std::string address;         // device address, or the device ID for the ID and P2P login kinds, as passed
    uint32_t port = 0;           // port as passed (0 for the ID kinds)
    std::string log_prefix;      // "[%s:%d]" of address and port; begins every log line of the session
    std::string real_address;    // address to connect to; set by resolution (initially the address)
    uint32_t real_port = 0;      // port to connect to; set by resolution (initially the port)
    std::string user;
    std::string password;
    std::string protocol;             // "http", "https", "media" or "auto"; after resolution the one to connect with
    std::string configured_protocol;  // the protocol as configured at start, never changed
    std::string oem_name;             // "B09", "B29", "B14", "B25", "B07", "B52" or "default"
    uint32_t oem_type = 0;
    uint32_t session_option = 0;  // handed to the connections unchanged
    uint8_t auto_reconnect = 1;   // nonzero: time-outs and failures restart resolution or connection
    std::string remote_terminal_info;  // sent to the device at an HTTP-API login
    uint8_t http_api_version_check = 0;
    uint8_t new_cgi_check = 0;
    uint8_t media_refusal_on_cgi = 0;  // refuse the binary connection to a device that answers the CGI probe
    uint8_t media_refused = 0;         // set by the session from the field above
    uint8_t own_p2p_login = 0;         // the login kind is the maker's own P2P kind (login type 24)
    uint64_t reserved[2] = {0, 0};     // handed on, never interpreted
    void* user_data = nullptr;
    session_alarm_callback alarm_callback = nullptr;
    session_status_callback status_callback = nullptr;
    session_http_login_callback http_login_callback = nullptr;
    session_data_callback data_callback = nullptr;  // when set it replaces the status callback
    session_info_callback info_callback = nullptr;
    uint32_t login_session_value = 0;  // the u32 at byte 160 of the binary login reply

    // Two protection fields; never read one for the other.
    // The message protection mode that the device services copy into the
    // heads of their private-protocol messages: 2 when the binary login's
    // digest request type is 1, else 0.
    uint8_t message_protection_mode = 0;
    // The binary login's EnctiptDecriptDigestReqType itself: 0 plain,
    // 1 scrambled, 2 and 4 enveloped.
    uint32_t digest_request_type = 0;

    // The device ID whose TLS pin holds when resolution found the address by
    // it (an ID server, the local P2P service), or "<name>:<port>" for a
    // dynamic-DNS name (ip_info::pin_id); empty: the pin of the resolved
    // address and port. The device services pin under the same name.
    std::string tls_pin_id;
    std::string cookie;      // HTTP-API session cookie (name and value)
    std::string csrf_token;  // HTTP-API "X-csrftoken" value
    uint8_t encryption_enabled = 0;           // "enable_encryption" of the HTTP-API device information
    uint8_t password_encrypted = 0;           // "password_enc" of the login-range reply
    std::string default_user_name;            // "default_username" of the login-range reply
    uint8_t password_recovery_supported = 0;  // "support_recover_password" of the login-range reply
    uint8_t password_recovery_used = 0;       // "use_recover_password" of the login-range reply
};
