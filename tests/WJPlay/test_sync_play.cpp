// Synchronous group play with real H.264 members seen through their picture
// callbacks: the members' pictures interleave on the group's time line at
// every speed, a member removed while playing is told so and let go, and the
// end of every member is reported once.
#include <gtest/gtest.h>

#include <algorithm>

#include "PlayHarness.h"
#include "SyncPlay.h"
#include "WJTiming.h"

namespace {

using namespace wjtest;

// The first `count` ramp frames with their Time moved to start + n * step.
std::vector<Bytes> Retimed(size_t count, unsigned long long start, unsigned long long step)
{
    std::vector<Bytes> frames = RampFrames(count);
    for (size_t n = 0; n < frames.size(); ++n)
        reinterpret_cast<__WJ_FRAME_S__*>(frames[n].data())->Time = start + n * step;
    return frames;
}

// The mean spacing over the whole run: a picture shown late on a busy machine
// lengthens one gap and may shorten the next ones while the pace catches up,
// so only the mean holds the pace's lower bound.
long long MeanGapMs(const std::vector<Shown>& shown)
{
    if (shown.size() < 2)
        return -1;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(shown.back().at - shown.front().at);
    return span.count() / static_cast<long long>(shown.size() - 1) / 1000;
}

std::vector<Shown> Merged(PictureLog& a, PictureLog& b)
{
    std::vector<Shown> all = a.Distinct();
    const std::vector<Shown> more = b.Distinct();
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end(), [](const Shown& x, const Shown& y) { return x.at < y.at; });
    return all;
}

long long MedianGapMs(const std::vector<Shown>& shown)
{
    std::vector<long long> gaps;
    for (size_t i = 1; i < shown.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(shown[i].at - shown[i - 1].at).count());
    std::sort(gaps.begin(), gaps.end());
    return gaps.empty() ? -1 : gaps[gaps.size() / 2] / 1000;
}

// Two members: live streams by default, or instances that take play modes
// of their own (recordings from a device).
template <class Member>
struct GroupOf {
    CSyncPlay group;
    Member a, b;
    PictureLog log_a, log_b, log_group;

    GroupOf()
    {
        log_a.Attach(a);
        log_b.Attach(b);
        group.SetCallbackMessageEx(&PictureLog::OnMessage, &log_group);
        EXPECT_EQ(group.AddSyncPlayInstance(reinterpret_cast<unsigned long>(static_cast<CPlayInstance*>(&a))), 0);
        EXPECT_EQ(group.AddSyncPlayInstance(reinterpret_cast<unsigned long>(static_cast<CPlayInstance*>(&b))), 0);
    }
    ~GroupOf()
    {
        group.StopPlay();
        a.StopPlay();
        b.StopPlay();
    }
};
typedef GroupOf<CNetStreamPlay> Group;

unsigned long H(CPlayInstance* p) { return reinterpret_cast<unsigned long>(p); }

struct SpeedCase {
    const char* name;
    int mode;
    size_t frames;      // per member
    long long low_ms;   // at most the mean spacing
    long long high_ms;  // at least the median spacing
};

TEST(SyncPlay, MembersAlternateAtTheGroupsSpeed)
{
    const SpeedCase cases[] = {
        {"x1", WJ_MODE_NORMAL, 15, 30, 52},
        {"x4", WJ_MODE_FAST4, 30, 5, 17},
        {"1/4", WJ_MODE_SLOW2 + 1, 6, 140, 185},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Group g;
        ASSERT_EQ(g.group.StartPlay(), 0);
        // Every frame is decoded, also at four times the speed.
        g.group.SetPlayMode(c.mode, 1);
        EXPECT_EQ(g.group.GetPlayMode(), c.mode);
        // Member a holds the pictures at 0, 80, 160 ms ..., b those at 40, 120 ...
        Feeder fa(g.a, Retimed(c.frames, kT0, 80000));
        Feeder fb(g.b, Retimed(c.frames, kT0 + 40000, 80000));
        ASSERT_TRUE(g.log_group.WaitMessage(WJ_MSG_END, 20000));
        const std::vector<Shown> shown = Merged(g.log_a, g.log_b);
        ASSERT_EQ(shown.size(), 2 * c.frames);
        // Shown in the order of their times, one after the other.
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i].time, shown[i - 1].time + 40000) << i;
        EXPECT_GE(MeanGapMs(shown), c.low_ms);
        EXPECT_LE(MedianGapMs(shown), c.high_ms);
        EXPECT_EQ(g.group.GetCurPlayedTime(), kT0 + 40000 + (c.frames - 1) * 80000);
    }
}

// A group answers the played state as its members do, for its own time:
// nothing played before its start, a picture on show (with the group's time,
// the time of a picture a member shows) while it plays, paused and at its
// end, nothing played after its stop and after a new start until it has
// chosen a picture. Message 36, asked for before a picture is on show, comes
// once through the group's message callback when one is, and never unasked.
// Before, a group answered 0 whatever it showed.
TEST(SyncPlay, ThePlayedStateIsAsTheMembersAnswer)
{
    Group g;
    const size_t frames = 15;
    const unsigned long long last = kT0 + 40000 + (frames - 1) * 80000;
    // Whether a member showed the picture of time t.
    auto shown_by_a_member = [&](unsigned long long t) {
        for (PictureLog* log : {&g.log_a, &g.log_b})
            for (const Shown& s : log->Distinct())
                if (s.time == t)
                    return true;
        return false;
    };
    unsigned long long t = 5;
    EXPECT_EQ(g.group.GetPlayedState(&t, true), 0) << "before the start";
    EXPECT_EQ(t, 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "told at the first picture" : "not asked");
        ASSERT_EQ(g.group.StartPlay(), 0);
        EXPECT_EQ(g.group.GetPlayedState(&t, false), 0) << "no picture chosen yet";
        g.group.SetPlayMode(WJ_MODE_FAST2, 1);
        Feeder fa(g.a, Retimed(frames, kT0, 80000));
        Feeder fb(g.b, Retimed(frames, kT0 + 40000, 80000));
        if (round == 0) {
            ASSERT_TRUE(g.log_group.WaitMessage(WJ_MSG_PICTURE_ON_SHOW));
            EXPECT_EQ(g.group.GetPlayedState(&t, true), 2) << "as message 36 comes";
        }
        // While it plays, the answers go from nothing played to its first
        // picture being drawn to a picture on show, and stay there; the
        // group's time never goes back.
        int highest = 0;
        unsigned long long before = 0;
        ASSERT_TRUE(g.log_group.WaitUntil([&] {
            const int state = g.group.GetPlayedState(&t, false);
            EXPECT_GE(state, highest);
            highest = std::max(highest, state);
            if (state != 0) {
                EXPECT_GE(t, before);
                EXPECT_GE(t, kT0);
                EXPECT_LE(t, last);
                before = t;
            }
            return g.log_group.Messages(WJ_MSG_END) > round;
        }));
        EXPECT_EQ(highest, 2) << "a picture on show was seen while the group played";
        // At its end the last picture stays on show, paused too.
        EXPECT_EQ(g.group.GetPlayedState(&t, false), 2);
        EXPECT_EQ(t, last);
        EXPECT_TRUE(g.log_group.WaitUntil([&] { return shown_by_a_member(last); }));
        ASSERT_EQ(g.group.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
        EXPECT_EQ(g.group.GetPlayedState(&t, true), 2) << "paused";
        EXPECT_EQ(t, last);
        fa.Join();
        fb.Join();
        EXPECT_EQ(g.group.StopPlay(), 0);
        EXPECT_EQ(g.group.GetPlayedState(&t, false), 0) << "after the stop";
        EXPECT_EQ(t, 0u);
    }
    EXPECT_EQ(g.log_group.Messages(WJ_MSG_PICTURE_ON_SHOW), 1);
    EXPECT_EQ(g.log_a.Messages(WJ_MSG_PICTURE_ON_SHOW) + g.log_b.Messages(WJ_MSG_PICTURE_ON_SHOW), 0)
        << "the members were not asked";
}

TEST(SyncPlay, EndIsReportedOnceAndStopResets)
{
    wj_timing().sync_idle_ms = 1;  // the idle loop turns often while the end is reported
    Group g;
    ASSERT_EQ(g.group.StartPlay(), 0);
    Feeder fa(g.a, Retimed(3, kT0, 80000));
    Feeder fb(g.b, Retimed(3, kT0 + 40000, 80000));
    ASSERT_TRUE(g.log_group.WaitMessage(WJ_MSG_END));
    // Proving an absence takes a bounded look: many idle turns pass meanwhile.
    EXPECT_FALSE(g.log_group.WaitUntil([&] { return g.log_group.Messages(WJ_MSG_END) > 1; }, 100));
    EXPECT_EQ(g.group.StopPlay(), 0);
    EXPECT_EQ(g.group.GetCurPlayedTime(), 0u);
    EXPECT_EQ(g.group.GetPlayMode(), WJ_MODE_NORMAL);
    wj_timing_reset();
}

TEST(SyncPlay, MemberRemovedWhilePlayingIsToldAndLetGo)
{
    Group g;
    ASSERT_EQ(g.group.StartPlay(), 0);
    Feeder fa(g.a, Retimed(30, kT0, 80000));
    Feeder fb(g.b, Retimed(30, kT0 + 40000, 80000), false);
    ASSERT_TRUE(g.log_b.WaitDistinct(3));
    EXPECT_EQ(g.group.DelSyncPlayInstance(H(&g.b)), 0);
    ASSERT_TRUE(g.log_b.WaitMessage(WJ_MSG_FROM_GROUP));
    EXPECT_EQ(g.b.SyncOwner(), nullptr);
    EXPECT_EQ(g.group.Members(), std::vector<CNetStreamPlay*>{&g.a});
    // The group plays on with the member left.
    EXPECT_TRUE(g.log_a.WaitDistinct(30));
    EXPECT_EQ(g.log_a.Messages(WJ_MSG_FROM_GROUP), 0);
}

// A started group of a and b, whose b the test destroys while a member.
struct GroupWithLeaver {
    PictureLog log_a, log_b;
    CSyncPlay group;
    CNetStreamPlay a;
    CNetStreamPlay* b = new CNetStreamPlay;

    GroupWithLeaver()
    {
        log_a.Attach(a);
        log_b.Attach(*b);
        EXPECT_EQ(group.AddSyncPlayInstance(H(&a)), 0);
        EXPECT_EQ(group.AddSyncPlayInstance(H(b)), 0);
        EXPECT_EQ(group.StartPlay(), 0);
    }
    ~GroupWithLeaver()
    {
        group.StopPlay();
        a.StopPlay();
        delete b;
    }
    void DestroyB()
    {
        delete b;  // still a member: the group lets it go first
        b = nullptr;
    }
};

TEST(SyncPlay, MemberDestroyedWhilePlayingLeavesTheGroup)
{
    GroupWithLeaver g;
    Feeder fa(g.a, Retimed(30, kT0, 80000));
    {
        Feeder fb(*g.b, Retimed(6, kT0 + 40000, 80000), false);
        ASSERT_TRUE(g.log_b.WaitDistinct(3));
    }
    g.DestroyB();
    EXPECT_EQ(g.group.Members(), std::vector<CNetStreamPlay*>{&g.a});
    EXPECT_TRUE(g.log_a.WaitDistinct(30));
}

// a runs out of pictures without an end, so the group waits for it; b,
// stopped and destroyed meanwhile (a remote playback closed by its viewer),
// leaves at once instead of waiting for a's next picture, and the group
// goes on with a.
TEST(SyncPlay, MemberLeavesWhileTheGroupWaitsForAnother)
{
    GroupWithLeaver g;
    {
        Feeder fa(g.a, Retimed(3, kT0, 80000), false);
        Feeder fb(*g.b, Retimed(30, kT0 + 40000, 80000), false);
        ASSERT_TRUE(g.log_a.WaitDistinct(3));
    }
    g.b->StopPlay();
    g.DestroyB();
    EXPECT_EQ(g.group.Members(), std::vector<CNetStreamPlay*>{&g.a});
    Feeder fa(g.a, Retimed(6, kT0 + 3 * 80000, 80000), false);
    EXPECT_TRUE(g.log_a.WaitDistinct(9));
}

TEST(SyncPlay, MembershipRules)
{
    CSyncPlay group;
    CSyncPlay other_group;
    CNetStreamPlay member;
    EXPECT_EQ(group.StartPlay(), -1);  // no members
    EXPECT_EQ(group.AddSyncPlayInstance(0), -1);
    EXPECT_EQ(group.AddSyncPlayInstance(H(&other_group)), -1);  // only picture players
    EXPECT_EQ(group.AddSyncPlayInstance(H(&member)), 0);
    EXPECT_EQ(group.AddSyncPlayInstance(H(&member)), 0);
    EXPECT_EQ(group.Members().size(), 1u);
    EXPECT_EQ(other_group.AddSyncPlayInstance(H(&member)), -1);  // one group at a time
    // A member of a stopped group takes no frames.
    std::vector<Bytes> frames = RampFrames(1);
    EXPECT_EQ(member.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(frames[0].data()), int(frames[0].size())), -2);
    EXPECT_EQ(group.DelSyncPlayInstance(H(&member)), 0);
    EXPECT_EQ(member.SyncOwner(), nullptr);
    EXPECT_TRUE(group.Members().empty());
    {
        CSyncPlay short_lived;
        short_lived.AddSyncPlayInstance(H(&member));
        EXPECT_EQ(member.SyncOwner(), &short_lived);
    }
    EXPECT_EQ(member.SyncOwner(), nullptr);  // a destroyed group leaves no pointer behind
    {
        auto* gone = new CNetStreamPlay;
        EXPECT_EQ(group.AddSyncPlayInstance(H(gone)), 0);
        delete gone;  // a destroyed member leaves no pointer behind
        EXPECT_TRUE(group.Members().empty());
    }
}

// Frames of the ramp picked by index, each with its own Time.
std::vector<Bytes> Picked(const std::vector<std::pair<size_t, unsigned long long>>& picks)
{
    const std::vector<Bytes> all = RampFrames(30);
    std::vector<Bytes> out;
    for (const auto& p : picks) {
        out.push_back(all.at(p.first));
        reinterpret_cast<__WJ_FRAME_S__*>(out.back().data())->Time = p.second;
    }
    return out;
}

long long GapMs(const Shown& a, const Shown& b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count();
}

struct GapCase {
    const char* name;
    std::vector<std::pair<size_t, unsigned long long>> frames;  // ramp index (0 and 25 are I frames), Time
    long long at_least_ms, below_ms;  // bounds of the wait before the last picture
};

TEST(SyncPlay, LongGapsAreWaitedOutOnlyBetweenKeyFrames)
{
    const unsigned long long s = 1000000;
    const GapCase cases[] = {
        {"P frames 10 s apart: one picture step", {{0, kT0}, {1, kT0 + 40000}, {2, kT0 + 40000 + 10 * s}}, 0, 5000},
        {"P frames 1 s apart: waited", {{0, kT0}, {1, kT0 + 40000}, {2, kT0 + 40000 + s}}, 800, 60000},
        {"I frames 3 s apart: waited", {{0, kT0}, {25, kT0 + 3 * s}}, 2500, 60000},
        {"P then I 3 s apart: one picture step", {{0, kT0}, {1, kT0 + 40000}, {25, kT0 + 40000 + 3 * s}}, 0, 2000},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSyncPlay group;
        CNetStreamPlay a;
        PictureLog log_a, log_group;
        log_a.Attach(a);
        group.SetCallbackMessageEx(&PictureLog::OnMessage, &log_group);
        ASSERT_EQ(group.AddSyncPlayInstance(H(&a)), 0);
        ASSERT_EQ(group.StartPlay(), 0);
        {
            Feeder fa(a, Picked(c.frames));
            ASSERT_TRUE(log_group.WaitMessage(WJ_MSG_END, 60000));
        }
        const std::vector<Shown> shown = log_a.Distinct();
        ASSERT_EQ(shown.size(), c.frames.size());
        const long long gap = GapMs(shown[shown.size() - 2], shown.back());
        EXPECT_GE(gap, c.at_least_ms);
        EXPECT_LT(gap, c.below_ms);
        group.StopPlay();
        a.StopPlay();
    }
}

TEST(SyncPlay, PauseHoldsAndSingleStepsAdvanceEveryMember)
{
    Group g;
    ASSERT_EQ(g.group.StartPlay(), 0);
    Feeder fa(g.a, Retimed(30, kT0, 80000));
    Feeder fb(g.b, Retimed(30, kT0 + 40000, 80000));
    ASSERT_TRUE(g.log_a.WaitDistinct(3));
    ASSERT_EQ(g.group.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
    EXPECT_EQ(g.group.GetPlayMode(), WJ_MODE_PAUSE);
    // A picture on its way when the pause came is let through: a bounded
    // look lets it arrive, another one proves nothing follows.
    g.log_a.WaitUntil([] { return false; }, 200);
    size_t na = g.log_a.Distinct().size(), nb = g.log_b.Distinct().size();
    const size_t redraws = g.log_a.Count();
    EXPECT_FALSE(g.log_a.WaitUntil(
        [&] { return g.log_a.Distinct().size() > na || g.log_b.Distinct().size() > nb; }, 300));
    EXPECT_GT(g.log_a.Count(), redraws) << "a paused group keeps showing the members' pictures";

    // Each single step shows one more picture, the members in turn, and the
    // group holds again.
    int last_member = -1;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(g.group.SetPlayMode(WJ_MODE_STEP, 1), 0);
        ASSERT_TRUE(g.log_a.WaitUntil(
            [&] { return g.log_a.Distinct().size() + g.log_b.Distinct().size() > na + nb; }));
        EXPECT_FALSE(g.log_a.WaitUntil(
            [&] { return g.log_a.Distinct().size() + g.log_b.Distinct().size() > na + nb + 1; }, 300))
            << "one picture per step";
        const int member = g.log_a.Distinct().size() > na ? 0 : 1;
        EXPECT_NE(member, last_member) << "the members take turns";
        last_member = member;
        na = g.log_a.Distinct().size();
        nb = g.log_b.Distinct().size();
    }
    // Playing on from there reaches every picture in order.
    ASSERT_EQ(g.group.SetPlayMode(WJ_MODE_NORMAL, 1), 0);
    ASSERT_TRUE(g.log_group.WaitMessage(WJ_MSG_END, 20000));
    const std::vector<Shown> shown = Merged(g.log_a, g.log_b);
    ASSERT_EQ(shown.size(), 60u);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].time, shown[i - 1].time + 40000) << i;
}

TEST(SyncPlay, MemberPausedByItsOwnModeHoldsWhileTheOthersPlay)
{
    GroupOf<PacedPlay> g;
    CNetStreamPlay& a = g.a;
    PictureLog& log_a = g.log_a;
    PictureLog& log_b = g.log_b;
    ASSERT_EQ(g.group.StartPlay(), 0);
    Feeder fa(g.a, Retimed(30, kT0, 80000));
    Feeder fb(g.b, Retimed(30, kT0 + 40000, 80000));
    ASSERT_TRUE(log_a.WaitDistinct(3));
    ASSERT_EQ(a.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
    log_a.WaitUntil([] { return false; }, 200);  // a picture already on its way arrives
    // Its own pictures: the held one is shown again, or black once the
    // group's time has passed it.
    auto own = [&] {
        size_t n = 0;
        for (const Shown& x : log_a.Distinct())
            n += x.width == 64;
        return n;
    };
    const size_t na = own();
    const size_t shown = log_a.Count();
    EXPECT_TRUE(log_b.WaitDistinct(30, 20000)) << "the other member plays to its end";
    EXPECT_EQ(own(), na);
    EXPECT_LT(log_a.Count() - shown, 200u) << "the held picture is shown again now and then, not in a loop";
    // Let go, the paused member plays on too.
    ASSERT_EQ(a.SetPlayMode(WJ_MODE_NORMAL, 1), 0);
    EXPECT_TRUE(log_a.WaitUntil([&] { return own() >= 30; }, 20000));
}

TEST(SyncPlay, MembersFarFromTheGroupsTimeShowBlack)
{
    Group g;
    ASSERT_EQ(g.group.StartPlay(), 0);
    // Member b's pictures lie a minute after a's: while a plays, b is black.
    Feeder fa(g.a, Retimed(15, kT0, 40000));
    Feeder fb(g.b, Retimed(3, kT0 + 60000000ull, 40000));
    ASSERT_TRUE(g.log_group.WaitMessage(WJ_MSG_END, 20000));
    const std::vector<Shown> a = g.log_a.Distinct();
    ASSERT_EQ(a.size(), 15u);
    std::vector<Shown> b;
    {
        // Everything b showed, black ones included.
        b = g.log_b.Distinct();
    }
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.front().width, 32) << "the black picture first";
    EXPECT_LE(b.front().luma, 2);
    EXPECT_LT(b.front().at, a.back().at) << "blacked out while the other member played";
    // Then its own pictures, to the last: b's render thread may log that one
    // just after the group's thread reported the end.
    const unsigned long long last = kT0 + 60000000ull + 2 * 40000;
    EXPECT_TRUE(g.log_b.WaitUntil([&] {
        const std::vector<Shown> d = g.log_b.Distinct();
        return !d.empty() && d.back().time == last;
    })) << "then its own pictures";
}

TEST(SyncPlay, IntervalsScaleWithTheMode)
{
    const struct {
        int mode;
        unsigned long long out;
    } cases[] = {{1, 40000}, {3, 40000}, {4, 80000}, {5, 160000}, {6, 320000}, {7, 640000},
                 {16, 20000}, {17, 10000}, {18, 5000}, {19, 2500}, {20, 40000}, {48, 40000}};
    for (const auto& c : cases)
        EXPECT_EQ(CSyncPlay::CalculatePts(40000, c.mode), c.out) << c.mode;
}

}  // namespace
