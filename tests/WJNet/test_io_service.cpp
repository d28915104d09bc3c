// The io services and their pool: the io threads, sync from outside and from
// inside, stop and restart, hand-out in turn.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NetTestUtil.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

namespace {

using namespace wjnet_test;
using std::chrono::milliseconds;

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

TEST(IoService, SyncRunsTheWorkOnTheIoThreadAndInlineWhenCalledThere)
{
    wj::io_service service;
    ASSERT_TRUE(service.start());
    std::thread::id io_thread;
    ASSERT_TRUE(service.sync([&] { io_thread = std::this_thread::get_id(); }));
    EXPECT_NE(io_thread, std::this_thread::get_id());

    // From a handler: the nested sync runs at once, on the same thread.
    std::vector<int> order;
    std::promise<void> done;
    service.post([&] {
        order.push_back(1);
        const bool ran = service.sync([&] {
            EXPECT_EQ(std::this_thread::get_id(), io_thread);
            order.push_back(2);
        });
        order.push_back(ran ? 3 : -3);
        done.set_value();
    });
    bounded([&] {
        done.get_future().wait();
        return 0;
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // The work's exception reaches the caller; a posted handler's exception
    // is logged. The io thread goes on either way.
    EXPECT_THROW(service.sync([] { throw std::runtime_error("refused"); }), std::runtime_error);
    testing::internal::CaptureStdout();
    service.post([] { throw std::runtime_error("lost"); });
    EXPECT_TRUE(service.sync([] {}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("handler failed: lost"), std::string::npos);
    EXPECT_TRUE(service.stop());
}

// Two io threads that sync to each other at the same moment would wait for
// ever: a sync from another io thread is refused at once, while a thread
// outside the services still waits and the own thread runs inline.
TEST(IoService, AnIoThreadNeverWaitsForAnother)
{
    wj::io_service a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    std::atomic<int> inside{0};
    std::promise<bool> a_ran, b_ran;
    const auto cross = [&inside](wj::io_service& self, wj::io_service& other, std::promise<bool>& ran) {
        self.post([s = &self, o = &other, r = &ran, &inside] {
            ++inside;
            wait_until([&] { return inside == 2; });
            EXPECT_FALSE(o->may_wait());
            EXPECT_TRUE(s->may_wait());
            r->set_value(o->sync([] {}));
        });
    };
    cross(a, b, a_ran);
    cross(b, a, b_ran);
    EXPECT_FALSE(bounded([&] { return a_ran.get_future().get(); }));
    EXPECT_FALSE(bounded([&] { return b_ran.get_future().get(); }));
    EXPECT_TRUE(a.may_wait());
    EXPECT_FALSE(wj::io_service::on_any_thread());
    EXPECT_TRUE(a.sync([] {}));
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
}

// Work that never ends is cut off at the deadline; what is left runs at the
// next start.
TEST(IoService, StopWithinCutsOffWorkThatNeverRunsOut)
{
    wj::io_service service;
    ASSERT_TRUE(service.start());
    std::atomic<bool> again{true};
    std::atomic<int> rounds{0};
    std::function<void()> spin = [&] {
        ++rounds;
        if (again)
            service.post(spin);
    };
    service.post(spin);
    ASSERT_TRUE(wait_until([&] { return rounds > 10; }));
    EXPECT_FALSE(bounded([&] { return service.stop_within(std::chrono::steady_clock::now() + milliseconds(50)); }));
    EXPECT_FALSE(service.running());
    again = false;
    const int before = rounds;
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(service.sync([] {}));
    EXPECT_GT(rounds.load(), before);
    // Without such work it ends well before the deadline.
    EXPECT_TRUE(bounded([&] {
        return service.stop_within(std::chrono::steady_clock::now() + milliseconds(wjkit::kEventLimitMs));
    }));
}

TEST(IoService, SyncsRacingWithStopAllReturn)
{
    wj::io_service service;
    ASSERT_TRUE(service.start());
    std::atomic<int> ran{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            while (service.sync([&] { ++ran; }))
                ;
        });
    ASSERT_TRUE(wait_until([&] { return ran >= 100; }));
    EXPECT_TRUE(bounded([&] { return service.stop(); }));
    bounded([&] {
        for (std::thread& t : callers)
            t.join();
        return 0;
    });
    EXPECT_FALSE(service.running());
}

TEST(IoService, StopFinishesPendingWorkJoinsAndLaterSyncsReturnAtOnce)
{
    wj::io_service service;
    ASSERT_TRUE(service.start());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> finished{false};
    service.post([&] {
        tid = current_tid();
        std::this_thread::sleep_for(milliseconds(20));
        finished = true;
    });
    EXPECT_TRUE(service.stop());
    EXPECT_TRUE(finished);
    EXPECT_FALSE(service.running());
    ASSERT_NE(tid.load(), 0);
    EXPECT_TRUE(wait_until([&] { return !thread_exists(tid); }));

    bool ran = false;
    EXPECT_FALSE(bounded([&] { return service.sync([&] { ran = true; }); }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(service.stop());
}

TEST(IoService, StartsAgainAfterStopAndRunsWhatWasPostedMeanwhile)
{
    wj::io_service service;
    // Never started: sync does not wait for a thread that may never come.
    EXPECT_FALSE(bounded([&] { return service.sync([] {}); }));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool posted_ran = false;
        service.post([&] { posted_ran = true; });
        ASSERT_TRUE(service.start());
        EXPECT_FALSE(service.start());
        EXPECT_TRUE(service.running());
        EXPECT_TRUE(service.sync([] {}));  // runs after the posted handler
        EXPECT_TRUE(posted_ran);
        // A handler cannot stop (join) its own thread.
        bool stopped_itself = true;
        service.sync([&] { stopped_itself = service.stop(); });
        EXPECT_FALSE(stopped_itself);
        ASSERT_TRUE(service.stop());
    }
}

TEST(IoServicePool, WorkRunsOnExactlyTwoIoThreadsHandedOutInTurn)
{
    const int before = thread_baseline();
    wj::io_service_pool& pool = wj::io_service_pool::instance(8);
    EXPECT_EQ(&pool, &wj::io_service_pool::instance(1));
    ASSERT_EQ(pool.size(), 2u);

    // The first hand-outs of the process (every test here leaves the turn
    // at 0): 0, 1, 0, then 1 again.
    std::vector<wj::io_service*> handed;
    for (int i = 0; i < 4; ++i)
        handed.push_back(&pool.get_io_service());
    EXPECT_EQ(handed, (std::vector<wj::io_service*>{&pool.at(0), &pool.at(1), &pool.at(0), &pool.at(1)}));

    ASSERT_EQ(wj_net_init(), 0);
    EXPECT_EQ(thread_count(), before + 2);
    std::set<std::thread::id> threads;
    for (wj::io_service* service : handed)
        ASSERT_TRUE(service->sync([&] { threads.insert(std::this_thread::get_id()); }));
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

    // Started services are skipped, stopped ones too; the pool starts again.
    EXPECT_EQ(wj_net_init(), 0);
    EXPECT_EQ(thread_count(), before + 2);
    EXPECT_EQ(wj_net_uninit(), 0);
    EXPECT_TRUE(wait_until([&] { return thread_count() == before; }));
    EXPECT_EQ(wj_net_uninit(), 0);
    EXPECT_FALSE(pool.at(0).sync([] {}));
    ASSERT_EQ(wj_net_init(), 0);
    EXPECT_EQ(thread_count(), before + 2);
    EXPECT_TRUE(pool.at(1).sync([] {}));
    EXPECT_EQ(wj_net_uninit(), 0);
    EXPECT_TRUE(wait_until([&] { return thread_count() == before; }));
}

TEST(IoServicePool, ConcurrentHandOutsTakeSuccessiveTurns)
{
    wj::io_service_pool& pool = wj::io_service_pool::instance(0);
    const int kThreads = 4, kEach = 1000;  // an even total leaves the turn where it was
    std::atomic<int> first{0}, second{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                (&pool.get_io_service() == &pool.at(0) ? first : second)++;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(first.load(), kThreads * kEach / 2);
    EXPECT_EQ(second.load(), kThreads * kEach / 2);
}

}  // namespace
