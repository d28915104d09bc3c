#pragma once
// Streams made of H.264 and H.265 parameter sets and slice headers (behind
// each header bytes of its own, no picture a decoder could make): the
// syntax that the rules reading a stream decide from, generated over its
// space. P-only streams and B-frames (in a pyramid too), closed and open
// GOPs (H.264 key frames that are no IDR frames, H.265 CRA pictures, IDR
// pictures with leading pictures of their own), each way of counting the
// order pictures are shown in, short counters that wrap, parameter sets
// before every key frame or before the first only, an SEI unit in front of
// each picture. Each frame knows where it is shown and whether it is a key
// frame, so a test knows the answer a rule should give.
//
// Header only: fuzz targets, which do not link the test kit's library,
// build it too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "WJFrame.h"

namespace wjkit {

// Bits, most significant first; Exp-Golomb codes.
struct BitWriter {
    std::vector<uint8_t> out;
    int used = 8;
    void bit(uint32_t b)
    {
        if (used == 8) {
            out.push_back(0);
            used = 0;
        }
        if (b)
            out.back() |= static_cast<uint8_t>(0x80 >> used);
        ++used;
    }
    void bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void ue(uint32_t v)
    {
        const uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while ((x >> n) > 1)
            ++n;
        bits(0, n);
        for (int i = n; i >= 0; --i)
            bit(static_cast<uint32_t>((x >> i) & 1));
    }
    void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * int64_t(v) - 1) : static_cast<uint32_t>(-2 * int64_t(v))); }
    // The stop bit and the zero bits up to the byte's end.
    void trailing()
    {
        bit(1);
        while (used != 8)
            bit(0);
    }
};

// How a stream's key frames are coded.
enum class KeyKind {
    idr,       // every key frame an IDR picture; no picture stored after one is shown before it
    open,      // the first an IDR picture, the others H.264 I frames that are no IDR frames or H.265
               // CRA pictures, the B-frames shown before them stored after them (RASL in H.265)
    open_radl, // H.265: as open, the leading pictures coded as RADL pictures
    idr_radl,  // H.265: every key frame an IDR picture with RADL pictures stored after it
};

struct SyntaxPlan {
    bool h265 = false;
    unsigned poc_type = 0;      // H.264: 0 (counted in slice headers), 1 or 2 (1 and 2 without B-frames)
    unsigned log2_max_lsb = 8;  // the counter's bits in slice headers, 4 to 16
    unsigned pictures = 75;
    unsigned gop = 25;          // a key frame every `gop` pictures shown
    unsigned b_frames = 0;      // between two reference pictures
    bool pyramid = false;       // the middle B-frame of three or more a reference, stored first
    KeyKind keys = KeyKind::idr;
    bool sets_every_key = true; // the parameter sets before every key frame, else before the first only
};

struct SyntaxFrame {
    std::vector<uint8_t> bytes;  // head and payload
    unsigned shown = 0;          // its place in the order shown
    bool key = false;
    bool sets = false;           // carries the parameter sets
    bool cut = false;            // its slice header is cut short (CutSliceHeader)
};

inline __WJ_FRAME_S__* HeadOf(SyntaxFrame& f) { return reinterpret_cast<__WJ_FRAME_S__*>(f.bytes.data()); }

namespace syntax_detail {

const uint64_t kT0 = 1700000000000000ull;

// A NAL unit behind a four-byte start code, its payload with emulation
// prevention bytes (00 00 03) where two zeros come before a byte up to 3.
inline void put_unit(std::vector<uint8_t>& out, const std::vector<uint8_t>& header, const std::vector<uint8_t>& rbsp)
{
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    out.insert(out.end(), kStart, kStart + 4);
    out.insert(out.end(), header.begin(), header.end());
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

inline std::vector<uint8_t> nal_header(const SyntaxPlan& plan, unsigned type, unsigned ref_idc)
{
    if (plan.h265)
        return {static_cast<uint8_t>(type << 1), 1};
    return {static_cast<uint8_t>((ref_idc << 5) | type)};
}

inline void put_parameter_sets(std::vector<uint8_t>& out, const SyntaxPlan& plan)
{
    if (plan.h265) {
        BitWriter vps;  // the fields of a one-layer stream; no reader here looks into it
        vps.bits(0, 4);
        vps.bits(3, 2);
        vps.bits(0, 6);
        vps.bits(0, 3);
        vps.bit(1);
        vps.bits(0xFFFF, 16);
        vps.trailing();
        put_unit(out, nal_header(plan, 32, 0), vps.out);
        BitWriter sps;
        sps.bits(0, 4);  // sps_video_parameter_set_id
        sps.bits(0, 3);  // sps_max_sub_layers_minus1
        sps.bit(1);      // sps_temporal_id_nesting_flag
        sps.bits(1, 8);  // general profile space, tier, profile_idc 1
        sps.bits(0x60000000u, 32);
        sps.bits(0x90000000u, 32);
        sps.bits(0, 16);
        sps.bits(93, 8);  // general_level_idc
        sps.ue(0);        // sps_seq_parameter_set_id
        sps.ue(1);        // chroma_format_idc
        sps.ue(64);
        sps.ue(64);
        sps.bit(0);  // conformance_window_flag
        sps.ue(0);
        sps.ue(0);
        sps.ue(plan.log2_max_lsb - 4);
        sps.trailing();
        put_unit(out, nal_header(plan, 33, 0), sps.out);
        BitWriter pps;
        pps.ue(0);
        pps.ue(0);
        pps.bit(0);      // dependent_slice_segments_enabled_flag
        pps.bit(0);      // output_flag_present_flag
        pps.bits(0, 3);  // num_extra_slice_header_bits
        pps.trailing();
        put_unit(out, nal_header(plan, 34, 0), pps.out);
        return;
    }
    BitWriter sps;
    sps.bits(77, 8);  // Main profile
    sps.bits(0, 8);
    sps.bits(30, 8);
    sps.ue(0);  // seq_parameter_set_id
    sps.ue(0);  // log2_max_frame_num_minus4
    sps.ue(plan.poc_type);
    if (plan.poc_type == 0) {
        sps.ue(plan.log2_max_lsb - 4);
    } else if (plan.poc_type == 1) {
        sps.bit(1);  // delta_pic_order_always_zero_flag
        sps.se(0);
        sps.se(0);
        sps.ue(1);
        sps.se(2);
    }
    sps.ue(2);  // max_num_ref_frames
    sps.bit(0);
    sps.ue(3);
    sps.ue(3);
    sps.bit(1);  // frame_mbs_only_flag
    sps.bit(1);
    sps.bit(0);
    sps.bit(0);
    sps.trailing();
    put_unit(out, nal_header(plan, 7, 3), sps.out);
    BitWriter pps;
    pps.ue(0);
    pps.ue(0);
    pps.bit(0);
    pps.bit(0);  // bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);
    pps.ue(0);
    pps.ue(0);
    pps.bit(0);
    pps.bits(0, 2);
    pps.se(0);
    pps.se(0);
    pps.se(0);
    pps.bit(1);
    pps.bit(0);
    pps.bit(0);
    pps.trailing();
    put_unit(out, nal_header(plan, 8, 3), pps.out);
}

// What a picture is, for its slice header.
struct Picture {
    unsigned shown;
    bool key, first_key, reference, b, leading;
    int64_t poc;
    unsigned frame_num;
};

inline void put_slice(std::vector<uint8_t>& out, const SyntaxPlan& plan, const Picture& p, uint32_t seed)
{
    const uint32_t max_lsb = 1u << plan.log2_max_lsb;
    const uint32_t lsb = static_cast<uint32_t>(((p.poc % max_lsb) + max_lsb) % max_lsb);
    BitWriter w;
    unsigned type;
    if (plan.h265) {
        const bool idr = p.key && (p.first_key || plan.keys == KeyKind::idr || plan.keys == KeyKind::idr_radl);
        const bool radl = plan.keys == KeyKind::open_radl || plan.keys == KeyKind::idr_radl;
        if (p.key)
            type = idr ? 19 : 21;                          // IDR_W_RADL, CRA
        else if (p.leading)
            type = (radl ? 6 : 8) + (p.reference ? 1 : 0);  // RADL_N/R, RASL_N/R
        else
            type = p.reference ? 1 : 0;  // TRAIL_R, TRAIL_N
        w.bit(1);  // first_slice_segment_in_pic_flag
        if (p.key)
            w.bit(0);  // no_output_of_prior_pics_flag
        w.ue(0);       // slice_pic_parameter_set_id
        w.ue(p.key ? 2 : p.b ? 0 : 1);
        if (!idr)
            w.bits(lsb, static_cast<int>(plan.log2_max_lsb));
    } else {
        const bool idr = p.key && (p.first_key || plan.keys == KeyKind::idr);
        type = idr ? 5 : 1;
        w.ue(0);  // first_mb_in_slice
        w.ue(p.key ? 7 : p.b ? 6 : 5);
        w.ue(0);  // pic_parameter_set_id
        w.bits(p.frame_num & 0xF, 4);
        if (idr)
            w.ue(p.shown & 0xFF);
        if (plan.poc_type == 0)
            w.bits(lsb, static_cast<int>(plan.log2_max_lsb));
    }
    // The rest of the header and the slice data: bytes that are never zero.
    w.trailing();
    for (int i = 0; i < 8 + static_cast<int>(seed % 24); ++i) {
        seed = seed * 1103515245u + 12345u;
        w.out.push_back(static_cast<uint8_t>((seed >> 16) | 1));
    }
    const unsigned ref_idc = p.key ? 3 : p.reference ? 2 : 0;
    put_unit(out, nal_header(plan, type, ref_idc), w.out);
}

}  // namespace syntax_detail

// The frames of a stream in decode order (FrameNo their place there), each
// with Time and Pts kT0 + 40 ms for each place in the order shown.
inline std::vector<SyntaxFrame> MakeSyntaxStream(const SyntaxPlan& plan)
{
    using namespace syntax_detail;
    const unsigned n = plan.pictures, step = plan.b_frames + 1;
    std::vector<bool> anchor(n, false);
    for (unsigned k = 0; k < n; k += plan.gop) {
        const unsigned next = k + plan.gop < n ? k + plan.gop : n;
        unsigned last = k;
        for (unsigned a = k; a < next; a += step) {
            anchor[a] = true;
            last = a;
        }
        // A closed GOP stores every picture shown before its next key frame
        // before it; the stream's last pictures need a reference after them.
        const bool closed = plan.keys == KeyKind::idr || next == n;
        if (closed && last + 1 < next)
            anchor[next - 1] = true;
    }
    // Decode order: each reference picture, then the B-frames shown between
    // it and the reference before it (the middle one first in a pyramid).
    std::vector<Picture> order;
    int previous = -1;
    int64_t idr_shown = 0;
    unsigned refs = 0;
    for (unsigned a = 0; a < n; ++a) {
        if (!anchor[a])
            continue;
        Picture ap{a, a % plan.gop == 0, a == 0, true, false, false, 0, refs++};
        const bool key_resets = ap.key && (ap.first_key || plan.keys == KeyKind::idr ||
                                           (plan.h265 && plan.keys == KeyKind::idr_radl));
        if (key_resets) {
            idr_shown = a;
            refs = 1;
            ap.frame_num = 0;
        }
        ap.poc = (static_cast<int64_t>(a) - idr_shown) * (plan.h265 ? 1 : 2);
        order.push_back(ap);
        std::vector<unsigned> bs;
        for (int s = previous + 1; s < static_cast<int>(a); ++s)
            bs.push_back(static_cast<unsigned>(s));
        if (plan.pyramid && bs.size() >= 3) {
            const size_t mid = bs.size() / 2;
            const unsigned m = bs[mid];
            bs.erase(bs.begin() + static_cast<std::ptrdiff_t>(mid));
            bs.insert(bs.begin(), m);
        }
        for (size_t i = 0; i < bs.size(); ++i) {
            const bool ref = plan.pyramid && bs.size() >= 3 && i == 0;
            Picture bp{bs[i], false, false, ref, true, ap.key && bs[i] < a, 0, refs};
            if (ref)
                ++refs;
            bp.poc = (static_cast<int64_t>(bs[i]) - idr_shown) * (plan.h265 ? 1 : 2);
            order.push_back(bp);
        }
        previous = static_cast<int>(a);
    }
    std::vector<SyntaxFrame> out;
    for (size_t i = 0; i < order.size(); ++i) {
        const Picture& p = order[i];
        SyntaxFrame f;
        f.shown = p.shown;
        f.key = p.key;
        f.sets = p.key && (p.first_key || plan.sets_every_key);
        std::vector<uint8_t> payload;
        if (f.sets)
            put_parameter_sets(payload, plan);
        // An SEI unit (user data) in front of the picture, as coders write them.
        put_unit(payload, nal_header(plan, plan.h265 ? 39 : 6, 0), {5, 4, 0x11, 0x22, 0x33, 0x44, 0x80});
        put_slice(payload, plan, p, static_cast<uint32_t>(i) * 2654435761u);
        __WJ_FRAME_S__ h;
        std::memset(&h, 0, sizeof(h));
        wj_frame_set_magic(&h);
        h.FrameType = p.key ? WJ_FRAME_I : WJ_FRAME_P;
        h.EncodeType = plan.h265 ? WJ_VCODEC_H265 : WJ_VCODEC_H264;
        h.FrameNo = static_cast<uint32_t>(i);
        h.FrameSize = static_cast<uint32_t>(payload.size());
        h.Time = h.Pts = kT0 + p.shown * 40000ull;
        h.VideoHead.Width = h.VideoHead.Height = 64;
        h.VideoHead.FrameRate = 25;
        const uint8_t* head = reinterpret_cast<const uint8_t*>(&h);
        f.bytes.assign(head, head + WJ_FRAME_HEAD_LEN);
        f.bytes.insert(f.bytes.end(), payload.begin(), payload.end());
        out.push_back(std::move(f));
    }
    return out;
}

// Cuts a frame's slice (its last unit) short right behind its NAL unit
// header, as a damaged frame may end: its picture's place cannot be read.
inline void CutSliceHeader(SyntaxFrame& f, bool h265)
{
    size_t last = 0;
    for (size_t i = WJ_FRAME_HEAD_LEN; i + 3 < f.bytes.size(); ++i)
        if (f.bytes[i] == 0 && f.bytes[i + 1] == 0 && f.bytes[i + 2] == 1)
            last = i + 3;
    if (last == 0)
        return;
    f.bytes.resize(last + (h265 ? 2 : 1));
    reinterpret_cast<__WJ_FRAME_S__*>(f.bytes.data())->FrameSize =
        static_cast<uint32_t>(f.bytes.size() - WJ_FRAME_HEAD_LEN);
    f.cut = true;
}

// How a stream's frames are timed (Time and Pts alike): 40 ms apart at
// their places in the order shown or in decode order, or all at one time.
enum class Timing { shown, decoded, equal };

// Times the frames of `s` so; those from frame `step_at` on (decode order)
// `step_us` later, as after a clock set forward (below 0: set back).
inline void SetTimes(std::vector<SyntaxFrame>& s, Timing timing, size_t step_at = 0, int64_t step_us = 0)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const uint64_t place = timing == Timing::shown ? s[i].shown : timing == Timing::decoded ? i : 0;
        uint64_t t = syntax_detail::kT0 + place * 40000ull;
        if (i >= step_at)
            t = static_cast<uint64_t>(static_cast<int64_t>(t) + step_us);
        HeadOf(s[i])->Time = HeadOf(s[i])->Pts = t;
    }
}

// Which frames, fed to a decoder from the key frame `from` on, lead it:
// stored after it, shown before it (the answer of the stream's structure).
// For each frame from `from` to the end: leads[i - from].
inline std::vector<bool> LeadingOf(const std::vector<SyntaxFrame>& s, size_t from)
{
    std::vector<bool> leads;
    for (size_t i = from; i < s.size(); ++i)
        leads.push_back(i > from && s[i].shown < s[from].shown);
    return leads;
}

// Which of those a reader of the stream's syntax can tell from the frames
// fed from `from` on: a leading picture whose order count it reads against
// the start's (H.264 counting type 0 and H.265: slice headers not cut, the
// parameter sets fed with the start), or whose H.265 NAL unit type (RASL,
// RADL) says so, with every leading picture before it told so too. Only
// these must be hidden; no other picture may be.
inline std::vector<bool> TellableLeadingOf(const std::vector<SyntaxFrame>& s, size_t from, const SyntaxPlan& plan)
{
    const std::vector<bool> leads = LeadingOf(s, from);
    const bool counted = plan.h265 || plan.poc_type == 0;
    const bool start_read = counted && s[from].sets && !s[from].cut;
    std::vector<bool> out(leads.size(), false);
    bool all_so_far = true;
    for (size_t i = 1; i < leads.size(); ++i) {
        const SyntaxFrame& f = s[from + i];
        const bool by_kind = plan.h265 && plan.keys != KeyKind::idr;  // every leading picture is RASL or RADL
        const bool by_order = start_read && !f.cut;
        all_so_far = all_so_far && leads[i] && (by_kind || by_order);
        out[i] = all_so_far;
    }
    return out;
}

}  // namespace wjkit
