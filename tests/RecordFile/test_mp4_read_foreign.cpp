// MP4 files of the ffmpeg command line through the MP4 record file: plain
// files through FFmpeg, fragmented ones through the system's own reader.
// Every picture decodes, also with a decoder opened at a key frame after a
// seek; frame times and time ranges agree with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "FFmpegDecoderBase.h"
#include "TestUtil.h"
#include "VideoDecodeWrapper.h"
#include "WJMP4RecordFile.h"
#include "test_mp4_util.h"

namespace {

using namespace mp4test;

const __WJ_FRAME_S__* head_of(const Bytes& b) { return reinterpret_cast<const __WJ_FRAME_S__*>(b.data()); }

std::vector<Bytes> read_n(CBaseRecordFile& f, size_t n = 1000000)
{
    std::vector<Bytes> out;
    Bytes buf(CBaseRecordFile::kScratchFrameBytes);
    while (out.size() < n) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        EXPECT_EQ(static_cast<size_t>(len), 40u + head_of(buf)->FrameSize);
        out.emplace_back(buf.begin(), buf.begin() + len);
    }
    return out;
}

// The video packets' times in microseconds, as ffprobe gives them.
std::vector<long long> probe_times(const std::string& path)
{
    std::istringstream in(Probe(path, "-select_streams v -show_entries packet=pts_time"));
    std::vector<long long> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1e6));
    return out;
}

bool starts_with_start_code(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

TEST(Mp4ReadForeign, EveryPictureDecodesAndTimesAgreeWithFFprobe)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        bool ffmpeg;
        uint8_t video_code;
        int audio_code;  // -1: no sound
    } cases[] = {
        {"mp4r_h264_aac.mp4", true, WJ_VCODEC_H264_1, WJ_ACODEC_AAC},
        {"mp4r_h265.mp4", true, WJ_VCODEC_H265_7, -1},
        {"mp4r_mjpeg.mp4", true, WJ_VCODEC_MJPEG, -1},
        {"mp4r_qt600.mp4", true, WJ_VCODEC_H264_1, -1},
        {"mp4r_frag_hvc1.mp4", true, WJ_VCODEC_H265_7, -1},
        {"mp4r_frag.mp4", false, WJ_VCODEC_H264, WJ_ACODEC_AAC},
        {"mp4r_frag_moof.mp4", false, WJ_VCODEC_H264, WJ_ACODEC_AAC},
        {"mp4r_frag_hev1.mp4", false, WJ_VCODEC_H265, -1},
        {"mp4r_frag_mjpeg.mp4", false, WJ_VCODEC_MJPEG_4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = wjkit::FixturePath(c.fixture);
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        EXPECT_EQ(static_cast<CWJMP4RecordFile*>(f.get())->UsesFFmpeg(), c.ffmpeg);

        const std::vector<long long> probed = probe_times(path);
        ASSERT_EQ(probed.size(), 50u);
        unsigned long long begin = 1, end = 0;
        ASSERT_EQ(f->GetTimeRange(begin, end), 0);
        EXPECT_EQ(begin, 0u);
        EXPECT_NEAR(static_cast<double>(end), static_cast<double>(probed.back()), 40000.0);

        VideoDecodeWrapper decoder;
        __WJ_DEC_FRAME_S__ out;
        int videos = 0, pictures = 0, sounds = 0;
        for (const Bytes& fr : read_n(*f)) {
            Bytes copy = fr;
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(copy.data());
            if (h->FrameType == 'A') {
                EXPECT_EQ(h->EncodeType, c.audio_code);
                EXPECT_EQ(h->AudioHead.SampleRate, 8000u);
                ++sounds;
                continue;
            }
            ASSERT_EQ(h->EncodeType, c.video_code);
            EXPECT_EQ(h->VideoHead.Width, 320);
            EXPECT_EQ(h->VideoHead.Height, 240);
            ASSERT_LT(static_cast<size_t>(videos), probed.size());
            EXPECT_NEAR(static_cast<double>(h->Time), static_cast<double>(probed[static_cast<size_t>(videos)]), 1000.0)
                << videos;
            EXPECT_EQ(h->Pts, h->Time);
            // A key frame every second; every Motion-JPEG picture is one.
            EXPECT_EQ(h->FrameType, videos % 25 == 0 || wj_is_mjpeg_codec(h->EncodeType) ? 'I' : 'P') << videos;
            if (wj_is_annexb_codec(h->EncodeType)) {
                EXPECT_TRUE(starts_with_start_code(wj_frame_payload(h)));
            }
            ++videos;
            const int r = decoder.Decode(h, &out, true);
            ASSERT_TRUE(r == 0 || r == -3) << r << " at " << videos;
            pictures += r == 0;
        }
        while (decoder.Drain(&out) == 0)
            ++pictures;
        EXPECT_EQ(videos, 50);
        EXPECT_EQ(pictures, videos);
        EXPECT_EQ(sounds > 0, c.audio_code > 0);

        // After a seek (by time; by key-frame index, which counts seconds when
        // FFmpeg reads the file), a decoder that has seen nothing else shows
        // the key frame there.
        EXPECT_EQ(f->GetKeyFrameCount(), c.ffmpeg ? 0 : wj_is_mjpeg_codec(c.video_code) ? 50 : 2);
        for (int by_index = 0; by_index < 2; ++by_index) {
            SCOPED_TRACE(by_index ? "by key-frame index" : "by time");
            const int key = wj_is_mjpeg_codec(c.video_code) && !c.ffmpeg ? 25 : 1;
            ASSERT_EQ(by_index ? f->SeekByKeyFrameIndex(key) : f->SeekByTime(1000000), 0);
            std::vector<Bytes> after = read_n(*f, 3);
            ASSERT_FALSE(after.empty());
            size_t k = 0;
            while (k + 1 < after.size() && head_of(after[k])->FrameType == 'A')
                ++k;
            Bytes key_frame = after[k];
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(key_frame.data());
            EXPECT_EQ(h->FrameType, 'I');
            EXPECT_NEAR(static_cast<double>(h->Time), static_cast<double>(probed[25]), 1000.0);
            VideoDecodeWrapper fresh;
            int r = fresh.Decode(h, &out, false);
            if (r == -3)
                r = fresh.Drain(&out);
            EXPECT_EQ(r, 0);
        }
    }
}

// The ramp with B-frames as x264 codes it by default: every picture comes
// in file order with the presentation time ffprobe gives it (from FFmpeg,
// or decode time plus composition offset from the fragments), and the time
// range ends with the last picture shown, which is not the last one stored.
// Where runs carry negative offsets, ffprobe shifts every time by the
// largest of them so that none is before its decode time; the reader keeps
// decode time plus offset: the same times less that shift. Negative offsets
// are read as such also in runs of version 0 (which only version 1 allows,
// but writers make and players read): the fragmented file with negative
// offsets made again with its runs' version set to 0 reads as before.
TEST(Mp4ReadForeign, BFramesComeWithTheirPresentationTimes)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        bool ffmpeg;
        long long shift;  // ffprobe's time less the reader's
        bool version0;    // read with every "trun" made version 0
    } cases[] = {{"bf_ramp.mp4", true, 0, false},
                 {"bf_ramp_frag.mp4", false, 0, false},
                 {"bf_ramp_frag_v1.mp4", false, 80000, false},
                 {"bf_ramp_frag_v1.mp4", false, 80000, true}};
    wjkit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.version0 ? " with version 0 runs" : ""));
        std::string path = wjkit::FixturePath(c.fixture);
        if (c.version0) {
            Bytes file = wjkit::ReadFileBytes(path);
            size_t runs = 0;
            for (size_t i = 4; i + 5 <= file.size(); ++i)
                if (std::memcmp(&file[i], "trun", 4) == 0 && be32(&file[i - 4]) >= 20) {
                    EXPECT_EQ(file[i + 4], 1);
                    file[i + 4] = 0;
                    ++runs;
                }
            ASSERT_EQ(runs, 4u);
            path = dir.file("frag_v0.mp4");
            ASSERT_TRUE(wjkit::WriteFileBytes(path, file));
        }
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        EXPECT_EQ(static_cast<CWJMP4RecordFile*>(f.get())->UsesFFmpeg(), c.ffmpeg);
        const std::vector<long long> probed = probe_times(path);
        ASSERT_EQ(probed.size(), 100u);
        const std::vector<Bytes> frames = read_n(*f);
        ASSERT_EQ(frames.size(), probed.size());
        bool reordered = false;
        for (size_t i = 0; i < frames.size(); ++i) {
            const __WJ_FRAME_S__* h = head_of(frames[i]);
            EXPECT_EQ(static_cast<long long>(h->Time), probed[i] - c.shift) << i;
            EXPECT_EQ(h->Pts, h->Time) << i;
            reordered = reordered || (i > 0 && h->Time < head_of(frames[i - 1])->Time);
        }
        EXPECT_TRUE(reordered) << "the fixture has no B-frames";
        const long long last = *std::max_element(probed.begin(), probed.end()) - c.shift;
        unsigned long long begin = 1, end = 0;
        ASSERT_EQ(f->GetTimeRange(begin, end), 0);
        EXPECT_EQ(begin, 0u);
        if (c.ffmpeg)
            EXPECT_NEAR(static_cast<double>(end), static_cast<double>(last), 40000.0);
        else
            EXPECT_EQ(static_cast<long long>(end), last);
    }
}

// The shared FFmpeg reader over bytes in memory gives the frames it gives
// for the file, seeks alike, and refuses bytes of no container.
TEST(Mp4ReadForeign, FFmpegReaderFromMemoryReadsAsFromTheFile)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const std::string path = wjkit::FixturePath("mp4r_h264_aac.mp4");
    const Bytes bytes = wjkit::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    auto read_all = [](CFFmpegRecordReader& r) {
        std::vector<Bytes> out;
        Bytes buf(CBaseRecordFile::kScratchFrameBytes);
        for (;;) {
            int len = static_cast<int>(buf.size());
            if (r.ReadFrame(buf.data(), len) != 0)
                return out;
            out.emplace_back(buf.begin(), buf.begin() + len);
        }
    };
    WJFFmpegReaderOptions options;
    CFFmpegRecordReader from_file(options), from_memory(options);
    ASSERT_EQ(from_file.Open(path.c_str()), 0);
    ASSERT_EQ(from_memory.OpenMemory(bytes.data(), bytes.size()), 0);
    const std::vector<Bytes> want = read_all(from_file);
    ASSERT_GT(want.size(), 10u);
    EXPECT_TRUE(read_all(from_memory) == want);
    ASSERT_EQ(from_file.Seek(1000000), 0);
    ASSERT_EQ(from_memory.Seek(1000000), 0);
    EXPECT_TRUE(read_all(from_memory) == read_all(from_file));

    CFFmpegRecordReader junk(options);
    const Bytes noise(4096, 0x5A);
    EXPECT_EQ(junk.OpenMemory(noise.data(), noise.size()), -1);
    EXPECT_FALSE(junk.IsOpen());
}

}  // namespace
