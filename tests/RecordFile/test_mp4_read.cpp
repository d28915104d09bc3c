// The MP4 reader on files of the MP4 writer: every frame back with its head
// and payload, the seek tables, the time range; what the reader refuses and
// how it bounds broken and cut files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJMP4RecordFile.h"
#include "mp4_demuxer.h"
#include "test_mp4_util.h"
#include "wj_extra_data.h"

namespace {

using namespace mp4test;

const uint64_t kT0 = 1700000000000000ull;

__WJ_FRAME_S__* head_of(Bytes& b) { return reinterpret_cast<__WJ_FRAME_S__*>(b.data()); }
const __WJ_FRAME_S__* head_of(const Bytes& b) { return reinterpret_cast<const __WJ_FRAME_S__*>(b.data()); }

// A video frame of NAL units behind four-byte start codes, numbered no.
Bytes video(char type, unsigned time_ms, uint32_t no, size_t size = 64)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = kT0 + time_ms * 1000ull;
    spec.pts = time_ms * 1000ull;
    spec.video_flags = WJ_VIDEO_FLAG_FISHEYE;
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(no * 13 + i + 1);
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    // A second unit halfway.
    payload[size / 2] = payload[size / 2 + 1] = payload[size / 2 + 2] = 0;
    payload[size / 2 + 3] = 1;
    return wjkit::MakeVideoFrame(spec, payload);
}

Bytes sound(uint8_t codec, unsigned time_ms, uint32_t no, size_t coded, bool pack_heads, uint16_t pack_len)
{
    wjkit::AudioFrameSpec spec;
    spec.codec = codec;
    spec.time = kT0 + time_ms * 1000ull;
    spec.frame_no = no;
    spec.pack_heads = pack_heads;
    spec.pack_len = pack_len;
    Bytes data(coded);
    for (size_t i = 0; i < coded; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + no);
    return wjkit::MakeAudioFrame(spec, data.data(), data.size());
}

// An ADTS frame of the AAC fixture as an audio frame.
Bytes aac(size_t which, unsigned time_ms)
{
    const Bytes s = wjkit::ReadFileBytes(wjkit::FixturePath("aac.adts"));
    size_t at = 0;
    for (;;) {
        const size_t len = ((s[at + 3] & 3u) << 11) | (uint32_t(s[at + 4]) << 3) | (s[at + 5] >> 5);
        if (which-- == 0) {
            Bytes f(40 + len, 0);
            __WJ_FRAME_S__* h = head_of(f);
            wj_frame_set_magic(h);
            h->FrameType = 'A';
            h->EncodeType = WJ_ACODEC_AAC;
            h->FrameSize = static_cast<uint32_t>(len);
            h->Time = kT0 + time_ms * 1000ull;
            h->AudioHead.SampleRate = 8000;
            h->AudioHead.Channels = 1;
            h->AudioHead.BitsPerSample = 16;
            h->AudioHead.PackLen = static_cast<uint16_t>(len);
            std::memcpy(f.data() + 40, &s[at], len);
            return f;
        }
        at += len;
    }
}

void write_mp4(const std::string& path, std::vector<Bytes> frames)
{
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), false, nullptr, false, nullptr), 0);
    for (Bytes& fr : frames) {
        int len = static_cast<int>(fr.size());
        ASSERT_GE(write_standard_frame(&f, head_of(fr), len), 0);
    }
    ASSERT_EQ(f.Close(), 0);
}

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

// "1d 3 4 ": the video frames' numbers, d for decode-only.
std::string numbers(const std::vector<Bytes>& frames)
{
    std::string s;
    for (const Bytes& f : frames)
        if (head_of(f)->FrameType != 'A')
            s += std::to_string(head_of(f)->FrameNo) + ((head_of(f)->Flags & WJ_FLAG_DECODE_ONLY) ? "d " : " ");
    return s;
}

// The numbers of the next n video frames, sound read past.
std::string next_video(CBaseRecordFile& f, size_t n)
{
    std::vector<Bytes> frames;
    size_t videos = 0;
    while (videos < n) {
        std::vector<Bytes> one = read_n(f, 1);
        if (one.empty())
            break;
        videos += head_of(one[0])->FrameType != 'A';
        frames.push_back(one[0]);
    }
    return numbers(frames);
}

class Mp4Read : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }
    wjkit::TempDir dir_;
};

// Every frame comes back byte for byte: video of every kind, and sound with
// the bytes the writer stripped (a pack head over the whole payload, an ADTS
// header) put back; sound in several packs with heads comes back as the same
// sound in one pack behind one head; G.726 comes back as the A-law it was
// stored as.
TEST_F(Mp4Read, OwnFilesComeBackAsWritten)
{
    const struct {
        const char* name;
        std::vector<Bytes> sound;
        std::vector<Bytes> back;  // when not the sound itself
    } cases[] = {
        {"G.711 A-law, one pack with its head", {sound(WJ_ACODEC_G711A, 10, 1, 160, true, 164),
                                                 sound(WJ_ACODEC_G711A, 50, 2, 160, true, 164)}, {}},
        {"G.711 mu-law, three packs with heads", {sound(WJ_ACODEC_G711U, 10, 1, 480, true, 164)},
         {sound(WJ_ACODEC_G711U, 10, 1, 480, true, 484)}},
        {"G.711 A-law without pack heads", {sound(WJ_ACODEC_G711A, 10, 1, 320, false, 320)}, {}},
        {"AAC in ADTS frames", {aac(0, 10), aac(1, 138)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = {video('I', 0, 1, 1001), video('P', 40, 2, 500), video('V', 80, 3, 333),
                                     video('P', 120, 4, 64), video('I', 160, 5, 2000)};
        // Sound after the first and the third video frame.
        std::vector<Bytes> all = {frames[0], c.sound[0], frames[1], frames[2]};
        if (c.sound.size() > 1)
            all.push_back(c.sound[1]);
        all.insert(all.end(), frames.begin() + 3, frames.end());
        const std::string path = dir_.file("own.mp4");
        write_mp4(path, all);
        if (!c.back.empty())
            std::replace(all.begin(), all.end(), c.sound[0], c.back[0]);

        CWJMP4RecordFile f;
        ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
        EXPECT_FALSE(f.UsesFFmpeg());
        const std::vector<Bytes> back = read_n(f);
        ASSERT_EQ(back.size(), all.size());
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], all[i]) << i;
        EXPECT_EQ(f.GetKeyFrameCount(), 3);  // 'I', 'V', 'I'
        unsigned long long b = 0, e = 0;
        ASSERT_EQ(f.GetTimeRange(b, e), 0);
        EXPECT_EQ(b, kT0);
        EXPECT_EQ(e, kT0 + 160000);
    }

    // G.726 is stored as A-law: code 1, FrameSize and PackLen the A-law bytes.
    const std::string path = dir_.file("g726.mp4");
    write_mp4(path, {video('I', 0, 1), sound(WJ_ACODEC_G726_32, 10, 1, 80, true, 84), video('P', 40, 2)});
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    const std::vector<Bytes> back = read_n(f);
    ASSERT_EQ(back.size(), 3u);
    const __WJ_FRAME_S__* a = head_of(back[1]);
    EXPECT_EQ(a->FrameType, 'A');
    EXPECT_EQ(a->EncodeType, WJ_ACODEC_G711A);
    EXPECT_EQ(a->FrameSize, 160u);
    EXPECT_EQ(a->AudioHead.PackLen, 160u);
}

// Seeks land on the first key frame not before the time; a 'V' frame comes
// after its reference 'I' frame marked decode-only; frames follow in file
// order, sound included.
TEST_F(Mp4Read, SeekTables)
{
    std::vector<Bytes> all;
    const char types[] = "IPVPIPVP";
    for (uint32_t n = 1; n <= 8; ++n) {
        all.push_back(video(types[n - 1], (n - 1) * 40, n));
        all.push_back(sound(WJ_ACODEC_G711A, (n - 1) * 40 + 10, n, 160, true, 164));
    }
    const std::string path = dir_.file("seek.mp4");
    write_mp4(path, all);
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    EXPECT_EQ(f.GetKeyFrameCount(), 4);
    const struct {
        long long time_ms;  // -1: by key-frame index
        int index;
        int result;
        const char* frames;  // the next three video frames
    } seeks[] = {
        {0, 0, 0, "1 2 3 "},
        {10000, 0, -1, "4 5 6 "},  // past the last key frame: reading goes on where it was
        {50, 0, 0, "1d 3 4 "},
        {80, 0, 0, "1d 3 4 "},
        {160, 0, 0, "5 6 7 "},
        {161, 0, 0, "5d 7 8 "},
        {-1, 1, 0, "1d 3 4 "},
        {-1, 2, 0, "5 6 7 "},
        {-1, 4, -1, "8 "},
        {-1, -1, -1, ""},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(std::to_string(s.time_ms) + " / " + std::to_string(s.index));
        const int r = s.time_ms >= 0 ? f.SeekByTime(kT0 + static_cast<unsigned long long>(s.time_ms) * 1000)
                                     : f.SeekByKeyFrameIndex(s.index);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(next_video(f, 3), s.frames);
    }
}

// A file that begins with an 'I' frame directly followed by a 'V' frame shows
// from the 'V' frame: the 'I' frame is decoded only and no seek lands on it.
TEST_F(Mp4Read, IThenVStart)
{
    const std::string path = dir_.file("iv.mp4");
    write_mp4(path, {video('I', 0, 1), video('V', 40, 2), video('P', 80, 3), video('I', 120, 4), video('P', 160, 5)});
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(f.GetTimeRange(b, e), 0);
    EXPECT_EQ(b, kT0 + 40000);
    EXPECT_EQ(e, kT0 + 160000);
    EXPECT_EQ(numbers(read_n(f, 3)), "1d 2 3 ");
    ASSERT_EQ(f.SeekByTime(kT0), 0);
    EXPECT_EQ(numbers(read_n(f, 3)), "1d 2 3 ");
    ASSERT_EQ(f.SeekByTime(kT0 + 100000), 0);
    EXPECT_EQ(numbers(read_n(f, 2)), "4 5 ");
}

// What the MP4 reader itself takes, and what the record file makes of it.
TEST_F(Mp4Read, RefusalTable)
{
    // Real pictures, so that the file stays a valid MP4 file without its private heads.
    wjkit::StreamPlan plan;
    plan.start_us = kT0;
    std::vector<Bytes> pictures = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    pictures.resize(10);
    const std::string own = dir_.file("own.mp4");
    write_mp4(own, pictures);
    const Bytes own_bytes = wjkit::ReadFileBytes(own);

    Bytes marked = own_bytes;
    std::memcpy(marked.data() + 20, "IMKH", 4);  // inside "ftyp", among the brands
    Bytes cut_free = own_bytes;
    const std::vector<Box> top = TopBoxes(own_bytes);
    ASSERT_EQ(top.back().type, "free");
    cut_free.resize(top.back().offset);
    Bytes no_box(100, 0x55);

    const struct {
        const char* name;
        std::string path;
        Bytes bytes;  // written to path when not empty
        int demuxer;
        int record_file;
        bool ffmpeg;
    } cases[] = {
        {"own file", own, {}, 0, 0, false},
        {"\"IMKH\" in the first 64 bytes", dir_.file("marked.mp4"), marked, -5, -5, false},
        {"missing", dir_.file("none.mp4"), {}, -2, -1, true},
        // The sample records in the media data stand in for the private heads.
        {"own file without its private heads", dir_.file("cut.mp4"), cut_free, 0, 0, false},
        {"plain file of another writer", wjkit::FixturePath("mp4r_h264_aac.mp4"), {}, -2, 0, true},
        {"fragmented", wjkit::FixturePath("mp4r_frag.mp4"), {}, 0, 0, false},
        {"fragmented \"hvc1\"", wjkit::FixturePath("mp4r_frag_hvc1.mp4"), {}, -1, 0, true},
        {"no box at all", dir_.file("junk.mp4"), no_box, -1, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            wjkit::WriteFileBytes(c.path, c.bytes);
        mp4_demuxer d;
        EXPECT_EQ(d.open(c.path.c_str()), c.demuxer);
        CWJMP4RecordFile f;
        EXPECT_EQ(f.Open(c.path.c_str(), true, nullptr, false, nullptr), c.record_file);
        EXPECT_EQ(f.UsesFFmpeg(), c.ffmpeg);
    }
}

// Sizes, counts and offsets of a file are checked before use: broken tables
// give fewer frames or an error, never bytes from outside a sample.
TEST_F(Mp4Read, BrokenTablesAreBounded)
{
    const std::string path = dir_.file("own.mp4");
    std::vector<Bytes> frames;
    for (uint32_t n = 1; n <= 6; ++n)
        frames.push_back(video(n == 1 || n == 4 ? 'I' : 'P', (n - 1) * 40, n, 100 + n));
    write_mp4(path, frames);
    const Bytes good = wjkit::ReadFileBytes(path);
    auto at = [&](const char* type) {
        const Bytes box = BoxBytes(good, type);
        EXPECT_FALSE(box.empty()) << type;
        for (size_t i = 0; i + box.size() <= good.size(); ++i)
            if (std::memcmp(&good[i], box.data(), box.size()) == 0)
                return i;
        return size_t(0);
    };
    auto put32 = [](Bytes& b, size_t pos, uint32_t v) {
        b[pos] = static_cast<uint8_t>(v >> 24);
        b[pos + 1] = static_cast<uint8_t>(v >> 16);
        b[pos + 2] = static_cast<uint8_t>(v >> 8);
        b[pos + 3] = static_cast<uint8_t>(v);
    };
    const size_t stsz = at("stsz"), stco = at("stco"), stss = at("stss"), free_box = TopBoxes(good).back().offset;
    const size_t none = ~size_t(0);
    const struct {
        const char* name;
        size_t pos;
        uint32_t value;
        size_t frames;       // read before the first failure
        size_t passed_over;  // the frame passed over as damaged, or none
    } cases[] = {
        {"third sample 4 GiB long", stsz + 20 + 8, 0xFFFFFFF0u, 2, none},
        // Tables or private heads unusable: the sample records give the frames back.
        {"chunk offset past the end", stco + 16, 0x7FFFFFF0u, 6, none},
        {"key-frame numbers out of range", stss + 16, 0xFFFFFFFFu, 6, none},
        {"private heads larger than their box", free_box + 16 + 8, 0x00FFFFFFu, 6, none},
        {"more private-head records than the box holds", free_box + 8, 1000, 6, none},
        // A frame whose head is damaged is passed over; the others come.
        {"frame head without its tag", free_box + 16 + 24, 0x58585858u, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        put32(bad, c.pos, c.value);
        const std::string p = dir_.file("bad.mp4");
        wjkit::WriteFileBytes(p, bad);
        mp4_demuxer d;
        if (d.open(p.c_str()) != 0) {
            EXPECT_EQ(c.frames, 0u);
            continue;
        }
        Bytes buf(1 << 20);
        size_t n = 0;
        for (size_t written = 0;; ++n, ++written) {
            int len = static_cast<int>(buf.size());
            if (d.ReadFrame(buf.data(), len) != 0)
                break;
            if (written == c.passed_over)
                ++written;
            ASSERT_LT(written, frames.size());
            ASSERT_EQ(head_of(frames[written])->FrameNo, head_of(buf)->FrameNo);
            ASSERT_EQ(Bytes(buf.begin(), buf.begin() + len), frames[written]);
        }
        EXPECT_EQ(n, c.frames);
        EXPECT_EQ(d.damaged(), c.passed_over == none ? 0u : 1u);
    }
}

// A frame that does not fit stays next; a sample cut short by the end of the
// file is an error, not a frame of stale bytes.
TEST_F(Mp4Read, SmallBuffersAndCutSamples)
{
    const std::string path = dir_.file("own.mp4");
    write_mp4(path, {video('I', 0, 1, 3000), video('P', 40, 2, 100)});
    mp4_demuxer d;
    ASSERT_EQ(d.open(path.c_str()), 0);
    Bytes buf(4000);
    int len = 1000;
    EXPECT_EQ(d.ReadFrame(buf.data(), len), WJ_RECORD_FRAME_TOO_LARGE);
    len = static_cast<int>(buf.size());
    ASSERT_EQ(d.ReadFrame(buf.data(), len), 0);
    EXPECT_EQ(len, 3040);

    // The last sample of a fragmented file cut short.
    const Bytes full = wjkit::ReadFileBytes(wjkit::FixturePath("mp4r_frag.mp4"));
    const std::string cut = dir_.file("cut.mp4");
    size_t data_end = 0;
    for (const Box& b : TopBoxes(full))
        if (b.type == "mdat")
            data_end = b.offset + b.size;
    ASSERT_GT(data_end, 10u);
    wjkit::WriteFileBytes(cut, Bytes(full.begin(), full.begin() + static_cast<long>(data_end - 10)));
    size_t counts[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        mp4_demuxer f;
        ASSERT_EQ(f.open(k ? cut.c_str() : wjkit::FixturePath("mp4r_frag.mp4").c_str()), 0);
        Bytes b(1 << 20);
        for (;;) {
            int l = static_cast<int>(b.size());
            if (f.ReadFrame(b.data(), l) != 0)
                break;
            ++counts[k];
        }
        // The end stays the end.
        int l = static_cast<int>(b.size());
        EXPECT_EQ(f.ReadFrame(b.data(), l), -1);
    }
    EXPECT_GT(counts[0], 50u);
    EXPECT_EQ(counts[1], counts[0] - 1);
}

// Sound that no ADTS header can describe (here an AAC object type of 6) is
// left out of a fragmented file; its pictures still play.
TEST_F(Mp4Read, FragmentedSoundWithoutAdtsFormIsLeftOut)
{
    Bytes file = wjkit::ReadFileBytes(wjkit::FixturePath("mp4r_frag.mp4"));
    // DecoderSpecificInfo of AAC-LC, 8 kHz, mono: 15 88 and an extension.
    const uint8_t asc[] = {0x05, 0x80, 0x80, 0x80, 0x05, 0x15, 0x88};
    auto it = std::search(file.begin(), file.end(), asc, asc + sizeof(asc));
    ASSERT_NE(it, file.end());
    *(it + 5) = (6 << 3) | (11 >> 1);
    const std::string path = dir_.file("aot6.mp4");
    wjkit::WriteFileBytes(path, file);
    CWJMP4RecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    EXPECT_FALSE(f.UsesFFmpeg());
    const std::vector<Bytes> frames = read_n(f);
    EXPECT_EQ(frames.size(), 50u);
    for (const Bytes& fr : frames)
        EXPECT_NE(head_of(fr)->FrameType, 'A');
}

}  // namespace
