// CNetStreamPlay: the input side. Frames are checked, copied once into the
// queue, dropped in bulk when the queue overflows, and the caller is told to
// pause while the backlog is high.
#include <cstdio>
#include <ctime>

#include "MonotonicClock.h"
#include "NetStreamPlay.h"

namespace {

// "hh:mm:ss" of a time rounded to whole seconds, in UTC.
void clock_text(unsigned long long time_us, char* out, size_t n)
{
    // Rounds to the nearest whole second: 1,499,999 us gives 1 s and 1,500,000 us gives 2 s.
    time_t s = static_cast<time_t>((time_us + 500000) / 1000000);
    struct tm t;
    // The reentrant gmtime_r is used, so the text is the UTC time of day and the date is dropped.
    gmtime_r(&s, &t);
    std::snprintf(out, n, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

int CNetStreamPlay::SetNetPlayBufNum(int frames)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    // A value of 250 or less leaves the limit as it was, yet still returns 0.
    if (frames > 250)
        m_queue_limit = static_cast<uint64_t>(frames);
    return 0;
}

int CNetStreamPlay::GetNetPlayBufNum()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    return static_cast<int>(m_queue.Size());
}

int CNetStreamPlay::SetCushionRange(signed char enable, int ms)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (enable) {
        m_bRealTime = false;
        // The cushion is clamped to 100..5000 ms: 50 gives 100, 8000 gives 5000, 300 stays 300;
        // turning it off keeps the last value.
        m_cushion_ms = ms < 100 ? 100 : ms > 5000 ? 5000 : ms;
    } else if (!m_bRealTime) {
        m_bRealTime = true;
    }
    return 0;
}

unsigned long long CNetStreamPlay::PlayedTimeForDrop()
{
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        // The time of the picture on show, unless that is the background picture; otherwise the
        // time Decode set from its first frame, or the input side set when there is no output.
        if (m_current && m_current != m_background)
            return m_current->head.Time;
    }
    std::lock_guard<std::mutex> lock(m_time_mutex);
    return m_played_time;
}

void CNetStreamPlay::CountInput(const __WJ_FRAME_S__* frame)
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    Meter& m = m_input_meter;
    m.bytes += CFrameQueue::FrameBytes(frame);
    ++m.frames;
    const unsigned long long now = wj_monotonic_ms();
    // A start of zero means no window is open yet; the first frame opens one.
    if (m.start_ms == 0)
        m.start_ms = now;
    const unsigned long long elapsed = now - m.start_ms;
    // Once a window passes 1000 ms, its rate is published and counting restarts: 250,000 bytes
    // over 1250 ms gives 250000*8*1000/1250 = 1,600,000 bits per second.
    if (elapsed > 1000) {
        m.published.frames = m.frames;
        m.published.bits_per_second = static_cast<uint32_t>(static_cast<double>(m.bytes) * 8 * 1000.0 / elapsed);
        m.frames = 0;
        m.bytes = 0;
        m.start_ms = now;
    }
}

int CNetStreamPlay::InputNetFrame(__WJ_FRAME_S__* frame, int length)
{
    bool queued;
    // Callers of this entry point do not learn whether the frame was queued.
    return InputFrame(frame, length, &queued);
}

int CNetStreamPlay::InputFrame(__WJ_FRAME_S__* frame, int length, bool* queued)
{
    *queued = false;
    if (m_play_mode == WJ_MODE_BLACK)
        return 0;

    if (frame) {
        // Anything that is not a whole private frame is dropped, never taken:
        // a result of -1 would make the feeder stop for good.
        if (length < 0 || (length > 0 && length < WJ_FRAME_HEAD_LEN) || !wj_frame_has_magic(frame))
            return 0;
        // A control frame carries its command in FrameNo and is never queued or recorded.
        const bool control = length == 0 || frame->FrameSize == 0;
        // Computed in long long so that a large FrameSize cannot overflow; a payload that runs
        // past length is refused.
        if (!control && WJ_FRAME_HEAD_LEN + static_cast<long long>(frame->FrameSize) > length)
            return 0;

        std::lock_guard<std::mutex> lock(m_state_mutex);
        // Real input takes the background down; the serial bump makes the render step redraw the
        // current picture.
        if (m_background_shown.exchange(false)) {
            {
                std::lock_guard<std::mutex> picture_lock(m_picture_mutex);
                ++m_picture_serial;  // the current picture is on show again
            }
            WakeRenderWithoutLock();
        }
        if (control) {
            if (frame->FrameNo == WJ_CTRL_RESET_GROUP_TIMING || frame->FrameNo == WJ_CTRL_RESET_AND_DROP_BEFORE) {
                m_sync_first_time = ~0ull;
                m_sync_first_is_key = false;
                // Dropping is armed only when there is a nonzero played time to compare against.
                if (frame->FrameNo == WJ_CTRL_RESET_AND_DROP_BEFORE && PlayedTimeForDrop() != 0)
                    m_drop_until_played = true;
            }
            return 0;
        }
        if (m_kind == WJ_KIND_NET_STREAM && frame->FrameType != WJ_FRAME_A)
            CountInput(frame);
        if (m_drop_until_played) {
            const unsigned long long played = PlayedTimeForDrop();
            // In reverse play times fall, so frames later than the played time are the stale ones;
            // the first frame past that point ends the dropping.
            if (m_reverse ? frame->Time > played : frame->Time < played)
                return 0;
            m_drop_until_played = false;
        }
        if (wj_frame_is_video(frame->FrameType)) {
            // m_last_frame_no moves only on accepted video frames, so after a gap every P frame is
            // refused until a frame of another video type comes.
            if (frame->FrameType == WJ_FRAME_P && frame->FrameNo != m_last_frame_no + 1) {
                // A picture after a missing one is not taken: a recording of
                // the frames put in does not get it either, which is said.
                if (RecordingWithoutLock() && !m_record_from_source)
                    SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
                return 0;
            }
            m_last_frame_no = frame->FrameNo;
            m_log_channel = frame->Channel;
        }
    } else {
        // A null frame marks the end of input.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        bool background;
        {
            std::lock_guard<std::mutex> picture_lock(m_picture_mutex);
            background = m_background != nullptr;
            // The serial is bumped only on the first switch to the background, not on repeated end
            // calls.
            if (background && !m_background_shown.exchange(true))
                ++m_picture_serial;
        }
        if (background) {
            // Tracked like any render step; one already pending draws it too.
            if (!m_render_pending) {
                m_render_pending = true;
                HandRenderToPool(&CNetStreamPlay::RenderBackground);
            }
            return 0;
        }
        if (m_background_shown.exchange(false)) {
            {
                std::lock_guard<std::mutex> picture_lock(m_picture_mutex);
                ++m_picture_serial;
            }
            WakeRenderWithoutLock();
        }
    }

    // With no output and record mode 0, a frame is only recorded and never queued.
    if (frame && m_record_mode == 0 && !HasOutput()) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (RecordingWithoutLock()) {
            RecordWithoutLock(frame);
            return 0;
        }
    }

    // While resources are short nothing new is queued; the end marker still
    // goes through so that the end is reported.
    if (frame && s_lack_resource != 0) {
        SendNoResourceOnce();
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (m_record_mode == 0 && RecordingWithoutLock())
            RecordWithoutLock(frame);
        return 0;
    }

    // A group member that is not playing queues only the end marker and reports -2.
    if (!m_playing && InGroup()) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (!frame)
            m_queue.Push(nullptr);
        return -2;
    }

    __WJ_FRAME_S__* copy = nullptr;
    if (frame) {
        // The copy is made outside the state lock, which is taken only afterwards.
        copy = CFrameQueue::Copy(frame);
        if (!copy) {
            CountShortage("input");
            std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] input net frame malloc fail, size:%d, "
                        "ch:%d\n",
                        "null", m_log_channel, static_cast<void*>(this), length + 64, frame->Channel);
            // The feeder pauses on -1; the backlog mark lets the decode side
            // call it back once the queue has drained.
            std::lock_guard<std::mutex> lock(m_state_mutex);
            m_backlog = true;
            return -1;
        }
    }

    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (copy && m_record_mode == 0 && RecordingWithoutLock())
        RecordWithoutLock(copy);

    // Old frames are dropped in bulk before the push, so the new frame is never among those
    // dropped.
    CFrameQueue::DropReport drop = m_queue.DropOverflow(static_cast<size_t>(m_queue_limit));
    if (drop.dropped) {
        char first[16], stop[16];
        clock_text(drop.first_time, first, sizeof(first));
        clock_text(drop.stop_time, stop, sizeof(stop));
        std::printf("[%s ch:%d this:%p] ===quobb drop frame channel:%d, time:(%s %s), frame_size(before, "
                    "current):(%d, %d), max:%d, cache_bytes(before, current):(%d, %d), max_cache_size:%d\n",
                    "null", m_log_channel, static_cast<void*>(this), m_log_channel, first, stop,
                    static_cast<int>(drop.entries_before), static_cast<int>(drop.entries_after),
                    static_cast<int>(m_queue_limit), static_cast<int>(drop.bytes_before),
                    static_cast<int>(drop.bytes_after), static_cast<int>(CFrameQueue::kMaxBytes));
    }
    // The size before the push is what is tested below: 201 entries already waiting pause the
    // feeder.
    const size_t before = m_queue.Size();
    m_queue.Push(copy);
    *queued = true;

    if (HasOutput() || m_kind == WJ_KIND_DECODE_ONLY) {
        // The decode task consumes the queue; without it, the played time follows the input
        // instead.
        StartDecodeWithoutLock();
    } else if (copy) {
        std::lock_guard<std::mutex> time_lock(m_time_mutex);
        m_played_time = copy->Time;
        m_played_set = true;
    }
    // The pause is lifted by GetFrame only at 99 entries or fewer and at most half the pause
    // bytes, so the feeder does not toggle near one threshold.
    if (before > 200 || m_queue.Bytes() > m_pause_bytes) {
        m_backlog = true;
        return -1;
    }
    return 0;
}
