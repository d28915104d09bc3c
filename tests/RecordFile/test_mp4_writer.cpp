// The MP4 writer through the MP4 record file: whole files that other readers
// take, the trailing "free" box, G.726 re-encoding, durations, and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <spandsp.h>
#include <memory>

#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "MediaProbe.h"
#include "SyntaxStreams.h"
#include "TestUtil.h"
#include "WJMP4RecordFile.h"
#include "atom_trak.h"
#include "mp4_picture_order.h"
#include "test_mp4_util.h"
#include "wj_extra_data.h"

namespace {

using namespace mp4test;

const uint64_t kT0 = 1700000000000000ull;

std::vector<Bytes> Video(const char* stream, wjkit::StreamKind kind, uint8_t codec, size_t max = 50)
{
    wjkit::StreamPlan plan;
    plan.kind = kind;
    plan.codec = codec;
    plan.start_us = kT0;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath(stream), plan);
    if (frames.size() > max)
        frames.resize(max);
    return frames;
}

Bytes AudioFrame(uint8_t codec, uint64_t time, const uint8_t* data, size_t n, uint16_t pack_len,
                 uint32_t rate = 8000)
{
    Bytes f(40 + n, 0);
    __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
    wj_frame_set_magic(h);
    h->FrameType = 'A';
    h->EncodeType = codec;
    h->FrameSize = static_cast<uint32_t>(n);
    h->Time = time;
    h->Pts = time - kT0;
    h->AudioHead.SampleRate = rate;
    h->AudioHead.Channels = 1;
    h->AudioHead.BitsPerSample = 16;
    h->AudioHead.PackLen = pack_len;
    std::memcpy(f.data() + 40, data, n);
    return f;
}

// ADTS frames of the AAC fixture, 128 ms apart (1024 samples at 8 kHz).
std::vector<Bytes> AacFrames(size_t max)
{
    const Bytes s = wjkit::ReadFileBytes(wjkit::FixturePath("aac.adts"));
    std::vector<Bytes> out;
    size_t at = 0;
    while (at + 7 <= s.size() && out.size() < max) {
        const size_t len = ((s[at + 3] & 3u) << 11) | (uint32_t(s[at + 4]) << 3) | (s[at + 5] >> 5);
        if (len < 7 || at + len > s.size())
            break;
        out.push_back(AudioFrame(WJ_ACODEC_AAC, kT0 + out.size() * 128000, &s[at], len, static_cast<uint16_t>(len)));
        at += len;
    }
    return out;
}

// Coded 8 kHz sound cut into frames of 40 ms (bytes_per_40ms each), optionally with a pack head.
std::vector<Bytes> SoundFrames(const Bytes& coded, uint8_t codec, size_t bytes_per_40ms, bool pack_head)
{
    std::vector<Bytes> out;
    for (size_t at = 0; at + bytes_per_40ms <= coded.size(); at += bytes_per_40ms) {
        Bytes payload;
        const uint16_t pack = static_cast<uint16_t>(bytes_per_40ms + (pack_head ? 4 : 0));
        if (pack_head) {
            payload.resize(4);
            wj_audio_write_pack_head(payload.data(), pack);
        }
        payload.insert(payload.end(), coded.begin() + static_cast<long>(at),
                       coded.begin() + static_cast<long>(at + bytes_per_40ms));
        out.push_back(AudioFrame(codec, kT0 + out.size() * 40000, payload.data(), payload.size(), pack));
    }
    return out;
}

// Video and audio merged by time (video first at equal times).
std::vector<Bytes> Merge(std::vector<Bytes> video, const std::vector<Bytes>& audio)
{
    std::vector<Bytes> out;
    size_t a = 0;
    for (Bytes& v : video) {
        const uint64_t t = reinterpret_cast<const __WJ_FRAME_S__*>(v.data())->Time;
        out.push_back(std::move(v));
        while (a < audio.size() && reinterpret_cast<const __WJ_FRAME_S__*>(audio[a].data())->Time <= t)
            out.push_back(audio[a++]);
    }
    return out;
}

int Keys(const std::vector<Bytes>& frames)
{
    int n = 0;
    for (const Bytes& f : frames)
        n += f[4] == 'I';
    return n;
}

// ------------------------------------------------------------ whole files

struct FileCase {
    const char* name;
    const char* stream;
    wjkit::StreamKind kind;
    uint8_t codec;
    const char* video_codec;
    const char* audio;  // "", "aac", "alaw", "g726"
    const char* audio_codec;
};

// A row is shown by its name (in the list of tests too).
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class WholeFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(WholeFile, IsValidToOtherReaders)
{
    const FileCase& c = GetParam();
    wjkit::TempDir dir;
    std::vector<Bytes> video = Video(c.stream, c.kind, c.codec, 50);  // 2 s at 25 fps
    ASSERT_EQ(video.size(), 50u);
    const int keys = Keys(video);
    std::vector<Bytes> audio;
    const std::string a = c.audio;
    if (a == "aac")
        audio = AacFrames(15);
    else if (a == "alaw")
        audio = SoundFrames(wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw")), WJ_ACODEC_G711A, 320, true);
    else if (a == "g726")
        audio = SoundFrames(wjkit::ReadFileBytes(wjkit::FixturePath("g726_32.g726")), WJ_ACODEC_G726_32, 160, false);
    if (audio.size() > 50)
        audio.resize(50);
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(out, Merge(video, audio)));

    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "-select_streams v -show_entries stream=codec_name,nb_frames"),
              std::string(c.video_codec) + ",50\n");
    // 50 pictures of 40 ms each.
    EXPECT_EQ(Probe(out, "-select_streams v -show_entries stream=duration"), "2.000000\n");
    const std::string flags = Probe(out, "-select_streams v -show_entries packet=flags");
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 'K'), keys);
    if (!audio.empty()) {
        EXPECT_EQ(Probe(out, "-select_streams a -show_entries stream=codec_name"), std::string(c.audio_codec) + "\n");
        const std::string packets = Probe(out, "-select_streams a -count_packets -show_entries stream=nb_read_packets");
        EXPECT_EQ(std::stoul(packets), audio.size());
    } else {
        EXPECT_EQ(Probe(out, "-select_streams a -show_entries stream=codec_name"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WholeFile,
    ::testing::Values(
        FileCase{"h264", "h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, "h264", "", ""},
        FileCase{"h265", "h265.h265", wjkit::StreamKind::H265, WJ_VCODEC_H265, "hevc", "", ""},
        FileCase{"h265_code10", "h265.h265", wjkit::StreamKind::H265, WJ_VCODEC_H265_10, "hevc", "", ""},
        FileCase{"mjpeg", "mjpeg.mjpeg", wjkit::StreamKind::MJPEG, WJ_VCODEC_MJPEG, "mjpeg", "", ""},
        FileCase{"mjpeg_code4_alaw", "mjpeg.mjpeg", wjkit::StreamKind::MJPEG, WJ_VCODEC_MJPEG_4, "mjpeg", "alaw",
                 "pcm_alaw"},
        FileCase{"h264_aac", "h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, "h264", "aac", "aac"},
        FileCase{"h264_alaw", "h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, "h264", "alaw", "pcm_alaw"},
        FileCase{"h264_g726", "h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, "h264", "g726", "pcm_alaw"}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ G.726

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t n)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10 * std::log10(signal / (noise + 1));
}

std::vector<int16_t> Pcm(const Bytes& b)
{
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

TEST(G726, EveryRateDecodesToTheInputAfterReencoding)
{
    const std::vector<int16_t> sine = Pcm(wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm")));
    ASSERT_GT(sine.size(), 8000u);
    // The ffmpeg command line's G.726 at 40 kbit/s does not decode with the
    // ITU tables (it does not interwork with other coders either), so that
    // rate's input is coded here with the codec library itself.
    struct Case {
        int kbit;
        uint8_t code;
        bool pack_head;
        bool from_ffmpeg;
        double min_snr;
    } cases[] = {{16, WJ_ACODEC_G726_16, false, true, 15}, {24, WJ_ACODEC_G726_24_MP4, true, true, 20},
                 {32, WJ_ACODEC_G726_32, true, true, 25}, {40, WJ_ACODEC_G726_40_MP4, false, false, 28}};
    for (const Case& c : cases) {
        wjkit::TempDir dir;
        Bytes coded;
        if (c.from_ffmpeg) {
            coded = wjkit::ReadFileBytes(wjkit::FixturePath("g726_" + std::to_string(c.kbit) + ".g726"));
        } else {
            g726_state_t* enc = g726_init(nullptr, c.kbit * 1000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
            coded.resize(sine.size());
            coded.resize(static_cast<size_t>(
                g726_encode(enc, coded.data(), sine.data(), static_cast<int>(sine.size()))));
            g726_free(enc);
        }
        const size_t per_40ms = static_cast<size_t>(c.kbit) * 5;  // kbit/s * 40 ms / 8
        std::vector<Bytes> audio = SoundFrames(coded, c.code, per_40ms, c.pack_head);
        std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 100);
        const std::string out = dir.file("g726.mp4");
        ASSERT_TRUE(wjkit::WriteRecording(out, Merge(video, audio))) << c.kbit;
        const std::string pcm = dir.file("out.pcm");
        wjkit::CommandOutput("ffmpeg -nostdin -v error -i '" + out + "' -map 0:a -f s16le -ac 1 -ar 8000 '" + pcm +
                             "'");
        const std::vector<int16_t> got = Pcm(wjkit::ReadFileBytes(pcm));
        ASSERT_GT(got.size(), 8000u) << c.kbit;
        const size_t n = std::min(got.size(), sine.size());
        const double snr = SnrDb(sine, got, n);
        EXPECT_GE(snr, c.min_snr) << c.kbit << " kbit/s";
        std::printf("G.726 %d kbit/s: %.1f dB\n", c.kbit, snr);
    }
}

TEST(G726, SixteenKbitPackBecomes640AlawBytes)
{
    wjkit::TempDir dir;
    const Bytes coded = wjkit::ReadFileBytes(wjkit::FixturePath("g726_16.g726"));
    ASSERT_GE(coded.size(), 160u);
    std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 1);
    Bytes a = AudioFrame(WJ_ACODEC_G726_16_MP4, kT0, coded.data(), 160, 160);
    const std::string out = dir.file("one.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(out, {video[0], a}));
    const Bytes f = wjkit::ReadFileBytes(out);
    // The audio head in the private heads: code 1, FrameSize and PackLen 640.
    const std::vector<Box> top = TopBoxes(f);
    ASSERT_EQ(top.back().type, "free");
    const size_t audio_record = top.back().offset + 16 + 24 + 48;
    __WJ_FRAME_S__ h;
    std::memcpy(&h, &f[audio_record + 24], sizeof(h));
    EXPECT_EQ(h.EncodeType, WJ_ACODEC_G711A);
    EXPECT_EQ(h.FrameSize, 640u);
    EXPECT_EQ(h.AudioHead.PackLen, 640);
    EXPECT_EQ(Probe(out, "-select_streams a -show_entries packet=size"), "640\n");
}

// ------------------------------------------------------------ sound packs

// The coded sound of the sound frames of a file read back through this
// system's reader, each pack without its pack head (the first pack tells
// whether there are any), and how many frames there were.
Bytes SoundReadBack(const std::string& path, size_t* frames)
{
    Bytes sound;
    *frames = 0;
    CWJMP4RecordFile f;
    if (f.Open(path.c_str(), true, nullptr, false, nullptr) != 0)
        return sound;
    Bytes buf(1 << 20);
    for (;;) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        if (h->FrameType != 'A')
            continue;
        ++*frames;
        const uint16_t pack = h->AudioHead.PackLen;
        const uint8_t* payload = buf.data() + 40;
        EXPECT_TRUE(pack > 0 && h->FrameSize % pack == 0)
            << "frame " << *frames << ": " << h->FrameSize << " bytes in packs of " << pack;
        if (pack == 0 || h->FrameSize % pack != 0)
            continue;
        const size_t skip = wj_audio_has_pack_heads(payload, h->FrameSize, pack) ? 4 : 0;
        for (size_t at = 0; at < h->FrameSize; at += pack)
            sound.insert(sound.end(), payload + at + skip, payload + at + pack);
    }
    return sound;
}

// Sound frames of several packs, each behind its pack head, as devices and
// the talk capture send them: the sound track holds the coded sound alone,
// byte for byte, for other readers and for this system's reader.
TEST(Sound, TheTrackHoldsTheCodedSoundOfEveryPackAndNothingElse)
{
    const wjkit::SoundTrackCase cases[] = {
        {"A-law, three packs of 160 with heads", WJ_ACODEC_G711A, "alaw.raw", "alaw", 160, 3, true},
        {"mu-law, two packs of 80 with heads", WJ_ACODEC_G711U, "mulaw.raw", "mulaw", 80, 2, true},
        {"A-law, one pack with its head", WJ_ACODEC_G711A, "alaw.raw", "alaw", 320, 1, true},
        {"A-law, three packs without heads", WJ_ACODEC_G711A, "alaw.raw", "alaw", 160, 3, false},
        {"A-law, nine packs of 8000 with heads, too long for one", WJ_ACODEC_G711A, "alaw.raw", "alaw", 8000, 9, true},
    };
    const std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 75);  // 3 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wjkit::TempDir dir;
        const Bytes once = wjkit::ReadFileBytes(wjkit::FixturePath(c.fixture));
        Bytes coded;
        for (int i = 0; i < 3; ++i)
            coded.insert(coded.end(), once.begin(), once.end());
        const size_t per_frame = c.data_per_pack * c.packs_per_frame;
        const uint64_t frame_us = per_frame * 1000000ull / 8000;
        Bytes sent;
        // Frames that begin before 2.9 s.
        const std::vector<Bytes> audio = wjkit::CutSoundFrames(c, coded, kT0, frame_us, 2900000, &sent);
        const std::string out = dir.file("sound.mp4");
        ASSERT_TRUE(wjkit::WriteRecording(out, Merge(video, audio)));

        const Bytes extracted = wjkit::ExtractedSound(out, c.raw_format);
        EXPECT_EQ(extracted.size(), sent.size());
        EXPECT_TRUE(extracted == sent) << "the track is not the sound sent";
        EXPECT_EQ(DecodeErrors(out), "");

        size_t frames = 0;
        const Bytes read = SoundReadBack(out, &frames);
        EXPECT_EQ(frames, audio.size());
        EXPECT_EQ(read.size(), sent.size());
        EXPECT_TRUE(read == sent) << "this system's reader gives other sound back";
    }
}

// ------------------------------------------------------------ the "free" box

TEST(FreeBox, ThreeFramesGiveTheLayoutByteForByte)
{
    wjkit::TempDir dir;
    std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 2);
    // Sound with a pack head over all of it: the media data loses the head,
    // the head record keeps it.
    Bytes pcm(164, 0xD5);
    wj_audio_write_pack_head(pcm.data(), 164);
    Bytes a = AudioFrame(WJ_ACODEC_G711A, kT0 + 20000, pcm.data(), pcm.size(), 164);
    const std::vector<Bytes> frames = {video[0], a, video[1]};
    const std::string out = dir.file("three.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(out, frames));
    const Bytes f = wjkit::ReadFileBytes(out);
    const std::vector<Box> top = TopBoxes(f);
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top[0].type, "ftyp");
    EXPECT_EQ(top[1].type, "free");
    EXPECT_EQ(top[2].type, "mdat");
    EXPECT_EQ(top[3].type, "moov");
    ASSERT_EQ(top[4].type, "free");
    const size_t at = top[4].offset;

    auto record = [](const Bytes& frame) {
        // The 40-byte head and the 8 bytes after it.
        return Bytes(frame.begin(), frame.begin() + 48);
    };
    BE want;
    want.u32(16 + 24 * 2 + 48 * 3).str("free").u32(2).u32(0);
    want.u32(1).u32(2).u32(96).u32(0).u64(at + 16);
    want.bytes(record(video[0])).bytes(record(video[1]));
    want.u32(2).u32(1).u32(48).u32(0).u64(at + 16 + 24 + 96);
    want.bytes(record(a));
    EXPECT_EQ(Bytes(f.begin() + static_cast<long>(at), f.end()), want.b);
}

// ------------------------------------------------------------ sample details

// Each picture lasts until the next one, the last one as long as the one
// before: 250 pictures at 25 a second begin at 0, 40 ms apart, and run 10 s.
TEST(Writer, EachSampleLastsUntilTheNextOne)
{
    wjkit::TempDir dir;
    const std::vector<Bytes> once = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 100);
    ASSERT_EQ(once.size(), 100u);  // four key frames a 25 pictures
    std::vector<Bytes> video;
    for (uint32_t i = 0; i < 250; ++i) {
        video.push_back(once[i % once.size()]);
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(video.back().data());
        h->FrameNo = i;
        h->Time = kT0 + i * 40000ull;
        h->Pts = i * 40000ull;
    }
    const std::string out = dir.file("ten.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(out, video));
    const std::string packets = Probe(out, "-select_streams v -show_entries packet=pts_time,duration_time");
    EXPECT_EQ(packets.substr(0, 54), "0.000000,0.040000\n0.040000,0.040000\n0.080000,0.040000\n");
    EXPECT_EQ(packets.substr(packets.size() > 18 ? packets.size() - 18 : 0), "9.960000,0.040000\n");
    EXPECT_EQ(Probe(out, "-select_streams v -show_entries stream=duration,nb_frames"), "10.000000,250\n");
    EXPECT_EQ(Probe(out, "-show_entries format=duration"), "10.000000\n");
}

TEST(Writer, DurationsGapsAndTrackOrder)
{
    wjkit::TempDir dir;
    const std::string out = dir.file("gaps.mp4");
    mp4_muxer mux;
    ASSERT_EQ(mux.open(out.c_str()), 0);
    // Audio first: it gets track ID 1 and "ftyp" lists "avc1" though the video is H.265.
    const Bytes pcm(160, 0xD5);
    Bytes a = AudioFrame(WJ_ACODEC_G711A, kT0, pcm.data(), pcm.size(), 160);
    ASSERT_EQ(mux.WriteFrame(reinterpret_cast<__WJ_FRAME_S__*>(a.data()), static_cast<int>(a.size())), 0);
    std::vector<Bytes> video = Video("h265.h265", wjkit::StreamKind::H265, WJ_VCODEC_H265, 6);
    // +40 ms, +60 ms, +5 s, +60 ms, -2 s
    const uint64_t times[] = {kT0, kT0 + 40000, kT0 + 100000, kT0 + 5100000, kT0 + 5160000, kT0 + 3160000};
    for (size_t i = 0; i < 6; ++i) {
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(video[i].data());
        h->Time = times[i];
        ASSERT_EQ(mux.WriteFrame(h, static_cast<int>(video[i].size())), 0);
    }
    EXPECT_EQ(mux.audio_track()->m_track_id, 1u);
    EXPECT_EQ(mux.video_track()->m_track_id, 2u);
    ASSERT_EQ(mux.close(), 0);
    const Bytes f = wjkit::ReadFileBytes(out);
    EXPECT_EQ(BoxBytes(f, "ftyp"), BE().u32(32).str("ftypisom").u32(0x200).str("isomiso2avc1mp41").b);
    EXPECT_FALSE(BoxBytes(f, "hvcC").empty());
    // The video "stts" (second track), each sample's time to the next: 3600,
    // 5400, 3600 (a 5 s gap counts 40 ms), 5400, 5400 (a step back takes the
    // one before), 5400 (the last takes the one before).
    std::vector<Bytes> stts;
    for (size_t from = 0;;) {
        Bytes b = BoxBytes(f, "stts", from);
        if (b.empty())
            break;
        stts.push_back(b);
        from = static_cast<size_t>(std::search(f.begin() + static_cast<long>(from) + 4, f.end(), b.begin() + 4,
                                               b.begin() + 8) - f.begin()) + 1;
    }
    ASSERT_EQ(stts.size(), 2u);
    EXPECT_EQ(stts[1], BE().u32(48).str("stts").u32(0).u32(4).u32(1).u32(3600).u32(1).u32(5400).u32(1).u32(3600)
                           .u32(3).u32(5400).b);
}

// ------------------------------------------------- streams without reordering

// Parameter sets of a 64 x 64 stream of each codec (H.264 counting its
// pictures' order in slice headers, as with B-frames), and slice headers of
// each picture kind up to the picture's order count: frames made of them
// (with bytes of their own behind) are the same on every machine, and so
// are the files written of them.
const uint8_t kSps264[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x44, 0x26, 0xc0, 0x44, 0x00, 0x00,
                           0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x48, 0x96, 0x58};
const uint8_t kPps264[] = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
const uint8_t kVps265[] = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                           0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0x92, 0x80, 0x90};
const uint8_t kSps265[] = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
                           0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0x4a, 0x92, 0x4c, 0xaf, 0x01,
                           0x68, 0x08, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x40};
const uint8_t kPps265[] = {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x22, 0x40};

// Bits most significant first; Exp-Golomb codes (the test kit's).
using wjkit::BitWriter;

// A picture of kind 'I' (an IDR picture), 'P' or 'B', counted `poc` in the
// order shown since its key frame, in Annex-B form: its slice header, then
// `size` bytes of slice data.
Bytes SyntheticPicture(bool h265, char kind, uint32_t poc, size_t size, uint32_t seed)
{
    Bytes out;
    auto unit = [&out](const uint8_t* p, size_t n) {
        static const uint8_t sc[4] = {0, 0, 0, 1};
        out.insert(out.end(), sc, sc + 4);
        out.insert(out.end(), p, p + n);
    };
    BitWriter w;
    if (h265) {
        if (kind == 'I') {
            unit(kVps265, sizeof(kVps265));
            unit(kSps265, sizeof(kSps265));
            unit(kPps265, sizeof(kPps265));
        }
        // IDR_W_RADL or TRAIL_R; the first slice segment, picture parameter
        // set 0, slice_type 2 (I), 1 (P) or 0 (B), the order count's 8 bits.
        w.out = kind == 'I' ? Bytes{0x26, 0x01} : Bytes{0x02, 0x01};
        w.bit(1);
        if (kind == 'I')
            w.bit(0);
        w.ue(0);
        w.ue(kind == 'I' ? 2 : kind == 'P' ? 1 : 0);
        if (kind != 'I')
            w.bits(poc & 0xFF, 8);
    } else {
        if (kind == 'I') {
            unit(kSps264, sizeof(kSps264));
            unit(kPps264, sizeof(kPps264));
        }
        // IDR, a reference or a non-reference picture; first_mb_in_slice 0,
        // slice_type 7 (I), 5 (P) or 6 (B), picture parameter set 0,
        // frame_num, (idr_pic_id,) the order count's 6 bits (twice the
        // count: frames).
        w.out = Bytes{static_cast<uint8_t>(kind == 'I' ? 0x65 : kind == 'P' ? 0x41 : 0x01)};
        w.ue(0);
        w.ue(kind == 'I' ? 7 : kind == 'P' ? 5 : 6);
        w.ue(0);
        w.bits(poc & 0xF, 4);
        if (kind == 'I')
            w.ue(0);
        w.bits((2 * poc) & 0x3F, 6);
    }
    while (w.used != 8)
        w.bit(1);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        w.out.push_back(static_cast<uint8_t>((seed >> 16) | 1));  // never a zero byte
    }
    unit(w.out.data(), w.out.size());
    return out;
}

struct SyntheticFrame {
    char kind;      // 'I', 'P', 'B' (written as a 'P' frame), or 'A' for sound
    int64_t at_ms;  // Time from kT0
    bool hidden = false;
    int poc = -1;   // its order count since its key frame; -1: one more than the picture before
};

std::vector<Bytes> SyntheticStream(bool h265, const std::vector<SyntheticFrame>& plan)
{
    std::vector<Bytes> out;
    uint32_t n = 0, poc = 0;
    for (const SyntheticFrame& f : plan) {
        const uint64_t time = kT0 + static_cast<uint64_t>(f.at_ms * 1000);
        if (f.kind == 'A') {
            Bytes pack(164, 0xD5);
            wj_audio_write_pack_head(pack.data(), 164);
            out.push_back(AudioFrame(WJ_ACODEC_G711A, time, pack.data(), pack.size(), 164));
            continue;
        }
        wjkit::VideoFrameSpec spec;
        spec.type = f.kind == 'I' ? 'I' : 'P';
        spec.codec = h265 ? WJ_VCODEC_H265 : WJ_VCODEC_H264;
        spec.flags = f.hidden ? WJ_FLAG_DECODE_ONLY : 0;
        spec.frame_no = n;
        spec.time = time;
        spec.pts = time - kT0;
        spec.width = spec.height = 64;
        poc = f.poc >= 0 ? static_cast<uint32_t>(f.poc) : f.kind == 'I' ? 0 : poc + 1;
        out.push_back(wjkit::MakeVideoFrame(spec, SyntheticPicture(h265, f.kind, poc, 200 + n * 7 % 300, n)));
        ++n;
    }
    return out;
}

// Video every 40 ms (a key frame every `gop`) from `from_ms` for `count`
// pictures, sound every 40 ms with it.
std::vector<SyntheticFrame> Regular(int64_t from_ms, int count, int gop = 25, bool sound = true)
{
    std::vector<SyntheticFrame> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({i % gop == 0 ? 'I' : 'P', from_ms + i * 40});
        if (sound)
            out.push_back({'A', from_ms + i * 40 + 5});
    }
    return out;
}

uint64_t Fnv1a(const Bytes& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// A stream that stores every picture in the order shown (times that go
// back are a clock set back, not pictures out of turn) is written byte for
// byte as the writer wrote it before it knew of reordering: no composition
// offsets, no edit, each sample lasting until the next one. The digests
// are those of the files that writer made of the same frames.
TEST(Writer, StreamsInPresentationOrderAreWrittenAsBefore)
{
    auto joined = [](std::vector<std::vector<SyntheticFrame>> parts) {
        std::vector<SyntheticFrame> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<SyntheticFrame> hidden_end = Regular(0, 50);
    hidden_end[hidden_end.size() - 2].hidden = hidden_end[hidden_end.size() - 4].hidden = true;
    std::vector<SyntheticFrame> set_back = Regular(0, 60);
    for (size_t i = 60; i < set_back.size(); ++i)  // from the 31st picture, not a key frame
        set_back[i].at_ms -= 60;
    std::vector<SyntheticFrame> b_in_order = Regular(0, 50, 25, false);
    for (size_t i = 0; i < b_in_order.size(); ++i)
        if (b_in_order[i].kind == 'P' && i % 3 != 0)
            b_in_order[i].kind = 'B';
    const struct {
        const char* name;
        bool h265;
        std::vector<SyntheticFrame> plan;
        uint64_t digest;
    } cases[] = {
        {"H.264 with sound, 25 a second", false, Regular(0, 100), 0x1f21b0bd9f1316b5ull},
        {"H.265 with sound, 25 a second", true, Regular(0, 100), 0xa210b14391814adeull},
        {"a clock set back by 60 ms, 2.3 s and 5.2 s at key frames", false,
         joined({Regular(0, 30), Regular(1100, 30), Regular(0, 30), Regular(-4000, 30)}), 0x55d67fa948a7870aull},
        {"H.265, a clock set back by 60 ms within a key frame's group", true, set_back, 0x378aeda2791ebd90ull},
        {"a jump forward of 5 s, equal times", false,
         joined({Regular(0, 20), Regular(5800, 20), Regular(6560, 5), Regular(6720, 10)}), 0xb1a3c24f99542509ull},
        {"pictures to decode only at the end (a clip's)", false, hidden_end, 0x473715b5058c659aull},
        {"B pictures stored in the order shown", false, b_in_order, 0x35009189824c61c7ull},
        {"H.265 B pictures stored in the order shown", true, b_in_order, 0x9ed78ac8861f2418ull},
    };
    wjkit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("in_order.mp4");
        std::remove(out.c_str());
        ASSERT_TRUE(wjkit::WriteRecording(out, SyntheticStream(c.h265, c.plan)));
        const Bytes f = wjkit::ReadFileBytes(out);
        EXPECT_TRUE(BoxBytes(f, "ctts").empty());
        EXPECT_TRUE(BoxBytes(f, "elst").empty());
        char digest[32];
        std::snprintf(digest, sizeof(digest), "0x%016llx", static_cast<unsigned long long>(Fnv1a(f)));
        char want[32];
        std::snprintf(want, sizeof(want), "0x%016llx", static_cast<unsigned long long>(c.digest));
        EXPECT_STREQ(digest, want);
    }
}

// B pictures timed in decode order (as an AVI file or a device times them)
// are shown in the order their slice headers count: stored I0 P3 B1 B2 P6
// B4 B5 at 0, 40, ... 240 ms, the pictures are shown at those times in the
// order 0 1 2 3 4 5 6, each sample's offset moved up by the one most
// negative and the edit starting past it.
TEST(Writer, BPicturesTimedInDecodeOrderAreShownInTheOrderTheyCount)
{
    wjkit::TempDir dir;
    const std::vector<SyntheticFrame> plan = {{'I', 0, false, 0},   {'P', 40, false, 3},  {'B', 80, false, 1},
                                              {'B', 120, false, 2}, {'P', 160, false, 6}, {'B', 200, false, 4},
                                              {'B', 240, false, 5}};
    for (bool h265 : {false, true}) {
        SCOPED_TRACE(h265 ? "H.265" : "H.264");
        const std::string out = dir.file(h265 ? "decode_order_h265.mp4" : "decode_order_h264.mp4");
        ASSERT_TRUE(wjkit::WriteRecording(out, SyntheticStream(h265, plan)));
        const Bytes f = wjkit::ReadFileBytes(out);
        EXPECT_EQ(BoxBytes(f, "ctts"), BE().u32(56).str("ctts").u32(0).u32(5).u32(1).u32(3600).u32(1).u32(10800)
                                           .u32(2).u32(0).u32(1).u32(10800).u32(2).u32(0).b);
        // One edit: 280 ms of the media from 3600 on.
        EXPECT_EQ(BoxBytes(f, "elst"), BE().u32(28).str("elst").u32(0).u32(1).u32(280).u32(3600).u16(1).u16(0).b);
        // Read back here, every frame keeps its head.
        std::vector<unsigned long long> times;
        for (const SyntheticFrame& p : plan)
            times.push_back(kT0 + static_cast<unsigned long long>(p.at_ms) * 1000);
        EXPECT_EQ(wjkit::PictureTimes(out), times);
    }
}

// ------------------------------------------------- a device's stamps

// Raw streams of the ramp with B-frames (x264 and x265 at test time), each
// picture's time shown in stored order, as a device sends them.
struct StampedStream {
    const char* name;
    const char* fixture;
    const char* times;
    wjkit::StreamKind kind;
    uint8_t codec;
    bool far_times;  // also stamped from times near 2^63 and 2^64
};
void PrintTo(const StampedStream& c, std::ostream* os) { *os << c.name; }

class StampedBFrames : public ::testing::TestWithParam<StampedStream> {};

// How the device stamps the pictures.
enum class Stamping {
    kShown,              // when each is shown
    kOneOutOfTurn,       // so, one B-frame with the time of the picture stored before it
    kEverySeventhP,      // so, every 7th P picture with the time of the picture stored before it
    kCoarse,             // on a clock that counts 120 ms steps (three pictures stand on each)
    kStoredOneStanding,  // in stored order, one picture with the time of the one before it
    kRunOutOfTurn,       // so, a run of pictures stored in a row with the time of the one before them
    kStoredRunStanding,  // in stored order, a run of pictures with the time of the one before them
};

// A B-frame stream whose device stamps its pictures in each way, from an
// ordinary time and (every 7th P picture so stamped) from times near 2^63
// and 2^64 microseconds, written to MP4 through the record file: other
// players show every picture in its turn, those stamped right at their own
// times, none lasting 0, the track as long as the pictures (100 of 40 ms),
// without a warning of decode times that do not increase; this system reads
// back every picture with its own time.
TEST_P(StampedBFrames, AreShownInTurnAtTheirTimes)
{
    const struct {
        const char* name;
        Stamping stamping;
        uint64_t base;
        // kRunOutOfTurn, kStoredRunStanding: the run's first picture,
        // stored this many places after the first B-frame, and its length.
        int from = 0;
        size_t run = 0;
    } stampings[] = {
        {"when shown", Stamping::kShown, kT0},
        {"one B-frame with the time of the picture stored before it", Stamping::kOneOutOfTurn, kT0},
        {"every 7th P picture with the time of the picture stored before it", Stamping::kEverySeventhP, kT0},
        {"on a clock of 120 ms steps", Stamping::kCoarse, kT0},
        {"in stored order, one picture with the time of the one before it", Stamping::kStoredOneStanding, kT0},
        {"two pictures in a row, from the one stored before a B-frame, with the time of the one stored before them",
         Stamping::kRunOutOfTurn, kT0, -1, 2},
        {"three pictures in a row from the one stored before a B-frame so", Stamping::kRunOutOfTurn, kT0, -1, 3},
        {"two pictures in a row from a B-frame so", Stamping::kRunOutOfTurn, kT0, 0, 2},
        {"three pictures in a row from a B-frame so", Stamping::kRunOutOfTurn, kT0, 0, 3},
        {"in stored order, three pictures in a row with the time of the one before them",
         Stamping::kStoredRunStanding, kT0, 0, 3},
        {"every 7th P picture so, near 2^63", Stamping::kEverySeventhP, (1ull << 63) - 2000000},
        {"every 7th P picture so, near 2^64", Stamping::kEverySeventhP, 0 - 2000000ull},
    };
    wjkit::TempDir dir;
    const StampedStream& st = GetParam();
    wjkit::StreamPlan plan;
    plan.kind = st.kind;
    plan.codec = st.codec;
    plan.width = plan.height = 64;
    const std::vector<Bytes> frames =
        wjkit::VideoFramesShownAt(wjkit::FixturePath(st.fixture), wjkit::FixturePath(st.times), plan);
    ASSERT_EQ(frames.size(), 100u) << st.name;
    const size_t n = frames.size();
    // Each picture's place shown (from its time there), and the P
    // pictures: those shown after every picture stored before them.
    std::vector<uint64_t> pts(n);
    for (size_t i = 0; i < n; ++i)
        pts[i] = wjkit::Head(frames[i])->Pts;
    std::vector<size_t> shown_place(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            shown_place[i] += pts[j] < pts[i];
    std::vector<size_t> p_pictures;
    for (size_t i = 1; i < n; ++i)
        if (std::all_of(pts.begin(), pts.begin() + static_cast<long>(i), [&](uint64_t t) { return t < pts[i]; }))
            p_pictures.push_back(i);
    size_t first_b = 10;
    while (first_b < n && shown_place[first_b] > first_b)
        ++first_b;  // a B-frame inside its group: stored after one shown later
    ASSERT_LT(first_b, n);

    for (const auto& c : stampings) {
        if (c.base != kT0 && !st.far_times)
            continue;
        SCOPED_TRACE(std::string(st.name) + ", stamped " + c.name);
        std::vector<Bytes> stamped = frames;
        std::vector<uint64_t> at(n);  // each picture's time from the base
        const bool stored_order =
            c.stamping == Stamping::kStoredOneStanding || c.stamping == Stamping::kStoredRunStanding;
        for (size_t i = 0; i < n; ++i)
            at[i] = stored_order                      ? i * 40000
                    : c.stamping == Stamping::kCoarse ? pts[i] / 120000 * 120000
                                                      : pts[i];
        // The places shown whose stamp is not their own.
        std::vector<size_t> not_own;
        auto stamp_as_before = [&](size_t i) {
            at[i] = at[i - 1];
            not_own.push_back(stored_order ? i : shown_place[i]);
        };
        if (c.stamping == Stamping::kOneOutOfTurn || c.stamping == Stamping::kStoredOneStanding)
            stamp_as_before(first_b);
        if (c.stamping == Stamping::kRunOutOfTurn || c.stamping == Stamping::kStoredRunStanding)
            for (size_t i = 0; i < c.run; ++i)
                stamp_as_before(static_cast<size_t>(static_cast<long>(first_b) + c.from) + i);
        if (c.stamping == Stamping::kEverySeventhP)
            for (size_t k = 6; k < p_pictures.size(); k += 7)
                stamp_as_before(p_pictures[k]);
        std::vector<unsigned long long> times;
        for (size_t i = 0; i < n; ++i) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(stamped[i].data());
            h->Pts = at[i];
            h->Time = c.base + at[i];
            times.push_back(h->Time);
        }
        const std::string out = dir.file("stamped.mp4");
        std::remove(out.c_str());
        ASSERT_TRUE(wjkit::WriteRecording(out, stamped));

        const wjkit::ProbedMedia m = wjkit::ProbeMedia(out, 64, 64);
        ASSERT_EQ(m.picture_times.size(), n);
        ASSERT_EQ(m.picture_lumas.size(), n);
        for (size_t k = 0; k < n; ++k) {
            // The ramp's brightness, 20 + 8 * (n mod 25), in full range.
            EXPECT_NEAR(m.picture_lumas[k], (4 + 8 * (k % 25)) * 255.0 / 219.0, 4) << "picture shown " << k;
            if (k > 0)
                EXPECT_GT(m.picture_times[k], m.picture_times[k - 1]) << "picture shown " << k;
            if (std::find(not_own.begin(), not_own.end(), k) == not_own.end())
                EXPECT_NEAR(m.picture_times[k] - m.picture_times[0], k * 0.04, 0.0015) << "picture shown " << k;
        }
        EXPECT_NEAR(m.video_duration, 4.0, 0.04);
        ASSERT_EQ(m.packet_durations.size(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_GT(m.packet_durations[i], 0) << "sample " << i;
        // No warning (of decode times that do not increase, or any other).
        EXPECT_EQ(wjkit::CommandOutput("ffmpeg -nostdin -v warning -i '" + out + "' -f null - 2>&1"), "");
        EXPECT_EQ(wjkit::PictureTimes(out), times);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, StampedBFrames,
    ::testing::Values(
        StampedStream{"x264_two_b", "ramp_b.h264", "ramp_b.pts", wjkit::StreamKind::H264, WJ_VCODEC_H264, true},
        StampedStream{"x264_pyramid", "bf_ramp_copy.h264", "bf_ramp.mp4.times", wjkit::StreamKind::H264,
                      WJ_VCODEC_H264, false},
        StampedStream{"x265_pyramid", "bf_ramp_h265_copy.h265", "bf_ramp_h265.mp4.times", wjkit::StreamKind::H265,
                      WJ_VCODEC_H265, false}),
    [](const ::testing::TestParamInfo<StampedStream>& i) { return std::string(i.param.name); });

// ------------------------------------------------- the order shown

// The fields of a sequence parameter set that the reader of the order shown
// takes, each one a row may set out of its range.
struct SpsFields {
    uint32_t id = 0;
    uint32_t chroma = 1;
    int64_t scaling_delta = 0;  // the first delta of the first list; 0: no lists
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t poc_type = 0;
    uint32_t log2_max_poc_lsb_minus4 = 2;
    uint32_t sub_layers = 0;  // H.265: sps_max_sub_layers_minus1
};

struct OrderCase {
    const char* name;
    bool h265;
    SpsFields sps;
    bool known;  // the picture's place is known (its parameter set taken)
    uint32_t slice_type = 2;   // H.265 (2: I); H.264 takes 7 for 2
    uint8_t temporal_id_plus1 = 1;  // H.265
};

// A unit of the given header and payload bits, then bytes enough for any
// reading of the fields.
Bytes Unit(Bytes header, const BitWriter& w)
{
    Bytes u = std::move(header);
    u.insert(u.end(), w.out.begin(), w.out.end());
    u.insert(u.end(), 16, 0xA5);
    return u;
}

// A parameter set, a picture parameter set and a key frame's first slice.
std::vector<Bytes> OrderUnits(const OrderCase& c)
{
    const SpsFields& f = c.sps;
    BitWriter sps, pps, slice;
    if (!c.h265) {
        sps.bits(100, 8);  // High profile
        sps.bits(0, 8);
        sps.bits(30, 8);
        sps.ue(f.id);
        sps.ue(f.chroma);
        if (f.chroma == 3)
            sps.bit(0);
        sps.ue(0);
        sps.ue(0);
        sps.bit(0);
        sps.bit(f.scaling_delta != 0);
        if (f.scaling_delta != 0) {
            sps.bit(1);  // the first list, its first delta; the others absent
            sps.se(static_cast<int32_t>(f.scaling_delta));
            for (int i = 1; i < 16; ++i)
                sps.se(0);
            for (int i = 1; i < (f.chroma != 3 ? 8 : 12); ++i)
                sps.bit(0);
        }
        sps.ue(f.log2_max_frame_num_minus4);
        sps.ue(f.poc_type);
        if (f.poc_type == 0)
            sps.ue(f.log2_max_poc_lsb_minus4);
        sps.ue(1);
        sps.bit(0);
        sps.ue(3);
        sps.ue(3);
        sps.bit(1);  // frame_mbs_only_flag
        pps.ue(0);
        pps.ue(f.id);
        pps.bit(0);
        pps.bit(0);
        slice.ue(0);
        slice.ue(c.slice_type == 2 ? 7 : c.slice_type);
        slice.ue(0);
        return {Unit({0x67}, sps), Unit({0x68}, pps), Unit({0x65}, slice)};
    }
    sps.bits(0, 4);
    sps.bits(f.sub_layers, 3);
    sps.bit(1);
    for (int i = 0; i < 96; ++i)
        sps.bit(i % 3 != 0);  // profile_tier_level's general part (never a start code)
    for (uint32_t i = 0; i < f.sub_layers; ++i)
        sps.bits(0, 2);
    if (f.sub_layers > 0)
        sps.bits(0x5555, 2 * (8 - std::min(f.sub_layers, 8u)));
    sps.ue(f.id);
    sps.ue(f.chroma);
    if (f.chroma == 3)
        sps.bit(0);
    sps.ue(64);
    sps.ue(64);
    sps.bit(0);
    sps.ue(0);
    sps.ue(0);
    sps.ue(f.log2_max_poc_lsb_minus4);
    pps.ue(0);
    pps.ue(f.id);
    pps.bit(0);
    pps.bit(0);
    pps.bits(0, 3);
    slice.bit(1);  // first_slice_segment_in_pic_flag
    slice.bit(0);  // no_output_of_prior_pics_flag
    slice.ue(0);
    slice.ue(c.slice_type);
    return {Unit({0x42, 0x01}, sps), Unit({0x44, 0x01}, pps),
            Unit({0x26, static_cast<uint8_t>(c.temporal_id_plus1)}, slice)};
}

// A parameter set is taken only where every field the reader takes lies in
// its range (a value near 2^32 is never wrapped into it); a slice only of a
// type and a layer that exist. Each field at the ends of its range, one
// past them, and at the ends of what the stream can code.
TEST(PictureOrder, ParameterSetsAndSlicesAreTakenOnlyWithinTheirRanges)
{
    const uint32_t kLargest = 0xFFFFFFFEu;  // the largest unsigned Exp-Golomb value
    auto sps = [](auto set) {
        SpsFields f;
        set(f);
        return f;
    };
    const OrderCase cases[] = {
        {"H.264", false, {}, true},
        {"H.264, log2_max_frame_num_minus4 12", false, sps([](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }),
         true},
        {"H.264, log2_max_frame_num_minus4 13", false, sps([](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; }),
         false},
        {"H.264, log2_max_frame_num_minus4 2^32-4", false,
         sps([](SpsFields& f) { f.log2_max_frame_num_minus4 = 0xFFFFFFFCu; }), false},
        {"H.264, log2_max_frame_num_minus4 2^32-2", false,
         sps([&](SpsFields& f) { f.log2_max_frame_num_minus4 = kLargest; }), false},
        {"H.264, log2_max_pic_order_cnt_lsb_minus4 12", false,
         sps([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 12; }), true},
        {"H.264, log2_max_pic_order_cnt_lsb_minus4 13", false,
         sps([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 13; }), false},
        {"H.264, log2_max_pic_order_cnt_lsb_minus4 2^32-4", false,
         sps([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 0xFFFFFFFCu; }), false},
        {"H.264, log2_max_pic_order_cnt_lsb_minus4 2^32-2", false,
         sps([&](SpsFields& f) { f.log2_max_poc_lsb_minus4 = kLargest; }), false},
        {"H.264, pic_order_cnt_type 3", false, sps([](SpsFields& f) { f.poc_type = 3; }), false},
        {"H.264, pic_order_cnt_type 2^32-2", false, sps([&](SpsFields& f) { f.poc_type = kLargest; }), false},
        {"H.264, a scaling list delta of 127", false, sps([](SpsFields& f) { f.scaling_delta = 127; }), true},
        {"H.264, a scaling list delta of -128", false, sps([](SpsFields& f) { f.scaling_delta = -128; }), true},
        {"H.264, a scaling list delta of 128", false, sps([](SpsFields& f) { f.scaling_delta = 128; }), false},
        {"H.264, a scaling list delta of -129", false, sps([](SpsFields& f) { f.scaling_delta = -129; }), false},
        {"H.264, a scaling list delta of 2^31-1", false, sps([](SpsFields& f) { f.scaling_delta = INT32_MAX; }),
         false},
        {"H.264, a scaling list delta of -(2^31-1)", false,
         sps([](SpsFields& f) { f.scaling_delta = -INT32_MAX; }), false},
        {"H.264, chroma_format_idc 3", false, sps([](SpsFields& f) { f.chroma = 3; }), true},
        {"H.264, chroma_format_idc 4", false, sps([](SpsFields& f) { f.chroma = 4; }), false},
        {"H.264, seq_parameter_set_id 31", false, sps([](SpsFields& f) { f.id = 31; }), true},
        {"H.264, seq_parameter_set_id 32", false, sps([](SpsFields& f) { f.id = 32; }), false},
        {"H.264, slice_type 9", false, {}, true, 9},
        {"H.264, slice_type 10", false, {}, false, 10},
        {"H.265", true, {}, true},
        {"H.265, log2_max_pic_order_cnt_lsb_minus4 12", true,
         sps([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 12; }), true},
        {"H.265, log2_max_pic_order_cnt_lsb_minus4 13", true,
         sps([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 13; }), false},
        {"H.265, log2_max_pic_order_cnt_lsb_minus4 2^32-4", true,
         sps([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 0xFFFFFFFCu; }), false},
        {"H.265, log2_max_pic_order_cnt_lsb_minus4 2^32-2", true,
         sps([&](SpsFields& f) { f.log2_max_poc_lsb_minus4 = kLargest; }), false},
        {"H.265, sps_seq_parameter_set_id 15", true, sps([](SpsFields& f) { f.id = 15; }), true},
        {"H.265, sps_seq_parameter_set_id 16", true, sps([](SpsFields& f) { f.id = 16; }), false},
        {"H.265, sps_max_sub_layers_minus1 6", true, sps([](SpsFields& f) { f.sub_layers = 6; }), true},
        {"H.265, sps_max_sub_layers_minus1 7", true, sps([](SpsFields& f) { f.sub_layers = 7; }), false},
        {"H.265, chroma_format_idc 3", true, sps([](SpsFields& f) { f.chroma = 3; }), true},
        {"H.265, chroma_format_idc 4", true, sps([](SpsFields& f) { f.chroma = 4; }), false},
        {"H.265, slice_type 3", true, {}, false, 3},
        {"H.265, nuh_temporal_id_plus1 0", true, {}, false, 2, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        mp4_picture_order order;
        for (const Bytes& u : OrderUnits(c)) {
            // Bytes as a stream carries them: no start code inside a unit.
            const uint8_t start[] = {0, 0, 3};
            ASSERT_EQ(std::search(u.begin(), u.end(), start, start + 3), u.end());
            order.unit(u.data(), static_cast<uint32_t>(u.size()), c.h265);
        }
        EXPECT_EQ(order.take_picture().known, c.known);
    }
}

TEST(Writer, ClosedWithoutFramesLeavesAnEmptyFile)
{
    wjkit::TempDir dir;
    const std::string out = dir.file("empty.mp4");
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(out.c_str(), false, nullptr, false, nullptr), 0);
    // 'P' frames before the first 'I' are dropped with 0.
    std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 3);
    int len = static_cast<int>(video[1].size());
    EXPECT_EQ(f.WriteFrame(video[1].data(), len), 0);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_TRUE(wjkit::ReadFileBytes(out).empty());
}

TEST(RecordFile, TimeRangeDayChangeAndModes)
{
    wjkit::TempDir dir;
    const std::string out = dir.file("day.mp4");
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(out.c_str(), false, nullptr, false, nullptr), 0);
    std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 10);
    const uint64_t start = 1704067199800000ull;  // 23:59:59.8 UTC
    int changes = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(video[i].data());
        h->Time = start + i * 40000;
        int len = static_cast<int>(video[i].size());
        const int r = write_standard_frame(&f, h, len);
        ASSERT_GE(r, 0);
        changes += r == WJ_RECORD_DAY_CHANGED;
    }
    EXPECT_EQ(changes, 1);
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(f.GetTimeRange(b, e), 0);
    EXPECT_EQ(b, start);
    EXPECT_EQ(e, start + 9 * 40000);
    EXPECT_EQ(f.SeekByKeyFrameIndex(0), 0);
    EXPECT_EQ(f.SeekByTime(start), -1);
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(DecodeErrors(out), "");
    // Opened for reading it refuses to write.
    CWJMP4RecordFile r;
    EXPECT_EQ(r.Open(out.c_str(), true, nullptr, false, nullptr), 0);
    int len = 100;
    Bytes buf(100);
    EXPECT_EQ(r.ReadFrame(buf.data(), len), WJ_RECORD_FRAME_TOO_LARGE);
    EXPECT_EQ(r.WriteFrame(buf.data(), len), -1);
}

// Bad frames are refused with -1 and leave the file whole.
TEST(Writer, RefusesBadFrames)
{
    wjkit::TempDir dir;
    const std::string out = dir.file("bad.mp4");
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(out.c_str(), false, nullptr, false, nullptr), 0);
    std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 3);
    int len = static_cast<int>(video[0].size());
    ASSERT_EQ(f.WriteFrame(video[0].data(), len), 0);

    struct Case {
        const char* name;
        Bytes frame;
        int len;  // 0: the frame's size
    };
    Bytes no_start_codes = video[1];
    for (size_t i = 40; i < no_start_codes.size(); ++i)
        no_start_codes[i] = 0x55;
    Bytes short_len = video[1];
    Bytes huge = video[1];
    reinterpret_cast<__WJ_FRAME_S__*>(huge.data())->FrameSize = 0x7FFFFFF0;
    const Bytes adts_bad = {0xFF, 0xF1, 0x74, 0x40, 0x0C, 0x9F, 0xFC, 1, 2, 3};  // sampling index 13
    const Bytes g726(80, 0x33);
    const Case cases[] = {
        {"payload without start codes", no_start_codes, 0},
        {"length shorter than the head and FrameSize", short_len, static_cast<int>(short_len.size()) - 1},
        {"length shorter than a head", short_len, 39},
        {"oversized sample", huge, 0x7FFFFFFF},
        {"AAC with an unusable ADTS header", AudioFrame(WJ_ACODEC_AAC, kT0, adts_bad.data(), adts_bad.size(), 10), 0},
        {"G.726 with PackLen 0", AudioFrame(WJ_ACODEC_G726_32, kT0, g726.data(), g726.size(), 0), 0},
        {"G.726 with PackLen beyond the payload", AudioFrame(WJ_ACODEC_G726_32, kT0, g726.data(), g726.size(), 200), 0},
        {"G.726 pack head only", AudioFrame(WJ_ACODEC_G726_32, kT0, Bytes{0, 1, 0, 0}.data(), 4, 4), 0},
    };
    for (const Case& c : cases) {
        Bytes frame = c.frame;
        int n = c.len ? c.len : static_cast<int>(frame.size());
        if (n > static_cast<int>(frame.size()) && std::string(c.name) != "oversized sample")
            n = static_cast<int>(frame.size());
        if (std::string(c.name) == "oversized sample")
            frame.resize(frame.size() + 64);  // the length claims more than is there: never read
        EXPECT_EQ(f.WriteFrame(frame.data(), n), -1) << c.name;
    }
    len = static_cast<int>(video[1].size());
    ASSERT_EQ(f.WriteFrame(video[1].data(), len), 0);
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "-select_streams v -show_entries stream=nb_frames"), "2\n");
}

// A full disk: the failure is reported, and nothing reports success after it.
TEST(Writer, WriteErrorsAreReported)
{
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open("/dev/full", false, nullptr, false, nullptr), 0);
    // More than the writer's 512 KiB buffer holds.
    std::vector<Bytes> video = Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 100);
    for (size_t i = 0; i < 400; ++i)
        video.push_back(video[i]);
    int first_failure = -1;
    for (size_t i = 0; i < video.size(); ++i) {
        int len = static_cast<int>(video[i].size());
        reinterpret_cast<__WJ_FRAME_S__*>(video[i].data())->Time = kT0 + i * 40000;
        const int r = write_standard_frame(&f, reinterpret_cast<__WJ_FRAME_S__*>(video[i].data()), len);
        if (r < 0 && first_failure < 0)
            first_failure = static_cast<int>(i);
        if (first_failure >= 0) {
            EXPECT_EQ(r, -1) << i;
        }
    }
    EXPECT_GE(first_failure, 0);
    EXPECT_EQ(f.Close(), -1);
}

// Every frame of a file through this system's reader, as read.
std::vector<Bytes> ReadAll(const std::string& path)
{
    std::vector<Bytes> frames;
    CWJMP4RecordFile f;
    if (f.Open(path.c_str(), true, nullptr, false, nullptr) != 0)
        return frames;
    Bytes buf(1 << 20);
    for (;;) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        frames.emplace_back(buf.begin(), buf.begin() + len);
    }
    return frames;
}

// A disk that fills up while a file is written: the file is finished all
// the same, without its last frames, so that other readers take it and this
// system's reader gives back the frames kept, as they were written. Only
// when not even its first picture and the tables fit is it not finished.
TEST(Writer, AFullDiskGivesUpTheLastFramesForTheTables)
{
    wjkit::TempDir dir;
    const std::vector<Bytes> frames =
        Merge(Video("h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, 100),
              SoundFrames(wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw")), WJ_ACODEC_G711A, 320, true));
    const std::string whole = dir.file("whole.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(whole, frames));
    const long long size = static_cast<long long>(wjkit::ReadFileBytes(whole).size());
    const std::vector<Bytes> written = ReadAll(whole);  // start codes in four-byte form
    ASSERT_EQ(written.size(), frames.size());
    const long long first = static_cast<long long>(frames[0].size());
    const struct {
        const char* name;
        long long room;
        bool finished;
    } rows[] = {
        {"a few bytes short", size - 3, true},
        {"room for two thirds", size * 2 / 3, true},
        {"room for a tenth", size / 10, true},
        {"room for less than the first picture", first / 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = dir.file(std::string(row.name) + ".mp4");
        int closed = 0;
        unsigned long long begin = 0, end = 0;
        CWJMP4RecordFile f;
        {
            wjkit::FileSizeLimit full(static_cast<rlim_t>(row.room));
            ASSERT_TRUE(full.active());
            ASSERT_EQ(f.Open(out.c_str(), false, nullptr, false, nullptr), 0);
            for (Bytes frame : frames) {
                int len = static_cast<int>(frame.size());
                if (write_standard_frame(&f, reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), len) < 0)
                    EXPECT_TRUE(f.WriteFailed());
            }
            closed = f.Close();
            f.GetTimeRange(begin, end);
        }
        EXPECT_LE(static_cast<long long>(wjkit::ReadFileBytes(out).size()), row.room);
        if (!row.finished) {
            EXPECT_EQ(closed, WJ_RECORD_FAIL);
            continue;
        }
        EXPECT_EQ(closed, WJ_RECORD_CUT_SHORT);
        EXPECT_EQ(DecodeErrors(out), "");
        const std::vector<Bytes> back = ReadAll(out);
        ASSERT_FALSE(back.empty());
        ASSERT_LT(back.size(), frames.size());
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_EQ(back[i], written[i]) << i;
        const __WJ_FRAME_S__* last = reinterpret_cast<const __WJ_FRAME_S__*>(back.back().data());
        EXPECT_EQ(end, last->Time) << "the end of the time range is the last frame kept";
        size_t pictures = 0;
        for (const Bytes& b : back)
            pictures += b[4] != 'A';
        EXPECT_EQ(Probe(out, "-select_streams v -count_packets -show_entries stream=nb_read_packets"),
                  std::to_string(pictures) + "\n");
    }
}

}  // namespace
