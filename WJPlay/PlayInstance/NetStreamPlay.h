#pragma once
// The whole pipeline of a video player: an input queue of private frames, one
// decode task at a time, a short list of decoded pictures, pacing on a time
// line, a render step, sound, snapshots and local recording. The live-stream
// instance; the file, decode-only and thumbnail instances derive from it.
//
// Locks, in the order they may be taken: the state mutex (queue, picture
// list, flags, time line, recording), then the time mutex (played time,
// statistics) or the picture mutex (current and background pictures); the
// render mutex (the render part's) is taken without the state mutex held,
// and a view's own lock comes after it; the timer manager's mutex comes last.
// No callback of the application runs while one of these is held, except the
// recording's messages (31, 32, 37, day change) under the state mutex; a callback
// may therefore call back into its own instance (picture size, fisheye mode,
// texts) but never stop it from a decode task or a render step.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "AudioRenderWrapper.h"
#include "FrameQueue.h"
#include "PlayInstance.h"
#include "PlayTimeLine.h"
#include "VideoDecodeWrapper.h"
#include "VideoRenderWrapper.h"
#include "WJBmpImagePool.h"
#include "WJPicturePool.h"
#include "sl_event.h"

class CBaseRecordFile;

// Play modes.
enum : int {
    WJ_MODE_NORMAL = 1,
    WJ_MODE_RESTART = 2,
    WJ_MODE_PAUSE = 3,
    WJ_MODE_SLOW2 = 4,
    WJ_MODE_SLOW16 = 7,
    WJ_MODE_FAST2 = 16,
    WJ_MODE_FAST4 = 17,
    WJ_MODE_FAST16 = 19,
    WJ_MODE_KEY_ONLY_LAST = 20,
    WJ_MODE_STEP = 48,
    WJ_MODE_BLACK = 49,
    WJ_MODE_REVERSE = 50,
};

// Message codes.
enum : unsigned {
    WJ_MSG_MORE_DATA = 1,
    WJ_MSG_END = 11,
    WJ_MSG_NO_RESOURCE = 21,
    WJ_MSG_RECORD_NOT_CREATED = 31,
    WJ_MSG_RECORD_NOT_WRITTEN = 32,
    WJ_MSG_FROM_GROUP = 33,
    WJ_MSG_FISHEYE_ON = 34,
    WJ_MSG_FISHEYE_OFF = 35,
    WJ_MSG_PICTURE_ON_SHOW = 36,
    // A recording or a conversion goes on in a new file: its pictures
    // changed to a codec its AVI or MP4 file cannot hold.
    WJ_MSG_RECORD_NEW_CODEC_FILE = 37,
};

class CNetStreamPlay : public CPlayInstance {
public:
    CNetStreamPlay();
    ~CNetStreamPlay() override;

    // ---- input (queue, limits, flow control)
    int SetNetPlayBufNum(int frames) override;
    int GetNetPlayBufNum() override;
    int InputNetFrame(__WJ_FRAME_S__* frame, int length) override;
    int SetCushionRange(signed char enable, int ms) override;

    // ---- messages
    int SetCallbackMessage(void* window, unsigned message, void* user) override;
    int SetCallbackMessageEx(WJPlayMessageCallback callback, void* user) override;
    int SetCrossDayCallbackMessageEx(WJPlayMessageCallback callback, void* user) override;

    // ---- play, pacing, modes
    int StartPlay() override;
    int StopPlay() override;
    int SetPlayMode(int mode, int value) override;
    int GetPlayMode() override;
    unsigned long long GetCurPlayedTime() override;
    // A played time is set once the first frame since the start (a seek or
    // a restart is a stop and a start) goes to be decoded; a picture is on
    // show once a render step has put the first picture since then on show
    // (the picture before a seek, still on the view until then, is not the
    // play's). Message 36, when asked for, comes from that render step.
    int GetPlayedState(unsigned long long* time, bool tell) override;
    int ClearFrameBuffer() override;
    int ClearTime() override;
    int ClearFlag(_WJPLAY_FLAG_) override;
    int GetFrameRate() override;
    int GetBitRate() override;
    int GetFrameInfo(WJPlayFrameInfo* info) override;
    int GetNetFrameInfo(WJPlayFrameInfo* info) override;
    int RegisterPictureCallback(const PictureCallbackParam* param) override;
    int RegisterManyCallbacks(const WJPlayManyCallbacksParam* block) override;

    // ---- sound
    int OpenSound() override;
    int CloseSound() override;
    int SetPlayVolume(int volume) override;
    int GetPlayVolume() override;
    int SetMute(bool mute) override;
    int GetMute() override;

    // ---- view and render
    int SetPlayWnd(void* view) override;
    int SetPlayWndEx(void* view, const WJPlayPlayWndParam* param) override;
    int GetPlayPicSize(int* width, int* height) override;
    int SetOsdString(int position, const __osd_info_t& item) override;
    int RemoveOsdstring(int position) override;
    int GetAllOsdstring(__osd_info_t* items, bool* present) override;
    int RegisterDrawFun(WJPlayDrawCallback callback, void* user, void* view) override;
    int AdjustViewArea(int a, int b, int c, int d) override;
    int RenderActualProportion(int mode) override;
    int RegisterSdkwrapperDrawCallback(WJPlaySdkwrapperDrawCallback callback, void* user) override;
    int UploadPictureFromMemory(const char* data, int length) override;
    int DeletePicture(int index) override;
    int SetColor(const wj_color* color) override;
    int DrawLine(const wj_rect* rects, int count) override;
    int DrawRect(const wj_rect* rects, int count) override;
    int DrawSolidRect(const wj_rect* rects, int count, float alpha) override;
    int DrawHollowCircle(const wj_rect* rects, int count) override;
    int DrawText(const char* text, const wj_rect* rect) override;
    int DrawPicture(int index, const wj_rect* rect, float alpha) override;
    int FishSetMode(wjFISHEYE_COMB_TYPE_E mode) override;
    int FishControl(_FISH_CONTROL_REQ_S_* request) override;
    int RegisterBeforeRenderCallback(WJPlayRenderBeforeCallback callback, void* user) override;
    int SetZoomCallback(const WJPlayZoomCallbackParam* param) override;
    void Reserved5(int) override;

    // ---- synchronous group: what the group's time-line task uses
    // The group this instance belongs to (null: none). While it is set the
    // instance announces its pictures instead of pacing them.
    void SetSyncOwner(void* group);
    void* SyncOwner() const { return m_pSyncPlayInstance.load(); }
    // Set while a picture is at the head of the picture list or the end was reached.
    sl_event* SyncEvent() { return &m_sync_event; }
    // The announced picture: its Time (all ones: none) and whether it is an 'I' frame.
    void SyncAnnounced(unsigned long long* time, bool* key);
    // Marks a render step pending (the group's busy mark) unless one is; the
    // render steps clear it when done. False when one is pending already.
    bool TryMarkRenderBusy();
    void SendMsgToPlayWnd(unsigned code) { SendMessage(code); }

    // The render part (tests and diagnostics).
    VideoRenderWrapper& RenderPart() { return m_render; }
    int GetPlayFileTimeRange(unsigned long long& begin, unsigned long long& end) override;

    // ---- snapshots
    int CapturePicture(const char* path) override;
    int CapturePictureBuf(WJPlayCaptureBufCallback callback, void* user, int format) override;
    int CapturePictureEx(const _CapturePictureParamEx_* param) override;
    int SetCapturePictureCallback(WJPlayCapturePictureCallback callback, void* user, int format) override;
    // Encodes and delivers one picture (formats by extension for files):
    // BMP, PNG, JPEG 2000, raw RGB24 (B,G,R like BMP) or raw YUV 4:2:0.
    static bool SaveImageWithoutLock(const __WJ_DEC_FRAME_S__* picture, _CAPTURE_CALLBACK_PARAM_& request);
    static bool process_yuv_to_picture(const __WJ_DEC_FRAME_S__* picture, _CAPTURE_CALLBACK_PARAM_& request,
                                       int format);
    // The picture format a snapshot path's extension asks for.
    static int FormatOfPath(const char* path);
    static void inter_capture_callback_function(__WJ_PICTURE_S__* picture,
                                                std::vector<_CAPTURE_PICTURE_INFO_*>* requests, void* user);
    void inter_capture_callback_fun(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests);

    // ---- local recording
    int StartlocalrecordFile(WJFILE_INFO* info) override;
    int StartlocalrecordFileEx(WJFILE_INFO_EX* info) override;
    int StopLocalRecord(unsigned long long& begin, unsigned long long& end) override;
    int SwitchRecordFile(const char* path, int value) override;
    int LocalRecordRunning() override;
    // The name of the file that follows a recording's path at a frame time:
    // "<base>_YYYY-MM-DD-hh-mm-ss.<ext>" (UTC); empty without an extension.
    static std::string SplitName(const std::string& path, unsigned long long time_us);
    // The same name, or, where a file of that name is on disk, with a
    // counter before its extension ("<base>_YYYY-MM-DD-hh-mm-ss_1.<ext>"):
    // the name of a new file that replaces none.
    static std::string UnusedSplitName(const std::string& path, unsigned long long time_us);

    // The decode task's source of frames; true when input may resume.
    virtual bool GetFrame(__WJ_FRAME_S__*& frame);

    // ---- pool tasks and timer callbacks
    static long DecodeWorkItem(void* self);
    static long RenderWorkItem(void* self);
    static int TimeLineRenderWorkItem(void* self);
    static long RenderWithCurrentPictureWorkItem(void* self);
    static long RenderWithBlackWorkItem(void* self);
    static long RenderBackground(void* self);
    static long RenderWithBackgoundworkItem(void* self);
    static int TimeLineRenderWithCurrentPictureWorkItem(void* self);
    static int TimeLineRenderWithBlackWorkItem(void* self);

    int RenderWithCurrentPicture();
    int RenderWithBlack();
    int DrawLoading();

    // ---- process-wide resource state
    static std::atomic<long long> s_lack_resource;
    static long long s_has_send_to_app;
    static std::mutex s_mutex_has_send_to_app;
    static std::atomic<long long> s_total_player;
    static std::atomic<int> s_nDrawType;

    // Frees a picture record (and the hardware frame it holds).
    static void WJFreePicture(__WJ_PICTURE_S__* picture);

    // For tests and diagnostics.
    // Render steps run so far (every kind).
    unsigned long long RenderSteps() const { return m_render_steps.load(); }
    size_t WaitingPictures();
    bool DecodeBusy();
    bool RenderPending();
    int QueueLimit();
    int CushionMs() const { return m_cushion_ms; }
    bool RealTime() const { return m_bRealTime; }

protected:
    // Delivers a copy of the picture on show as the request asks (its
    // value becomes the picture's time); -1 without a picture.
    int SaveCurrentPicture(_CAPTURE_CALLBACK_PARAM_ request);
    // Frees the queue, the pictures and the per-play state (under the state mutex).
    void Tidy();
    void TidyWithoutLock();
    // Waits until no decode task and no render step of this instance remains.
    void WaitTasksIdle();

    // Decodes one frame (or drains one picture after the end); true when the
    // same task goes on with the next one (decode busy stays set).
    bool Decode();
    void Render();
    // Schedules the next render step; the state mutex is held. A playing
    // instance with nothing to take (no picture waits, or it is paused on
    // one) schedules none until something wakes it.
    int TriggerRenderWithoutLock();
    // Something a render step serves changed (a snapshot request, the play
    // mode, the view wants the picture again, the background): a render step
    // runs soon, at most one per re-check period for such reasons.
    void WakeRender();
    void WakeRenderWithoutLock();
    static void WakeFromRender(void* self);
    // Starts a decode task when the instance may decode; the state mutex is held.
    void StartDecodeWithoutLock();
    // Hands a render step to the pool; render pending must be set. False when refused.
    bool HandRenderToPool(long (*task)(void*));
    // Updates the render part; a failed update counts as a shortage.
    // fresh: a picture not handed on before (the picture callback sees it);
    // otherwise only the snapshot requests are served and the view redrawn
    // when it needs it.
    int UpdateRender(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests, bool fresh = true);

    void SendMessage(unsigned code);
    void SendNoResourceOnce();
    static void CountShortage(const char* what);

    // The played time; false while nothing was played since the start, the
    // last seek or the last clear (GetCurPlayedTime then says 0, as it does
    // for a picture at time 0).
    bool PlayedTime(unsigned long long* time);
    // The played time as the drop control frame sees it; the picture mutex is taken.
    unsigned long long PlayedTimeForDrop();
    // The instance has somewhere to show pictures (a view or a picture callback).
    bool HasOutput() const { return m_render.HasOutput(); }
    bool InGroup() const { return m_pSyncPlayInstance.load() != nullptr; }
    // The render whose primitive draw callback runs on this thread when it
    // is this instance's (its render step then holds the render mutex and
    // the context); null otherwise.
    CBaseRender* DrawingRender();

    // Records one frame that passes through the instance into the running
    // recording, unless the recording takes its frames from the source
    // (the state mutex is held).
    void RecordWithoutLock(const __WJ_FRAME_S__* frame);
    // Records one frame into the running recording (the state mutex is held).
    void RecordFrameWithoutLock(const __WJ_FRAME_S__* frame);
    // Keeps a copy of a frame the decode task took from the queue while no
    // picture of the play is on show yet, from the first key frame taken on
    // (the state mutex is held).
    void KeepTakenWithoutLock(const __WJ_FRAME_S__* frame);
    // Frees the frames kept so and keeps no more until the next start (the
    // state mutex is held).
    void EndKeepingTakenWithoutLock();
    // Opens the recording and starts it (state mutex held): a recording asked
    // for before the play's first picture is on show begins with the frames
    // the decode task took meanwhile; mode 0 takes the frames already queued
    // too.
    int StartRecordingWithoutLock(const char* record_path, const char* picture_path, int mode, bool refuse_variant,
                                  const backupspecialinfo_t* backup);
    bool RecordingWithoutLock() const { return m_recording && m_record_file != nullptr; }
    // Writes a frame to the recording, reporting failures and day changes;
    // the bytes written. A file that refuses the bytes ends the recording
    // there (message 32 once; nothing is written after it).
    long long WriteRecordFrameWithoutLock(const __WJ_FRAME_S__* frame);
    // Closes a file of the recording (path: its name, frames: how many it
    // took) and destroys it; begin and end, when given, take its time range.
    // A file that is not whole stays under its name only when other players
    // read it as it is; otherwise it is put aside under a name that says so,
    // or removed when it holds no frame. True when it is whole.
    static bool CloseRecordingFile(CBaseRecordFile* file, const std::string& path, unsigned long long frames,
                                   unsigned long long* begin = nullptr, unsigned long long* end = nullptr);
    // The next file of the recording (named path) takes the place of the one
    // open, which is closed; when that one cannot be finished the recording
    // ends there (message 32) and the next file goes too.
    void ReplaceRecordingFileWithoutLock(CBaseRecordFile* next, const std::string& path);
    // Opens the next file of the recording; null (message 31 sent) on failure.
    CBaseRecordFile* OpenRecordingFile(const std::string& path);
    // The picture of a recording's first key frame.
    void TakeFirstKeyPicture(const __WJ_FRAME_S__* frame);
    void SendCrossDay();

    // The steps of the pipeline, in the order a frame makes them: read from
    // a file by a file play's reader, before it goes into the queue; taken
    // from the queue by the decode task, before it is decoded; its picture
    // put in the list to be shown; a picture put on show by a render step.
    // Beside them, on the caller's thread: a recording's start has looked at
    // the play and found nothing on show (a file play's, which then takes
    // the frames that pass through), and is about to take effect.
    enum class PlayStep { kFrameRead, kFrameTaken, kPictureQueued, kPictureShown, kRecordingLooked };
    // Called by the task or caller that made a step, with no lock of the
    // play held (the clip mutex at a recording's look). Nothing here: a
    // test's instance holds the thread there to look at the play at that
    // moment (and stops its play in its own destructor).
    virtual void Step(PlayStep /*step*/) {}

    // Before the stop waits for the decode task and the render step: the file
    // instances wait here for their reader, so nothing is fed meanwhile.
    virtual void WaitFeederStopped() {}
    // Between the stop and the start of a restart (modes 2 and 50): a file
    // instance moves its reader back to the played time, so the read-ahead
    // the stop freed is read again.
    virtual void ResumeFeederAt(unsigned long long /*time*/) {}

    // The decode task has work: a frame queued, or a decoder to drain after
    // the end marker. The state mutex is held.
    bool DecodeWorkWithoutLock() const { return !m_queue.Empty() || (m_end_reached && !m_drained); }
    // The end of the stream is reached once every picture was decoded and
    // shown: a group member announces it; otherwise true is returned once,
    // and the caller sends message 11 after releasing the state mutex.
    bool EndReachedWithoutLock();
    // Makes the picture record of a decoded picture (or hands it to the
    // capture callback); null when nothing is to be shown.
    __WJ_PICTURE_S__* PictureOfDecoded(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec);
    // Puts a decoded picture behind those waiting to be shown (or frees it
    // when the pictures are being cleared), and has it drawn. drained: it
    // came out after the last frame of the stream. The state mutex is held.
    void QueuePictureWithoutLock(__WJ_PICTURE_S__* picture, bool drained);
    // Frees a picture that is no longer current or background; one the render
    // step draws right now is freed by it when the draw is done. The picture
    // mutex is held.
    void DiscardPictureWithoutLock(__WJ_PICTURE_S__* picture);
    // The render step is done drawing: frees what was discarded meanwhile.
    void EndDrawing();

    // The play state a restart keeps (mode 2 and 50, seeks).
    struct KeptState {
        bool sound = false;
        bool key_only = false;
        bool key_only_used = false;
        int mode = WJ_MODE_NORMAL;
        int volume = 50;
        int mute = 0;
    };
    KeptState KeepState();
    // with_mode false: all but the mode (one set before the start stays).
    void RestoreState(const KeptState& s, bool with_mode = true);

    // Input without the interface's result folding: *queued tells whether the
    // frame went into the queue.
    int InputFrame(__WJ_FRAME_S__* frame, int length, bool* queued);

    void CountInput(const __WJ_FRAME_S__* frame);
    void CountRendered(const __WJ_PICTURE_S__* picture);

    // ---- members
    uint64_t m_picture_limit = 2;
    uint64_t m_queue_limit = 250;
    // Queued bytes beyond which a feeder is asked to wait (below half of
    // them, and 99 frames, it may go on): a file play's reader waits sooner.
    long long m_pause_bytes = CFrameQueue::kPauseBytes;
    std::atomic<bool> m_bRealTime{true};
    std::atomic<bool> m_playing{false};
    bool m_sound_open = false;
    std::atomic<int> m_play_mode{WJ_MODE_NORMAL};
    std::atomic<bool> m_key_only{false};
    bool m_key_only_used = false;
    VideoDecodeWrapper m_decoder;

    std::mutex m_state_mutex;
    CFrameQueue m_queue;
    std::deque<__WJ_PICTURE_S__*> m_pictures;
    // Set under the state mutex; read without it by the stop's wait.
    std::atomic<bool> m_decode_busy{false};
    std::atomic<bool> m_render_pending{false};
    bool m_recheck_pending = false;
    bool m_render_wake = false;               // a render step is wanted though nothing is to be taken
    unsigned long long m_last_render_ms = 0;  // when the last render step ended (timer clock)
    std::atomic<unsigned long long> m_render_steps{0};
    bool m_first_picture_decoded = false;
    bool m_backlog = false;
    bool m_end_reached = false;
    bool m_end_signalled = false;
    bool m_drained = false;  // the decoder gave out every picture after the end
    bool m_discard_next = false;
    bool m_single_step_pending = false;
    WJTimeLineState m_timeline;

    std::mutex m_time_mutex;
    unsigned long long m_played_time = 0;
    bool m_played_set = false;  // m_played_time holds a time (a picture's time may be 0)
    bool m_picture_on_show = false;  // a picture was put on show since the start
    bool m_tell_on_show = false;     // message 36 is wanted at the next picture put on show
    std::atomic<int> m_cushion_ms{100};

    // The records of decoded pictures (closed by the destructor; a record
    // still out then frees itself when it comes back).
    CWJPicturePool* m_picture_pool = new CWJPicturePool;
    // The picture callback's image (closed by the destructor like the
    // records): taken under the state mutex, by the decoding worker for a
    // picture that goes into an empty list, by the render step for the
    // picture it takes when that one has none; its own mutex comes last.
    CWJBmpImagePool* m_image_pool = new CWJBmpImagePool;

    std::mutex m_picture_mutex;
    __WJ_PICTURE_S__* m_current = nullptr;
    __WJ_PICTURE_S__* m_background = nullptr;
    __WJ_PICTURE_S__* m_black = nullptr;
    // Changes whenever the current or the background picture changes, or the
    // background is put on show; a render step draws a picture only when it
    // differs from what it drew last, or when the view needs it again.
    unsigned long long m_picture_serial = 1;
    unsigned long long m_drawn_serial = 0;   // render steps only
    __WJ_PICTURE_S__* m_drawing = nullptr;   // the picture a render step draws
    std::vector<__WJ_PICTURE_S__*> m_parked;  // discarded while drawn

    AudioRenderWrapper m_audio;
    VideoRenderWrapper m_render;

    std::mutex m_message_mutex;
    void* m_message_window = nullptr;
    unsigned m_message_number = 0;
    void* m_message_user = nullptr;
    WJPlayMessageCallback m_message_callback = nullptr;
    WJPlayMessageCallback m_crossday_callback = nullptr;
    void* m_crossday_user = nullptr;

    uint32_t m_last_frame_no = 0;
    bool m_have_last_frame_no = false;
    int m_log_channel = -1;

    // Recording (state mutex).
    CBaseRecordFile* m_record_file = nullptr;
    std::atomic<int> m_record_mode{0};  // written under the state mutex
    bool m_recording = false;
    // Set by a file play around a recording's start that takes the frames
    // that pass through because nothing was on show when it looked: the
    // start is refused (kRecordShownMeanwhile) once a picture is on show,
    // and the file play records the clip of that picture instead.
    static const int kRecordShownMeanwhile = -2;
    bool m_record_unless_shown = false;
    // The frames the decode task took from the queue since the start, from
    // the first key frame among them, while no picture of the play was on
    // show: copies, so that a recording asked for before the first picture is
    // on show begins with the play's first frame (the frames the queue still
    // holds follow them). The first key frame is kept whatever its size (up
    // to the largest frame a play takes). No more are kept once a picture is
    // on show, or when the frames after that key frame would pass
    // kTakenKeptBytes (an instance whose pictures never go on show), until
    // the next start.
    static constexpr long long kTakenKeptBytes = 32ll * 1024 * 1024;
    std::vector<__WJ_FRAME_S__*> m_taken_kept;
    long long m_taken_kept_bytes = 0;  // of the frames after the first
    bool m_keep_taken = true;
    // The recording is fed from the source file by the file instance, not
    // with the frames that pass through.
    bool m_record_from_source = false;
    bool m_switch_pending = false;
    bool m_first_key_pending = true;
    int m_switch_value = 1;
    std::string m_switch_path;
    unsigned long long m_size_limit = 0;
    unsigned long long m_bytes_written = 0;
    std::string m_record_path;
    std::string m_picture_path;
    std::string m_pending_picture_path;
    std::unique_ptr<backupspecialinfo_t> m_backup_copy;
    // The name of the file open now and the frames written to it.
    std::string m_record_file_path;
    unsigned long long m_record_file_frames = 0;
    // A file of the recording refused a frame or could not be finished: the
    // recording writes nothing more, and its stop reports the failure.
    bool m_record_failed = false;

    // Snapshots.
    std::mutex m_capture_mutex;
    std::vector<_CAPTURE_PICTURE_INFO_*> m_capture_requests;
    std::atomic<WJPlayCapturePictureCallback> m_capture_callback{nullptr};
    std::atomic<void*> m_capture_user{nullptr};
    std::atomic<int> m_capture_format{0};

    // Synchronous group.
    std::atomic<void*> m_pSyncPlayInstance{nullptr};
    sl_event m_sync_event;
    unsigned long long m_sync_first_time = ~0ull;
    bool m_sync_ready = false;
    bool m_sync_first_is_key = false;

    __WJ_FRAME_S__* m_last_i_frame = nullptr;
    bool m_reverse = false;
    bool m_drop_until_played = false;
    std::atomic<bool> m_background_shown{false};

    // Render statistics (time mutex).
    struct Meter {
        unsigned long long start_ms = 0;
        uint32_t frames = 0;
        unsigned long long bytes = 0;
        uint32_t last_no = 0;
        bool have_last_no = false;
        uint8_t key_types[2] = {0, 0};
        WJPlayFrameInfo published = {0, 0, 0, 0, 0, 0};
    } m_render_meter, m_input_meter;
};
