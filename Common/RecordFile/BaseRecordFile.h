#pragma once
// The record-file interface: one class per container derives from it, and a
// bare object reads and writes a plain run of buffers (each padded to 8 bytes).
//
// Reading goes by positioned reads on the stream's descriptor, at a position
// kept here (the stream's buffer is not used): a frame costs one read of its
// payload, its padding and the head behind it, which the next frame takes
// from memory. Writing goes through the stream.
#include <cstdint>
#include <cstdio>
#include <string>

#include "BackupInfo.h"
#include "MappedBlock.h"
#include "WJFrame.h"

// Result codes of the record files.
enum : int {
    WJ_RECORD_OK = 0,
    WJ_RECORD_FAIL = -1,
    WJ_RECORD_REFUSED_VARIANT = -4,
    // The next frame does not fit the caller's buffer; the file stays at its head.
    WJ_RECORD_FRAME_TOO_LARGE = -6,
    // No memory to take the next frame; the file stays at its head.
    WJ_RECORD_NO_MEMORY = -9,
    // The container of this extension is not available in this build.
    WJ_RECORD_UNSUPPORTED = -7,
    // Close: a write failed, and the file was finished all the same without
    // its last frames; other players read it, but it is not whole.
    WJ_RECORD_CUT_SHORT = -8,
    WJ_RECORD_DAY_CHANGED = 2,
};


class CBaseRecordFile {
public:
    // A head and 2 MiB of payload: the frame buffer a reader is usually
    // given first (frames of most recordings fit it).
    static constexpr int kScratchFrameBytes = WJ_FRAME_HEAD_LEN + 2 * 1024 * 1024;
    // The largest frame a play takes: a head and 64 MiB of payload (the
    // largest packet the FFmpeg reader takes, the largest sample the MP4
    // writer writes) with a pack head in front. Given a buffer of this size,
    // the readers pass a larger frame over as a damaged one.
    static constexpr int kMaxFrameBytes = WJ_FRAME_HEAD_LEN + 64 * 1024 * 1024 + 64;
    // Numbered partial names SetAsideAsNew tries.
    static constexpr int kSetAsideNames = 1000;

    CBaseRecordFile();
    virtual ~CBaseRecordFile();
    CBaseRecordFile(const CBaseRecordFile&) = delete;
    CBaseRecordFile& operator=(const CBaseRecordFile&) = delete;

    virtual int Open(const char* path, bool read, const char* aux, bool refuse_variant,
                     const backupspecialinfo_t* info);
    // Every later Open for writing makes a new file: it fails when the name
    // is taken (errno EEXIST), and never replaces a file on disk.
    void SetNewFileOnly(bool on) { m_new_file_only = on; }
    // Finishes a written file (its last buffers, index, tables) and closes
    // it: 0, or -1 when any of that failed, the stream's own close included;
    // the file is then not whole.
    virtual int Close();
    // len: capacity of frame on entry, bytes read (head, payload, padding) on success.
    virtual int ReadFrame(void* frame, int& len);
    // len: bytes to write on entry; grows by the padding to 8 bytes.
    virtual int WriteFrame(void* frame, int& len);
    virtual int SeekByTime(unsigned long long time);
    virtual int GetTimeRange(unsigned long long& begin, unsigned long long& end);
    virtual int GetKeyFrameCount();
    virtual int SeekByKeyFrameIndex(int index);

    // The scratch frame of the start-code rewriting, made on first use:
    // kScratchFrameBytes, or at least `bytes`; null when there is no memory.
    __WJ_FRAME_S__* GetScratchFrame();
    __WJ_FRAME_S__* GetScratchFrame(size_t bytes);
    size_t ScratchFrameBytes() const { return m_scratch_bytes; }

    bool IsOpen() const { return m_file != nullptr; }
    // Writing a recording: whether a frame was stored (the formats begin at
    // their first 'I' frame and drop what comes before it).
    bool Begun() const { return !m_wait_first_i; }
    // Writing: the file refused bytes since it was opened (a full disk, a
    // failing device, a size the container cannot hold); it takes no more
    // frames. A frame refused for what it is does not set it.
    bool WriteFailed() const { return m_write_failed; }
    // Writing: whether the file's pictures can go on with a picture of this
    // video code. An AVI or MP4 file names the codec of its pictures once,
    // by its first picture (one stream, one sample description that other
    // players decode every picture by): it holds pictures of that codec
    // only (H.264, H.265 and Motion-JPEG are three, wj_described_codec). A
    // private record file holds pictures of any codec.
    bool HoldsPicturesOf(uint8_t video_code) const
    {
        return m_described_codec < 0 || wj_described_codec(video_code) == m_described_codec;
    }
    // Frames skipped while reading because they were damaged, or larger
    // than kMaxFrameBytes (since the open).
    long long DamagedFrames() const { return m_damaged_frames; }
    bool HasBackupInfo() const { return m_has_backup; }
    const backupspecialinfo_t& BackupInfo() const { return m_backup; }

    // Makes the record file for a path by the extension of its file name
    // ("avi", "mp4" or anything else, by its first three characters, case
    // sensitive). Null when the name has no extension or the container is not
    // available; *result then says why (WJ_RECORD_FAIL, WJ_RECORD_UNSUPPORTED).
    static CBaseRecordFile* CreateByExtension(const char* path, int* result = nullptr);
    // The same, opened for writing as a new file (SetNewFileOnly): null when
    // it cannot be made, or when the name is taken (*result WJ_RECORD_FAIL,
    // errno EEXIST); a file on disk is left as it is.
    static CBaseRecordFile* CreateNew(const char* path, bool refuse_variant, const backupspecialinfo_t* info,
                                      int* result = nullptr);

    // The container an extension chooses.
    enum Container { kNone, kPrivate, kAvi, kMp4 };
    static Container ContainerOfPath(const char* path);

    // The name a written file that is not whole is kept under: ".partial"
    // before the extension of its file name ("rec.mp4" -> "rec.partial.mp4",
    // so it opens with the same container), or after a name without one.
    static std::string PartialPath(const std::string& path);
    // Puts a closed file that is not whole aside: renamed to PartialPath
    // when it holds data (replacing an older one of that name), else (or
    // when it cannot be renamed) removed. 0, or -1 when neither was done.
    static int SetAside(const std::string& path, bool holds_data);
    // The same for a file whose partial name must not replace a file on
    // disk: when PartialPath is taken, a number goes before ".partial"
    // ("rec_1.partial.mp4"). The name it is kept under, or empty when it
    // was removed (or neither could be done).
    static std::string SetAsideAsNew(const std::string& path, bool holds_data);

protected:
    // Exactly len bytes; 0 also at the end of the file (then the rest of buf
    // is left as it was), -1 on any other failure. Read, ReadFull, Seek and
    // Tell move the reading position in read mode, the stream's otherwise.
    int Read(void* buf, int len);
    // Exactly len bytes, or -1 (also when the file ends first).
    int ReadFull(void* buf, long long len);
    int Write(const void* buf, long long len);
    int Seek(long long offset, int whence);
    long long Tell();
    // Size of the open file in bytes, -1 when unknown.
    long long FileSize();
    // True on a new UTC day; only every fifth call is evaluated.
    bool CrossDay(unsigned long long time);
    // Writes zero bytes up to the next multiple of 8 of len; the padding, or -1.
    int WritePadding(long long len);

    // Stored length of a frame of payload_size bytes: head and payload padded to 8.
    static unsigned long long StoredFrameLength(uint32_t payload_size)
    {
        return (static_cast<unsigned long long>(payload_size) + WJ_FRAME_HEAD_LEN + 7) & ~7ull;
    }

    FILE* m_file = nullptr;
    bool m_read_mode = false;
    // Read mode: the position of the next read.
    long long m_read_pos = 0;
    // Read mode: the frame head at m_next_head_at, read with the frame before
    // it (-1: none held).
    long long m_next_head_at = -1;
    __WJ_FRAME_S__ m_next_head;
    bool m_wait_first_i = true;
    unsigned long long m_begin_time = 0;
    unsigned long long m_end_time = 0;
    int m_cross_day_calls = 0;
    int m_last_hour = 0;
    int m_last_yday = 0;
    bool m_day_known = false;
    bool m_has_backup = false;
    backupspecialinfo_t m_backup;
    CMappedBlock m_scratch;  // mapped, as a frame buffer is (MappedBlock.h)
    size_t m_scratch_bytes = 0;
    long long m_damaged_frames = 0;
    bool m_new_file_only = false;
    bool m_write_failed = false;
    // Writing a container that names its pictures' codec once: that codec
    // (wj_described_codec) once it is named, else -1.
    int m_described_codec = -1;
};
