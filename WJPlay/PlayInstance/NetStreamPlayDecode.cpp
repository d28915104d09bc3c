// CNetStreamPlay: taking frames from the queue and decoding them into
// pictures, one decode task at a time.
#include <cstdio>

#include "NetStreamPlay.h"
#include "SysMMTimerMngr.h"
#include "sl_task.h"

bool CNetStreamPlay::GetFrame(__WJ_FRAME_S__*& frame)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (frame)
        return false;
    for (size_t budget = m_queue.Size(); budget > 0 && !frame; --budget) {
        bool marker = false;
        __WJ_FRAME_S__* f = m_queue.PopFront(&marker);
        if (marker) {
            m_end_reached = true;
            m_end_signalled = false;  // a new end: report it once
            continue;
        }
        if (m_record_mode != 0)
            RecordWithoutLock(f);
        switch (f->FrameType) {
        case WJ_FRAME_I:
        case WJ_FRAME_V:
            frame = f;
            break;
        case WJ_FRAME_P:
            if (m_key_only)
                CFrameQueue::Free(f);
            else
                frame = f;
            break;
        case WJ_FRAME_A:
            if (m_sound_open && m_play_mode == WJ_MODE_NORMAL)
                m_audio.Input(f, static_cast<int>(CFrameQueue::FrameBytes(f)));
            CFrameQueue::Free(f);
            break;
        default:
            CFrameQueue::Free(f);
            break;
        }
    }

    bool resume = false;
    if (m_queue.Size() <= 99 && m_backlog) {
        m_backlog = false;
        if (m_kind == WJ_KIND_NET_FILE)
            SendMessage(WJ_MSG_MORE_DATA);
        resume = true;
    }
    if (m_end_reached) {
        if (InGroup()) {
            // A picture still waiting keeps its announcement: the group
            // shows it first, and the render step announces the end after it.
            if (m_pictures.empty()) {
                m_sync_first_time = ~0ull;
                m_sync_first_is_key = false;
                m_sync_ready = true;
                sl_event_set(&m_sync_event);
            }
        } else if (!m_end_signalled) {
            m_end_signalled = true;
            SendMessage(WJ_MSG_END);
        }
    }
    return resume;
}

void CNetStreamPlay::StartDecodeWithoutLock()
{
    if (!m_playing || m_queue.Empty() || m_pictures.size() >= m_picture_limit || m_decode_busy)
        return;
    m_decode_busy = true;
    if (sl_task_add(&CNetStreamPlay::DecodeWorkItem, this) != 0)
        m_decode_busy = false;
}

long CNetStreamPlay::DecodeWorkItem(void* self)
{
    static_cast<CNetStreamPlay*>(self)->Decode();
    return 0;
}

void CNetStreamPlay::Decode()
{
    __WJ_FRAME_S__* frame = nullptr;
    GetFrame(frame);
    __WJ_PICTURE_S__* picture = nullptr;
    if (frame) {
        {
            std::lock_guard<std::mutex> lock(m_time_mutex);
            if (m_played_time == 0)
                m_played_time = frame->Time;
        }
        const __WJ_FRAME_S__ input = *frame;
        __WJ_DEC_FRAME_S__ dec = {};
        const int r = m_decoder.Decode(frame, &dec, true);
        const __WJ_FRAME_S__ head = m_decoder.PictureHead();
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            if (frame->FrameType == WJ_FRAME_I) {
                CFrameQueue::Free(m_last_i_frame);
                m_last_i_frame = frame;
            } else {
                CFrameQueue::Free(frame);
            }
            frame = nullptr;
        }

        WJPlayCapturePictureCallback capture = m_capture_callback.load();
        if (r == WJ_DECODE_OK && !(head.Flags & WJ_FLAG_DECODE_ONLY) && s_lack_resource == 0) {
            {
                std::lock_guard<std::mutex> lock(m_state_mutex);
                m_first_picture_decoded = true;
            }
            if (capture) {
                // Delivered to the capture callback instead of the view.
                _CAPTURE_CALLBACK_PARAM_ request = {2, reinterpret_cast<void*>(capture), m_capture_user.load(),
                                                    m_capture_format.load(), head.Time};
                SaveImageWithoutLock(&dec, request);
            } else {
                picture = wj_picture_from_decoded(head, dec);
            }
            if (!picture && !capture) {
                CountShortage("picture");
                std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] after decode copy new fail, size:%d\n",
                            "null", m_log_channel, static_cast<void*>(this),
                            static_cast<int>(static_cast<long long>(dec.width) * dec.height * 3 / 2 +
                                             WJ_PICTURE_RECORD_BYTES));
            }
        } else if (r == WJ_DECODE_NO_RESOURCE) {
            CountShortage("decoder");
            std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] decode return -2, w:%d, h:%d, ch:%d\n",
                        "null", m_log_channel, static_cast<void*>(this), input.VideoHead.Width,
                        input.VideoHead.Height, input.Channel);
            SendNoResourceOnce();
        }
    }

    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (picture) {
        if (m_discard_next) {
            WJFreePicture(picture);
        } else {
            m_pictures.push_back(picture);
            if (!InGroup()) {
                if (m_render_pending && m_recheck_pending) {
                    // A re-check polls for exactly this picture: run it now
                    // rather than let the picture wait for it.
                    if (CSysMMTimerMngr* timer = CSysMMTimerSingleton::peek())
                        timer->NotifyStopPlay(this);
                } else {
                    TriggerRenderWithoutLock();
                }
            } else if (!m_sync_ready || m_sync_first_time == ~0ull) {
                m_sync_first_time = m_pictures.front()->head.Time;
                m_sync_first_is_key = m_pictures.front()->head.FrameType == WJ_FRAME_I;
                m_sync_ready = true;
                m_end_reached = false;
                sl_event_set(&m_sync_event);
            }
        }
    }
    // The busy mark is cleared once, here, or handed on to the next task.
    m_discard_next = false;
    const bool more = m_playing && !m_queue.Empty() && m_pictures.size() < m_picture_limit;
    if (!more || sl_task_add(&CNetStreamPlay::DecodeWorkItem, this) != 0)
        m_decode_busy = false;
}
