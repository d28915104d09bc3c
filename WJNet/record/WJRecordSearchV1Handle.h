#pragma once
// One record search of any login, behind the handle of the V1 searches: an
// asynchronous exchange of the login's link (link/AsyncExchange.h). A
// device logged in over the binary protocol is asked by an asynchronous
// search of its connection, whose replies go to the caller's callbacks;
// any other over its HTTP API, by a task that posts one JSON request and
// turns the answer into records.
//
// Threads: start and stop come from the application's threads or from the
// search's callbacks. The HTTP search runs on its task's thread and calls
// the caller's callbacks there while its request is not stopped. A stop
// from an application thread waits for the task; a stop from the task
// itself (one of its callbacks) or from an io thread returns at once, and
// the handle is freed on a worker once the task has ended (see
// AsyncExchange::stop).
#include <memory>
#include <string>

#include "WJNet.h"

class DevConnection;

namespace wj {
class HttpApiRequest;
struct api_answer;
namespace link {
class AsyncExchange;
}  // namespace link
}  // namespace wj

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
    ~WJRecordSearchV1Handle();

    // The start of either search: the binary request of the connection or
    // the HTTP search's task.
    template <class Block>
    static WJRecordSearchV1Handle* start(DevConnection* device, const Block& block,
                                         Block WJRecordSearchV1Handle::*copy, unsigned (*binary)(void*, const Block*),
                                         void (WJRecordSearchV1Handle::*http)(wj::HttpApiRequest&));
    void search_month(wj::HttpApiRequest& api);
    void search_day(wj::HttpApiRequest& api);
    // One POST of the login's session; false when the login has no session
    // (address, port, cookie or token missing), the search was stopped, or
    // the request failed.
    bool post(wj::HttpApiRequest& api, const char* target, const std::string& request,
              wj::api_answer& answer);
    // The final report of a failed search.
    void month_failed(const wj::HttpApiRequest& api);
    void day_failed(const wj::HttpApiRequest& api);

    DevConnection* m_device;
    std::unique_ptr<wj::link::AsyncExchange> m_search;
    // The caller's block, kept for the search's whole life.
    WJNetQueryRecordFileByMonthParam m_month;
    WJNetQueryRecordFileByDayParam m_day;
};
