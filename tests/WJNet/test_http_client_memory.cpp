// The memory that the HTTP client object takes for a large answer: what
// the io threads allocate from the request to the result callback stays
// within twice the body (the body as read, and the result text), with no
// copies of the body between; and a stop while the result text is being
// made ends it. This program counts the allocations of its own operator
// new, made on the threads it marks (the pool's io threads), and may stop a
// client from inside the allocation of a block of a given size.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <string>

#include "FakeHttpDevice.h"
#include "NetStartedTest.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"

namespace {

std::atomic<std::size_t> g_live{0};  // bytes allocated on marked threads and not yet freed
std::atomic<std::size_t> g_peak{0};
thread_local bool t_counted = false;

// Each block carries its size and whether it was counted, ahead of it (16
// bytes keep the alignment of malloc).
constexpr std::size_t kHead = 16;

// The client stopped on a marked thread by the first allocation of at least
// g_stop_at bytes (0: none).
std::atomic<std::size_t> g_stop_at{0};
std::atomic<void*> g_stop_handle{nullptr};
thread_local bool t_stopping = false;
std::mutex g_stop_mutex;
std::condition_variable g_stop_cond;
bool g_stopped = false;  // guarded by g_stop_mutex

void stop_on_allocation(std::size_t n)
{
    const std::size_t at = g_stop_at.load();
    if (at == 0 || n < at || t_stopping)
        return;
    void* h = g_stop_handle.exchange(nullptr);
    if (!h)
        return;
    t_stopping = true;
    WJNetStopHttpClient(&h);
    t_stopping = false;
    std::lock_guard<std::mutex> lock(g_stop_mutex);
    g_stopped = true;
    g_stop_cond.notify_all();
}

void* allocate(std::size_t n)
{
    auto* p = static_cast<std::size_t*>(std::malloc(n + kHead));
    if (!p)
        throw std::bad_alloc();
    p[0] = n;
    p[1] = t_counted ? 1 : 0;
    if (t_counted) {
        const std::size_t now = g_live.fetch_add(n) + n;
        std::size_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
        stop_on_allocation(n);
    }
    return reinterpret_cast<char*>(p) + kHead;
}

void release(void* block) noexcept
{
    if (!block)
        return;
    auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHead);
    if (p[1])
        g_live.fetch_sub(p[0]);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

class HttpClientMemory : public NetStartedTest {
protected:
    void TearDown() override
    {
        g_stop_at = 0;
        g_stop_handle = nullptr;
        NetStartedTest::TearDown();
    }

    // The pool's io threads are counted from here.
    static void mark_io_threads()
    {
        auto& pool = wj::io_service_pool::instance();
        for (std::size_t i = 0; i < pool.size(); ++i) {
            std::promise<void> marked;
            pool.at(i).post([&marked] {
                t_counted = true;
                marked.set_value();
            });
            ASSERT_EQ(marked.get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)),
                      std::future_status::ready);
        }
    }
    // Every io thread has run what was queued on it before now, and what
    // that queued in turn.
    static void drain_io_threads()
    {
        auto& pool = wj::io_service_pool::instance();
        for (std::size_t i = 0; i < pool.size(); ++i) {
            std::promise<void> drained;
            wj::io_service& io = pool.at(i);
            io.post([&io, &drained] { io.post([&drained] { drained.set_value(); }); });
            ASSERT_EQ(drained.get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)),
                      std::future_status::ready);
        }
    }
};

// A device whose "/big" answers a body of size bytes of c.
void serve_big(wjfake::FakeHttpDevice& dev, std::size_t size, char c)
{
    dev.on("/big", [size, c](const wjfake::HttpRequestRecord&) {
        wjfake::HttpReply r;
        r.body.assign(size, c);
        return r;
    });
}

struct Answer {
    std::promise<void> done;
    std::size_t size = 0;
    bool whole = false;

    static void callback(const WJNetHttpClientResult* result)
    {
        auto* self = static_cast<Answer*>(result->user);
        // Looked at where it lies, not copied.
        self->size = std::strlen(result->json);
        self->whole = std::strstr(result->json, "\"status\" : \"success\"") != nullptr;
        self->done.set_value();
    }
};

TEST_F(HttpClientMemory, ALargeAnswerTakesTheBodyAndItsTextOnly)
{
    wj_timing().http_object_ms = 60000;
    constexpr std::size_t kBody = 32u << 20;
    wjfake::FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    serve_big(dev, kBody, 'b');
    mark_io_threads();
    const std::size_t before = g_live.load();
    g_peak = before;

    Answer answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(dev.port()) + "/big";
    _WJNetHttpClientInfo_ info{};
    info.url = url.c_str();
    info.callback = &Answer::callback;
    info.user = &answer;
    void* h = WJNetStartHttpClient(&info);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(answer.done.get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)),
              std::future_status::ready);
    WJNetStopHttpClient(&h);
    EXPECT_TRUE(answer.whole);
    EXPECT_GT(answer.size, kBody);
    const std::size_t peak = g_peak.load() - before;
    EXPECT_LE(peak, 2 * kBody + (2u << 20)) << "peak " << (peak >> 20) << " MiB for a body of "
                                            << (kBody >> 20) << " MiB";
}

// The client object is stopped on its io thread while the result text is
// being made (at the allocation of the text, a block beyond the body):
// the stop returns, and no result callback comes, then or later.
TEST_F(HttpClientMemory, AStopWhileTheTextIsMadeEndsIt)
{
    wj_timing().http_object_ms = 60000;
    constexpr std::size_t kBody = 8u << 20;
    wjfake::FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    serve_big(dev, kBody, '"');  // every byte escaped: the text is twice the body
    mark_io_threads();
    {
        std::lock_guard<std::mutex> lock(g_stop_mutex);
        g_stopped = false;
    }
    std::atomic<int> calls{0};
    struct Count {
        static void callback(const WJNetHttpClientResult* r) { ++*static_cast<std::atomic<int>*>(r->user); }
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(dev.port()) + "/big";
    _WJNetHttpClientInfo_ info{};
    info.url = url.c_str();
    info.callback = &Count::callback;
    info.user = &calls;
    void* h = WJNetStartHttpClient(&info);
    ASSERT_NE(h, nullptr);
    g_stop_handle = h;
    g_stop_at = kBody + 16;
    {
        std::unique_lock<std::mutex> lock(g_stop_mutex);
        ASSERT_TRUE(g_stop_cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs),
                                         [] { return g_stopped; }));
    }
    drain_io_threads();
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
