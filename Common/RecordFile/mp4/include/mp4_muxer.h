#pragma once
// Writes private media frames as an MP4 file with at most one video and one
// audio track. Media data goes out as the frames arrive, each sample behind
// a sample record (mp4_recovery.h); the sample tables ("moov") and a
// trailing "free" box with every frame's private head are written at close,
// so that the system's own reader gives back the frames as they were written
// while any other reader sees an ordinary MP4 file. The frames of a writer
// killed before close come back through the sample records.
#include <cstdint>
#include <vector>

#include "WJFrame.h"
#include "mp4_picture_order.h"
#include "mp4file.h"

class atom_basic;
class atom_trak;
struct g726_state_s;
struct g711_state_s;

class mp4_muxer {
public:
    static constexpr uint32_t kVideoTimeScale = 90000;
    // Gaps between frames of a track beyond this count as kGapDuration.
    static constexpr int64_t kMaxGapUs = 3000000;
    static constexpr int64_t kGapDurationUs = 40000;
    // Written frames reach the file at every video key frame and at least
    // this often in frame time.
    static constexpr int64_t kFlushEveryUs = 2000000;
    // Largest sample written: the largest payload a play reads back as one
    // frame (CBaseRecordFile::kMaxFrameBytes less the head).
    static constexpr uint32_t kMaxSampleBytes = (64u << 20) + 64;

    explicit mp4_muxer(const char* path = nullptr);
    ~mp4_muxer();
    mp4_muxer(const mp4_muxer&) = delete;
    mp4_muxer& operator=(const mp4_muxer&) = delete;

    // Closes, then opens path for writing: 0, -1, -2 (no such folder), -3 (permission denied).
    // With new_only a name that is taken fails (-1, errno EEXIST).
    int open(const char* path, bool new_only = false);
    // Writes one frame (head and payload; FrameSize counts, the caller checks
    // that the payload is there). 0, or -1 when the frame is refused (see
    // mp4_muxer.cpp) or the file refused bytes, now or before.
    int WriteFrame(const __WJ_FRAME_S__* frame, int len);
    // Finishes and closes the file: 0; kCutShort when a write failed and the
    // file was finished all the same, with its tables, but without its last
    // samples (those not whole in the file, and as many before them as the
    // tables needed room for); *last_time then takes the Time of the last
    // frame kept. -1 when the file could not be finished.
    static constexpr int kCutShort = 1;
    int close(uint64_t* last_time = nullptr);

    bool is_open() const { return m_file.is_open(); }
    // A write to the file failed since it was opened.
    bool failed() const { return m_file.failed(); }
    // The tracks, or null (for tests and diagnostics).
    const atom_trak* video_track() const { return atom_trak_video_; }
    const atom_trak* audio_track() const { return atom_trak_audio_; }

private:
    atom_trak* add_video_track(uint32_t time_scale, uint32_t width, uint32_t height, int codec);
    atom_trak* add_audio_track(uint32_t time_scale, uint32_t channels, uint32_t bits, int codec);
    int build_root_atom();
    int write_sample(const uint8_t* payload, uint32_t length, const __WJ_FRAME_S__* head, uint64_t time,
                     uint8_t frame_type, int codec);
    int write_free_tag();
    // Writes the tables and the private heads behind the media data.
    int finish();
    // Gives the video track decode durations, composition offsets and an
    // edit when its pictures are not all stored in the order shown, or some
    // are stored to be decoded only ahead of the first one shown
    // (mp4_timeline.h); any other track keeps the durations written.
    void time_video_track();
    // After a failed write: the file cut back behind its last samples until
    // the tables fit behind them, then finished. 0, or -1 when no picture is
    // left or the file cannot be cut.
    int finish_cut_short(uint64_t* last_time);
    static constexpr int kMaxCutTries = 48;
    // Keeps the samples that end at or before `end`; the end of the last one
    // kept (its Time into *last_time), or -1 when no picture is left.
    int64_t keep_samples_before(int64_t end, uint64_t* last_time);
    // Re-encodes a G.726 frame as A-law into m_frame_buf; the new frame, or null.
    const __WJ_FRAME_S__* reencode_g726(const __WJ_FRAME_S__* frame);
    // Sound in several packs, each behind its pack head, as one pack behind
    // one head over all of its sound (in m_pack_buf): the sample is then the
    // sound alone, and its head record keeps the head that gives the frame
    // back. Sound too long for one pack keeps its packs, without their
    // heads. Any other frame comes back as it is.
    const __WJ_FRAME_S__* join_packs(const __WJ_FRAME_S__* frame);
    void reset();

    mp4file m_file;
    atom_basic* m_root = nullptr;
    atom_trak* atom_trak_audio_ = nullptr;
    atom_trak* atom_trak_video_ = nullptr;
    uint32_t m_audio_time_scale = 0;
    uint32_t m_video_time_scale = kVideoTimeScale;
    uint64_t m_last_video_time = 0;
    uint64_t m_last_audio_time = 0;
    bool m_h264 = true;
    int32_t m_next_track_id = 1;
    uint64_t m_creation_time = 0;
    bool m_video_created = false;
    bool m_audio_created = false;
    uint64_t m_flushed_time = 0;  // frame time of the last flush
    bool m_flushed_any = false;
    mp4_picture_order m_picture_order;  // of the video written
    // Each video sample's place in the order shown; kOrderUnknown where not known.
    static constexpr int64_t kOrderUnknown = INT64_MIN;
    std::vector<int64_t> m_video_order;
    g726_state_s* m_g726[4] = {nullptr, nullptr, nullptr, nullptr};
    g711_state_s* m_g711 = nullptr;
    std::vector<int16_t> m_pcm;
    std::vector<uint8_t> m_frame_buf;
    std::vector<uint8_t> m_pack_buf;
    std::vector<uint8_t> m_sample_buf;
};
