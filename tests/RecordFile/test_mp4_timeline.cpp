// The times the MP4 writer gives a video track whose pictures are stored out
// of the order shown, or stored to be decoded only ahead of the first one
// shown: decode durations, composition offsets and the edit, as a table of
// pictures' times against what other players are to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mp4_timeline.h"
#include "mp4_timeline_stamps.h"

namespace {

struct Row {
    const char* name;
    std::vector<int64_t> ms;     // the pictures' times in stored order
    std::vector<size_t> hidden;  // the pictures to decode only
    bool b_pictures;
    int64_t lead_ms;
    bool timed;  // a timeline is made
    // When each picture is shown from the edit's start, in 90 kHz units;
    // empty: its time less the first time shown.
    std::vector<int64_t> shown;
    int64_t edit_duration;  // -1: from the first time shown to one picture after the last
    std::vector<int64_t> durations;  // empty: not looked at
    std::vector<int64_t> order = {};  // each picture's place in the order shown; empty: not known
    std::vector<size_t> keys = {};    // the key frames
};

// 40 ms apart: I0 P3 B1 B2 P6 B4 B5 (two B-frames, no pyramid).
const std::vector<int64_t> kTwoB = {0, 120, 40, 80, 240, 160, 200};

// A stream of `n` pictures (3k + 1) with two B-frames between reference
// pictures, I0 P3 B1 B2 P6 B4 B5 ..., in stored order: each one's place in
// the order shown, its time in ms as `ms` gives it from its places shown and
// stored, and when it is to be shown from the edit's start (40 ms apart in
// the order shown, in 90 kHz units).
struct TwoBStream {
    std::vector<int64_t> ms, order, shown;
};
template <typename Ms>
TwoBStream two_b(size_t n, Ms ms)
{
    TwoBStream s;
    for (size_t stored = 0; stored < n; ++stored) {
        const size_t group = (stored + 2) / 3, in_group = (stored + 2) % 3;
        const size_t shown = stored == 0 ? 0 : in_group == 0 ? 3 * group : 3 * group - 3 + in_group;
        s.ms.push_back(ms(shown, stored));
        s.order.push_back(static_cast<int64_t>(2 * shown));
        s.shown.push_back(static_cast<int64_t>(shown) * 3600);
    }
    return s;
}

TEST(Mp4Timeline, PicturesAreShownInTheirOrderForTheirTime)
{
    // A clock set back by 300 ms from the 22nd picture shown on (the
    // pictures timed when they are shown), from the 21st (within a group of
    // B-frames: the reference picture stored first is shown after the
    // step), and by 120 ms from the 21st picture stored on (timed in decode
    // order); each picture is shown in its turn, the step lasting as the
    // one before it.
    const TwoBStream back_shown = two_b(31, [](size_t shown, size_t) {
        return static_cast<int64_t>(shown) * 40 - (shown >= 21 ? 300 : 0);
    });
    const TwoBStream back_in_group = two_b(31, [](size_t shown, size_t) {
        return static_cast<int64_t>(shown) * 40 - (shown >= 20 ? 300 : 0);
    });
    const TwoBStream back_stored = two_b(31, [](size_t, size_t stored) {
        return static_cast<int64_t>(stored) * 40 - (stored >= 20 ? 120 : 0);
    });
    const std::vector<int64_t> every_3600(31, 3600);
    const std::vector<Row> rows = {
        {"stored in the order shown", {0, 40, 80, 120, 160}, {}, true, 0, false, {}, 0, {}},
        {"one picture", {0}, {}, true, 0, false, {}, 0, {}},
        {"no B pictures, a clock set back by 60 ms", {0, 40, 80, 60, 100, 140}, {}, false, 0, false, {}, 0, {}},
        {"B pictures, a clock set back by more than reordering goes",
         {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 560, 600, 640, 680, 720, 760, 60, 100},
         {}, true, 0, false, {}, 0, {}},
        {"pictures to decode only at the end", {0, 40, 80, 120}, {2, 3}, false, 0, false, {}, 0, {}},
        {"two B-frames", kTwoB, {}, true, 0, true, {}, -1, {3600, 3600, 3600, 3600, 3600, 3600, 3600}},
        {"B-frames in a pyramid (x264's defaults)", {0, 160, 80, 40, 120, 320, 240, 200, 280}, {}, true, 0, true, {},
         -1, {}},
        {"two B-frames, sound 80 ms ahead", kTwoB, {}, true, 80, true, {}, -1, {}},
        {"a jump of 5 s forward among B-frames", {0, 5120, 5040, 5080}, {}, true, 0, true, {0, 10800, 3600, 7200},
         14400, {3600, 3600, 3600, 3600}},
        // 20 ms apart: a step back within 3 s lasts as the picture before,
        // one beyond it 40 ms; each side is shown in its order, in turn.
        {"B-frames, a clock set back by 2 s at a key frame", {0, 60, 20, 40, -1920, -1860, -1900, -1880}, {}, true, 0,
         true, {0, 5400, 1800, 3600, 7200, 12600, 9000, 10800}, 14400, {1800, 1800, 1800, 1800, 1800, 1800, 1800, 1800}},
        {"B-frames, a clock set back by 4 s at a key frame", {0, 60, 20, 40, -3920, -3860, -3900, -3880}, {}, true, 0,
         true, {0, 5400, 1800, 3600, 9000, 14400, 10800, 12600}, 16200, {1800, 1800, 1800, 3600, 1800, 1800, 1800, 1800}},
        {"cut between key frames, no B-frames", {-320, -280, -240, -200, -160, -120, -80, -40, 0, 40, 80, 120, 160},
         {0, 1, 2, 3, 4, 5, 6, 7}, false, 0, true, {}, -1, {}},
        // Times in decode order: the pictures take them in the order shown.
        {"B-frames timed in decode order (an AVI file's)", {0, 40, 80, 120, 160, 200, 240}, {}, true, 0, true,
         {0, 10800, 3600, 7200, 21600, 14400, 18000}, 25200, {3600, 3600, 3600, 3600, 3600, 3600, 3600},
         {0, 6, 2, 4, 12, 8, 10}},
        {"timed in decode order, the order shown not known", {0, 40, 80, 120}, {}, true, 0, false, {}, 0, {}},
        {"timed in decode order, shown in that order", {0, 40, 80, 120}, {}, true, 0, false, {}, 0, {},
         {0, 2, 4, 6}},
        {"timed in decode order, one picture shown far later than reordering goes",
         {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 560, 600, 640, 680, 720, 760}, {}, true,
         0, false, {}, 0, {}, {100, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"cut between key frames, B-frames",
         {-320, -200, -280, -240, -80, -160, -120, 40, -40, 0, 160, 80, 120}, {0, 1, 2, 3, 4, 5, 6, 8}, true, 0,
         true, {}, -1, {}},
        {"B-frames timed when shown, a clock set back by 300 ms", back_shown.ms, {}, true, 0, true, back_shown.shown,
         31 * 3600, every_3600, back_shown.order, {0}},
        {"B-frames timed when shown, a clock set back by 300 ms within a group", back_in_group.ms, {}, true, 0, true,
         back_in_group.shown, 31 * 3600, every_3600, back_in_group.order, {0}},
        {"B-frames timed in decode order, a clock set back by 120 ms", back_stored.ms, {}, true, 0, true,
         back_stored.shown, 31 * 3600, every_3600, back_stored.order, {0}},
        // A file that starts at a key frame of an open GOP: the pictures
        // stored after it but shown before it are decoded only (they refer
        // to pictures before the file's start); the edit starts with it.
        {"an open GOP's key frame first", {120, 0, 40, 80, 240, 160, 200}, {}, true, 0, true,
         {0, -10800, -7200, -3600, 10800, 3600, 7200}, 14400, {}, {6, 0, 2, 4, 12, 8, 10}, {0}},
        {"an open GOP's key frame first, timed in decode order", {0, 40, 80, 120, 160, 200, 240}, {}, true, 0, true,
         {0, -10800, -7200, -3600, 10800, 3600, 7200}, 14400, {}, {6, 0, 2, 4, 12, 8, 10}, {0}},
        // A clip that ends within a pyramid of B-frames, the pictures stored
        // before the last one shown but shown after it decoded only: the
        // edit ends one step after that picture.
        {"pictures to decode only after the last one shown, in a pyramid", {0, 160, 80, 40}, {1, 2}, true, 0, true, {},
         7200, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<mp4_picture> pictures(r.ms.size());
        for (size_t i = 0; i < r.ms.size(); ++i)
            pictures[i].time = r.ms[i] * 1000;
        for (size_t i : r.hidden)
            pictures[i].hidden = true;
        for (size_t i = 0; i < r.order.size() && i < pictures.size(); ++i) {
            pictures[i].order = r.order[i];
            pictures[i].order_known = true;
        }
        for (size_t i : r.keys)
            pictures[i].key = true;
        mp4_timeline t;
        ASSERT_EQ(mp4_build_timeline(pictures, r.b_pictures, r.lead_ms * 1000, 90000, t), r.timed);
        if (!r.timed)
            continue;
        ASSERT_EQ(t.durations.size(), r.ms.size());
        ASSERT_EQ(t.offsets.size(), r.ms.size());
        if (!r.durations.empty())
            EXPECT_EQ(t.durations, r.durations);
        int64_t first = INT64_MAX, last = INT64_MIN;
        for (size_t i = 0; i < r.ms.size(); ++i)
            if (!pictures[i].hidden) {
                first = std::min(first, r.ms[i]);
                last = std::max(last, r.ms[i]);
            }
        std::vector<int64_t> want = r.shown;
        if (want.empty())
            for (int64_t ms : r.ms)
                want.push_back((ms - first) * 90);
        // Decoded in the order stored, each shown no earlier than decoded.
        std::vector<int64_t> shown;
        int64_t decoded = 0;
        for (size_t i = 0; i < r.ms.size(); ++i) {
            EXPECT_GE(t.durations[i], 0) << i;
            EXPECT_GE(t.offsets[i], 0) << i;
            shown.push_back(decoded + t.offsets[i] - t.edit_start);
            decoded += t.durations[i];
        }
        EXPECT_EQ(shown, want);
        EXPECT_EQ(t.edit_duration, r.edit_duration >= 0 ? r.edit_duration : (last - first) * 90 + 3600);
        EXPECT_EQ(t.edit_lead, r.lead_ms * 90);
    }
}

// Every stream shape, each clock (shown, stored) and each fault of the
// stamps at every place (one to three pictures in a row stamped with the
// time of the one stored before them), from bases near 2^63 and 2^64 as from an ordinary
// one, at 50, 29.97, 25 and 24 pictures a second: each timeline made shows
// the pictures in their order, none lasting 0, those stamped right at their
// own times, over the pictures' span (mp4_timeline_stamps.h).
TEST(Mp4Timeline, GeneratedStampsKeepEveryPictureInTurnAtItsTime)
{
    using namespace timeline_stamps;
    const uint64_t bases[] = {1700000000000000ull, (1ull << 63) - 400000, 0 - 400000ull};
    const int64_t intervals[] = {20000, 33367, 40000, 41667};
    const int64_t set_backs[] = {0, 1000000, 2500000, 4000000};  // 0: two intervals
    const int64_t jumps[] = {1000000, 5000000};
    std::vector<Stamps> cases;
    for (size_t shape = 0; shape < Shapes().size(); ++shape)
        for (Clock clock : {Clock::kShown, Clock::kStored})
            for (uint64_t base : bases)
                for (int64_t interval : intervals) {
                    Stamps s;
                    s.shape = shape;
                    s.clock = clock;
                    s.base_us = base;
                    s.interval_us = interval;
                    s.groups = 36 / Shapes()[shape].group.size();
                    const size_t n = 1 + s.groups * Shapes()[shape].group.size();
                    cases.push_back(s);
                    for (size_t tick : {2, 3, 5}) {
                        s.fault = Fault::kStand;
                        s.at = tick;
                        cases.push_back(s);
                    }
                    for (uint32_t seed : {1u, 2u, 3u}) {
                        s.fault = Fault::kNoise;
                        s.seed = seed;
                        cases.push_back(s);
                    }
                    s.fault = Fault::kEverySeventhReference;
                    cases.push_back(s);
                    for (size_t run : {1, 2, 3})
                        for (size_t at = 0; at + run < n; ++at) {
                            s.fault = Fault::kOutOfTurn;
                            s.at = at;
                            s.run = run;
                            cases.push_back(s);
                        }
                    s.run = 1;
                    for (size_t at = 1; at < n; ++at) {
                        s.at = at;
                        s.fault = Fault::kSetBack;
                        for (int64_t back : set_backs) {
                            s.amount_us = back ? back : 2 * interval;
                            cases.push_back(s);
                        }
                        s.fault = Fault::kJump;
                        for (int64_t jump : jumps) {
                            s.amount_us = jump;
                            cases.push_back(s);
                        }
                    }
                }
    const char* clocks[] = {"shown", "stored"};
    const char* faults[] = {"none", "stand", "noise", "out of turn", "every 7th reference", "set back", "jump"};
    for (const Stamps& s : cases) {
        const Stream stream = MakeStream(s);
        mp4_timeline t;
        const bool made = mp4_build_timeline(stream.pictures, true, 0, 90000, t);
        const std::string broken = CheckTimeline(stream, made, t, 90000);
        EXPECT_EQ(broken, "") << Shapes()[s.shape].name << ", clock in the order " << clocks[int(s.clock)]
                              << ", from " << s.base_us << ", " << s.interval_us << " us apart, "
                              << faults[int(s.fault)] << " at " << s.at << " (" << s.run << " in a row) by "
                              << s.amount_us << " (seed "
                              << s.seed << ")";
    }
}

}  // namespace
