#include "LocalFilePlay.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "MonotonicClock.h"
#include "WJTiming.h"
#include "sl_task.h"
#include "wj_extra_data.h"

CLocalFilePlay::CLocalFilePlay()
{
    m_kind = WJ_KIND_LOCAL_FILE;
    m_bRealTime = false;
    m_queue_limit = 800;
    m_pause_bytes = CFrameQueue::kReadAheadBytes;
    sl_event_init(&m_convert_done, true, true);
}

CLocalFilePlay::~CLocalFilePlay()
{
    StopPlay();
    PlayConvertFileStop();
    WaitTasksIdle();
    ClosePlayFile();
    sl_event_destroy(&m_convert_done);
}

// ------------------------------------------------------------- opening

int CLocalFilePlay::OpenPlayFile(const char* path, const char* aux)
{
    if (m_converting)
        return -1;  // the converter reads the open file
    StopPlay();
    std::lock_guard<std::mutex> lock(m_source_mutex);
    return m_source.OpenSingle(path, aux);
}

int CLocalFilePlay::OpenPlayFileList(const char* entries, unsigned long count)
{
    if (m_converting)
        return -1;
    StopPlay();
    std::lock_guard<std::mutex> lock(m_source_mutex);
    return m_source.OpenList(reinterpret_cast<const WJPlayFileListEntry*>(entries), count);
}

int CLocalFilePlay::OpenPlayFileList(const WJPlayNewOpenPlayFileListExParam* param)
{
    if (m_converting)
        return -1;
    StopPlay();
    std::lock_guard<std::mutex> lock(m_source_mutex);
    return m_source.OpenList(param);
}

int CLocalFilePlay::OpenPlayFileList(const WJPlayNewOpenPlayFileListExParamV1* param)
{
    if (m_converting)
        return -1;
    StopPlay();
    std::lock_guard<std::mutex> lock(m_source_mutex);
    return m_source.OpenList(param);
}

int CLocalFilePlay::ClosePlayFile()
{
    if (m_converting)
        return 0;
    StopPlay();  // the reader must not be left with a closed file
    m_decoder.Reset();  // no decode task runs now
    std::lock_guard<std::mutex> lock(m_source_mutex);
    m_source.ClosePlayFile();
    return 0;
}

// ---------------------------------------------------------- play and stop

void CLocalFilePlay::StartReaderWithoutLock()
{
    if (m_reader_running || !m_playing)
        return;
    m_reader_running = true;
    if (sl_task_add(&CLocalFilePlay::ReadFrameWorkItem, this) != 0)
        m_reader_running = false;
}

int CLocalFilePlay::StartPlay()
{
    if (m_playing)
        return 0;
    if (m_converting)
        return -1;  // the converter has the file
    CNetStreamPlay::StartPlay();
    std::lock_guard<std::mutex> lock(m_state_mutex);
    StartReaderWithoutLock();
    return 0;
}

int CLocalFilePlay::StopPlay()
{
    return CNetStreamPlay::StopPlay();
}

void CLocalFilePlay::WaitFeederStopped()
{
    // Playing is cleared: the reader ends after the frame in hand. Only then
    // is the queue tidied, so nothing read before a seek survives it.
    std::unique_lock<std::mutex> lock(m_state_mutex);
    m_reader_done.wait(lock, [this] { return !m_reader_running; });
}

bool CLocalFilePlay::ReaderRunning()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    return m_reader_running;
}

bool CLocalFilePlay::GetFrame(__WJ_FRAME_S__*& frame)
{
    const bool resume = CNetStreamPlay::GetFrame(frame);
    if (resume) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        StartReaderWithoutLock();
    }
    return resume;
}

long CLocalFilePlay::ReadFrameWorkItem(void* self)
{
    if (self)
        static_cast<CLocalFilePlay*>(self)->ReadFrame();
    return 0;
}

void CLocalFilePlay::ReadFrame()
{
    bool ended = false;
    while (m_playing && !ended) {
        CatchUpClip();
        // The buffer lives as long as the instance; only this task fills it.
        __WJ_FRAME_S__* buf = nullptr;
        int len = 0;
        bool no_memory = false;
        long long passed_over = 0;
        {
            std::lock_guard<std::mutex> lock(m_source_mutex);
            CBaseRecordFile* file = m_source.File();
            const long long damaged = file ? file->DamagedFrames() : 0;
            const int r = file ? m_source.Buffer().Read(*file) : WJ_RECORD_FAIL;
            if (file)
                passed_over = file->DamagedFrames() - damaged;
            if (r == WJ_RECORD_OK) {
                buf = m_source.Buffer().Frame();
                len = m_source.Buffer().Length();
            } else if (r == WJ_RECORD_NO_MEMORY) {
                no_memory = true;
            } else {
                // The end of this file (or a read error): on to the next entry.
                ended = !m_source.OpenNextEntry();
            }
        }
        if (passed_over > 0)
            SayPassedOver(passed_over);
        if (ended) {
            InputNetFrame(nullptr, 0);
            break;
        }
        if (no_memory) {
            // No memory for a frame this large yet: it stays next, and is
            // read again shortly.
            wj_sleep_ms(wj_timing().reader_retry_ms);
            continue;
        }
        if (!buf)
            continue;
        Step(PlayStep::kFrameRead);
        bool queued = false;
        int r = InputFrame(buf, len, &queued);
        while (r == -1 && !queued && m_playing) {
            // No memory for the copy: try the same frame again shortly.
            wj_sleep_ms(wj_timing().reader_retry_ms);
            r = InputFrame(buf, len, &queued);
        }
        if (r != 0) {
            // Pause while the backlog is high: the decode side restarts
            // the reader. Decided under the state mutex, so a restart
            // asked for meanwhile is never lost.
            std::lock_guard<std::mutex> lock(m_state_mutex);
            if (r != -1 || m_backlog || !m_playing) {
                m_reader_running = false;
                m_reader_done.notify_all();
                return;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_reader_running = false;
    m_reader_done.notify_all();
}

void CLocalFilePlay::SayPassedOver(long long frames)
{
    // A recording of the frames that pass through the play (not a clip
    // read from the file) does not get them: each is said.
    bool recording;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        recording = RecordingWithoutLock() && !m_record_from_source;
    }
    for (; recording && frames > 0; --frames)
        SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
}

// --------------------------------------------------------------- queries

int CLocalFilePlay::GetPlayFileTimeRange(unsigned long long& begin, unsigned long long& end)
{
    std::lock_guard<std::mutex> lock(m_source_mutex);
    CBaseRecordFile* file = m_source.File();
    if (!file)
        return -1;
    file->GetTimeRange(begin, end);
    return 0;
}

int CLocalFilePlay::GetKeyFrameCount()
{
    std::lock_guard<std::mutex> lock(m_source_mutex);
    CBaseRecordFile* file = m_source.File();
    return file ? file->GetKeyFrameCount() : 0;
}

// ----------------------------------------------------------------- seeks

template <class Seek>
int CLocalFilePlay::Reposition(Seek seek)
{
    const KeptState kept = KeepState();
    EndClipPartBeforeSeek();
    StopPlay();
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        if (CBaseRecordFile* file = m_source.File())
            seek(file);
    }
    StartAfterSeek(kept);
    return 0;
}

void CLocalFilePlay::StartAfterSeek(const KeptState& kept)
{
    // Paused, the picture at the new place is shown as a step shows one: the
    // picture on show (and a snapshot of it) is never the one from before.
    // The step is set before the start, so the play never runs on past that
    // picture meanwhile; it turns into the pause once the picture is shown.
    const bool paused = kept.mode == WJ_MODE_PAUSE || kept.mode == WJ_MODE_STEP;
    if (paused) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_play_mode = WJ_MODE_STEP;
        m_single_step_pending = true;
    }
    StartPlay();
    RestoreState(kept, !paused);
}

int CLocalFilePlay::SetCurPlayedTime(unsigned long long time)
{
    return Reposition([time](CBaseRecordFile* file) { file->SeekByTime(time); });
}

int CLocalFilePlay::SeekByKeyFrameIndex(int index)
{
    return Reposition([index](CBaseRecordFile* file) { file->SeekByKeyFrameIndex(index); });
}

bool CLocalFilePlay::SeekListWithoutLock(unsigned long long time)
{
    CPlayFileList& list = m_source.List();
    m_source.ClosePlayFile();
    for (size_t i = 0; i < list.Count(); ++i) {
        const WJPlayFileListRecord& r = list.At(i);
        if (r.end <= time)
            continue;
        list.SetIndex(i);
        if (time < r.begin)
            time = r.begin;
        if (m_source.OpenPlayFile(r.path, r.aux) == 0) {
            m_source.File()->SeekByTime(time);
            return true;
        }
    }
    return false;
}

int CLocalFilePlay::SetCurPlayedTimeEx(unsigned long long time)
{
    size_t count;
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        count = m_source.List().Count();
    }
    if (count < 2)
        return SetCurPlayedTime(time);
    const KeptState kept = KeepState();
    EndClipPartBeforeSeek();
    StopPlay();
    bool opened;
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        opened = SeekListWithoutLock(time);
    }
    if (!opened)
        return 0;  // nothing could be opened: stopped, without a file
    StartAfterSeek(kept);
    return 0;
}

void CLocalFilePlay::ResumeFeederAt(unsigned long long time)
{
    // Play stopped: the reader goes back to the picture on show (the key
    // frame at or before it), wherever its read-ahead had got to.
    std::lock_guard<std::mutex> lock(m_source_mutex);
    if (m_source.List().Count() >= 2)
        SeekListWithoutLock(time);
    else if (CBaseRecordFile* file = m_source.File())
        file->SeekByTime(time);
}

// ------------------------------------------------------ local recording

namespace {

// How far before the picture on show the clip's key frame is looked for
// first; each further look goes twice as far back.
const unsigned long long kClipLookBackUs = 1000000;
// How many pictures past the first one not shown yet the end of a clip's
// part looks for pictures shown already (B-frames stored after it).
const size_t kClipReorderLook = 16;

bool shown_key_frame(const __WJ_FRAME_S__* frame)
{
    return frame->FrameType == WJ_FRAME_I && !(frame->Flags & WJ_FLAG_DECODE_ONLY);
}

}  // namespace

template <class Start>
int CLocalFilePlay::StartClip(Start start)
{
    bool recording;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        recording = m_recording;
    }
    if (recording)
        return start();  // a recording that runs is kept as it is
    std::string path, aux;
    size_t entries;
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        path = m_source.Path();
        aux = m_source.Aux();
        entries = m_source.List().Count();
    }
    const bool single = !path.empty() && entries < 2;
    std::lock_guard<std::mutex> clip_lock(m_clip_mutex);
    unsigned long long shown = 0;
    for (bool first_look = true;; first_look = false) {
        const bool on_show = PlayedTime(&shown);
        if (on_show && single && PlaceClipWithoutLock(path, aux, shown))
            break;
        // Nothing on show yet, or a list: the frames that pass through,
        // beginning with those the decode task took already. A picture of a
        // single file put on show before the start takes effect has left
        // them behind: the start is refused then, and the clip of that
        // picture is recorded instead.
        m_clip_file.reset();
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            m_record_unless_shown = single && !on_show && first_look;
        }
        Step(PlayStep::kRecordingLooked);
        const int result = start();
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            m_record_unless_shown = false;
        }
        if (result != kRecordShownMeanwhile)
            return result;
    }
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_record_from_source = true;  // before the start: the queued frames are not the clip
    }
    m_clip_path = path;
    m_clip_aux = aux;
    m_clip_hidden.clear();
    m_clip_last = 0;
    m_clip_after = 0;
    m_clip_jump = false;
    const int result = start();
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        recording = m_recording && result == 0;
        if (!recording)
            m_record_from_source = false;
    }
    if (!recording) {
        m_clip_file.reset();
        return result;
    }
    m_clip_running = true;
    CatchUpClipWithoutLock(true, shown, false);
    return result;
}

bool CLocalFilePlay::PlaceClipWithoutLock(const std::string& path, const std::string& aux, unsigned long long shown)
{
    int result;
    m_clip_file.reset(CPlayFileSource::OpenRecordFile(path.c_str(), true, aux.empty() ? nullptr : aux.c_str(), true,
                                                      nullptr, &result));
    if (!m_clip_file)
        return false;
    unsigned long long begin = 0, end = 0;
    m_clip_file->GetTimeRange(begin, end);
    // Containers seek to a key frame before, at or after the time asked
    // for: from a place before the picture on show, the frames up to it
    // tell which key frame is the last one at or before it. Each look that
    // finds none starts further back, the last at the file's start.
    for (unsigned long long back = 0;; back = back ? back * 2 : kClipLookBackUs) {
        const bool from_start = shown <= begin || shown - begin <= back;
        const unsigned long long at = from_start ? begin : shown - back;
        bool found = false;
        // A file cut between key frames starts with the key frame before
        // the cut, decoded but not shown: the pictures of its group come
        // from it, when no key frame shown comes before them.
        bool first = true;
        if (m_clip_file->SeekByTime(at) == WJ_RECORD_OK) {
            for (;;) {
                if (m_clip_buf.Read(*m_clip_file) != WJ_RECORD_OK)
                    break;
                const __WJ_FRAME_S__* frame = m_clip_buf.Frame();
                if (!wj_frame_is_video(frame->FrameType))
                    continue;
                const bool hidden_start = first && from_start && frame->FrameType == WJ_FRAME_I &&
                                          (frame->Flags & WJ_FLAG_DECODE_ONLY);
                first = false;
                if (frame->Time > shown)
                    break;
                if (shown_key_frame(frame) || hidden_start) {
                    m_clip_from = frame->Time;
                    m_clip_from_hidden = hidden_start;
                    found = true;
                }
            }
        }
        // Back to the same place: the clip is read from there on.
        if (found && m_clip_file->SeekByTime(at) == WJ_RECORD_OK) {
            m_clip_held = false;
            m_clip_ahead.clear();
            m_clip_passed_over = 0;
            m_clip_started = false;
            m_clip_shown = shown;
            return true;
        }
        if (from_start)
            return false;
    }
}

bool CLocalFilePlay::NextClipFrameWithoutLock()
{
    if (m_clip_held)
        return true;
    if (!m_clip_ahead.empty()) {
        const bool held = m_clip_buf.Assign(m_clip_ahead.front().data(), m_clip_ahead.front().size());
        m_clip_ahead.pop_front();
        m_clip_held = held;
        return held;
    }
    const long long damaged = m_clip_file->DamagedFrames();
    const int r = m_clip_buf.Read(*m_clip_file);
    m_clip_passed_over += m_clip_file->DamagedFrames() - damaged;
    if (r != WJ_RECORD_OK)
        return false;
    m_clip_held = true;
    return true;
}

bool CLocalFilePlay::RecordClipFrameWithoutLock(__WJ_FRAME_S__* frame, bool hidden)
{
    // Frames the reader passed over before this one (damaged, or larger
    // than a play takes) are left out of the clip: each is said.
    const long long passed_over = m_clip_passed_over;
    m_clip_passed_over = 0;
    if (m_clip_after != 0 && frame->Time <= m_clip_after)
        return false;  // recorded before the seek (and said then)
    for (long long n = passed_over; n > 0; --n)
        SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
    if (hidden) {
        frame->Flags |= WJ_FLAG_DECODE_ONLY;
        m_clip_hidden.insert(frame->Time);
    } else if (wj_frame_is_video(frame->FrameType) && frame->Time > m_clip_last) {
        m_clip_last = frame->Time;
    }
    std::lock_guard<std::mutex> lock(m_state_mutex);
    RecordFrameWithoutLock(frame);
    return true;
}

void CLocalFilePlay::CatchUpClipWithoutLock(bool on_show, unsigned long long target, bool part_ends)
{
    if (!m_clip_file)
        return;
    if (m_clip_jump) {
        if (!on_show)
            return;  // nothing shown at the new place yet
        m_clip_jump = false;
        if (target > m_clip_shown && !JumpClipWithoutLock(target))
            return;
    }
    if (target > m_clip_shown)
        m_clip_shown = target;
    for (;;) {
        if (!NextClipFrameWithoutLock()) {
            m_clip_file.reset();  // the file ends: the clip has all of it
            return;
        }
        __WJ_FRAME_S__* frame = m_clip_buf.Frame();
        const bool video = wj_frame_is_video(frame->FrameType);
        // A picture not shown yet waits; sound read with the pictures goes along.
        if (video && frame->Time > m_clip_shown) {
            if (part_ends && m_clip_started)
                EndClipPartWithoutLock();
            return;
        }
        m_clip_held = false;
        if (!m_clip_started) {
            const bool key = m_clip_from_hidden ? frame->FrameType == WJ_FRAME_I : shown_key_frame(frame);
            m_clip_passed_over = 0;  // before the clip
            if (!video || frame->Time != m_clip_from || !key)
                continue;  // before the clip's key frame
            m_clip_started = true;
        }
        if (video && m_clip_hidden.count(frame->Time) != 0)
            continue;  // recorded already, as a reference of the part before a seek
        RecordClipFrameWithoutLock(frame, false);
    }
}

void CLocalFilePlay::EndClipPartWithoutLock()
{
    // With B-frames, pictures shown up to now may still follow the held
    // frame in the file (which is shown later but decoded before them): the
    // frames up to the last such picture are read ahead and recorded, those
    // shown later marked to be decoded only, so that the clip shows exactly
    // the pictures shown. The frames after it are kept for the clip's next
    // part. A key frame shown later, or enough pictures, end the look.
    std::deque<std::vector<uint8_t>> ahead;
    const uint8_t* held = reinterpret_cast<const uint8_t*>(m_clip_buf.Frame());
    ahead.emplace_back(held, held + WJ_FRAME_HEAD_LEN + m_clip_buf.Frame()->FrameSize);
    m_clip_held = false;
    // The frames passed over before the held one, then before each read ahead.
    std::vector<long long> passed_over = {m_clip_passed_over};
    m_clip_passed_over = 0;
    size_t last_shown = 0;  // ahead[0] is shown later
    size_t pictures = 1;
    while (pictures <= kClipReorderLook) {
        const bool read = NextClipFrameWithoutLock();
        passed_over.push_back(m_clip_passed_over);
        m_clip_passed_over = 0;
        if (!read)
            break;
        m_clip_held = false;
        const __WJ_FRAME_S__* f = m_clip_buf.Frame();
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(f);
        ahead.emplace_back(bytes, bytes + WJ_FRAME_HEAD_LEN + f->FrameSize);
        if (!wj_frame_is_video(f->FrameType))
            continue;
        ++pictures;
        if (f->Time <= m_clip_shown)
            last_shown = ahead.size() - 1;
        else if (f->FrameType == WJ_FRAME_I)
            break;
    }
    size_t kept = 0;  // the frames ahead recorded now
    if (last_shown > 0) {
        for (size_t i = 0; i <= last_shown; ++i) {
            __WJ_FRAME_S__* f = reinterpret_cast<__WJ_FRAME_S__*>(ahead[i].data());
            m_clip_passed_over = passed_over[i];
            RecordClipFrameWithoutLock(f, wj_frame_is_video(f->FrameType) && f->Time > m_clip_shown);
        }
        ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(last_shown) + 1);
        kept = last_shown + 1;
    }
    // Those passed over after them are said with the next frame recorded.
    m_clip_passed_over = 0;
    for (size_t i = kept; i < passed_over.size(); ++i)
        m_clip_passed_over += passed_over[i];
    // What is left is read again first, the frame held before in front.
    while (!ahead.empty()) {
        m_clip_ahead.push_front(std::move(ahead.back()));
        ahead.pop_back();
    }
}

bool CLocalFilePlay::JumpClipWithoutLock(unsigned long long shown)
{
    const unsigned long long last = m_clip_last;
    const bool started = m_clip_started;
    if (!PlaceClipWithoutLock(m_clip_path, m_clip_aux, shown)) {
        m_clip_file.reset();  // the new place cannot be read: the clip ends before it
        return false;
    }
    if (started && m_clip_from <= last) {
        // The new place's key frame was recorded already: the clip goes on
        // after its last frame, nothing twice.
        m_clip_started = true;
        m_clip_after = last;
    } else {
        // The clip goes on from the new place's key frame; what the seek
        // skipped is left out.
        m_clip_after = started ? last : 0;
    }
    return true;
}

void CLocalFilePlay::EndClipPartBeforeSeek()
{
    if (!m_clip_running)
        return;
    unsigned long long shown = 0;
    const bool on_show = PlayedTime(&shown);
    std::lock_guard<std::mutex> clip_lock(m_clip_mutex);
    if (!m_clip_running)
        return;
    CatchUpClipWithoutLock(on_show, shown, true);
    m_clip_jump = true;
}

void CLocalFilePlay::CatchUpClip()
{
    if (!m_clip_running)
        return;
    unsigned long long shown = 0;
    const bool on_show = PlayedTime(&shown);
    std::lock_guard<std::mutex> clip_lock(m_clip_mutex);
    if (m_clip_running)
        CatchUpClipWithoutLock(on_show, shown, false);
}

int CLocalFilePlay::StartlocalrecordFile(WJFILE_INFO* info)
{
    if (!info || !info->record_path)
        return -1;
    return StartClip([&] { return CNetStreamPlay::StartlocalrecordFile(info); });
}

int CLocalFilePlay::StartlocalrecordFileEx(WJFILE_INFO_EX* info)
{
    if (!info || !info->record_path)
        return -1;
    return StartClip([&] { return CNetStreamPlay::StartlocalrecordFileEx(info); });
}

int CLocalFilePlay::StopLocalRecord(unsigned long long& begin, unsigned long long& end)
{
    {
        // The clip ends with the picture on show now (or the last one shown,
        // when the play has stopped since).
        unsigned long long shown = 0;
        const bool on_show = PlayedTime(&shown);
        std::lock_guard<std::mutex> clip_lock(m_clip_mutex);
        if (m_clip_running)
            CatchUpClipWithoutLock(on_show, shown, true);
        m_clip_running = false;
        m_clip_file.reset();
    }
    return CNetStreamPlay::StopLocalRecord(begin, end);
}

// ------------------------------------------------------------- pictures

bool CLocalFilePlay::ReadVideoFrame(CBaseRecordFile* file, CRecordFrameBuffer& buffer)
{
    for (;;) {
        if (buffer.Read(*file) != 0)
            return false;
        if (wj_frame_is_video(buffer.Frame()->FrameType))
            return true;
    }
}

int CLocalFilePlay::DecodeShownPicture(CBaseRecordFile* file, CRecordFrameBuffer& buffer, VideoDecodeWrapper& decoder,
                                       __WJ_DEC_FRAME_S__* out, __WJ_FRAME_S__* head)
{
    auto shown = [&]() {
        if (decoder.PictureHead().Flags & WJ_FLAG_DECODE_ONLY)
            return false;
        if (head)
            *head = decoder.PictureHead();
        return true;
    };
    // Nothing decoded before (another place of the file) comes out.
    decoder.Flush();
    int keys = 0;
    for (;;) {
        const bool key = buffer.Frame()->FrameType == WJ_FRAME_I;
        // Before a new codec or picture size, what the decoder holds back.
        while (decoder.DrainBeforeChange(buffer.Frame(), out) == WJ_DECODE_OK)
            if (shown())
                return 0;
        const int r = decoder.Decode(buffer.Frame(), out, false);
        if (r == WJ_DECODE_OK && shown())
            return 0;
        if (r != WJ_DECODE_OK && r != WJ_DECODE_AGAIN)
            return -1;
        // A picture is shown from the group decoding starts in: frames are
        // read up to the next key frame at most.
        if ((key && ++keys > 1) || !ReadVideoFrame(file, buffer))
            break;
    }
    // The pictures the decoder still holds.
    while (decoder.Drain(out) == WJ_DECODE_OK)
        if (shown())
            return 0;
    return -1;
}

int CLocalFilePlay::DecodePictureAt(CBaseRecordFile* file, CRecordFrameBuffer& buffer, unsigned long long time,
                                    VideoDecodeWrapper& decoder, __WJ_DEC_FRAME_S__* out, __WJ_FRAME_S__* head)
{
    if (!file || file->SeekByTime(time) != 0 || !ReadVideoFrame(file, buffer))
        return -1;
    return DecodeShownPicture(file, buffer, decoder, out, head);
}

int CLocalFilePlay::GetPosImage(unsigned long long time, const char* path, IMAGE_INFO* info)
{
    std::string source, aux;
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        if (!m_source.File() || m_source.Path().empty())
            return -1;
        source = m_source.Path();
        aux = m_source.Aux();
    }
    // A file object of its own: the reader may be using the instance's.
    int result;
    std::unique_ptr<CBaseRecordFile> file(
        CPlayFileSource::OpenRecordFile(source.c_str(), true, aux.c_str(), true, nullptr, &result));
    CRecordFrameBuffer buffer;
    VideoDecodeWrapper decoder;
    __WJ_DEC_FRAME_S__ dec = {};
    __WJ_FRAME_S__ head;
    if (!file || DecodePictureAt(file.get(), buffer, time, decoder, &dec, &head) != 0)
        return -1;
    if (!info) {
        if (!path)
            return -1;
        _CAPTURE_CALLBACK_PARAM_ request = {3, const_cast<char*>(path), nullptr, 0, head.Time};
        return SaveImageWithoutLock(&dec, request) ? 0 : -1;
    }
    if (!info->image_callback)
        return -1;
    IMAGE_INFO_RECORD* record = info->image_callback(dec.width, dec.height, info->user);
    if (!record || !record->pixels)
        return -1;
    wj_picture_to_rgb(dec, WJ_RGB_BGRA, record->pixels, dec.width * 4);
    if (!info->ready_callback)
        return -1;
    info->ready_callback(record->image, info->value, nullptr, info->user2);
    return 0;
}

int CLocalFilePlay::CreatePicbylocalFile(WJFILE_INFOEx* info)
{
    if (!info || !info->record_path || OpenPlayFile(info->record_path, nullptr) != 0)
        return -1;
    unsigned long long begin = 0, end = 0;
    int result = GetPlayFileTimeRange(begin, end);
    if (result == 0)
        result = GetPosImage(begin, info->picture_path, nullptr);
    else
        result = -1;
    ClosePlayFile();
    return result;
}

// ------------------------------------------------------------- converter

namespace {

bool same_file(const char* a, const char* b)
{
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int CLocalFilePlay::PlayConvertFileStart(const char* source, const char* destination, void* user,
                                         WJPlayConvertProgressCallback callback)
{
    if (!source || !*source || !destination || !*destination || !callback)
        return -1;
    // Never into the file being read, never twice, never while playing.
    if (same_file(source, destination) || m_converting || m_playing)
        return -1;
    // A converter that ended on its own is waited for before the next.
    PlayConvertFileStop();
    if (OpenPlayFile(source, nullptr) != 0)
        return -1;
    int result;
    m_convert_dest = CPlayFileSource::OpenRecordFile(destination, false, nullptr, true, nullptr, &result);
    if (!m_convert_dest) {
        ClosePlayFile();
        return -1;
    }
    m_convert_path = destination;
    m_progress = callback;
    m_progress_user = user;
    m_convert_stop = false;
    m_converting = true;
    m_convert_started = true;
    sl_event_reset(&m_convert_done);
    if (sl_task_add(&CLocalFilePlay::FunctionConvertFileWrite, this) != 0) {
        m_converting = false;
        m_convert_started = false;
        delete m_convert_dest;
        m_convert_dest = nullptr;
        sl_event_set(&m_convert_done);
        ClosePlayFile();
        return -1;
    }
    return 0;
}

long CLocalFilePlay::FunctionConvertFileWrite(void* self)
{
    if (self)
        static_cast<CLocalFilePlay*>(self)->ConvertFileWrite();
    return 0;
}

void CLocalFilePlay::ConvertFileWrite()
{
    unsigned long long begin = 0, end = 0;
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        if (CBaseRecordFile* file = m_source.File())
            file->GetTimeRange(begin, end);
    }
    const unsigned long long span = end > begin ? end - begin : 0;
    const unsigned long long step = span < 10 ? 1 : span / 10;
    unsigned long long next = 1;  // the tenth to report next
    bool ended = false;           // the source was read to its end
    // A record file begins at its first key frame: the frames before it (a
    // source without pictures has only those) are not kept, and said once.
    bool keyed = false, said_before_key = false;
    CRecordFrameBuffer buffer;
    while (!m_convert_stop) {
        int r;
        long long passed_over = 0;
        {
            std::lock_guard<std::mutex> lock(m_source_mutex);
            CBaseRecordFile* file = m_source.File();
            const long long damaged = file ? file->DamagedFrames() : 0;
            r = file ? buffer.Read(*file) : WJ_RECORD_FAIL;
            if (file)
                passed_over = file->DamagedFrames() - damaged;
        }
        // A frame the source's reader passed over (damaged, or larger than
        // a play takes) is left out of the file too: each is said.
        for (; passed_over > 0; --passed_over)
            SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
        if (r == WJ_RECORD_NO_MEMORY) {
            // The frame stays next: read again shortly.
            wj_sleep_ms(wj_timing().reader_retry_ms);
            continue;
        }
        __WJ_FRAME_S__* frame = buffer.Frame();
        int len = buffer.Length();
        if (r != WJ_RECORD_OK) {
            ended = true;
            break;
        }
        if (wj_frame_is_video(frame->FrameType) && !m_convert_dest->HoldsPicturesOf(frame->EncodeType) &&
            !ConvertIntoNewFile(frame)) {
            // Pictures of a codec the file cannot hold, before their key frame.
            SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
        } else if (write_standard_frame(m_convert_dest, frame, len) < 0) {
            // A frame the destination does not take is left out, and said
            // (as a recording says it); a destination that takes no more
            // bytes ends the conversion.
            SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
            if (m_convert_dest->WriteFailed()) {
                ended = true;
                break;
            }
        } else if (!keyed) {
            keyed = frame->FrameType == WJ_FRAME_I;
            if (!keyed && !said_before_key) {
                said_before_key = true;
                SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
            }
        }
        // Frames from before the range count as its start; progress only
        // ever moves forward, one report per tenth reached. The last tenth
        // waits for the file: frames stored after the last picture shown
        // (B-frames, sound) may still come.
        const unsigned long long d = frame->Time > begin ? frame->Time - begin : 0;
        const unsigned long long tenth = d / step;
        if (tenth >= next && next <= 9) {
            const unsigned long long reached = tenth > 9 ? 9 : tenth;
            m_progress(static_cast<int>(reached * 10), m_progress_user);
            next = reached + 1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_source_mutex);
        m_source.ClosePlayFile();
    }
    // 100 once the file is finished and closed, whole or not (a file that
    // could not be finished is said as a frame that could not be written).
    const int closed = m_convert_dest->Close();
    delete m_convert_dest;
    m_convert_dest = nullptr;
    if (closed != WJ_RECORD_OK)
        SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
    if (ended)
        m_progress(100, m_progress_user);
    m_converting = false;
    // The last touch: whoever waits for it may destroy the instance.
    sl_event_set(&m_convert_done);
}

bool CLocalFilePlay::ConvertIntoNewFile(const __WJ_FRAME_S__* frame)
{
    // An AVI or MP4 file names the codec of its first picture for all: a
    // picture of another codec begins a new file, named as a recording's
    // file after its size limit is, from the time of that key frame, and
    // said (message 37).
    if (frame->FrameType != WJ_FRAME_I)
        return false;
    const std::string name = UnusedSplitName(m_convert_path, frame->Time);
    CBaseRecordFile* next = name.empty() ? nullptr : CBaseRecordFile::CreateNew(name.c_str(), true, nullptr);
    if (!next) {
        SendMessage(WJ_MSG_RECORD_NOT_CREATED);
        return false;
    }
    // A file that could not be finished is said as a frame that could not be written.
    if (m_convert_dest->Close() != WJ_RECORD_OK)
        SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
    delete m_convert_dest;
    m_convert_dest = next;
    SendMessage(WJ_MSG_RECORD_NEW_CODEC_FILE);
    return true;
}

int CLocalFilePlay::PlayConvertFileStop()
{
    if (!m_convert_started)
        return 0;
    m_convert_stop = true;
    sl_event_wait(&m_convert_done, SL_EVENT_INFINITE);
    m_convert_started = false;
    return 0;
}

// ------------------------------------------------------ file information

int CLocalFilePlay::GetFileInfo(WJPlayGetFileInfoParam* param)
{
    if (!param)
        return -1;
    char field[sizeof(param->path)];
    std::memcpy(field, param->path, sizeof(field));
    field[sizeof(field) - 1] = '\0';
    return GetFileInfo(field, param);
}

int CLocalFilePlay::GetFileInfo(const char* path, WJPlayGetFileInfoParam* param)
{
    if (!path || !param)
        return -1;
    int result;
    std::unique_ptr<CBaseRecordFile> file(CPlayFileSource::OpenRecordFile(path, true, nullptr, false, nullptr, &result));
    if (!file)
        return result;
    unsigned long long begin = 0, end = 0;
    result = file->GetTimeRange(begin, end);
    if (result != 0)
        return result;
    param->begin = begin;
    param->end = end;
    std::memset(param->dev_mac, 0, sizeof(param->dev_mac));
    std::memset(param->dev_serial, 0, sizeof(param->dev_serial));
    std::memset(param->dev_type, 0, sizeof(param->dev_type));
    param->channel = 0;
    if (file->HasBackupInfo()) {
        const backupspecialinfo_t& b = file->BackupInfo();
        param->channel = b.Channel;
        // Texts from the file: at most 31 bytes, always terminated.
        std::memcpy(param->dev_mac, b.DevMac, sizeof(param->dev_mac) - 1);
        std::memcpy(param->dev_serial, b.DevSerial, sizeof(param->dev_serial) - 1);
        std::memcpy(param->dev_type, b.DevType, sizeof(param->dev_type) - 1);
    }
    return 0;
}
