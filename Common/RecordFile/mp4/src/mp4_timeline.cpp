#include "mp4_timeline.h"

#include <algorithm>
#include <limits>

#include "mp4_muxer.h"

namespace {

// a / b rounded to the nearest integer, halves up (b > 0).
int64_t div_round(__int128 a, __int128 b)
{
    __int128 q = (2 * a + b) / (2 * b);
    if ((2 * a + b) % (2 * b) < 0)
        --q;  // toward minus infinity
    return static_cast<int64_t>(q);
}

// The step from time `from` to time `to`, microseconds: their difference
// modulo 2^64, as the writer counts the step between two frames (a device's
// times are unsigned: one near 2^63 or 2^64 steps on to the next as any
// other does).
int64_t step_between(int64_t from, int64_t to)
{
    const uint64_t d = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    return d <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(d)
                                                                           : -static_cast<int64_t>(~d) - 1;
}

// The pictures in the order they are shown, from their places in that
// order: where every place is known and no picture moves further than
// reordering goes (false otherwise). A key frame placed before a picture
// stored ahead of it starts a part of its own (recordings joined: the
// places of one part do not follow on from the other's). *depth: the most
// places a picture moves.
bool shown_order(const std::vector<mp4_picture>& pictures, std::vector<size_t>& order, size_t* depth)
{
    const size_t n = pictures.size();
    order.clear();
    order.reserve(n);
    size_t from = 0;
    int64_t highest = 0;
    auto sort_part = [&](size_t to) {
        const size_t at = order.size();
        for (size_t i = from; i < to; ++i)
            order.push_back(i);
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(at), order.end(),
                         [&](size_t a, size_t b) { return pictures[a].order < pictures[b].order; });
    };
    for (size_t i = 0; i < n; ++i) {
        if (!pictures[i].order_known)
            return false;
        if (i > from && pictures[i].key && pictures[i].order <= highest) {
            sort_part(i);
            from = i;
        }
        if (i == from || pictures[i].order > highest)
            highest = pictures[i].order;
    }
    sort_part(n);
    *depth = 0;
    for (size_t j = 0; j < n; ++j) {
        const size_t moved = order[j] > j ? order[j] - j : j - order[j];
        if (moved > kMp4MaxReorder)
            return false;
        *depth = std::max(*depth, moved);
    }
    return true;
}

// The pictures' times, taken in the order `seq`, made to follow on, each
// later than the one before by min_step at least; relative to the first
// one's.
//
// A picture whose time stands (as the one before it) or lies out of turn
// between two pictures in order, by no more than `reach` steps of theirs
// (a device that stamps a picture with the time of another one near it in
// the order stored: its clock's jitter), takes a time between those that
// keep theirs, and the pictures after it keep their own times. Of times
// that stand, the one keeps its time whose place fits the clock from the
// picture before them to the one after them (the first of a clock that
// counts in steps coarser than the pictures; the last where the others were
// stamped with the time of the next); at the end, the first, or the last
// where the step to the one before them is longer than the step before it.
//
// So does a run of pictures out of turn, up to `reach` of them (a device
// that stamps several pictures in a row with the time of the one stored
// before them), each within `reach` steps of the picture before the run and
// the one after it, where the one after it lies as far after the one before
// it as their places and the step before them say: the clock went on under
// the run. After a clock set back the pictures go on from the earlier time,
// and the first one past the time before the step lies a step or more short
// of that.
//
// Any other step counts as the writer counts a step: a step back lasts as
// the step before it (a clock set back), one beyond kMaxGapUs either way
// kGapDurationUs; pictures that took times between count a step each.
std::vector<int64_t> following_times(const std::vector<mp4_picture>& pictures, const std::vector<size_t>& seq,
                                     size_t reach, int64_t min_step)
{
    const size_t n = seq.size();
    std::vector<int64_t> out(pictures.size(), 0);
    if (n == 0)
        return out;
    auto time = [&](size_t k) { return pictures[seq[k]].time; };

    // The places of the pictures that keep their times, the first always.
    std::vector<size_t> kept = {0};
    // Picture k, after picture a that keeps its time, lies out of turn
    // alone: it stands or lies beyond the picture after it, which follows a.
    auto alone_out_of_turn = [&](size_t a, size_t k) {
        if (k + 1 >= n)
            return false;
        const int64_t from_a = step_between(time(a), time(k));
        const int64_t around = step_between(time(a), time(k + 1));
        const bool between = from_a > 0 && step_between(time(k), time(k + 1)) > 0;
        if (around <= 0 || around > mp4_muxer::kMaxGapUs || between)
            return false;
        const int64_t span =
            static_cast<int64_t>(reach) * std::max<int64_t>(1, around / static_cast<int64_t>(k + 1 - a));
        const int64_t off = from_a < 0 ? from_a : step_between(time(k + 1), time(k));
        return off >= -span && off <= span;
    };
    // The pictures from k on, after picture a that keeps its time, lie out
    // of turn as a run up to a picture that follows a's clock: that
    // picture's place, else 0.
    auto run_out_of_turn = [&](size_t a, size_t k) -> size_t {
        // The step before a, where measured; else the one after the run.
        int64_t before = 0;
        if (kept.size() >= 2) {
            const size_t p = kept[kept.size() - 2];
            const int64_t d = step_between(time(p), time(a));
            if (d > 0 && d <= mp4_muxer::kMaxGapUs)
                before = d / static_cast<int64_t>(a - p);
        }
        for (size_t j = k + 1; j < n && j - k <= reach; ++j) {
            const int64_t d = step_between(time(a), time(j));
            if (d <= 0 || d > mp4_muxer::kMaxGapUs)
                continue;
            int64_t step = before;
            if (step <= 0 && j + 1 < n) {
                const int64_t after = step_between(time(j), time(j + 1));
                step = after > 0 && after <= mp4_muxer::kMaxGapUs ? after : 0;
            }
            // j lies where a's clock puts it, not a step or more short of it.
            if (step <= 0 || d <= static_cast<int64_t>(j - a - 1) * step)
                continue;
            // Every picture of the run lies within reach of the two.
            const int64_t span = static_cast<int64_t>(reach) * step;
            bool near = true;
            for (size_t i = k; i < j && near; ++i) {
                const int64_t from_a = step_between(time(a), time(i));
                near = from_a >= -span && from_a <= d + span;
            }
            if (near)
                return j;
        }
        return 0;
    };
    // Picture `last`, its time kept, meets a step back after it that is no
    // picture out of turn alone.
    auto back_after = [&](size_t last) {
        return last + 1 < n && step_between(time(last), time(last + 1)) < 0 && !alone_out_of_turn(last, last + 1);
    };
    for (size_t k = 1; k < n;) {
        const size_t a = kept.back();
        const int64_t from_kept = step_between(time(a), time(k));
        size_t last = k;  // of the pictures sharing k's time
        while (last + 1 < n && time(last + 1) == time(k))
            ++last;
        if (from_kept == 0) {
            k = last + 1;  // they stand: times between
            continue;
        }
        // A step back, to these pictures or after them, may end a run of
        // pictures out of turn.
        if (from_kept < 0 || back_after(last)) {
            if (last > k || !alone_out_of_turn(a, k)) {
                if (const size_t j = run_out_of_turn(a, k)) {
                    k = j;  // times between
                    continue;
                }
            }
        }
        if (last > k) {
            // The step after them; at the end, the one before them.
            int64_t after = 0;
            if (last + 1 < n)
                after = step_between(time(last), time(last + 1));
            else if (kept.size() >= 2)
                after = step_between(time(kept[kept.size() - 2]), time(a)) /
                        static_cast<int64_t>(a - kept[kept.size() - 2]);
            // The one whose place fits the clock from a on: to the picture
            // after them, at the end as the step before a.
            size_t keep = k;
            const int64_t to_next = last + 1 < n ? step_between(time(a), time(last + 1)) : 0;
            if (from_kept > 0 && to_next > from_kept && to_next <= mp4_muxer::kMaxGapUs) {
                const __int128 places = static_cast<__int128>(last + 1 - a);
                keep = std::min(last, std::max(k, a + static_cast<size_t>(div_round(from_kept * places, to_next))));
            } else if (from_kept > 0 && last + 1 == n && after > 0 && after <= mp4_muxer::kMaxGapUs) {
                keep = std::min(last, std::max(k, a + static_cast<size_t>(div_round(from_kept, after))));
            } else if (from_kept > 0 && after > 0 && after <= mp4_muxer::kMaxGapUs &&
                       from_kept / static_cast<int64_t>(k - a) > after) {
                keep = last;
            }
            kept.push_back(keep);
            k = last + 1;
            continue;
        }
        if (alone_out_of_turn(a, k)) {
            ++k;
            continue;
        }
        kept.push_back(k);
        ++k;
    }

    // The step before the first one measured: the first one measured.
    int64_t step = mp4_muxer::kGapDurationUs;
    for (size_t j = 1; j < kept.size(); ++j) {
        const int64_t d = step_between(time(kept[j - 1]), time(kept[j]));
        if (d > 0 && d <= mp4_muxer::kMaxGapUs) {
            step = d / static_cast<int64_t>(kept[j] - kept[j - 1]);
            break;
        }
    }
    step = std::max(step, min_step);

    std::vector<int64_t> at(n, 0);
    for (size_t j = 1; j < kept.size(); ++j) {
        const size_t a = kept[j - 1], b = kept[j];
        const int64_t places = static_cast<int64_t>(b - a);
        const int64_t d = step_between(time(a), time(b));
        int64_t total;
        if (d > mp4_muxer::kMaxGapUs || d < -mp4_muxer::kMaxGapUs) {
            total = (places - 1) * step + mp4_muxer::kGapDurationUs;
            step = mp4_muxer::kGapDurationUs;
        } else if (d <= 0) {
            total = places * step;
        } else {
            total = d;
            step = d / places;
        }
        step = std::max(step, min_step);
        total = std::max(total, places * min_step);
        for (size_t k = a + 1; k <= b; ++k)
            at[k] = at[a] + static_cast<int64_t>(static_cast<__int128>(total) * static_cast<int64_t>(k - a) / places);
    }
    for (size_t k = kept.back() + 1; k < n; ++k)
        at[k] = at[k - 1] + step;
    for (size_t k = 0; k < n; ++k)
        out[seq[k]] = at[k];
    return out;
}

}  // namespace

bool mp4_build_timeline(const std::vector<mp4_picture>& pictures, bool b_pictures, int64_t lead_us,
                        uint32_t time_scale, mp4_timeline& out)
{
    const size_t n = pictures.size();
    if (n == 0 || time_scale == 0)
        return false;

    // A picture lies at least a track unit after the one before it.
    const int64_t min_step = (1000000 + static_cast<int64_t>(time_scale) - 1) / static_cast<int64_t>(time_scale);

    // When each picture is shown (shown_at), and its decode time (decode),
    // both relative to the first time taken.
    std::vector<int64_t> shown_at(n), decode(n);
    std::vector<size_t> shown_seq;
    size_t depth = 0;
    if (b_pictures && shown_order(pictures, shown_seq, &depth)) {
        // The order shown is known: the times follow it where the stream
        // times its pictures when they are shown, else they follow the
        // order stored (decode times); the other order sees them go back at
        // every group of B pictures, this one only where a clock was set
        // back. Either way they are made to follow on over such a step, so
        // that each picture keeps its turn. A picture stamped with the time
        // of another may lie as far from it as two moves of reordering
        // and a step.
        const size_t reach = 2 * depth + 1;
        size_t back_shown = 0, back_stored = 0;
        for (size_t k = 1; k < n; ++k) {
            back_shown += step_between(pictures[shown_seq[k - 1]].time, pictures[shown_seq[k]].time) < 0;
            back_stored += step_between(pictures[k - 1].time, pictures[k].time) < 0;
        }
        if (back_shown <= back_stored) {
            shown_at = following_times(pictures, shown_seq, reach, min_step);
            for (size_t k = 0; k < n; ++k)
                decode[k] = shown_at[shown_seq[k]];
        } else {
            std::vector<size_t> stored(n);
            for (size_t i = 0; i < n; ++i)
                stored[i] = i;
            decode = following_times(pictures, stored, reach, min_step);
            for (size_t k = 0; k < n; ++k)
                shown_at[shown_seq[k]] = decode[k];
        }
    } else {
        // The order shown, taken from the times: they start over where they
        // go back further than reordering goes, and each run of them is
        // shown sorted. A picture may be shown before those stored up to
        // kMp4MaxReorder places before it, never before the first of its
        // run (a key frame) nor before one stored further back. Times are
        // compared as steps from the first one, which never wrap.
        std::vector<__int128> since(n, 0);
        for (size_t i = 1; i < n; ++i)
            since[i] = since[i - 1] + step_between(pictures[i - 1].time, pictures[i].time);
        std::vector<size_t> starts = {0};
        __int128 settled = since[0];  // the latest time it must come after
        for (size_t i = 1; i < n; ++i) {
            const size_t s = starts.back();
            if (i >= s + kMp4MaxReorder + 1)
                settled = std::max(settled, since[i - kMp4MaxReorder - 1]);
            const __int128 now = since[i], before = since[i - 1];
            if (now >= before)
                continue;
            if (!(b_pictures && before - now <= mp4_muxer::kMaxGapUs && now > settled)) {
                starts.push_back(i);
                settled = now;
            }
        }
        starts.push_back(n);
        shown_seq.resize(n);
        for (size_t i = 0; i < n; ++i)
            shown_seq[i] = i;
        for (size_t k = 0; k + 1 < starts.size(); ++k)
            std::stable_sort(shown_seq.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                             shown_seq.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]),
                             [&](size_t a, size_t b) { return since[a] < since[b]; });
        shown_at = following_times(pictures, shown_seq, 2 * kMp4MaxReorder + 1, min_step);
        for (size_t k = 0; k < n; ++k)
            decode[k] = shown_at[shown_seq[k]];
    }
    // Decode times follow the times shown, sorted: a picture is stored out
    // of turn where the two differ.
    bool reordered = false;
    for (size_t i = 0; i < n; ++i)
        reordered = reordered || shown_at[i] != decode[i];

    // Pictures to decode only: those marked so, and those stored right after
    // the first picture (a key frame: a file begins with one) but shown
    // before it, which refer to pictures before it that the file does not
    // hold (the leading pictures of an open GOP).
    std::vector<bool> hidden(n);
    for (size_t i = 0; i < n; ++i)
        hidden[i] = pictures[i].hidden;
    for (size_t i = 1; b_pictures && i < n && !pictures[i].key && shown_at[i] < shown_at[0]; ++i)
        hidden[i] = true;

    int64_t first_shown = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < n; ++i)
        if (!hidden[i])
            first_shown = std::min(first_shown, shown_at[i]);
    bool hidden_ahead = false;
    for (size_t i = 0; i < n; ++i)
        hidden_ahead = hidden_ahead || (hidden[i] && shown_at[i] < first_shown);
    if (!reordered && !hidden_ahead)
        return false;

    // Times in track units from the first picture's, each rounded on its
    // own, so that no error adds up along the track.
    const int64_t origin = shown_at[0];
    auto ticks = [&](int64_t us) {
        return div_round((static_cast<__int128>(us) - origin) * time_scale, 1000000);
    };
    // As the writer counts a step: truncated, in double precision.
    auto step_ticks = [&](int64_t us) {
        return static_cast<int64_t>(static_cast<double>(time_scale) * (static_cast<double>(us) / 1000000.0));
    };

    // Each decode time lies after the one before, by at most kMaxGapUs.
    out.durations.assign(n, 0);
    out.offsets.assign(n, 0);
    for (size_t i = 0; i + 1 < n; ++i)
        out.durations[i] = ticks(decode[i + 1]) - ticks(decode[i]);
    out.durations[n - 1] = n >= 2 ? out.durations[n - 2] : std::max<int64_t>(1, step_ticks(mp4_muxer::kGapDurationUs));

    // Offsets, all moved up by the most negative one.
    int64_t lowest = 0;
    for (size_t i = 0; i < n; ++i) {
        out.offsets[i] = ticks(shown_at[i]) - ticks(decode[i]);
        lowest = std::min(lowest, out.offsets[i]);
    }
    for (int64_t& o : out.offsets)
        o -= lowest;

    // The edit: from the first picture shown to the end of the last one,
    // which is shown as long as the step to it from the picture before it
    // in the file's order shown (or its duration, when it is the first).
    std::vector<int64_t> at(n);
    int64_t dts = 0;
    for (size_t i = 0; i < n; ++i) {
        at[i] = dts + out.offsets[i];
        dts += out.durations[i];
    }
    std::vector<size_t> by_time(n);
    for (size_t i = 0; i < n; ++i)
        by_time[i] = i;
    std::stable_sort(by_time.begin(), by_time.end(), [&](size_t a, size_t b) { return at[a] < at[b]; });
    const bool any_shown = first_shown != std::numeric_limits<int64_t>::max();
    int64_t begin = std::numeric_limits<int64_t>::max(), end = std::numeric_limits<int64_t>::min();
    int64_t step = 0;  // the last step between pictures in that order
    for (size_t k = 0; k < n; ++k) {
        const size_t i = by_time[k];
        if (k > 0 && at[i] > at[by_time[k - 1]])
            step = at[i] - at[by_time[k - 1]];
        if (!hidden[i] || !any_shown) {
            begin = std::min(begin, at[i]);
            end = at[i] + (step > 0 ? step : out.durations[i]);  // the last one's, in this order
        }
    }
    out.edit_lead = lead_us > 0 ? div_round(static_cast<__int128>(lead_us) * time_scale, 1000000) : 0;
    out.edit_start = begin;
    out.edit_duration = std::max<int64_t>(0, end - begin);
    return true;
}
