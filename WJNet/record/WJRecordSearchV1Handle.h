#pragma once
// One record search of any login, behind the handle of the V1 searches: a
// device logged in over the binary protocol is asked by an asynchronous
// search of its connection (the request number kept for the stop); any
// other over its HTTP API, as one task of the standard library that posts
// one JSON request and turns the answer into records.
//
// Threads: start and stop come from the application's threads. The HTTP
// search runs on its task's thread and calls the caller's callbacks there;
// its request runs on an io thread of the pool while the task waits.
// m_mutex guards m_stopped and m_task_thread; it is never held while a
// callback or a request runs, nor while the HTTP client takes its login.
// A stop from an application thread waits for the task; a stop from the
// task itself (one of its callbacks) or from an io thread (which the
// task's request needs) returns at once, and the handle is freed on a
// worker thread once the task has ended.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "WJNet.h"

class DevConnection;

namespace wj {
class http_client;
}

class WJRecordSearchV1Handle {
public:
    // Null for a device that is not logged in, an answer kind outside 1 to
    // 4 (day), or a binary request that could not be sent.
    static WJRecordSearchV1Handle* start_month(DevConnection* device, const WJNetQueryRecordFileByMonthParam& block);
    static WJRecordSearchV1Handle* start_day(DevConnection* device, const WJNetQueryRecordFileByDayParam& block);
    // Ends the search and frees the handle (see the class comment).
    static void stop(WJRecordSearchV1Handle* handle);

    WJRecordSearchV1Handle(const WJRecordSearchV1Handle&) = delete;
    WJRecordSearchV1Handle& operator=(const WJRecordSearchV1Handle&) = delete;

private:
    explicit WJRecordSearchV1Handle(DevConnection* device);
    ~WJRecordSearchV1Handle() = default;

    // The start of either search: the binary request or the HTTP task.
    template <class Block>
    static WJRecordSearchV1Handle* start(DevConnection* device, const Block& block,
                                         Block WJRecordSearchV1Handle::*copy, unsigned (*binary)(void*, const Block*),
                                         void (WJRecordSearchV1Handle::*http)());
    // Runs body as the HTTP search's task; false when it cannot start.
    bool run_http(void (WJRecordSearchV1Handle::*body)());
    void search_month();
    void search_day();
    // One POST of the login's session; false when the login has no session
    // (cookie, token or address missing), the search was stopped, or the
    // request failed.
    bool HttpAPIRequest(const char* target, const std::string& request, std::string& body, unsigned& status);
    // Whether callbacks may still be made (no stop began).
    bool reporting();
    // The final report of a failed search.
    void month_failed();
    void day_failed();
    static long reap(void* handle);

    bool m_private = false;     // the binary search was taken
    unsigned m_request = 0;     // its request number
    DevConnection* m_device;
    std::shared_ptr<wj::http_client> m_client;
    std::future<void> m_task;
    // The caller's block, kept for the search's whole life.
    WJNetQueryRecordFileByMonthParam m_month;
    WJNetQueryRecordFileByDayParam m_day;

    std::mutex m_mutex;
    bool m_stopped = false;
    std::thread::id m_task_thread;
};
