/*
 * Reads and writes the private recording container on top of CBaseRecordFile's stream. Writing
 * appends whole frames from the first 'I' frame on and keeps a time and offset entry for each 'I'
 * and 'V' frame. Close then writes the tail offset, the times, the index block, an optional backup
 * block and, last, the "Full" mark. Reading takes either the stored index of a "Full" file, whose
 * references ResolveRef works out on demand, or an index rebuilt by scanning the frames.
 * SeekByTime and ReadFrame share m_pending_offset and m_first_frame_shown, so a seek to a 'V'
 * entry reads its 'I' frame first and then jumps to the 'V' frame.
 */
#include "WJPrivateRecordFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Compares the first n bytes of a fixed-size field with a tag, so the field needs no terminating
// NUL.
bool tag_is(const char* field, const char* tag, size_t n) { return std::memcmp(field, tag, n) == 0; }

}  // namespace

CWJPrivateRecordFile::CWJPrivateRecordFile()
{
    // The head is zeroed only here and at each open; Tidy leaves it alone.
    std::memset(&m_head, 0, sizeof(m_head));
    Tidy();
}

CWJPrivateRecordFile::~CWJPrivateRecordFile()
{
    // Close writes the tail of a file still open for writing, so destroying a writer finishes its
    // file.
    Close();
}

int CWJPrivateRecordFile::Tidy()
{
    // Every time and index entry is dropped and the writer waits again for an 'I' frame;
    // m_write_pos goes back to 56, the first frame's place behind the 40-byte head and the 16-byte
    // time block.
    m_begin_time = 0;
    m_end_time = 0;
    m_index.clear();
    m_entry_type.clear();
    m_pending_offset = 0;
    m_last_i_offset = 0;
    m_last_i_no = 0;
    m_first_frame_shown = true;
    m_begin_at_first_entry = true;
    m_write_pos = kFirstFrameOffset;
    m_wait_first_i = true;
    return WJ_RECORD_OK;
}

int CWJPrivateRecordFile::Open(const char* path, bool read, const char*, bool refuse_variant,
                               const backupspecialinfo_t* info)
{
    // A second open first closes the file held, so a writer still open gets its tail before the
    // new file is opened.
    if (m_file)
        Close();
    return read ? OpenForReading(path, refuse_variant) : OpenForWriting(path, info);
}

// ---------------------------------------------------------------- writing

int CWJPrivateRecordFile::OpenForWriting(const char* path, const backupspecialinfo_t* info)
{
    // Tidy runs before the base open, so a failed open leaves no times or index from an earlier
    // file.
    Tidy();
    if (CBaseRecordFile::Open(path, false, nullptr, false, info) != 0)
        return WJ_RECORD_FAIL;
    // The head starts marked "Data" with TailOffset 0. WriteFileInfo later fills TailOffset at
    // byte 16 and the times at byte 40, and only after that turns the mark at byte 12 into "Full".
    std::memset(&m_head, 0, sizeof(m_head));
    std::memcpy(m_head.Magic, WJ_FILE_MAGIC, 8);
    m_head.TimeBlockLen = 16;
    std::memcpy(m_head.Mark, WJ_FILE_MARK_WRITING, 4);
    m_time_block_len = 16;
    // The time block holds the begin and end time, both zero until the file is finished.
    const uint8_t time_block[16] = {0};
    if (Write(&m_head, sizeof(m_head)) != 0 || Write(time_block, sizeof(time_block)) != 0) {
        CBaseRecordFile::Close();
        // A new file made here that could not take its head (a full disk)
        // holds nothing: it goes, and its name stays free.
        if (m_new_file_only)
            ::unlink(path);
        return WJ_RECORD_FAIL;
    }
    m_write_pos = kFirstFrameOffset;
    m_wait_first_i = true;
    return WJ_RECORD_OK;
}

int CWJPrivateRecordFile::WriteFrame(void* data, int& len)
{
    // A buffer shorter than a frame head holds no frame, and the size check below needs the whole
    // head to be there.
    if (!m_file || m_read_mode || !data || len < WJ_FRAME_HEAD_LEN)
        return WJ_RECORD_FAIL;
    __WJ_FRAME_S__* frame = static_cast<__WJ_FRAME_S__*>(data);
    // Only whole private frames go in: anything else would end every reader here.
    if (!wj_frame_has_magic(frame) ||
        WJ_FRAME_HEAD_LEN + static_cast<long long>(frame->FrameSize) > static_cast<long long>(len))
        return WJ_RECORD_FAIL;

    const uint8_t type = static_cast<uint8_t>(frame->FrameType);
    // Frames before the first 'I' are dropped and still reported as success, so the caller's
    // stream may start anywhere.
    const bool first = m_wait_first_i;
    if (first && type != WJ_FRAME_I)
        return WJ_RECORD_OK;

    // Exactly the frame, whatever padding the caller's length includes.
    int stored = WJ_FRAME_HEAD_LEN + static_cast<int>(frame->FrameSize);
    // The base writer gets the exact frame length. On its failure neither the position nor the
    // index moves, so the index matches what the file holds.
    if (CBaseRecordFile::WriteFrame(frame, stored) != 0)
        return WJ_RECORD_FAIL;

    // The frame's offset is the write position before it: 56 for the first frame, then 56 plus the
    // stored lengths of the frames before it.
    const unsigned long long offset = m_write_pos;
    m_write_pos += static_cast<unsigned long long>(stored);
    // The first frame kept gives the begin time and the backup block's channel.
    if (first) {
        m_wait_first_i = false;
        m_begin_time = frame->Time;
        m_backup.Channel = frame->Channel;
    }

    // The recording ends with its last frame, whatever its type.
    m_end_time = std::max<unsigned long long>(m_end_time, frame->Time);
    int result = WJ_RECORD_OK;
    // Every key frame reaches the file as it is written: a writer killed
    // later leaves its frames up to here.
    if (type == WJ_FRAME_I && std::fflush(m_file) != 0) {
        // The frame is already written and counted in m_write_pos at this point, but a failed
        // flush fails the call before the frame gets an index entry.
        m_write_failed = true;
        return WJ_RECORD_FAIL;
    }
    // Only 'I' and 'V' frames get entries, and a 'V' entry refers to the 'I' frame written last.
    // The day check also runs for these two types only, so an audio or 'P' frame never returns
    // WJ_RECORD_DAY_CHANGED.
    if (type == WJ_FRAME_I || type == WJ_FRAME_V) {
        if (type == WJ_FRAME_I) {
            m_last_i_offset = offset;
            m_last_i_no = frame->FrameNo;
            m_index.push_back({frame->Time, offset, offset});
        } else {
            m_index.push_back({frame->Time, offset, m_last_i_offset});
        }
        if (CrossDay(frame->Time))
            result = WJ_RECORD_DAY_CHANGED;
    }
    return result;
}

int CWJPrivateRecordFile::WriteFileInfo()
{
    if (m_write_pos == static_cast<unsigned long long>(kFirstFrameOffset))
        return WJ_RECORD_OK;  // nothing written: the file stays "Data" with zero times

    // The tail starts where the frames end, which is the write position.
    const uint64_t tail = m_write_pos;
    const uint64_t times[2] = {m_begin_time, m_end_time};
    // Byte 16 holds TailOffset and byte 40 starts the time block, as laid out in WJFileHead.
    if (Seek(16, SEEK_SET) != 0 || Write(&tail, 8) != 0 || Seek(40, SEEK_SET) != 0 || Write(times, 16) != 0)
        return WJ_RECORD_FAIL;

    // The block head is 16 bytes with the tag "ListIdx" and 16 bytes of body per entry: 100
    // entries give a BodyLen of 1600.
    WJTailBlockHead block;
    std::memset(&block, 0, sizeof(block));
    std::memcpy(block.Tag, WJ_INDEX_TAG, 8);
    block.ExtraHeadLen = 0;
    block.EntrySize = 16;
    block.BodyLen = static_cast<uint32_t>(16 * m_index.size());
    if (Seek(static_cast<long long>(tail), SEEK_SET) != 0 || Write(&block, sizeof(block)) != 0)
        return WJ_RECORD_FAIL;
    // Only time and offset are stored for each entry; the reader works out the reference offsets
    // again.
    std::vector<uint64_t> entries;
    entries.reserve(2 * m_index.size());
    for (const WJFileFrameIndexItem& item : m_index) {
        entries.push_back(item.time);
        entries.push_back(item.offset);
    }
    if (Write(entries.data(), static_cast<long long>(entries.size() * sizeof(uint64_t))) != 0)
        return WJ_RECORD_FAIL;

    // The backup block carries the final times and follows the index directly, where
    // DirectlyReadTailInfo looks for it.
    if (m_has_backup) {
        m_backup.BeginTime = m_begin_time;
        m_backup.EndTime = m_end_time;
        if (Write(&m_backup, sizeof(m_backup)) != 0)
            return WJ_RECORD_FAIL;
    }
    // "Full" only once everything before it has reached the file.
    if (std::fflush(m_file) != 0 || Seek(12, SEEK_SET) != 0 || Write(WJ_FILE_MARK_FINISHED, 4) != 0 ||
        std::fflush(m_file) != 0)
        return WJ_RECORD_FAIL;
    return WJ_RECORD_OK;
}

int CWJPrivateRecordFile::Close()
{
    // The file is whole only when its head, index and backup block were
    // written and the stream closed without an error.
    int result = WJ_RECORD_OK;
    // Only a file open for writing gets its tail written; a reader just closes.
    if (m_file && !m_read_mode && WriteFileInfo() != WJ_RECORD_OK)
        result = WJ_RECORD_FAIL;
    // A seek still pending from reading is not carried into the next file.
    m_pending_offset = 0;
    if (CBaseRecordFile::Close() != WJ_RECORD_OK)
        result = WJ_RECORD_FAIL;
    return result;
}

// ---------------------------------------------------------------- reading

int CWJPrivateRecordFile::OpenForReading(const char* path, bool refuse_variant)
{
    // Tidy runs first, so no state of an earlier file survives a failed open.
    Tidy();
    if (CBaseRecordFile::Open(path, true, nullptr, false, nullptr) != 0)
        return WJ_RECORD_FAIL;
    // m_file_size bounds every head and block read that follows.
    m_file_size = FileSize();
    if (m_file_size < 0) {
        CBaseRecordFile::Close();
        return WJ_RECORD_FAIL;
    }

    // A file whose head and tail both read well is read from its first frame, which lies behind
    // the 40-byte head and the time block.
    int result = ReadFileHeadInfo(refuse_variant);
    if (result == WJ_RECORD_OK)
        result = ReadFileTailInfo();
    if (result == WJ_RECORD_OK) {
        Seek(40 + static_cast<long long>(m_time_block_len), SEEK_SET);
        return WJ_RECORD_OK;
    }

    // A file of bare frames (no file head) is read by scanning it.
    __WJ_FRAME_S__ first;
    // A refused variant is not retried as bare frames, so the refusal stands. Otherwise a frame
    // head at byte 0 marks a file of frames with no file head.
    if (result != WJ_RECORD_REFUSED_VARIANT && ReadHeadAt(0, first)) {
        // The head's times are dropped; GenerateTailInfo takes them from the frames instead.
        Tidy();
        m_begin_time = 0;
        m_end_time = 0;
        if (GenerateTailInfo(0) == WJ_RECORD_OK) {
            Seek(0, SEEK_SET);
            return WJ_RECORD_OK;
        }
    }
    // Every failure leaves the object closed and tidied, and returns the result of the head or
    // tail step.
    CBaseRecordFile::Close();
    Tidy();
    return result;
}

int CWJPrivateRecordFile::ReadFileHeadInfo(bool refuse_variant)
{
    std::memset(&m_head, 0, sizeof(m_head));
    // The whole 40-byte head must be readable.
    if (Seek(0, SEEK_SET) != 0 || ReadFull(&m_head, sizeof(m_head)) != 0)
        return WJ_RECORD_FAIL;
    // Both magics are accepted, the variant one only when the caller does not refuse it.
    const bool variant = tag_is(m_head.Magic, WJ_FILE_MAGIC_VARIANT, 8);
    if (!tag_is(m_head.Magic, WJ_FILE_MAGIC, 8) && !variant)
        return WJ_RECORD_FAIL;
    if (variant && refuse_variant)
        return WJ_RECORD_REFUSED_VARIANT;
    const uint32_t tb = m_head.TimeBlockLen;
    // The time block must be 16 to 4096 bytes long and end inside the file. Its first 16 bytes,
    // read right after the head, are the begin and end time.
    if (tb < 16 || tb > kMaxTimeBlockLen || 40 + static_cast<long long>(tb) > m_file_size)
        return WJ_RECORD_FAIL;
    uint64_t times[2];
    if (ReadFull(times, sizeof(times)) != 0)
        return WJ_RECORD_FAIL;
    m_time_block_len = tb;
    m_begin_time = times[0];
    m_end_time = times[1];
    return WJ_RECORD_OK;
}

int CWJPrivateRecordFile::ReadFileTailInfo()
{
    const long long first_frame = 40 + static_cast<long long>(m_time_block_len);
    // Only a "Full" file has a tail to read. A file still marked "Data" is indexed by scanning its
    // frames.
    if (tag_is(m_head.Mark, WJ_FILE_MARK_FINISHED, 4)) {
        if (DirectlyReadTailInfo() == WJ_RECORD_OK && ReadRefFrameInfo() == WJ_RECORD_OK) {
            // Reading stops at TailOffset, where the frames end.
            m_data_end = static_cast<long long>(m_head.TailOffset);
            return WJ_RECORD_OK;
        }
        // A damaged tail: the frames themselves are still there.
        return RescanIndex() ? WJ_RECORD_OK : WJ_RECORD_FAIL;
    }
    return GenerateTailInfo(first_frame);
}

bool CWJPrivateRecordFile::RescanIndex()
{
    // GenerateTailInfo only ever clears the two first-frame flags, so they are set here before the
    // scan.
    m_index.clear();
    m_entry_type.clear();
    m_first_frame_shown = true;
    m_begin_at_first_entry = true;
    return GenerateTailInfo(40 + static_cast<long long>(m_time_block_len)) == WJ_RECORD_OK;
}

bool CWJPrivateRecordFile::ReadHeadAt(long long offset, __WJ_FRAME_S__& head)
{
    std::memset(&head, 0, sizeof(head));
    // A head that would run past the end of the file counts as no head; the frame's magic decides
    // the rest.
    if (offset < 0 || offset + WJ_FRAME_HEAD_LEN > m_file_size)
        return false;
    if (Seek(offset, SEEK_SET) != 0 || ReadFull(&head, sizeof(head)) != 0)
        return false;
    return wj_frame_has_magic(&head);
}

bool CWJPrivateRecordFile::FrameAt(long long offset, long long limit, __WJ_FRAME_S__& head)
{
    if (!ReadHeadAt(offset, head))
        return false;
    const uint8_t type = static_cast<uint8_t>(head.FrameType);
    // Only the four frame types known here count, and the whole frame must end by limit, so a
    // frame cut short by the end of the file is refused.
    if (type != WJ_FRAME_I && type != WJ_FRAME_P && type != WJ_FRAME_V && type != WJ_FRAME_A)
        return false;
    return offset + WJ_FRAME_HEAD_LEN + static_cast<long long>(head.FrameSize) <= limit;
}

long long CWJPrivateRecordFile::FindNextFrame(long long from, long long limit)
{
    // Frames start at multiples of 8 (the first at 56 or 0, each padded to 8).
    from = (from + 7) & ~7ll;
    // Each step reads one 64 KiB block plus 8 bytes, so a tag in the block's last 8-byte slot is
    // read whole; the next step starts at the next block.
    std::vector<uint8_t> block(kResyncBlockBytes + 8);
    for (long long at = from; at + WJ_FRAME_HEAD_LEN <= limit; at += kResyncBlockBytes) {
        const long long n = std::min<long long>(static_cast<long long>(block.size()), limit - at);
        if (Seek(at, SEEK_SET) != 0 || ReadFull(block.data(), n) != 0)
            return -1;
        // Only positions 8 bytes apart, counted from the aligned start, are tested for the tag.
        for (long long i = 0; i + 4 <= n && i < kResyncBlockBytes; i += 8) {
            if (!tag_is(reinterpret_cast<const char*>(block.data() + i), WJ_FRAME_MAGIC, 4))
                continue;
            // A frame whose successor is a frame too (or the end), not four
            // bytes of a payload that look like a head.
            __WJ_FRAME_S__ head, next;
            const long long candidate = at + i;
            if (!FrameAt(candidate, limit, head))
                continue;
            // after is where the next frame must start. If it reaches limit, the candidate is
            // accepted as the last frame.
            const long long after = candidate + static_cast<long long>(StoredFrameLength(head.FrameSize));
            if (after >= limit || FrameAt(after, limit, next))
                return candidate;
        }
    }
    return -1;
}

long long CWJPrivateRecordFile::NextFrameAfter(long long offset)
{
    // The first entry whose offset lies past the damaged one bounds the search, and it is also the
    // answer when no frame is found before it.
    long long next = -1;
    for (const WJFileFrameIndexItem& item : m_index)
        if (static_cast<long long>(item.offset) > offset) {
            next = static_cast<long long>(item.offset);
            break;
        }
    // The search starts 8 bytes on, past the damaged head itself.
    const long long found = FindNextFrame(offset + 8, next >= 0 ? next : m_data_end);
    return found >= 0 ? found : next;
}

int CWJPrivateRecordFile::GenerateTailInfo(long long from)
{
    // The scan starts with an empty index; m_data_end grows to the end of the last whole frame
    // found.
    m_index.clear();
    m_entry_type.clear();
    m_last_i_offset = 0;
    m_last_i_no = 0;
    bool have_i = false;
    int video_frames = 0;
    bool first_video_indexed = false;
    long long pos = from;
    uint64_t last_time = 0;
    m_data_end = from;
    __WJ_FRAME_S__ head;
    for (;;) {
        // A damaged frame is passed over; a frame cut short by the end of
        // the file is not part of the recording.
        if (!FrameAt(pos, m_file_size, head)) {
            // On a bad head the scan resyncs from the next 8-byte slot, and it ends when no frame
            // is left.
            pos = FindNextFrame(pos + 8, m_file_size);
            if (pos < 0)
                break;
            continue;
        }
        const uint64_t offset = static_cast<uint64_t>(pos);
        // The end time is the latest frame time of any type, not the time of the last frame.
        last_time = std::max<uint64_t>(last_time, head.Time);
        switch (static_cast<uint8_t>(head.FrameType)) {
        // An 'I' frame is its own reference and becomes the reference of the 'V' frames after it.
        case WJ_FRAME_I:
            m_last_i_offset = offset;
            m_last_i_no = head.FrameNo;
            have_i = true;
            m_index.push_back({head.Time, offset, offset});
            m_entry_type.push_back(WJ_FRAME_I);
            if (++video_frames == 1)
                first_video_indexed = true;
            break;
        case WJ_FRAME_V:
            // A 'V' frame before any 'I' frame refers to itself.
            m_index.push_back({head.Time, offset, have_i ? m_last_i_offset : offset});
            m_entry_type.push_back(WJ_FRAME_V);
            ++video_frames;
            // When the first video frame is indexed ('I' or 'V') and the second is a 'V', the
            // first frame is only decoded and the recording begins at the second entry: 'I' at 100
            // then 'V' at 101 gives a begin time of 101. A 'P' frame counts as video but is not
            // indexed, so a 'P' first frame rules this out.
            if (video_frames == 1) {
                first_video_indexed = true;
            } else if (video_frames == 2 && first_video_indexed) {
                m_first_frame_shown = false;
                m_begin_at_first_entry = false;
            }
            break;
        case WJ_FRAME_P:
            ++video_frames;
            break;
        default:
            break;
        }
        pos += static_cast<long long>(StoredFrameLength(head.FrameSize));
        m_data_end = std::min(pos, m_file_size);
    }
    // A recording cut off after its only key frame is still a recording.
    if (m_index.empty())
        return WJ_RECORD_FAIL;
    // The begin time is the second entry's when the first frame is decode-only, otherwise the
    // first entry's; the end time is never before the begin time.
    m_begin_time = (!m_begin_at_first_entry && m_index.size() > 1) ? m_index[1].time : m_index[0].time;
    m_end_time = std::max<uint64_t>(last_time, m_begin_time);
    return WJ_RECORD_OK;
}

int CWJPrivateRecordFile::DirectlyReadTailInfo()
{
    // TailOffset must lie behind the first frame and leave room for a 16-byte block head.
    const long long tail = static_cast<long long>(m_head.TailOffset);
    const long long first_frame = 40 + static_cast<long long>(m_time_block_len);
    if (tail == 0 || tail < first_frame || tail > m_file_size - 16)
        return WJ_RECORD_FAIL;
    long long pos = tail;
    WJTailBlockHead block;
    // Tail blocks are walked from TailOffset until the index block; any other block is stepped
    // over by its BodyLen.
    for (;;) {
        if (pos > m_file_size - 16 || Seek(pos, SEEK_SET) != 0 || ReadFull(&block, sizeof(block)) != 0)
            return WJ_RECORD_FAIL;
        // A body shorter than its extra head, or running past the end of the file, ends the read.
        if (block.BodyLen < block.ExtraHeadLen || block.BodyLen > m_file_size - (pos + 16))
            return WJ_RECORD_FAIL;
        if (tag_is(block.Tag, WJ_INDEX_TAG, 8))
            break;
        pos += 16 + static_cast<long long>(block.BodyLen);
    }

    // An entry must hold at least the 16 bytes of time and offset and fit the body; longer entries
    // are read by their first 16 bytes. An EntrySize of 32 is refused.
    const uint32_t remaining = block.BodyLen - block.ExtraHeadLen;
    if (block.EntrySize < 16 || block.EntrySize > remaining || block.EntrySize == 32)
        return WJ_RECORD_FAIL;
    // The extra head is skipped from the position right behind the block head just read.
    if (Seek(block.ExtraHeadLen, SEEK_CUR) != 0)
        return WJ_RECORD_FAIL;
    // Bytes that do not fill a whole entry are left unread: 100 bytes at 16 bytes per entry give 6
    // entries.
    const uint32_t count = remaining / block.EntrySize;
    std::vector<uint8_t> entries(static_cast<size_t>(count) * block.EntrySize);
    if (ReadFull(entries.data(), static_cast<long long>(entries.size())) != 0)
        return WJ_RECORD_FAIL;
    m_index.clear();
    m_index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t pair[2];
        std::memcpy(pair, entries.data() + static_cast<size_t>(i) * block.EntrySize, 16);
        // Each reference starts as the entry's own offset; ResolveRef sets it for 'V' entries
        // later.
        m_index.push_back({pair[0], pair[1], pair[1]});
    }
    // Begin or end times of zero in the head are replaced by the first and last entry times, when
    // there are two entries or more.
    if (m_index.size() >= 2 && (m_begin_time == 0 || m_end_time == 0)) {
        m_begin_time = m_index.front().time;
        m_end_time = m_index.back().time;
    }

    // The backup block directly behind the index; its absence is no failure.
    std::memset(&m_backup, 0, sizeof(m_backup));
    m_has_backup = false;
    const long long backup_at = pos + 16 + static_cast<long long>(block.BodyLen);
    // The backup block is read in two steps: first 16 bytes with the tag and Size, then the rest
    // up to Size, which is clamped to between 16 and sizeof(m_backup).
    if (backup_at + 16 <= m_file_size && Seek(backup_at, SEEK_SET) == 0 && ReadFull(&m_backup, 16) == 0 &&
        tag_is(m_backup.Tag, WJ_BACKUP_TAG, 8)) {
        const uint32_t size = std::min<uint32_t>(std::max<uint32_t>(m_backup.Size, 16), sizeof(m_backup));
        if (ReadFull(reinterpret_cast<uint8_t*>(&m_backup) + 16, size - 16) == 0)
            m_has_backup = true;
        else
            std::memset(&m_backup, 0, sizeof(m_backup));
    } else {
        std::memset(&m_backup, 0, sizeof(m_backup));
    }
    // An empty index fails, so ReadFileTailInfo falls back to scanning the frames.
    return m_index.empty() ? WJ_RECORD_FAIL : WJ_RECORD_OK;
}

int CWJPrivateRecordFile::ReadRefFrameInfo()
{
    // The heads the entries point at are read when an entry is first sought
    // (ResolveRef): one read each, far apart in a long recording. Here every
    // entry must point among the frames, and the first one at a key frame.
    const uint64_t first_frame = 40 + static_cast<uint64_t>(m_time_block_len);
    // TailOffset is where the frames end, and each entry must leave room for a whole frame head
    // before it.
    const uint64_t data_end = m_head.TailOffset;
    for (const WJFileFrameIndexItem& item : m_index)
        if (item.offset < first_frame || item.offset > data_end - WJ_FRAME_HEAD_LEN)
            return WJ_RECORD_FAIL;
    // Every type starts unknown, except the first entry's, which is read just below.
    m_entry_type.assign(m_index.size(), 0);
    __WJ_FRAME_S__ head;
    // The first entry's reference is its own offset, 'I' or 'V'.
    if (m_index.empty() || !ReadEntryType(0, head))
        return WJ_RECORD_FAIL;
    // As in GenerateTailInfo, the frame right behind the first entry decides whether the first
    // frame is only decoded and the begin time moves to that 'V' frame.
    const long long next = static_cast<long long>(m_index[0].offset + StoredFrameLength(head.FrameSize));
    __WJ_FRAME_S__ second;
    if (ReadHeadAt(next, second) && static_cast<uint8_t>(second.FrameType) == WJ_FRAME_V) {
        m_first_frame_shown = false;
        m_begin_at_first_entry = false;
        m_begin_time = second.Time;
    }
    return WJ_RECORD_OK;
}

bool CWJPrivateRecordFile::ReadEntryType(size_t i, __WJ_FRAME_S__& head)
{
    if (!ReadHeadAt(static_cast<long long>(m_index[i].offset), head))
        return false;
    const uint8_t type = static_cast<uint8_t>(head.FrameType);
    if (type != WJ_FRAME_I && type != WJ_FRAME_V)
        return false;
    m_entry_type[i] = type;
    return true;
}

bool CWJPrivateRecordFile::ResolveRef(size_t i)
{
    // An entry whose type is known already has its reference.
    if (m_entry_type[i] != 0)
        return true;
    // Back to the 'I' frame of the run, or to an entry resolved before.
    size_t from = i;
    bool have_i = false;
    uint64_t last_i = 0;
    __WJ_FRAME_S__ head;
    // Walking back stops at the first 'I' entry, at an entry resolved before, or at entry 0.
    // Example: with entry 0 a known 'I' and entries 1 and 2 unread 'V' frames, ResolveRef(2) reads
    // entries 2 and 1, stops at 0, and gives entries 1 and 2 the offset of entry 0 as their
    // reference.
    for (;; --from) {
        const bool known = m_entry_type[from] != 0;
        if (!known && !ReadEntryType(from, head))
            return false;
        const WJFileFrameIndexItem& e = m_index[from];
        if (m_entry_type[from] == WJ_FRAME_I) {
            have_i = true;
            last_i = e.offset;
            break;
        }
        if (known) {
            // A 'V' entry refers to its own offset only when no 'I' precedes it.
            have_i = e.ref_offset != e.offset;
            last_i = e.ref_offset;
            break;
        }
        // Reaching entry 0 without an 'I' leaves have_i false, so each 'V' in the run refers to
        // itself.
        if (from == 0)
            break;
    }
    // The whole run gets its references, so later calls stop at these entries.
    for (size_t k = from; k <= i; ++k) {
        WJFileFrameIndexItem& e = m_index[k];
        e.ref_offset = (m_entry_type[k] == WJ_FRAME_V && have_i) ? last_i : e.offset;
    }
    return true;
}

const std::vector<WJFileFrameIndexItem>& CWJPrivateRecordFile::Index()
{
    // Outside read mode no head is read, and the index is returned as it stands.
    if (!m_file || !m_read_mode)
        return m_index;
    // Reading goes on where it was.
    const long long at = Tell();
    for (size_t i = 0; i < m_index.size(); ++i)
        if (!ResolveRef(i)) {
            // A head that is neither an 'I' nor a 'V' frame discards the stored index, which is
            // then rebuilt from the frames.
            RescanIndex();
            break;
        }
    Seek(at, SEEK_SET);
    return m_index;
}

int CWJPrivateRecordFile::ReadFrame(void* frame, int& len)
{
    if (!m_file || !m_read_mode)
        return WJ_RECORD_FAIL;
    // The base read is retried after damage. A good read, an unknown position, or a position at or
    // past the end of the frames ends the loop with that read's result.
    int result;
    for (;;) {
        const long long at = Tell();
        const int capacity = len;
        result = CBaseRecordFile::ReadFrame(frame, len);
        if (result == WJ_RECORD_OK || at < 0 || at >= m_data_end)
            break;
        // A head that claims more than the data holds is damaged; a frame
        // within the data that does not fit the buffer stays next, unless
        // no play takes a frame of its size: that one is passed over.
        __WJ_FRAME_S__ head;
        if (result == WJ_RECORD_FRAME_TOO_LARGE && FrameAt(at, m_data_end, head)) {
            const unsigned long long stored = StoredFrameLength(head.FrameSize);
            if (stored <= static_cast<unsigned long long>(kMaxFrameBytes)) {
                Seek(at, SEEK_SET);  // the look at its head moved past it
                return result;
            }
            Seek(at + static_cast<long long>(stored), SEEK_SET);
            ++m_damaged_frames;
            // Each retry starts again with the caller's capacity, since the failed read may have
            // changed len.
            len = capacity;
            continue;
        }
        // Any other failure resyncs to the next frame found or to the next index entry, and counts
        // one damaged frame. With neither, reading is left at the end and the call fails.
        const long long next = NextFrameAfter(at);
        if (next < 0 || Seek(next, SEEK_SET) != 0) {
            Seek(m_data_end, SEEK_SET);
            return WJ_RECORD_FAIL;
        }
        ++m_damaged_frames;
        len = capacity;
    }
    if (result != WJ_RECORD_OK)
        return result;
    // After the 'I' frame of a seek, reading jumps to the 'V' entry sought, so the frames in
    // between are not returned. A failed jump becomes the result.
    if (m_pending_offset) {
        result = Seek(static_cast<long long>(m_pending_offset), SEEK_SET);
        m_pending_offset = 0;
    }
    // The frame marked decode-only is the first one read after an open or a seek that asked for
    // it.
    if (!m_first_frame_shown) {
        static_cast<__WJ_FRAME_S__*>(frame)->Flags |= WJ_FLAG_DECODE_ONLY;
        m_first_frame_shown = true;
    }
    return result;
}

int CWJPrivateRecordFile::GetFrameIndex(unsigned long long time) const
{
    if (m_index.empty())
        return -1;
    // Example: for entry times 10, 20 and 30, time 25 gives 1, time 30 gives 2 and time 5 gives 0.
    auto later = std::upper_bound(m_index.begin(), m_index.end(), time,
                                  [](unsigned long long t, const WJFileFrameIndexItem& e) { return t < e.time; });
    long long i = (later - m_index.begin()) - 1;
    return static_cast<int>(i < 0 ? 0 : i);
}

int CWJPrivateRecordFile::SeekByTime(unsigned long long time)
{
    if (!m_file || !m_read_mode)
        return WJ_RECORD_FAIL;
    int i = GetFrameIndex(time);
    if (i < 0)
        return WJ_RECORD_FAIL;
    // An entry that points at no key frame: the stored index does not hold,
    // and the frames are indexed instead, as the open does in that case.
    const long long at = Tell();
    // An entry that cannot be resolved makes the index be rebuilt from the frames, and the time is
    // looked up again in the new index.
    if (!ResolveRef(static_cast<size_t>(i)) && (!RescanIndex() || (i = GetFrameIndex(time)) < 0)) {
        Seek(at, SEEK_SET);  // reading goes on where it was
        return WJ_RECORD_FAIL;
    }
    const WJFileFrameIndexItem& entry = m_index[static_cast<size_t>(i)];
    // A 'V' entry reads its 'I' frame first, marked decode-only, and m_pending_offset then moves
    // reading on to the 'V' frame.
    const int result = Seek(static_cast<long long>(entry.ref_offset), SEEK_SET);
    if (entry.ref_offset == entry.offset) {
        m_pending_offset = 0;
        m_first_frame_shown = true;  // the frame sought is shown
    } else {
        m_pending_offset = entry.offset;
        m_first_frame_shown = false;
    }
    return result;
}

int CWJPrivateRecordFile::GetTimeRange(unsigned long long& begin, unsigned long long& end)
{
    // These are the times set by the open or by writing, with no check for an open file.
    begin = m_begin_time;
    end = m_end_time;
    return WJ_RECORD_OK;
}

int CWJPrivateRecordFile::GetKeyFrameCount()
{
    // The count covers the entries of both 'I' and 'V' frames.
    return static_cast<int>(m_index.size());
}

int CWJPrivateRecordFile::SeekByKeyFrameIndex(int index)
{
    const int count = static_cast<int>(m_index.size());
    // Only indexes from 0 to count - 2 are accepted; the seek then goes by the entry's time.
    if (index < 0 || index > count - 2)
        return WJ_RECORD_FAIL;
    return SeekByTime(m_index[static_cast<size_t>(index)].time);
}
