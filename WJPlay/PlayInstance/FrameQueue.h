#pragma once
// The input queue of a play instance: owned frame copies in arrival order, a
// null entry marking the end of the input, and the byte count of what waits.
// Callers serialise access (the instance's state mutex).
#include <cstddef>
#include <deque>
#include <vector>

#include "WJFrame.h"

class CFrameQueue {
public:
    // Queued bytes beyond which the older part of the queue is dropped.
    static constexpr long long kMaxBytes = 209715200;
    // Queued bytes beyond which a feeder is asked to wait (as beyond 200
    // frames), so that one that waits (a file's reader) never meets the
    // drop however large its frames; below kResumeBytes it may go on.
    static constexpr long long kPauseBytes = kMaxBytes / 2;
    static constexpr long long kResumeBytes = kPauseBytes / 2;
    // A file play's own reader stops beyond this many queued bytes as well,
    // and goes on below half of it: the file is at hand, so what plays in a
    // second or two is enough (half a second at 16 Mb/s, two at 4 Mb/s), and
    // sixteen windows do not each hold up to 200 frames of their files. A
    // frame larger than this is still read, one at a time.
    static constexpr long long kReadAheadBytes = 1024 * 1024;

    CFrameQueue() = default;
    ~CFrameQueue() { Clear(); }
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    // Makes the owned copy of a frame: 40 + FrameSize bytes and 64 zero
    // bytes behind them, start codes in four-byte form. Null when no memory.
    static __WJ_FRAME_S__* Copy(const __WJ_FRAME_S__* frame);
    static void Free(__WJ_FRAME_S__* frame);
    static long long FrameBytes(const __WJ_FRAME_S__* frame)
    {
        return frame ? WJ_FRAME_HEAD_LEN + static_cast<long long>(frame->FrameSize) : 0;
    }

    // Takes ownership; null appends the end marker.
    void Push(__WJ_FRAME_S__* frame);
    void PushFront(__WJ_FRAME_S__* frame);
    // Removes the front entry; *marker is true for the end marker.
    __WJ_FRAME_S__* PopFront(bool* marker);
    const __WJ_FRAME_S__* Back() const { return m_entries.empty() ? nullptr : m_entries.back(); }
    bool BackIsFrame() const { return !m_entries.empty() && m_entries.back(); }

    // The entries in order, still owned by the queue.
    void Peek(std::vector<__WJ_FRAME_S__*>& out) const { out.assign(m_entries.begin(), m_entries.end()); }

    size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    long long Bytes() const { return m_bytes; }
    void Clear();

    // The drop rule: when limit entries or more wait, or the bytes exceed
    // kMaxBytes, the older half goes, then everything up to the next 'I' or
    // 'V' frame; a 'V' frame gets the last dropped 'I' frame back in front of
    // it, marked decode-only.
    struct DropReport {
        bool dropped = false;
        size_t entries_before = 0, entries_after = 0;
        long long bytes_before = 0, bytes_after = 0;
        unsigned long long first_time = 0;  // Time of the first dropped video frame
        unsigned long long stop_time = 0;   // Time where dropping stopped
    };
    DropReport DropOverflow(size_t limit);

private:
    void Account(const __WJ_FRAME_S__* frame, bool add);

    std::deque<__WJ_FRAME_S__*> m_entries;
    long long m_bytes = 0;
};
