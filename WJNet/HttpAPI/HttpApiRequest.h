#pragma once
// A request to the HTTP API of a logged-in device, the one way every
// service reaches it (through the device link's exchanges and polls, and
// the stream key fetch): a POST (target, JSON body, body limit) on an
// http_client that carries the login's cookie, CSRF token and the name its
// TLS key is pinned under (HttpAPI/DevHttpLogin). One blocking request is http_api_post; a service
// that posts more than once (alarm polls) or must stop a running post from
// another thread (record search) keeps an HttpApiRequest:
//
//     HttpApiRequest api(dev);       // one per run of the service
//     if (api.begin()) {             // the login's session, the client started
//         api_answer a;
//         while (api.post(request, a) && a.status == 200) ...
//         api.end();
//     }
//     api.stop();                    // any thread: a running post fails
//
// Threads: begin, post and end come from the owner's thread (never an io
// thread: a post blocks until its completion ran on the client's io
// thread); stop and stopped from any thread. m_mutex guards m_stopped
// only and is never held while the client is waited for. A stop sets the
// flag before it stops the client, and begin looks at the flag after the
// client took its login, so a stop at any time leaves no post running.
// http_client::stop from an io thread is posted to the client's thread,
// never waited for.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "HttpAPI/DevHttpLogin.h"
#include "HttpAPI/Net/src/http/http_client.h"

class DevConnection;

namespace wj {

// One POST to the device's HTTP API.
struct api_post {
    std::string target;
    std::string body;
    std::size_t body_limit = kDefaultBodyLimit;
    std::string tag;  // the client's debug text
};

// The device's answer to it.
struct api_answer {
    unsigned status = 0;  // the HTTP status
    std::string body;
};

class HttpApiRequest {
public:
    explicit HttpApiRequest(DevConnection& dev);
    ~HttpApiRequest();
    HttpApiRequest(const HttpApiRequest&) = delete;
    HttpApiRequest& operator=(const HttpApiRequest&) = delete;

    // The login's HTTP-API session given to the client: false when the
    // login has none (address, port, cookie or token missing), the client
    // runs already, or a stop came before or while the client took it.
    bool begin();
    // The same with settings the caller took (dev_http_login), whatever
    // they hold.
    bool begin(const DevHttpLogin& settings);
    // One blocking POST of the begun client: true when the device
    // answered (with any HTTP status); false when the request failed or
    // was stopped.
    bool post(const api_post& request, api_answer& answer);
    // Ends the client's session after the last post (a later begin starts
    // it again).
    void end();
    // Any thread: a running post fails, begin refuses from now on.
    void stop();
    bool stopped() const;

private:
    DevConnection& m_dev;
    const std::shared_ptr<http_client> m_client;
    bool m_tls = false;  // the owner's thread: the begun session's "https"

    mutable std::mutex m_mutex;
    bool m_stopped = false;
};

// One blocking POST with the login's session (begin, post, end): true
// when the device answered.
bool http_api_post(DevConnection& dev, const api_post& request, api_answer& answer);

}  // namespace wj
