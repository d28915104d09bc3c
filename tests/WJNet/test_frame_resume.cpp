// The rule by which a download goes on after what it took when a stream
// sends a recording again from an earlier point: over small recordings
// (pictures alone, sound stamped before or after its picture, frames of
// one kind sharing a time, a kind missing for a stretch, clocks set back,
// to 0 or jumping forward, an old frame among the others), every place of
// one, two or three breaks and every point the device may send again from
// (silence that shares times too), the frames taken are the recording,
// each once and in order. A resend that does not go on from what was taken
// marks the file as missing frames; a frame sent twice in a row is taken
// once; a resume asks from the earliest picture from the last key picture
// on; a frame's mark holds its kind, time and payload, and its number
// beside; a resend numbered anew is known by its kind, time and payload,
// and where those cannot tell the places it may come from apart, by its
// numbers where they are those taken. Over recordings with repeated
// stretches (a still scene after a clock set back by whole seconds, the
// same picture over and over, silence twins), every break and every resend
// start, once, twice and three times, with frames and sessions sent twice,
// from devices that keep their numbers, number each stream anew from 0 or
// 1, or number on across their streams: an oracle that knows what was sent
// finds no frame taken twice, no file whole while a frame is missing, and
// every file whole whose resends began inside what was taken or before it
// and were told from every other place they may have come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FakeMediaStream.h"
#include "ResumeRuleUtil.h"
#include "service/FrameResume.h"

namespace {

using wjdl::frame_mark;
using wjdl::frame_resume;

struct Frame {
    char type;
    uint64_t time;  // ms
    // Silence: the same payload as every other silent frame (a device
    // without a microphone), told apart only by its head.
    bool silent = false;
};

using Frames = std::vector<Frame>;

// The marks of a recording's frames, as the device sends them (numbered in
// the order sent, the payload derived from the number, or silence).
std::vector<frame_mark> marks_of(const Frames& rec)
{
    std::vector<frame_mark> marks;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        wjfake::Bytes f = wjfake::make_frame(rec[i].type, static_cast<uint32_t>(i + 1), rec[i].time * 1000, 24);
        if (rec[i].silent)
            std::fill(f.begin() + 40, f.end(), uint8_t(0xD5));
        marks.push_back(wjdl::frame_mark_of(f.data(), f.size()));
    }
    return marks;
}

std::string text_of(const Frames& rec, const std::vector<std::size_t>& taken)
{
    std::string out;
    for (const std::size_t i : taken)
        out += std::string(out.empty() ? "" : " ") + rec[i].type + std::to_string(rec[i].time) + "#" +
               std::to_string(i);
    return out;
}

std::vector<std::size_t> all_of(const Frames& rec)
{
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < rec.size(); ++i)
        all.push_back(i);
    return all;
}

// One session of a download: the device sends the frames at these places
// of the recording, in this order.
using Session = std::vector<std::size_t>;

Session span(std::size_t from, std::size_t to)
{
    Session s;
    for (std::size_t i = from; i < to; ++i)
        s.push_back(i);
    return s;
}

// The places of the frames taken over the sessions, in order.
std::vector<std::size_t> run(const std::vector<frame_mark>& marks, const std::vector<Session>& sessions,
                             frame_resume& taken)
{
    std::vector<std::size_t> out;
    for (const Session& s : sessions) {
        taken.restart();
        for (const std::size_t i : s)
            if (!taken.repeats(marks[i])) {
                taken.take(marks[i]);
                out.push_back(i);
            }
    }
    return out;
}

struct Recording {
    const char* name;
    Frames frames;
};

const Recording kRecordings[] = {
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
    {"pictures, the clock set back to the times of earlier ones",
     {{'I', 1000}, {'P', 1040}, {'P', 1080}, {'I', 1120}, {'P', 1160}, {'P', 1000}, {'P', 1040}, {'I', 1080},
      {'P', 1120}, {'P', 1160}}},
    {"sound, the clock set back between a picture and its sound",
     {{'I', 5000}, {'A', 4985}, {'P', 5040}, {'A', 5025}, {'P', 5080}, {'A', 2065}, {'I', 2120}, {'A', 2105},
      {'P', 2160}, {'A', 2145}}},
    {"sound after, the clock set back at a key picture",
     {{'I', 3000}, {'A', 3060}, {'P', 3040}, {'A', 3100}, {'I', 0}, {'A', 60}, {'P', 40}, {'A', 100}, {'P', 80},
      {'A', 140}}},
    {"the clock set back to 0, then a jump forward",
     {{'I', 0}, {'P', 40}, {'P', 0}, {'P', 40}, {'I', 80}, {'P', 9000}, {'P', 9040}, {'I', 9080}}},
    {"an old frame among the others",
     {{'I', 1000}, {'A', 990}, {'P', 1040}, {'A', 500}, {'P', 700}, {'A', 1070}, {'P', 1080}, {'I', 1120}}},
};

// Recordings whose sound is silence (frames of the same payload) that
// shares times: sound frames alike in all but their heads. Where a resend
// begins, or which frame an earlier sending lacked, cannot be told by the
// frames' content among such frames; that every frame is taken once is.
// Before, the second sound frame of each picture was passed over as sent
// twice, and a sound frame like the stream's first one was taken for the
// stream beginning again, which passed over every frame after it.
const Recording kSilence[] = {
    {"silence stamped with its picture's time, two sound frames a picture, sound first",
     {{'A', 0, true}, {'I', 0}, {'A', 0, true}, {'A', 40, true}, {'P', 40}, {'A', 40, true}, {'A', 80, true},
      {'I', 80}, {'A', 80, true}}},
    {"silence, the clock set back to the first frame's time",
     {{'A', 1000, true}, {'I', 1000}, {'A', 1040, true}, {'P', 1040}, {'A', 1000, true}, {'P', 1000},
      {'A', 1040, true}, {'I', 1040}, {'A', 1080, true}}},
};

// Every recording above, those of silence too.
std::vector<const Recording*> with_silence()
{
    std::vector<const Recording*> all;
    for (const Recording& r : kRecordings)
        all.push_back(&r);
    for (const Recording& r : kSilence)
        all.push_back(&r);
    return all;
}

}  // namespace

// Every place of a break and every earlier point the device may send again
// from (the first frame sent again is one taken): once, twice (the second
// session sending nothing new, some or all but the end) and three times.
// Before, a frame older than the latest taken of its kind counted as sent
// again: after a clock set back, frames were lost and the file said whole.
TEST(FrameResume, EveryFrameOnceInOrderWhereverAndWhenceTheStreamIsSentAgain)
{
    for (const Recording* one : with_silence()) {
        const Recording& rec = *one;
        SCOPED_TRACE(rec.name);
        const Frames& f = rec.frames;
        const std::vector<frame_mark> marks = marks_of(f);
        const std::size_t n = f.size();
        const std::vector<std::size_t> whole = all_of(f);
        // Each break's place and the point sent again from, named only
        // when the frames taken are not the recording.
        const auto check = [&](const std::vector<Session>& sessions, const std::vector<std::size_t>& points) {
            frame_resume taken;
            const std::vector<std::size_t> got = run(marks, sessions, taken);
            if (got == whole && !taken.missed())
                return;
            std::string where;
            for (std::size_t j = 0; j + 1 < points.size(); j += 2)
                where += " broken after " + std::to_string(points[j]) + ", from " + std::to_string(points[j + 1]);
            ADD_FAILURE() << where << ": " << text_of(f, got) << (taken.missed() ? " (missed)" : "");
        };
        for (std::size_t k = 1; k < n; ++k)
            for (std::size_t from = 0; from < k; ++from) {
                check({span(0, k), span(from, n)}, {k, from});
                for (std::size_t k2 = from; k2 < n; ++k2) {
                    const std::size_t taken2 = std::max(k, k2);
                    for (std::size_t again = 0; again < taken2; ++again) {
                        check({span(0, k), span(from, k2), span(again, n)}, {k, from, k2, again});
                        // A third break, of a session sent again from the
                        // first frame or the last one taken: right where
                        // it began, a frame on, or before the end; then
                        // from the first frame, or the last one taken.
                        if (again != 0 && again + 1 != taken2)
                            continue;
                        for (const std::size_t k3 : {again, again + 1, n - 1}) {
                            if (k3 >= n)
                                continue;
                            const std::size_t taken3 = std::max(taken2, k3);
                            for (const std::size_t last : {std::size_t(0), taken3 - 1})
                                check({span(0, k), span(from, k2), span(again, k3), span(last, n)},
                                      {k, from, k2, again, k3, last});
                        }
                    }
                }
            }
    }
}

// A resend that does not go on from what was taken: it begins after the
// last frame taken (frames lost between), or it brings a frame between two
// taken ones that the earlier sending lacked. Its frames before it reaches
// what was taken are passed over (they would not be in order) and the file
// is marked as missing frames, until it is cleared. Before, a resend from
// after the last frame taken was written on and the file said whole.
TEST(FrameResume, AResendThatDoesNotGoOnFromWhatWasTakenMarksTheFileMissingFrames)
{
    for (const auto& rec : kRecordings) {
        SCOPED_TRACE(rec.name);
        const Frames& f = rec.frames;
        const std::vector<frame_mark> marks = marks_of(f);
        const std::size_t n = f.size();
        for (std::size_t k = 1; k < n; ++k) {
            for (std::size_t from = k; from < n; ++from) {
                frame_resume taken;
                const std::vector<std::size_t> got = run(marks, {span(0, k), span(from, n)}, taken);
                EXPECT_EQ(text_of(f, got), text_of(f, span(0, k))) << "after " << k << ", from " << from;
                EXPECT_TRUE(taken.missed()) << "after " << k << ", from " << from;
                taken.clear();
                EXPECT_FALSE(taken.missed());
            }
            // The earlier sending lacked a frame, which the resend from the
            // first frame brings.
            for (std::size_t lacked = 1; lacked + 1 < k; ++lacked) {
                Session first = span(0, k);
                first.erase(first.begin() + static_cast<std::ptrdiff_t>(lacked));
                frame_resume taken;
                const std::vector<std::size_t> got = run(marks, {first, span(0, n)}, taken);
                Session want = span(0, n);
                want.erase(want.begin() + static_cast<std::ptrdiff_t>(lacked));
                EXPECT_EQ(text_of(f, got), text_of(f, want)) << "after " << k << ", lacking " << lacked;
                EXPECT_TRUE(taken.missed()) << "after " << k << ", lacking " << lacked;
            }
        }
    }
}

// What a resend may bring that does not cost the file a frame: frames from
// before the first one taken (the device sends from before the entry's
// first frame), a resend that leaves out frames taken and goes on with
// later ones, and a resend from before the marks kept.
TEST(FrameResume, AResendFromBeforeWhatWasTakenOrLeavingSomeOfItOutGoesOnAfterIt)
{
    for (const auto& rec : kRecordings) {
        SCOPED_TRACE(rec.name);
        const Frames& f = rec.frames;
        const std::vector<frame_mark> marks = marks_of(f);
        const std::size_t n = f.size();
        for (std::size_t k = 2; k < n; ++k) {
            for (std::size_t first = 1; first < k; ++first) {
                frame_resume taken;
                const std::vector<std::size_t> got = run(marks, {span(first, k), span(0, n)}, taken);
                EXPECT_EQ(text_of(f, got), text_of(f, span(first, n))) << "from " << first << " to " << k;
                EXPECT_FALSE(taken.missed()) << "from " << first << " to " << k;
            }
            for (std::size_t gone = 1; gone + 1 < k; ++gone) {
                Session resend = span(0, n);
                resend.erase(resend.begin() + static_cast<std::ptrdiff_t>(gone));
                frame_resume taken;
                EXPECT_EQ(text_of(f, run(marks, {span(0, k), resend}, taken)), text_of(f, all_of(f)))
                    << "after " << k << ", without " << gone;
                EXPECT_FALSE(taken.missed()) << "after " << k << ", without " << gone;
            }
        }
    }
    frame_resume taken;
    frame_mark m;
    m.type = 'P';
    const uint64_t count = frame_resume::kMaxMarks + 8;
    for (uint64_t i = 0; i < count; ++i) {
        m.time = i;
        m.digest = i * 2 + 1;
        ASSERT_FALSE(taken.repeats(m));
        taken.take(m);
    }
    taken.restart();
    for (uint64_t i = 0; i < count; ++i) {
        m.time = i;
        m.digest = i * 2 + 1;
        ASSERT_TRUE(taken.repeats(m)) << i;
    }
    m.digest = 2;
    EXPECT_FALSE(taken.repeats(m)) << "the next frame is new";
    EXPECT_FALSE(taken.missed());
}

// A device that sends a frame twice in a row (a picture, a sound frame,
// while the stream goes on or while it sends again what was taken), or a
// stream again from its first frame (it answered its request twice): each
// frame is taken once, and a resend still goes on from what was taken.
TEST(FrameResume, AFrameOrAStreamSentTwiceIsTakenOnce)
{
    for (const Recording* one : with_silence()) {
        const Recording& rec = *one;
        SCOPED_TRACE(rec.name);
        const Frames& f = rec.frames;
        const std::vector<frame_mark> marks = marks_of(f);
        const std::size_t n = f.size();
        const std::string whole = text_of(f, all_of(f));
        for (std::size_t twice = 0; twice < n; ++twice) {
            Session doubled = span(0, n);
            doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(twice), twice);
            frame_resume live;
            EXPECT_EQ(text_of(f, run(marks, {doubled}, live)), whole) << "frame " << twice;
            EXPECT_FALSE(live.missed());
            // Broken after k, sent again from the first frame with that one
            // twice (in what is sent again, or in what is new).
            for (std::size_t k = 1; k < n; ++k) {
                frame_resume taken;
                EXPECT_EQ(text_of(f, run(marks, {span(0, k), doubled}, taken)), whole)
                    << "frame " << twice << ", broken after " << k;
                EXPECT_FALSE(taken.missed()) << "frame " << twice << ", broken after " << k;
            }
        }
        const auto doubled = [](Session s, std::size_t from, std::size_t to) {
            const Session again = span(from, to);
            s.insert(s.end(), again.begin(), again.end());
            return s;
        };
        for (std::size_t j = 1; j <= n; ++j) {
            frame_resume live;
            EXPECT_EQ(text_of(f, run(marks, {doubled(span(0, j), 0, n)}, live)), whole) << "again after " << j;
            EXPECT_FALSE(live.missed());
            for (std::size_t k = 1; k < n; ++k)
                for (const std::size_t from : {std::size_t(0), k - 1}) {
                    if (j <= from)
                        continue;
                    frame_resume taken;
                    EXPECT_EQ(text_of(f, run(marks, {span(0, k), doubled(span(from, j), from, n)}, taken)), whole)
                        << "broken after " << k << ", from " << from << " again after " << j;
                    EXPECT_FALSE(taken.missed());
                }
        }
    }
}

// Where a resume asks from: the earliest picture time from the last key
// picture taken on; sound plays no part, nor frames passed over as sent
// again. Before, it was the last key picture's time, after which a device
// whose clock was set back may send nothing of what followed it.
TEST(FrameResume, AResumeAsksFromTheEarliestPictureFromTheLastKeyPictureOn)
{
    const struct {
        const char* name;
        Frames frames;
        bool key;
        uint64_t from_ms;
    } rows[] = {
        {"the clock going on", {{'I', 1000}, {'P', 1040}, {'A', 1030}, {'P', 1080}}, true, 1000},
        {"the clock set back after the key picture", {{'I', 5000}, {'P', 5040}, {'P', 2080}, {'P', 2120}}, true, 2080},
        {"the clock set back at the key picture", {{'P', 5000}, {'I', 2000}, {'P', 2040}}, true, 2000},
        {"sound stamped before the key picture", {{'I', 1000}, {'A', 985}, {'P', 1040}, {'A', 500}}, true, 1000},
        {"a later key picture", {{'I', 1000}, {'P', 900}, {'I', 2000}, {'P', 2040}}, true, 2000},
        {"the clock set back, then a later key picture", {{'I', 5000}, {'P', 1000}, {'V', 1040}, {'P', 1080}}, true,
         1040},
        {"no key picture", {{'P', 1000}, {'A', 990}}, false, 0},
        {"a key picture at 0", {{'I', 0}, {'P', 40}}, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<frame_mark> marks = marks_of(row.frames);
        frame_resume taken;
        for (const frame_mark& m : marks)
            taken.take(m);
        EXPECT_EQ(taken.has_key(), row.key);
        EXPECT_EQ(taken.resume_from(), row.from_ms * 1000);
        // What comes again changes nothing.
        taken.restart();
        for (const frame_mark& m : marks)
            EXPECT_TRUE(taken.repeats(m));
        EXPECT_EQ(taken.resume_from(), row.from_ms * 1000);
        taken.clear();
        EXPECT_FALSE(taken.has_key());
    }
}

// A frame's mark: its type, time and a digest of its payload, with the
// number its head carries beside (the digest is the same for the frame
// numbered anew); one with a byte, its time, its type or its length changed
// is another.
TEST(FrameResume, AFrameIsMarkedByItsKindTimeAndPayloadWithItsNumberBeside)
{
    const wjfake::Bytes frame = wjfake::make_frame('P', 7, 1797206398000000ull, 300);
    const frame_mark mark = wjdl::frame_mark_of(frame.data(), frame.size());
    EXPECT_EQ(mark.type, 'P');
    EXPECT_EQ(mark.time, 1797206398000000ull);
    EXPECT_EQ(mark.number, 7u);
    wjfake::Bytes renumbered = frame;
    renumbered[8] = 9;
    EXPECT_EQ(wjdl::frame_mark_of(renumbered.data(), renumbered.size()).digest, mark.digest);
    EXPECT_EQ(wjdl::frame_mark_of(renumbered.data(), renumbered.size()).number, 9u);
    wjfake::Bytes padded = frame;
    padded.push_back(0);
    EXPECT_EQ(wjdl::frame_mark_of(padded.data(), padded.size()).digest, mark.digest) << "beyond its payload";
    const struct {
        const char* name;
        std::size_t at;
        uint8_t value;
    } changes[] = {{"type", 4, 'I'}, {"time", 16, 1}, {"time's last byte", 23, 1}, {"first payload byte", 40, 0x55},
                   {"last payload byte", 339, 0x55}, {"length", 12, 0x2B}};
    for (const auto& c : changes) {
        wjfake::Bytes other = frame;
        other[c.at] = static_cast<uint8_t>(other[c.at] ^ c.value);
        EXPECT_NE(wjdl::frame_mark_of(other.data(), other.size()).digest, mark.digest) << c.name;
    }
    // Shorter than a head, or cut short: known by what there is.
    EXPECT_NE(wjdl::frame_mark_of(frame.data(), 20).digest, wjdl::frame_mark_of(frame.data(), 21).digest);
    EXPECT_NE(wjdl::frame_mark_of(frame.data(), 200).digest, mark.digest);
}

// A device that numbers each stream anew (pictures and sound each from 0,
// or from 1): a frame it sends again is known by its kind, time and
// payload, not by its number. Over recordings whose frames are unlike each
// other, broken anywhere and sent again from any frame taken, every frame
// is taken once, in order, and the file is whole. (Before, such a resend
// was not known unless it began where the stream that took it began: its
// frames were passed over and the file said not whole.)
TEST(FrameResume, AFrameIsKnownByItsKindTimeAndPayloadNotItsNumber)
{
    for (const uint32_t base : {0u, 1u})
        for (const auto& rec : kRecordings) {
            SCOPED_TRACE(rec.name);
            const Frames& f = rec.frames;
            const std::size_t n = f.size();
            // Frame i as a stream that began at frame `from` numbers it.
            const auto numbered = [&](std::size_t i, std::size_t from) {
                uint32_t number = base;
                for (std::size_t j = from; j < i; ++j)
                    number += (f[j].type == 'A') == (f[i].type == 'A') ? 1 : 0;
                wjfake::Bytes b = wjfake::make_frame(f[i].type, static_cast<uint32_t>(i + 1), f[i].time * 1000, 24);
                for (int j = 0; j < 4; ++j)
                    b[8 + j] = static_cast<uint8_t>(number >> (8 * j));
                return wjdl::frame_mark_of(b.data(), b.size());
            };
            for (std::size_t k = 1; k < n; ++k)
                for (std::size_t from = 0; from < k; ++from) {
                    frame_resume taken;
                    std::vector<std::size_t> got;
                    // Broken after k, then sent again from `from` to the end.
                    for (const Session& s : {span(0, k), span(from, n)}) {
                        taken.restart();
                        for (const std::size_t i : s)
                            if (!taken.repeats(numbered(i, s.front()))) {
                                taken.take(numbered(i, s.front()));
                                got.push_back(i);
                            }
                    }
                    EXPECT_EQ(text_of(f, got), text_of(f, all_of(f)))
                        << "from " << base << ", broken after " << k << ", again from " << from;
                    EXPECT_FALSE(taken.missed())
                        << "from " << base << ", broken after " << k << ", again from " << from;
                }
        }
}

// A new stream of something else (the next span of a download by time)
// goes on at once; what was cleared is not looked for.
TEST(FrameResume, GoingOnOrClearingEndsTheLookForWhatWasTaken)
{
    const std::vector<frame_mark> m = marks_of({{'I', 100}, {'A', 90}});
    frame_resume taken;
    EXPECT_FALSE(taken.repeats(m[0])) << "nothing taken";
    taken.take(m[0]);
    EXPECT_FALSE(taken.repeats(m[1]));
    taken.take(m[1]);
    taken.restart();
    EXPECT_TRUE(taken.repeating());
    taken.go_on();
    EXPECT_FALSE(taken.repeats(m[0]));
    EXPECT_FALSE(taken.missed());
    taken.clear();
    taken.restart();
    EXPECT_FALSE(taken.repeating());
    EXPECT_FALSE(taken.repeats(m[1]));
    EXPECT_EQ(taken.last_time(), 0u);
    EXPECT_FALSE(taken.has_key());
}

namespace {

namespace rule = wjresume_rule;
using rule::Numbering;
using rule::Scene;
using rule::Sound;

// Recordings whose frames repeat the marks of earlier ones (two pictures a
// second, so that a set-back of whole seconds repeats a stretch of a few
// frames): a still scene after the clock was set back by 1, 2 and 3 s (the
// later stretch alike in kind, time and payload to the earlier one, with or
// without silence, or with sound of its own), the same picture over and
// over, and packs of silence two by two of one time.
const rule::Recording kRepeated[] = {
    {"a still scene, the clock set back 1 s", 8, 2, Scene::still, Sound::none, 4, 1},
    {"a still scene, the clock set back 2 s", 10, 2, Scene::still, Sound::none, 4, 2},
    {"a still scene, the clock set back 3 s", 12, 2, Scene::still, Sound::none, 6, 3},
    {"a still scene with silence, the clock set back 2 s", 8, 2, Scene::still, Sound::silence, 4, 2},
    {"a still scene with silence twins, the clock set back 1 s", 6, 2, Scene::still, Sound::twins, 4, 1},
    {"a still scene with its own sound, the clock set back 1 s", 6, 2, Scene::still, Sound::own, 4, 1},
    {"the same picture over and over, the clock set back 1 s", 8, 2, Scene::one_picture, Sound::none, 4, 1},
    {"a changing scene with silence twins", 5, 2, Scene::changing, Sound::twins},
};

// The sessions so far, then the last one, checked by the oracle; a failure
// names them and what the oracle found. False on a failure.
bool keeps_the_rule(const std::vector<rule::Frame>& frames, rule::Run run, std::vector<rule::Session> sessions,
                    const rule::Session& last)
{
    run.feed(frames, last);
    sessions.push_back(last);
    const Numbering numbering = run.device.numbering;
    const std::string fault = rule::fault_of(frames, sessions, numbering, rule::outcome_of(std::move(run)));
    if (fault.empty())
        return true;
    ADD_FAILURE() << rule::name_of(numbering) << ", " << rule::text_of(sessions) << ": " << fault;
    return false;
}

// The run after the sessions, going on from `run` (a device that has sent
// nothing yet, or the run of the sessions before).
rule::Run after(const std::vector<rule::Frame>& frames, const std::vector<rule::Session>& sessions, rule::Run run)
{
    for (const rule::Session& s : sessions)
        run.feed(frames, s);
    return run;
}

// Where the earlier and the later copy of a recording's repeated stretch
// begin, the frame after each, and the ends of the recording: where the
// breaks and resends of three breaks are tried.
std::vector<std::size_t> telling_places(const rule::Recording& rec, std::size_t count)
{
    const std::size_t per_picture = count / rec.pictures;
    std::vector<std::size_t> at = {0, count - 1};
    const std::size_t later = rec.set_back_s != 0 ? rec.set_back_at : rec.pictures / 2;
    const std::size_t earlier = rec.set_back_s != 0 ? later - rec.set_back_s * rec.per_second : 1;
    for (const std::size_t picture : {earlier, later})
        at.insert(at.end(), {picture * per_picture, picture * per_picture + 1});
    at.erase(std::remove_if(at.begin(), at.end(), [&](std::size_t p) { return p >= count; }), at.end());
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

}  // namespace

// A still scene whose clock was set back 3 s at picture 7 of 12 (pictures
// 7 to 12 alike in kind, time and payload to pictures 1 to 6), broken after
// picture 8 (or 4) and sent again from picture 1, 3, 7 or 8, as devices
// number their streams. Where the marks cannot tell the earlier copy of
// the stretch from the later (from picture 1 or 7), the numbers decide
// where they are those taken: a device that keeps its numbers is followed
// where it sends from, and so is one that numbers anew and sends again
// from where the stream that took them began. One that numbers anew and
// sends from the later copy has the numbers of the earlier: it is followed
// there, takes nothing twice and the file is not whole. One whose count
// runs on is told by neither: it takes every frame once, but the file is
// not said whole. Where the marks tell (picture 3 of what was taken to
// picture 4), every device is followed by them. Before, every resend was
// keyed by mark and number: the ones numbered anew took nothing after the
// break.
TEST(FrameResume, AResendNumberedAnewIsToldByItsNumbersOnlyWhereTheyAreThoseTaken)
{
    const rule::Recording still{"", 12, 2, Scene::still, Sound::none, 6, 3};
    const std::vector<rule::Frame> frames = rule::frames_of(still);
    const struct {
        Numbering numbering;
        std::size_t broken, from;
        const char* taken;
        bool whole;
    } rows[] = {
        {Numbering::kept, 8, 6, "0-11", true},         {Numbering::kept, 8, 0, "0-11", true},
        {Numbering::anew_from_1, 8, 0, "0-11", true},  {Numbering::anew_from_0, 8, 0, "0-11", true},
        {Numbering::anew_from_1, 8, 6, "0-7", false},  {Numbering::anew_from_0, 8, 6, "0-7", false},
        {Numbering::running, 8, 0, "0-11", false},     {Numbering::running, 8, 6, "0-7", false},
        {Numbering::anew_from_1, 4, 2, "0-11", true},  {Numbering::anew_from_0, 4, 2, "0-11", true},
        {Numbering::running, 4, 2, "0-11", false},     {Numbering::kept, 4, 2, "0-11", true},
    };
    for (const auto& row : rows) {
        const rule::Outcome got = rule::run(frames, {{0, row.broken}, {row.from, frames.size()}}, row.numbering);
        EXPECT_EQ(rule::runs_of(got.taken), row.taken)
            << rule::name_of(row.numbering) << ", broken after " << row.broken << ", from " << row.from;
        EXPECT_EQ(!got.missed, row.whole)
            << rule::name_of(row.numbering) << ", broken after " << row.broken << ", from " << row.from;
    }
}

// A device sends again in the order it sent, so one that keeps its numbers
// never puts a frame between two a resend brought one right after the
// other (the frame taken last, by its mark and number, and the new one
// taken next): numbers that do so are not kept, and the marks decide. Two
// pictures with their own sound, each frame unlike the others, sent as
// sound frame 1, picture 0 twice, 0 to 2 (its sound frame has the number
// it was taken with, picture 2 is taken right after it), then 1 to the
// end with picture 2 twice, by each kind of device: every frame once,
// whole unless the count runs on across streams. Before, the numbers of a
// device numbering anew were read as kept and put picture 2 between the
// two: the file was said to lack a frame there and the last sound frame
// was passed over (1-2 of 1-3, not whole).
TEST(FrameResume, NumbersPuttingAFrameBetweenTwoAResendBroughtOneAfterTheOtherAreNotKept)
{
    const std::vector<rule::Frame> frames = rule::frames_of(2, 1, Scene::changing, Sound::own, {});
    const std::vector<rule::Session> sessions = {{1, 2}, {0, 1, 0}, {0, 3}, {1, 4, 2}};
    for (const Numbering numbering : rule::kNumberings) {
        SCOPED_TRACE(rule::name_of(numbering));
        const rule::Outcome got = rule::run(frames, sessions, numbering);
        EXPECT_EQ(rule::runs_of(got.taken), "1-3");
        EXPECT_EQ(got.missed, numbering == Numbering::running);
        EXPECT_EQ(rule::fault_of(frames, sessions, numbering, got), "");
    }
}

// Where the file lacks frames between frames it holds, the place a resend
// goes on from may leave what was taken there and come back to it after
// the frames lacked, while another place it was found at goes on alike to
// its frames: a frame taken anywhere is then passed over, not taken again.
// A still scene of 8 pictures, 2 a second, its clock set back 1 s at
// picture 4 and 2 s more at picture 6 (pictures 1 and 7, 2, 4 and 8, 3 and
// 5 alike), broken after picture 4 and sent again from there to the end
// twice over. The first copy passes over picture 5 (after picture 4 at
// two places, one of them the end of what was taken) and takes 6 to 8, so
// the file lacks picture 5; the second finds picture 4 at three places: the
// one it goes on from leaves what was taken at picture 5, and the one
// after picture 8 is at the end. Before, pictures 6 to 8 were taken again
// (0-3 5-7 5-7) from a device numbering anew.
TEST(FrameResume, WhereTheFileLacksFramesAFrameTakenAnywhereIsNotTakenAgain)
{
    const std::vector<rule::Frame> frames = rule::frames_of(8, 2, Scene::still, Sound::none, {{3, 1}, {5, 2}});
    const std::vector<rule::Session> sessions = {{0, 4}, {3, frames.size(), rule::kNone, true}};
    const struct {
        Numbering numbering;
        const char* taken;
        bool whole;
    } rows[] = {{Numbering::kept, "0-7", true},
                {Numbering::anew_from_0, "0-3 5-7", false},
                {Numbering::anew_from_1, "0-3 5-7", false},
                {Numbering::running, "0-3 5-7", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(rule::name_of(row.numbering));
        const rule::Outcome got = rule::run(frames, sessions, row.numbering);
        EXPECT_EQ(rule::runs_of(got.taken), row.taken);
        EXPECT_EQ(!got.missed, row.whole);
        EXPECT_EQ(rule::fault_of(frames, sessions, row.numbering, got), "");
    }
}

// A device that keeps its numbers sends on to the end of what it holds,
// so numbers not shown either way that put the last frame of the data
// before the end of what was taken are not kept, and the marks decide.
// Two pictures with their own sound, the clock set back 1 s at the second,
// sent as picture 2 twice over, 1 to the end twice over (picture 2 again
// after the next), sound frame 1 twice over, then sound frame 2 twice, all
// twice over: numbered anew, the last stream puts sound frame 2 before the
// one taken, whose mark it has. Before, the file was said not whole.
TEST(FrameResume, NumbersPuttingTheLastFrameBeforeTheEndOfWhatWasTakenAreNotKept)
{
    const std::vector<rule::Frame> frames = rule::frames_of(2, 1, Scene::changing, Sound::own, {{1, 1}});
    const std::vector<rule::Session> sessions = {
        {2, 3, rule::kNone, true}, {1, 4, 2, true, true}, {1, 2, rule::kNone, true}, {3, 4, 3, true}};
    for (const Numbering numbering : rule::kNumberings) {
        SCOPED_TRACE(rule::name_of(numbering));
        const rule::Outcome got = rule::run(frames, sessions, numbering);
        EXPECT_EQ(rule::runs_of(got.taken), "2-3");
        EXPECT_EQ(got.missed, numbering == Numbering::running);
        EXPECT_EQ(rule::fault_of(frames, sessions, numbering, got), "");
    }
}

// The resume rule over recordings with repeated stretches, for a device
// that numbers its streams each way.
class RepeatedStretches : public testing::TestWithParam<Numbering> {};

INSTANTIATE_TEST_SUITE_P(FrameResume, RepeatedStretches, testing::ValuesIn(rule::kNumberings),
                         [](const testing::TestParamInfo<Numbering>& info) {
                             switch (info.param) {
                             case Numbering::kept:
                                 return "NumbersKept";
                             case Numbering::anew_from_0:
                                 return "NumberedAnewFrom0";
                             case Numbering::anew_from_1:
                                 return "NumberedAnewFrom1";
                             case Numbering::running:
                                 return "NumberedOnAcrossStreams";
                             }
                             return "Other";
                         });

// A download broken once, of recordings with repeated stretches: every
// first frame of the download, every break (after the last frame too,
// before the end of the data) and every frame the device may
// send again from (before the file's first frame, inside what was taken,
// from the later copy of a repeated stretch, the first frame not taken,
// after it), the resend sent once or twice over; then, from the begin,
// each frame sent twice in a row in either session (right after itself, or
// after a frame of the other kind), and either session sent twice over.
// The oracle knows what each session sent: no frame is taken twice or out
// of order, the file is never whole while a frame is missing, and it is
// whole with every frame once whenever the device sent again from inside
// what was taken or before it and each resend was told from every other
// place it may have come from (by the numbers of a device that keeps them,
// otherwise by the marks). Before, a resend from the later copy of a
// still scene was followed along the earlier copy, its new frames passed
// over as repeats and the file said whole; a gap was said whole; a resend
// from the first frame not taken, alike to the last one taken, lost that
// frame and said whole; a pack sent twice in a row after silence twins was
// taken twice; a resend from before the file's first frame sent twice over
// took its frames again (those of one picture and its sound, before what
// was taken, even when the first session broke after the last frame).
TEST_P(RepeatedStretches, EveryBreakAndResendStartOfRecordingsWithRepeatedStretches)
{
    const rule::Run none(GetParam());
    for (const rule::Recording& rec : kRepeated) {
        SCOPED_TRACE(rec.name);
        const std::vector<rule::Frame> frames = rule::frames_of(rec);
        const std::size_t n = frames.size();
        bool good = true;
        for (std::size_t first = 0; first < n && good; ++first)
            for (std::size_t k = first + 1; k <= n && good; ++k) {
                const rule::Run broken = after(frames, {{first, k}}, none);
                for (std::size_t from = 0; from < n && good; ++from)
                    good = keeps_the_rule(frames, broken, {{first, k}}, {from, n}) &&
                           keeps_the_rule(frames, broken, {{first, k}}, {from, n, rule::kNone, true});
            }
        for (std::size_t k = 1; k < n && good; ++k) {
            const rule::Run broken = after(frames, {{0, k}}, none);
            for (std::size_t from = 0; from < n && good; ++from) {
                for (std::size_t twice = 0; twice < n && good; ++twice) {
                    if (twice < k)
                        good = keeps_the_rule(frames, after(frames, {{0, k, twice}}, none), {{0, k, twice}}, {from, n});
                    if (twice >= from && good)
                        good = keeps_the_rule(frames, broken, {{0, k}}, {from, n, twice});
                    // Again after the next frame, one of the other kind.
                    const bool other_kind =
                        twice + 1 < n && (frames[twice].type == 'A') != (frames[twice + 1].type == 'A');
                    const rule::Session late{0, k, twice, false, true};
                    if (other_kind && twice + 1 < k && good)
                        good = keeps_the_rule(frames, after(frames, {late}, none), {late}, {from, n});
                    if (other_kind && twice >= from && good)
                        good = keeps_the_rule(frames, broken, {{0, k}}, {from, n, twice, false, true});
                }
                const rule::Session twice_over{0, k, rule::kNone, true};
                if (good)
                    good = keeps_the_rule(frames, after(frames, {twice_over}, none), {twice_over}, {from, n}) &&
                           keeps_the_rule(frames, broken, {{0, k}}, {from, n, rule::kNone, true});
            }
        }
    }
}

// Broken twice: every break and every resend start of each session. The
// same oracle.
TEST_P(RepeatedStretches, TwoBreaksOfRecordingsWithRepeatedStretches)
{
    const rule::Run none(GetParam());
    for (const rule::Recording& rec : kRepeated) {
        SCOPED_TRACE(rec.name);
        const std::vector<rule::Frame> frames = rule::frames_of(rec);
        const std::size_t n = frames.size();
        bool good = true;
        for (std::size_t k = 1; k < n && good; ++k) {
            const rule::Run once = after(frames, {{0, k}}, none);
            for (std::size_t from = 0; from < n && good; ++from)
                for (std::size_t k2 = from + 1; k2 <= n && good; ++k2) {
                    const rule::Run twice = after(frames, {{from, k2}}, once);
                    for (std::size_t again = 0; again < n && good; ++again)
                        good = keeps_the_rule(frames, twice, {{0, k}, {from, k2}}, {again, n});
                }
        }
    }
}

// Broken three times, with the breaks and starts among the places where
// the copies of the repeated stretch begin and the ends of the recording.
// The same oracle.
TEST_P(RepeatedStretches, ThreeBreaksOfRecordingsWithRepeatedStretches)
{
    const rule::Run none(GetParam());
    for (const rule::Recording& rec : kRepeated) {
        SCOPED_TRACE(rec.name);
        const std::vector<rule::Frame> frames = rule::frames_of(rec);
        const std::size_t n = frames.size();
        bool good = true;
        const std::vector<std::size_t> at = telling_places(rec, n);
        for (const std::size_t k : at) {
            if (k == 0)
                continue;
            const rule::Run once = after(frames, {{0, k}}, none);
            for (const std::size_t from : at)
                for (const std::size_t k2 : at) {
                    if (k2 <= from)
                        continue;
                    const rule::Run twice = after(frames, {{from, k2}}, once);
                    for (const std::size_t again : at)
                        for (const std::size_t k3 : at) {
                            if (k3 <= again)
                                continue;
                            const rule::Run thrice = after(frames, {{again, k3}}, twice);
                            for (const std::size_t last : at)
                                if (good)
                                    good = keeps_the_rule(frames, thrice, {{0, k}, {from, k2}, {again, k3}}, {last, n});
                        }
                }
        }
    }
}

namespace {

// Devices that send frames again as they sent them: each sends its
// recording again as it was sent, frame for frame (head and bytes), from a
// point of its choosing; what the download takes is checked against what
// the device sent. Where the frames and their numbers tell every place,
// every frame sent is taken once, in order, and the file is whole; where
// they do not, still no frame is taken twice or out of turn and none goes
// missing while the file is said whole.
namespace as_sent {

// A frame of a recording: its kind, time (ms) and what its picture or
// sound looks like (frames alike in kind, time and look are alike in bytes).
struct Shot {
    char type;
    uint64_t time;
    uint8_t look;
};

// How the device numbers its frames (pictures and sound each count on by
// one): kept across sessions from base on, anew in each session from 0,
// or on across sessions from base. A frame sent twice in a row has the
// number it had.
enum class numbering { keep, anew, count_on };

struct Case {
    const char* name;
    std::vector<Shot> rec;
    numbering numbers;
    uint32_t base;
    // The sessions, each the places of the recording sent, in order.
    std::vector<std::vector<std::size_t>> sessions;
    // The frames and their numbers tell every place: the file is whole.
    bool tellable;
};

wjdl::frame_mark mark_of(const Shot& s, uint32_t number)
{
    wjfake::Bytes f = wjfake::make_frame(s.type, number, s.time * 1000, 16);
    std::fill(f.begin() + 40, f.end(), s.look);
    return wjdl::frame_mark_of(f.data(), f.size());
}

// The frames taken (places in the recording, in order), every place sent,
// and whether the file was said to miss frames.
struct Outcome {
    std::vector<std::size_t> taken;
    std::vector<std::size_t> sent;
    bool missed = false;
};

Outcome play(const Case& c)
{
    std::vector<uint32_t> kept(c.rec.size());
    uint32_t next[2] = {c.base, c.base};
    for (std::size_t i = 0; i < c.rec.size(); ++i)
        kept[i] = next[c.rec[i].type == 'A' ? 1 : 0]++;
    Outcome out;
    wjdl::frame_resume taken;
    uint32_t on[2] = {c.base, c.base};
    for (const std::vector<std::size_t>& session : c.sessions) {
        taken.restart();
        uint32_t anew[2] = {0, 0};
        std::size_t last = SIZE_MAX;
        uint32_t last_number = 0;
        for (const std::size_t i : session) {
            const int k = c.rec[i].type == 'A' ? 1 : 0;
            uint32_t number = last_number;
            if (i != last)
                number = c.numbers == numbering::keep ? kept[i] : c.numbers == numbering::anew ? anew[k]++ : on[k]++;
            last = i;
            last_number = number;
            out.sent.push_back(i);
            const wjdl::frame_mark m = mark_of(c.rec[i], number);
            if (!taken.repeats(m)) {
                taken.take(m);
                out.taken.push_back(i);
            }
        }
    }
    std::sort(out.sent.begin(), out.sent.end());
    out.sent.erase(std::unique(out.sent.begin(), out.sent.end()), out.sent.end());
    out.missed = taken.missed();
    return out;
}

std::vector<std::size_t> places(std::size_t from, std::size_t to)
{
    std::vector<std::size_t> s;
    for (std::size_t i = from; i < to; ++i)
        s.push_back(i);
    return s;
}

std::vector<Shot> silence_run(std::size_t packs)
{
    std::vector<Shot> rec{{'I', 1000, 1}};
    for (std::size_t i = 0; i < packs; ++i)
        rec.push_back({'A', 1000, 7});
    for (uint64_t t = 1040; t < 1200; t += 40)
        rec.push_back({'P', t, 2});
    return rec;
}

// A still scene whose clock goes back two seconds every two seconds: the
// same fifty frames over and over (a key picture every 25, sound after
// every fifth picture).
std::vector<Shot> looping(std::size_t count)
{
    std::vector<Shot> rec;
    for (std::size_t i = 0; i < count; ++i)
        rec.push_back({i % 25 == 0 ? 'I' : i % 5 == 1 ? 'A' : 'P', 1000 + i % 50 * 40, uint8_t(i % 50)});
    return rec;
}

std::vector<Case> cases()
{
    const std::vector<Shot> silence = silence_run(70);
    const std::vector<Shot> loop = looping(40100);
    const std::vector<Shot> short_loop = looping(33100);
    return {
        // A device keeping its numbers resumes right after the last frame
        // written (a sound frame), breaks again before anything new was
        // taken, then sends everything from the start: every frame once.
        // The picture sent right after is read as one the file may lack
        // between the picture and the sound written (its number does not
        // place it), and the file is not said whole.
        {"keep: a resend right after sound, then one from the start",
         {{'I', 1000, 1}, {'A', 1010, 2}, {'I', 1040, 3}},
         numbering::keep, 0, {{0, 1}, {2}, {0, 1, 2}}, false},
        // A still scene (three pictures alike) from a device keeping its
        // numbers; the resend sends one of them twice in a row. The copy
        // is read as the next frame written (the place its like was matched
        // at by marks alone), and the numbers are then read as not kept:
        // every frame once, not said whole.
        {"keep: a still scene frame sent twice in a row in a resend",
         {{'I', 2000, 1}, {'P', 2000, 0}, {'P', 2000, 0}, {'P', 2000, 0}, {'A', 2040, 1}},
         numbering::keep, 14, {{0, 1, 2, 3}, {2, 3, 3, 4}}, false},
        // A device keeping its numbers whose 32-bit count wraps: a resend
        // begins right after the last frame written with a still scene
        // alike to it, then a new frame numbered 0. The frame passed over
        // makes the file not whole; before, the wrapped number was read as
        // numbers not counting on, the marks decided, the frame passed over
        // cost nothing, and a later resend did not bring it: lost while the
        // file was said whole. Numbers count on past 2^32 now, as without
        // the wrap (a resend beginning right after what was written is not
        // told from one with a gap: not whole).
        {"keep: numbers wrap past 2^32 in a still scene",
         {{'I', 1000, 1}, {'I', 1000, 1}, {'I', 1000, 0}, {'P', 2000, 1}},
         numbering::keep, 0xFFFFFFFEu, {{0}, {1, 2}, {1, 2, 3}}, false},
        // More than kMaxPlaces silence packs of one time, from a device
        // counting on across sessions: the places followed are cut to the
        // latest 64, all of them reach the end of what was written while
        // the resend is still inside it (before, the frames after were
        // taken again; now a frame taken anywhere is passed over and the
        // file is not whole).
        {"count on: seventy silence packs of one time, resend from the first",
         silence, numbering::count_on, 0, {places(0, 70), places(1, silence.size())}, false},
        // The same cut of the places followed, from a device keeping its
        // numbers, where a resend begins before the frames kept (more than
        // kMaxMarks were written): its numbers below those kept say
        // nothing, the marks of the latest 64 places all reach the end of
        // what was written while the resend is still inside it, and some
        // 30000 frames were taken twice (now passed over, the file not
        // whole). Where the resend begins among the frames kept, the
        // numbers decide and every frame is taken once.
        {"keep: a looping still scene, a resend from before the frames kept",
         loop, numbering::keep, 0, {places(0, 40000), places(5000, loop.size())}, false},
        // Once kMaxMarks (32768) frames were written, the older half is
        // dropped: after 33000 frames the latest 16616 are kept. A resend
        // from frame 16000, before those, from a device keeping its
        // numbers: the numbers say nothing below those kept, every frame is
        // taken once and the file is not said whole.
        {"keep: a looping still scene, a resend within the latest kMaxMarks",
         short_loop, numbering::keep, 0, {places(0, 33000), places(16000, short_loop.size())}, false},
    };
}

}  // namespace as_sent
}  // namespace

// Each row is a device and sessions a download may meet; see as_sent::cases.
TEST(FrameResume, DevicesThatSendAgainAsTheySent)
{
    for (const as_sent::Case& c : as_sent::cases()) {
        SCOPED_TRACE(c.name);
        const as_sent::Outcome o = as_sent::play(c);
        std::vector<std::size_t> sorted = o.taken;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::is_sorted(o.taken.begin(), o.taken.end())) << "a frame taken out of turn";
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a frame taken twice";
        if (!o.missed) {
            EXPECT_EQ(o.taken, o.sent) << "a frame missing while the file is said whole";
        }
        if (c.tellable) {
            EXPECT_EQ(o.taken, o.sent);
            EXPECT_FALSE(o.missed) << "not whole though every frame was taken once";
        }
    }
}
