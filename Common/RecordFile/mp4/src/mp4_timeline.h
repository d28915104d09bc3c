#pragma once
// The times of a video track whose pictures are not all stored in the order
// they are shown (B-frames), or that holds pictures stored to be decoded only
// ahead of the first one shown (a file cut between key frames): the sample
// durations count decode time, each sample's composition offset says when it
// is shown, and an edit starts the track with its first picture shown and
// ends it with its last. Any other player then shows the pictures in their
// order, each for its time, as this system does from the private heads.
//
// Where the slice headers give every picture's place in the order shown,
// that order is followed: the times of a stream that times its pictures
// when they are shown follow it, and a time that goes back in it is a clock
// set back (or recordings joined); the times of a stream timed in decode
// order (an AVI file's, some devices') follow the order stored, and the
// pictures are shown at those times in the order shown. The stream's times
// are the kind that goes back less often in its order. Either way the times
// are made to follow on over a step as the writer counts any step (a step
// back lasts as the step before it, one beyond kMaxGapUs kGapDurationUs),
// and the decode times are the times shown, sorted.
//
// A picture whose time stands (as the one before it's) or lies out of turn
// between two pictures in order, by no more than reordering and a step
// cover (a device's clock jitter: a picture stamped with the time of the
// one stored before it), is no step: it takes a time between its
// neighbours, and the pictures after it keep their own times. Every picture
// is shown a track unit or more after the one before it, so that no sample
// lasts 0.
//
// Where a place is not known, the pictures are shown in the order of their
// own times: the first picture stored is decoded at the earliest time
// shown, the next at the next one, and so on. Times that go back by more
// than reordering allows (a clock set back, recordings joined) start over:
// the pictures after such a step are sorted on their own, and the step
// counts as the writer counts any step back.
//
// Times are a device's unsigned microseconds (taken as int64_t): a step is
// the difference of two times modulo 2^64, so that times near 2^63 or 2^64
// follow on as any others.
//
// Pictures stored right after the first one (a key frame) but shown before
// it are decoded only, as those marked so: they refer to pictures before the
// file's start (the leading pictures of an open GOP).
//
// A pure function of the pictures' times, so that each case is a table row.
#include <cstddef>
#include <cstdint>
#include <vector>

struct mp4_picture {
    // When it is shown, microseconds (any origin); or, in a stream timed in
    // decode order, when it is decoded.
    int64_t time = 0;
    bool hidden = false;  // decoded only, not shown
    bool key = false;     // a key frame
    // Its place in the order shown (mp4_picture_order.h), where known.
    int64_t order = 0;
    bool order_known = false;
};

struct mp4_timeline {
    // Per sample in stored order, track units.
    std::vector<int64_t> durations;
    std::vector<int64_t> offsets;  // composition offsets, none negative
    // The track's media shown: from edit_start for edit_duration (track
    // units), after edit_lead (track units) in which it shows nothing.
    int64_t edit_lead = 0;
    int64_t edit_start = 0;
    int64_t edit_duration = 0;
};

// Pictures stored out of the order shown by at most this many places count
// as reordered (the largest picture buffer of H.264 and H.265).
constexpr size_t kMp4MaxReorder = 16;

// pictures in stored order; b_pictures: the stream holds B pictures, the
// only ones stored out of turn; lead_us: how long after the file's start
// the first picture shown comes (when the sound begins before it), 0 or
// more. False when the track needs none of it (every picture stored in the
// order shown, none hidden ahead of the first one shown): its durations stay
// as the writer counts them.
bool mp4_build_timeline(const std::vector<mp4_picture>& pictures, bool b_pictures, int64_t lead_us,
                        uint32_t time_scale, mp4_timeline& out);
