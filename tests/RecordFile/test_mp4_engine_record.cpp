// Local recording into ".mp4" through the play engine: an H.264 stream with
// G.711 sound fed in as network frames becomes a file that other readers take.
#include <gtest/gtest.h>

#include <cstring>

#include "FrameBuilder.h"
#include "NetStreamPlay.h"
#include "TestUtil.h"
#include "test_mp4_util.h"

namespace {

using namespace mp4test;

TEST(EngineRecord, H264WithAlawIntoMp4)
{
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    std::vector<Bytes> frames = wjkit::PlanFrames(
        wjkit::SplitStream(wjkit::ReadFileBytes(wjkit::FixturePath("h264.h264")), wjkit::StreamKind::H264), plan);
    ASSERT_FALSE(frames.empty());
    // The recording starts at the first key frame.
    int video = 0, audio = 0;
    bool started = false;
    for (const Bytes& f : frames) {
        started = started || f[4] == 'I';
        if (started)
            (f[4] == 'A' ? audio : video)++;
    }

    const std::string path = dir.file("rec.mp4");
    {
        CNetStreamPlay play;  // no view, no callback: frames are recorded only
        WJFILE_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.record_path = path.c_str();
        ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
        for (Bytes& f : frames)
            play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
        unsigned long long b = 0, e = 0;
        ASSERT_EQ(play.StopLocalRecord(b, e), 0);
        EXPECT_EQ(b, plan.start_us);
    }
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_EQ(Probe(path, "-select_streams v -show_entries stream=codec_name,nb_frames"),
              "h264," + std::to_string(video) + "\n");
    EXPECT_EQ(Probe(path, "-select_streams a -show_entries stream=codec_name,sample_rate"), "pcm_alaw,8000\n");
    const std::string packets = Probe(path, "-select_streams a -count_packets -show_entries stream=nb_read_packets");
    EXPECT_EQ(std::stoi(packets), audio);
}

}  // namespace
