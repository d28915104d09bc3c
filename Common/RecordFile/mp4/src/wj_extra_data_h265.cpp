/*
 * Each NAL unit goes to add_unit. It removes emulation prevention into a copy, reads the header
 * type, files VPS, SPS, PPS and SEI units into per-type arrays, and parses the parameter sets,
 * merging profile, level and format fields into one hvcc_record. wj_extra_data_h265 then checks
 * the parameter-set counts, serializes the record big-endian into a vector, and copies it out when
 * it fits. The arrays point into the caller's data, which stays valid for the whole call.
 */
#include "wj_extra_data_h265.h"

#include <algorithm>
#include <vector>

#include "wj_bit_reader.h"
#include "wj_extra_data_h264.h"

namespace {

// HEVC NAL type numbers, plus limits that bound the parsing loops.
enum {
    kNalVps = 32,
    kNalSps = 33,
    kNalPps = 34,
    kNalSeiPrefix = 39,
    kNalSeiSuffix = 40,
    kMaxShortTermRps = 64,
    kMaxLongTermRefPics = 31,
    kMaxSubLayers = 7,
};

// One array per NAL type, in the order the types are first seen. units[i] and lengths[i] describe
// the same unit.
struct hvcc_array {
    uint8_t completeness = 0;
    uint8_t type = 0;
    std::vector<const uint8_t*> units;
    std::vector<uint16_t> lengths;
};

struct hvcc_record {
    uint8_t version = 1;
    uint8_t profile_space = 0;
    uint8_t tier_flag = 0;
    uint8_t profile_idc = 0;
    // Both start all ones, so ANDing in each parsed profile_tier_level keeps only the flags set in
    // every parameter set. constraint_flags holds 48 bits.
    uint32_t compat_flags = 0xFFFFFFFFu;
    uint64_t constraint_flags = 0xFFFFFFFFFFFFull;
    uint8_t level_idc = 0;
    // 4097 is above any 12-bit value and marks that no SPS set it. It becomes 0 before output.
    uint16_t min_spatial_segmentation_idc = 4097;
    uint8_t parallelism_type = 0;
    uint8_t chroma_format = 0;
    uint8_t bit_depth_luma_minus8 = 0;
    uint8_t bit_depth_chroma_minus8 = 0;
    uint16_t avg_frame_rate = 0;
    uint8_t constant_frame_rate = 0;
    uint8_t num_temporal_layers = 0;
    uint8_t temporal_id_nested = 0;
    // 3 means four-byte NAL lengths in samples.
    uint8_t length_size_minus_one = 3;
    std::vector<hvcc_array> arrays;
};

// The general part of profile_tier_level; sub-layer parts are skipped.
void parse_ptl(wj_bit_reader& r, hvcc_record& h, unsigned max_sub_layers_minus1)
{
    const uint8_t space = static_cast<uint8_t>(r.bits(2));
    const uint8_t tier = static_cast<uint8_t>(r.bit());
    const uint8_t profile = static_cast<uint8_t>(r.bits(5));
    const uint32_t compat = r.bits(32);
    // The 48 constraint bits, the high 32 first: they are read in a statement
    // of their own, since the operands of | are evaluated in no set order.
    const uint64_t constraint_high = r.bits(32);
    const uint64_t constraint = (constraint_high << 16) | r.bits(16);
    const uint8_t level = static_cast<uint8_t>(r.bits(8));

    h.profile_space = space;
    // A parameter set that raises the tier also sets the level outright, so tier 0 at level 120
    // followed by tier 1 at level 93 gives level 93. Within one tier, the highest level wins.
    if (h.tier_flag < tier)
        h.level_idc = level;
    else
        h.level_idc = std::max(h.level_idc, level);
    h.tier_flag = std::max(h.tier_flag, tier);
    h.profile_idc = std::max(h.profile_idc, profile);
    h.compat_flags &= compat;
    h.constraint_flags &= constraint;

    // max_sub_layers_minus1 comes from three bits, so it is at most 7 and indexes below it fit
    // seven entries.
    uint8_t profile_present[kMaxSubLayers] = {0};
    uint8_t level_present[kMaxSubLayers] = {0};
    for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = static_cast<uint8_t>(r.bit());
        level_present[i] = static_cast<uint8_t>(r.bit());
    }
    // When sub-layers are present, the flag pairs are padded to eight. For max_sub_layers_minus1 =
    // 2, two pairs are read and six pairs (12 bits) are skipped.
    if (max_sub_layers_minus1 > 0)
        for (unsigned i = max_sub_layers_minus1; i < 8; ++i)
            r.skip(2);  // reserved_zero_2bits
    for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
        // These are 88 bits of sub-layer profile data and 8 bits of sub-layer level.
        if (profile_present[i])
            r.skip(88);
        if (level_present[i])
            r.skip(8);
    }
}

void skip_sub_layer_hrd(wj_bit_reader& r, unsigned cpb_cnt_minus1, bool sub_pic)
{
    // Each of the cpb_cnt_minus1 + 1 entries has two ue values, two more when sub-picture
    // parameters are present, and one cbr flag.
    for (unsigned i = 0; i <= cpb_cnt_minus1; ++i) {
        r.ue();  // bit_rate_value_minus1
        r.ue();  // cpb_size_value_minus1
        if (sub_pic) {
            r.ue();
            r.ue();
        }
        r.skip(1);  // cbr_flag
    }
}

bool skip_hrd(wj_bit_reader& r, bool common, unsigned max_sub_layers_minus1)
{
    bool nal = false, vcl = false, sub_pic = false;
    if (common) {
        nal = r.bit();
        vcl = r.bit();
        if (nal || vcl) {
            sub_pic = r.bit();
            // These fixed-width fields of the common information are skipped by their bit counts,
            // with the sub-picture fields only when that flag is set.
            if (sub_pic)
                r.skip(19);
            r.skip(8);
            if (sub_pic)
                r.skip(4);
            r.skip(15);
        }
    }
    for (unsigned i = 0; i <= max_sub_layers_minus1; ++i) {
        unsigned cpb_cnt_minus1 = 0;
        bool low_delay = false;
        const bool fixed_general = r.bit();
        // When the general flag is set, the within-CVS flag is not coded and counts as set.
        const bool fixed_within_cvs = fixed_general ? true : r.bit();
        if (fixed_within_cvs)
            r.ue();  // elemental_duration_in_tc_minus1
        else
            low_delay = r.bit();
        if (!low_delay) {
            cpb_cnt_minus1 = r.ue();
            // Rejecting counts over 31 bounds the skip loops that follow.
            if (cpb_cnt_minus1 > 31)
                return false;
        }
        if (nal)
            skip_sub_layer_hrd(r, cpb_cnt_minus1, sub_pic);
        if (vcl)
            skip_sub_layer_hrd(r, cpb_cnt_minus1, sub_pic);
        if (r.overrun())
            return false;
    }
    return true;
}

bool parse_vui(wj_bit_reader& r, hvcc_record& h, unsigned max_sub_layers_minus1)
{
    if (r.bit()) {  // aspect_ratio_info_present_flag
        // A ratio index of 255 is followed by a 16-bit width and a 16-bit height.
        if (r.bits(8) == 255)
            r.skip(32);
    }
    if (r.bit())  // overscan_info_present_flag
        r.skip(1);
    if (r.bit()) {  // video_signal_type_present_flag
        r.skip(4);
        if (r.bit())
            r.skip(24);
    }
    if (r.bit()) {  // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    r.skip(3);      // neutral_chroma_indication, field_seq, frame_field_info_present
    if (r.bit()) {  // default_display_window_flag
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    if (r.bit()) {  // vui_timing_info_present_flag
        // These 64 bits are the 32-bit tick length and the 32-bit time scale.
        r.skip(64);
        if (r.bit())
            r.ue();  // num_ticks_poc_diff_one_minus1
        if (r.bit() && !skip_hrd(r, true, max_sub_layers_minus1))
            return false;
    }
    if (r.bit()) {  // bitstream_restriction_flag
        r.skip(3);
        const uint32_t idc = r.ue();
        // The smallest value across all SPSs is kept.
        if (idc < h.min_spatial_segmentation_idc)
            h.min_spatial_segmentation_idc = static_cast<uint16_t>(idc);
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    return true;
}

void skip_scaling_list_data(wj_bit_reader& r)
{
    for (int size_id = 0; size_id < 4; ++size_id)
        for (int matrix = 0; matrix < (size_id == 3 ? 2 : 6); ++matrix) {
            if (!r.bit()) {
                r.ue();  // scaling_list_pred_matrix_id_delta
            } else {
                const int coeffs = std::min(64, 1 << (4 + (size_id << 1)));
                if (size_id > 1)
                    r.se();
                // Stopping on overrun ends the loop early once the data is exhausted.
                for (int k = 0; k < coeffs && !r.overrun(); ++k)
                    r.se();
            }
        }
}

bool parse_rps(wj_bit_reader& r, unsigned idx, unsigned num_rps, unsigned num_delta_pocs[kMaxShortTermRps])
{
    // num_delta_pocs[idx - 1] is the previous set's count. Prediction reads one or two flags per
    // previous entry plus one, so a previous count of 2 gives three rounds.
    if (idx && r.bit()) {  // inter_ref_pic_set_prediction_flag
        if (idx >= num_rps)
            return false;
        r.skip(1);  // delta_rps_sign
        r.ue();     // abs_delta_rps_minus1
        num_delta_pocs[idx] = 0;
        for (unsigned i = 0; i <= num_delta_pocs[idx - 1]; ++i) {
            const bool used = r.bit();
            const bool use_delta = used ? false : r.bit();
            if (used || use_delta)
                ++num_delta_pocs[idx];
            if (r.overrun())
                return false;
        }
    } else {
        const uint64_t negative = r.ue();
        const uint64_t positive = r.ue();
        // Each delta needs at least two bits, so with 100 bits left, counts above 50 are rejected
        // before looping.
        if ((negative + positive) * 2 > r.left())
            return false;
        num_delta_pocs[idx] = static_cast<unsigned>(negative + positive);
        for (uint64_t i = 0; i < negative + positive; ++i) {
            r.ue();
            r.skip(1);
        }
    }
    return !r.overrun();
}

bool parse_vps(wj_bit_reader& r, hvcc_record& h)
{
    // These 12 bits are a 4-bit id, 2 reserved bits and a 6-bit layer count.
    r.skip(12);  // vps_video_parameter_set_id, reserved, vps_max_layers_minus1
    const unsigned sub_layers_minus1 = r.bits(3);
    h.num_temporal_layers = std::max<uint8_t>(h.num_temporal_layers, static_cast<uint8_t>(sub_layers_minus1 + 1));
    r.skip(17);  // vps_temporal_id_nesting_flag, reserved 16 bits
    parse_ptl(r, h, sub_layers_minus1);
    return true;
}

bool parse_sps(wj_bit_reader& r, hvcc_record& h)
{
    r.skip(4);  // sps_video_parameter_set_id
    const unsigned sub_layers_minus1 = r.bits(3);
    h.num_temporal_layers = std::max<uint8_t>(h.num_temporal_layers, static_cast<uint8_t>(sub_layers_minus1 + 1));
    h.temporal_id_nested = static_cast<uint8_t>(r.bit());
    parse_ptl(r, h, sub_layers_minus1);
    r.ue();  // sps_seq_parameter_set_id
    h.chroma_format = static_cast<uint8_t>(r.ue());
    // Chroma format 3 carries a separate-colour-plane flag.
    if (h.chroma_format == 3)
        r.skip(1);
    // These are the picture width and height in luma samples.
    r.ue();
    r.ue();
    if (r.bit()) {  // conformance_window_flag
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    h.bit_depth_luma_minus8 = static_cast<uint8_t>(r.ue());
    h.bit_depth_chroma_minus8 = static_cast<uint8_t>(r.ue());
    const unsigned log2_max_poc_lsb_minus4 = r.ue();
    const bool ordering_all = r.bit();
    // When ordering_all is clear, only the highest sub-layer's three values are coded.
    for (unsigned i = ordering_all ? 0 : sub_layers_minus1; i <= sub_layers_minus1; ++i) {
        r.ue();
        r.ue();
        r.ue();
    }
    for (int i = 0; i < 6; ++i)
        r.ue();  // coding block, transform block sizes and hierarchy depths
    if (r.bit() && r.bit())  // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        skip_scaling_list_data(r);
    r.skip(2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.bit()) {  // pcm_enabled_flag
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    const unsigned num_rps = r.ue();
    // Capping at 64 keeps every index into num_delta_pocs inside the array.
    if (num_rps > kMaxShortTermRps)
        return false;
    unsigned num_delta_pocs[kMaxShortTermRps] = {0};
    for (unsigned i = 0; i < num_rps; ++i)
        if (!parse_rps(r, i, num_rps, num_delta_pocs))
            return false;
    if (r.bit()) {  // long_term_ref_pics_present_flag
        const unsigned num_lt = r.ue();
        if (num_lt > kMaxLongTermRefPics)
            return false;
        // Each long-term entry has a picture-order LSB field of log2_max_poc_lsb bits plus one
        // flag. The width is capped at 16.
        const unsigned len = std::min(log2_max_poc_lsb_minus4 + 4, 16u);
        for (unsigned i = 0; i < num_lt; ++i)
            r.skip(len + 1);
    }
    r.skip(2);     // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (r.bit())   // vui_parameters_present_flag
        return parse_vui(r, h, sub_layers_minus1);
    return true;
}

bool parse_pps(wj_bit_reader& r, hvcc_record& h)
{
    // Only the tiles and entropy-sync flags are needed. Everything before them is read past by its
    // coded widths.
    r.ue();
    r.ue();
    r.skip(7);
    r.ue();
    r.ue();
    r.se();
    r.skip(2);
    if (r.bit())
        r.ue();
    r.se();
    r.se();
    r.skip(4);
    const bool tiles = r.bit();
    const bool sync = r.bit();
    // Both flags set give 0, only sync gives 3, only tiles gives 2, and neither gives 1.
    h.parallelism_type = tiles && sync ? 0 : sync ? 3 : tiles ? 2 : 1;
    return true;
}

bool add_unit(const uint8_t* unit, int len, hvcc_record& h)
{
    if (len < 2)
        return true;  // no NAL header: passed over
    // Emulation prevention removed; the two-byte header kept as it is.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(static_cast<size_t>(len) + 32);
    rbsp.push_back(unit[0]);
    rbsp.push_back(unit[1]);
    for (int i = 2; i < len; ++i) {
        // Each 00 00 03 becomes 00 00, so 00 00 03 01 becomes 00 00 01.
        if (i + 2 < len && unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 3) {
            rbsp.push_back(0);
            rbsp.push_back(0);
            i += 2;
        } else {
            rbsp.push_back(unit[i]);
        }
    }
    rbsp.insert(rbsp.end(), 32, 0);
    // The reader's size excludes the 32 padding bytes, so reading past the real data sets overrun.
    wj_bit_reader r(rbsp.data(), rbsp.size() - 32);
    r.skip(1);
    const uint8_t type = static_cast<uint8_t>(r.bits(6));
    // The header is 1 forbidden bit, 6 bits of type and 9 bits of layer and temporal id.
    r.skip(9);
    if (type != kNalVps && type != kNalSps && type != kNalPps && type != kNalSeiPrefix && type != kNalSeiSuffix)
        return true;
    // Lengths are stored in 16 bits, and a longer unit fails the whole record.
    if (len > 0xFFFF)
        return false;
    auto it = std::find_if(h.arrays.begin(), h.arrays.end(), [type](const hvcc_array& a) { return a.type == type; });
    if (it == h.arrays.end()) {
        hvcc_array a;
        a.type = type;
        // Parameter-set arrays are marked complete, and SEI arrays are not.
        a.completeness = (type == kNalVps || type == kNalSps || type == kNalPps) ? 1 : 0;
        h.arrays.push_back(a);
        it = h.arrays.end() - 1;
    }
    // The unit is stored before parsing. A parse failure stops the whole record anyway.
    it->units.push_back(unit);
    it->lengths.push_back(static_cast<uint16_t>(len));
    switch (type) {
    case kNalVps: return parse_vps(r, h);
    case kNalSps: return parse_sps(r, h);
    case kNalPps: return parse_pps(r, h);
    default: return true;
    }
}

}  // namespace

void wj_extra_data_h265(const uint8_t* data, int size, uint8_t* buffer, int* buffer_size)
{
    if (!buffer_size)
        return;
    const int capacity = *buffer_size;
    *buffer_size = 0;
    if (!data || size < 4 || !buffer || capacity <= 0)
        return;
    if (!(data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1))
        return;
    hvcc_record h;
    bool ok = true;
    wj_for_each_nal_unit(data, size, [&](const uint8_t* unit, int len) {
        if (ok)
            ok = add_unit(unit, len, h);
    });
    if (!ok)
        return;
    // A value that was never set, and so is still above 4096, becomes 0, and a zero value forces
    // parallelism_type to 0.
    if (h.min_spatial_segmentation_idc > 4096)
        h.min_spatial_segmentation_idc = 0;
    if (!h.min_spatial_segmentation_idc)
        h.parallelism_type = 0;
    h.avg_frame_rate = 0;
    h.constant_frame_rate = 0;
    size_t vps = 0, sps = 0, pps = 0;
    for (const hvcc_array& a : h.arrays) {
        if (a.type == kNalVps)
            vps += a.units.size();
        else if (a.type == kNalSps)
            sps += a.units.size();
        else if (a.type == kNalPps)
            pps += a.units.size();
    }
    // The record needs 1 to 16 VPS, 1 to 32 SPS and 1 to 256 PPS units in all.
    if (vps < 1 || vps > 16 || sps < 1 || sps > 32 || pps < 1 || pps > 256)
        return;

    std::vector<uint8_t> out;
    out.reserve(1024);
    auto u8 = [&out](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&](uint32_t v) {
        u8(v >> 8);
        u8(v);
    };
    u8(h.version);
    // Profile space takes two bits, tier one bit and profile five bits.
    u8(static_cast<uint32_t>(h.profile_space << 6) | static_cast<uint32_t>(h.tier_flag << 5) | h.profile_idc);
    u16(h.compat_flags >> 16);
    u16(h.compat_flags);
    // The 48 constraint bits go out as three 16-bit words, high first.
    u16(static_cast<uint32_t>(h.constraint_flags >> 32));
    u16(static_cast<uint32_t>(h.constraint_flags >> 16));
    u16(static_cast<uint32_t>(h.constraint_flags));
    u8(h.level_idc);
    // The top four bits are all ones, above the 12-bit value.
    u16(0xF000u | (h.min_spatial_segmentation_idc & 0x0FFFu));
    u8(0xFCu | h.parallelism_type);
    u8(0xFCu | (h.chroma_format & 3u));
    u8(0xF8u | (h.bit_depth_luma_minus8 & 7u));
    u8(0xF8u | (h.bit_depth_chroma_minus8 & 7u));
    u16(h.avg_frame_rate);
    // The byte packs frame-rate kind (2 bits), layers (3), nesting (1) and length size (2).
    u8(static_cast<uint32_t>(h.constant_frame_rate << 6) | static_cast<uint32_t>((h.num_temporal_layers & 7) << 3) |
       static_cast<uint32_t>(h.temporal_id_nested << 2) | h.length_size_minus_one);
    // The array count is one byte, written before each array's header, count and units.
    u8(static_cast<uint32_t>(h.arrays.size()));
    for (const hvcc_array& a : h.arrays) {
        u8(static_cast<uint32_t>(a.completeness << 7) | (a.type & 0x3F));
        u16(static_cast<uint32_t>(a.units.size()));
        for (size_t i = 0; i < a.units.size(); ++i) {
            u16(a.lengths[i]);
            out.insert(out.end(), a.units[i], a.units[i] + a.lengths[i]);
        }
    }
    // The record must fit both 1024 bytes and the caller's capacity, or nothing is copied.
    if (out.size() > 1024 || out.size() > static_cast<size_t>(capacity))
        return;
    std::copy(out.begin(), out.end(), buffer);
    *buffer_size = static_cast<int>(out.size());
}
