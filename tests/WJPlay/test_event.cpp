// The event object: polls, waits, manual and auto reset, time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "WaitLimit.h"
#include "sl_event.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `done` holds; false after the wait limit.
template <typename Done>
bool Eventually(Done done)
{
    const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct EventCase {
    const char* name;
    bool manual;
    bool initially_set;
    bool set_before;
    std::vector<int> waits;  // results of consecutive 0 ms waits
};

TEST(Event, PollTable)
{
    const std::vector<EventCase> cases = {
        {"clear auto", false, false, false, {0, 0}},
        {"clear manual", true, false, false, {0}},
        {"set auto is consumed", false, false, true, {1, 0}},
        {"set manual stays", true, false, true, {1, 1, 1}},
        {"initially set auto", false, true, false, {1, 0}},
        {"initially set manual", true, true, false, {1, 1}},
    };
    for (const EventCase& c : cases) {
        sl_event ev;
        ASSERT_EQ(sl_event_init(&ev, c.manual, c.initially_set), 0) << c.name;
        if (c.set_before) {
            EXPECT_EQ(sl_event_set(&ev), 0);
        }
        for (size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_EQ(sl_event_wait(&ev, 0), c.waits[i]) << c.name << " wait " << i;
        sl_event_reset(&ev);
        EXPECT_EQ(sl_event_wait(&ev, 0), 0) << c.name;
        EXPECT_EQ(sl_event_destroy(&ev), 0) << c.name;
    }
}

TEST(Event, ManualReleasesAllWaitersAutoReleasesOne)
{
    for (bool manual : {true, false}) {
        sl_event ev;
        sl_event_init(&ev, manual, false);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (sl_event_wait(&ev, SL_EVENT_INFINITE) == 1)
                    ++released;
            });
        sl_event_set(&ev);
        ASSERT_TRUE(Eventually([&] { return released.load() >= (manual ? 3 : 1); })) << manual;
        if (!manual) {
            // One set, one waiter: a late thread can only hide a fault here.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(released.load(), 1);
            sl_event_set(&ev);
            ASSERT_TRUE(Eventually([&] { return released.load() == 2; }));
            sl_event_set(&ev);
        }
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(released.load(), 3);
        EXPECT_EQ(sl_event_wait(&ev, 0), manual ? 1 : 0);
        sl_event_destroy(&ev);
    }
}

TEST(Event, WaitTimesOutAfterItsTime)
{
    // One full-length case as the product uses it, one short.
    for (unsigned ms : {1500u, 30u}) {
        sl_event ev;
        sl_event_init(&ev, false, false);
        const auto start = Clock::now();
        EXPECT_EQ(sl_event_wait(&ev, ms), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(took, static_cast<long>(ms) - 1);  // how late it woke is the machine's business
        sl_event_destroy(&ev);
    }
}

TEST(Event, SetDuringATimedWaitEndsIt)
{
    sl_event ev;
    sl_event_init(&ev, false, false);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sl_event_set(&ev);
    });
    // A time-out far beyond the set: 1 says the set ended the wait.
    EXPECT_EQ(sl_event_wait(&ev, wjkit::kEventLimitMs), 1);
    EXPECT_EQ(sl_event_wait(&ev, 0), 0);
    setter.join();
    sl_event_destroy(&ev);
}

}  // namespace
