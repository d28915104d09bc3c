#pragma once
// The HTTP client object behind a handle of WJNetStartHttpClient: one
// request to any URL, its answer summed up as one JSON text for the
// caller's callback.
//
// Threads: Start and Stop run on the caller's thread; the request and the
// result callback run on the io thread of the chosen client. The running
// flag is atomic: Stop clears it first, then stops the clients on their io
// thread and waits, so no callback runs or starts once Stop has returned.
// The completion holds the flag, the callback and the user data in a
// shared record of its own, so a completion that comes after the object is
// gone (a request queued while the io threads were stopped) finds the flag
// clear and does nothing.
#include <atomic>
#include <memory>
#include <string>

#include "WJNet.h"

namespace wj {
class http_client;
}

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
        std::atomic<bool> running{false};
        WJNetHttpClientCallback callback = nullptr;
        void* user = nullptr;
    };
    CHttpClient() : m_target(std::make_shared<result_target>()) {}

    std::shared_ptr<result_target> m_target;
    std::shared_ptr<wj::http_client> m_get;
    std::shared_ptr<wj::http_client> m_post;
};
