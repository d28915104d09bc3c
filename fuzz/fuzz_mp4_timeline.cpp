// The MP4 writer's timeline of a video track (mp4_timeline.h) over the times
// and places a device's pictures may carry, against an oracle of the order
// shown. An input that fails the oracle aborts with the rule it breaks.
//
// The first byte chooses the kind of input:
// - even: a stream stamped as devices stamp them (mp4_timeline_stamps.h):
//   its shape, clock, length, interval, base (any 64 bits) and one fault
//   with its place and size from the bytes (up to three pictures in a row
//   stamped out of turn); every rule of that test holds:
//   no sample lasts 0, the pictures are shown in their order, those stamped
//   right at their own times, the edit as long as the pictures' span.
// - odd: any times (each a step of up to +-32 s from the one before or any
//   64 bits), pictures placed out of turn by up to kMp4MaxReorder places,
//   some places unknown, some pictures hidden, any time scale: a timeline
//   made has no sample of length 0 nor a negative offset, and shows no two
//   pictures at once; where every place is known, in their order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mp4_timeline.h"
#include "mp4_timeline_stamps.h"

namespace {

// Reads the input from the front; zeros once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t take(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | (m_at < m_size ? m_data[m_at++] : 0);
        return v;
    }
    bool left() const { return m_at < m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "timeline rule broken: %s\n", what.c_str());
    std::abort();
}

void stamped(Bytes& in)
{
    using namespace timeline_stamps;
    Stamps s;
    s.shape = in.take(1) % Shapes().size();
    s.clock = in.take(1) & 1 ? Clock::kStored : Clock::kShown;
    const size_t m = Shapes()[s.shape].group.size();
    s.groups = (4 + in.take(1) % 60) * 4 / m;  // long enough that a step before and after is seen
    s.interval_us = 5000 + static_cast<int64_t>(in.take(2) % 195001);
    s.base_us = in.take(8);
    s.fault = static_cast<Fault>(in.take(1) % 7);
    const size_t n = 1 + s.groups * m;
    const uint64_t at = in.take(2);
    const int64_t amount = static_cast<int64_t>(in.take(4) % 10000000);
    s.seed = static_cast<uint32_t>(in.take(4));
    switch (s.fault) {
    case Fault::kStand:
        s.at = 1 + at % 8;
        break;
    case Fault::kSetBack:
        s.at = 1 + at % (n - 1);
        s.amount_us = 2 * s.interval_us + amount;  // a step back of more than one interval
        break;
    case Fault::kJump:
        s.at = 1 + at % (n - 1);
        s.amount_us = amount;
        break;
    case Fault::kOutOfTurn:
        s.at = static_cast<size_t>(at);
        s.run = 1 + s.seed % 3;
        break;
    default:
        s.at = static_cast<size_t>(at);
        break;
    }
    const Stream stream = MakeStream(s);
    mp4_timeline t;
    const bool made = mp4_build_timeline(stream.pictures, true, 0, 90000, t);
    const std::string broken = CheckTimeline(stream, made, t, 90000);
    if (!broken.empty())
        fail(broken);
}

void any_times(Bytes& in)
{
    const uint8_t flags = static_cast<uint8_t>(in.take(1));
    const bool b_pictures = flags & 1;
    const bool all_known = flags & 2;
    static const uint32_t scales[] = {90000, 1000, 1, 48000, 0xFFFFFFFFu, 600, 25};
    const uint32_t time_scale = scales[(flags >> 2) % (sizeof(scales) / sizeof(scales[0]))];
    const int64_t lead = static_cast<int64_t>(in.take(3) % 3000001);
    const size_t n = 1 + in.take(1) % 200;
    std::vector<mp4_picture> pictures(n);
    // Places: in order, then pictures swapped with one up to
    // kMp4MaxReorder places on.
    std::vector<int64_t> place(n);
    for (size_t i = 0; i < n; ++i)
        place[i] = 2 * static_cast<int64_t>(i);
    const size_t swaps = in.take(1) % 64;
    for (size_t j = 0; j < swaps; ++j) {
        const size_t a = in.take(1) % n, b = std::min(n - 1, a + in.take(1) % (kMp4MaxReorder / 2 + 1));
        std::swap(place[a], place[b]);
    }
    int64_t time = static_cast<int64_t>(in.take(8));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t kind = static_cast<uint8_t>(in.take(1));
        if (kind < 16)
            time = static_cast<int64_t>(in.take(8));
        else
            time = static_cast<int64_t>(static_cast<uint64_t>(time) +
                                        static_cast<uint64_t>(static_cast<int64_t>(
                                            static_cast<int16_t>(in.take(2))) * (kind & 0x80 ? 1000 : 1)));
        pictures[i].time = time;
        pictures[i].hidden = (kind & 0x70) == 0x70;
        pictures[i].key = i == 0;
        pictures[i].order = place[i];
        pictures[i].order_known = all_known || (kind & 0x0F) != 0x0F;
    }
    mp4_timeline t;
    if (!mp4_build_timeline(pictures, b_pictures, lead, time_scale, t))
        return;
    if (t.durations.size() != n || t.offsets.size() != n)
        fail("a timeline of another number of samples");
    std::vector<int64_t> composed(n);
    int64_t decoded = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t.durations[i] <= 0)
            fail("sample " + std::to_string(i) + " lasts " + std::to_string(t.durations[i]));
        if (t.offsets[i] < 0)
            fail("sample " + std::to_string(i) + " has a negative offset");
        composed[i] = decoded + t.offsets[i];
        decoded += t.durations[i];
    }
    if (t.edit_duration < 0 || t.edit_start < 0 || t.edit_lead < 0)
        fail("a negative edit");
    std::vector<size_t> shown(n);
    for (size_t i = 0; i < n; ++i)
        shown[i] = i;
    // The order the places give, where every place is known and none
    // moves further than reordering goes; else the order of the times shown
    // (no two the same).
    bool known = b_pictures;
    for (const mp4_picture& p : pictures)
        known = known && p.order_known;
    if (known) {
        std::sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return place[a] < place[b]; });
        for (size_t k = 0; k < n; ++k)
            known = known && (shown[k] > k ? shown[k] - k : k - shown[k]) <= kMp4MaxReorder;
    }
    if (!known)
        std::sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return composed[a] < composed[b]; });
    for (size_t k = 1; k < n; ++k)
        if (composed[shown[k]] <= composed[shown[k - 1]])
            fail("picture shown " + std::to_string(k) + " not after the one before it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    if (in.take(1) & 1)
        any_times(in);
    else
        stamped(in);
    return 0;
}
