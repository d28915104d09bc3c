/*
 * Keeps one-shot timer entries in a vector sorted by due time and runs them from a single loop
 * handed to the worker pool. AddTimer inserts an entry and wakes the loop, which runs every entry
 * due within the timing window and then sleeps until the next one is near. NotifyStopPlay runs an
 * owner's entries at once instead of at their due time. m_mutex guards the entries and the
 * loop-started flag, and every callback runs with it held. Stopping clears m_running and wakes the
 * loop, which then sets the manual-reset exit event that the destructor waits on.
 */
#include "SysMMTimerMngr.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "../../Common/Timing/WJTiming.h"
#include "MonotonicClock.h"
#include "sl_task.h"

CSysMMTimerMngr::CSysMMTimerMngr()
{
    // m_wake is auto-reset, so each set wakes the loop for one pass; m_exit is manual-reset, so it
    // stays set for the destructor once the loop has ended.
    sl_event_init(&m_wake, false, false);
    sl_event_init(&m_exit, true, false);
    m_running = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    StartLoopLocked();
}

CSysMMTimerMngr::~CSysMMTimerMngr()
{
    StopTimeWorkItem();
    bool started;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        started = m_loop_started;
    }
    if (started)
        sl_event_wait(&m_exit, SL_EVENT_INFINITE);
    sl_event_destroy(&m_wake);
    sl_event_destroy(&m_exit);
}

unsigned long long CSysMMTimerMngr::Now()
{
    return wj_monotonic_ms();
}

bool CSysMMTimerMngr::StartLoopLocked()
{
    if (!m_loop_started && m_running) {
        // Cleared before the loop is started, so the destructor waits for this loop's end and not
        // for an earlier signal.
        sl_event_reset(&m_exit);
        m_loop_started = sl_task_add(&CSysMMTimerMngr::TimeLineWorkItem, this) == 0;
        if (!m_loop_started)
            std::printf("[timer] ===quobb the worker pool refused the timer loop\n");
    }
    return m_loop_started;
}

int CSysMMTimerMngr::AddTimer(unsigned long long due_ms, TimerCallback callback, void* arg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!StartLoopLocked()) {
        // No loop can run this entry: run it now rather than leave its owner
        // waiting for a call that would never come.
        if (callback)
            callback(arg);
        return 0;
    }
    // upper_bound places the entry after every entry with an equal due time, which keeps those in
    // the order they were added.
    auto later = std::upper_bound(m_entries.begin(), m_entries.end(), due_ms,
                                  [](unsigned long long due, const Entry& e) { return due < e.due; });
    m_entries.insert(later, Entry{due_ms, callback, arg});
    // Wakes the loop so it recomputes its sleep, in case the new entry is now the earliest.
    sl_event_set(&m_wake);
    return 0;
}

void CSysMMTimerMngr::NotifyStopPlay(void* arg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_entries.size();) {
        if (m_entries[i].arg == arg) {
            Entry e = m_entries[i];
            // The entry is erased before its callback runs and i is not advanced, so the next
            // entry slides into slot i and is checked next.
            m_entries.erase(m_entries.begin() + static_cast<long>(i));
            if (e.callback)
                e.callback(e.arg);
        } else {
            ++i;
        }
    }
}

void CSysMMTimerMngr::StopTimeWorkItem()
{
    if (m_running.exchange(false))
        sl_event_set(&m_wake);
}

size_t CSysMMTimerMngr::PendingCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void CSysMMTimerMngr::TimeLine()
{
    unsigned timeout = SL_EVENT_INFINITE;
    for (;;) {
        sl_event_wait(&m_wake, timeout);
        if (!m_running) {
            sl_event_set(&m_exit);
            return;  // `this` may be gone from here on
        }
        const long long window = wj_timing().timer_window_ms.load(std::memory_order_relaxed);
        const long long min_wait = wj_timing().timer_min_wait_ms.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_passes;
        const unsigned long long now = Now();
        timeout = SL_EVENT_INFINITE;
        while (!m_entries.empty()) {
            // The difference is read as a signed 32-bit value, so an overdue entry counts as
            // negative: an entry due 3 ms before now gives -3, which is within the window, so it
            // runs.
            const long long remaining = static_cast<int32_t>(static_cast<uint32_t>(m_entries.front().due - now));
            if (remaining > window) {
                // An entry due in 50 ms, with a window below 50, makes the loop sleep max(50,
                // min_wait) ms; when the list empties, the timeout stays infinite until AddTimer
                // wakes the loop.
                timeout = static_cast<unsigned>(std::max(remaining, min_wait));
                break;
            }
            Entry e = m_entries.front();
            m_entries.erase(m_entries.begin());
            if (e.callback)
                e.callback(e.arg);
        }
    }
}

long CSysMMTimerMngr::TimeLineWorkItem(void* arg)
{
    if (arg)
        static_cast<CSysMMTimerMngr*>(arg)->TimeLine();
    return 0;
}
