/*
 * Works out when each picture is due from consecutive presentation times. BaseInterval takes the
 * pts difference and swaps implausible values for 40 ms. ScaledInterval shortens the interval
 * while a live queue runs too far ahead, or scales it by play mode. Next places the picture on the
 * line. All functions are static and keep their state in the caller's WJTimeLineState, which Next
 * changes only on the first picture or when it decides a render.
 */
#include "PlayTimeLine.h"

unsigned long long CPlayTimeLine::BaseInterval(const WJTimeLineState& state, const WJTimeLineInput& in)
{
    // The subtraction is unsigned, so a pts behind last_pts wraps to a huge value. Only reverse
    // play turns it back into a distance; otherwise it exceeds the limit and becomes 40 ms.
    unsigned long long interval = in.pts - state.last_pts;
    if (in.pts < state.last_pts && in.reverse)
        interval = state.last_pts - in.pts;
    // A repeated pts would give a zero interval and render at once, so it gets the default
    // instead.
    if (interval == 0)
        interval = kDefaultIntervalUs;
    unsigned long long limit;
    if (in.reverse)
        limit = 20000000;
    else if (in.play_mode == 1)
        limit = 1200000;
    else
        limit = (in.key && state.last_key) ? 20000000 : 1200000;
    if (interval > limit)
        interval = kDefaultIntervalUs;
    return interval;
}

unsigned long long CPlayTimeLine::ScaledInterval(const WJTimeLineState& state, const WJTimeLineInput& in,
                                                 unsigned long long interval)
{
    if (in.live) {
        if (in.cushion_ms != 0 && in.queue_tail_known) {
            const long long c = in.cushion_ms;
            const long long buffered =
                static_cast<long long>(in.queue_tail_pts - state.last_pts) / 1000;  // ms
            if (buffered >= c) {
                // With a 1000 ms cushion, 1200 ms buffered scales the interval by 19/20, 1600 ms
                // by 17/20, and 2000 ms or more by 15/20. Below 1000 ms it is unchanged.
                const unsigned long long f = buffered < c * 3 / 2 ? 19 : buffered < 2 * c ? 17 : 15;
                interval = interval * f / 20;
            }
        }
        return interval;
    }
    // Modes 4 to 7 stretch the interval by 2 to 16 times, and modes 16 to 19 shrink it by the same
    // factors. For example, 40000 us in mode 17 becomes 10000 us.
    switch (in.play_mode) {
    case 4: return interval * 2;
    case 5: return interval * 4;
    case 6: return interval * 8;
    case 7: return interval * 16;
    case 16: return interval / 2;
    case 17: return interval / 4;
    case 18: return interval / 8;
    case 19: return interval / 16;
    default: return interval;
    }
}

WJTimeLineDecision CPlayTimeLine::Next(WJTimeLineState& state, const WJTimeLineInput& in)
{
    WJTimeLineDecision d;
    // The first picture is shown at once and anchors last_due at now.
    if (!state.started) {
        state.started = true;
        state.last_due = in.now;
        state.last_pts = in.pts;
        state.last_key = in.key;
        d.action = WJTimeLineDecision::kRenderNow;
        return d;
    }
    d.interval = ScaledInterval(state, in, BaseInterval(state, in));
    const unsigned long long due = state.last_due + d.interval;
    // The wrapped unsigned difference read as signed is negative once the due time has passed.
    const long long ahead = static_cast<long long>(due - in.now);
    // The state is left as it was, so the same picture is judged again later against the speed in
    // force then.
    if (ahead >= kLookAheadUs) {
        // Too far ahead: look again shortly; a speed change is noticed then.
        d.action = WJTimeLineDecision::kRecheckAt;
        d.due_ms = in.now / 1000 + kRecheckUs / 1000;
        return d;
    }
    // The next interval counts from this due time rather than from the actual render, so small
    // delays do not add up.
    state.last_due = due;
    state.last_pts = in.pts;
    state.last_key = in.key;
    // More than 3 ms ahead gets a timer; anything within 3 ms of due, or late, renders now.
    if (ahead > kOnTimeUs) {
        d.action = WJTimeLineDecision::kRenderAt;
        d.due_ms = due / 1000;
        return d;
    }
    if (ahead <= -kOnTimeUs)
        state.last_due = in.now;  // far behind: the line restarts now
    d.action = WJTimeLineDecision::kRenderNow;
    return d;
}
