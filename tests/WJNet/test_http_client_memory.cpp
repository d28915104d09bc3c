// The memory that the HTTP client object takes for a large answer: what
// the io threads allocate from the request to the result callback stays
// within twice the body (the body as read, and the result text), with no
// copies of the body between. This program counts the allocations of its
// own operator new, made on the threads it marks (the pool's io threads).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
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

using HttpClientMemory = NetStartedTest;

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
    dev.on("/big", [](const wjfake::HttpRequestRecord&) {
        wjfake::HttpReply r;
        r.body.assign(kBody, 'b');
        return r;
    });
    // The pool's io threads are counted from here.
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

}  // namespace
