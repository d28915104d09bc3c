// The change of a device's network settings: one worker thread per local
// IPv4 address sends the extended message (and a second one the older
// message when the block asks for both) and waits for the device's
// confirmation; the caller blocks until every worker has been joined.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "search/DevSearchConfig.h"
#include "search/DevSearchRules.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "WJNet.h"
#include "WJSyncSocketWrapper.h"
#include "WJTiming.h"

namespace wj {
namespace dev_search {

std::vector<std::string> interface_addresses()
{
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
                (i->ifa_flags & IFF_LOOPBACK))
                continue;
            char text[INET_ADDRSTRLEN] = {0};
            if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text)))
                out.emplace_back(text);
        }
        // The list is freed only when getifaddrs succeeded. The texts were already copied into
        // out, so nothing points into it afterwards.
        freeifaddrs(list);
    }
    // The fallback guarantees set_new_dev_info at least one local address, and therefore at least
    // one job for each form it sends.
    if (out.empty())
        out.emplace_back("0.0.0.0");
    return out;
}

}  // namespace dev_search
}  // namespace wj

using namespace wj::dev_search;

namespace {

// What one worker sends and where; result is 0 for a confirmation, else -1.
struct modify_job {
    // The source address the worker binds to. The system picks the port.
    std::string local_address;
    // When empty, the job sends to where.broadcast_address and enables SO_BROADCAST.
    std::string target;  // empty: broadcast
    config where;
    uint16_t command = kCmdNewInfoEx;
    std::vector<uint8_t> body;
    char identity[16] = {0};
    // Every job of one change gets the same deadline, so the whole change is bounded once, however
    // many workers run.
    std::chrono::steady_clock::time_point deadline;
    // Written by the worker thread and read by the caller only after pthread_join.
    int result = -1;
};

// Sends one message, then reads replies until one matches the command, sub-command, sequence and
// identity. A match with status 0 gives 0. A match with another status, a socket failure or
// reaching the deadline gives -1.
int modify(const modify_job& job)
{
    WJSyncSocketWrapper socket(nullptr, "boardcast_modify");
    const bool broadcast = job.target.empty();
    const std::string& to = broadcast ? job.where.broadcast_address : job.target;
    if (!socket.Socket(to.c_str(), job.where.port, "[boardcast]", false) ||
        !socket.Bind(job.local_address.c_str(), 0))  // port 0: the system picks a free one
        return -1;
    if (broadcast && !socket.SetSockOpt(SO_BROADCAST, 1, SOL_SOCKET))
        return -1;
    if (!socket.SetSendTimeout(static_cast<int>(wj_timing().modify_send_ms.load())))
        return -1;
    // The sequence in this head is what replies are matched against below.
    const MsgHeadWrap head(job.command, 0, static_cast<uint32_t>(job.body.size()));
    if (!socket.SendMsg(head, job.body.data()))
        return -1;
    auto reply = std::make_unique<MsgBuf>();
    for (;;) {
        // Each receive waits its time-out, but never past the change's deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline -
                                                                                std::chrono::steady_clock::now());
        // Example: with a 300 ms remaining budget and modify_recv_ms at 500, the next receive
        // waits 300 ms. Once the deadline passes, the job fails even if replies keep coming.
        if (left.count() <= 0)
            return -1;
        socket.SetRecvTimeout(static_cast<int>(
            std::min<long long>(left.count(), static_cast<long long>(wj_timing().modify_recv_ms.load()))));
        recv_fail why = recv_fail::none;
        if (!socket.RecvMsg(*reply, nullptr, &why)) {
            if (why == recv_fail::refused)
                continue;  // a datagram that is no message
            return -1;
        }
        const bool match = reply->head.main_cmd == head.main_cmd && reply->head.sub_cmd == head.sub_cmd &&
                           reply->head.seq == head.seq &&
                           confirms_identity(job.identity, reply->body(), reply->head.length);
        const bool confirmed = match && reply->head.status == 0;
        reply->free_external();
        // Replies from other devices or for other messages do not match, so the loop keeps
        // reading.
        if (match)
            return confirmed ? 0 : -1;
    }
}

// bad_alloc is caught so it cannot leave the thread's entry function. The job then counts as
// failed.
void* modify_thread(void* arg)
{
    auto* job = static_cast<modify_job*>(arg);
    try {
        job->result = modify(*job);
    } catch (const std::bad_alloc&) {
        job->result = -1;
    }
    return nullptr;
}

// The default stack size: the process's stack limit in whole pages when it
// is finite and at least 8192 bytes; 0 leaves the system's choice.
std::size_t default_stack_size()
{
    // Example with 4096-byte pages: a limit of 10000 gives 8192, and a limit of 5000 rounds down
    // to 4096, which is below 8192 and gives 0.
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return 0;
    const std::size_t size = static_cast<std::size_t>(limit.rlim_cur) / static_cast<std::size_t>(page) *
                             static_cast<std::size_t>(page);
    return size >= 8192 ? size : 0;
}

// Starts a worker; false when no thread could be made (the job then
// counts as a failed send).
bool start_worker(pthread_t& thread, modify_job* job)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    const std::size_t stack = default_stack_size();
    // The result of pthread_attr_setstacksize is not checked. If the size is rejected, the thread
    // is created with the attribute's default stack.
    if (stack)
        pthread_attr_setstacksize(&attr, stack);
    const bool ok = pthread_create(&thread, &attr, modify_thread, job) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

// Returns 1 when any worker got a confirmation, else 0. There is one job per local address and
// form. Example: two local addresses with the dual form give four jobs.
int set_new_dev_info(const _NewNetMDevInfoReqEx_& ex)
{
    const config where = current_config();
    // A configured address list takes precedence over interface enumeration.
    const std::vector<std::string> locals =
        where.local_addresses.empty() ? interface_addresses() : where.local_addresses;
    std::string target;
    if (ex.unicast) {
        char text[INET_ADDRSTRLEN] = {0};
        // ex.address is read as a four-byte in_addr.
        inet_ntop(AF_INET, ex.address, text, sizeof(text));
        target = text;
    }
    const bool dual = needs_old_form(ex);
    const _NewNetMDevInfoReq_ old = old_from_extended(ex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wj_timing().modify_deadline_ms.load());

    // The jobs are owned through unique_ptr, so each keeps its address while the vector grows. The
    // threads hold raw pointers to them.
    std::vector<std::unique_ptr<modify_job>> jobs;
    for (const std::string& local : locals) {
        for (int form = 0; form < (dual ? 2 : 1); ++form) {
            auto job = std::make_unique<modify_job>();
            job->local_address = local;
            job->target = target;
            job->where = where;
            job->deadline = deadline;
            std::memcpy(job->identity, ex.identity, sizeof(job->identity));
            if (form == 0) {
                job->command = kCmdNewInfoEx;
                const auto* p = reinterpret_cast<const uint8_t*>(&ex);
                job->body.assign(p, p + sizeof(ex));
            } else {
                job->command = kCmdNewInfo;
                const auto* p = reinterpret_cast<const uint8_t*>(&old);
                job->body.assign(p, p + sizeof(old));
            }
            jobs.push_back(std::move(job));
        }
    }
    std::vector<pthread_t> threads(jobs.size());
    std::vector<bool> started(jobs.size(), false);
    // Every worker is started before any is joined, so the sends to all addresses run
    // concurrently.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        started[i] = start_worker(threads[i], jobs[i].get());
    int confirmed = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // A job whose thread could not be created is neither joined nor counted.
        if (!started[i])
            continue;
        pthread_join(threads[i], nullptr);
        // The loop does not stop at the first confirmation. Every started thread must be joined
        // before jobs destroys the jobs it reads.
        if (jobs[i]->result == 0)
            confirmed = 1;
    }
    return confirmed;
}

}  // namespace

extern "C" {

// A null block or an allocation failure while building the jobs gives 0.
int WJNetSetNewDevInfoEx(const _NewNetMDevInfoReqEx_* request)
{
    if (!request)
        return 0;
    try {
        return set_new_dev_info(*request);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// The older block is converted to the extended one first. needs_old_form may therefore still add
// the older message beside the extended one.
int WJNetSetNewDevInfo(const _NewNetMDevInfoReq_* request)
{
    if (!request)
        return 0;
    try {
        return set_new_dev_info(extended_from_old(*request));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
