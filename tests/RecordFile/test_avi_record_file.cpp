// The AVI record file: round trips of every frame kind and sound codec, what
// other readers make of the files written, foreign AVI files read through
// FFmpeg and decoded, seeking and the writer's checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "VideoDecodeWrapper.h"
#include "WJAVIRecordFile.h"
#include "wj_avi.h"
#include "wj_extra_data.h"

namespace {

typedef std::vector<uint8_t> Bytes;
const unsigned long long T0 = 1700000000000000ull;

__WJ_FRAME_S__* head_of(Bytes& b) { return reinterpret_cast<__WJ_FRAME_S__*>(b.data()); }
const __WJ_FRAME_S__* head_of(const Bytes& b) { return reinterpret_cast<const __WJ_FRAME_S__*>(b.data()); }

Bytes video(char type, unsigned long long time_ms, uint32_t no, size_t size = 64)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = T0 + time_ms * 1000;
    spec.pts = time_ms * 1000;
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(no * 13 + i);
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    return wjkit::MakeVideoFrame(spec, payload);
}

Bytes audio(uint8_t codec, uint16_t pack_len, size_t packs, unsigned long long time_ms, uint32_t no)
{
    wjkit::AudioFrameSpec spec;
    spec.codec = codec;
    spec.pack_len = pack_len;
    spec.time = T0 + time_ms * 1000;
    spec.frame_no = no;
    Bytes coded((pack_len - 4) * packs);
    for (size_t i = 0; i < coded.size(); ++i)
        coded[i] = static_cast<uint8_t>(i * 7 + no);
    return wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
}

std::vector<int> write_avi(const std::string& path, std::vector<Bytes> frames)
{
    std::vector<int> results;
    CWJAVIRecordFile f;
    EXPECT_EQ(f.Open(path.c_str(), false, nullptr, false, nullptr), 0);
    for (Bytes& fr : frames) {
        int len = static_cast<int>(fr.size());
        results.push_back(write_standard_frame(&f, head_of(fr), len));
    }
    EXPECT_EQ(f.Close(), 0);
    return results;
}

std::vector<Bytes> read_n(CBaseRecordFile& f, size_t n = 100000)
{
    std::vector<Bytes> out;
    Bytes buf(1 << 20);
    while (out.size() < n) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        out.emplace_back(buf.begin(), buf.begin() + len);
    }
    return out;
}

std::vector<Bytes> read_all(const std::string& path)
{
    CWJAVIRecordFile f;
    EXPECT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    return read_n(f);
}

// The audio pack of frame `pack` as the reader returns it: one pack per frame.
Bytes pack_of(const Bytes& frame, size_t pack)
{
    const __WJ_FRAME_S__* h = head_of(frame);
    const size_t len = h->AudioHead.PackLen;
    Bytes out(frame.begin(), frame.begin() + 40);
    out.insert(out.end(), frame.begin() + 40 + pack * len, frame.begin() + 40 + (pack + 1) * len);
    head_of(out)->FrameSize = static_cast<uint32_t>(len);
    return out;
}

class AviRecordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }
    wjkit::TempDir dir_;
};

TEST_F(AviRecordFile, FactoryMakesItForAviExtensions)
{
    for (const char* name : {"a.avi", "a.avix", "dir.mp4/b.avi"}) {
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(name));
        EXPECT_NE(dynamic_cast<CWJAVIRecordFile*>(f.get()), nullptr) << name;
    }
    std::unique_ptr<CBaseRecordFile> other(CBaseRecordFile::CreateByExtension("a.AVI"));
    EXPECT_EQ(dynamic_cast<CWJAVIRecordFile*>(other.get()), nullptr);
}

// Video of every kind and sound of every codec come back as written, sound as
// one frame per pack; the stream format describes the sound for other players.
TEST_F(AviRecordFile, RoundTripAndSoundDescription)
{
    const struct {
        const char* name;
        uint8_t codec;
        uint16_t pack_len;
        uint16_t tag;
        uint16_t bits;
        uint32_t byte_rate;
    } cases[] = {
        {"G.711 A-law", WJ_ACODEC_G711A, 164, 6, 8, 8000},
        {"G.711 mu-law", WJ_ACODEC_G711U, 164, 7, 8, 8000},
        {"G.726 32k, 164", WJ_ACODEC_G726_32, 164, 100, 4, 4000},
        {"G.726 32k, 248", WJ_ACODEC_G726_32, 248, 100, 4, 4000},
        {"G.726 16k", WJ_ACODEC_G726_16, 84, 100, 2, 2000},
        {"G.726 40k as the MP4 writer reads it", WJ_ACODEC_G726_40_MP4, 104, 100, 5, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("rt.avi");
        std::vector<Bytes> frames = {
            audio(c.codec, c.pack_len, 1, 0, 0),  // before the first 'I': dropped
            video('I', 0, 1, 1001),
            audio(c.codec, c.pack_len, 3, 5, 1),
            video('P', 40, 2, 500),
            video('V', 80, 3, 333),
            video('P', 120, 4, 64),
            audio(c.codec, c.pack_len, 2, 130, 2),
            video('I', 160, 5, 2000),
        };
        write_avi(path, frames);
        const Bytes b = wjkit::ReadFileBytes(path);
        uint16_t tag, bits, block;
        uint32_t byte_rate;
        std::memcpy(&tag, b.data() + 304, 2);
        std::memcpy(&byte_rate, b.data() + 312, 4);
        std::memcpy(&block, b.data() + 316, 2);
        std::memcpy(&bits, b.data() + 318, 2);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(byte_rate, c.byte_rate);
        EXPECT_EQ(block, c.pack_len - 4);

        std::vector<Bytes> expected;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (head_of(frames[i])->FrameType != 'A') {
                expected.push_back(frames[i]);
                continue;
            }
            for (size_t p = 0; p < head_of(frames[i])->FrameSize / c.pack_len; ++p)
                expected.push_back(pack_of(frames[i], p));
        }
        std::vector<Bytes> back = read_all(path);
        ASSERT_EQ(back.size(), expected.size());
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], expected[i]) << i;
    }
}

TEST_F(AviRecordFile, ThreePackG711FrameGivesThreeChunksOf160Bytes)
{
    const std::string path = dir_.file("g711.avi");
    write_avi(path, {video('I', 0, 1), audio(WJ_ACODEC_G711A, 164, 3, 10, 1)});
    const Bytes b = wjkit::ReadFileBytes(path);
    size_t at = 2048 + 8 + 64 + 40;  // behind the video chunk
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(std::memcmp(b.data() + at, "01wb", 4), 0) << i;
        uint32_t size;
        std::memcpy(&size, b.data() + at + 4, 4);
        EXPECT_EQ(size, 160u);
        // Behind the data: the head with FrameSize = PackLen, the pack head 00 01 50 00, 4 zeros.
        const __WJ_FRAME_S__* rec = reinterpret_cast<const __WJ_FRAME_S__*>(b.data() + at + 8 + 160);
        EXPECT_EQ(rec->FrameSize, 164u);
        const uint8_t pack_head[8] = {0x00, 0x01, 0x50, 0x00, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(b.data() + at + 8 + 160 + 40, pack_head, 8), 0);
        at += 8 + 160 + 48;
    }
}

// Sound frames of one or more packs, each with or without a pack head in
// front (devices send both): the sound track holds the coded sound alone,
// byte for byte, as the ffmpeg command line extracts it, its block the
// sound of one pack; this system's reader gives back every pack as it was
// written, one frame per pack.
TEST_F(AviRecordFile, TheSoundTrackHoldsTheCodedSoundOfEveryPackAndNothingElse)
{
    const wjkit::SoundTrackCase cases[] = {
        {"A-law, one pack of 160 with its head", WJ_ACODEC_G711A, "alaw.raw", "alaw", 160, 1, true},
        {"A-law, one pack of 160 without a head", WJ_ACODEC_G711A, "alaw.raw", "alaw", 160, 1, false},
        {"A-law, three packs of 160 without heads", WJ_ACODEC_G711A, "alaw.raw", "alaw", 160, 3, false},
        {"A-law, two packs of 80 with heads", WJ_ACODEC_G711A, "alaw.raw", "alaw", 80, 2, true},
        {"mu-law, one pack of 320 without a head", WJ_ACODEC_G711U, "mulaw.raw", "mulaw", 320, 1, false},
        {"mu-law, three packs of 80 with heads", WJ_ACODEC_G711U, "mulaw.raw", "mulaw", 80, 3, true},
        {"G.726 32k, two packs of 80 without heads", WJ_ACODEC_G726_32, "g726_32.g726", "g726", 80, 2, false},
        {"G.726 32k, one pack of 80 with its head", WJ_ACODEC_G726_32, "g726_32.g726", "g726", 80, 1, true},
        {"G.726 16k, four packs of 40 without heads", WJ_ACODEC_G726_16, "g726_16.g726", "g726", 40, 4, false},
    };
    wjkit::StreamPlan plan;
    plan.start_us = T0;
    std::vector<Bytes> video_frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    ASSERT_GE(video_frames.size(), 75u);
    video_frames.resize(75);  // 3 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = wjkit::ReadFileBytes(wjkit::FixturePath(c.fixture));
        // The fixtures hold 4 s of sound: its bytes a second.
        const size_t per_second = coded.size() / 4;
        const size_t per_frame = size_t(c.data_per_pack) * c.packs_per_frame;
        const unsigned long long frame_us = per_frame * 1000000ull / per_second;
        Bytes sent;
        // Frames that end before 2.9 s.
        const std::vector<Bytes> sound = wjkit::CutSoundFrames(c, coded, T0, frame_us, 2900000 - frame_us, &sent);
        // Interleaved by time, each picture before the sound from its time on.
        std::vector<Bytes> all;
        size_t next = 0;
        for (const Bytes& v : video_frames) {
            all.push_back(v);
            while (next < sound.size() && head_of(sound[next])->Time < head_of(v)->Time + 40000)
                all.push_back(sound[next++]);
        }
        ASSERT_EQ(next, sound.size());
        const std::string path = dir_.file("sound.avi");
        for (int r : write_avi(path, all))
            ASSERT_EQ(r, 0);

        const Bytes file = wjkit::ReadFileBytes(path);
        uint16_t block;
        std::memcpy(&block, file.data() + 316, 2);
        EXPECT_EQ(block, c.data_per_pack);
        const Bytes extracted = wjkit::ExtractedSound(path, c.raw_format);
        EXPECT_EQ(extracted.size(), sent.size());
        EXPECT_TRUE(extracted == sent) << "the track is not the sound sent";

        std::vector<Bytes> expected;
        for (const Bytes& f : all) {
            if (head_of(f)->FrameType != 'A') {
                expected.push_back(f);
                continue;
            }
            for (size_t p = 0; p < c.packs_per_frame; ++p)
                expected.push_back(pack_of(f, p));
        }
        const std::vector<Bytes> back = read_all(path);
        ASSERT_EQ(back.size(), expected.size());
        size_t differ = 0;
        for (size_t i = 0; i < back.size(); ++i)
            differ += back[i] != expected[i];
        EXPECT_EQ(differ, 0u) << "frames this system's reader gives back other than written";
        std::remove(path.c_str());
    }
}

// Real streams written here are ordinary AVI files to the ffmpeg tools.
TEST_F(AviRecordFile, OtherReadersTakeTheFilesWrittenHere)
{
    const struct {
        const char* fixture;
        wjkit::StreamKind kind;
        uint8_t code;
        const char* codec_name;
    } cases[] = {
        {"h264.h264", wjkit::StreamKind::H264, WJ_VCODEC_H264, "h264"},
        {"h265.h265", wjkit::StreamKind::H265, WJ_VCODEC_H265_10, "hevc"},
        {"mjpeg.mjpeg", wjkit::StreamKind::MJPEG, WJ_VCODEC_MJPEG, "mjpeg"},
    };
    const Bytes alaw = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    const Bytes g726 = wjkit::ReadFileBytes(wjkit::FixturePath("g726_32.g726"));
    for (const auto& c : cases) {
        for (uint8_t acodec : {WJ_ACODEC_G711A, WJ_ACODEC_G726_32}) {
            SCOPED_TRACE(std::string(c.codec_name) + (acodec == WJ_ACODEC_G711A ? " + A-law" : " + G.726"));
            wjkit::StreamPlan plan;
            plan.kind = c.kind;
            plan.codec = c.code;
            plan.start_us = T0;
            std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath(c.fixture), plan);
            ASSERT_GE(frames.size(), 30u);
            frames.resize(30);
            // Sound in packs of 20 ms, interleaved by time.
            const Bytes& sound = acodec == WJ_ACODEC_G711A ? alaw : g726;
            const size_t pack_data = acodec == WJ_ACODEC_G711A ? 160 : 80;
            std::vector<Bytes> all;
            size_t sound_at = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                all.push_back(frames[i]);
                for (int k = 0; k < 2 && sound_at + pack_data <= sound.size(); ++k, sound_at += pack_data) {
                    wjkit::AudioFrameSpec spec;
                    spec.codec = acodec;
                    spec.pack_len = static_cast<uint16_t>(pack_data + 4);
                    spec.time = T0 + i * 40000 + k * 20000;
                    all.push_back(wjkit::MakeAudioFrame(spec, sound.data() + sound_at, pack_data));
                }
            }
            const std::string path = dir_.file("own.avi");
            write_avi(path, all);

            const std::string probe = wjkit::CommandOutput(
                "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of default=nw=1 '" + path +
                "'");
            EXPECT_NE(probe.find(std::string("codec_name=") + c.codec_name), std::string::npos) << probe;
            EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
            EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
            EXPECT_NE(probe.find(acodec == WJ_ACODEC_G711A ? "codec_name=pcm_alaw" : "codec_name=adpcm_g726"),
                      std::string::npos)
                << probe;
            // Key flags of the video packets follow the 'I' frames.
            std::string flags = wjkit::CommandOutput(
                "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path + "'");
            std::string expected;
            for (const Bytes& f : frames)
                expected += head_of(f)->FrameType == 'I' ? "K_\n" : "__\n";
            EXPECT_EQ(flags, expected);
            EXPECT_EQ(wjkit::CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
        }
    }
}

// A file that begins with an 'I' frame directly followed by a 'V' frame
// shows from the 'V' frame; seeking into a run that starts with a 'V' frame
// hands in its reference 'I' frame first, marked decode-only.
TEST_F(AviRecordFile, SeekingAndTheIThenVStart)
{
    const std::string path = dir_.file("iv.avi");
    write_avi(path, {video('I', 0, 1), video('V', 40, 2), video('P', 80, 3), video('I', 120, 4), video('P', 160, 5),
                     video('V', 200, 6), video('P', 240, 7), video('P', 280, 8)});
    CWJAVIRecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(f.GetTimeRange(b, e), 0);
    EXPECT_EQ(b, T0 + 40000);
    EXPECT_EQ(e, T0 + 280000);
    EXPECT_EQ(f.GetKeyFrameCount(), 0);
    EXPECT_EQ(f.SeekByKeyFrameIndex(0), -1);

    auto numbers = [](const std::vector<Bytes>& frames) {
        std::string s;
        for (const Bytes& fr : frames)
            s += std::to_string(head_of(fr)->FrameNo) + ((head_of(fr)->Flags & WJ_FLAG_DECODE_ONLY) ? "d " : " ");
        return s;
    };
    EXPECT_EQ(numbers(read_n(f, 3)), "1d 2 3 ");
    const struct {
        unsigned long long time_ms;
        const char* frames;
    } seeks[] = {
        {0, "1d 2 3 "},       // before the second frame: the first chunk
        {100, "1d 2 3 "},     // the 'V' at the start is no seek target of its own
        {150, "4 5 6 "},      // the 'I' frame
        {250, "4d 6 7 8 "},   // the 'V' frame after its reference
        {10000, "4d 6 7 8 "}, // past the end: the last key frame
    };
    for (const auto& s : seeks) {
        ASSERT_EQ(f.SeekByTime(T0 + s.time_ms * 1000), 0);
        EXPECT_EQ(numbers(read_n(f, s.frames[0] == '4' && s.frames[1] == 'd' ? 4 : 3)), s.frames) << s.time_ms;
    }
}

TEST_F(AviRecordFile, WriterChecksWhatItIsGiven)
{
    const std::string path = dir_.file("w.avi");
    CWJAVIRecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), false, nullptr, false, nullptr), 0);
    Bytes p = video('P', 0, 1);
    int len = static_cast<int>(p.size());
    EXPECT_EQ(f.WriteFrame(p.data(), len), 0);  // before the first 'I': dropped
    Bytes i = video('I', 0, 2);
    len = static_cast<int>(i.size());
    ASSERT_EQ(f.WriteFrame(i.data(), len), 0);

    struct Case {
        const char* name;
        Bytes frame;
        int len;  // -1: the frame's own length
    };
    Bytes no_magic = video('P', 40, 3);
    no_magic[0] = 'X';
    // Packs of a pack head alone (0x0100, no sound).
    Bytes tiny_pack = audio(WJ_ACODEC_G711A, 164, 1, 40, 1);
    head_of(tiny_pack)->AudioHead.PackLen = 4;
    for (size_t at = 40; at < tiny_pack.size(); at += 4)
        wj_audio_write_pack_head(tiny_pack.data() + at, 4);
    Bytes long_pack = audio(WJ_ACODEC_G711A, 164, 1, 40, 1);
    head_of(long_pack)->AudioHead.PackLen = 328;
    Bytes short_frame = video('P', 40, 3, 100);
    const Case cases[] = {
        {"no tag", no_magic, -1},
        {"packs of a head alone", tiny_pack, -1},
        {"pack longer than the frame", long_pack, -1},
        {"payload beyond the length given", short_frame, 100},
        {"less than a head", short_frame, 39},
    };
    for (const Case& c : cases) {
        Bytes fr = c.frame;
        len = c.len < 0 ? static_cast<int>(fr.size()) : c.len;
        EXPECT_EQ(f.WriteFrame(fr.data(), len), -1) << c.name;
    }
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(read_all(path).size(), 1u);

    // A new recording under the same name replaces the old one whole.
    write_avi(path, {video('I', 0, 1, 8)});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2048 + 8 + 8 + 40 + 8 + 16 + 8 + 8);
}

TEST_F(AviRecordFile, DayChangeAtKeyFrames)
{
    // Key frames every 100 ms from 23:59:58.6 UTC over midnight (every fifth is looked at).
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 20; ++n) {
        Bytes fr = video('I', 0, n);
        head_of(fr)->Time = 1704067198600000ull + n * 100000ull;
        frames.push_back(fr);
    }
    std::vector<int> results = write_avi(dir_.file("day.avi"), frames);
    int changes = 0;
    for (int r : results)
        changes += r == 2;
    EXPECT_EQ(changes, 1);
}

// AVI files of the ffmpeg command line: read through FFmpeg frame by frame,
// labelled by their codec, timed by their packets, and decoded.
TEST_F(AviRecordFile, ForeignFilesReadAndDecode)
{
    const struct {
        const char* fixture;
        uint8_t video_code;
        int audio_code;  // -1: no sound
    } cases[] = {
        {"h264_alaw.avi", WJ_VCODEC_H264_1, WJ_ACODEC_G711A},
        {"alaw_first.avi", WJ_VCODEC_H264_1, WJ_ACODEC_G711A},
        {"mjpeg.avi", WJ_VCODEC_MJPEG, -1},
        {"h265.avi", WJ_VCODEC_H265_7, -1},
        {"h264_pcm.avi", WJ_VCODEC_H264_1, -1},  // sound of no known codec: left out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = wjkit::FixturePath(c.fixture);
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        EXPECT_TRUE(static_cast<CWJAVIRecordFile*>(f.get())->UsesFFmpeg());
        unsigned long long b = 1, e = 0;
        ASSERT_EQ(f->GetTimeRange(b, e), 0);
        EXPECT_EQ(b, 0u);
        EXPECT_NEAR(static_cast<double>(e), 2e6, 1e5);

        std::vector<Bytes> frames = read_n(*f);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(head_of(frames[0])->FrameType, 'I');
        VideoDecodeWrapper decoder;
        __WJ_DEC_FRAME_S__ out;
        int videos = 0, pictures = 0, audios = 0;
        unsigned long long last_video = 0, last_audio = 0;
        for (Bytes& fr : frames) {
            __WJ_FRAME_S__* h = head_of(fr);
            ASSERT_EQ(fr.size(), 40u + h->FrameSize);
            if (h->FrameType == 'A') {
                ASSERT_EQ(c.audio_code, h->EncodeType);
                EXPECT_EQ(h->AudioHead.SampleRate, 8000u);
                EXPECT_EQ(h->AudioHead.PackLen, h->FrameSize);
                EXPECT_TRUE(wj_audio_has_pack_heads(wj_frame_payload(h), h->FrameSize, h->AudioHead.PackLen));
                if (audios++) {
                    EXPECT_GT(h->Time, last_audio);
                }
                last_audio = h->Time;
                continue;
            }
            ASSERT_EQ(h->EncodeType, c.video_code);
            EXPECT_EQ(h->VideoHead.Width, 320);
            EXPECT_EQ(h->VideoHead.Height, 240);
            // 25 frames per second from 0.
            EXPECT_EQ(h->Time, static_cast<unsigned long long>(videos) * 40000u);
            EXPECT_EQ(h->Pts, h->Time);
            if (videos) {
                EXPECT_GT(h->Time, last_video);
            }
            last_video = h->Time;
            ++videos;
            EXPECT_EQ(h->FrameNo, static_cast<uint32_t>(videos));
            if (wj_is_annexb_codec(h->EncodeType)) {
                const uint8_t* p = wj_frame_payload(h);
                ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
            }
            const int r = decoder.Decode(h, &out, true);
            ASSERT_TRUE(r == 0 || r == -3) << r;
            pictures += r == 0;
        }
        while (decoder.Drain(&out) == 0)
            ++pictures;
        EXPECT_EQ(videos, 50);
        EXPECT_EQ(pictures, videos);
        EXPECT_EQ(audios > 0, c.audio_code > 0);

        // Back to one second: the key frame there comes next.
        ASSERT_EQ(f->SeekByTime(1000000), 0);
        std::vector<Bytes> after = read_n(*f, 1);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(head_of(after[0])->FrameType, 'I');
        EXPECT_EQ(head_of(after[0])->Time, 1000000u);
    }
}

// Pictures the decoders cannot decode refuse the file, whichever container
// holds them, rather than reaching the H.265 decoder and showing nothing.
TEST_F(AviRecordFile, ForeignPicturesOfAnUnknownCodecAreRefused)
{
    for (const char* name : {"mpeg4.avi", "mpeg4.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = wjkit::FixturePath(name);
        std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Open(path.c_str(), true, nullptr, false, nullptr), -1);
        EXPECT_FALSE(f->IsOpen());
        int len = CBaseRecordFile::kScratchFrameBytes;
        Bytes buf(static_cast<size_t>(len));
        EXPECT_NE(f->ReadFrame(buf.data(), len), 0);
    }
}

TEST_F(AviRecordFile, ForeignFilesNeedFFmpegStarted)
{
    ffmpeg_load::UnLoadDll();
    CWJAVIRecordFile f;
    EXPECT_EQ(f.Open(wjkit::FixturePath("h264_alaw.avi").c_str(), true, nullptr, false, nullptr), -1);
    ffmpeg_load::LoadDll(nullptr);
    EXPECT_EQ(f.Open(wjkit::FixturePath("h264_alaw.avi").c_str(), true, nullptr, false, nullptr), 0);
    // The same object opens the next file once closed.
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Open(wjkit::FixturePath("mjpeg.avi").c_str(), true, nullptr, false, nullptr), 0);
    EXPECT_EQ(read_n(f).size(), 50u);
}

// An own file whose first chunks lost their stored heads is still an own
// file: the heads behind the chunks after them tell it apart from a foreign
// one, and the damaged chunks are skipped.
TEST_F(AviRecordFile, OwnFileWithDamagedFirstChunksStaysOwn)
{
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 80; ++i)
        frames.push_back(video(i % 25 == 0 ? 'I' : 'P', 40 * i, i + 1));
    const std::string pristine = dir_.file("own.avi");
    write_avi(pristine, frames);
    const Bytes file = wjkit::ReadFileBytes(pristine);
    for (size_t damaged : {size_t(1), size_t(63)}) {
        SCOPED_TRACE(damaged);
        Bytes bytes = file;
        size_t at = 2048, flipped = 0;
        while (flipped < damaged && at + 8 <= bytes.size()) {
            uint32_t size;
            std::memcpy(&size, &bytes[at + 4], 4);
            ASSERT_EQ(std::memcmp(&bytes[at], "00d", 3), 0);
            bytes[at + 8 + size] ^= 0xFF;  // the stored head's tag
            ++flipped;
            const size_t body = size + AVI_VIDEO_TRAILER;
            at += 8 + body + (body & 1);
        }
        const std::string path = dir_.file("damaged.avi");
        ASSERT_TRUE(wjkit::WriteFileBytes(path, bytes));
        CWJAVIRecordFile f;
        ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
        EXPECT_FALSE(f.UsesFFmpeg());
        const std::vector<Bytes> got = read_n(f);
        ASSERT_EQ(got.size(), frames.size() - damaged);
        EXPECT_EQ(head_of(got.front())->FrameNo, damaged + 1);
        EXPECT_EQ(f.DamagedFrames(), static_cast<long long>(damaged));
    }
}

TEST_F(AviRecordFile, ForeignFirstChunkIsNoPrivateFrame)
{
    for (const char* name : {"h264_alaw.avi", "alaw_first.avi"}) {
        AviContext* avi = AVI_open_input_file(wjkit::FixturePath(name).c_str(), 1);
        ASSERT_NE(avi, nullptr) << name;
        Bytes buf(1 << 20);
        EXPECT_EQ(AVI_read_data(avi, buf.data(), static_cast<long>(buf.size())), AVI_DATA_NOT_PRIVATE) << name;
        AVI_close(avi);
    }
}

}  // namespace
