#pragma once
// A synchronous group: several play instances on one common time line, so
// that pictures with the same absolute time appear together (the channels of
// one recorder played side by side). The members read and decode their own
// frames; while they belong to the group they announce the time of the
// picture at the head of their picture list instead of pacing themselves,
// and the group's time-line task decides which member shows its next picture
// when.
//
// The caller's thread adds, removes, sets the mode and stops; the time-line
// task runs on the worker pool. The group mutex guards the members and the
// pending lists; a member's busy mark is its render-pending flag.
#include <atomic>
#include <mutex>
#include <vector>

#include "NetStreamPlay.h"
#include "PlayInstance.h"
#include "sl_event.h"

class CSyncPlay : public CPlayInstance {
public:
    static const int kKind = 4;

    CSyncPlay();
    ~CSyncPlay() override;

    int StartPlay() override;
    int StopPlay() override;
    int SetCallbackMessage(void* window, unsigned message, void* user) override;
    int SetCallbackMessageEx(WJPlayMessageCallback callback, void* user) override;
    int SetPlayMode(int mode, int value) override;
    int GetPlayMode() override;
    unsigned long long GetCurPlayedTime() override;
    // As a member answers, for the group's time (GetCurPlayedTime): 0 while
    // the group is stopped or has chosen no picture since its start, 2 once
    // a picture of a member is on show, 1 in between (the group's first
    // picture is being drawn). tell: an answer below 2 asks for message 36
    // (through the group's message callback) once a picture is on show.
    int GetPlayedState(unsigned long long* time, bool tell) override;
    int AddSyncPlayInstance(unsigned long instance) override;
    int DelSyncPlayInstance(unsigned long instance) override;

    // A time interval scaled by a play mode: modes 4..7 stretch it by 2, 4,
    // 8, 16; modes 16..19 shorten it by as much; other modes leave it.
    static unsigned long long CalculatePts(unsigned long long interval, int mode);
    // Sends a message once: nothing when it equals the last one sent.
    void SendMsgToPlayWnd(int code);

    static long TimeLineWorkItem(void* self);

    // A member about to be destroyed leaves the group; returns once the
    // group no longer uses it.
    void ForgetMember(CNetStreamPlay* member);

    // Members in the order they were added (tests and diagnostics).
    std::vector<CNetStreamPlay*> Members();

private:
    // What the time-line task keeps of a member.
    struct Record {
        CNetStreamPlay* member;
        bool last_was_i;
        long long last_render_us;
        unsigned long long announced;
        bool announced_key;
    };

    void TimeLine();
    // Applies the pending removals and additions (group mutex held); the
    // removed members are returned for their message, except those whose
    // instances are being destroyed (they are let go here and may be gone
    // once the mutex is released).
    std::vector<CNetStreamPlay*> ApplyPendingWithoutLock(std::vector<Record>* records, bool started);
    void Pause(std::vector<Record>& records, unsigned long long last_chosen);
    // Shows again the picture (or black) of every member other than the
    // chosen one that was not drawn for a while.
    void RefreshStale(std::vector<Record>& records, size_t chosen, unsigned long long last_chosen, long long base);
    void Sleep(unsigned ms);
    // The played state without the time (see GetPlayedState).
    int PlayedStateNow();
    // Sends message 36 when it was asked for and a picture is on show now
    // (the time-line task, at each of its turns and waits).
    void TellShown();
    // Whether a member waits to leave the group.
    bool RemovalPending();
    static CNetStreamPlay* MemberOf(unsigned long instance);
    static long long NowUs();

    std::mutex m_message_mutex;
    void* m_window = nullptr;
    unsigned m_message = 0;
    void* m_user = nullptr;
    WJPlayMessageCallback m_callback = nullptr;
    int m_last_message = -1;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_task_running{false};
    std::atomic<int> m_play_mode{WJ_MODE_NORMAL};
    std::atomic<unsigned long long> m_current_time{0};
    // The group chose a picture since its start: m_current_time is its time.
    std::atomic<bool> m_chosen{false};
    // Message 36 is wanted at the next picture on show.
    std::atomic<bool> m_tell_on_show{false};

    std::mutex m_mutex;  // the group mutex
    std::vector<CNetStreamPlay*> m_members;
    std::vector<CNetStreamPlay*> m_pending_del;
    std::vector<CNetStreamPlay*> m_pending_add;
    std::vector<CNetStreamPlay*> m_leaving;  // members whose instances are being destroyed
    sl_event m_exit_event;   // auto-reset: the time-line task ended
    sl_event m_sleep_event;  // auto-reset: wakes the task's sleeps at a stop
};
