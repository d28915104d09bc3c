#include "WJMP4RecordFile.h"

#include <exception>

#include "atom_trak.h"

namespace {

WJFFmpegReaderOptions mp4_reader_options()
{
    WJFFmpegReaderOptions o;
    o.container = "WJ_MP4";
    o.place_again_open = 301;
    o.place_open_failed = 235;
    o.place_stream_info_failed = 240;
    o.place_not_open = 364;
    o.place_time_range = 334;
    o.frame_rate = 30;
    o.require_video = true;
    return o;
}

constexpr unsigned long long kMicrosecondsPerSecond = 1000000ull;

}  // namespace

CWJMP4RecordFile::CWJMP4RecordFile() : m_ffmpeg(mp4_reader_options()) {}

CWJMP4RecordFile::~CWJMP4RecordFile()
{
    Close();
}

int CWJMP4RecordFile::Tidy()
{
    m_wait_first_i = true;
    m_begin_time = 0;
    m_end_time = 0;
    return WJ_RECORD_OK;
}

int CWJMP4RecordFile::Open(const char* path, bool read, const char*, bool, const backupspecialinfo_t*)
{
    Close();
    int result;
    if (read) {
        result = OpenForReading(path);
    } else {
        result = m_muxer.open(path, m_new_file_only);
    }
    if (result != 0)
        return result;
    m_opened = true;
    m_read_mode = read;
    Tidy();
    return WJ_RECORD_OK;
}

int CWJMP4RecordFile::OpenForReading(const char* path)
{
    m_use_ffmpeg = false;
    const int r = m_demuxer.open(path);
    if ((r != -1 && r != -2) || m_demuxer.refused_over_file())
        return r;
    // Not a file of the writer nor a fragmented one: FFmpeg reads it.
    m_demuxer.close();
    m_use_ffmpeg = true;
    m_ffmpeg.Close();
    return m_ffmpeg.Open(path) == 0 ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

int CWJMP4RecordFile::Close()
{
    int result = 0;
    uint64_t last_kept = 0;
    if (m_opened && !m_read_mode)
        result = m_muxer.close(&last_kept);
    m_demuxer.close();
    m_ffmpeg.Close();
    m_opened = false;
    CBaseRecordFile::Close();
    if (result == mp4_muxer::kCutShort) {
        m_end_time = last_kept;
        return WJ_RECORD_CUT_SHORT;
    }
    return result == 0 ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

int CWJMP4RecordFile::ReadFrame(void* frame, int& len)
{
    if (!frame || len <= 0 || !m_opened || !m_read_mode)
        return WJ_RECORD_FAIL;
    if (m_use_ffmpeg) {
        // Frames larger than a play takes are passed over as damaged ones.
        const int r = m_ffmpeg.ReadFrame(frame, len);
        m_damaged_frames = m_ffmpeg.PassedOver();
        return r;
    }
    const int capacity = len;
    int result = m_demuxer.ReadFrame(static_cast<uint8_t*>(frame), len);
    // A frame that no play takes, given the largest buffer a play has, is
    // passed over as a damaged one (as the other readers pass it over).
    while (result == WJ_RECORD_FRAME_TOO_LARGE && capacity >= kMaxFrameBytes) {
        if (m_demuxer.PassOverFrame() != 0) {
            result = WJ_RECORD_FAIL;
            break;
        }
        len = capacity;
        result = m_demuxer.ReadFrame(static_cast<uint8_t*>(frame), len);
    }
    m_damaged_frames = static_cast<long long>(m_demuxer.damaged());
    return result;
}

int CWJMP4RecordFile::WriteFrame(void* data, int& len)
{
    if (!data || len < WJ_FRAME_HEAD_LEN)
        return WJ_RECORD_FAIL;
    const __WJ_FRAME_S__* frame = static_cast<const __WJ_FRAME_S__*>(data);
    if (!wj_frame_has_magic(frame) ||
        WJ_FRAME_HEAD_LEN + static_cast<long long>(frame->FrameSize) > static_cast<long long>(len))
        return WJ_RECORD_FAIL;
    if (m_wait_first_i) {
        if (frame->FrameType != WJ_FRAME_I)
            return WJ_RECORD_OK;
        m_wait_first_i = false;
        m_begin_time = frame->Time;
    }
    m_end_time = frame->Time;
    if (!m_opened || m_read_mode)
        return WJ_RECORD_FAIL;
    int written;
    try {
        written = m_muxer.WriteFrame(frame, len);
    } catch (const std::exception&) {
        written = -1;  // the frame's sample records could not grow
    }
    // The video track's sample description names the codec of the picture
    // that made the track.
    if (m_described_codec < 0 && m_muxer.video_track())
        m_described_codec = wj_described_codec(static_cast<uint8_t>(m_muxer.video_track()->m_codec));
    if (written != 0) {
        if (m_muxer.failed())
            m_write_failed = true;
        return WJ_RECORD_FAIL;
    }
    return CrossDay(m_end_time) ? WJ_RECORD_DAY_CHANGED : WJ_RECORD_OK;
}

int CWJMP4RecordFile::SeekByTime(unsigned long long time)
{
    if (!m_opened || !m_read_mode)
        return WJ_RECORD_FAIL;
    // The FFmpeg reader's times count from the start of the file, as the
    // frames it delivers do.
    if (m_use_ffmpeg)
        return m_ffmpeg.Seek(time);
    return m_demuxer.SeekByTime(time);
}

int CWJMP4RecordFile::GetTimeRange(unsigned long long& begin, unsigned long long& end)
{
    if (!m_read_mode) {
        begin = m_begin_time;
        end = m_end_time;
        return WJ_RECORD_OK;
    }
    if (!m_opened)
        return WJ_RECORD_FAIL;
    if (m_use_ffmpeg)
        return m_ffmpeg.GetTimeRange(begin, end);
    uint64_t b = 0, e = 0;
    const int r = m_demuxer.GetTimeRange(b, e);
    if (r == 0) {
        begin = b;
        end = e;
    }
    return r;
}

int CWJMP4RecordFile::GetKeyFrameCount()
{
    if (!m_opened || !m_read_mode || m_use_ffmpeg)
        return 0;
    return m_demuxer.GetKeyFrameCount();
}

int CWJMP4RecordFile::SeekByKeyFrameIndex(int index)
{
    if (!m_read_mode)
        return WJ_RECORD_OK;
    if (!m_opened)
        return WJ_RECORD_FAIL;
    // Without a key-frame index the index counts whole seconds.
    if (m_use_ffmpeg) {
        if (index < 0)
            return WJ_RECORD_FAIL;
        return m_ffmpeg.Seek(static_cast<unsigned long long>(index) * kMicrosecondsPerSecond);
    }
    return m_demuxer.SeekByKeyFrameIndex(index);
}
