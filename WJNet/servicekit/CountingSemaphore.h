#pragma once
// A counting semaphore that wakes the send task of a device service (remote
// playback, two-way talk, alarm parameters): post adds to the count and
// wakes one waiter per count; wait takes one count, waiting at most ms
// milliseconds (kForever: without limit) on the monotonic clock.
//
// Threads: any thread posts and waits; the mutex guards the count.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CountingSemaphore {
public:
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    void post(unsigned n = 1);
    // True when a count was taken, false on time-out.
    bool wait(uint32_t ms);
    // Takes every count left; the number taken.
    int drain();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_count = 0;
};
