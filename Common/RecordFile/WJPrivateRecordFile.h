#pragma once
// The system's own recording container: a 40-byte file head, a time block,
// the frames, and a tail with the key-frame index and the backup block.
#include <vector>

#include "BaseRecordFile.h"

#define WJ_FILE_MAGIC "ALWJFile"
#define WJ_FILE_MAGIC_VARIANT "KEVOFile"
#define WJ_FILE_MARK_WRITING "Data"
#define WJ_FILE_MARK_FINISHED "Full"
#define WJ_INDEX_TAG "ListIdx"  // with its NUL: 8 bytes

struct WJFileHead {
    char Magic[8];
    uint32_t TimeBlockLen;
    char Mark[4];
    uint64_t TailOffset;
    uint8_t Zero[16];
};
static_assert(sizeof(WJFileHead) == 40, "file head");

struct WJTailBlockHead {
    char Tag[8];
    uint16_t ExtraHeadLen;
    uint16_t EntrySize;
    uint32_t BodyLen;  // extra head and entries
};
static_assert(sizeof(WJTailBlockHead) == 16, "tail block head");

struct WJFileFrameIndexItem {
    uint64_t time;
    uint64_t offset;      // the frame's head
    uint64_t ref_offset;  // its own offset for 'I', the last 'I' before it for 'V'
};

class CWJPrivateRecordFile : public CBaseRecordFile {
public:
    static constexpr long long kFirstFrameOffset = 56;
    // Longest time block a reader accepts (the writer writes 16 bytes).
    static constexpr uint32_t kMaxTimeBlockLen = 4096;

    CWJPrivateRecordFile();
    ~CWJPrivateRecordFile() override;

    int Open(const char* path, bool read, const char* aux, bool refuse_variant,
             const backupspecialinfo_t* info) override;
    int Close() override;
    int ReadFrame(void* frame, int& len) override;
    int WriteFrame(void* frame, int& len) override;
    int SeekByTime(unsigned long long time) override;
    int GetTimeRange(unsigned long long& begin, unsigned long long& end) override;
    int GetKeyFrameCount() override;
    int SeekByKeyFrameIndex(int index) override;

    // Back to the state after an open for writing.
    int Tidy();

    // The key-frame index, every reference resolved (read mode: the heads
    // not read yet are read now).
    const std::vector<WJFileFrameIndexItem>& Index();

private:
    int OpenForWriting(const char* path, const backupspecialinfo_t* info);
    int OpenForReading(const char* path, bool refuse_variant);
    int ReadFileHeadInfo(bool refuse_variant);
    int ReadFileTailInfo();
    int GenerateTailInfo(long long from);
    int DirectlyReadTailInfo();
    int ReadRefFrameInfo();
    int WriteFileInfo();
    // Index of the last entry not after time (the first when time precedes all), -1 when empty.
    int GetFrameIndex(unsigned long long time) const;
    // Reads the frame head at offset into head; false on a failed seek, read or tag.
    bool ReadHeadAt(long long offset, __WJ_FRAME_S__& head);
    // Reads the head entry i points at: true and its type noted when it is
    // an 'I' or 'V' frame.
    bool ReadEntryType(size_t i, __WJ_FRAME_S__& head);
    // Makes entry i's reference offset known, reading the heads back to the
    // 'I' frame its run starts with (or to an entry known before); false
    // when one of them is no 'I' or 'V' frame.
    bool ResolveRef(size_t i);
    // The index rebuilt from the frames, as an open does when the stored
    // index does not hold; false when no frame is left to index.
    bool RescanIndex();
    // A head of a known frame type at offset whose frame ends by limit.
    bool FrameAt(long long offset, long long limit, __WJ_FRAME_S__& head);
    // The first frame at or after from (looked for by its tag), -1 when none before limit.
    long long FindNextFrame(long long from, long long limit);
    // Where reading goes on after a damaged frame at offset: the next frame
    // found, or the next index entry; -1 when neither.
    long long NextFrameAfter(long long offset);

    WJFileHead m_head;
    uint32_t m_time_block_len = 16;
    unsigned long long m_write_pos = kFirstFrameOffset;
    unsigned long long m_pending_offset = 0;
    unsigned long long m_last_i_offset = 0;
    uint32_t m_last_i_no = 0;
    bool m_first_frame_shown = true;
    bool m_begin_at_first_entry = true;
    std::vector<WJFileFrameIndexItem> m_index;
    // Read mode: per index entry, the type of the frame it points at ('I'
    // or 'V') once its head was read and its reference offset is known, 0
    // before. A stored index is taken at the open with only its first head
    // read: a recording of an hour has some 1,800 entries, far apart.
    std::vector<uint8_t> m_entry_type;
    long long m_file_size = 0;  // when reading
    long long m_data_end = 0;   // when reading: the end of the frames
    static constexpr long long kResyncBlockBytes = 64 * 1024;
};
