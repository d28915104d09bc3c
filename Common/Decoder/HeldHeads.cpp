#include "HeldHeads.h"

#include <utility>

void CHeldHeads::Fed(const __WJ_FRAME_S__* frame)
{
    m_start_just_fed = !m_leading.Started();
    m_heads.push_back(Held{*frame, frame->Time, frame->Pts, (frame->Flags & WJ_FLAG_DECODE_ONLY) != 0,
                           m_start_just_fed});
    if (m_start_just_fed)
        m_start_pts = frame->Pts;
    if (m_leading.Fed(frame)) {
        Held& held = m_heads.back();
        held.head.Flags |= WJ_FLAG_DECODE_ONLY;
        held.own_time = true;
        // Timed in decode order: the start, shown after it, takes its time
        // (while its picture has not come out yet) and it the start's.
        if (frame->Pts >= m_start_pts) {
            for (Held& start : m_heads) {
                if (!start.start)
                    continue;
                std::swap(start.time, held.time);
                std::swap(start.pts, held.pts);
                break;
            }
        }
    }
    if (m_heads.size() > kMaxHeld)
        m_heads.pop_front();
}

void CHeldHeads::Refused()
{
    if (!m_heads.empty())
        m_heads.pop_back();
    // Decoding did not start with a frame it refused.
    if (m_start_just_fed) {
        m_leading.Restart();
        m_start_just_fed = false;
    }
}

void CHeldHeads::Clear()
{
    m_heads.clear();
    m_leading.Restart();
    m_start_just_fed = false;
}

bool CHeldHeads::InOrderUpTo(size_t n) const
{
    const Held* before = nullptr;
    for (size_t i = 0; i < n && i < m_heads.size(); ++i) {
        if (m_heads[i].own_time)
            continue;
        if (before && m_heads[i].pts < before->pts)
            return false;
        before = &m_heads[i];
    }
    return true;
}

bool CHeldHeads::Take(unsigned long long pts, bool reorders, const __WJ_FRAME_S__* fallback, __WJ_FRAME_S__& out)
{
    size_t at = 0;
    while (at < m_heads.size() && m_heads[at].head.Pts != pts)
        ++at;
    if (at == m_heads.size() && fallback) {
        out = *fallback;
        return true;
    }
    if (m_heads.empty())
        return false;
    if (at == m_heads.size())
        at = 0;
    const Held& held = m_heads[at];
    out = held.head;
    out.Time = held.time;
    out.Pts = held.pts;
    // A picture that is not shown (stored before a file's start) keeps its
    // own head and takes no turn among the times of the pictures shown.
    if (reorders && !held.own_time && InOrderUpTo(at + 1)) {
        // Times in decode order, pictures in display order: this picture
        // takes the earliest time held, the frames held before it the next
        // ones, each moving up by one (which keeps them in order).
        Held* from = nullptr;
        for (size_t i = 0; i <= at; ++i) {
            if (m_heads[i].own_time)
                continue;
            if (!from) {
                out.Time = m_heads[i].time;
                out.Pts = m_heads[i].pts;
            } else {
                from->time = m_heads[i].time;
                from->pts = m_heads[i].pts;
            }
            from = &m_heads[i];
        }
    }
    m_heads.erase(m_heads.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}
