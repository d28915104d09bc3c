#pragma once
// The HTTP client object behind a handle of WJNetStartHttpClient: one
// request to any URL, its answer summed up as one JSON text for the
// caller's callback.
//
// Threads: Start and Stop run on the caller's thread; the request, the
// result text (HttpResultText, built in slices, each its own task on the
// client's io thread) and the result callback run on the io thread of the
// chosen client. The result callback is called under result_target::mutex
// while the running flag is set; Stop clears the flag under that mutex
// (waiting for a callback under way on another thread; from inside the
// callback, or on an io thread, which waits for no other io thread, it only
// clears it), so no callback starts once Stop has begun, and none runs once
// it has returned unless it was made on an io thread; then it stops the
// clients on their io thread. The completion holds the
// flag, the callback and the user data in a shared record of its own, so a
// completion or a slice that comes after the object is gone (a request
// queued while the io threads were stopped) finds the flag clear and does
// nothing.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    // No callback after this; stops both clients and waits for them.
    void Stop();
    ~CHttpClient();

private:
    struct result_target {
        std::mutex mutex;  // held while the callback runs
        std::atomic<bool> running{false};
        std::atomic<std::thread::id> calling{};  // the thread in the callback, if any
        WJNetHttpClientCallback callback = nullptr;
        void* user = nullptr;
        // The callback with json, unless stopped.
        void deliver(const std::string& json);
        // No callback starts after this.
        void stop();
    };
    // One slice of the text after another on io, then the callback.
    static void build(std::shared_ptr<result_target> target, wj::io_service& io,
                      std::shared_ptr<HttpResultText> text);
    CHttpClient() : m_target(std::make_shared<result_target>()) {}

    std::shared_ptr<result_target> m_target;
    std::shared_ptr<wj::http_client> m_get;
    std::shared_ptr<wj::http_client> m_post;
};
