// The pacing arithmetic of the time line, number for number.
#include <gtest/gtest.h>

#include "PlayTimeLine.h"

namespace {

typedef WJTimeLineDecision D;

// A line that has shown a picture with pts last_pts, due at last_due.
WJTimeLineState line(unsigned long long last_due, unsigned long long last_pts, bool last_key = false)
{
    WJTimeLineState s;
    s.started = true;
    s.last_due = last_due;
    s.last_pts = last_pts;
    s.last_key = last_key;
    return s;
}

WJTimeLineInput at(unsigned long long now, unsigned long long pts, int mode = 1, bool key = false)
{
    WJTimeLineInput in;
    in.now = now;
    in.pts = pts;
    in.play_mode = mode;
    in.key = key;
    return in;
}

TEST(TimeLine, FirstPictureIsShownAtOnceAndStartsTheLine)
{
    WJTimeLineState s;
    D d = CPlayTimeLine::Next(s, at(5000000, 0, 1, true));
    EXPECT_EQ(d.action, D::kRenderNow);
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.last_due, 5000000u);
    EXPECT_EQ(s.last_pts, 0u);
    EXPECT_TRUE(s.last_key);
}

TEST(TimeLine, IntervalsBySpeed)
{
    struct Case {
        int mode;
        unsigned long long interval;
    };
    // 25 frames per second: pts steps of 40,000.
    const Case cases[] = {{1, 40000}, {3, 40000}, {4, 80000},  {5, 160000}, {6, 320000}, {7, 640000},
                          {16, 20000}, {17, 10000}, {18, 5000}, {19, 2500}, {48, 40000}, {99, 40000}};
    for (const Case& c : cases) {
        WJTimeLineState s = line(1000000, 400000);
        const unsigned long long interval =
            CPlayTimeLine::ScaledInterval(s, at(0, 440000, c.mode), CPlayTimeLine::BaseInterval(s, at(0, 440000, c.mode)));
        EXPECT_EQ(interval, c.interval) << "mode " << c.mode;
    }
}

TEST(TimeLine, DueTimesAtNormalSlowAndFastSpeed)
{
    // At normal speed each picture is due 40 ms after the last; a timer
    // entry is made at the due time in milliseconds.
    WJTimeLineState s = line(1000000, 0);
    D d = CPlayTimeLine::Next(s, at(1000000, 40000));
    EXPECT_EQ(d.action, D::kRenderAt);
    EXPECT_EQ(d.due_ms, 1040u);
    EXPECT_EQ(s.last_due, 1040000u);
    EXPECT_EQ(s.last_pts, 40000u);
    // Mode 5: 160 ms.
    s = line(1000000, 0);
    d = CPlayTimeLine::Next(s, at(1000000 + 100000, 40000, 5));
    EXPECT_EQ(d.action, D::kRenderAt);
    EXPECT_EQ(d.due_ms, 1160u);
    // Mode 18: 5 ms after the last one; when decoding is slower it is late
    // and shown at once.
    s = line(1000000, 0);
    d = CPlayTimeLine::Next(s, at(1000000 + 4000, 40000, 18));
    EXPECT_EQ(d.action, D::kRenderNow);
    EXPECT_EQ(s.last_due, 1005000u);
}

TEST(TimeLine, JumpsInPresentationTime)
{
    // 2 seconds in mode 1: replaced by 40 ms.
    WJTimeLineState s = line(1000000, 0, true);
    D d = CPlayTimeLine::Next(s, at(1000000, 2000000, 1, true));
    EXPECT_EQ(d.interval, 40000u);
    EXPECT_EQ(d.due_ms, 1040u);
    // Between two key frames in mode 16 it is honoured (halved): far ahead,
    // so the picture waits and the line is looked at again in 40 ms.
    s = line(1000000, 0, true);
    d = CPlayTimeLine::Next(s, at(1000000, 2000000, 16, true));
    EXPECT_EQ(d.interval, 1000000u);
    EXPECT_EQ(d.action, D::kRecheckAt);
    EXPECT_EQ(d.due_ms, 1040u);
    EXPECT_EQ(s.last_due, 1000000u);  // unchanged while it waits
    EXPECT_EQ(s.last_pts, 0u);
    // ... but not after a 'P' frame (limit 1.2 s).
    s = line(1000000, 0, false);
    d = CPlayTimeLine::Next(s, at(1000000, 2000000, 16, true));
    EXPECT_EQ(d.interval, 20000u);
    // An interval of 1.2 s is kept, 1.2 s + 1 us is not.
    s = line(0, 0);
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, at(0, 1200000)), 1200000u);
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, at(0, 1200001)), 40000u);
    // Equal pts count as 40 ms.
    s = line(0, 700);
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, at(0, 700)), 40000u);
}

TEST(TimeLine, BackwardsPlay)
{
    WJTimeLineState s = line(0, 10000000);
    WJTimeLineInput in = at(0, 9960000);
    in.reverse = true;
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, in), 40000u);
    // 15 s back is within the 20 s limit of backwards play; 25 s is not.
    in.pts = 0;
    s = line(0, 15000000);
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, in), 15000000u);
    s = line(0, 25000000);
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, in), 40000u);
    // Forward play with a smaller pts: the unsigned difference is huge.
    in.reverse = false;
    s = line(0, 40000);
    EXPECT_EQ(CPlayTimeLine::BaseInterval(s, in), 40000u);
}

TEST(TimeLine, LatePictures)
{
    // 2 ms late: shown at once, the line keeps its due time.
    WJTimeLineState s = line(1000000, 0);
    D d = CPlayTimeLine::Next(s, at(1042000, 40000));
    EXPECT_EQ(d.action, D::kRenderNow);
    EXPECT_EQ(s.last_due, 1040000u);
    // 5 ms late: shown at once, the line restarts now.
    s = line(1000000, 0);
    d = CPlayTimeLine::Next(s, at(1045000, 40000));
    EXPECT_EQ(d.action, D::kRenderNow);
    EXPECT_EQ(s.last_due, 1045000u);
    // 3 ms ahead: at once; 3.001 ms ahead: a timer.
    s = line(1000000, 0);
    EXPECT_EQ(CPlayTimeLine::Next(s, at(1037000, 40000)).action, D::kRenderNow);
    s = line(1000000, 0);
    EXPECT_EQ(CPlayTimeLine::Next(s, at(1036999, 40000)).action, D::kRenderAt);
    // 66.667 ms ahead is the look-ahead limit.
    s = line(1000000, 0);
    EXPECT_EQ(CPlayTimeLine::Next(s, at(1000000, 66667, 1)).action, D::kRecheckAt);
    s = line(1000000, 0);
    EXPECT_EQ(CPlayTimeLine::Next(s, at(1000000, 66666, 1)).action, D::kRenderAt);
}

TEST(TimeLine, LiveCushion)
{
    struct Case {
        unsigned long long buffered_ms;
        unsigned long long interval;
    };
    // A 100 ms cushion: 90 ms buffered full interval, 120 ms 19/20,
    // 160 ms 17/20, 250 ms 15/20.
    const Case cases[] = {{90, 40000}, {100, 38000}, {120, 38000}, {149, 38000},
                          {150, 34000}, {160, 34000}, {199, 34000}, {200, 30000}, {250, 30000}};
    for (const Case& c : cases) {
        WJTimeLineState s = line(0, 1000000);
        WJTimeLineInput in = at(0, 1040000);
        in.live = true;
        in.cushion_ms = 100;
        in.queue_tail_known = true;
        in.queue_tail_pts = 1000000 + c.buffered_ms * 1000;
        EXPECT_EQ(CPlayTimeLine::ScaledInterval(s, in, 40000), c.interval) << c.buffered_ms;
    }
    // No cushion, or no frame at the queue's end: the full interval; live
    // streams ignore the speed modes.
    WJTimeLineState s = line(0, 1000000);
    WJTimeLineInput in = at(0, 1040000, 17);
    in.live = true;
    in.cushion_ms = 0;
    in.queue_tail_known = true;
    in.queue_tail_pts = 5000000;
    EXPECT_EQ(CPlayTimeLine::ScaledInterval(s, in, 40000), 40000u);
}

TEST(TimeLine, PresentationTimesAllZeroStillPace)
{
    WJTimeLineState s;
    unsigned long long now = 1000000;
    CPlayTimeLine::Next(s, at(now, 0));
    for (int i = 1; i <= 5; ++i) {
        D d = CPlayTimeLine::Next(s, at(now, 0));
        EXPECT_EQ(d.action, D::kRenderAt) << i;
        EXPECT_EQ(d.due_ms, (1000000u + 40000u * i) / 1000) << i;
        now = s.last_due;
    }
}

}  // namespace
