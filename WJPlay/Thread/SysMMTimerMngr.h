#pragma once
// The play engine's one timer: one-shot entries sorted by due time, run by a
// loop on a pool worker. Due times are milliseconds of the monotonic clock
// (CSysMMTimerMngr::Now), which every caller of AddTimer uses.
#include <atomic>
#include <mutex>
#include <vector>

#include "Singleton.h"
#include "sl_event.h"

class CSysMMTimerMngr {
public:
    typedef int (*TimerCallback)(void* arg);

    CSysMMTimerMngr();
    ~CSysMMTimerMngr();
    CSysMMTimerMngr(const CSysMMTimerMngr&) = delete;
    CSysMMTimerMngr& operator=(const CSysMMTimerMngr&) = delete;

    // The clock of due times, in milliseconds.
    static unsigned long long Now();

    // Adds an entry; entries with equal due times run in the order added. 0.
    int AddTimer(unsigned long long due_ms, TimerCallback callback, void* arg);
    // Runs, then removes, every entry whose argument is arg.
    void NotifyStopPlay(void* arg);
    // Tells the loop to end.
    void StopTimeWorkItem();
    // The loop.
    void TimeLine();
    static long TimeLineWorkItem(void* arg);

    size_t PendingCount();
    // Passes of the loop that ran due entries or computed a sleep: a diagnostic.
    unsigned long long PassCount() const { return m_passes.load(); }

private:
    struct Entry {
        unsigned long long due;
        TimerCallback callback;
        void* arg;
    };

    bool StartLoopLocked();

    std::atomic<bool> m_running{false};
    sl_event m_wake;  // auto-reset
    sl_event m_exit;  // manual-reset, set by the loop when it ends
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_loop_started = false;
    std::atomic<unsigned long long> m_passes{0};
};

typedef Singleton<CSysMMTimerMngr> CSysMMTimerSingleton;
