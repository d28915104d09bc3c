#include "FrameQueue.h"

#include <cstdlib>
#include <cstring>

#include "wj_extra_data.h"

__WJ_FRAME_S__* CFrameQueue::Copy(const __WJ_FRAME_S__* frame)
{
    const long long length = FrameBytes(frame);
    const long long capacity = length + 64;
    uint8_t* mem = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (!mem)
        return nullptr;
    __WJ_FRAME_S__* copy = reinterpret_cast<__WJ_FRAME_S__*>(mem);
    const uint8_t* payload = wj_frame_payload(frame);
    // A frame is rewritten only when it is video of an Annex-B codec and does not start with 00 00
    // 00 01.
    const bool rewrite = wj_frame_is_video(frame->FrameType) && wj_is_annexb_codec(frame->EncodeType) &&
                         !(frame->FrameSize >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 &&
                           payload[3] == 1);
    if (rewrite && convert_to_standard_frame_bounded(copy, capacity, capacity, frame) == 0)
        return copy;
    // When no rewrite is needed, or the rewrite fails, the frame is copied as it is and the 64
    // bytes after it are zeroed.
    std::memcpy(mem, frame, static_cast<size_t>(length));
    std::memset(mem + length, 0, 64);
    return copy;
}

void CFrameQueue::Free(__WJ_FRAME_S__* frame)
{
    std::free(frame);
}

void CFrameQueue::Account(const __WJ_FRAME_S__* frame, bool add)
{
    if (add) {
        m_bytes += FrameBytes(frame);
    } else {
        m_bytes -= FrameBytes(frame);
        // Clamped at 0 so the count never goes negative.
        if (m_bytes < 0)
            m_bytes = 0;
    }
}

void CFrameQueue::Push(__WJ_FRAME_S__* frame)
{
    m_entries.push_back(frame);
    Account(frame, true);
}

void CFrameQueue::PushFront(__WJ_FRAME_S__* frame)
{
    m_entries.push_front(frame);
    Account(frame, true);
}

__WJ_FRAME_S__* CFrameQueue::PopFront(bool* marker)
{
    if (m_entries.empty()) {
        if (marker)
            *marker = false;
        return nullptr;
    }
    __WJ_FRAME_S__* f = m_entries.front();
    m_entries.pop_front();
    Account(f, false);
    // A null entry pops as a marker. An empty queue also returns null, but with marker false.
    if (marker)
        *marker = f == nullptr;
    return f;
}

void CFrameQueue::Clear()
{
    for (__WJ_FRAME_S__* f : m_entries)
        Free(f);
    m_entries.clear();
    m_bytes = 0;
}

CFrameQueue::DropReport CFrameQueue::DropOverflow(size_t limit)
{
    DropReport report;
    const size_t n = m_entries.size();
    if (n < limit && m_bytes <= kMaxBytes)
        return report;
    report.dropped = true;
    report.entries_before = n;
    report.bytes_before = m_bytes;

    __WJ_FRAME_S__* kept_i = nullptr;
    bool noted_first = false;
    const size_t keep = n / 2;
    while (m_entries.size() > keep) {
        __WJ_FRAME_S__* f = PopFront(nullptr);
        if (f && wj_frame_is_video(f->FrameType) && !noted_first) {
            report.first_time = f->Time;
            noted_first = true;
        }
        if (f && f->FrameType == WJ_FRAME_I) {
            Free(kept_i);
            kept_i = f;
        } else {
            Free(f);
        }
    }
    // On to the next frame a decoder can start from.
    while (!m_entries.empty()) {
        __WJ_FRAME_S__* front = m_entries.front();
        if (front)
            report.stop_time = front->Time;
        if (front && (front->FrameType == WJ_FRAME_I || front->FrameType == WJ_FRAME_V))
            break;
        Free(PopFront(nullptr));
    }
    if (kept_i && !m_entries.empty() && m_entries.front() && m_entries.front()->FrameType == WJ_FRAME_V) {
        kept_i->Flags |= WJ_FLAG_DECODE_ONLY;
        PushFront(kept_i);
    } else {
        Free(kept_i);
    }
    report.entries_after = m_entries.size();
    report.bytes_after = m_bytes;
    return report;
}
