#include "SyncPlay.h"

#include <algorithm>

#include "MonotonicClock.h"
#include "WJTiming.h"
#include "sl_task.h"

namespace {

const unsigned long long kNoPicture = ~0ull;
// An interval above this limit between two pictures is a gap in the
// recording and is played as one picture step.
const unsigned long long kGapLimitUs = 1200000;
const unsigned long long kKeyGapLimitUs = 20000000;
const unsigned long long kStepUs = 40000;
// The base time is kept while the clock stays this close to it.
const long long kDriftUs = 1999999;
const long long kSleepAfterUs = 3000;
// A member not drawn for longer than this is drawn again.
const long long kStaleUs = 200000;
// A member whose picture lies further than this from the group's time shows black.
const unsigned long long kFarUs = 9999999;

}  // namespace

CSyncPlay::CSyncPlay()
{
    m_kind = kKind;
    sl_event_init(&m_exit_event, false, false);
    sl_event_init(&m_sleep_event, false, false);
}

CSyncPlay::~CSyncPlay()
{
    StopPlay();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The members outlive the group: none keeps pointing at it.
    for (CNetStreamPlay* m : m_members)
        m->SetSyncOwner(nullptr);
    for (CNetStreamPlay* m : m_pending_add)
        if (m->SyncOwner() == this)
            m->SetSyncOwner(nullptr);
    m_members.clear();
    m_pending_add.clear();
    m_pending_del.clear();
    sl_event_destroy(&m_sleep_event);
    sl_event_destroy(&m_exit_event);
}

long long CSyncPlay::NowUs()
{
    return static_cast<long long>(wj_monotonic_ms()) * 1000;
}

CNetStreamPlay* CSyncPlay::MemberOf(unsigned long instance)
{
    // Only play instances that decode and show pictures can be members.
    CPlayInstance* p = reinterpret_cast<CPlayInstance*>(instance);
    return p ? dynamic_cast<CNetStreamPlay*>(p) : nullptr;
}

unsigned long long CSyncPlay::CalculatePts(unsigned long long interval, int mode)
{
    if (mode >= WJ_MODE_SLOW2 && mode <= WJ_MODE_SLOW16)
        return interval << (mode - WJ_MODE_SLOW2 + 1);
    if (mode >= WJ_MODE_FAST2 && mode <= WJ_MODE_FAST16)
        return interval >> (mode - WJ_MODE_FAST2 + 1);
    return interval;
}

// ------------------------------------------------------------ messages

int CSyncPlay::SetCallbackMessage(void* window, unsigned message, void* user)
{
    std::lock_guard<std::mutex> lock(m_message_mutex);
    m_window = window;
    m_message = message;
    m_user = user;
    return 0;
}

int CSyncPlay::SetCallbackMessageEx(WJPlayMessageCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_message_mutex);
    m_callback = callback;
    m_user = user;
    return 0;
}

void CSyncPlay::SendMsgToPlayWnd(int code)
{
    WJPlayMessageCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_message_mutex);
        if (code == m_last_message)
            return;
        m_last_message = code;
        if (m_window)
            return;
        callback = m_callback;
        user = m_user;
    }
    if (callback)
        callback(static_cast<unsigned>(code), user);
}

// ------------------------------------------------------------ members

void CSyncPlay::ForgetMember(CNetStreamPlay* member)
{
    if (m_task_running) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending_del.push_back(member);
            // Its instance goes as soon as the task lets it go: the task
            // sends it no message afterwards.
            m_leaving.push_back(member);
        }
        // Releases the task if it waits for this member.
        member->InputNetFrame(nullptr, 0);
    }
    // A running time-line task lets the member go at its next turn; until
    // then it may still use the member.
    while (member->SyncOwner() == this && m_task_running)
        wj_sleep_ms(wj_timing().sync_busy_poll_ms);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.erase(std::remove(m_members.begin(), m_members.end(), member), m_members.end());
    m_pending_add.erase(std::remove(m_pending_add.begin(), m_pending_add.end(), member), m_pending_add.end());
    m_pending_del.erase(std::remove(m_pending_del.begin(), m_pending_del.end(), member), m_pending_del.end());
    m_leaving.erase(std::remove(m_leaving.begin(), m_leaving.end(), member), m_leaving.end());
    if (member->SyncOwner() == this)
        member->SetSyncOwner(nullptr);
}

bool CSyncPlay::RemovalPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pending_del.empty();
}

std::vector<CNetStreamPlay*> CSyncPlay::Members()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_members;
}

int CSyncPlay::AddSyncPlayInstance(unsigned long instance)
{
    CNetStreamPlay* member = MemberOf(instance);
    if (!member)
        return -1;
    const void* owner = member->SyncOwner();
    if (owner && owner != this)
        return -1;  // a member of another group
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) {
        // The member belongs to this group at once, so no other group takes
        // it and its destruction waits for the task to let it go.
        member->SetSyncOwner(this);
        m_pending_add.push_back(member);
        m_pending_del.erase(std::remove(m_pending_del.begin(), m_pending_del.end(), member), m_pending_del.end());
        return 0;
    }
    if (std::find(m_members.begin(), m_members.end(), member) == m_members.end()) {
        m_members.push_back(member);
        member->SetSyncOwner(this);
    }
    return 0;
}

int CSyncPlay::DelSyncPlayInstance(unsigned long instance)
{
    CNetStreamPlay* member = MemberOf(instance);
    if (!member)
        return -1;
    bool was_member = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started) {
            m_pending_del.push_back(member);
        } else {
            auto it = std::find(m_members.begin(), m_members.end(), member);
            was_member = it != m_members.end();
            if (was_member) {
                m_members.erase(it);
                member->SetSyncOwner(nullptr);
            }
        }
    }
    if (m_started) {
        // The end marker releases the task if it waits for this member.
        member->InputNetFrame(nullptr, 0);
    } else if (was_member) {
        member->RenderWithBlack();
    }
    return 0;
}

std::vector<CNetStreamPlay*> CSyncPlay::ApplyPendingWithoutLock(std::vector<Record>* records, bool started)
{
    std::vector<CNetStreamPlay*> removed;
    for (CNetStreamPlay* m : m_pending_del) {
        if (records)
            records->erase(std::remove_if(records->begin(), records->end(),
                                          [m](const Record& r) { return r.member == m; }),
                           records->end());
        auto it = std::find(m_members.begin(), m_members.end(), m);
        m_pending_add.erase(std::remove(m_pending_add.begin(), m_pending_add.end(), m), m_pending_add.end());
        if (it == m_members.end()) {
            if (m->SyncOwner() == this)
                m->SetSyncOwner(nullptr);  // added and removed before the task saw it
            continue;
        }
        m_members.erase(it);
        m->SetSyncOwner(nullptr);
        if (std::find(m_leaving.begin(), m_leaving.end(), m) == m_leaving.end())
            removed.push_back(m);
    }
    m_pending_del.clear();
    for (CNetStreamPlay* m : m_pending_add) {
        if (std::find(m_members.begin(), m_members.end(), m) != m_members.end())
            continue;
        m->SetSyncOwner(this);
        if (started) {
            m->SetPlayMode(m_play_mode, 0);
            m->StartPlay();
        }
        if (records)
            records->push_back(Record{m, false, 0, kNoPicture, false});
        m_members.push_back(m);
    }
    m_pending_add.clear();
    return removed;
}

// ------------------------------------------------------- start, stop, mode

int CSyncPlay::StartPlay()
{
    std::vector<CNetStreamPlay*> members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started)
            return 0;
        if (m_members.empty())
            return -1;
        m_started = true;
        m_chosen = false;
        members = m_members;
    }
    for (CNetStreamPlay* m : members)
        m->StartPlay();
    m_task_running = true;
    if (sl_task_add(&CSyncPlay::TimeLineWorkItem, this) != 0) {
        m_task_running = false;
        m_started = false;
        for (CNetStreamPlay* m : members)
            m->StopPlay();
        return -1;
    }
    return 0;
}

int CSyncPlay::StopPlay()
{
    if (!m_started.exchange(false))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CNetStreamPlay* m : m_members)
            sl_event_set(m->SyncEvent());
    }
    sl_event_set(&m_sleep_event);
    sl_event_wait(&m_exit_event, SL_EVENT_INFINITE);
    std::vector<CNetStreamPlay*> members, removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changes asked for after the task's last look still count.
        removed = ApplyPendingWithoutLock(nullptr, false);
        members = m_members;
    }
    for (CNetStreamPlay* m : members)
        m->StopPlay();
    for (CNetStreamPlay* m : removed)
        m->SendMsgToPlayWnd(WJ_MSG_FROM_GROUP);
    m_play_mode = WJ_MODE_NORMAL;
    m_chosen = false;
    m_current_time = 0;
    std::lock_guard<std::mutex> lock(m_message_mutex);
    m_last_message = -1;
    return 0;
}

int CSyncPlay::SetPlayMode(int mode, int value)
{
    if (!m_started || (mode == m_play_mode && mode != WJ_MODE_STEP))
        return 0;
    m_play_mode = mode;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CNetStreamPlay* m : m_members)
        m->SetPlayMode(mode, value);
    return 0;
}

int CSyncPlay::GetPlayMode()
{
    return m_play_mode;
}

unsigned long long CSyncPlay::GetCurPlayedTime()
{
    return m_current_time;
}

int CSyncPlay::PlayedStateNow()
{
    if (!m_started || !m_chosen)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CNetStreamPlay* m : m_members)
        if (m->GetPlayedState(nullptr, false) == 2)
            return 2;
    return 1;
}

int CSyncPlay::GetPlayedState(unsigned long long* time, bool tell)
{
    const int state = PlayedStateNow();
    if (time)
        *time = m_current_time;
    if (state < 2 && tell)
        m_tell_on_show = true;
    return state;
}

void CSyncPlay::TellShown()
{
    if (!m_tell_on_show || PlayedStateNow() != 2 || !m_tell_on_show.exchange(false))
        return;
    // Asked for once, sent once: not held back as a repeat of the message before.
    WJPlayMessageCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_message_mutex);
        if (m_window)
            return;
        callback = m_callback;
        user = m_user;
    }
    if (callback)
        callback(WJ_MSG_PICTURE_ON_SHOW, user);
}

// ------------------------------------------------------------- time line

long CSyncPlay::TimeLineWorkItem(void* self)
{
    static_cast<CSyncPlay*>(self)->TimeLine();
    return 0;
}

void CSyncPlay::Sleep(unsigned ms)
{
    // While message 36 is wanted, the sleep looks for a picture on show each
    // idle tick: it comes within one tick of the picture, also while the
    // task waits for the next picture's time.
    while (ms) {
        TellShown();
        const unsigned tick = std::max(1u, wj_timing().sync_idle_ms.load());
        const unsigned slice = m_tell_on_show ? std::min(ms, tick) : ms;
        if (sl_event_wait(&m_sleep_event, slice))
            return;  // a stop
        ms -= slice;
    }
}

void CSyncPlay::Pause(std::vector<Record>& records, unsigned long long last_chosen)
{
    while (m_started && m_play_mode == WJ_MODE_PAUSE) {
        // Members still come and go while the group is paused.
        std::vector<CNetStreamPlay*> removed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            removed = ApplyPendingWithoutLock(&records, true);
        }
        for (CNetStreamPlay* m : removed)
            m->SendMsgToPlayWnd(WJ_MSG_FROM_GROUP);
        for (Record& r : records) {
            if (!r.member->TryMarkRenderBusy())
                continue;
            unsigned long long time;
            bool key;
            r.member->SyncAnnounced(&time, &key);
            const unsigned long long distance = time > last_chosen ? time - last_chosen : last_chosen - time;
            if (distance > kFarUs)
                CNetStreamPlay::TimeLineRenderWithBlackWorkItem(r.member);
            else
                CNetStreamPlay::TimeLineRenderWithCurrentPictureWorkItem(r.member);
        }
        Sleep(wj_timing().sync_idle_ms);
    }
}

void CSyncPlay::RefreshStale(std::vector<Record>& records, size_t chosen, unsigned long long last_chosen,
                             long long base)
{
    // Members left behind show their picture again, or black when it is
    // far from the group's time.
    const long long after = NowUs();
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        if (i == chosen || after - r.last_render_us <= kStaleUs || !r.member->TryMarkRenderBusy())
            continue;
        r.last_render_us = base;
        if (r.announced - last_chosen < kFarUs + 2)
            CNetStreamPlay::TimeLineRenderWithCurrentPictureWorkItem(r.member);
        else
            CNetStreamPlay::TimeLineRenderWithBlackWorkItem(r.member);
    }
}

void CSyncPlay::TimeLine()
{
    std::vector<Record> records;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CNetStreamPlay* m : m_members)
            records.push_back(Record{m, false, 0, kNoPicture, false});
    }
    long long base = 0;
    bool have_base = false;
    unsigned long long last_chosen = 0;
    size_t last_index = records.size();

    while (m_started) {
        std::vector<CNetStreamPlay*> removed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            removed = ApplyPendingWithoutLock(&records, true);
        }
        for (CNetStreamPlay* m : removed)
            m->SendMsgToPlayWnd(WJ_MSG_FROM_GROUP);
        TellShown();
        if (records.empty()) {
            Sleep(wj_timing().sync_idle_ms);
            continue;
        }

        // Every member has a picture ready, or has ended. A member that
        // leaves meanwhile ends the wait, whichever member it is on: its
        // instance may be on its way out (ForgetMember waits for this task
        // to let it go), and a member that has no picture may keep the
        // group waiting for a long time.
        bool leaving = false;
        for (Record& r : records) {
            while (!sl_event_wait(r.member->SyncEvent(), wj_timing().sync_idle_ms)) {
                if (!m_started || (leaving = RemovalPending()))
                    break;
                TellShown();
            }
            if (!m_started || leaving)
                break;
        }
        if (!m_started)
            break;
        if (leaving)
            continue;

        if (m_play_mode == WJ_MODE_PAUSE) {
            Pause(records, last_chosen);
            if (!m_started)
                break;
            base = NowUs();
            have_base = true;
        }

        for (Record& r : records)
            r.member->SyncAnnounced(&r.announced, &r.announced_key);
        size_t chosen = records.size();
        bool held = false;
        if (m_play_mode == WJ_MODE_STEP) {
            // Single steps go round the members in turn.
            Sleep(wj_timing().sync_busy_poll_ms);
            for (size_t k = 1; k <= records.size(); ++k) {
                const size_t i = (last_index + k) % records.size();
                if (records[i].announced != kNoPicture) {
                    chosen = i;
                    break;
                }
            }
        } else {
            for (size_t i = 0; i < records.size(); ++i) {
                if (records[i].announced == kNoPicture)
                    continue;
                // A member paused by its own mode holds its picture (the
                // stale-member step below shows it again); the others go on.
                if (records[i].member->GetPlayMode() == WJ_MODE_PAUSE) {
                    held = true;
                    continue;
                }
                if (chosen == records.size() || records[i].announced < records[chosen].announced)
                    chosen = i;
            }
        }
        if (chosen == records.size()) {
            if (!held)
                SendMsgToPlayWnd(WJ_MSG_END);
            else
                RefreshStale(records, chosen, last_chosen, NowUs());
            Sleep(wj_timing().sync_idle_ms);
            continue;
        }

        Record& c = records[chosen];
        sl_event_reset(c.member->SyncEvent());
        bool marked = false;
        while (m_started && !(marked = c.member->TryMarkRenderBusy()))
            wj_sleep_ms(wj_timing().sync_busy_poll_ms);
        if (!marked)
            break;

        const long long now = NowUs();
        const unsigned long long current = m_current_time;
        if (have_base && now - base <= kDriftUs && base - now <= kDriftUs) {
            unsigned long long interval;
            if (c.announced < current) {
                // Time went backwards (a new file, a seek): one picture step.
                interval = kStepUs;
            } else {
                interval = c.announced - current;
                const unsigned long long limit = c.announced_key && c.last_was_i ? kKeyGapLimitUs : kGapLimitUs;
                if (interval > limit)
                    interval = kStepUs;
            }
            interval = CalculatePts(interval, m_play_mode);
            m_current_time = c.announced;
            m_chosen = true;
            base += static_cast<long long>(interval);
            if (base - now > kSleepAfterUs)
                Sleep(static_cast<unsigned>((base - now) / 1000));
            if (!m_started) {
                // The render is not going to happen: release the member.
                c.member->RenderWithCurrentPicture();
                break;
            }
        } else {
            m_current_time = c.announced;
            m_chosen = true;
            base = now;
            have_base = true;
        }
        c.last_was_i = c.announced_key;
        c.last_render_us = base;
        last_chosen = c.announced;
        last_index = chosen;
        CNetStreamPlay::TimeLineRenderWorkItem(c.member);
        // A single step ends once one picture is shown: the group holds
        // until the next step, also with members that take no play mode
        // of their own (live sources).
        int step = WJ_MODE_STEP;
        m_play_mode.compare_exchange_strong(step, WJ_MODE_PAUSE);

        RefreshStale(records, chosen, last_chosen, base);
    }
    m_task_running = false;
    sl_event_set(&m_exit_event);
}
