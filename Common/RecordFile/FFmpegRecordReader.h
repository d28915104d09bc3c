#pragma once
// Reads a foreign media file through libavformat and turns every packet into
// a private media frame: H.264/H.265 in four-byte Annex-B form, Motion-JPEG as
// it is, G.711 with pack heads, AAC as it is (other sound is left out; a video
// codec the decoders do not know refuses the file). The containers that
// fall back to FFmpeg (AVI, MP4) share it; their few differences are options.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVBSFContext;
struct AVStream;
struct AVRational;

struct WJFFmpegReaderOptions {
    const char* container = "WJ_FFMPEG";  // shown in the messages
    // Place numbers shown in the messages ("L:%d").
    int place_open_failed = 0;
    int place_stream_info_failed = 0;
    int place_again_open = 0;
    int place_not_open = 0;
    int place_time_range = 0;
    // Fields of the video heads built. frame_rate is taken where the
    // stream gives no rate of its own.
    uint8_t frame_rate = 30;
    uint8_t video_reserved = 0;
    uint16_t video_flags = 0;
    uint8_t flags = 0;
    // Refuse a file without a video stream (else sound alone is read).
    bool require_video = false;
};

class CFFmpegRecordReader {
public:
    explicit CFFmpegRecordReader(const WJFFmpegReaderOptions& options);
    ~CFFmpegRecordReader();
    CFFmpegRecordReader(const CFFmpegRecordReader&) = delete;
    CFFmpegRecordReader& operator=(const CFFmpegRecordReader&) = delete;

    // 0, or -1 when FFmpeg is not started, the file cannot be read, it has
    // neither video nor sound, or the reader is open already.
    int Open(const char* path);
    // The same over bytes in memory (read through an I/O context of their
    // own); the bytes must stay while the reader is open.
    int OpenMemory(const uint8_t* data, size_t size);
    void Close();
    bool IsOpen() const { return m_fmt != nullptr; }

    // The next frame into buf (capacity len); len becomes 40 + FrameSize.
    // -1 at the end or on error; WJ_RECORD_FRAME_TOO_LARGE when the frame does
    // not fit (it stays for the next call).
    int ReadFrame(void* buf, int& len);
    // Continues at the last key frame whose picture is shown at or before
    // time (microseconds from the start of the file, as the frames' Time),
    // the file's first key frame when none is. A key frame's picture is
    // shown at its presentation time; in a stream timed in decode order
    // (AVI), after the frames stored behind it that lead it (an open GOP's
    // B-frames), at the time of the last of them. 0 or -1.
    int Seek(unsigned long long time);
    // 0 and the container's duration in microseconds; -1 when they are equal.
    int GetTimeRange(unsigned long long& begin, unsigned long long& end);
    // Frames passed over since the open because they are larger than a play
    // (or a sound frame's pack) takes, or damaged (a packet the stream's
    // filter cannot take).
    long long PassedOver() const { return m_passed_over; }

    int VideoCode() const { return m_video_code; }
    int AudioCode() const { return m_audio_code; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    // What Open and OpenMemory share once the input is open; name is shown in the dump.
    int FinishOpen(const char* name);
    // The next frame into m_frame (m_frame_ready), sound left out when
    // video_only; false at the end or on an error.
    bool BuildFrame(bool video_only);
    // Moves reading to the key frame at or before `at` (microseconds on the
    // container's clock) by the container's index, with `passed_over` frames
    // passed over so far. False when it cannot.
    bool SeekStream(long long at, long long passed_over);
    // Reads on to the next video frame (after a seek, the key frame it
    // landed on): the time its picture is shown where a play starts with
    // it, its place in the file (-1 when not known), and whether it is
    // still the next frame read (else the frames after it were read too).
    // False when none comes.
    bool LandedKeyFrame(unsigned long long* shown, int64_t* pos, bool* next);
    // The place in the file of the first key frame of the video index, -1
    // when not known.
    int64_t FirstKeyFramePos() const;
    // 1 a frame was built, 0 the packet was dropped, -1 error.
    int TakeVideoPacket(AVPacket* pkt);
    int TakeAudioPacket(AVPacket* pkt);
    // Packet time in microseconds from the file's start: a video presentation
    // time as it is (below 0 for a picture before the start), any other kept
    // increasing per stream from 0.
    long long PacketTime(const AVPacket* pkt, int stream, unsigned long long& last, bool& have_last);
    // The time range's end, the frame rate and the Pts shift, from the
    // streams' descriptions and index (FinishOpen).
    void TakeTiming();
    // The rate the stream's pictures are spaced at, in frames a second
    // ({0, 1} when it gives none).
    static AVRational PictureRate(AVStream* st);
    void ResetStreamState();
    // A key frame (m_frame, Annex-B) that lacks any of the
    // stream's parameter sets gets those in force put in front of it; one
    // that carries them all puts its own in force.
    bool CompleteKeyFrame();

    WJFFmpegReaderOptions m_options;
    // Bytes of OpenMemory and where reading is in them.
    struct MemoryInput {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t pos = 0;
    };
    static int ReadMemory(void* opaque, uint8_t* buf, int n);
    static int64_t SeekMemory(void* opaque, int64_t offset, int whence);

    AVFormatContext* m_fmt = nullptr;
    AVIOContext* m_io = nullptr;  // OpenMemory's I/O context, null for files
    MemoryInput m_memory;
    AVBSFContext* m_bsf = nullptr;
    AVPacket* m_pkt = nullptr;
    int m_video_index = -1;
    int m_audio_index = -1;
    unsigned long long m_end_time = 0;
    int m_video_code = 0;
    int m_audio_code = 0;
    int m_audio_channels = 0;
    int m_audio_rate = 0;
    int m_width = 0;
    int m_height = 0;
    int m_frame_rate = 0;
    int m_rate_num = 0, m_rate_den = 1;  // PictureRate of the video
    // Added to the video times to make their Pts: how far the first picture
    // stored lies before the file's start, where pictures before the start
    // are stored to be decoded only. Their Pts stay apart from those of the
    // pictures shown, and in order with them.
    unsigned long long m_pts_shift = 0;
    uint32_t m_video_count = 0;
    uint32_t m_audio_count = 0;
    bool m_started = false;
    unsigned long long m_last_video_time = 0;
    unsigned long long m_last_audio_time = 0;
    bool m_have_video_time = false;
    bool m_have_audio_time = false;
    // H.264/H.265 parameter sets, each behind 00 00 00 01: those of the
    // container's header, and those in force (the header's, or the last a
    // key frame carried since the start or the last seek).
    std::vector<uint8_t> m_header_sets;
    std::vector<uint8_t> m_param_sets;
    std::vector<uint8_t> m_own_sets;  // those a key frame carries (CompleteKeyFrame)
    std::vector<uint8_t> m_src;    // head and packet data
    std::vector<uint8_t> m_frame;  // the frame to deliver
    bool m_frame_ready = false;
    long long m_passed_over = 0;
    int64_t m_frame_pos = -1;      // where the last video frame built lies in the file
    bool m_frame_presentation = false;  // and whether its time is its presentation time
};
