// Device search by broadcast and point to point: one worker-pool task per
// group of addresses; the shared record of the search reports the devices
// found once the last task has dropped it.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "search/DevSearchConfig.h"
#include "search/DevSearchRules.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "WJNet.h"
#include "WJSyncSocketWrapper.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

namespace wj {
namespace dev_search {

namespace {

std::mutex g_config_mutex;
config g_config;

}  // namespace

config current_config()
{
    std::lock_guard<std::mutex> lock(g_config_mutex);
    return g_config;
}

void set_config(const config& value)
{
    std::lock_guard<std::mutex> lock(g_config_mutex);
    g_config = value;
}

}  // namespace dev_search
}  // namespace wj

using namespace wj::dev_search;

// The shared state of one search. Every task holds a reference; the
// destructor runs on the thread that drops the last one and reports there.
//
// Threads: m_mutex guards m_found, to which each task adds its devices
// once it is done; the callback runs after every task has ended, outside
// any lock.
class WJNetSearchDevParamWrapper {
public:
    WJNetSearchDevParamWrapper(WJNetSearchDevCallback callback, void* user, signed char kind, std::size_t cap)
        : m_callback(callback), m_user(user), m_kind(kind), m_found(cap)
    {
    }
    ~WJNetSearchDevParamWrapper()
    {
        if (!m_callback)
            return;
        for (const SearchDevRsp& d : m_found.records())
            m_callback(&d, m_user);
        m_callback(nullptr, m_user);
    }
    WJNetSearchDevParamWrapper(const WJNetSearchDevParamWrapper&) = delete;
    WJNetSearchDevParamWrapper& operator=(const WJNetSearchDevParamWrapper&) = delete;

    signed char kind() const { return m_kind; }
    void add(const found_devices& found)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_found.add_all(found);
    }

private:
    WJNetSearchDevCallback m_callback;
    void* m_user;
    signed char m_kind;
    std::mutex m_mutex;
    found_devices m_found;
};

namespace {

struct search_task {
    std::shared_ptr<WJNetSearchDevParamWrapper> search;
    std::vector<std::string> addresses;
    bool broadcast = false;
    config where;
};

// Asks one address and adds the device of every matching reply to found.
void search_address(const search_task& task, const std::string& address, found_devices& found)
{
    WJSyncSocketWrapper socket(nullptr, "boardcast_search");
    const int port = task.where.port;
    if (!socket.Socket(address.c_str(), port, "[boardcast]", false) ||
        !socket.Bind("0.0.0.0", 0))  // port 0: the system picks a free one
        return;
    if (task.broadcast && !socket.SetSockOpt(SO_BROADCAST, 1, SOL_SOCKET))
        return;
    // Replies to a single address come from that address only.
    socket.SetPeerOnly(!task.broadcast);
    if (!socket.SetSendTimeout(static_cast<int>(wj_timing().search_send_ms.load())))
        return;
    socket.SetRecvTimeout(static_cast<int>(wj_timing().search_recv_ms.load()));
    if (net_log_switch(gEnableBroadcastStatus))
        net_log_write("search dev begin ip=%s, port=%u\n", address.c_str(), static_cast<unsigned>(port));

    const std::vector<uint8_t> body = search_body(std::time(nullptr));
    const MsgHeadWrap head(search_request_number(task.search->kind()), 0, static_cast<uint32_t>(body.size()));
    if (!socket.SendMsg(head, body.data()))
        return;
    const auto window = std::chrono::milliseconds(wj_timing().search_window_ms.load());
    const auto sent = std::chrono::steady_clock::now();
    auto reply = std::make_unique<MsgBuf>();
    for (;;) {
        recv_fail why = recv_fail::none;
        const bool got = socket.RecvMsg(*reply, nullptr, &why);
        if (!got && why != recv_fail::refused)
            break;
        if (got && reply->head.main_cmd == head.main_cmd && reply->head.sub_cmd == head.sub_cmd &&
            reply->head.seq == head.seq)
            found.add(device_from_reply(reply->body(), reply->head.length));
        else if (net_log_switch(gEnableBroadcastStatus))
            net_log_write("search dev ignore invalid msg\n");
        reply->free_external();
        if (std::chrono::steady_clock::now() - sent > window)
            break;
    }
    socket.CloseSocket(__LINE__);
}

long run_search_task(void* arg)
{
    std::unique_ptr<search_task> task(static_cast<search_task*>(arg));
    found_devices found(task->where.max_devices);
    try {
        for (const std::string& address : task->addresses) {
            if (!task->broadcast && skipped_address(address))
                continue;
            search_address(*task, address, found);
        }
    } catch (const std::bad_alloc&) {
        // what was found so far is reported
    }
    if (net_log_switch(gEnableBroadcastStatus))
        net_log_write("%u dev searched\n", static_cast<unsigned>(found.records().size()));
    try {
        task->search->add(found);
    } catch (const std::bad_alloc&) {
    }
    return 0;  // the task's reference goes here; the last one reports
}

// Queues one task; a task that cannot be started drops its reference at once.
void queue_task(std::unique_ptr<search_task> task)
{
    if (sl_task_add(run_search_task, task.get()) == 0)
        task.release();
}

void start_search(WJNetSearchDevCallback callback, void* user, signed char kind,
                  std::vector<std::vector<std::string>> groups, bool broadcast)
{
    try {
        const config where = current_config();
        auto search = std::make_shared<WJNetSearchDevParamWrapper>(callback, user, kind, where.max_devices);
        std::vector<std::unique_ptr<search_task>> tasks;
        tasks.reserve(groups.size());
        for (auto& group : groups) {
            auto task = std::make_unique<search_task>();
            task->search = search;
            task->addresses = std::move(group);
            task->broadcast = broadcast;
            task->where = where;
            tasks.push_back(std::move(task));
        }
        // Only the tasks hold the search from here, so that its report
        // comes on the thread of the last one (on this one only when no
        // task could be started, or when there is none).
        search.reset();
        for (auto& task : tasks)
            queue_task(std::move(task));
    } catch (const std::bad_alloc&) {
        // the tasks queued so far end the search
    }
}

}  // namespace

extern "C" {

void WJNetSearchDev(const WJNetSearchDevParam* param)
{
    if (!param)
        return;
    try {
        start_search(param->callback, param->user, param->kind, {{current_config().broadcast_address}}, true);
    } catch (const std::bad_alloc&) {
    }
}

void WJNetSearchDevPoint2Point(const WJNetSearchDevPoint2PointParam* param)
{
    if (!param)
        return;
    char first[sizeof(param->first) + 1] = {0};
    char last[sizeof(param->last) + 1] = {0};
    std::memcpy(first, param->first, sizeof(param->first));
    std::memcpy(last, param->last, sizeof(param->last));
    try {
        start_search(param->callback, param->user, param->kind, split_range(first, last), false);
    } catch (const std::bad_alloc&) {
    }
}

}  // extern "C"
