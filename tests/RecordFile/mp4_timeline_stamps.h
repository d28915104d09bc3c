#pragma once
// Streams of B pictures stamped as devices stamp them, and what the MP4
// writer's timeline of such a stream must show, for the timeline's test
// and its fuzz target.
//
// A stream stores a key frame, then groups of pictures each led by its
// reference picture; its stamps run on a clock in the order shown or in the
// order stored, one interval a picture, from a base that may lie near 2^63
// or 2^64 microseconds, with one kind of fault: times that stand (a clock
// that counts coarser than the pictures), noise within a fifth of an
// interval, a picture stamped with the time of the one stored before it (at
// one place, or at every 7th reference picture), a run of pictures stored in
// a row so stamped (each with the time stamped on the one before it), a
// clock set back, or a jump forward. The oracle knows the order shown from the pictures' places and
// when each picture whose stamp is its own is to be shown.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4_muxer.h"
#include "mp4_timeline.h"

namespace timeline_stamps {

// How a group stores its pictures: the place in the order shown of each
// one stored, counted from the picture shown before the group ({1}: in the
// order shown; {3, 1, 2}: a reference picture and two B-frames).
struct Shape {
    const char* name;
    std::vector<size_t> group;
};

inline const std::vector<Shape>& Shapes()
{
    static const std::vector<Shape> shapes = {
        {"in the order shown", {1}},
        {"one B-frame", {2, 1}},
        {"two B-frames", {3, 1, 2}},
        {"three B-frames in a pyramid", {4, 2, 1, 3}},
    };
    return shapes;
}

enum class Clock { kShown, kStored };
enum class Fault { kNone, kStand, kNoise, kOutOfTurn, kEverySeventhReference, kSetBack, kJump };

struct Stamps {
    size_t shape = 2;  // in Shapes()
    Clock clock = Clock::kShown;
    size_t groups = 12;
    int64_t interval_us = 40000;
    uint64_t base_us = 1700000000000000ull;
    Fault fault = Fault::kNone;
    // kStand: the pictures a clock tick lasts; kOutOfTurn: the place stored
    // of the (first) picture stamped so; kSetBack, kJump: the place on the
    // clock from which on the times are that much earlier or later.
    size_t at = 0;
    size_t run = 1;  // kOutOfTurn: the pictures stored in a row stamped so
    int64_t amount_us = 0;  // kSetBack, kJump
    uint32_t seed = 1;      // kNoise
};

constexpr int64_t kAnyTime = INT64_MIN;

struct Stream {
    std::vector<mp4_picture> pictures;  // in stored order
    std::vector<size_t> shown;          // the k-th picture shown: its place stored
    // When the k-th picture shown is to be shown, microseconds after the
    // first; kAnyTime for one whose stamp is not its own.
    std::vector<int64_t> expected;
    int64_t span_us = 0;  // from the first picture shown to the end of the last (as long as the step to it)
    int64_t interval_us = 0;
    bool reordered = false;  // stored out of the order shown
};

// A device's unsigned time as the timeline takes it.
inline int64_t AsTime(uint64_t us)
{
    return us <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(us) : -static_cast<int64_t>(~us) - 1;
}

inline Stream MakeStream(const Stamps& s)
{
    const Shape& shape = Shapes()[s.shape % Shapes().size()];
    const size_t m = shape.group.size();
    const size_t n = 1 + s.groups * m;
    const int64_t step = s.interval_us;
    Stream out;
    out.interval_us = step;
    std::vector<size_t> shown_of(n, 0);  // by place stored
    for (size_t g = 0; g < s.groups; ++g)
        for (size_t j = 0; j < m; ++j)
            shown_of[1 + g * m + j] = g * m + shape.group[j];
    out.shown.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
        out.shown[shown_of[i]] = i;
    for (size_t i = 0; i < n; ++i)
        out.reordered = out.reordered || shown_of[i] != i;

    // The clock, one tick a picture in its order; and when each picture is
    // to be shown, by its place on that clock, each step counted as the
    // writer counts it.
    std::vector<uint64_t> clock(n);
    std::vector<int64_t> followed(n, 0);
    std::vector<bool> own(n, true);
    uint32_t noise = s.seed;
    for (size_t j = 0; j < n; ++j) {
        clock[j] = s.base_us + static_cast<uint64_t>(static_cast<int64_t>(j) * step);
        int64_t to_next = step;
        switch (s.fault) {
        case Fault::kStand: {
            const size_t tick = std::max<size_t>(1, s.at);
            clock[j] = s.base_us + static_cast<uint64_t>(static_cast<int64_t>(j - j % tick) * step);
            break;
        }
        case Fault::kNoise: {
            noise = noise * 1103515245u + 12345u;
            const int64_t r = static_cast<int64_t>((noise >> 8) % static_cast<uint32_t>(2 * (step / 5) + 1));
            clock[j] += static_cast<uint64_t>(r - step / 5);
            break;
        }
        case Fault::kSetBack:
            if (j >= s.at)
                clock[j] -= static_cast<uint64_t>(s.amount_us);
            if (j == s.at && s.amount_us - step > mp4_muxer::kMaxGapUs)
                to_next = mp4_muxer::kGapDurationUs;
            break;
        case Fault::kJump:
            if (j >= s.at)
                clock[j] += static_cast<uint64_t>(s.amount_us);
            if (j == s.at)
                to_next = step + s.amount_us > mp4_muxer::kMaxGapUs ? mp4_muxer::kGapDurationUs
                                                                     : step + s.amount_us;
            break;
        default:
            break;
        }
        if (j > 0)
            followed[j] = followed[j - 1] + to_next;
    }
    if (s.fault == Fault::kNoise)
        for (size_t j = 0; j < n; ++j)
            followed[j] = static_cast<int64_t>(clock[j] - clock[0]);

    // Stamps taken from the picture stored before.
    std::vector<size_t> stamped_late;
    if (s.fault == Fault::kOutOfTurn && n > 1)
        for (size_t i = 1 + s.at % (n - 1); i < n && stamped_late.size() < s.run; ++i)
            stamped_late.push_back(i);
    if (s.fault == Fault::kEverySeventhReference)
        for (size_t g = 6; g < s.groups; g += 7)
            stamped_late.push_back(1 + g * m);
    const auto on_clock = [&](size_t stored) { return s.clock == Clock::kShown ? shown_of[stored] : stored; };
    std::vector<uint64_t> stamp(n);
    for (size_t i = 0; i < n; ++i)
        stamp[i] = clock[on_clock(i)];
    for (size_t i : stamped_late) {
        stamp[i] = stamp[i - 1];
        own[on_clock(i)] = false;
    }

    out.pictures.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out.pictures[i].time = AsTime(stamp[i]);
        out.pictures[i].key = i == 0;
        out.pictures[i].order = 2 * static_cast<int64_t>(shown_of[i]);
        out.pictures[i].order_known = true;
    }
    // The k-th picture shown takes the k-th time on the clock.
    out.expected.resize(n);
    for (size_t k = 0; k < n; ++k)
        out.expected[k] = own[k] ? followed[k] : kAnyTime;
    // The last picture lasts as the step to it.
    out.span_us = n >= 2 ? 2 * followed[n - 1] - followed[n - 2] : step;
    return out;
}

// a / b rounded to the nearest integer (b > 0).
inline int64_t RoundedTicks(int64_t us, uint32_t time_scale)
{
    const __int128 a = static_cast<__int128>(us) * time_scale;
    return static_cast<int64_t>(a >= 0 ? (a + 500000) / 1000000 : -((-a + 500000) / 1000000));
}

// The first rule a timeline of the stream breaks, or "" when it keeps them
// all: a timeline is made just when pictures are stored out of the order
// shown; no sample lasts 0 (so decode times increase); no offset is
// negative; the pictures are shown in their order, each whose stamp is its
// own at its time (to a track unit); the edit lasts as the pictures' span
// to within one interval.
inline std::string CheckTimeline(const Stream& s, bool made, const mp4_timeline& t, uint32_t time_scale)
{
    const size_t n = s.pictures.size();
    if (made != s.reordered)
        return made ? "a timeline for pictures in the order shown" : "no timeline for pictures out of turn";
    if (!made)
        return "";
    if (t.durations.size() != n || t.offsets.size() != n)
        return "a timeline of another number of samples";
    std::vector<int64_t> composed(n);
    int64_t decoded = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t.durations[i] <= 0)
            return "sample " + std::to_string(i) + " lasts " + std::to_string(t.durations[i]);
        if (t.offsets[i] < 0)
            return "sample " + std::to_string(i) + " has a negative offset";
        composed[i] = decoded + t.offsets[i] - t.edit_start;
        decoded += t.durations[i];
    }
    for (size_t k = 0; k < n; ++k) {
        const int64_t at = composed[s.shown[k]];
        if (k > 0 && at <= composed[s.shown[k - 1]])
            return "picture shown " + std::to_string(k) + " not after the one before it";
        if (s.expected[k] != kAnyTime) {
            const int64_t want = RoundedTicks(s.expected[k], time_scale);
            if (at < want - 1 || at > want + 1)
                return "picture shown " + std::to_string(k) + " at " + std::to_string(at) + ", not " +
                       std::to_string(want);
        }
    }
    const int64_t span = RoundedTicks(s.span_us, time_scale), interval = RoundedTicks(s.interval_us, time_scale);
    if (t.edit_duration < span - interval || t.edit_duration > span + interval)
        return "the edit lasts " + std::to_string(t.edit_duration) + ", the pictures " + std::to_string(span);
    return "";
}

}  // namespace timeline_stamps
