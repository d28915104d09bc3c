#pragma once
// The settings of every HTTP client made for a device's HTTP API (stream
// key, snapshot, alarm polls), taken in one place: the session's address
// and port, the log prefix, the P2P-login flag, the name the device's TLS
// key is pinned under (DevConnection::http_client_login), and the
// session's cookie and CSRF token.
//
// Threads: dev_http_login reads the device object under its mutex; a
// client is given its settings on its owner's thread while it runs no
// request.
#include <string>

#include "HttpAPI/Net/src/http/http_client.h"

class DevConnection;

struct DevHttpLogin {
    wj::login_param login;
    std::string cookie;
    std::string token;
    bool tls = false;  // the login's protocol is exactly "https"
    bool encryption = false;
    unsigned login_type = 0;

    // The session's address is known and its cookie and token are set.
    bool has_session() const { return !login.ip.empty() && login.port > 0 && !cookie.empty() && !token.empty(); }
};

// The device's HTTP-API login as its session left it.
DevHttpLogin dev_http_login(const DevConnection& dev);
// Gives the client the session's cookie and token, then the login; false
// when the client already runs.
bool dev_http_client_start(wj::http_client& client, const DevHttpLogin& settings);
