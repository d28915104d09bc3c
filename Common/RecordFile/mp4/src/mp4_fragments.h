#pragma once
// The sample index of a fragmented MP4 file: every "moof" fragment's runs of
// the video and the audio track, read once at open into one list per track.
#include <cstddef>
#include <cstdint>
#include <vector>

class atom_trak;
class atom_trex;
class mp4file;

struct mp4_fragment_sample {
    uint64_t offset = 0;
    // When the sample is shown (its decode time plus its composition
    // offset): track units while parsing, microseconds afterwards.
    uint64_t time = 0;
    uint32_t size = 0;
    bool key = false;
};

class mp4_fragments {
public:
    // More samples than this are not indexed (hours of video at any rate).
    static constexpr size_t kMaxSamples = 16u * 1024 * 1024;

    // Walks the top-level boxes from start to the end of the file (size
    // bytes). Both tracks and the video defaults are required; audio and
    // audio_trex may be null. 0, or -1 when a fragment cannot be parsed or
    // its samples together claim more bytes than the file holds. A sample
    // not wholly inside the file is left out.
    int parse(mp4file* file, int64_t start, int64_t size, const atom_trak* video, const atom_trex* video_trex,
              const atom_trak* audio, const atom_trex* audio_trex);
    void clear();
    // The last parse failed because the runs claimed more than the file holds.
    bool over_file() const { return m_over_file; }
    // Fragments of the last parse left out because they could not be parsed.
    uint64_t damaged() const { return m_damaged; }

    std::vector<mp4_fragment_sample> m_video;
    std::vector<mp4_fragment_sample> m_audio;

private:
    struct track_state {
        const atom_trak* trak = nullptr;
        const atom_trex* trex = nullptr;
        std::vector<mp4_fragment_sample>* list = nullptr;
        uint64_t decode_time = 0;  // where the track's next run starts
        bool audio = false;
    };

    int walk(int64_t start, int64_t end, int depth);
    // The next "moof" header at or after from (found by its type), -1 when none.
    int64_t next_moof(int64_t from, int64_t end);
    int read_tfhd(const std::vector<uint8_t>& b);
    int read_tfdt(const std::vector<uint8_t>& b);
    int read_trun(const std::vector<uint8_t>& b);
    track_state* state_of(uint32_t track_id);

    mp4file* m_file = nullptr;
    int64_t m_file_size = 0;
    track_state m_tracks[2];
    track_state* m_current = nullptr;  // the track of the open "traf"
    int64_t m_moof_start = 0;
    uint64_t m_data_end = 0;  // the end of the last run's data (at "tfhd": the base)
    uint64_t m_base_offset = 0;
    uint32_t m_default_duration = 0;
    uint32_t m_default_size = 0;
    uint32_t m_default_flags = 0;
    bool m_run_done = false;  // a run of no samples ends the reading of its "traf"
    uint64_t m_indexed_bytes = 0;  // of every sample indexed so far, both tracks
    bool m_over_file = false;
    uint64_t m_damaged = 0;
};
