// Real play without a view: H.264 decoded and paced into a picture callback.
#include <gtest/gtest.h>

#include <numeric>

#include "MonotonicClock.h"
#include "PlayHarness.h"
#include "PlayTimeLine.h"
#include "WJTiming.h"

namespace {

using namespace wjtest;

// A paced instance that tells the due time its time line gave the picture
// being drawn: nothing moves the line while a render step runs.
class DuePlay : public PacedPlay {
public:
    unsigned long long DueUs()
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return m_timeline.last_due;
    }
};

// A distinct picture as its render step took it up: its Time, the due time
// the engine gave it and when it came (monotonic us).
struct Placed {
    unsigned long long time, due_us, at_us;
};

// The pictures a DuePlay draws, from its before-render callback (which lets
// each one on to the picture callback).
class DueLog {
public:
    void Attach(DuePlay& play)
    {
        play_ = &play;
        WJPlayManyCallbacksParam block = {};
        block.user = this;
        block.before_render = &DueLog::OnPicture;
        play.RegisterManyCallbacks(&block);
    }
    std::vector<Placed> Copy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return placed_;
    }
    template <typename Done>
    bool WaitUntil(Done done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [&] { return done(placed_); });
    }

private:
    static int OnPicture(__WJ_PICTURE_S__* picture, void* user, void*)
    {
        const unsigned long long at = wj_monotonic_us();
        DueLog* self = static_cast<DueLog*>(user);
        const unsigned long long due = self->play_->DueUs();
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->placed_.empty() || self->placed_.back().time != picture->head.Time) {
            self->placed_.push_back(Placed{picture->head.Time, due, at});
            self->cond_.notify_all();
        }
        return 1;
    }

    DuePlay* play_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Placed> placed_;
};

// Steps between pictures that followed each other in the stream (40 ms of
// Time apart) placed on the line exactly `interval_us` apart: on time.
size_t OnTimeSteps(const std::vector<Placed>& placed, unsigned long long interval_us)
{
    size_t n = 0;
    for (size_t i = 1; i < placed.size(); ++i)
        n += placed[i].time - placed[i - 1].time == 40000 && placed[i].due_us - placed[i - 1].due_us == interval_us;
    return n;
}

// The pace of the engine's own time line, whatever the load: a picture
// whose step was decided late (the machine busy) restarts the line at that
// moment, at least the on-time margin after its due time, so the step before
// it grows; no step is ever shorter than the interval of one picture, and
// none between pictures that followed each other lies between the interval
// and the margin beyond it. No picture is drawn before its due time (less
// what the timer runs early and the on-time margin).
void ExpectPacedAt(const std::vector<Placed>& placed, unsigned long long interval_us, const char* what)
{
    const unsigned long long early_us =
        CPlayTimeLine::kOnTimeUs + 1000ull * (static_cast<unsigned long long>(wj_timing().timer_window_ms) + 1);
    for (size_t i = 1; i < placed.size(); ++i) {
        const unsigned long long step = placed[i].due_us - placed[i - 1].due_us;
        EXPECT_GE(step, interval_us) << what << " picture " << i;
        if (placed[i].time - placed[i - 1].time == 40000 && step != interval_us)
            EXPECT_GE(step, interval_us + CPlayTimeLine::kOnTimeUs) << what << " picture " << i;
        EXPECT_GE(placed[i].at_us + early_us, placed[i].due_us) << what << " picture " << i;
    }
}

TEST(HeadlessPlay, PicturesInOrderThenOneEndMessage)
{
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    std::vector<Bytes> frames = RampFrames(25);
    {
        Feeder feeder(play, frames);
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Shown> shown = log.Distinct();
    ASSERT_GE(shown.size(), 23u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(FrameIndex(shown[i]), static_cast<int>(i)) << i;
        EXPECT_NEAR(shown[i].luma, RampLuma(FrameIndex(shown[i])), 4) << i;
        EXPECT_EQ(shown[i].width, 64);
    }
    EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
    EXPECT_EQ(play.GetCurPlayedTime(), shown.back().time);
    EXPECT_EQ(play.StopPlay(), 0);
    EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
}

struct SpeedCase {
    int mode;
    int value;
    unsigned long long interval_us;  // between pictures 40 ms apart in the stream
    size_t pictures;
};

// The speed sets the pace of the time line. The wait goes on until a
// picture was placed on time after the one before it, however many a busy
// machine made late first (the ramp has 100).
TEST(HeadlessPlay, SpacingFollowsTheSpeed)
{
    // Normal speed, x4 with every frame decoded, and 1/4.
    const SpeedCase cases[] = {{1, 1, 40000, 20}, {17, 1, 10000, 40}, {5, 0, 160000, 7}};
    for (const SpeedCase& c : cases) {
        const std::string what = "mode " + std::to_string(c.mode);
        PictureLog log;  // both outlive the instance that calls them
        DueLog dues;
        DuePlay play;
        log.Attach(play);
        dues.Attach(play);
        ASSERT_EQ(play.StartPlay(), 0);
        ASSERT_EQ(play.SetPlayMode(c.mode, c.value), 0);
        Feeder feeder(play, RampFrames(), false);
        ASSERT_TRUE(dues.WaitUntil([&c](const std::vector<Placed>& p) {
            return p.size() >= c.pictures && OnTimeSteps(p, c.interval_us) > 0;
        })) << what;
        ExpectPacedAt(dues.Copy(), c.interval_us, what.c_str());
        EXPECT_EQ(play.GetPlayMode(), c.mode);
    }
}

TEST(HeadlessPlay, PauseHoldsAndSingleStepsShowOnePictureEach)
{
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    Feeder feeder(play, RampFrames(60), false);
    ASSERT_TRUE(log.WaitDistinct(5));
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
    const size_t paused = log.SettledDistinct();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a late picture would be a fault
    EXPECT_EQ(log.Distinct().size(), paused);
    const int at_pause = FrameIndex(log.Distinct().back());
    for (int step = 1; step <= 3; ++step) {
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_STEP, 0), 0);
        ASSERT_TRUE(log.WaitDistinct(paused + step)) << step;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(log.Distinct().size(), paused + step) << step;
        EXPECT_EQ(FrameIndex(log.Distinct().back()), at_pause + step);
        EXPECT_EQ(play.GetPlayMode(), WJ_MODE_PAUSE);
    }
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 0), 0);
    EXPECT_TRUE(log.WaitDistinct(paused + 10));
}

// No render step runs while a paused or ended instance has nothing to do;
// what a step serves wakes it.
TEST(HeadlessPlay, PausedAndEndedInstancesRunNoRenderStepUntilSomethingWakesThem)
{
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    wjkit::TempDir dir;
    // Steps once the instance has none scheduled, over a quiet period in
    // which it must run none (several re-check periods).
    auto idle_steps = [&play, &log](const char* what) {
        EXPECT_TRUE(log.WaitUntil([&] { return !play.RenderPending(); })) << what;
        const unsigned long long steps = play.RenderSteps();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(play.RenderSteps(), steps) << what;
        EXPECT_FALSE(play.RenderPending()) << what;
        return steps;
    };
    ASSERT_EQ(play.StartPlay(), 0);
    {
        Feeder feeder(play, RampFrames(30), true);
        ASSERT_TRUE(log.WaitDistinct(5));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        const size_t paused = log.SettledDistinct();
        unsigned long long steps = idle_steps("paused");

        // A snapshot request is served by a step.
        const std::string path = dir.file("paused.bmp");
        _CapturePictureParamEx_ param = {path.c_str()};
        ASSERT_EQ(play.CapturePictureEx(&param), 0);
        EXPECT_GT(play.RenderSteps(), steps);
        steps = idle_steps("after the snapshot");

        // A single step shows one picture, then the instance rests again.
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_STEP, 0), 0);
        ASSERT_TRUE(log.WaitDistinct(paused + 1));
        EXPECT_GT(play.RenderSteps(), steps);
        idle_steps("after a single step");
        EXPECT_EQ(log.Distinct().size(), paused + 1);

        // Play goes on to the end.
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 0), 0);
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    }
    EXPECT_EQ(log.Distinct().size(), 30u);
    idle_steps("ended");
    const std::string path = dir.file("ended.bmp");
    _CapturePictureParamEx_ param = {path.c_str()};
    EXPECT_EQ(play.CapturePictureEx(&param), 0);
}

// Without presentation times the pictures are paced 40 ms apart.
TEST(HeadlessPlay, PresentationTimesAllZeroStillPlayPaced)
{
    PictureLog log;  // both outlive the instance that calls them
    DueLog dues;
    DuePlay play;
    log.Attach(play);
    dues.Attach(play);
    std::vector<Bytes> frames = RampFrames();
    for (Bytes& f : frames)
        reinterpret_cast<__WJ_FRAME_S__*>(f.data())->Pts = 0;
    ASSERT_EQ(play.StartPlay(), 0);
    Feeder feeder(play, frames, false);
    ASSERT_TRUE(dues.WaitUntil(
        [](const std::vector<Placed>& p) { return p.size() >= 15 && OnTimeSteps(p, 40000) > 0; }));
    ExpectPacedAt(dues.Copy(), 40000, "zero");
}

TEST(HeadlessPlay, KeyFramesOnlyAtFastSpeed)
{
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 0), 0);  // value 0: 'I' and 'V' only
    {
        Feeder feeder(play, RampFrames(100));
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const Shown& s : log.Distinct())
        EXPECT_EQ(FrameIndex(s) % 25, 0) << FrameIndex(s);
    EXPECT_GE(log.Distinct().size(), 3u);
}

TEST(HeadlessPlay, RestartKeepsTheModeAndDropsTheQueue)
{
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_SLOW2, 0), 0);
    Feeder feeder(play, RampFrames(30), false);
    feeder.Join();
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_RESTART, 0), 0);
    EXPECT_EQ(play.GetPlayMode(), WJ_MODE_SLOW2);
    EXPECT_EQ(play.GetNetPlayBufNum(), 0);
}

// The many-callbacks block with only its before-render callback.
void register_before_render(CNetStreamPlay& play, WJPlayBeforeRenderCallback callback)
{
    WJPlayManyCallbacksParam block;
    std::memset(&block, 0, sizeof(block));
    block.before_render = callback;
    play.RegisterManyCallbacks(&block);
}

int before_render_result = 1;
int before_render(__WJ_PICTURE_S__*, void*, void*)
{
    return before_render_result;
}

TEST(HeadlessPlay, BeforeRenderCallbackSkipsOrFails)
{
    for (int result : {0, 5}) {
        CNetStreamPlay::s_lack_resource = 0;
        before_render_result = result;
        PictureLog log;  // outlives the instance that calls it
        PacedPlay play;
        log.Attach(play);
        register_before_render(play, before_render);
        ASSERT_EQ(play.StartPlay(), 0);
        Feeder feeder(play, RampFrames(10), false);
        feeder.Join();
        if (result == 0) {
            EXPECT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() > kT0; })) << "the played time goes on";
            EXPECT_EQ(CNetStreamPlay::s_lack_resource.load(), 0);
        } else {
            EXPECT_TRUE(log.WaitUntil([&] { return CNetStreamPlay::s_lack_resource.load() > 0; }));
        }
        EXPECT_EQ(log.Count(), 0u) << result;
        play.StopPlay();
    }
}

int paint_white(__WJ_PICTURE_S__* picture, void*, void*)
{
    std::memset(picture->dec.y, 235, size_t(picture->dec.y_stride) * picture->dec.height);
    return 1;
}

TEST(HeadlessPlay, WhatABeforeRenderCallbackPaintsReachesThePictureCallback)
{
    // The picture callback's image is made ahead, on the decoding worker,
    // only while nothing may change the picture before it is handed on.
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    register_before_render(play, paint_white);
    ASSERT_EQ(play.StartPlay(), 0);
    Feeder feeder(play, RampFrames(10), false);
    feeder.Join();
    ASSERT_TRUE(log.WaitDistinct(10));
    for (const Shown& s : log.Distinct())
        EXPECT_EQ(s.luma, 255) << FrameIndex(s);
}

int grey_decoder(const __WJ_FRAME_S__* frame, __WJ_PICTURE_S__* out, void*, int uv_stride)
{
    const int w = frame->VideoHead.Width, h = frame->VideoHead.Height;
    std::memset(out->dec.y, 126, size_t(w) * h);
    std::memset(out->dec.u, 128, size_t(uv_stride) * ((h + 1) / 2));
    std::memset(out->dec.v, 128, size_t(uv_stride) * ((h + 1) / 2));
    return 0;
}

TEST(HeadlessPlay, ApplicationDecodeCallbackReplacesTheDecoder)
{
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    log.Attach(play);
    WJPlayManyCallbacksParam block;
    std::memset(&block, 0, sizeof(block));
    block.video_decode = grey_decoder;
    play.RegisterManyCallbacks(&block);
    ASSERT_EQ(play.StartPlay(), 0);
    Feeder feeder(play, RampFrames(10), false);
    ASSERT_TRUE(log.WaitDistinct(5));
    for (const Shown& s : log.Distinct())
        EXPECT_NEAR(s.luma, RampLuma(0) + (126 - 20) * 255 / 219, 3);
}

std::vector<uint8_t> bmp_4x4(bool top_down, int compression = 0)
{
    std::vector<uint8_t> b(54 + 4 * 4 * 3, 0);
    b[0] = 'B';
    b[1] = 'M';
    int32_t w = 4, h = top_down ? -4 : 4, planes = 1, bits = 24;
    std::memcpy(&b[18], &w, 4);
    std::memcpy(&b[22], &h, 4);
    std::memcpy(&b[26], &planes, 2);
    std::memcpy(&b[28], &bits, 2);
    std::memcpy(&b[30], &compression, 4);
    for (int i = 54; i < static_cast<int>(b.size()); ++i)
        b[i] = 200;
    return b;
}

TEST(HeadlessPlay, BackgroundPictureAtTheEnd)
{
    for (bool top_down : {true, false}) {
        PictureLog log;  // outlives the instance that calls it
        PacedPlay play;
        std::vector<uint8_t> bmp = bmp_4x4(top_down);
        PictureCallbackParam p = {&PictureLog::OnPicture, &log, bmp.data(), static_cast<int>(bmp.size())};
        play.RegisterPictureCallback(&p);
        ASSERT_EQ(play.InputNetFrame(nullptr, 0), 0);  // the end marker shows the background
        auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (log.Count() == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Distinct()[0].width, 4);
        EXPECT_NEAR(log.Distinct()[0].luma, 200, 3);
        EXPECT_EQ(play.GetNetPlayBufNum(), 0);
    }
    // A compressed BMP is refused: no background, the end marker is queued.
    PictureLog log;  // outlives the instance that calls it
    PacedPlay play;
    std::vector<uint8_t> bmp = bmp_4x4(true, 1);
    PictureCallbackParam p = {&PictureLog::OnPicture, &log, bmp.data(), static_cast<int>(bmp.size())};
    play.RegisterPictureCallback(&p);
    ASSERT_EQ(play.InputNetFrame(nullptr, 0), 0);
    EXPECT_EQ(play.GetNetPlayBufNum(), 1);
    // A BMP shorter than its header says is refused too.
    std::vector<uint8_t> short_bmp = bmp_4x4(true);
    short_bmp.resize(60);
    PictureCallbackParam q = {&PictureLog::OnPicture, &log, short_bmp.data(), static_cast<int>(short_bmp.size())};
    play.RegisterPictureCallback(&q);
    ASSERT_EQ(play.InputNetFrame(nullptr, 0), 0);
    EXPECT_EQ(play.GetNetPlayBufNum(), 2);
}

TEST(HeadlessPlay, LiveStreamShowsPicturesAsTheyCome)
{
    PictureLog log;
    CNetStreamPlay play;
    log.Attach(play);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), -1);  // real time refuses modes
    ASSERT_EQ(play.StartPlay(), 0);
    std::vector<Bytes> frames = RampFrames(30);
    for (Bytes& f : frames) {
        ASSERT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(log.WaitDistinct(25));
    for (const Shown& s : log.Distinct())
        EXPECT_NEAR(s.luma, RampLuma(FrameIndex(s)), 4);
    WJPlayFrameInfo info;
    EXPECT_EQ(play.GetNetFrameInfo(&info), 0);
}

TEST(HeadlessPlay, ShortageMessageOnceForAllInstancesUntilTheyStop)
{
    CNetStreamPlay::s_lack_resource = 0;
    CNetStreamPlay::s_has_send_to_app = 0;
    PictureLog la, lb;
    PacedPlay a, b;
    la.Attach(a);
    lb.Attach(b);
    a.StartPlay();
    b.StartPlay();
    std::vector<Bytes> frames = RampFrames(3);
    CNetStreamPlay::s_lack_resource = 1;  // as after a failed allocation
    for (CNetStreamPlay* p : {static_cast<CNetStreamPlay*>(&a), static_cast<CNetStreamPlay*>(&b)})
        for (Bytes& f : frames)
            EXPECT_EQ(p->InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())), 0);
    EXPECT_EQ(la.Messages(WJ_MSG_NO_RESOURCE) + lb.Messages(WJ_MSG_NO_RESOURCE), 1);
    EXPECT_EQ(a.GetNetPlayBufNum(), 0);  // nothing queued while short...
    EXPECT_EQ(a.InputNetFrame(nullptr, 0), 0);
    EXPECT_TRUE(la.WaitMessage(WJ_MSG_END, 5000));  // ...but the end goes through
    a.StopPlay();
    EXPECT_EQ(CNetStreamPlay::s_lack_resource.load(), 1);
    b.StopPlay();
    EXPECT_EQ(CNetStreamPlay::s_lack_resource.load(), 0);  // the last stop clears it
    b.StartPlay();
    CNetStreamPlay::s_lack_resource = 1;
    b.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(frames[0].data()), static_cast<int>(frames[0].size()));
    EXPECT_EQ(lb.Messages(WJ_MSG_NO_RESOURCE) + la.Messages(WJ_MSG_NO_RESOURCE), 2);
    b.StopPlay();
}

}  // namespace
