#pragma once
// The time line of paced play: when the next picture is due, from the
// presentation times of consecutive pictures scaled by the play speed (or,
// for a live stream with a cushion, shortened while too much is buffered).
// A pure computation: the play instance feeds it its state and applies the
// decision.

struct WJTimeLineState {
    bool started = false;               // a picture has been placed on the line
    unsigned long long last_due = 0;    // us, monotonic
    unsigned long long last_pts = 0;    // us
    bool last_key = false;              // the last picture placed was 'I' or 'V'
};

struct WJTimeLineInput {
    unsigned long long now = 0;   // us, monotonic, millisecond precision
    unsigned long long pts = 0;   // Pts of the next waiting picture
    bool key = false;             // it is 'I' or 'V'
    bool reverse = false;
    int play_mode = 1;
    bool live = false;            // the network-stream kind
    int cushion_ms = 0;
    bool queue_tail_known = false;  // the queue's last entry is a frame
    unsigned long long queue_tail_pts = 0;
};

struct WJTimeLineDecision {
    enum Action {
        kRenderNow,   // hand the render step to the pool at once
        kRenderAt,    // a timer entry at due_ms
        kRecheckAt,   // a re-check entry at due_ms; the picture waits
    } action = kRenderNow;
    unsigned long long due_ms = 0;
    unsigned long long interval = 0;  // the interval used, for diagnostics
};

class CPlayTimeLine {
public:
    // Re-checks while a picture is far ahead happen this often (us).
    static constexpr unsigned long long kRecheckUs = 40000;
    static constexpr unsigned long long kDefaultIntervalUs = 40000;
    static constexpr long long kLookAheadUs = 66667;
    static constexpr long long kOnTimeUs = 3000;

    // Decides for the next waiting picture and updates the state.
    static WJTimeLineDecision Next(WJTimeLineState& state, const WJTimeLineInput& in);
    // The interval between the last picture and this one, before the cushion
    // or the speed is applied.
    static unsigned long long BaseInterval(const WJTimeLineState& state, const WJTimeLineInput& in);
    // The interval after the cushion (live) or the speed (others).
    static unsigned long long ScaledInterval(const WJTimeLineState& state, const WJTimeLineInput& in,
                                             unsigned long long interval);
};
