// The rule that tells which pictures lead the key frame decoding starts
// from, against the answer of the stream itself: the input chooses a
// stream of H.264 or H.265 slice headers (P-only or B-frames, in a pyramid
// too, closed or open GOPs with RASL or RADL pictures, IDR pictures with
// leading pictures, each counting of the order, counters of 4 to 16 bits,
// parameter sets before every key frame or the first only), the key frame
// decoding starts from, and what befell the stream: its clock set back or
// forward at any frame (right after the key frame too), frames at one
// time, slice headers cut short, every frame given another codec. The
// frames go through the decoder holder's record of held heads as a decoder
// takes them; every picture whose syntax tells it leads is held to decode
// only, no picture that does not lead is, and each keeps its own frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HeldHeads.h"
#include "SyntaxStreams.h"

namespace {

// The input, a byte at a time (0 once it is used up).
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool left() const { return at < size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    wjkit::SyntaxPlan plan;
    const uint8_t shape = in.next();
    plan.h265 = (shape & 1) != 0;
    plan.keys = static_cast<wjkit::KeyKind>((shape >> 1) & 3);
    plan.pyramid = (shape & 8) != 0;
    plan.sets_every_key = (shape & 16) == 0;
    plan.poc_type = (shape >> 5) % 3;
    const bool other_codec = (shape & 128) != 0;
    const uint8_t counts = in.next();
    plan.b_frames = counts & 3;
    // The counter wraps no sooner than the order of the pictures around a
    // reference picture allows (a coder's bound).
    plan.log2_max_lsb = (plan.h265 ? 4u : 5u) + (counts >> 2) % (plan.h265 ? 13u : 12u);
    plan.gop = 2 + in.next() % 39;
    plan.pictures = plan.gop + in.next() % 100;
    if (plan.h265 || plan.b_frames > 0)
        plan.poc_type = 0;
    if (!plan.h265 && plan.keys != wjkit::KeyKind::idr)
        plan.keys = wjkit::KeyKind::open;
    if (plan.b_frames == 0)
        plan.keys = wjkit::KeyKind::idr;
    std::vector<wjkit::SyntaxFrame> stream = wjkit::MakeSyntaxStream(plan);
    // Decoding starts at the chosen key frame.
    std::vector<size_t> keys;
    for (size_t i = 0; i < stream.size(); ++i)
        if (stream[i].key)
            keys.push_back(i);
    const size_t from = keys[in.next() % keys.size()];
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(from));
    wjkit::SetTimes(stream, (in.next() & 1) ? wjkit::Timing::decoded : wjkit::Timing::shown);
    // What befell it, three bytes each.
    while (in.left()) {
        const uint8_t what = in.next();
        const size_t at = in.next() % stream.size();
        const int64_t amount = (static_cast<int64_t>(in.next()) - 128) * 50000;
        switch (what % 3) {
        case 0:
            for (size_t i = at; i < stream.size(); ++i) {
                __WJ_FRAME_S__* h = wjkit::HeadOf(stream[i]);
                h->Time = h->Pts = static_cast<uint64_t>(static_cast<int64_t>(h->Pts) + amount);
            }
            break;
        case 1:
            wjkit::CutSliceHeader(stream[at], plan.h265);
            break;
        default:
            if (at > 0)
                wjkit::HeadOf(stream[at])->Time = wjkit::HeadOf(stream[at])->Pts = wjkit::HeadOf(stream[at - 1])->Pts;
            break;
        }
    }
    const std::vector<bool> leads = wjkit::LeadingOf(stream, 0);
    std::vector<bool> told = wjkit::TellableLeadingOf(stream, 0, plan);
    if (other_codec) {
        for (wjkit::SyntaxFrame& f : stream)
            wjkit::HeadOf(f)->EncodeType = WJ_VCODEC_MJPEG;
        told.assign(told.size(), false);
    }
    CHeldHeads heads;
    for (size_t i = 0; i < stream.size(); ++i) {
        __WJ_FRAME_S__* h = wjkit::HeadOf(stream[i]);
        heads.Fed(h);
        __WJ_FRAME_S__ got = {};
        if (!heads.Take(h->Pts, false, h, got) || got.FrameNo != h->FrameNo)
            std::abort();
        const bool hidden = (got.Flags & WJ_FLAG_DECODE_ONLY) != 0;
        if ((told[i] && !hidden) || (!leads[i] && hidden))
            std::abort();
    }
    return 0;
}
