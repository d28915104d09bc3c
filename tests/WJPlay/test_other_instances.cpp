// Thumbnails, the network-file instance's flow control and the decode-only
// instance.
#include <gtest/gtest.h>

#include "DecodePlay.h"
#include "ImageDecode.h"
#include "LocalFileThumbnail.h"
#include "NetFilePlay.h"
#include "PlayHarness.h"
#include "sl_task.h"

namespace {

using namespace wjtest;

TEST(Thumbnail, OnePicturePerKeyFrameAtTheRequestedTimes)
{
    // Key frames every 2 s over a minute: the ramp's four key frames in turn.
    std::vector<Bytes> ramp = RampFrames(100), frames;
    // Frame k is the ramp's key frame (k % 4) * 25, taken at kT0 + 2k s, so k = 5 sits at 10 s and
    // shows ramp frame 25.
    for (uint32_t k = 0; k <= 30; ++k) {
        Bytes f = ramp[(k % 4) * 25];
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
        h->FrameNo = k;
        h->Time = kT0 + k * 2000000ull;
        h->Pts = k * 2000000ull;
        frames.push_back(f);
    }
    wjkit::TempDir dir;
    ASSERT_TRUE(wjkit::WriteRecording(dir.file("keys.wf"), frames));
    Thumbs thumbs;
    CLocalFileThumbnail thumb;
    thumb.SetCapturePictureCallback(&Thumbs::On, &thumbs, 1);
    ASSERT_EQ(thumb.OpenPlayFile(dir.file("keys.wf").c_str(), nullptr), 0);
    // Asked before the start: served as soon as it starts.
    thumb.SetCurPlayedTime(kT0 + 10000000);
    // Both requests before the start fall on the key frame at 10 s, and only one picture is
    // expected for them, stamped at that key frame's time.
    thumb.SetCurPlayedTime(kT0 + 10200000);
    ASSERT_EQ(thumb.StartPlay(), 0);
    // Sixty seconds is frame 30, whose picture is ramp frame (30 % 4) * 25 = 50.
    thumb.SetCurPlayedTime(kT0 + 60000000);
    auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (thumbs.Count() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The extra wait gives any unexpected third picture time to arrive before the list is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(thumbs.times, (std::vector<unsigned long long>{kT0 + 10000000, kT0 + 60000000}));
    EXPECT_NEAR(thumbs.lumas[0], RampLuma((5 % 4) * 25), 4);
    EXPECT_NEAR(thumbs.lumas[1], RampLuma((30 % 4) * 25), 4);
    EXPECT_EQ(thumb.StopPlay(), 0);
    unsigned long long b, e;
    // After the stop, the file's time range is no longer reported.
    EXPECT_EQ(thumb.GetPlayFileTimeRange(b, e), -1);
}

TEST(Thumbnail, RefusedTaskLeavesNothingToWaitFor)
{
    CLocalFileThumbnail thumb;
    // The start's task is refused, so StartPlay fails and StopPlay has no worker to wait for.
    sl_task_fail_next(1);
    EXPECT_EQ(thumb.StartPlay(), -1);
    EXPECT_EQ(thumb.StopPlay(), 0);  // returns at once
}

TEST(NetFile, BacklogThenOneCallForMoreData)
{
    std::vector<Bytes> frames;
    for (int round = 0; round < 3; ++round)
        for (Bytes f : RampFrames(100)) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            // Each round is shifted by 100 frame numbers and 4 s, so the three ramps play back to
            // back.
            h->FrameNo += 100 * round;
            h->Time += 4000000ull * round;
            h->Pts += 4000000ull * round;
            frames.push_back(f);
        }
    PictureLog log;
    CNetFilePlay play;
    log.Attach(play);
    std::vector<int> results;
    for (Bytes& f : frames)
        results.push_back(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())));
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i + 1 >= 202 ? -1 : 0) << "frame " << i + 1;
    EXPECT_EQ(play.GetNetPlayBufNum(), 300);
    ASSERT_EQ(play.StartPlay(), 0);
    // Fast play drains the queue until 99 or fewer frames remain, and that is when the call for
    // more data comes.
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST16, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_MORE_DATA, 20000));
    EXPECT_LE(play.GetNetPlayBufNum(), 99);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The queue stays low for the extra 200 ms, yet only one call for more data is expected.
    EXPECT_EQ(log.Messages(WJ_MSG_MORE_DATA), 1);
    play.StopPlay();
}

// Large frames (3 MiB, as a 4K recording at a high bit rate) ask the
// feeder to wait once 100 MiB are queued, long before the queue's drop at
// 200 MiB, and the call for more data comes once half of that is left.
TEST(NetFile, LargeFramesAskForAPauseBeforeAnyIsDropped)
{
    const std::vector<Bytes> ramp = RampFrames(40);
    PictureLog log;
    CNetFilePlay play;
    log.Attach(play);
    const long long frame_bytes = 3ll << 20;
    // With 100 MiB and frames just over 3 MiB, 33 frames fit, so from frame 34 on the call returns
    // -1.
    const long long pause_after = CFrameQueue::kPauseBytes / (frame_bytes + WJ_FRAME_HEAD_LEN) + 1;
    ASSERT_LT(pause_after, static_cast<long long>(ramp.size()));
    for (size_t i = 0; i < ramp.size(); ++i) {
        Bytes f = ramp[i];
        wjkit::PadWithFiller(f, static_cast<size_t>(frame_bytes));
        const int r = play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
        EXPECT_EQ(r, static_cast<long long>(i) + 1 >= pause_after ? -1 : 0) << "frame " << i + 1;
    }
    EXPECT_EQ(play.GetNetPlayBufNum(), static_cast<int>(ramp.size()));  // nothing dropped
    // A null frame of size 0 ends the input, and the wait for WJ_MSG_END below relies on it.
    play.InputNetFrame(nullptr, 0);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST16, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_MORE_DATA));
    // If the resume level is 50 MiB, at most 50 / 3 + 1 = 17 frames are left when more data is
    // asked for.
    EXPECT_LE(play.GetNetPlayBufNum(), CFrameQueue::kResumeBytes / frame_bytes + 1);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    EXPECT_EQ(log.Messages(WJ_MSG_MORE_DATA), 1);
    // Every frame still reaches the picture callback once, even though the feeder was asked to
    // pause.
    EXPECT_EQ(log.SettledDistinct(), ramp.size());
    play.StopPlay();
}

TEST(DecodeOnly, PicturesReachTheCallbackPaced)
{
    PictureLog log;
    CDecodePlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    Feeder feeder(play, RampFrames(12), false);
    ASSERT_TRUE(log.WaitDistinct(10));
    std::vector<Shown> shown = log.Distinct();
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(FrameIndex(shown[i]), static_cast<int>(i));
    // Timing starts at the second picture, so the first one's start-up delay is left out: 10
    // pictures give 8 intervals from shown[1] to shown[9], each expected to be about 40 ms.
    const double spacing =
        std::chrono::duration<double, std::milli>(shown.back().at - shown[1].at).count() / (shown.size() - 2);
    EXPECT_NEAR(spacing, 40, 10);
}

}  // namespace
