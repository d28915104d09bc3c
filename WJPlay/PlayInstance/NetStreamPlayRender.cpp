// CNetStreamPlay: pacing on the time line, the render step, play modes,
// start and stop.
#include <cstring>

#include <libyuv.h>

#include "MonotonicClock.h"
#include "NetStreamPlay.h"
#include "SysMMTimerMngr.h"
#include "WJTiming.h"
#include "sl_task.h"

// ------------------------------------------------------------- scheduling

bool CNetStreamPlay::HandRenderToPool(long (*task)(void*))
{
    if (sl_task_add(task, this) == 0)
        return true;
    m_render_pending = false;
    return false;
}

int CNetStreamPlay::TriggerRenderWithoutLock()
{
    if (m_play_mode == WJ_MODE_BLACK) {
        m_render_pending = true;
        HandRenderToPool(&CNetStreamPlay::RenderWorkItem);
        return 0;
    }
    if (InGroup())
        return -1;  // the group schedules its members
    if (!m_playing || m_render_pending)
        return -1;
    m_render_pending = true;
    m_recheck_pending = false;

    const unsigned long long now_ms = CSysMMTimerMngr::Now();
    const bool wake = m_render_wake;
    m_render_wake = false;
    bool current;
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        current = m_current != nullptr;
    }
    // Paused on a picture, none is taken until the mode changes.
    const bool held = m_play_mode == WJ_MODE_PAUSE && current && !m_single_step_pending;
    if (!held && !m_bRealTime && !m_pictures.empty()) {
        const __WJ_PICTURE_S__* p = m_pictures.front();
        WJTimeLineInput in;
        in.now = now_ms * 1000;
        in.pts = p->head.Pts;
        in.key = p->head.FrameType == WJ_FRAME_I || p->head.FrameType == WJ_FRAME_V;
        in.reverse = m_reverse;
        in.play_mode = m_play_mode;
        in.live = m_kind == WJ_KIND_NET_STREAM;
        in.cushion_ms = m_cushion_ms;
        in.queue_tail_known = m_queue.BackIsFrame();
        in.queue_tail_pts = in.queue_tail_known ? m_queue.Back()->Pts : 0;
        const WJTimeLineDecision d = CPlayTimeLine::Next(m_timeline, in);
        switch (d.action) {
        case WJTimeLineDecision::kRenderNow:
            HandRenderToPool(&CNetStreamPlay::RenderWorkItem);
            break;
        case WJTimeLineDecision::kRecheckAt:
            m_recheck_pending = true;
            CSysMMTimerSingleton::instance()->AddTimer(d.due_ms, &CNetStreamPlay::TimeLineRenderWorkItem, this);
            break;
        case WJTimeLineDecision::kRenderAt:
            CSysMMTimerSingleton::instance()->AddTimer(d.due_ms, &CNetStreamPlay::TimeLineRenderWorkItem, this);
            break;
        }
        return 0;
    }
    if (!held && m_bRealTime && !m_pictures.empty()) {
        HandRenderToPool(&CNetStreamPlay::RenderWorkItem);
        return 0;
    }
    if (wake) {
        // Serves what woke it without taking a picture; steps for such
        // reasons (a draw callback that changes a setting each time it draws,
        // say) come no closer than the re-check period.
        const unsigned long long earliest = m_last_render_ms + CPlayTimeLine::kRecheckUs / 1000;
        if (m_last_render_ms == 0 || now_ms >= earliest) {
            HandRenderToPool(&CNetStreamPlay::RenderWorkItem);
        } else {
            m_recheck_pending = true;
            CSysMMTimerSingleton::instance()->AddTimer(earliest, &CNetStreamPlay::TimeLineRenderWorkItem, this);
        }
        return 0;
    }
    // Nothing changes by itself: no step until a picture, a mode change or
    // a wake comes.
    m_render_pending = false;
    return 0;
}

void CNetStreamPlay::WakeRender()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    WakeRenderWithoutLock();
}

void CNetStreamPlay::WakeRenderWithoutLock()
{
    if (!m_playing || InGroup() || m_play_mode == WJ_MODE_BLACK)
        return;  // a group schedules its members; black redraws by itself
    m_render_wake = true;
    if (!m_render_pending) {
        TriggerRenderWithoutLock();
    } else if (m_recheck_pending) {
        // A re-check waits in the timer: it runs now. A step already handed
        // out sees the wake when it ends.
        if (CSysMMTimerMngr* timer = CSysMMTimerSingleton::peek())
            timer->NotifyStopPlay(this);
    }
}

void CNetStreamPlay::WakeFromRender(void* self)
{
    static_cast<CNetStreamPlay*>(self)->WakeRender();
}

long CNetStreamPlay::RenderWorkItem(void* self)
{
    static_cast<CNetStreamPlay*>(self)->Render();
    return 0;
}

int CNetStreamPlay::TimeLineRenderWorkItem(void* self)
{
    // Runs under the timer's lock: no instance lock may be taken here. A
    // refused hand-off releases the pending mark so that no stop waits on it.
    CNetStreamPlay* p = static_cast<CNetStreamPlay*>(self);
    if (sl_task_add(&CNetStreamPlay::RenderWorkItem, p) != 0)
        p->m_render_pending = false;
    return 0;
}

// -------------------------------------------------------------- rendering

void CNetStreamPlay::CountRendered(const __WJ_PICTURE_S__* picture)
{
    Meter& m = m_render_meter;
    if (m.have_last_no && m.last_no == picture->head.FrameNo)
        return;
    m.have_last_no = true;
    m.last_no = picture->head.FrameNo;
    ++m.frames;
    m.bytes += CFrameQueue::FrameBytes(&picture->head);
    if (picture->head.FrameType == WJ_FRAME_I || picture->head.FrameType == WJ_FRAME_V) {
        m.key_types[0] = m.key_types[1];
        m.key_types[1] = picture->head.FrameType;
    }
    const unsigned long long now = wj_monotonic_ms();
    if (m.start_ms == 0)
        m.start_ms = now;
    const unsigned long long elapsed = now - m.start_ms;
    if (elapsed > 1000) {
        m.published.frames = m.frames;
        m.published.bits_per_second = static_cast<uint32_t>(static_cast<double>(m.bytes) * 8 * 1000.0 / elapsed);
        m.published.width = picture->head.VideoHead.Width;
        m.published.height = picture->head.VideoHead.Height;
        m.published.codec = picture->head.EncodeType;
        m.published.v_seen = (m.key_types[0] == WJ_FRAME_V || m.key_types[1] == WJ_FRAME_V) ? 1 : 0;
        m.frames = 0;
        m.bytes = 0;
        m.start_ms = now;
    }
}

int CNetStreamPlay::UpdateRender(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests,
                                 bool fresh)
{
    const int r = m_render.UpdatePicture(picture, requests, fresh);
    if (r == -2) {
        CountShortage("update");
        std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] update fail\n", "null", m_log_channel,
                    static_cast<void*>(this));
    }
    return r;
}

void CNetStreamPlay::Render()
{
    ++m_render_steps;
    while (m_play_mode == WJ_MODE_BLACK && m_playing) {
        UpdateRender(m_black, nullptr);
        wj_sleep_ms(wj_timing().black_redraw_ms);
    }

    bool took = false;
    bool have_current;
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        have_current = m_current != nullptr;
    }
    if (m_playing && (m_play_mode != WJ_MODE_PAUSE || !have_current)) {
        __WJ_PICTURE_S__* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            if (!(m_recheck_pending && !m_single_step_pending) && !m_pictures.empty()) {
                next = m_pictures.front();
                m_pictures.pop_front();
                if (m_render.HandsImages()) {
                    // The picture callback's image goes with the picture:
                    // made ahead, or the free one set aside now and made by
                    // the render (taken here, where no picture made later
                    // can have taken it first).
                    CWJBmpImage* image = wj_picture_take_image(next);
                    wj_picture_attach_image(next, image ? image : m_image_pool->Take());
                }
                m_single_step_pending = false;
                StartDecodeWithoutLock();
            }
        }
        if (next) {
            took = true;
            std::lock_guard<std::mutex> lock(m_picture_mutex);
            if (m_current != m_background)
                DiscardPictureWithoutLock(m_current);
            m_current = next;
            ++m_picture_serial;
        }
    }
    // A single step ends once it has shown its picture.
    if (took && m_play_mode == WJ_MODE_STEP)
        m_play_mode = WJ_MODE_PAUSE;

    // What is on show is handed on once; a paused or ended instance only
    // serves snapshot requests and redraws when its view asks for it.
    std::vector<_CAPTURE_PICTURE_INFO_*> requests;
    {
        std::lock_guard<std::mutex> capture_lock(m_capture_mutex);
        requests.swap(m_capture_requests);
    }
    const bool redraw = m_render.NeedsRedraw();
    __WJ_PICTURE_S__* picture = nullptr;
    bool fresh = false;
    bool tell_on_show = false;
    bool shown_now = false;  // this step put a picture of the play on show
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        const bool background = m_background_shown && m_background;
        picture = background ? m_background : m_current;
        fresh = picture && m_picture_serial != m_drawn_serial;
        if (fresh) {
            m_drawn_serial = m_picture_serial;
            if (!background) {
                std::lock_guard<std::mutex> time_lock(m_time_mutex);
                if (picture != m_background && m_played_set)
                    m_played_time = picture->head.Time;
                if (took && picture != m_background) {
                    m_picture_on_show = true;
                    shown_now = true;
                    tell_on_show = m_tell_on_show;
                    m_tell_on_show = false;
                }
                CountRendered(picture);
            }
        }
        if (picture && !fresh && requests.empty() && !redraw)
            picture = nullptr;
        m_drawing = picture;
    }
    if (picture) {
        // Whatever replaces or frees the picture meanwhile leaves it to
        // EndDrawing, so it stays valid while it is drawn.
        UpdateRender(picture, &requests, fresh);
        EndDrawing();
    } else {
        VideoRenderWrapper::ReleaseRequests(&requests);
    }
    if (tell_on_show)
        SendMessage(WJ_MSG_PICTURE_ON_SHOW);
    if (shown_now)
        Step(PlayStep::kPictureShown);

    bool end = false;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (shown_now)
            EndKeepingTakenWithoutLock();  // a recording asked from now on begins with what follows it
        m_render_pending = false;
        m_sync_ready = false;
        m_last_render_ms = CSysMMTimerMngr::Now();
        if (!m_playing)
            return;
        if (InGroup() && !m_pictures.empty()) {
            m_sync_first_time = m_pictures.front()->head.Time;
            m_sync_first_is_key = m_pictures.front()->head.FrameType == WJ_FRAME_I;
            m_sync_ready = true;
            sl_event_set(&m_sync_event);
        } else {
            end = EndReachedWithoutLock();
        }
        if (!InGroup())
            TriggerRenderWithoutLock();
    }
    if (end)
        SendMessage(WJ_MSG_END);
}

int CNetStreamPlay::RenderWithCurrentPicture()
{
    __WJ_PICTURE_S__* picture;
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        picture = m_current ? m_current : m_background;
        m_drawing = picture;
    }
    if (picture)
        UpdateRender(picture, nullptr);
    EndDrawing();
    m_render_pending = false;
    return 0;
}

int CNetStreamPlay::RenderWithBlack()
{
    UpdateRender(m_black, nullptr);
    m_render_pending = false;
    return 0;
}

int CNetStreamPlay::DrawLoading()
{
    __WJ_PICTURE_S__* background;
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        background = m_background;
        m_drawing = background;
        if (background)
            m_drawn_serial = m_picture_serial;
    }
    if (background)
        UpdateRender(background, nullptr);
    EndDrawing();
    m_render_pending = false;
    return 0;
}

long CNetStreamPlay::RenderWithCurrentPictureWorkItem(void* self)
{
    static_cast<CNetStreamPlay*>(self)->RenderWithCurrentPicture();
    return 0;
}

long CNetStreamPlay::RenderWithBlackWorkItem(void* self)
{
    static_cast<CNetStreamPlay*>(self)->RenderWithBlack();
    return 0;
}

long CNetStreamPlay::RenderBackground(void* self)
{
    static_cast<CNetStreamPlay*>(self)->DrawLoading();
    return 0;
}

long CNetStreamPlay::RenderWithBackgoundworkItem(void* self)
{
    CNetStreamPlay* p = static_cast<CNetStreamPlay*>(self);
    if (sl_task_add(&CNetStreamPlay::RenderBackground, p) != 0)
        p->m_render_pending = false;
    return 0;
}

int CNetStreamPlay::TimeLineRenderWithCurrentPictureWorkItem(void* self)
{
    CNetStreamPlay* p = static_cast<CNetStreamPlay*>(self);
    if (sl_task_add(&CNetStreamPlay::RenderWithCurrentPictureWorkItem, p) != 0)
        p->m_render_pending = false;
    return 0;
}

int CNetStreamPlay::TimeLineRenderWithBlackWorkItem(void* self)
{
    CNetStreamPlay* p = static_cast<CNetStreamPlay*>(self);
    if (sl_task_add(&CNetStreamPlay::RenderWithBlackWorkItem, p) != 0)
        p->m_render_pending = false;
    return 0;
}

// ------------------------------------------------------ synchronous group

void CNetStreamPlay::SetSyncOwner(void* group)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_pSyncPlayInstance = group;
}

void CNetStreamPlay::SyncAnnounced(unsigned long long* time, bool* key)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    *time = m_sync_first_time;
    *key = m_sync_first_is_key;
}

bool CNetStreamPlay::TryMarkRenderBusy()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_render_pending)
        return false;
    m_render_pending = true;
    return true;
}

// ------------------------------------------------------------ start, stop

int CNetStreamPlay::StartPlay()
{
    const bool was_playing = m_playing.exchange(true);
    if (!was_playing)
        ++s_total_player;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_play_mode == WJ_MODE_BLACK) {
        TriggerRenderWithoutLock();
        return 0;
    }
    bool background = false;
    if (!was_playing) {
        // A start while playing leaves the picture on show alone: a render
        // step may be drawing it.
        std::lock_guard<std::mutex> picture_lock(m_picture_mutex);
        if (m_background && !InGroup()) {
            if (m_current != m_background)
                DiscardPictureWithoutLock(m_current);
            m_current = m_background;
            ++m_picture_serial;
            background = true;
        }
    }
    if (background)
        TriggerRenderWithoutLock();
    StartDecodeWithoutLock();
    return 0;
}

int CNetStreamPlay::StopPlay()
{
    if (!m_playing)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_playing = false;
        if (!InGroup()) {
            // Pending timer entries run once now, so their render steps end.
            if (CSysMMTimerMngr* timer = CSysMMTimerSingleton::peek())
                timer->NotifyStopPlay(this);
        }
    }
    // The feeder first: a reader reaching the end meanwhile may still hand
    // out a render step, which the wait below then sees.
    WaitFeederStopped();
    WaitTasksIdle();
    CloseSound();
    Tidy();
    if (--s_total_player == 0) {
        s_lack_resource = 0;
        std::lock_guard<std::mutex> lock(s_mutex_has_send_to_app);
        s_has_send_to_app = 0;
    }
    return 0;
}

int CNetStreamPlay::SetPlayMode(int mode, int value)
{
    if (m_bRealTime)
        return -1;
    if (mode == WJ_MODE_BLACK && m_play_mode != WJ_MODE_BLACK) {
        if (m_playing) {
            StopPlay();
            m_play_mode = WJ_MODE_BLACK;
            StartPlay();
        } else {
            m_play_mode = WJ_MODE_BLACK;
        }
        return 0;
    }
    if (m_playing && mode != m_play_mode) {
        if (mode == WJ_MODE_RESTART || mode == WJ_MODE_REVERSE) {
            const KeptState kept = KeepState();
            unsigned long long played = 0;
            const bool played_set = PlayedTime(&played);
            StopPlay();
            if (played_set) {
                ResumeFeederAt(played);
                // Until the new play shows its first picture, the played
                // time is where it goes on from, not "nothing played": a
                // second restart or a reverse in that moment goes on from
                // there too.
                std::lock_guard<std::mutex> lock(m_time_mutex);
                m_played_time = played;
                m_played_set = true;
            }
            if (mode == WJ_MODE_REVERSE) {
                std::lock_guard<std::mutex> lock(m_state_mutex);
                m_reverse = true;
            }
            StartPlay();
            RestoreState(kept);
        } else if (mode == WJ_MODE_PAUSE) {
            bool used;
            {
                std::lock_guard<std::mutex> lock(m_state_mutex);
                used = m_key_only_used;
            }
            if (used && m_kind == WJ_KIND_LOCAL_FILE)
                SetCurPlayedTime(GetCurPlayedTime());
            m_play_mode = WJ_MODE_PAUSE;
        } else {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            m_play_mode = mode;
            if (mode == WJ_MODE_STEP)
                m_single_step_pending = true;
        }
    }
    const int now = m_play_mode;
    const bool key_only = value == 0 && now >= WJ_MODE_FAST4 && now <= WJ_MODE_KEY_ONLY_LAST;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_key_only = key_only;
    if (key_only)
        m_key_only_used = true;
    // A paused instance has no step under way: the new mode (or the single
    // step) starts one.
    WakeRenderWithoutLock();
    return 0;
}

int CNetStreamPlay::GetPlayMode()
{
    return m_play_mode;
}

unsigned long long CNetStreamPlay::GetCurPlayedTime()
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    return m_played_time;
}

int CNetStreamPlay::GetPlayedState(unsigned long long* time, bool tell)
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    if (time)
        *time = m_played_time;
    if (m_picture_on_show)
        return 2;
    if (tell)
        m_tell_on_show = true;
    return m_played_set ? 1 : 0;
}

bool CNetStreamPlay::PlayedTime(unsigned long long* time)
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    *time = m_played_time;
    return m_played_set;
}

int CNetStreamPlay::ClearFrameBuffer()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_queue.Clear();
    for (__WJ_PICTURE_S__* p : m_pictures)
        WJFreePicture(p);
    m_pictures.clear();
    // Only a picture being decoded right now is thrown away with them.
    if (m_decode_busy)
        m_discard_next = true;
    return 0;
}

int CNetStreamPlay::ClearTime()
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    m_played_time = 0;
    m_played_set = false;
    m_picture_on_show = false;  // the played time no longer stands for it
    m_render_meter = Meter();
    m_input_meter = Meter();
    return 0;
}

int CNetStreamPlay::ClearFlag(_WJPLAY_FLAG_)
{
    return 0;
}

int CNetStreamPlay::GetFrameRate()
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    return static_cast<int>(m_render_meter.published.frames);
}

int CNetStreamPlay::GetBitRate()
{
    std::lock_guard<std::mutex> lock(m_time_mutex);
    return static_cast<int>(m_render_meter.published.bits_per_second);
}

int CNetStreamPlay::GetFrameInfo(WJPlayFrameInfo* info)
{
    if (!info)
        return -1;
    std::lock_guard<std::mutex> lock(m_time_mutex);
    *info = m_render_meter.published;
    return 0;
}

int CNetStreamPlay::GetNetFrameInfo(WJPlayFrameInfo* info)
{
    if (!info)
        return -1;
    std::lock_guard<std::mutex> lock(m_time_mutex);
    std::memset(info, 0, sizeof(*info));
    info->frames = m_input_meter.published.frames;
    info->bits_per_second = m_input_meter.published.bits_per_second;
    return 0;
}

// -------------------------------------------------- picture callback, BMP

namespace {

int32_t read_i32(const unsigned char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int16_t read_i16(const unsigned char* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A background picture from a 24-bit uncompressed BMP file image.
__WJ_PICTURE_S__* picture_from_bmp(const unsigned char* bmp, int length)
{
    if (!bmp || length < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        return nullptr;
    const int32_t width = read_i32(bmp + 18);
    const int32_t height = read_i32(bmp + 22);
    if (width <= 0 || height == 0 || height == INT32_MIN || read_i16(bmp + 26) == 0 || read_i16(bmp + 28) != 24 ||
        read_i32(bmp + 30) != 0)
        return nullptr;
    const int32_t rows = height < 0 ? -height : height;
    const long long need = 54 + static_cast<long long>(width) * 3 * rows;
    if (need > length)
        return nullptr;  // the image is shorter than its header says
    __WJ_PICTURE_S__* p = wj_picture_alloc(width, rows);
    if (!p)
        return nullptr;
    // libyuv flips bottom-up rows itself when given a negative height.
    if (libyuv::RGB24ToI420(bmp + 54, width * 3, p->dec.y, p->dec.y_stride, p->dec.u, p->dec.uv_stride, p->dec.v,
                            p->dec.uv_stride, width, height < 0 ? rows : -rows) != 0) {
        WJFreePicture(p);
        return nullptr;
    }
    wj_frame_set_magic(&p->head);
    p->head.FrameType = WJ_FRAME_I;
    p->head.EncodeType = WJ_VCODEC_H264_1;
    p->head.VideoHead.Width = static_cast<uint16_t>(width);
    p->head.VideoHead.Height = static_cast<uint16_t>(rows);
    p->head.VideoHead.FrameRate = 25;
    p->dec.format = 1;
    p->dec.matrix = WJ_MATRIX_BT601;  // what libyuv's conversion above uses
    return p;
}

}  // namespace

int CNetStreamPlay::RegisterPictureCallback(const PictureCallbackParam* param)
{
    __WJ_PICTURE_S__* fresh = nullptr;
    if (param) {
        m_render.SetPictureCallback(param->callback, param->user);
        fresh = picture_from_bmp(param->background, param->background_length);
    }
    {
        // A render step drawing the old background frees it when done.
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        if (m_current == m_background)
            m_current = nullptr;
        DiscardPictureWithoutLock(m_background);
        m_background = fresh;
        ++m_picture_serial;
    }
    WakeRender();
    return 0;
}
