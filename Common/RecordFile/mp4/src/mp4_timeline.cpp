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

}  // namespace

bool mp4_build_timeline(const std::vector<mp4_picture>& pictures, bool b_pictures, int64_t lead_us,
                        uint32_t time_scale, mp4_timeline& out)
{
    const size_t n = pictures.size();
    if (n == 0 || time_scale == 0)
        return false;

    // Where the times start over, and whether any picture is stored after
    // one shown later. A picture may be shown before those stored up to
    // kMp4MaxReorder places before it, never before the first of its run
    // (a key frame) nor before one stored further back.
    std::vector<size_t> starts = {0};
    bool reordered = false;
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

    // When each picture is shown. Times that never go back in a stream of
    // B pictures count in decode order (an AVI file's, a device's that
    // times its pictures so): there the pictures of each run take its
    // times in the order they are shown, where each one's place is known
    // and none moves further than reordering goes.
    std::vector<int64_t> shown_at(n);
    for (size_t i = 0; i < n; ++i)
        shown_at[i] = pictures[i].time;
    if (!reordered && b_pictures) {
        starts.push_back(n);
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            const size_t from = starts[k], to = starts[k + 1];
            std::vector<size_t> order;
            bool known = true;
            for (size_t i = from; i < to; ++i) {
                known = known && pictures[i].order_known;
                order.push_back(i);
            }
            if (!known)
                continue;
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return pictures[a].order < pictures[b].order; });
            bool moved = false, near = true;
            for (size_t j = 0; j < order.size(); ++j) {
                const size_t at = from + j;
                moved = moved || order[j] != at;
                near = near && (order[j] > at ? order[j] - at : at - order[j]) <= kMp4MaxReorder;
            }
            if (!moved || !near)
                continue;
            for (size_t j = 0; j < order.size(); ++j)
                shown_at[order[j]] = pictures[from + j].time;
            reordered = true;
        }
        starts.pop_back();
    }

    int64_t first_shown = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < n; ++i)
        if (!pictures[i].hidden)
            first_shown = std::min(first_shown, shown_at[i]);
    bool hidden_ahead = false;
    for (size_t i = 0; i < n; ++i)
        hidden_ahead = hidden_ahead || (pictures[i].hidden && shown_at[i] < first_shown);
    if (!reordered && !hidden_ahead)
        return false;

    // Decode times: each run's times, sorted.
    std::vector<int64_t> decode(n);
    starts.push_back(n);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        for (size_t i = starts[k]; i < starts[k + 1]; ++i)
            decode[i] = shown_at[i];
        std::sort(decode.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                  decode.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    }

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

    // The edit: from the first picture shown to the end of the last one.
    int64_t at = 0, begin = std::numeric_limits<int64_t>::max(), end = std::numeric_limits<int64_t>::min();
    const bool any_shown = first_shown != std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < n; ++i) {
        if (!pictures[i].hidden || !any_shown) {
            const int64_t shown = at + out.offsets[i];
            begin = std::min(begin, shown);
            end = std::max(end, shown + out.durations[i]);
        }
        at += out.durations[i];
    }
    out.edit_lead = lead_us > 0 ? div_round(static_cast<__int128>(lead_us) * time_scale, 1000000) : 0;
    out.edit_start = begin;
    out.edit_duration = std::max<int64_t>(0, end - begin);
    return true;
}
