#include "BaseRecordFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

CBaseRecordFile::CBaseRecordFile()
{
    std::memset(&m_backup, 0, sizeof(m_backup));
}

CBaseRecordFile::~CBaseRecordFile()
{
    // Derived classes finish their files in their own destructors; this only
    // releases what the base holds.
    CBaseRecordFile::Close();
}

int CBaseRecordFile::Open(const char* path, bool read, const char*, bool, const backupspecialinfo_t* info)
{
    if (m_file)
        CBaseRecordFile::Close();
    m_read_mode = read;
    if (!path || !*path)
        return WJ_RECORD_FAIL;
    m_file = std::fopen(path, read ? "rb" : "wb");
    if (!m_file)
        return WJ_RECORD_FAIL;
    if (!read) {
        // Unbuffered: a failed write is seen by the call that made it, and a
        // writer that dies leaves every frame it wrote in the file.
        std::setvbuf(m_file, nullptr, _IONBF, 0);
        m_wait_first_i = true;
        if (info) {
            std::memcpy(&m_backup, info, sizeof(m_backup));
            m_has_backup = true;
        } else {
            std::memset(&m_backup, 0, sizeof(m_backup));
            m_has_backup = false;
        }
        std::memcpy(m_backup.Tag, WJ_BACKUP_TAG, 8);
        m_backup.Size = sizeof(backupspecialinfo_t);
    }
    return WJ_RECORD_OK;
}

int CBaseRecordFile::Close()
{
    m_damaged_frames = 0;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_cross_day_calls = 0;
    m_last_hour = 0;
    m_last_yday = 0;
    m_day_known = false;
    m_has_backup = false;
    std::free(m_scratch);
    m_scratch = nullptr;
    return WJ_RECORD_OK;
}

int CBaseRecordFile::ReadFrame(void* frame, int& len)
{
    if (!m_file || !frame || len <= 0)
        return WJ_RECORD_FAIL;
    const long long at = Tell();
    __WJ_FRAME_S__ head;
    std::memset(&head, 0, sizeof(head));
    if (Read(&head, sizeof(head)) != 0 || !wj_frame_has_magic(&head))
        return WJ_RECORD_FAIL;
    const unsigned long long stored = StoredFrameLength(head.FrameSize);
    if (stored > static_cast<unsigned long long>(len)) {
        Seek(at, SEEK_SET);
        return WJ_RECORD_FRAME_TOO_LARGE;
    }
    std::memcpy(frame, &head, sizeof(head));
    uint8_t* payload = static_cast<uint8_t*>(frame) + WJ_FRAME_HEAD_LEN;
    // The payload must be whole; a writer cut off before the padding still
    // leaves a complete frame.
    if (ReadFull(payload, head.FrameSize) != 0) {
        Seek(at, SEEK_SET);
        return WJ_RECORD_FAIL;
    }
    const long long pad = static_cast<long long>(stored) - WJ_FRAME_HEAD_LEN - head.FrameSize;
    if (pad > 0) {
        std::memset(payload + head.FrameSize, 0, static_cast<size_t>(pad));
        Seek(pad, SEEK_CUR);
    }
    len = static_cast<int>(stored);
    return WJ_RECORD_OK;
}

int CBaseRecordFile::WriteFrame(void* frame, int& len)
{
    if (!m_file || !frame || len < 0)
        return WJ_RECORD_FAIL;
    const long long at = Tell();
    int pad = -1;
    if (Write(frame, len) == 0)
        pad = WritePadding(len);
    if (pad < 0) {
        // Put the position back so that the next write starts where this began.
        std::clearerr(m_file);
        Seek(at, SEEK_SET);
        return WJ_RECORD_FAIL;
    }
    len += pad;
    return WJ_RECORD_OK;
}

int CBaseRecordFile::SeekByTime(unsigned long long) { return WJ_RECORD_FAIL; }

int CBaseRecordFile::GetTimeRange(unsigned long long&, unsigned long long&) { return WJ_RECORD_FAIL; }

int CBaseRecordFile::GetKeyFrameCount() { return WJ_RECORD_FAIL; }

int CBaseRecordFile::SeekByKeyFrameIndex(int) { return WJ_RECORD_FAIL; }

__WJ_FRAME_S__* CBaseRecordFile::GetScratchFrame()
{
    if (!m_scratch)
        m_scratch = static_cast<__WJ_FRAME_S__*>(std::malloc(kScratchFrameBytes));
    return m_scratch;
}

int CBaseRecordFile::Read(void* buf, int len)
{
    if (!m_file || !buf || len < 0)
        return WJ_RECORD_FAIL;
    size_t got = std::fread(buf, 1, static_cast<size_t>(len), m_file);
    if (got == static_cast<size_t>(len) || std::feof(m_file))
        return WJ_RECORD_OK;
    return WJ_RECORD_FAIL;
}

int CBaseRecordFile::ReadFull(void* buf, long long len)
{
    if (!m_file || !buf || len < 0)
        return WJ_RECORD_FAIL;
    if (len == 0)
        return WJ_RECORD_OK;
    size_t got = std::fread(buf, 1, static_cast<size_t>(len), m_file);
    return got == static_cast<size_t>(len) ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

int CBaseRecordFile::Write(const void* buf, long long len)
{
    if (!m_file || (!buf && len > 0) || len < 0)
        return WJ_RECORD_FAIL;
    if (len == 0)
        return WJ_RECORD_OK;
    return std::fwrite(buf, 1, static_cast<size_t>(len), m_file) == static_cast<size_t>(len) ? WJ_RECORD_OK
                                                                                           : WJ_RECORD_FAIL;
}

int CBaseRecordFile::WritePadding(long long len)
{
    static const uint8_t zeros[8] = {0};
    const int pad = static_cast<int>((8 - (len & 7)) & 7);
    return Write(zeros, pad) == 0 ? pad : -1;
}

int CBaseRecordFile::Seek(long long offset, int whence)
{
    if (!m_file)
        return WJ_RECORD_FAIL;
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

long long CBaseRecordFile::Tell()
{
    return m_file ? static_cast<long long>(ftello(m_file)) : -1;
}

long long CBaseRecordFile::FileSize()
{
    if (!m_file)
        return -1;
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

bool CBaseRecordFile::CrossDay(unsigned long long time)
{
    if (++m_cross_day_calls < 5)
        return false;
    m_cross_day_calls = 0;
    time_t seconds = static_cast<time_t>(time / 1000000ull);
    struct tm t;
    if (!gmtime_r(&seconds, &t))
        return false;
    if (!m_day_known) {
        m_last_yday = t.tm_yday;
        m_day_known = true;
    }
    const bool changed = (t.tm_hour == 0 && m_last_hour == 23) || t.tm_yday != m_last_yday;
    m_last_hour = t.tm_hour;
    m_last_yday = t.tm_yday;
    return changed;
}
