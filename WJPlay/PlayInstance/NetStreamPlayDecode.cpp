// CNetStreamPlay: taking frames from the queue and decoding them into
// pictures, one decode task at a time.
#include <cstdio>

#include "NetStreamPlay.h"
#include "SysMMTimerMngr.h"
#include "sl_task.h"

bool CNetStreamPlay::GetFrame(__WJ_FRAME_S__*& frame)
{
    bool end = false;
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (frame)
            return false;
        for (size_t budget = m_queue.Size(); budget > 0 && !frame; --budget) {
            bool marker = false;
            __WJ_FRAME_S__* f = m_queue.PopFront(&marker);
            if (marker) {
                // A new end: the decoder gives out what it holds, then the
                // end is reported once.
                m_end_reached = true;
                m_end_signalled = false;
                m_drained = false;
                continue;
            }
            KeepTakenWithoutLock(f);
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

        if (m_queue.Size() <= 99 && m_queue.Bytes() <= m_pause_bytes / 2 && m_backlog) {
            m_backlog = false;
            if (m_kind == WJ_KIND_NET_FILE)
                SendMessage(WJ_MSG_MORE_DATA);
            resume = true;
        }
        end = EndReachedWithoutLock();
    }
    if (end)
        SendMessage(WJ_MSG_END);
    return resume;
}

void CNetStreamPlay::StartDecodeWithoutLock()
{
    if (!m_playing || !DecodeWorkWithoutLock() || m_pictures.size() >= m_picture_limit || m_decode_busy)
        return;
    m_decode_busy = true;
    if (sl_task_add(&CNetStreamPlay::DecodeWorkItem, this) != 0)
        m_decode_busy = false;
}

long CNetStreamPlay::DecodeWorkItem(void* self)
{
    CNetStreamPlay* play = static_cast<CNetStreamPlay*>(self);
    // The task goes on with the next frame itself rather than handing it to
    // another worker: the decoder stays on one thread (its reference pictures
    // in that core's caches) and no worker is woken per picture.
    while (play->Decode()) {
    }
    return 0;
}

__WJ_PICTURE_S__* CNetStreamPlay::PictureOfDecoded(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec)
{
    if ((head.Flags & WJ_FLAG_DECODE_ONLY) || s_lack_resource != 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_first_picture_decoded = true;
    }
    if (WJPlayCapturePictureCallback capture = m_capture_callback.load()) {
        // Delivered to the capture callback instead of the view.
        _CAPTURE_CALLBACK_PARAM_ request = {2, reinterpret_cast<void*>(capture), m_capture_user.load(),
                                            m_capture_format.load(), head.Time};
        SaveImageWithoutLock(&dec, request);
        return nullptr;
    }
    // The decoder's planes in place where it can, else a copy from the pool.
    __WJ_PICTURE_S__* picture = m_decoder.PictureRecord(head, dec, m_picture_pool);
    if (picture && m_render.TakesImagesAhead()) {
        // The picture callback's image made here, while the picture is in
        // this core's caches, when the picture is the next to be shown; a
        // later one's is made by the render step, so that the instance's one
        // image is never held by a picture behind the one being shown.
        CWJBmpImage* image = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            if (m_pictures.empty())
                image = m_image_pool->Take();
        }
        if (image) {
            if (image->Fill(picture) > 0)
                wj_picture_attach_image(picture, image);
            else
                CWJBmpImagePool::GiveBack(image);
        }
    }
    if (!picture) {
        CountShortage("picture");
        std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] after decode copy new fail, size:%d\n", "null",
                    m_log_channel, static_cast<void*>(this),
                    static_cast<int>(static_cast<long long>(dec.width) * dec.height * 3 / 2 + WJ_PICTURE_RECORD_BYTES));
    }
    return picture;
}

void CNetStreamPlay::QueuePictureWithoutLock(__WJ_PICTURE_S__* picture, bool drained)
{
    if (m_discard_next) {
        WJFreePicture(picture);
        return;
    }
    m_pictures.push_back(picture);
    if (!InGroup()) {
        if (m_render_pending && m_recheck_pending) {
            // A re-check polls for exactly this picture: run it now rather
            // than let the picture wait for it.
            if (CSysMMTimerMngr* timer = CSysMMTimerSingleton::peek())
                timer->NotifyStopPlay(this);
        } else {
            TriggerRenderWithoutLock();
        }
    } else if (!m_sync_ready || m_sync_first_time == ~0ull) {
        m_sync_first_time = m_pictures.front()->head.Time;
        m_sync_first_is_key = m_pictures.front()->head.FrameType == WJ_FRAME_I;
        m_sync_ready = true;
        if (!drained)
            m_end_reached = false;
        sl_event_set(&m_sync_event);
    }
}

bool CNetStreamPlay::Decode()
{
    __WJ_FRAME_S__* frame = nullptr;
    GetFrame(frame);
    __WJ_PICTURE_S__* picture = nullptr;
    bool drained_picture = false;
    if (frame) {
        Step(PlayStep::kFrameTaken);
        {
            std::lock_guard<std::mutex> lock(m_time_mutex);
            if (!m_played_set) {
                m_played_time = frame->Time;
                m_played_set = true;
            }
        }
        const __WJ_FRAME_S__ input = *frame;
        __WJ_DEC_FRAME_S__ dec = {};
        // A frame that needs a new decoder (another codec or picture size)
        // comes after the pictures the old one still holds back: each is
        // shown once, as at the end of a stream.
        while (m_decoder.DrainBeforeChange(frame, &dec) == WJ_DECODE_OK) {
            if (__WJ_PICTURE_S__* held = PictureOfDecoded(m_decoder.PictureHead(), dec)) {
                std::lock_guard<std::mutex> lock(m_state_mutex);
                QueuePictureWithoutLock(held, false);
            }
        }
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

        if (r == WJ_DECODE_OK) {
            picture = PictureOfDecoded(head, dec);
        } else if (r == WJ_DECODE_NO_RESOURCE) {
            CountShortage("decoder");
            std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] decode return -2, w:%d, h:%d, ch:%d\n",
                        "null", m_log_channel, static_cast<void*>(this), input.VideoHead.Width,
                        input.VideoHead.Height, input.Channel);
            SendNoResourceOnce();
        }
    } else {
        bool drain;
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            drain = m_end_reached && !m_drained && m_queue.Empty();
        }
        if (drain) {
            // After the last frame: the pictures a reordering stream still
            // holds in the decoder, one per task.
            __WJ_DEC_FRAME_S__ dec = {};
            if (m_decoder.Drain(&dec) == WJ_DECODE_OK) {
                picture = PictureOfDecoded(m_decoder.PictureHead(), dec);
                drained_picture = true;
            } else {
                std::lock_guard<std::mutex> lock(m_state_mutex);
                m_drained = true;
            }
        }
    }

    if (picture) {
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            QueuePictureWithoutLock(picture, drained_picture);
        }
        Step(PlayStep::kPictureQueued);
    }
    bool end = false;
    bool more;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        // The busy mark is cleared once, here, or kept for the next frame.
        m_discard_next = false;
        more = m_playing && DecodeWorkWithoutLock() && m_pictures.size() < m_picture_limit;
        if (!more)
            m_decode_busy = false;
        if (m_playing)
            end = EndReachedWithoutLock();
    }
    if (end)
        SendMessage(WJ_MSG_END);
    return more;
}
