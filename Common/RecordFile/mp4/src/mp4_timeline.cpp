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

// The pictures in the order they are shown, from their places in that
// order: where every place is known and no picture moves further than
// reordering goes (false otherwise). A key frame placed before a picture
// stored ahead of it starts a part of its own (recordings joined: the
// places of one part do not follow on from the other's).
bool shown_order(const std::vector<mp4_picture>& pictures, std::vector<size_t>& order)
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
    for (size_t j = 0; j < n; ++j)
        if ((order[j] > j ? order[j] - j : j - order[j]) > kMp4MaxReorder)
            return false;
    return true;
}

// The pictures' times, taken in the order `seq`, made to follow on as the
// writer counts any step: a step back within kMaxGapUs lasts as the step
// before it, one beyond kMaxGapUs either way kGapDurationUs.
std::vector<int64_t> following_times(const std::vector<mp4_picture>& pictures, const std::vector<size_t>& seq)
{
    std::vector<int64_t> out(pictures.size(), 0);
    int64_t step = 0;
    for (size_t k = 0; k < seq.size(); ++k) {
        const size_t i = seq[k];
        if (k == 0) {
            out[i] = pictures[i].time;
            continue;
        }
        const size_t before = seq[k - 1];
        const int64_t delta = pictures[i].time - pictures[before].time;
        if (delta > mp4_muxer::kMaxGapUs || delta < -mp4_muxer::kMaxGapUs)
            step = mp4_muxer::kGapDurationUs;
        else if (delta >= 0)
            step = delta;
        out[i] = out[before] + step;
    }
    return out;
}

}  // namespace

bool mp4_build_timeline(const std::vector<mp4_picture>& pictures, bool b_pictures, int64_t lead_us,
                        uint32_t time_scale, mp4_timeline& out)
{
    const size_t n = pictures.size();
    if (n == 0 || time_scale == 0)
        return false;

    // When each picture is shown (shown_at), and its decode time (decode).
    std::vector<int64_t> shown_at(n), decode(n);
    bool reordered = false;
    std::vector<size_t> shown_seq;
    if (b_pictures && shown_order(pictures, shown_seq)) {
        // The order shown is known: the times follow it where the stream
        // times its pictures when they are shown, else they follow the
        // order stored (decode times); the other order sees them go back at
        // every group of B pictures, this one only where a clock was set
        // back. Either way they are made to follow on over such a step, so
        // that each picture keeps its turn.
        size_t back_shown = 0, back_stored = 0;
        for (size_t k = 1; k < n; ++k) {
            back_shown += pictures[shown_seq[k]].time < pictures[shown_seq[k - 1]].time;
            back_stored += pictures[k].time < pictures[k - 1].time;
        }
        if (back_shown <= back_stored) {
            shown_at = following_times(pictures, shown_seq);
            for (size_t k = 0; k < n; ++k)
                decode[k] = shown_at[shown_seq[k]];
        } else {
            std::vector<size_t> stored(n);
            for (size_t i = 0; i < n; ++i)
                stored[i] = i;
            decode = following_times(pictures, stored);
            for (size_t k = 0; k < n; ++k)
                shown_at[shown_seq[k]] = decode[k];
        }
        for (size_t i = 0; i < n; ++i)
            reordered = reordered || shown_at[i] != decode[i];
    } else {
        // Where the times start over, and whether any picture is stored
        // after one shown later. A picture may be shown before those stored
        // up to kMp4MaxReorder places before it, never before the first of
        // its run (a key frame) nor before one stored further back.
        std::vector<size_t> starts = {0};
        int64_t settled = pictures[0].time;  // the latest time it must come after
        for (size_t i = 1; i < n; ++i) {
            const size_t s = starts.back();
            if (i >= s + kMp4MaxReorder + 1)
                settled = std::max(settled, pictures[i - kMp4MaxReorder - 1].time);
            const int64_t now = pictures[i].time, before = pictures[i - 1].time;
            if (now >= before)
                continue;
            if (b_pictures && before - now <= mp4_muxer::kMaxGapUs && now > settled) {
                reordered = true;
            } else {
                starts.push_back(i);
                settled = now;
            }
        }
        for (size_t i = 0; i < n; ++i)
            shown_at[i] = pictures[i].time;
        // Decode times: each run's times, sorted.
        starts.push_back(n);
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            for (size_t i = starts[k]; i < starts[k + 1]; ++i)
                decode[i] = shown_at[i];
            std::sort(decode.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                      decode.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
        }
    }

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
        return div_round(static_cast<__int128>(us - origin) * time_scale, 1000000);
    };
    // As the writer counts a step: truncated, in double precision.
    auto step_ticks = [&](int64_t us) {
        return static_cast<int64_t>(static_cast<double>(time_scale) * (static_cast<double>(us) / 1000000.0));
    };

    out.durations.assign(n, 0);
    out.offsets.assign(n, 0);
    for (size_t i = 0; i + 1 < n; ++i) {
        const int64_t delta = decode[i + 1] - decode[i];
        if (delta > mp4_muxer::kMaxGapUs || delta < -mp4_muxer::kMaxGapUs)
            out.durations[i] = step_ticks(mp4_muxer::kGapDurationUs);
        else if (delta < 0)
            out.durations[i] = i > 0 ? out.durations[i - 1] : 0;
        else
            out.durations[i] = ticks(decode[i + 1]) - ticks(decode[i]);
    }
    if (n >= 2)
        out.durations[n - 1] = out.durations[n - 2];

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
            end = std::max(end, at[i] + (step > 0 ? step : out.durations[i]));
        }
    }
    out.edit_lead = lead_us > 0 ? div_round(static_cast<__int128>(lead_us) * time_scale, 1000000) : 0;
    out.edit_start = begin;
    out.edit_duration = std::max<int64_t>(0, end - begin);
    return true;
}
