// Local file play of MP4 files: a recording of the MP4 writer and a file of
// the ffmpeg command line (read through FFmpeg) both show every picture, in
// order and with the right content.
#include <gtest/gtest.h>

#include "../WJPlay/PlayHarness.h"
#include "LocalFilePlay.h"

namespace {

using namespace wjtest;

TEST(Mp4ReadPlay, OwnAndForeignFilesShowTheirPictures)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = kT0;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    const std::string own = dir.file("own.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(
        own, wjkit::PlanFrames(wjkit::SplitStream(wjkit::ReadFileBytes(wjkit::FixturePath("ramp.h264")),
                                                  wjkit::StreamKind::H264),
                               plan)));

    const struct {
        std::string path;
        unsigned long long t0;  // Time of the first picture
    } cases[] = {
        {own, kT0},
        {wjkit::FixturePath("mp4r_ramp.mp4"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PictureLog log;
        CLocalFilePlay play;
        log.Attach(play);
        ASSERT_EQ(play.OpenPlayFile(c.path.c_str(), nullptr), 0);
        ASSERT_EQ(play.StartPlay(), 0);
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST16, 1), 0);
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END, 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const std::vector<Shown> shown = log.Distinct();
        ASSERT_GE(shown.size(), 95u);
        for (size_t i = 0; i < shown.size(); ++i) {
            const int n = static_cast<int>((shown[i].time - c.t0) / 40000);
            EXPECT_EQ(n, static_cast<int>(i));
            EXPECT_EQ(shown[i].width, 64);
            EXPECT_NEAR(shown[i].luma, RampLuma(n), 4) << i;
        }
        play.StopPlay();
    }
}

}  // namespace
