/*
 * Reads and writes a recording made of frames, each a frame head and its payload padded to a
 * multiple of 8 bytes. A file opened for reading keeps its own position in m_read_pos and reads at
 * it with pread and preadv, so Seek and Tell there only move or report that number. A file opened
 * for writing goes through its unbuffered stdio stream and that stream's position. ReadFrame also
 * reads the head that follows a frame and keeps it for the next call. Open resets the per-file
 * state and Close clears it again; the time and key-frame calls only fail here.
 */
#include "BaseRecordFile.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Up to n bytes at offset: fewer only at the end of the file; -1 on an error.
long long read_at(int fd, void* buf, long long n, long long at)
{
    // pread may return fewer bytes than asked, so it loops: EINTR retries, and 0 is the end of the
    // file, which stops the loop short. For example, 100 bytes at offset 950 of a 1000-byte file
    // returns 50.
    uint8_t* p = static_cast<uint8_t*>(buf);
    long long done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, p + done, static_cast<size_t>(n - done), static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

}  // namespace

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

// Opening over an open file closes it first, and the two unnamed parameters are not used. A write
// truncates with "wb", or with "wbx" when m_new_file_only is set, so that an existing file makes
// the open fail.
int CBaseRecordFile::Open(const char* path, bool read, const char*, bool, const backupspecialinfo_t* info)
{
    if (m_file)
        CBaseRecordFile::Close();
    m_read_mode = read;
    m_read_pos = 0;
    m_next_head_at = -1;
    m_write_failed = false;
    if (!path || !*path)
        return WJ_RECORD_FAIL;
    m_file = std::fopen(path, read ? "rb" : m_new_file_only ? "wbx" : "wb");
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
        // Tag and Size are set over whatever info held, so the block written always names itself.
        std::memcpy(m_backup.Tag, WJ_BACKUP_TAG, 8);
        m_backup.Size = sizeof(backupspecialinfo_t);
    }
    return WJ_RECORD_OK;
}

int CBaseRecordFile::Close()
{
    // A stream whose last bytes could not reach the file fails its close.
    int result = WJ_RECORD_OK;
    m_damaged_frames = 0;
    m_write_failed = false;
    m_described_codec = -1;
    m_read_pos = 0;
    m_next_head_at = -1;
    if (m_file) {
        if (std::fclose(m_file) != 0)
            result = WJ_RECORD_FAIL;
        m_file = nullptr;
    }
    m_cross_day_calls = 0;
    m_last_hour = 0;
    m_last_yday = 0;
    m_day_known = false;
    m_has_backup = false;
    m_scratch.Unmap();
    m_scratch_bytes = 0;
    return result;
}

int CBaseRecordFile::ReadFrame(void* frame, int& len)
{
    if (!m_file || !m_read_mode || !frame || len <= 0)
        return WJ_RECORD_FAIL;
    const long long at = m_read_pos;
    __WJ_FRAME_S__ head;
    std::memset(&head, 0, sizeof(head));
    // The kept head is used only when the position has not moved since the last call; after a Seek
    // the head is read from the file again.
    if (m_next_head_at >= 0 && m_next_head_at == at) {
        std::memcpy(&head, &m_next_head, sizeof(head));
        m_read_pos = at + WJ_FRAME_HEAD_LEN;
    } else if (ReadFull(&head, sizeof(head)) != 0) {
        // The end, or a head cut short by it: no frame.
        m_next_head_at = -1;
        return WJ_RECORD_FAIL;
    }
    m_next_head_at = -1;
    if (!wj_frame_has_magic(&head))
        return WJ_RECORD_FAIL;
    const unsigned long long stored = StoredFrameLength(head.FrameSize);
    // The position goes back to the frame's start and len is left as given, so the caller can
    // retry with a larger buffer, for instance one from GetScratchFrame(bytes).
    if (stored > static_cast<unsigned long long>(len)) {
        Seek(at, SEEK_SET);
        return WJ_RECORD_FRAME_TOO_LARGE;
    }
    std::memcpy(frame, &head, sizeof(head));
    uint8_t* payload = static_cast<uint8_t*>(frame) + WJ_FRAME_HEAD_LEN;
    const size_t pad = static_cast<size_t>(stored) - WJ_FRAME_HEAD_LEN - head.FrameSize;
    // Payload and padding, and the head behind them for the next call, in one read.
    const long long payload_at = at + WJ_FRAME_HEAD_LEN;
    // The second part takes the next frame's head in the same system call; at the end of the file
    // that part comes back short.
    struct iovec parts[2] = {{payload, head.FrameSize + pad}, {&m_next_head, sizeof(m_next_head)}};
    ssize_t got;
    do
        got = preadv(fileno(m_file), parts, 2, static_cast<off_t>(payload_at));
    while (got < 0 && errno == EINTR);
    const long long have = got < 0 ? 0 : static_cast<long long>(got);
    // Only a read that filled both parts makes the kept head valid, and only at the offset right
    // after this frame's padding.
    if (have >= static_cast<long long>(parts[0].iov_len + parts[1].iov_len))
        m_next_head_at = at + static_cast<long long>(stored);
    // The payload must be whole; a writer cut off before the padding still
    // leaves a complete frame.
    if (have < static_cast<long long>(head.FrameSize)) {
        const long long rest = static_cast<long long>(head.FrameSize) - have;
        // Finishes a payload that preadv left short; if the file ends before the payload does, the
        // position goes back to the frame's start.
        if (read_at(fileno(m_file), payload + have, rest, payload_at + have) != rest) {
            Seek(at, SEEK_SET);
            return WJ_RECORD_FAIL;
        }
    }
    // The padding is zeroed whether or not it was read, so the caller never sees bytes that a
    // cut-off file lacked.
    if (pad > 0)
        std::memset(payload + head.FrameSize, 0, pad);
    m_read_pos = at + static_cast<long long>(stored);
    len = static_cast<int>(stored);
    return WJ_RECORD_OK;
}

int CBaseRecordFile::WriteFrame(void* frame, int& len)
{
    if (!m_file || !frame || len < 0)
        return WJ_RECORD_FAIL;
    // On a failed write, the position saved here lets the next frame overwrite any partial bytes;
    // on success len grows by the padding.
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
    return GetScratchFrame(kScratchFrameBytes);
}

__WJ_FRAME_S__* CBaseRecordFile::GetScratchFrame(size_t bytes)
{
    // The buffer is mapped again only for a larger size than it already has. A failed map leaves
    // m_scratch_bytes at 0, so the next call tries again.
    if (bytes < static_cast<size_t>(kScratchFrameBytes))
        bytes = kScratchFrameBytes;
    if (!m_scratch.Bytes() || m_scratch_bytes < bytes)
        m_scratch_bytes = m_scratch.Map(bytes) ? bytes : 0;
    return reinterpret_cast<__WJ_FRAME_S__*>(m_scratch.Bytes());
}

int CBaseRecordFile::Read(void* buf, int len)
{
    if (!m_file || !buf || len < 0)
        return WJ_RECORD_FAIL;
    if (m_read_mode) {
        const long long got = read_at(fileno(m_file), buf, len, m_read_pos);
        if (got < 0)
            return WJ_RECORD_FAIL;
        // A read that reaches the end still counts as success, with the position moved by only the
        // bytes it got.
        m_read_pos += got;
        return WJ_RECORD_OK;  // whole, or up to the end of the file
    }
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
    if (m_read_mode) {
        const long long got = read_at(fileno(m_file), buf, len, m_read_pos);
        // A short read still moves the position by the bytes it got before it fails.
        if (got > 0)
            m_read_pos += got;
        return got == len ? WJ_RECORD_OK : WJ_RECORD_FAIL;
    }
    size_t got = std::fread(buf, 1, static_cast<size_t>(len), m_file);
    return got == static_cast<size_t>(len) ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

int CBaseRecordFile::Write(const void* buf, long long len)
{
    if (!m_file || (!buf && len > 0) || len < 0)
        return WJ_RECORD_FAIL;
    if (len == 0)
        return WJ_RECORD_OK;
    if (std::fwrite(buf, 1, static_cast<size_t>(len), m_file) != static_cast<size_t>(len)) {
        // m_write_failed stays set until Open or Close clears it.
        m_write_failed = true;
        return WJ_RECORD_FAIL;
    }
    return WJ_RECORD_OK;
}

int CBaseRecordFile::WritePadding(long long len)
{
    static const uint8_t zeros[8] = {0};
    // Pads to the next multiple of 8: a len of 13 gives (8 - 5) & 7 = 3 bytes, and a len of 16
    // gives 0.
    const int pad = static_cast<int>((8 - (len & 7)) & 7);
    return Write(zeros, pad) == 0 ? pad : -1;
}

int CBaseRecordFile::Seek(long long offset, int whence)
{
    if (!m_file)
        return WJ_RECORD_FAIL;
    // In read mode this only computes the new m_read_pos. Positions past the end are allowed,
    // while overflow and negative results are rejected; Seek(-8, SEEK_END) on a 1000-byte file
    // gives 992.
    if (m_read_mode) {
        long long base;
        switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = m_read_pos; break;
        case SEEK_END: base = FileSize(); break;
        default: return WJ_RECORD_FAIL;
        }
        long long to;
        if (base < 0 || __builtin_add_overflow(base, offset, &to) || to < 0)
            return WJ_RECORD_FAIL;
        m_read_pos = to;
        return WJ_RECORD_OK;
    }
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? WJ_RECORD_OK : WJ_RECORD_FAIL;
}

long long CBaseRecordFile::Tell()
{
    if (!m_file)
        return -1;
    return m_read_mode ? m_read_pos : static_cast<long long>(ftello(m_file));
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
    // Only every fifth call looks at the time, so the first four after a reset return false. time
    // is in microseconds and is read as a UTC date.
    if (++m_cross_day_calls < 5)
        return false;
    m_cross_day_calls = 0;
    time_t seconds = static_cast<time_t>(time / 1000000ull);
    struct tm t;
    if (!gmtime_r(&seconds, &t))
        return false;
    // The first check takes its own day as the last one, so it can report a change only through
    // the hour.
    if (!m_day_known) {
        m_last_yday = t.tm_yday;
        m_day_known = true;
    }
    // A change is the hour going from 23 to 0, or a different day of the year from the last check.
    // For example, checks at 23:59 and then 00:01 meet both tests, and day 364 followed by day 0
    // meets the second.
    const bool changed = (t.tm_hour == 0 && m_last_hour == 23) || t.tm_yday != m_last_yday;
    m_last_hour = t.tm_hour;
    m_last_yday = t.tm_yday;
    return changed;
}
