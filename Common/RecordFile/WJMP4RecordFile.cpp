#include "WJMP4RecordFile.h"

CWJMP4RecordFile::CWJMP4RecordFile() = default;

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
        result = m_muxer.open(path);
    }
    if (result != 0)
        return result;
    m_opened = true;
    m_read_mode = read;
    Tidy();
    return WJ_RECORD_OK;
}

int CWJMP4RecordFile::OpenForReading(const char*)
{
    // The MP4 reader opens the file here; on -1 or -2 it is closed and the
    // FFmpeg reader takes the file instead (m_use_ffmpeg). Not in this build.
    return WJ_RECORD_FAIL;
}

int CWJMP4RecordFile::Close()
{
    int result = WJ_RECORD_OK;
    if (m_opened && !m_read_mode)
        result = m_muxer.close();
    // Reading: the MP4 reader's or the FFmpeg reader's close goes here.
    m_opened = false;
    CBaseRecordFile::Close();
    return result == 0 ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

int CWJMP4RecordFile::ReadFrame(void* frame, int& len)
{
    if (!frame || len <= 0 || !m_opened || !m_read_mode)
        return WJ_RECORD_FAIL;
    return WJ_RECORD_FAIL;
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
    if (!m_opened || m_read_mode || m_muxer.WriteFrame(frame, len) != 0)
        return WJ_RECORD_FAIL;
    return CrossDay(m_end_time) ? WJ_RECORD_DAY_CHANGED : WJ_RECORD_OK;
}

int CWJMP4RecordFile::SeekByTime(unsigned long long)
{
    // Reading only: the MP4 reader's or the FFmpeg reader's seek.
    return WJ_RECORD_FAIL;
}

int CWJMP4RecordFile::GetTimeRange(unsigned long long& begin, unsigned long long& end)
{
    if (!m_read_mode) {
        begin = m_begin_time;
        end = m_end_time;
        return WJ_RECORD_OK;
    }
    return WJ_RECORD_FAIL;
}

int CWJMP4RecordFile::GetKeyFrameCount()
{
    return 0;
}

int CWJMP4RecordFile::SeekByKeyFrameIndex(int)
{
    if (!m_read_mode)
        return WJ_RECORD_OK;
    return WJ_RECORD_FAIL;
}
