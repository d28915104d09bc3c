// A stream whose pictures change size twice and codec once, with B-frames:
// a recording played from a file and the same frames fed as a network
// stream show every picture once, in order, at its size; before, the
// pictures the old decoder held back for reordering were lost with it at
// each change. A picture at a time in each part has that part's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalFilePlay.h"
#include "PlayHarness.h"

namespace {

using namespace wjtest;

const size_t kPerPart = 50;

// Every picture of the recording once, in order, 40 ms apart, at its part's
// size and with its brightness.
void ExpectEveryPicture(const std::vector<Shown>& shown)
{
    ASSERT_EQ(shown.size(), 4 * kPerPart);
    for (size_t n = 0; n < shown.size(); ++n) {
        const wjkit::RampPart& part = wjkit::kChangingRampParts[n / kPerPart];
        EXPECT_EQ(shown[n].time, kT0 + n * 40000ull) << "picture " << n;
        EXPECT_EQ(shown[n].width, part.width) << "picture " << n;
        EXPECT_EQ(shown[n].height, part.height) << "picture " << n;
        EXPECT_NEAR(shown[n].luma, RampLuma(static_cast<int>(n % kPerPart)), 4) << "picture " << n;
    }
}

class StreamChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        frames_ = wjkit::ChangingRampFrames(kPerPart, kT0);
        ASSERT_EQ(frames_.size(), 4 * kPerPart);
    }

    std::vector<Bytes> frames_;
    wjkit::TempDir dir_;
};

TEST_F(StreamChanges, ARecordingShowsEveryPictureOnce)
{
    for (const char* name : {"changes.wf", "changes.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames_));
        PictureLog log;
        CLocalFilePlay play;
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, path, &shown));
        ASSERT_NO_FATAL_FAILURE(ExpectEveryPicture(shown));
        EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
        // A picture at a time in the middle of each part: that part's size.
        for (size_t part = 0; part < 4; ++part) {
            ImageSink sink;
            IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 1, &sink, &sink};
            ASSERT_EQ(play.GetPosImage(kT0 + (part * kPerPart + kPerPart / 2) * 40000ull, nullptr, &info), 0);
            EXPECT_EQ(sink.width, wjkit::kChangingRampParts[part].width) << "part " << part;
        }
        play.StopPlay();
    }
}

TEST_F(StreamChanges, AStreamFedFromTheNetworkShowsEveryPictureOnce)
{
    PictureLog log;
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    Feeder feeder(play, frames_);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    log.SettledDistinct();
    feeder.Join();
    ASSERT_NO_FATAL_FAILURE(ExpectEveryPicture(log.Distinct()));
    play.StopPlay();
}

}  // namespace
