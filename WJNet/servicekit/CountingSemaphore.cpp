/*
 * Counts posts under a mutex and lets waiters take them one at a time, with or without a time
 * limit.
 */
#include "servicekit/CountingSemaphore.h"

#include <chrono>

void CountingSemaphore::post(unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        // One wake per count, made outside the lock.
        m_cond.notify_one();
    }
}

bool CountingSemaphore::wait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms == kForever) {
        m_cond.wait(lock, [this] { return m_count > 0; });
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_count > 0; })) {
        return false;
    }
    --m_count;
    return true;
}

// Empties the count without waking anyone.
int CountingSemaphore::drain()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int n = m_count;
    m_count = 0;
    return n;
}
