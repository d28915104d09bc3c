// CNetStreamPlay: construction, tidying, messages, sound and view forwarding.
#include "NetStreamPlay.h"
#include "SyncPlay.h"

#include <cstdio>
#include <cstring>

#include "BaseRecordFile.h"
#include "MonotonicClock.h"
#include "WJTiming.h"
#include "PlayGlobals.h"

// Process-wide counters and flags, shared by all instances.
std::atomic<long long> CNetStreamPlay::s_lack_resource{0};
long long CNetStreamPlay::s_has_send_to_app = 0;
// Guards s_has_send_to_app, so that SendNoResourceOnce tells the application at most once per
// process.
std::mutex CNetStreamPlay::s_mutex_has_send_to_app;
std::atomic<long long> CNetStreamPlay::s_total_player{0};
std::atomic<int> CNetStreamPlay::s_nDrawType{0};

CNetStreamPlay::CNetStreamPlay() : m_render(g_AppType)
{
    // These values are for the live stream; derived constructors change them after this one runs
    // (CNetFilePlay sets a queue limit of 10000 and turns real time off).
    m_kind = WJ_KIND_NET_STREAM;
    m_queue_limit = 250;
    m_bRealTime = true;
    m_black = wj_picture_black();
    // A manual-reset event, created unset; it is set when a picture heads the list or the end is
    // reached.
    sl_event_init(&m_sync_event, true, false);
    m_render.SetCaptureCallback(&CNetStreamPlay::inter_capture_callback_function, this);
    m_render.SetWake(&CNetStreamPlay::WakeFromRender, this);
    Tidy();
}

CNetStreamPlay::~CNetStreamPlay()
{
    // From here on the render part has no wake callback into this instance while it is taken
    // apart.
    m_render.SetWake(nullptr, nullptr);
    // A group this instance belongs to lets it go first.
    if (void* group = SyncOwner())
        static_cast<CSyncPlay*>(group)->ForgetMember(this);
    // Nothing of this instance may run once it is gone. A derived instance
    // has stopped its feeder already; a render step handed out without a
    // play (the background at an end marker) is waited for too.
    CNetStreamPlay::StopPlay();
    WaitTasksIdle();
    Tidy();
    if (m_record_file)  // a recording never stopped ends here
        CloseRecordingFile(m_record_file, m_record_file_path, m_record_file_frames);
    m_record_file = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        // The current picture may be the background itself; in that case it is freed only once,
        // with the background.
        if (m_current != m_background)
            WJFreePicture(m_current);
        WJFreePicture(m_background);
        WJFreePicture(m_black);
        m_current = m_background = m_black = nullptr;
        // These pictures were discarded while a render step drew them; no render step runs now, so
        // they are freed here.
        for (__WJ_PICTURE_S__* p : m_parked)
            WJFreePicture(p);
        m_parked.clear();
    }
    m_picture_pool->Close();
    m_picture_pool = nullptr;
    m_image_pool->Close();
    m_image_pool = nullptr;
    sl_event_destroy(&m_sync_event);
}

// The global function is named with its scope, so this call reaches the library's function and not
// this static member of the same name.
void CNetStreamPlay::WJFreePicture(__WJ_PICTURE_S__* picture)
{
    ::WJFreePicture(picture);
}

void CNetStreamPlay::Tidy()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    TidyWithoutLock();
}

void CNetStreamPlay::TidyWithoutLock()
{
    // Called while no decode task and no render step runs (construction, the
    // stop after its wait, destruction): the busy and pending marks are the
    // tasks' own and are already clear. The decoder forgets the stream, so
    // nothing it held before a stop or a seek comes out after it.
    m_decoder.Flush();
    m_queue.Clear();
    for (__WJ_PICTURE_S__* p : m_pictures)
        WJFreePicture(p);
    m_pictures.clear();
    CFrameQueue::Free(m_last_i_frame);
    m_last_i_frame = nullptr;
    EndKeepingTakenWithoutLock();
    // Frames are kept again from the next start on, as EndKeepingTakenWithoutLock stopped that
    // keeping.
    m_keep_taken = true;
    m_picture_limit = 2;
    m_recheck_pending = false;
    m_first_picture_decoded = false;
    m_backlog = false;
    m_end_reached = false;
    m_end_signalled = false;
    m_drained = false;
    m_discard_next = false;
    m_single_step_pending = false;
    m_sound_open = false;
    m_timeline = WJTimeLineState();
    m_play_mode = WJ_MODE_NORMAL;
    m_key_only = false;
    m_key_only_used = false;
    m_last_frame_no = 0;
    m_have_last_frame_no = false;
    m_sync_ready = false;
    // All ones means no picture is announced.
    m_sync_first_time = ~0ull;
    m_sync_first_is_key = false;
    sl_event_reset(&m_sync_event);
    m_log_channel = -1;
    m_reverse = false;
    m_drop_until_played = false;
    // The time mutex is taken inside the state mutex, which is the lock order this class keeps.
    std::lock_guard<std::mutex> time_lock(m_time_mutex);
    m_played_time = 0;
    m_played_set = false;
    m_picture_on_show = false;
    m_render_meter = Meter();
    m_input_meter = Meter();
}

void CNetStreamPlay::DiscardPictureWithoutLock(__WJ_PICTURE_S__* picture)
{
    // Null and the shared black picture are ignored; the destructor frees the black picture.
    if (!picture || picture == m_black)
        return;
    // The picture a render step is drawing right now is parked, and EndDrawing frees it once the
    // draw is done.
    if (picture == m_drawing)
        m_parked.push_back(picture);
    else
        WJFreePicture(picture);
}

void CNetStreamPlay::EndDrawing()
{
    std::vector<__WJ_PICTURE_S__*> parked;
    {
        std::lock_guard<std::mutex> lock(m_picture_mutex);
        m_drawing = nullptr;
        // The parked pictures are swapped out under the lock and freed after it is released, so no
        // free runs with the picture mutex held.
        parked.swap(m_parked);
    }
    for (__WJ_PICTURE_S__* p : parked)
        WJFreePicture(p);
}

bool CNetStreamPlay::EndReachedWithoutLock()
{
    // The end needs all three conditions: the end marker was reached, the decoder gave out
    // everything it held, and no picture waits to be shown.
    if (!m_end_reached || !m_drained || !m_pictures.empty())
        return false;
    // A group member announces the end by setting its event with no picture time and does not
    // report the end itself; the group decides.
    if (InGroup()) {
        m_sync_first_time = ~0ull;
        m_sync_first_is_key = false;
        m_sync_ready = true;
        sl_event_set(&m_sync_event);
        return false;
    }
    // A render step still drawing the last picture reports it when done.
    if (m_end_signalled || m_render_pending)
        return false;
    m_end_signalled = true;
    return true;
}

void CNetStreamPlay::WaitTasksIdle()
{
    // Both marks are atomic and are polled without the state mutex, sleeping the stop poll period
    // between checks.
    while (m_decode_busy || m_render_pending)
        wj_sleep_ms(wj_timing().stop_poll_ms);
}

// ------------------------------------------------------------------ messages

int CNetStreamPlay::SetCallbackMessage(void* window, unsigned message, void* user)
{
    std::lock_guard<std::mutex> lock(m_message_mutex);
    m_message_window = window;
    m_message_number = message;
    m_message_user = user;
    return 0;
}

int CNetStreamPlay::SetCallbackMessageEx(WJPlayMessageCallback callback, void* user)
{
    {
        std::lock_guard<std::mutex> lock(m_message_mutex);
        m_message_callback = callback;
        m_message_user = user;
    }
    m_render.SetMessageCallback(callback, user);
    return 0;
}

int CNetStreamPlay::SetCrossDayCallbackMessageEx(WJPlayMessageCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_message_mutex);
    m_crossday_callback = callback;
    m_crossday_user = user;
    return 0;
}

void CNetStreamPlay::SendMessage(unsigned code)
{
    WJPlayMessageCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_message_mutex);
        // While a message window is set, SendMessage calls no callback.
        if (m_message_window)
            return;
        callback = m_message_callback;
        user = m_message_user;
    }
    if (callback)
        callback(code, user);
}

void CNetStreamPlay::SendNoResourceOnce()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex_has_send_to_app);
        // Once per process, not once per instance: after any instance has sent it, no other
        // instance sends it again.
        if (s_has_send_to_app)
            return;
        s_has_send_to_app = 1;
    }
    SendMessage(WJ_MSG_NO_RESOURCE);
}

void CNetStreamPlay::CountShortage(const char*)
{
    // The name passed in is not used; only the shared counter grows.
    ++s_lack_resource;
}

// --------------------------------------------------------------------- sound

int CNetStreamPlay::OpenSound()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    // Opening sound that is already open does nothing and succeeds.
    if (m_sound_open)
        return 0;
    if (m_audio.Start() != 0)
        return -1;
    m_sound_open = true;
    return 0;
}

int CNetStreamPlay::CloseSound()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_sound_open) {
        m_sound_open = false;
        m_audio.Stop();
    }
    return 0;
}

CNetStreamPlay::KeptState CNetStreamPlay::KeepState()
{
    KeptState s;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        s.sound = m_sound_open;
        s.key_only_used = m_key_only_used;
    }
    // The key-only flag and the mode are atomic and are read outside the state mutex.
    s.key_only = m_key_only;
    s.mode = m_play_mode;
    s.volume = GetPlayVolume();
    s.mute = GetMute();
    return s;
}

void CNetStreamPlay::RestoreState(const KeptState& s, bool with_mode)
{
    // When with_mode is false, a mode set before the start stays in place.
    if (with_mode)
        m_play_mode = s.mode;
    m_key_only = s.key_only;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_key_only_used = s.key_only_used;
    }
    // Volume and mute are restored only when sound was open; a closed sound stays closed.
    if (s.sound) {
        OpenSound();
        SetPlayVolume(s.volume);
        SetMute(s.mute != 0);
    }
}

int CNetStreamPlay::SetPlayVolume(int volume) { return m_audio.SetVolume(volume); }
int CNetStreamPlay::GetPlayVolume() { return m_audio.GetVolume(); }
int CNetStreamPlay::SetMute(bool mute) { return m_audio.SetMute(mute); }
int CNetStreamPlay::GetMute() { return m_audio.GetMute(); }

int CNetStreamPlay::GetPlayFileTimeRange(unsigned long long& begin, unsigned long long& end)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_record_file)
        m_record_file->GetTimeRange(begin, end);
    return -1;
}

int CNetStreamPlay::RegisterManyCallbacks(const WJPlayManyCallbacksParam* block)
{
    // A null block is accepted and does nothing.
    if (!block)
        return 0;
    m_decoder.SetDecodeCallback(block->video_decode, block->user);
    m_audio.SetCallbacks(*block);
    m_render.SetCallbacks(*block);
    return 0;
}

// -------------------------------------------------------------- diagnostics

size_t CNetStreamPlay::WaitingPictures()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    return m_pictures.size();
}

bool CNetStreamPlay::DecodeBusy() { return m_decode_busy; }
bool CNetStreamPlay::RenderPending()
{
    // Under the lock: a step that ends and schedules the next one clears and
    // sets the mark within one hold of it.
    std::lock_guard<std::mutex> lock(m_state_mutex);
    return m_render_pending;
}

int CNetStreamPlay::QueueLimit()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    return static_cast<int>(m_queue_limit);
}
