// The worker pool: hand-off to the most recently idle worker, new threads
// while all are busy, idle expiry, refusal.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "WJTiming.h"
#include "WaitLimit.h"
#include "sl_event.h"
#include "sl_task.h"

namespace {

struct Probe {
    sl_event* gate = nullptr;  // the task waits for it when set
    sl_event done;
    std::atomic<pthread_t> thread{};
    std::atomic<size_t> stack{0};
    Probe() { sl_event_init(&done, true, false); }
    ~Probe() { sl_event_destroy(&done); }
};

long probe_task(void* arg)
{
    Probe* p = static_cast<Probe*>(arg);
    p->thread = pthread_self();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        p->stack = size;
        pthread_attr_destroy(&attr);
    }
    if (p->gate)
        sl_event_wait(p->gate, SL_EVENT_INFINITE);
    sl_event_set(&p->done);
    return 0;
}

bool wait_until(const std::function<bool()>& cond, int ms = wjkit::kEventLimitMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long wait_for_gate(void* gate)
{
    sl_event_wait(static_cast<sl_event*>(gate), SL_EVENT_INFINITE);
    return 0;
}

// Ends every worker of the pool. Each idle one takes a task that holds it
// until all are handed out (so no worker takes two); after it the worker
// waits only the short idle time set here, instead of what is left of the
// idle time it was waiting out.
void drain_pool()
{
    static sl_event gate;  // outlives a task that a failed drain leaves behind
    static const int init = sl_event_init(&gate, true, false);
    ASSERT_EQ(init, 0);
    wj_timing().worker_idle_ms = 20;
    sl_event_reset(&gate);
    for (int idle = sl_task_idle_count(); idle > 0; --idle)
        EXPECT_EQ(sl_task_add(wait_for_gate, &gate), 0);
    sl_event_set(&gate);
    EXPECT_TRUE(wait_until([] { return sl_task_worker_count() == 0; }));
    wj_timing_reset();
}

// Each test starts with no worker and the full idle time, and leaves the pool
// so, also when the test failed.
class WorkerPool : public ::testing::Test {
protected:
    void SetUp() override { drain_pool(); }
    void TearDown() override
    {
        sl_task_fail_reset();
        drain_pool();
    }
};

// The workers wait the full idle time here: they must still be idle when the
// next task comes, however busy the machine.
TEST_F(WorkerPool, IdleWorkerTakesTheFirstTaskAndANewThreadTheSecond)
{
    Probe warm;
    ASSERT_EQ(sl_task_add(probe_task, &warm), 0);
    ASSERT_EQ(sl_event_wait(&warm.done, wjkit::kEventLimitMs), 1);
    ASSERT_TRUE(wait_until([] { return sl_task_idle_count() == 1; }));
    EXPECT_GE(warm.stack.load(), size_t(0x200000));

    sl_event gate;
    sl_event_init(&gate, true, false);
    Probe a, b;
    a.gate = b.gate = &gate;
    ASSERT_EQ(sl_task_add(probe_task, &a), 0);
    ASSERT_EQ(sl_task_add(probe_task, &b), 0);
    ASSERT_TRUE(wait_until([&] { return a.thread.load() != pthread_t() && b.thread.load() != pthread_t(); }));
    EXPECT_TRUE(pthread_equal(a.thread.load(), warm.thread.load()));
    EXPECT_FALSE(pthread_equal(b.thread.load(), warm.thread.load()));
    EXPECT_EQ(sl_task_worker_count(), 2);
    sl_event_set(&gate);
    ASSERT_EQ(sl_event_wait(&a.done, wjkit::kEventLimitMs), 1);
    ASSERT_EQ(sl_event_wait(&b.done, wjkit::kEventLimitMs), 1);
    sl_event_destroy(&gate);
}

TEST_F(WorkerPool, MostRecentlyIdleWorkerFirst)
{
    sl_event gate_a, gate_b;
    sl_event_init(&gate_a, true, false);
    sl_event_init(&gate_b, true, false);
    Probe a, b;
    a.gate = &gate_a;
    b.gate = &gate_b;
    ASSERT_EQ(sl_task_add(probe_task, &a), 0);
    ASSERT_EQ(sl_task_add(probe_task, &b), 0);
    ASSERT_TRUE(wait_until([&] { return a.thread.load() != pthread_t() && b.thread.load() != pthread_t(); }));
    // a goes idle first, then b: the next task goes to b's thread.
    sl_event_set(&gate_a);
    ASSERT_EQ(sl_event_wait(&a.done, wjkit::kEventLimitMs), 1);
    ASSERT_TRUE(wait_until([] { return sl_task_idle_count() == 1; }));
    sl_event_set(&gate_b);
    ASSERT_EQ(sl_event_wait(&b.done, wjkit::kEventLimitMs), 1);
    ASSERT_TRUE(wait_until([] { return sl_task_idle_count() == 2; }));
    Probe c;
    ASSERT_EQ(sl_task_add(probe_task, &c), 0);
    ASSERT_EQ(sl_event_wait(&c.done, wjkit::kEventLimitMs), 1);
    EXPECT_TRUE(pthread_equal(c.thread.load(), b.thread.load()));
    sl_event_destroy(&gate_a);
    sl_event_destroy(&gate_b);
}

TEST_F(WorkerPool, IdleWorkersEndAfterTheIdleTime)
{
    wj_timing().worker_idle_ms = 100;
    Probe probes[4];
    sl_event gate;
    sl_event_init(&gate, true, false);
    for (Probe& p : probes) {
        p.gate = &gate;
        ASSERT_EQ(sl_task_add(probe_task, &p), 0);
    }
    ASSERT_TRUE(wait_until([] { return sl_task_worker_count() == 4; }));
    sl_event_set(&gate);
    for (Probe& p : probes)
        ASSERT_EQ(sl_event_wait(&p.done, wjkit::kEventLimitMs), 1);
    ASSERT_TRUE(wait_until([] { return sl_task_worker_count() == 0; }, 3000));
    Probe after;
    ASSERT_EQ(sl_task_add(probe_task, &after), 0);
    ASSERT_EQ(sl_event_wait(&after.done, wjkit::kEventLimitMs), 1);
    EXPECT_EQ(sl_task_worker_count(), 1);
    sl_event_destroy(&gate);
    wj_timing_reset();
}

TEST_F(WorkerPool, RefusedTaskNeverRuns)
{
    Probe p;
    sl_task_fail_next(1);
    EXPECT_EQ(sl_task_add(probe_task, &p), -1);
    EXPECT_EQ(sl_event_wait(&p.done, 50), 0);
    EXPECT_EQ(sl_task_add(nullptr, &p), -1);
    EXPECT_EQ(sl_task_add(probe_task, &p), 0);
    EXPECT_EQ(sl_event_wait(&p.done, wjkit::kEventLimitMs), 1);
}

TEST_F(WorkerPool, ManyShortTasksFromManyThreads)
{
    std::atomic<int> ran{0};
    auto task = [](void* arg) -> long {
        static_cast<std::atomic<int>*>(arg)->fetch_add(1);
        return 0;
    };
    std::vector<std::thread> feeders;
    for (int t = 0; t < 8; ++t)
        feeders.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                while (sl_task_add(task, &ran) != 0) {
                }
        });
    for (std::thread& t : feeders)
        t.join();
    EXPECT_TRUE(wait_until([&] { return ran.load() == 4000; }));
}

}  // namespace
