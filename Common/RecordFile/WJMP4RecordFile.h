#pragma once
// The MP4 container behind the record-file interface. Writing drives the MP4
// writer; reading uses the system's own MP4 reader (files of the writer and
// fragmented files) and, for every file it cannot take, the FFmpeg reader.
#include "BaseRecordFile.h"
#include "FFmpegRecordReader.h"
#include "mp4_demuxer.h"
#include "mp4_muxer.h"

// Results of the MP4 container besides those of BaseRecordFile.h.
enum : int {
    WJ_RECORD_MP4_NOT_FOUND = -2,   // no such file, or neither own nor fragmented
    WJ_RECORD_MP4_DENIED = -3,      // permission denied
    WJ_RECORD_MP4_REFUSED = -5,     // a file marked "IMKH"
};

class CWJMP4RecordFile : public CBaseRecordFile {
public:
    CWJMP4RecordFile();
    ~CWJMP4RecordFile() override;

    // aux, refuse_variant and info are ignored; no backup block is stored.
    // Reading: 0, -1 (neither reader takes the file), -3 (permission
    // denied), -5 (a file marked "IMKH").
    int Open(const char* path, bool read, const char* aux, bool refuse_variant,
             const backupspecialinfo_t* info) override;
    // Finishes a written file: 0; WJ_RECORD_CUT_SHORT when a write failed
    // and the file was finished without its last frames (the end time is
    // then the last kept frame's); -1 when it could not be finished.
    int Close() override;
    // len: capacity on entry, 40 + FrameSize on success. -1 at the end or on
    // a read error; WJ_RECORD_FRAME_TOO_LARGE when the next frame does not
    // fit (it stays next).
    int ReadFrame(void* frame, int& len) override;
    // From the first 'I' frame on; len must cover the head and FrameSize.
    // 0, 2 (a new UTC day), or -1 (refused frame, failed write, not writing).
    int WriteFrame(void* frame, int& len) override;
    int SeekByTime(unsigned long long time) override;
    int GetTimeRange(unsigned long long& begin, unsigned long long& end) override;
    int GetKeyFrameCount() override;
    int SeekByKeyFrameIndex(int index) override;

    // Back to the state after an open: waiting for the first 'I', no times.
    int Tidy();

    // The file open for reading goes through the FFmpeg reader.
    bool UsesFFmpeg() const { return m_use_ffmpeg; }

private:
    int OpenForReading(const char* path);

    // Set when an open for reading fell back to the FFmpeg reader.
    bool m_use_ffmpeg = false;
    bool m_opened = false;
    mp4_demuxer m_demuxer;
    mp4_muxer m_muxer;
    CFFmpegRecordReader m_ffmpeg;
};
