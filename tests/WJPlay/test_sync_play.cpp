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

struct Group {
    CSyncPlay group;
    CNetStreamPlay a, b;
    PictureLog log_a, log_b, log_group;

    Group()
    {
        log_a.Attach(a);
        log_b.Attach(b);
        group.SetCallbackMessageEx(&PictureLog::OnMessage, &log_group);
        EXPECT_EQ(group.AddSyncPlayInstance(reinterpret_cast<unsigned long>(static_cast<CPlayInstance*>(&a))), 0);
        EXPECT_EQ(group.AddSyncPlayInstance(reinterpret_cast<unsigned long>(static_cast<CPlayInstance*>(&b))), 0);
    }
    ~Group()
    {
        group.StopPlay();
        a.StopPlay();
        b.StopPlay();
    }
};

unsigned long H(CPlayInstance* p) { return reinterpret_cast<unsigned long>(p); }

struct SpeedCase {
    const char* name;
    int mode;
    size_t frames;      // per member
    long long low_ms;   // bounds of the median spacing
    long long high_ms;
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
        const long long median = MedianGapMs(shown);
        EXPECT_GE(median, c.low_ms);
        EXPECT_LE(median, c.high_ms);
        EXPECT_EQ(g.group.GetCurPlayedTime(), kT0 + 40000 + (c.frames - 1) * 80000);
    }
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

TEST(SyncPlay, MemberDestroyedWhilePlayingLeavesTheGroup)
{
    PictureLog log_a, log_b;
    CSyncPlay group;
    CNetStreamPlay a;
    auto* b = new CNetStreamPlay;
    log_a.Attach(a);
    log_b.Attach(*b);
    ASSERT_EQ(group.AddSyncPlayInstance(H(&a)), 0);
    ASSERT_EQ(group.AddSyncPlayInstance(H(b)), 0);
    ASSERT_EQ(group.StartPlay(), 0);
    Feeder fa(a, Retimed(30, kT0, 80000));
    {
        Feeder fb(*b, Retimed(6, kT0 + 40000, 80000), false);
        ASSERT_TRUE(log_b.WaitDistinct(3));
    }
    delete b;  // still a member: the group lets it go first
    EXPECT_EQ(group.Members(), std::vector<CNetStreamPlay*>{&a});
    EXPECT_TRUE(log_a.WaitDistinct(30));
    group.StopPlay();
    a.StopPlay();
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
