#pragma once
// The track box: besides its child boxes it carries the track's sample lists,
// from which the writer derives the sample tables and into which the reader
// parses them.
#include <cstdint>
#include <vector>

#include "atom_basic.h"

class mp4_muxer;
struct mp4_timeline;

// Kind of a track; the reader starts every track unknown until its "hdlr".
enum WJTrakType : int {
    WJ_TRAK_UNKNOWN = -1,
    WJ_TRAK_VIDEO = 0,
    WJ_TRAK_AUDIO = 1,
};

// Codec kind taken from a file's sample entries.
enum WJCodecKind : int {
    WJ_CODEC_KIND_UNKNOWN = -1,
    WJ_CODEC_KIND_H264 = 0,
    WJ_CODEC_KIND_H265 = 1,
    WJ_CODEC_KIND_MPEG4 = 2,
    WJ_CODEC_KIND_AAC = 3,
    WJ_CODEC_KIND_MJPEG = 4,  // an "mp4v" entry whose "esds" names JPEG
};

// One sample as written.
struct mp4_sample_write {
    uint64_t offset = 0;       // file offset of the sample's bytes
    int64_t duration = 0;      // track time-scale units
    uint32_t size = 0;
    int32_t chunk_samples = 1; // on a chunk's first sample: samples in the chunk
    int32_t chunk_number = 0;  // 1-based on a chunk's first sample, 0 on the others
    uint32_t entries = 1;
    int32_t sync = 2;          // 1 key sample, 2 any other
};

// One sample as read from the sample tables.
struct mp4_sample_read {
    uint32_t frame_type = 0;  // 'I', 'P' or 'A'
    int32_t size = 0;
    uint64_t offset = 0;
    uint64_t duration = 0;    // the "stts" delta of the sample
};

// One key-frame entry of an own file's video track (filled by the reader).
struct mp4_keyframe_entry {
    uint64_t time = 0;
    uint64_t offset = 0;
    uint64_t ref_offset = 0;
    uint64_t excluded = 0;
};

class atom_trak : public atom_basic {
public:
    static constexpr uint32_t kLanguageUnd = 21956;
    static constexpr int kFirstKeyCapacity = 1024;
    // Bytes of one private-heads item: the 40-byte head and 8 payload bytes.
    static constexpr int kHeadRecordBytes = 48;
    // A chunk holds consecutive samples up to this many bytes.
    static constexpr uint32_t kMaxChunkBytes = 0xFFFFF;

    // Video: a = width, b = height. Audio: a = channels, b = bits per sample.
    atom_trak(mp4file* file, WJTrakType kind, int codec, uint32_t time_scale, uint32_t a, uint32_t b,
              mp4_muxer* writer = nullptr, uint32_t track_id = 0);

    // Adds a write-side sample record.
    void update_samle_info(uint64_t offset, uint32_t size, int64_t duration, bool key);
    // Sets the duration of the last sample; a negative one (time stepped
    // back) becomes that of the sample before it, or 0.
    void set_last_duration(int64_t duration);
    // Keeps the first n written samples (and their private heads) only, the
    // last of them as long as the one before; the boxes built from the
    // samples go, to be built again (and the timeline with them).
    void keep_first_samples(size_t n);
    // The samples' decode durations, composition offsets and edit
    // (mp4_timeline.h), in place of the durations written; one sample each.
    void set_timeline(const mp4_timeline& timeline);
    // Back to the durations written, without offsets or edit.
    void clear_timeline();
    bool has_edit() const { return m_has_edit; }
    // How long the track lasts, in track units: its edit, else its samples.
    int64_t shown_duration() const { return m_has_edit ? m_edit_lead + m_edit_duration : m_total_duration; }
    // Appends n bytes to the private heads.
    void add_extra_data(const uint8_t* bytes, size_t n);
    // Keeps the first key frame's leading bytes once (at most 1024).
    void set_first_key_frame(const uint8_t* bytes, size_t n);
    bool has_first_key_frame() const { return !m_first_key.empty(); }

    // Close-time building of the writer's boxes.
    void build_chunks_write();
    void build_atoms();
    void build_stbl_tag(atom_basic* minf);

    // Reader: the children with this track as the current track, then the
    // read-side sample table.
    int read(int64_t payload_size, atom_trak* track) override;
    // 0, or -1 when the tables ask for more sample bytes than the file holds.
    // Without records only the bounds are checked (m_read_samples stays empty).
    int build_chunks_read(bool records = true);

    // ---- shared fields
    WJTrakType m_kind;
    uint32_t m_track_id = 0;
    int m_codec = 0;
    uint32_t m_language = kLanguageUnd;
    uint32_t m_time_scale = 0;
    int64_t m_total_duration = 0;
    uint32_t m_channels = 1;
    uint32_t m_bits_per_sample = 16;
    uint64_t m_data_offset = 0;
    uint64_t m_total_data_bytes = 0;
    uint32_t m_height = 0;
    uint32_t m_width = 0;
    int32_t m_sample_count = 0;
    uint64_t m_stsz_samples = 0;
    uint64_t m_chunk_count = 0;
    int32_t m_has_keyframes = 0;
    // Write side: sample entry "avc1"/"avcC" when set, else "hvc1"/"hvcC".
    bool m_h264 = true;
    std::vector<mp4_sample_write> m_samples;
    // Write side, set by set_timeline: each sample's composition offset
    // (empty: none), and the media shown (m_has_edit).
    std::vector<int64_t> m_offsets;
    bool m_has_edit = false;
    int64_t m_edit_lead = 0;
    int64_t m_edit_start = 0;
    int64_t m_edit_duration = 0;
    std::vector<uint8_t> m_first_key;
    // 48-byte private-heads items (writer: kept for the "free" box; reader:
    // taken from it).
    std::vector<uint8_t> m_heads;

    // ---- read side
    std::vector<mp4_sample_read> m_read_samples;
    std::vector<mp4_keyframe_entry> m_keyframes;
    // The tables asked for more sample bytes than the file holds.
    bool m_over_file = false;
    uint32_t m_next_sample = 0;
    int m_codec_kind = WJ_CODEC_KIND_UNKNOWN;
    uint32_t m_media_time_scale = 0;
    uint32_t m_read_width = 0;
    uint32_t m_read_height = 0;
    uint32_t m_avg_bitrate = 0;
    uint32_t m_read_channels = 0;
    uint32_t m_sample_size_bits = 0;
    uint32_t m_aac_profile = 0;
    uint32_t m_sampling_index = 0;
    uint32_t m_sample_rate = 0;
    uint32_t m_channel_config = 0;
    // The payload of the video entry's "avcC" or "hvcC": the parameter sets
    // a decoder needs before the first key frame.
    std::vector<uint8_t> m_config_record;

    mp4_muxer* m_writer = nullptr;

private:
    // The durations written, while a timeline holds the samples' own.
    std::vector<int64_t> m_written_durations;
};
