#pragma once
// Record file for paths whose extension begins with "avi": private frames
// written into an AVI file with their heads kept behind the chunks, read back
// whole; any other AVI file is read through FFmpeg.
#include "BaseRecordFile.h"
#include "FFmpegRecordReader.h"

struct AviContext;

class CWJAVIRecordFile : public CBaseRecordFile {
public:
    CWJAVIRecordFile();
    ~CWJAVIRecordFile() override;

    int Open(const char* path, bool read, const char* aux, bool refuse_variant,
             const backupspecialinfo_t* info) override;
    int Close() override;
    // len: capacity on entry, 40 + FrameSize on success.
    int ReadFrame(void* frame, int& len) override;
    int WriteFrame(void* frame, int& len) override;
    int SeekByTime(unsigned long long time) override;
    int GetTimeRange(unsigned long long& begin, unsigned long long& end) override;
    int GetKeyFrameCount() override;
    int SeekByKeyFrameIndex(int index) override;

    // 1 when the file must be read through FFmpeg (it is no AVI file written
    // here), else 0.
    int Cherck_Format(const char* path);
    int Tidy();

    bool UsesFFmpeg() const { return m_use_ffmpeg; }

    // The stream format tag, bits field, bit rate (bits per second) and
    // block (the sound of one pack) an audio frame head is described with;
    // pack_heads: each pack of the frame begins with a pack head.
    struct AudioFormat {
        int tag;
        int bits;
        long bit_rate;
        int block;
    };
    static AudioFormat AudioFormatOf(const __WJ_FRAME_S__& head, bool pack_heads = true);

private:
    // The AVI_read_data result of the first chunk of an open file that
    // carries a frame (or ends the data).
    static int FirstChunkOf(AviContext* avi);
    int WriteAudio(const __WJ_FRAME_S__* frame);
    int WriteVideo(const __WJ_FRAME_S__* frame);
    // A failed write of the AVI functions: -1, the file marked failed when
    // it took no more bytes.
    int WriteFailure();

    bool m_use_ffmpeg = false;
    CFFmpegRecordReader m_ffmpeg;
    AviContext* m_avi = nullptr;
    bool m_open = false;
};
