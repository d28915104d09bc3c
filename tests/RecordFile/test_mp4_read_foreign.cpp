// MP4 files of the ffmpeg command line through the MP4 record file: plain
// files through FFmpeg, fragmented ones through the system's own reader.
// Every picture decodes, also with a decoder opened at a key frame after a
// seek; frame times and time ranges agree with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// Seconds as ffprobe writes them, in microseconds.
long long micros_of(const std::string& seconds) { return std::llround(std::strtod(seconds.c_str(), nullptr) * 1e6); }

// The times in microseconds ffprobe gives for the video's packets
// ("packet", in file order) or for the pictures it shows ("frame": decoded,
// those left out not counted, in the order it shows them).
std::vector<long long> probe_times(const std::string& path, const std::string& of = "packet")
{
    std::istringstream in(Probe(path, "-select_streams v -show_entries " + of + "=pts_time"));
    std::vector<long long> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(micros_of(line));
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

// A packet as ffprobe gives it: sound or picture, presentation time
// (microseconds), key frame, and marked to be left out (before the start of
// an edit list).
struct ProbedPacket {
    bool video;
    long long pts;
    bool key, discard;
};

// Every packet of a file's first sound and picture streams, in file order.
std::vector<ProbedPacket> probe_packets(const std::string& path)
{
    std::istringstream in(Probe(path, "-show_entries packet=codec_type,pts_time,flags"));
    std::vector<ProbedPacket> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, pts, flags;
        if (!std::getline(fields, type, ',') || !std::getline(fields, pts, ',') || !std::getline(fields, flags, ','))
            continue;
        out.push_back({type == "video", micros_of(pts), flags.find('K') != std::string::npos,
                       flags.find('D') != std::string::npos});
    }
    return out;
}

// The brightness at the centre of each 64x64 picture of an I420 file.
std::vector<int> centre_lumas(const Bytes& yuv)
{
    std::vector<int> out;
    for (size_t at = 0; at + 64 * 64 * 3 / 2 <= yuv.size(); at += 64 * 64 * 3 / 2)
        out.push_back(yuv[at + 32 * 64 + 32]);
    return out;
}

// Files cut without coding again start with the key frame before the cut
// and the pictures up to it, which the edit list leaves out; files with a
// start offset count their times from it. Read through FFmpeg, every packet
// from the first key frame comes in file order, those left out to be
// decoded only; the pictures shown are those ffprobe shows, at its times
// (less the file's start), and the time range ends with them. A seek into
// the first picture group starts at its key frame, before the file's start.
TEST(Mp4ReadForeign, PicturesBeforeTheFilesStartAreDecodedNotShown)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        bool audio;
        bool pictures;      // the ffmpeg command line's pictures are in fixture.yuv
        bool decode_order;  // B-frames, but times in decode order
    } cases[] = {
        {"bf_cut.mp4", false, true, false},       {"bf_cut_h265.mp4", false, true, false},
        {"cut_ramp.mp4", false, true, false},     {"cut_h264_aac.mp4", true, false, false},
        {"bf_raw.mp4", false, true, true},        {"bf_offset.mp4", false, false, false},
        {"offset_h264_aac.mp4", true, false, false},
    };
    // Each row on its own: a row that fails stops only itself.
    for (const auto& c : cases) [&] {
        SCOPED_TRACE(c.fixture);
        const std::string path = wjkit::FixturePath(c.fixture);
        // The file's start (its earliest time, sound's included).
        const long long start = micros_of(Probe(path, "-show_entries format=start_time"));
        const std::vector<ProbedPacket> all = probe_packets(path);
        std::vector<ProbedPacket> packets;
        std::copy_if(all.begin(), all.end(), std::back_inserter(packets), [](const ProbedPacket& p) { return p.video; });
        const std::vector<long long> shown = probe_times(path, "frame");
        ASSERT_FALSE(packets.empty());
        ASSERT_TRUE(packets.front().key);
        ASSERT_FALSE(shown.empty());
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        ASSERT_TRUE(static_cast<CWJMP4RecordFile*>(f.get())->UsesFFmpeg());

        std::vector<Bytes> videos;
        size_t sounds = 0;
        for (Bytes& fr : read_n(*f)) {
            const __WJ_FRAME_S__* h = head_of(fr);
            if (h->FrameType == 'A')
                ++sounds;
            else
                videos.push_back(std::move(fr));
        }
        // Every packet, in file order, with ffprobe's time less the start;
        // those left out before 0 come at 0. The Pts keep the packets'
        // order and distance, those left out before the pictures shown.
        ASSERT_EQ(videos.size(), packets.size());
        const long long shift = static_cast<long long>(head_of(videos[0])->Pts) - (packets[0].pts - start);
        EXPECT_GE(shift, 0);
        for (size_t i = 0; i < videos.size(); ++i) {
            const __WJ_FRAME_S__* h = head_of(videos[i]);
            const long long t = packets[i].pts - start;
            EXPECT_EQ(h->FrameType, packets[i].key ? 'I' : 'P') << i;
            EXPECT_EQ((h->Flags & WJ_FLAG_DECODE_ONLY) != 0, packets[i].discard) << i;
            EXPECT_EQ(static_cast<long long>(h->Time), std::max(t, 0ll)) << i;
            EXPECT_EQ(static_cast<long long>(h->Pts), t + shift) << i;
        }
        // Sound from the first picture on, and none left out.
        const auto first_picture =
            std::find_if(all.begin(), all.end(), [](const ProbedPacket& p) { return p.video; });
        EXPECT_EQ(sounds, static_cast<size_t>(std::count_if(first_picture, all.end(), [](const ProbedPacket& p) {
                      return !p.video && !p.discard;
                  })));
        EXPECT_EQ(sounds > 0, c.audio);

        // Decoded, the pictures not left out are those ffprobe shows, in its order.
        const std::vector<int> want_lumas =
            c.pictures ? centre_lumas(wjkit::ReadFileBytes(path + ".yuv")) : std::vector<int>();
        VideoDecodeWrapper decoder;
        __WJ_DEC_FRAME_S__ out;
        std::vector<long long> times;
        std::vector<int> lumas;
        auto take = [&] {
            if (decoder.PictureHead().Flags & WJ_FLAG_DECODE_ONLY)
                return;
            times.push_back(static_cast<long long>(decoder.PictureHead().Time));
            lumas.push_back(out.y[32 * out.y_stride + 32]);
        };
        for (Bytes& fr : videos) {
            const int r = decoder.Decode(reinterpret_cast<__WJ_FRAME_S__*>(fr.data()), &out, true);
            ASSERT_TRUE(r == 0 || r == -3) << r;
            if (r == 0)
                take();
        }
        while (decoder.Drain(&out) == 0)
            take();
        std::vector<long long> want = shown;
        for (long long& t : want)
            t -= start;
        if (!c.decode_order) {
            EXPECT_EQ(times, want);
        } else {
            // Times that count in decode order (ffprobe shows them out of
            // order): the pictures, in the order shown, take them in order.
            // The decoder gives the pictures left out a turn among them too,
            // which moves the times at the start by up to a frame.
            std::sort(want.begin(), want.end());
            ASSERT_EQ(times.size(), want.size());
            for (size_t i = 0; i < times.size(); ++i) {
                EXPECT_NEAR(static_cast<double>(times[i]), static_cast<double>(want[i]), 40000.0) << i;
                if (i > 0) {
                    EXPECT_LE(times[i - 1], times[i]) << i;
                }
            }
        }
        if (c.pictures) {
            ASSERT_EQ(lumas.size(), want_lumas.size());
            for (size_t i = 0; i < lumas.size(); ++i)
                EXPECT_NEAR(lumas[i], want_lumas[i], 3) << i;
        }

        // The range ends with the last picture (within two frames: a
        // duration may count the cut's part of a frame).
        const long long last = *std::max_element(want.begin(), want.end());
        unsigned long long begin = 1, end = 0;
        ASSERT_EQ(f->GetTimeRange(begin, end), 0);
        EXPECT_EQ(begin, 0u);
        EXPECT_GE(static_cast<long long>(end), last);
        EXPECT_LE(static_cast<long long>(end), last + 80000);

        // A seek into the first group: from its key frame, and a decoder that
        // has seen nothing else shows the first picture first.
        ASSERT_EQ(f->SeekByTime(200000), 0);
        std::vector<Bytes> after = read_n(*f, 40);
        VideoDecodeWrapper fresh;
        bool first = true, seen = false;
        for (Bytes& fr : after) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(fr.data());
            if (h->FrameType == 'A')
                continue;
            if (first) {
                EXPECT_EQ(h->FrameType, 'I');
                EXPECT_EQ((h->Flags & WJ_FLAG_DECODE_ONLY) != 0, packets[0].discard);
                first = false;
            }
            if (fresh.Decode(h, &out, true) == 0 && !(fresh.PictureHead().Flags & WJ_FLAG_DECODE_ONLY)) {
                EXPECT_EQ(static_cast<long long>(fresh.PictureHead().Time), *std::min_element(want.begin(), want.end()));
                seen = true;
                break;
            }
        }
        EXPECT_TRUE(seen);
    }();
}

// Pictures read through FFmpeg carry their stream's frame rate (in whole
// frames a second: 29.97 as 30), which recordings made of them describe
// themselves with; MP4 and AVI files alike.
TEST(Mp4ReadForeign, PicturesCarryTheirStreamsFrameRate)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        const char* rate;  // as ffprobe gives it
        int head_rate;
    } cases[] = {
        {"mp4r_ramp.mp4", "25/1", 25}, {"rate_24.mp4", "24/1", 24},         {"rate_30.mp4", "30/1", 30},
        {"rate_29.97.mp4", "30000/1001", 30}, {"bf_ramp.avi", "25/1", 25}, {"h264_alaw.avi", "25/1", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = wjkit::FixturePath(c.fixture);
        EXPECT_EQ(Probe(path, "-select_streams v -show_entries stream=avg_frame_rate"), std::string(c.rate) + "\n");
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        int videos = 0;
        for (const Bytes& fr : read_n(*f)) {
            const __WJ_FRAME_S__* h = head_of(fr);
            if (h->FrameType == 'A')
                continue;
            EXPECT_EQ(h->VideoHead.FrameRate, c.head_rate) << videos;
            ++videos;
        }
        EXPECT_GT(videos, 0);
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
