#pragma once
// Reads an MP4 file back as private media frames. Two kinds of file are read
// here: files of the MP4 writer (recognised by their trailing "free" box of
// private heads; every frame comes back with the head it was written with)
// and fragmented files, whose frame heads are made up from the fragments.
// Any other file is refused (-1 or -2) and left to the FFmpeg reader.
#include <cstdint>
#include <vector>

#include "mp4_fragments.h"
#include "mp4file.h"

class atom_basic;
class atom_trak;

class mp4_demuxer {
public:
    // The largest AAC sample an ADTS header can carry (13-bit frame length).
    static constexpr uint32_t kMaxAdtsSample = 8191 - 7;

    explicit mp4_demuxer(const char* path = nullptr);
    ~mp4_demuxer();
    mp4_demuxer(const mp4_demuxer&) = delete;
    mp4_demuxer& operator=(const mp4_demuxer&) = delete;

    // 0 ready; -1 (no video track, a broken box, own-file parts missing, a
    // fragment that cannot be used), -2 (no such file, or neither own nor
    // fragmented), -3 (permission denied), -5 (a file marked "IMKH").
    int open(const char* path);
    void close();

    // The next frame (head and payload) into buffer; length is the capacity
    // on entry and 40 + FrameSize on success. 0; -1 at the end or when the
    // file ends before the frame's bytes; WJ_RECORD_FRAME_TOO_LARGE when it
    // does not fit (it stays next). A sample that cannot be read as a frame
    // (its head record damaged, no whole NAL unit in it) is passed over as
    // PassOverFrame passes one, and the next one is read.
    int ReadFrame(uint8_t* buffer, int& length);
    // Passes over the frame ReadFrame gives next (one larger than any
    // buffer its reader has), counted as damaged. 0; -1 at the end.
    int PassOverFrame();
    // Continues at the first key frame whose time is not before time
    // (microseconds). 0, or -1 when there is none (nothing changes).
    int SeekByTime(uint64_t time);
    int SeekByKeyFrameIndex(int index);
    int GetTimeRange(uint64_t& begin, uint64_t& end);
    int GetKeyFrameCount();

    bool is_fragmented() const { return m_fragmented; }
    // The last open was refused (-1) because the file's tables ask for more
    // samples than its bytes can hold: no other reader should try it either.
    bool refused_over_file() const { return m_over_file; }
    // Parts of the file left out because they were damaged (fragments), and
    // frames passed over.
    uint64_t damaged() const { return m_fragments.damaged() + m_passed_over; }
    bool is_open() const { return m_ready; }

private:
    int parse();
    // A track's tables asked for more sample bytes than the file holds.
    bool over_file() const;
    int after_read_all();
    int open_own_file();
    int open_recovered(int result);
    int finish_own_open();
    int open_fragmented(bool has_free);
    void build_keyframe_index();

    // Which track's sample comes next in the file: a video one (true), an
    // audio one (false); none left, neither.
    enum class Next { video, audio, none };
    Next own_next() const;
    Next fragment_next() const;
    int read_own(uint8_t* buffer, int& length);
    // The first of count samples at offset (exact) or at or after it; count when none.
    uint32_t own_index_at(const atom_trak* t, uint32_t count, uint64_t offset, bool exact) const;
    // Both tracks go on at the video sample at offset.
    void continue_own_at(uint64_t offset);
    int deliver_own_video(uint32_t index, uint8_t* buffer, int& length);
    int deliver_own_audio(uint32_t index, uint8_t* buffer, int& length);
    int read_fragment(uint8_t* buffer, int& length);
    int deliver_fragment_video(uint8_t* buffer, int& length);
    int deliver_fragment_audio(uint8_t* buffer, int& length);
    // Reads a sample's bytes into m_sample; false on a short read.
    bool read_sample(uint64_t offset, uint32_t size);

    mp4file m_file;
    atom_basic* m_root = nullptr;
    atom_trak* m_audio = nullptr;
    atom_trak* m_video = nullptr;
    bool m_ready = false;
    bool m_fragmented = false;
    bool m_over_file = false;
    uint64_t m_passed_over = 0;

    // Own files.
    uint32_t m_video_samples = 0;  // samples that have a head item
    uint32_t m_audio_samples = 0;
    bool m_shown = true;           // false: the next video frame is decode-only
    uint64_t m_pending = 0;        // where to go on after a seek's reference 'I' frame
    uint64_t m_begin_time = 0;

    // Fragmented files.
    mp4_fragments m_fragments;
    size_t m_next_video = 0;
    size_t m_next_audio = 0;
    uint32_t m_frame_rate = 0;
    std::vector<uint8_t> m_param_sets;  // the video entry's parameter sets, start-code form
    int m_length_size = 4;

    std::vector<uint8_t> m_sample;
};
