#pragma once
// The order in which an H.264 or H.265 stream shows its pictures, told from
// the parameter sets and slice headers of the NAL units the writer stores:
// whether the stream holds B pictures (only such a stream stores pictures
// before others that are shown earlier; in any other a time that goes back
// is a clock set back), and each picture's place in the order shown (its
// picture order count within the run from its last reset), for the streams
// timed in decode order.
#include <cstdint>

class mp4_picture_order {
public:
    // A picture's place in the order shown: pictures of a greater order are
    // shown later. Not known for a picture whose headers were not understood
    // (fields, a counting the reader does not follow, parameter sets not
    // seen).
    struct place {
        int64_t order = 0;
        bool known = false;
    };

    // One NAL unit (its header first, no start code) of a video frame.
    void unit(const uint8_t* data, uint32_t size, bool h265);
    // The place of the picture whose units were given since the last call.
    place take_picture();
    bool b_found() const { return m_b; }
    void reset();

    // One frame's picture, its NAL units given whole in Annex-B form (start
    // codes of three or four bytes): each unit read as unit() reads it up to
    // the picture's first slice (the units behind it tell nothing more of
    // its place), then take_picture(). unit_type is the NAL unit type of
    // that slice (H.265 tells leading pictures by it), -1 when the frame
    // holds none.
    struct frame_picture {
        place at;
        int unit_type = -1;
    };
    frame_picture frame(const uint8_t* data, uint32_t size, bool h265);
    // The counting starts anew with the next picture, as a decoder's does
    // where decoding starts (a seek, a flush); the parameter sets read stay
    // in force.
    void restart();

private:
    void h264_sps(const uint8_t* rbsp, uint32_t size);
    void h264_pps(const uint8_t* rbsp, uint32_t size);
    void h264_slice(const uint8_t* rbsp, uint32_t size, unsigned type, unsigned ref_idc);
    void h265_sps(const uint8_t* rbsp, uint32_t size);
    void h265_pps(const uint8_t* rbsp, uint32_t size);
    void h265_slice(const uint8_t* rbsp, uint32_t size, unsigned type, unsigned temporal_id);
    // A picture counted `poc` in the current run (a new run first when asked).
    void picture_at(int64_t poc, bool new_run);

    static constexpr unsigned kMaxSps = 32;
    static constexpr unsigned kMaxPps = 256;
    struct sps_info {
        bool valid = false;
        bool separate_colour_plane = false;
        unsigned log2_max_frame_num = 0;  // H.264
        unsigned poc_type = 0;            // H.264
        unsigned log2_max_poc_lsb = 0;
        bool frame_mbs_only = true;       // H.264
    };
    struct pps_info {
        bool valid = false;
        unsigned sps = 0;
        bool bottom_field_pic_order = false;  // H.264
        bool output_flag_present = false;     // H.265
        unsigned extra_bits = 0;              // H.265: num_extra_slice_header_bits
    };
    sps_info m_sps[kMaxSps];
    pps_info m_pps[kMaxPps];

    bool m_b = false;
    // The counting: the run, and the previous picture that counts for the
    // next one's most significant part.
    int64_t m_run = 0;
    bool m_have_prev = false;
    int64_t m_prev_msb = 0;
    int64_t m_prev_lsb = 0;
    int64_t m_decoded = 0;  // pictures so far (H.264 counting type 2: shown as decoded)
    place m_pending;
};
