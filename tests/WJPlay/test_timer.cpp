// The timer manager: order of due entries, grouping within the window,
// stopping an instance's entries, life of the singleton, a refused loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "SysMMTimerMngr.h"
#include "WJTiming.h"
#include "WaitLimit.h"
#include "sl_event.h"
#include "sl_task.h"

namespace {

struct Log {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<unsigned long long> passes;
    std::vector<unsigned long long> ran_at;  // the clock of due times when each ran
    sl_event all_done;
    int expected = 0;
    CSysMMTimerMngr* timer = nullptr;
    Log() { sl_event_init(&all_done, true, false); }
    ~Log() { sl_event_destroy(&all_done); }
};

struct Tag {
    Log* log;
    int id;
};

int record(void* arg)
{
    Tag* t = static_cast<Tag*>(arg);
    Log* log = t->log;
    bool all = false;
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->order.push_back(t->id);
        log->passes.push_back(log->timer ? log->timer->PassCount() : 0);
        log->ran_at.push_back(CSysMMTimerMngr::Now());
        all = static_cast<int>(log->order.size()) == log->expected;
    }
    // Last: once the event is set the test may end and free the log.
    if (all)
        sl_event_set(&log->all_done);
    return 0;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { CSysMMTimerSingleton::destroy(); }
    void TearDown() override
    {
        CSysMMTimerSingleton::destroy();
        wj_timing_reset();
    }
};

TEST_F(TimerTest, EqualDueTimesRunInTheOrderAdded)
{
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    Log log;
    log.expected = 3;
    Tag a{&log, 100}, b{&log, 50}, c{&log, 51};
    const unsigned long long now = CSysMMTimerMngr::Now();
    timer->AddTimer(now + 100, record, &a);
    timer->AddTimer(now + 50, record, &b);
    timer->AddTimer(now + 50, record, &c);
    ASSERT_EQ(sl_event_wait(&log.all_done, wjkit::kEventLimitMs), 1);
    EXPECT_EQ(log.order, (std::vector<int>{50, 51, 100}));
}

TEST_F(TimerTest, PastDueRunsAtOnce)
{
    // The loop sleeps until an entry due in a minute; an entry already past
    // due wakes it and runs long before that.
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    Log log;
    log.expected = 1;
    Tag later{&log, 2}, a{&log, 1};
    timer->AddTimer(CSysMMTimerMngr::Now() + 60000, record, &later);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the loop go to sleep
    timer->AddTimer(CSysMMTimerMngr::Now() - 1000, record, &a);
    ASSERT_EQ(sl_event_wait(&log.all_done, wjkit::kEventLimitMs), 1);
    timer->NotifyStopPlay(&later);  // runs and removes the far entry
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.order.front(), 1);
}

TEST_F(TimerTest, EntriesWithinTheWindowShareAWakeUp)
{
    // What a late wake-up cannot break: an entry a window's width after
    // another always shares its wake-up; two entries share one only when the
    // later one was within the window at the time; nothing runs before its
    // due time less the window.
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    const unsigned long long window = wj_timing().timer_window_ms;
    Log log;
    log.timer = timer;
    log.expected = 4;
    Tag a{&log, 1}, b{&log, 2}, c{&log, 3}, d{&log, 4};
    const unsigned long long base = CSysMMTimerMngr::Now() + 60;
    const unsigned long long due[4] = {base, base + 1, base + 200, base + 210};
    timer->AddTimer(due[0], record, &a);
    timer->AddTimer(due[1], record, &b);  // within the window: the same wake-up
    timer->AddTimer(due[2], record, &c);
    timer->AddTimer(due[3], record, &d);  // beyond it: its own, unless the loop is late
    ASSERT_EQ(sl_event_wait(&log.all_done, wjkit::kEventLimitMs), 1);
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(log.passes[0], log.passes[1]);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_GE(log.ran_at[i] + window, due[i]) << "entry " << i + 1 << " ran early";
    if (log.passes[2] == log.passes[3])  // only a wake-up that came late may take both
        EXPECT_GE(log.ran_at[2] + window, due[3]);
}

TEST_F(TimerTest, NothingRunsBeforeItsDueTime)
{
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    struct Stamp {
        std::atomic<unsigned long long> at{0};
        sl_event done;
    } stamp;
    sl_event_init(&stamp.done, true, false);
    auto cb = [](void* arg) -> int {
        Stamp* s = static_cast<Stamp*>(arg);
        s->at = CSysMMTimerMngr::Now();
        sl_event_set(&s->done);
        return 0;
    };
    const unsigned long long due = CSysMMTimerMngr::Now() + 120;
    timer->AddTimer(due, cb, &stamp);
    ASSERT_EQ(sl_event_wait(&stamp.done, wjkit::kEventLimitMs), 1);
    EXPECT_GE(stamp.at.load() + wj_timing().timer_window_ms, due);
    sl_event_destroy(&stamp.done);
}

TEST_F(TimerTest, NotifyStopPlayRunsAndRemovesOnlyThatInstance)
{
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    struct Counter {
        std::atomic<int> calls{0};
    } p, q;
    auto count = [](void* arg) -> int {
        static_cast<Counter*>(arg)->calls++;
        return 0;
    };
    const unsigned long long later = CSysMMTimerMngr::Now() + 60000;
    timer->AddTimer(later, count, &p);
    timer->AddTimer(later + 1, count, &q);
    timer->AddTimer(later + 2, count, &p);
    timer->AddTimer(later + 3, count, &q);
    timer->AddTimer(later + 4, count, &p);
    timer->NotifyStopPlay(&p);
    EXPECT_EQ(p.calls.load(), 3);
    EXPECT_EQ(q.calls.load(), 0);
    EXPECT_EQ(timer->PendingCount(), 2u);
    timer->NotifyStopPlay(&p);
    EXPECT_EQ(p.calls.load(), 3);
    timer->NotifyStopPlay(&q);
    EXPECT_EQ(q.calls.load(), 2);
    EXPECT_EQ(timer->PendingCount(), 0u);
}

TEST_F(TimerTest, DestroyAndMakeAgain)
{
    CSysMMTimerSingleton::destroy();  // none: nothing happens
    EXPECT_EQ(CSysMMTimerSingleton::peek(), nullptr);
    CSysMMTimerMngr* first = CSysMMTimerSingleton::instance();
    first->AddTimer(CSysMMTimerMngr::Now() + 60000, [](void*) { return 0; }, nullptr);
    CSysMMTimerSingleton::destroy();
    CSysMMTimerMngr* second = CSysMMTimerSingleton::instance();
    EXPECT_EQ(second->PendingCount(), 0u);
    Log log;
    log.expected = 1;
    Tag a{&log, 1};
    second->AddTimer(CSysMMTimerMngr::Now(), record, &a);
    EXPECT_EQ(sl_event_wait(&log.all_done, wjkit::kEventLimitMs), 1);
}

TEST_F(TimerTest, ConcurrentGettersMakeOneManager)
{
    std::vector<std::thread> threads;
    std::atomic<CSysMMTimerMngr*> seen[16];
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] { seen[i] = CSysMMTimerSingleton::instance(); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(seen[i].load(), seen[0].load());
}

TEST_F(TimerTest, RefusedLoopNeverStrandsAnEntry)
{
    // The pool refuses the loop at creation: the next AddTimer starts it.
    sl_task_fail_next(1);
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    Log first;
    first.expected = 1;
    Tag a{&first, 1};
    timer->AddTimer(CSysMMTimerMngr::Now() + 20, record, &a);
    EXPECT_EQ(sl_event_wait(&first.all_done, wjkit::kEventLimitMs), 1);

    // Refused again at once: the entry runs now rather than wait forever.
    CSysMMTimerSingleton::destroy();
    sl_task_fail_next(2);
    timer = CSysMMTimerSingleton::instance();
    Log second;
    second.expected = 1;
    Tag b{&second, 2};
    timer->AddTimer(CSysMMTimerMngr::Now() + 20, record, &b);
    EXPECT_EQ(sl_event_wait(&second.all_done, 0), 1);
}

TEST_F(TimerTest, ManyThreadsAddAndStop)
{
    wj_timing().timer_min_wait_ms = 1;
    CSysMMTimerMngr* timer = CSysMMTimerSingleton::instance();
    std::atomic<int> calls{0};
    auto cb = [](void* arg) -> int {
        static_cast<std::atomic<int>*>(arg)->fetch_add(1);
        return 0;
    };
    std::vector<std::thread> threads;
    std::atomic<int> owners[8] = {};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                timer->AddTimer(CSysMMTimerMngr::Now() + (i % 7), cb, &calls);
                timer->AddTimer(CSysMMTimerMngr::Now() + 1000, cb, &owners[t]);
                if (i % 50 == 0)
                    timer->NotifyStopPlay(&owners[t]);
            }
            timer->NotifyStopPlay(&owners[t]);
        });
    for (std::thread& t : threads)
        t.join();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (calls.load() < 1600 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls.load(), 1600);
    EXPECT_EQ(timer->PendingCount(), 0u);
}

}  // namespace
