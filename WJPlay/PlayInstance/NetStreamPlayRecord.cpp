// CNetStreamPlay: local recording of the frames that pass through the
// instance, split by size at key frames, switched on request, with a picture
// of each file's first key frame.
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NetStreamPlay.h"
#include "PlayFileSource.h"
#include "wj_extra_data.h"

namespace {

// The extension of a path's file name, with its dot; npos without one.
size_t extension_dot(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string::npos;
    return dot;
}

}  // namespace

namespace {

// A split within the same second must not replace the file before it: a
// name that exists gets a counter before its extension.
std::string unused_name(const std::string& name)
{
    struct stat st;
    if (name.empty() || stat(name.c_str(), &st) != 0)
        return name;
    const size_t dot = extension_dot(name);
    for (int i = 1; i < 1000; ++i) {
        const std::string candidate = name.substr(0, dot) + "_" + std::to_string(i) + name.substr(dot);
        if (stat(candidate.c_str(), &st) != 0)
            return candidate;
    }
    return name;
}

}  // namespace

std::string CNetStreamPlay::SplitName(const std::string& path, unsigned long long time_us)
{
    const size_t dot = extension_dot(path);
    if (dot == std::string::npos)
        return std::string();
    const time_t seconds = static_cast<time_t>((time_us + 500000) / 1000000);
    struct tm t;
    gmtime_r(&seconds, &t);
    char stamp[40];
    std::snprintf(stamp, sizeof(stamp), "_%04d-%02d-%02d-%02d-%02d-%02d.", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return path.substr(0, dot) + stamp + path.substr(dot + 1);
}

std::string CNetStreamPlay::UnusedSplitName(const std::string& path, unsigned long long time_us)
{
    return unused_name(SplitName(path, time_us));
}

void CNetStreamPlay::SendCrossDay()
{
    WJPlayMessageCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_message_mutex);
        callback = m_crossday_callback;
        user = m_crossday_user;
    }
    if (callback)
        callback(0, user);
}

int CNetStreamPlay::StartlocalrecordFile(WJFILE_INFO* info)
{
    if (!info || !info->record_path)
        return -1;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    // A recording that runs is kept as it is, settings and all.
    if (m_recording)
        return 0;
    m_size_limit = 0;
    return StartRecordingWithoutLock(info->record_path, info->picture_path, info->record_mode, true, nullptr);
}

int CNetStreamPlay::StartlocalrecordFileEx(WJFILE_INFO_EX* info)
{
    if (!info || !info->record_path)
        return -1;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_recording)
        return 0;
    m_size_limit = static_cast<unsigned long long>(info->size_limit_mib) * 1048576ull;
    m_backup_copy.reset();
    if (info->backup) {
        m_backup_copy.reset(new (std::nothrow) backupspecialinfo_t);
        if (m_backup_copy)
            std::memcpy(m_backup_copy.get(), info->backup, sizeof(backupspecialinfo_t));
    }
    return StartRecordingWithoutLock(info->record_path, info->picture_path, 0, false, m_backup_copy.get());
}

int CNetStreamPlay::StartRecordingWithoutLock(const char* record_path, const char* picture_path, int mode,
                                              bool refuse_variant, const backupspecialinfo_t* backup)
{
    bool on_show;
    {
        std::lock_guard<std::mutex> time_lock(m_time_mutex);
        on_show = m_picture_on_show;
    }
    if (on_show && m_record_unless_shown)
        return kRecordShownMeanwhile;
    m_bytes_written = 0;
    m_record_path.clear();
    m_picture_path.clear();
    m_pending_picture_path.clear();
    delete m_record_file;
    m_record_file = nullptr;
    // A recording never replaces a file on disk: its name must be new.
    int result;
    m_record_file = CBaseRecordFile::CreateNew(record_path, refuse_variant, backup, &result);
    if (!m_record_file)
        return -1;
    m_record_path = record_path;
    m_record_file_path = record_path;
    m_record_file_frames = 0;
    m_record_failed = false;
    m_picture_path = picture_path ? picture_path : "";
    m_record_mode = mode;
    m_recording = true;
    m_first_key_pending = true;
    m_switch_pending = false;
    m_pending_picture_path = m_picture_path;
    if (on_show) {
        EndKeepingTakenWithoutLock();
    } else {
        // Nothing on show yet: the frames the decode task took already (its
        // first key frame among them) are not in the queue any more, nor in
        // a picture on show, and the recording begins with them.
        for (__WJ_FRAME_S__* f : m_taken_kept)
            RecordWithoutLock(f);
    }
    if (m_record_mode == 0) {
        // Frames already waiting were put in before: they belong to it.
        std::vector<__WJ_FRAME_S__*> queued;
        m_queue.Peek(queued);
        for (__WJ_FRAME_S__* f : queued) {
            if (!f)
                break;
            RecordWithoutLock(f);
        }
    }
    return 0;
}

void CNetStreamPlay::KeepTakenWithoutLock(const __WJ_FRAME_S__* frame)
{
    if (!m_keep_taken)
        return;
    bool on_show;
    {
        std::lock_guard<std::mutex> time_lock(m_time_mutex);
        on_show = m_picture_on_show;
    }
    if (on_show) {
        EndKeepingTakenWithoutLock();
        return;
    }
    // A recording begins at a key frame: what the play took before its
    // first one is of no use to it.
    const bool first = m_taken_kept.empty();
    if (first && frame->FrameType != WJ_FRAME_I && frame->FrameType != WJ_FRAME_V)
        return;
    // That key frame is kept whatever its size (the play took it: up to the
    // largest frame a play takes), the frames after it up to their limit.
    const long long bytes = CFrameQueue::FrameBytes(frame);
    __WJ_FRAME_S__* copy =
        first || bytes <= kTakenKeptBytes - m_taken_kept_bytes ? CFrameQueue::Copy(frame) : nullptr;
    if (!copy) {
        // The frames kept would have a gap: none is kept (a recording then
        // begins at the next key frame that passes through).
        EndKeepingTakenWithoutLock();
        return;
    }
    m_taken_kept.push_back(copy);
    if (!first)
        m_taken_kept_bytes += bytes;
}

void CNetStreamPlay::EndKeepingTakenWithoutLock()
{
    for (__WJ_FRAME_S__* f : m_taken_kept)
        CFrameQueue::Free(f);
    m_taken_kept.clear();
    m_taken_kept_bytes = 0;
    m_keep_taken = false;
}

int CNetStreamPlay::SwitchRecordFile(const char* path, int value)
{
    if (!path)
        return -1;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (m_switch_pending)
        return -1;
    m_switch_path = path;
    m_switch_value = value;
    m_switch_pending = true;
    return 0;
}

int CNetStreamPlay::StopLocalRecord(unsigned long long& begin, unsigned long long& end)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    int result = 0;
    if (m_recording) {
        if (!m_playing)
            m_queue.Clear();
        if (m_record_file) {
            CBaseRecordFile* file = m_record_file;
            m_record_file = nullptr;
            if (!CloseRecordingFile(file, m_record_file_path, m_record_file_frames, &begin, &end))
                m_record_failed = true;
        }
        // The recording ends either way; what it left is said.
        if (m_record_failed)
            result = -1;
        m_recording = false;
    }
    m_record_failed = false;
    m_record_file_path.clear();
    m_record_file_frames = 0;
    m_record_from_source = false;
    m_first_key_pending = true;
    m_switch_pending = false;
    m_size_limit = 0;
    m_bytes_written = 0;
    m_record_path.clear();
    m_picture_path.clear();
    m_pending_picture_path.clear();
    m_backup_copy.reset();
    return result;
}

int CNetStreamPlay::LocalRecordRunning()
{
    // A frame refused for what it is leaves the recording running; a file
    // that takes no more ends it (message 32 either way).
    std::lock_guard<std::mutex> lock(m_state_mutex);
    return m_recording && m_record_file && !m_record_failed ? 1 : 0;
}

CBaseRecordFile* CNetStreamPlay::OpenRecordingFile(const std::string& path)
{
    int result;
    CBaseRecordFile* file = CBaseRecordFile::CreateNew(path.c_str(), false, m_backup_copy.get(), &result);
    if (!file)
        SendMessage(WJ_MSG_RECORD_NOT_CREATED);
    return file;
}

bool CNetStreamPlay::CloseRecordingFile(CBaseRecordFile* file, const std::string& path, unsigned long long frames,
                                        unsigned long long* begin, unsigned long long* end)
{
    const bool refused = file->WriteFailed();
    const int closed = file->Close();
    if (begin && end)
        file->GetTimeRange(*begin, *end);
    delete file;
    if (closed == WJ_RECORD_OK && !refused)
        return true;
    if (frames == 0)
        ::unlink(path.c_str());  // made by this recording, and nothing in it
    else if (closed != WJ_RECORD_OK && closed != WJ_RECORD_CUT_SHORT)
        CBaseRecordFile::SetAsideAsNew(path, true);
    return false;
}

void CNetStreamPlay::ReplaceRecordingFileWithoutLock(CBaseRecordFile* next, const std::string& path)
{
    CBaseRecordFile* old = m_record_file;
    const std::string old_path = m_record_file_path;
    const unsigned long long old_frames = m_record_file_frames;
    m_record_file = next;
    m_record_file_path = path;
    m_record_file_frames = 0;
    m_bytes_written = 0;
    if (CloseRecordingFile(old, old_path, old_frames))
        return;
    // The file before could not be finished: the recording ends there, and
    // the new file, empty yet, goes too.
    m_record_file = nullptr;
    CloseRecordingFile(next, path, 0);
    m_record_failed = true;
    SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
}

long long CNetStreamPlay::WriteRecordFrameWithoutLock(const __WJ_FRAME_S__* frame)
{
    int length = WJ_FRAME_HEAD_LEN + static_cast<int>(frame->FrameSize);
    if (m_record_failed || !m_record_file)
        return 0;
    const int r = write_standard_frame(m_record_file, const_cast<__WJ_FRAME_S__*>(frame), length);
    if (r < 0) {
        // A file that takes no more bytes (a full disk) ends the recording
        // with the frame before; a frame refused for what it is is left out.
        if (m_record_file->WriteFailed())
            m_record_failed = true;
        SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
        return length;
    }
    ++m_record_file_frames;
    if (r == WJ_RECORD_DAY_CHANGED)
        SendCrossDay();
    return length;
}

void CNetStreamPlay::TakeFirstKeyPicture(const __WJ_FRAME_S__* frame)
{
    if (m_pending_picture_path.empty())
        return;
    VideoDecodeWrapper decoder;
    __WJ_DEC_FRAME_S__ dec = {};
    std::vector<uint8_t> copy;
    auto decode = [&](const __WJ_FRAME_S__* f) {
        // The decoder wants its own copy with zero padding behind it.
        copy.assign(reinterpret_cast<const uint8_t*>(f),
                    reinterpret_cast<const uint8_t*>(f) + WJ_FRAME_HEAD_LEN + f->FrameSize);
        copy.resize(copy.size() + 64, 0);
        int r = decoder.Decode(reinterpret_cast<__WJ_FRAME_S__*>(copy.data()), &dec, false);
        if (r == WJ_DECODE_AGAIN)
            r = decoder.Decode(reinterpret_cast<__WJ_FRAME_S__*>(copy.data()), &dec, false);
        if (r == WJ_DECODE_AGAIN)
            r = decoder.Drain(&dec);
        return r;
    };
    if (frame->FrameType == WJ_FRAME_V && m_last_i_frame)
        decode(m_last_i_frame);
    // The picture's name is taken as a new file first: a file of that name
    // on disk is never replaced (the recording goes on without its picture).
    const char* path = m_pending_picture_path.c_str();
    if (decode(frame) == WJ_DECODE_OK) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            _CAPTURE_CALLBACK_PARAM_ request = {3, const_cast<char*>(path), nullptr, 0, frame->Time};
            if (!SaveImageWithoutLock(&dec, request))
                ::unlink(path);  // nothing of it is kept
        }
    }
    m_pending_picture_path.clear();
}

void CNetStreamPlay::RecordWithoutLock(const __WJ_FRAME_S__* frame)
{
    if (!m_record_from_source)
        RecordFrameWithoutLock(frame);
}

void CNetStreamPlay::RecordFrameWithoutLock(const __WJ_FRAME_S__* frame)
{
    if (!m_recording || !frame || !m_record_file || m_record_failed)
        return;
    const uint8_t type = frame->FrameType;
    const bool key = type == WJ_FRAME_I || (type == WJ_FRAME_V && m_last_i_frame);

    // A switch asked for takes effect at a key frame.
    if (m_switch_pending && key) {
        if (extension_dot(m_switch_path) == std::string::npos)
            return;  // no container for that name: nothing more for this frame
        CBaseRecordFile* next = OpenRecordingFile(m_switch_path);
        if (next) {
            ReplaceRecordingFileWithoutLock(next, m_switch_path);
            if (m_record_failed)
                return;
            m_record_path = m_switch_path;
            m_switch_pending = false;
            m_first_key_pending = true;
        }
    }

    // Pictures of a codec the file cannot hold (an AVI or MP4 file names
    // the codec of its first picture for all) go on in a new file from
    // their key frame, named as a file after the size limit is (message
    // 37); the pictures before that key frame, and those of a new file that
    // cannot be made (message 31), are left out (message 32).
    if (wj_frame_is_video(type) && !m_record_file->HoldsPicturesOf(frame->EncodeType)) {
        const std::string name = key ? UnusedSplitName(m_record_path, frame->Time) : std::string();
        CBaseRecordFile* next = name.empty() ? nullptr : OpenRecordingFile(name);
        if (!next) {
            SendMessage(WJ_MSG_RECORD_NOT_WRITTEN);
            return;
        }
        ReplaceRecordingFileWithoutLock(next, name);
        if (m_record_failed)
            return;
        m_first_key_pending = true;
        m_pending_picture_path = SplitName(m_picture_path, frame->Time);
        SendMessage(WJ_MSG_RECORD_NEW_CODEC_FILE);
    }

    if (!m_first_key_pending) {
        m_bytes_written += static_cast<unsigned long long>(WriteRecordFrameWithoutLock(frame));
        if (m_record_failed)
            return;
        if (m_size_limit && m_bytes_written > m_size_limit && type == WJ_FRAME_I && !m_record_path.empty()) {
            const std::string name = UnusedSplitName(m_record_path, frame->Time);
            CBaseRecordFile* next = name.empty() ? nullptr : OpenRecordingFile(name);
            if (next) {
                ReplaceRecordingFileWithoutLock(next, name);
                if (m_record_failed)
                    return;
                m_first_key_pending = true;
                m_pending_picture_path = SplitName(m_picture_path, frame->Time);
            }
        }
    }

    if (m_first_key_pending) {
        if (!key)
            return;
        if (type == WJ_FRAME_V)
            WriteRecordFrameWithoutLock(m_last_i_frame);
        m_bytes_written += static_cast<unsigned long long>(WriteRecordFrameWithoutLock(frame));
        if (m_record_failed)
            return;
        TakeFirstKeyPicture(frame);
        m_first_key_pending = false;
    }
}
