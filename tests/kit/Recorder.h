#pragma once
// A waitable recorder: callbacks on any thread push what they receive, in
// order; the test waits until a count or a condition over the events holds,
// at most the common event limit, and reads a copy.
//
// One mutex guards the events; waiters are woken while it is held, so a
// recorder may go as soon as a wait for the last event has returned. The
// conditions handed to wait/wait_any run under that mutex: they read only
// the events given to them, and never call back into the recorder.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "WaitLimit.h"

namespace wjkit {

template <class T>
class Recorder {
public:
    // Any thread: adds one event and wakes the waiters.
    void push(T event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    template <class... Args>
    void emplace(Args&&... args)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(std::forward<Args>(args)...);
        m_changed.notify_all();
    }

    // Until done(events) holds (true) or ms have passed (false).
    template <class Done>
    bool wait(Done done, int ms = kEventLimitMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return done(static_cast<const std::vector<T>&>(m_events)); });
    }
    // Until at least n events came.
    bool wait_count(std::size_t n, int ms = kEventLimitMs) const
    {
        return wait([n](const std::vector<T>& events) { return events.size() >= n; }, ms);
    }
    // Until some event satisfies match.
    template <class Match>
    bool wait_any(Match match, int ms = kEventLimitMs) const
    {
        return wait(
            [&](const std::vector<T>& events) {
                for (const T& e : events)
                    if (match(e))
                        return true;
                return false;
            },
            ms);
    }

    // A copy of the events so far, in order.
    std::vector<T> snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    bool empty() const { return size() == 0; }
    // Event i (which must have come).
    T at(std::size_t i) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.at(i);
    }
    // The last event, or fallback when none came.
    T last_or(T fallback) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.empty() ? fallback : m_events.back();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<T> m_events;
};

}  // namespace wjkit
