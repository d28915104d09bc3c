#pragma once
// The HTTP client object behind a handle of WJNetStartHttpClient: one
// request to any URL, its answer summed up as one JSON text for the
// caller's callback.
//
// Threads: Start and Stop run on the caller's thread; the request, the
// result text (HttpResultText, built in slices, each its own task on the
// client's io thread) and the result callback run on the io thread of the
// chosen client. The result callback passes the target's callback gate
// (servicekit/CallbackGate.h): Stop shuts it, so no callback starts once
// Stop has begun and none runs once it has returned (but the one a stop
// from inside the callback is made from). Off the io threads Stop waits for
// a callback under way; on an io thread it waits for none (the callback on
// the other io thread may be waiting for this one) and is refused instead,
// nothing changed, while the callback runs there. Then it stops the clients
// on their io thread. The completion holds the
// flag, the callback and the user data in a shared record of its own, so a
// completion or a slice that comes after the object is gone (a request
// queued while the io threads were stopped) finds the flag clear and does
// nothing.
#include <atomic>
#include <memory>
#include <string>

#include "servicekit/CallbackGate.h"

#include "WJNet.h"

namespace wj {
class http_client;
class io_service;
}  // namespace wj

class HttpResultText;

class CHttpClient {
public:
    // The parts of a URL that a request needs.
    struct url_parts {
        std::string scheme;
        std::string host;
        int port = 0;
        std::string target;  // path (or "/"), then "?" and the query when there is one
        bool tls = false;    // every scheme but "http"
    };
    // False for a URL that cannot be split or has no host.
    static bool split_url(const std::string& url, url_parts& out);
    // The result text of a completed request (code: the wj::http_err value).
    static std::string result_json(int code, const std::string& error_text, unsigned http_code,
                                   const std::string& body, const std::string* cookie, const std::string* token);

    // Null for a null block, URL or callback, or a URL that cannot be split.
    static CHttpClient* Start(const _WJNetHttpClientInfo_& info);
    // No callback after this; stops both clients and waits for them. False,
    // nothing changed, on an io thread while the callback runs on another
    // thread.
    bool Stop();
    ~CHttpClient();

private:
    struct result_target {
        wj::service::callback_gate gate;
        std::atomic<bool> running{false};  // cleared once the gate is shut
        WJNetHttpClientCallback callback = nullptr;
        void* user = nullptr;
        // The callback with json, unless stopped.
        void deliver(const std::string& json);
        // Shuts the gate (see Threads above); false when refused.
        bool stop();
    };
    // One slice of the text after another on io, then the callback.
    static void build(std::shared_ptr<result_target> target, wj::io_service& io,
                      std::shared_ptr<HttpResultText> text);
    CHttpClient() : m_target(std::make_shared<result_target>()) {}

    std::shared_ptr<result_target> m_target;
    std::shared_ptr<wj::http_client> m_get;
    std::shared_ptr<wj::http_client> m_post;
};
