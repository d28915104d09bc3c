#include "mp4_picture_order.h"

#include "wj_bit_reader.h"

namespace {

// The fields looked at lie in the first bytes of a unit: a slice header's
// up to its picture order count, a parameter set's up to the counting it
// sets (scaling lists included).
constexpr uint32_t kSliceHeadBytes = 32;
constexpr uint32_t kParamHeadBytes = 256;
// Runs of pictures are far apart in the order: a run's count never reaches this.
constexpr int64_t kRunSpan = int64_t(1) << 33;
// Runs counted at most (their places stay within int64_t).
constexpr int64_t kMaxRuns = (INT64_MAX / kRunSpan) - 1;
// The largest value a parameter set may give log2_max_frame_num_minus4 and
// log2_max_pic_order_cnt_lsb_minus4 (both standards).
constexpr uint32_t kMaxLog2Minus4 = 12;

// The first bytes of a unit's payload without its emulation prevention
// bytes (00 00 03 stands for 00 00); the count taken.
uint32_t rbsp_head(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t cap)
{
    uint32_t n = 0;
    int zeros = 0;
    for (uint32_t i = 0; i < size && n < cap; ++i) {
        if (zeros >= 2 && in[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = in[i] == 0 ? zeros + 1 : 0;
        out[n++] = in[i];
    }
    return n;
}

// False where a delta lies outside -128..127 (the parameter set is not valid).
bool skip_scaling_list(wj_bit_reader& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !r.overrun(); ++j) {
        if (next != 0) {
            const int32_t delta = r.se();
            if (delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

bool high_profile(unsigned profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

}  // namespace

void mp4_picture_order::reset()
{
    *this = mp4_picture_order();
}

mp4_picture_order::place mp4_picture_order::take_picture()
{
    const place p = m_pending;
    m_pending = place();
    ++m_decoded;
    return p;
}

void mp4_picture_order::picture_at(int64_t poc, bool new_run)
{
    if (new_run && m_run <= kMaxRuns)
        ++m_run;
    m_pending.known = poc > -kRunSpan / 2 && poc < kRunSpan / 2 && m_run <= kMaxRuns;
    m_pending.order = m_pending.known ? m_run * kRunSpan + poc : 0;
}

void mp4_picture_order::unit(const uint8_t* data, uint32_t size, bool h265)
{
    const uint32_t header = h265 ? 2 : 1;
    if (!data || size <= header)
        return;
    uint8_t rbsp[kParamHeadBytes];
    if (!h265) {
        const unsigned type = data[0] & 0x1F;
        const unsigned ref_idc = (data[0] >> 5) & 3;
        if (type == 1 || type == 5)
            h264_slice(rbsp, rbsp_head(data + 1, size - 1, rbsp, kSliceHeadBytes), type, ref_idc);
        else if (type == 7)
            h264_sps(rbsp, rbsp_head(data + 1, size - 1, rbsp, kParamHeadBytes));
        else if (type == 8)
            h264_pps(rbsp, rbsp_head(data + 1, size - 1, rbsp, kParamHeadBytes));
        return;
    }
    const unsigned type = (data[0] >> 1) & 0x3F;
    if ((data[1] & 7) == 0)
        return;  // nuh_temporal_id_plus1 0: not a valid unit
    const unsigned temporal_id = (data[1] & 7) - 1u;
    if (type <= 21)
        h265_slice(rbsp, rbsp_head(data + 2, size - 2, rbsp, kSliceHeadBytes), type, temporal_id);
    else if (type == 33)
        h265_sps(rbsp, rbsp_head(data + 2, size - 2, rbsp, kParamHeadBytes));
    else if (type == 34)
        h265_pps(rbsp, rbsp_head(data + 2, size - 2, rbsp, kParamHeadBytes));
}

// ------------------------------------------------------------------ H.264

void mp4_picture_order::h264_sps(const uint8_t* rbsp, uint32_t size)
{
    wj_bit_reader r(rbsp, size);
    const unsigned profile = r.bits(8);
    r.skip(16);  // constraint flags, level_idc
    const uint32_t id = r.ue();
    sps_info s;
    // Each value is checked against its range before it is used: one out
    // of it makes the set not valid (never wrapped into range).
    bool in_range = true;
    if (high_profile(profile)) {
        const uint32_t chroma = r.ue();
        in_range = chroma <= 3;
        if (chroma == 3)
            s.separate_colour_plane = r.bit() != 0;
        r.ue();   // bit_depth_luma_minus8
        r.ue();   // bit_depth_chroma_minus8
        r.bit();  // qpprime_y_zero_transform_bypass_flag
        if (in_range && r.bit())
            for (int i = 0; in_range && i < (chroma != 3 ? 8 : 12); ++i)
                if (r.bit())
                    in_range = skip_scaling_list(r, i < 6 ? 16 : 64);
    }
    const uint32_t log2_max_frame_num_minus4 = r.ue();
    in_range = in_range && log2_max_frame_num_minus4 <= kMaxLog2Minus4;
    s.log2_max_frame_num = in_range ? log2_max_frame_num_minus4 + 4 : 0;
    s.poc_type = r.ue();
    in_range = in_range && s.poc_type <= 2;
    if (in_range && s.poc_type == 0) {
        const uint32_t log2_max_poc_lsb_minus4 = r.ue();
        in_range = log2_max_poc_lsb_minus4 <= kMaxLog2Minus4;
        s.log2_max_poc_lsb = in_range ? log2_max_poc_lsb_minus4 + 4 : 0;
    } else if (in_range && s.poc_type == 1) {
        r.bit();  // delta_pic_order_always_zero_flag
        r.se();   // offset_for_non_ref_pic
        r.se();   // offset_for_top_to_bottom_field
        const uint32_t cycle = r.ue();
        in_range = cycle <= 255;
        for (uint32_t i = 0; in_range && i < cycle; ++i)
            r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed_flag
    r.ue();   // pic_width_in_mbs_minus1
    r.ue();   // pic_height_in_map_units_minus1
    s.frame_mbs_only = r.bit() != 0;
    s.valid = in_range && !r.overrun() && id < kMaxSps;
    if (id < kMaxSps)
        m_sps[id] = s;
}

void mp4_picture_order::h264_pps(const uint8_t* rbsp, uint32_t size)
{
    wj_bit_reader r(rbsp, size);
    const uint32_t id = r.ue();
    pps_info p;
    p.sps = r.ue();
    r.bit();  // entropy_coding_mode_flag
    p.bottom_field_pic_order = r.bit() != 0;
    p.valid = !r.overrun() && id < kMaxPps && p.sps < kMaxSps;
    if (id < kMaxPps)
        m_pps[id] = p;
}

void mp4_picture_order::h264_slice(const uint8_t* rbsp, uint32_t size, unsigned type, unsigned ref_idc)
{
    wj_bit_reader r(rbsp, size);
    const uint32_t first_mb = r.ue();
    const uint32_t slice_type = r.ue();
    if (r.overrun() || slice_type > 9)
        return;
    if (slice_type % 5 == 1)
        m_b = true;
    // A picture's first slice tells its place.
    if (first_mb != 0)
        return;
    const uint32_t pps_id = r.ue();
    if (pps_id >= kMaxPps || !m_pps[pps_id].valid || !m_sps[m_pps[pps_id].sps].valid)
        return;
    const pps_info& p = m_pps[pps_id];
    const sps_info& s = m_sps[p.sps];
    if (s.separate_colour_plane)
        r.skip(2);
    r.skip(s.log2_max_frame_num);  // frame_num
    if (!s.frame_mbs_only && r.bit())
        return;  // a field: not followed
    const bool idr = type == 5;
    if (idr)
        r.ue();  // idr_pic_id
    if (s.poc_type == 2) {
        // Shown as decoded.
        picture_at(m_decoded, false);
        return;
    }
    if (s.poc_type != 0)
        return;
    const int64_t lsb = r.bits(static_cast<int>(s.log2_max_poc_lsb));
    if (r.overrun())
        return;
    const int64_t max_lsb = int64_t(1) << s.log2_max_poc_lsb;
    if (idr || !m_have_prev) {
        m_prev_msb = 0;
        m_prev_lsb = 0;
    }
    int64_t msb = m_prev_msb;
    if (lsb < m_prev_lsb && m_prev_lsb - lsb >= max_lsb / 2)
        msb += max_lsb;
    else if (lsb > m_prev_lsb && lsb - m_prev_lsb > max_lsb / 2)
        msb -= max_lsb;
    picture_at(msb + lsb, idr || !m_have_prev);
    if (ref_idc != 0 || !m_have_prev) {
        m_prev_msb = msb;
        m_prev_lsb = lsb;
        m_have_prev = true;
    }
}

// ------------------------------------------------------------------ H.265

void mp4_picture_order::h265_sps(const uint8_t* rbsp, uint32_t size)
{
    wj_bit_reader r(rbsp, size);
    r.skip(4);  // sps_video_parameter_set_id
    const unsigned sub_layers = r.bits(3);
    r.bit();    // sps_temporal_id_nesting_flag
    // profile_tier_level: the general part, then each sub-layer's.
    r.skip(96);
    bool profile_present[8] = {false}, level_present[8] = {false};
    bool in_range = sub_layers <= 6;  // sps_max_sub_layers_minus1
    for (unsigned i = 0; in_range && i < sub_layers; ++i) {
        profile_present[i] = r.bit() != 0;
        level_present[i] = r.bit() != 0;
    }
    if (in_range && sub_layers > 0)
        r.skip(2 * (8 - sub_layers));
    for (unsigned i = 0; in_range && i < sub_layers; ++i) {
        if (profile_present[i])
            r.skip(88);
        if (level_present[i])
            r.skip(8);
    }
    const uint32_t id = r.ue();
    sps_info s;
    const uint32_t chroma = r.ue();  // chroma_format_idc
    in_range = in_range && id <= 15 && chroma <= 3;
    if (chroma == 3)
        s.separate_colour_plane = r.bit() != 0;
    r.ue();  // pic_width_in_luma_samples
    r.ue();  // pic_height_in_luma_samples
    if (r.bit()) {  // conformance_window_flag
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    r.ue();  // bit_depth_luma_minus8
    r.ue();  // bit_depth_chroma_minus8
    const uint32_t log2_max_poc_lsb_minus4 = r.ue();
    in_range = in_range && log2_max_poc_lsb_minus4 <= kMaxLog2Minus4;
    s.log2_max_poc_lsb = in_range ? log2_max_poc_lsb_minus4 + 4 : 0;
    s.valid = in_range && !r.overrun();
    if (id < kMaxSps)
        m_sps[id] = s;
}

void mp4_picture_order::h265_pps(const uint8_t* rbsp, uint32_t size)
{
    wj_bit_reader r(rbsp, size);
    const uint32_t id = r.ue();
    pps_info p;
    p.sps = r.ue();
    r.bit();  // dependent_slice_segments_enabled_flag
    p.output_flag_present = r.bit() != 0;
    p.extra_bits = r.bits(3);
    p.valid = !r.overrun() && id < 64 && p.sps <= 15;
    if (id < kMaxPps)
        m_pps[id] = p;
}

void mp4_picture_order::h265_slice(const uint8_t* rbsp, uint32_t size, unsigned type, unsigned temporal_id)
{
    wj_bit_reader r(rbsp, size);
    // Only a picture's first slice segment is read: the others need more of
    // the sequence parameter set to be read that far.
    if (r.bit() == 0)
        return;
    if (type >= 16 && type <= 23)
        r.bit();  // no_output_of_prior_pics_flag
    const uint32_t pps_id = r.ue();
    if (pps_id >= 64 || !m_pps[pps_id].valid)
        return;
    const pps_info& p = m_pps[pps_id];
    r.skip(p.extra_bits);
    const uint32_t slice_type = r.ue();
    if (r.overrun() || slice_type > 2)
        return;
    if (slice_type == 0)
        m_b = true;
    if (!m_sps[p.sps].valid)
        return;
    const sps_info& s = m_sps[p.sps];
    if (p.output_flag_present)
        r.bit();
    if (s.separate_colour_plane)
        r.skip(2);
    const bool idr = type == 19 || type == 20;
    int64_t lsb = 0;
    if (!idr)
        lsb = r.bits(static_cast<int>(s.log2_max_poc_lsb));
    if (r.overrun())
        return;
    // An IDR or BLA picture, or a CRA picture that starts the stream,
    // starts the counting again.
    const bool restart = idr || (type >= 16 && type <= 18) || (type == 21 && !m_have_prev);
    int64_t msb = 0;
    if (!restart) {
        const int64_t max_lsb = int64_t(1) << s.log2_max_poc_lsb;
        msb = m_prev_msb;
        if (lsb < m_prev_lsb && m_prev_lsb - lsb >= max_lsb / 2)
            msb += max_lsb;
        else if (lsb > m_prev_lsb && lsb - m_prev_lsb > max_lsb / 2)
            msb -= max_lsb;
    }
    picture_at(msb + lsb, restart);
    // The next picture counts from the last one of the lowest layer that is
    // not a leading picture nor a sub-layer non-reference one.
    const bool leading = type >= 6 && type <= 9;
    const bool sub_layer_non_reference = type <= 14 && type % 2 == 0;
    if (temporal_id == 0 && !leading && !sub_layer_non_reference) {
        m_prev_msb = msb;
        m_prev_lsb = lsb;
        m_have_prev = true;
    }
}

// ------------------------------------------------------------ whole frames

namespace {

// A slice header's fields read here lie in this many bytes of its unit,
// emulation prevention bytes included.
constexpr uint32_t kSliceLookBytes = 2 * kSliceHeadBytes;

// Where the first start code (00 00 01) at or after `from` begins, or `end`.
uint32_t start_code_from(const uint8_t* data, uint32_t from, uint32_t end)
{
    for (uint32_t i = from; i < end && end - i >= 3; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return end;
}

}  // namespace

void mp4_picture_order::restart()
{
    m_have_prev = false;
    m_prev_msb = 0;
    m_prev_lsb = 0;
    m_pending = place();
}

mp4_picture_order::frame_picture mp4_picture_order::frame(const uint8_t* data, uint32_t size, bool h265)
{
    frame_picture out;
    uint32_t at = data ? start_code_from(data, 0, size) : size;
    while (at < size) {
        at += 3;
        if (at >= size)
            break;
        const uint8_t first = data[at];
        const unsigned type = h265 ? (first >> 1) & 0x3Fu : first & 0x1Fu;
        const bool slice = h265 ? type <= 31 : type == 1 || type == 5;
        // A slice is read only as far as its header: its end is looked for
        // there, not in the slice data behind it.
        const uint32_t look_end = slice && size - at > kSliceLookBytes ? at + kSliceLookBytes : size;
        const uint32_t next = start_code_from(data, at, look_end);
        uint32_t end = next;
        // Zeros before the next start code belong to it (a four-byte start
        // code) or pad the unit.
        if (next < look_end || look_end == size)
            while (end > at && data[end - 1] == 0)
                --end;
        unit(data + at, end - at, h265);
        if (slice) {
            out.unit_type = static_cast<int>(type);
            break;
        }
        at = next;
    }
    out.at = take_picture();
    return out;
}
