// The rule by which a download goes on after what it took when a stream
// sends a recording again from an earlier point: over small recordings
// (pictures alone, sound stamped before or after its picture, frames of
// one kind sharing a time, a kind missing for a stretch), every place of
// one break or two and every point the device may send again from, the
// frames taken are the recording, each once and in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HttpAPI/Net/src/stream/frame_resume.h"

namespace {

struct Frame {
    char type;
    uint64_t time;
};

using Frames = std::vector<Frame>;

std::string text_of(const Frames& frames)
{
    std::string out;
    for (const Frame& f : frames)
        out += std::string(out.empty() ? "" : " ") + f.type + std::to_string(f.time);
    return out;
}

// The earliest point a device sends again from once the first `taken`
// frames were taken: it sends every frame of each kind that shares the
// time of the latest one taken of that kind (a resume asks from a second
// before the last key picture, so it sends again all of those).
std::size_t earliest_needed(const Frames& rec, std::size_t taken)
{
    std::size_t from = taken;
    for (const bool sound : {false, true}) {
        uint64_t latest = 0;
        bool any = false;
        for (std::size_t i = 0; i < taken; ++i)
            if ((rec[i].type == 'A') == sound && (!any || rec[i].time >= latest)) {
                latest = rec[i].time;
                any = true;
            }
        for (std::size_t i = 0; any && i < taken; ++i)
            if ((rec[i].type == 'A') == sound && rec[i].time == latest) {
                from = std::min(from, i);
                break;
            }
    }
    return from;
}

// Sessions of one download: each sends rec again from `from` up to (not
// including) `to`; the frames taken, in order.
Frames run(const Frames& rec, const std::vector<std::pair<std::size_t, std::size_t>>& sessions)
{
    wj::frame_resume taken;
    Frames out;
    for (const auto& s : sessions) {
        taken.restart();
        for (std::size_t i = s.first; i < s.second; ++i)
            if (!taken.repeats(rec[i].type, rec[i].time)) {
                taken.take(rec[i].type, rec[i].time);
                out.push_back(rec[i]);
            }
    }
    return out;
}

}  // namespace

TEST(FrameResume, EveryFrameOnceInOrderWhereverAndWhenceTheStreamIsSentAgain)
{
    const struct {
        const char* name;
        Frames frames;
    } recordings[] = {
        {"pictures", {{'I', 0}, {'P', 40}, {'P', 80}, {'I', 120}, {'P', 160}, {'P', 200}, {'I', 240}, {'P', 280}}},
        {"sound stamped before its picture",
         {{'I', 1000}, {'A', 985}, {'P', 1040}, {'A', 1025}, {'P', 1080}, {'A', 1070}, {'I', 1120}, {'A', 1105},
          {'P', 1160}, {'A', 1145}}},
        {"sound stamped after the next picture",
         {{'I', 0}, {'A', 60}, {'P', 40}, {'A', 100}, {'P', 80}, {'A', 140}, {'I', 120}, {'A', 180}, {'P', 160},
          {'A', 220}}},
        {"pictures and sound sharing times",
         {{'I', 0}, {'A', 20}, {'P', 0}, {'A', 20}, {'P', 80}, {'A', 100}, {'P', 80}, {'A', 100}, {'I', 160},
          {'A', 180}, {'P', 160}, {'A', 180}}},
        {"three pictures of one time", {{'I', 0}, {'P', 0}, {'P', 0}, {'P', 40}, {'I', 80}, {'P', 80}, {'P', 80}}},
        {"sound for a stretch only",
         {{'I', 0}, {'P', 40}, {'A', 50}, {'A', 70}, {'P', 80}, {'I', 120}, {'P', 160}, {'A', 170}, {'P', 200}}},
    };
    for (const auto& rec : recordings) {
        SCOPED_TRACE(rec.name);
        const Frames& f = rec.frames;
        const std::size_t n = f.size();
        // Once: the first k frames taken, then all from `from` on.
        for (std::size_t k = 1; k < n; ++k)
            for (std::size_t from = 0; from <= earliest_needed(f, k); ++from)
                EXPECT_EQ(text_of(run(f, {{0, k}, {from, n}})), text_of(f)) << "broken after " << k << ", from " << from;
        // Twice: the second session from `from` breaks off after frame k2
        // (having sent nothing new, or some), then all from `again` on.
        for (std::size_t k = 1; k < n; ++k)
            for (std::size_t from = 0; from <= earliest_needed(f, k); ++from)
                for (std::size_t k2 = from; k2 < n; ++k2) {
                    const std::size_t taken = std::max(k, k2);
                    for (std::size_t again = 0; again <= earliest_needed(f, taken); ++again)
                        EXPECT_EQ(text_of(run(f, {{0, k}, {from, k2}, {again, n}})), text_of(f))
                            << "broken after " << k << ", from " << from << " after " << k2 << ", from " << again;
                }
    }
}

// A new stream of something else (the next span of a download by time)
// goes on at once; what was cleared is not looked for.
TEST(FrameResume, GoingOnOrClearingEndsTheLookForWhatWasTaken)
{
    wj::frame_resume taken;
    EXPECT_FALSE(taken.repeats('I', 0)) << "nothing taken";
    taken.take('I', 100);
    taken.take('A', 90);
    taken.restart();
    EXPECT_TRUE(taken.repeating());
    taken.go_on();
    EXPECT_FALSE(taken.repeats('I', 100));
    taken.clear();
    taken.restart();
    EXPECT_FALSE(taken.repeating());
    EXPECT_FALSE(taken.repeats('A', 90));
    EXPECT_EQ(taken.latest('A'), 0u);
}
