// Local recording of the play engine into an ".avi" path: the record-file
// factory gives it the AVI container, and the recording reads back whole and
// is an ordinary AVI file to the ffmpeg tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "NetStreamPlay.h"
#include "TestUtil.h"
#include "WJAVIRecordFile.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Fifty video units, each followed by one audio frame stamped i * 40000 µs after the plan's start,
// go to a player with no view that records into an .avi path. The file is then read back and
// decoded by ffmpeg.
TEST(AviEngineRecord, LocalRecordingIntoAnAviPath)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    std::vector<Bytes> units = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    ASSERT_GE(units.size(), 50u);
    // Frame i takes audio bytes i*320 to i*320+319, so plan.audio must hold at least 16000 bytes;
    // nothing here checks that.
    units.resize(50);
    std::vector<Bytes> frames;
    for (size_t i = 0; i < units.size(); ++i) {
        frames.push_back(units[i]);
        wjkit::AudioFrameSpec spec;
        spec.time = plan.start_us + i * 40000;
        spec.frame_no = static_cast<uint32_t>(i);
        frames.push_back(wjkit::MakeAudioFrame(spec, plan.audio.data() + i * 320, 320));
    }

    // The player below is destroyed at the end of its block, before the file is opened again for
    // reading.
    const std::string path = dir.file("rec.avi");
    {
        CNetStreamPlay play;  // no view: frames are recorded only
        WJFILE_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.record_path = path.c_str();
        ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
        for (Bytes& f : frames)
            ASSERT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())), 0);
        unsigned long long b = 0, e = 0;
        ASSERT_EQ(play.StopLocalRecord(b, e), 0);
        EXPECT_EQ(b, plan.start_us);
    }

    CWJAVIRecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    // False means the file was read by the library's own AVI reader, not through FFmpeg.
    EXPECT_FALSE(f.UsesFFmpeg());
    Bytes buf(1 << 20);
    size_t video = 0, audio = 0;
    for (;;) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        // Audio frames are only counted. Every other frame must match, in order, the number and
        // time of the video unit fed at that place.
        if (h->FrameType == 'A') {
            ++audio;
        } else {
            ASSERT_LT(video, units.size());
            const __WJ_FRAME_S__* in = reinterpret_cast<const __WJ_FRAME_S__*>(units[video].data());
            EXPECT_EQ(h->FrameNo, in->FrameNo);
            EXPECT_EQ(h->Time, in->Time);
            ++video;
        }
    }
    EXPECT_EQ(video, units.size());
    EXPECT_EQ(audio, 2 * units.size());  // each sound frame holds two packs

    std::string err;
    // At level error ffmpeg prints only errors, and 2>&1 sends them into the pipe, so any text
    // read means a decoding problem.
    FILE* p = popen(("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), p)) > 0)
        err.append(chunk, n);
    pclose(p);
    EXPECT_EQ(err, "");
}

}  // namespace
