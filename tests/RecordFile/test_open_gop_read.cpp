// Files with open GOPs (H.264 key frames that are no IDR frames, H.265 CRA
// pictures) through the record files that read files of other writers:
// every key frame a read starts from carries the stream's parameter sets,
// wherever the file keeps them, so that a decoder opened there shows its
// picture as the ffmpeg command line decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BaseRecordFile.h"
#include "FFmpegDecoderBase.h"
#include "FFmpegRecordReader.h"
#include "TestUtil.h"
#include "VideoDecodeWrapper.h"
#include "WJFrame.h"

namespace {

typedef std::vector<uint8_t> Bytes;

__WJ_FRAME_S__* head_of(Bytes& b) { return reinterpret_cast<__WJ_FRAME_S__*>(b.data()); }

// The parameter sets an Annex-B payload holds: bit 0 a sequence, bit 1 a
// picture, bit 2 a video parameter set.
unsigned parameter_sets_in(const __WJ_FRAME_S__* h)
{
    const uint8_t* p = wj_frame_payload(h);
    const size_t n = h->FrameSize;
    unsigned sets = 0;
    for (size_t i = 0; i + 4 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        const uint8_t b = p[i + 3];
        if (wj_is_h264_codec(h->EncodeType)) {
            sets |= (b & 0x1F) == 7 ? 1u : (b & 0x1F) == 8 ? 2u : 0u;
        } else {
            const int type = (b >> 1) & 0x3F;
            sets |= type == 33 ? 1u : type == 34 ? 2u : type == 32 ? 4u : 0u;
        }
    }
    return sets;
}

// The video frames of a record file from where it is, in file order.
std::vector<Bytes> video_frames(CBaseRecordFile& f, size_t most = 1000)
{
    std::vector<Bytes> out;
    Bytes buf(CBaseRecordFile::kScratchFrameBytes);
    while (out.size() < most) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        if (wj_frame_is_video(head_of(buf)->FrameType))
            out.emplace_back(buf.begin(), buf.begin() + len);
    }
    return out;
}

// The first picture a new decoder gives for a frame (and those after it,
// while its own picture is held back): its luma at the centre; -1 for none.
int decoded_alone(std::vector<Bytes> frames)
{
    VideoDecodeWrapper decoder;
    __WJ_DEC_FRAME_S__ out = {};
    for (Bytes& f : frames) {
        f.resize(f.size() + 64, 0);
        const int r = decoder.Decode(head_of(f), &out, false);
        if (r == WJ_DECODE_OK)
            return out.y[(out.height / 2) * out.y_stride + out.width / 2];
        if (r != WJ_DECODE_AGAIN)
            return -1;
    }
    return decoder.Drain(&out) == WJ_DECODE_OK ? out.y[(out.height / 2) * out.y_stride + out.width / 2] : -1;
}

// The ramp's brightness: picture n is 20 + 8 * (n mod 25).
int ramp_luma(int n) { return 20 + 8 * (n % 25); }

// A file of the table: a key frame every 24 pictures of the ramp, the
// first of them at ramp picture 24 * first_group.
struct OpenGopFile {
    const char* fixture;
    int first_group;
};
void PrintTo(const OpenGopFile& c, std::ostream* os) { *os << c.fixture; }

class OpenGopRead : public ::testing::TestWithParam<OpenGopFile> {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }
};

// Every key frame of the file read from its start, and every key frame a
// seek lands on, carries all the stream's parameter sets and decodes on its
// own to its picture of the ramp.
TEST_P(OpenGopRead, EveryKeyFrameCarriesTheParameterSetsAndDecodesAlone)
{
    const OpenGopFile& c = GetParam();
    const std::string path = wjkit::FixturePath(c.fixture);
    int result = 0;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str(), &result));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Open(path.c_str(), true, nullptr, false, nullptr), 0);
    std::vector<Bytes> keys;
    for (Bytes& f : video_frames(*file))
        if (head_of(f)->FrameType == WJ_FRAME_I)
            keys.push_back(f);
    ASSERT_EQ(keys.size(), static_cast<size_t>(5 - c.first_group));
    // The ramp's brightness of key frame k.
    auto key_luma = [&](size_t k) { return ramp_luma(24 * (c.first_group + static_cast<int>(k))); };
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE("key frame " + std::to_string(k));
        const __WJ_FRAME_S__* h = head_of(keys[k]);
        EXPECT_EQ(parameter_sets_in(h), wj_is_h264_codec(h->EncodeType) ? 3u : 7u);
        EXPECT_NEAR(decoded_alone({keys[k]}), key_luma(k), 3);
    }
    // A seek lands on a key frame not after the time asked for (where the
    // container's index allows, the one of that time).
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE("seek to key frame " + std::to_string(k));
        const unsigned long long time = head_of(keys[k])->Time;
        ASSERT_EQ(file->SeekByTime(time), 0);
        const std::vector<Bytes> from = video_frames(*file, 1);
        ASSERT_EQ(from.size(), 1u);
        Bytes landed = from.front();
        const __WJ_FRAME_S__* h = head_of(landed);
        ASSERT_EQ(h->FrameType, WJ_FRAME_I);
        size_t at = 0;
        while (at < keys.size() && head_of(keys[at])->Time != h->Time)
            ++at;
        ASSERT_LE(at, k);
        EXPECT_EQ(parameter_sets_in(h), wj_is_h264_codec(h->EncodeType) ? 3u : 7u);
        EXPECT_NEAR(decoded_alone({landed}), key_luma(at), 3);
    }
}

// MP4 (parameter sets in the header only), fragmented MP4 (the system's own
// reader), AVI copied from MP4 (in the header only) and written directly
// (before every key frame), cut at 1.3 s into MP4 and AVI; H.264 and H.265.
INSTANTIATE_TEST_SUITE_P(Files, OpenGopRead,
                         ::testing::Values(OpenGopFile{"og_ramp.mp4", 0}, OpenGopFile{"og_ramp_frag.mp4", 0},
                                           OpenGopFile{"og_ramp_copy.avi", 0}, OpenGopFile{"og_ramp.avi", 0},
                                           OpenGopFile{"og_ramp_cut.mp4", 1}, OpenGopFile{"og_ramp_cut.avi", 1},
                                           OpenGopFile{"og_ramp_h265.mp4", 0},
                                           OpenGopFile{"og_ramp_h265_frag.mp4", 0},
                                           OpenGopFile{"og_ramp_h265_copy.avi", 0},
                                           OpenGopFile{"og_ramp_h265_cut.mp4", 1},
                                           OpenGopFile{"og_ramp_h265_cut.avi", 1}),
                         [](const ::testing::TestParamInfo<OpenGopFile>& info) {
                             return wjkit::TestNameOfFile(info.param.fixture);
                         });

// A seek lands on a key frame whose picture is shown at or before the time
// asked for, whatever the decode times the container's index keeps: a key
// frame of an open GOP is stored before the B-frames shown ahead of it, and
// one found by its decode time may be shown after the target (the play
// would start there, the picture on show at the target never shown). It is
// the last such key frame, or (where the container's index lands a seek to
// a key frame's time there) the one before it. Asked just before each key
// frame, at it and just after it, across the file: H.264 and H.265, open
// GOPs and B-frames in closed ones, files cut into MP4 (an edit list) and
// AVI, a start offset, sound. A picture is shown at its presentation time
// (MP4); in a file timed in decode order (AVI), at the time in its place in
// the order shown, which the MP4 file it was copied from tells.
struct ShownSeekFile {
    const char* fixture;
    const char* shown_as;  // AVI: the MP4 file of the same frames
};
void PrintTo(const ShownSeekFile& c, std::ostream* os) { *os << c.fixture; }

class ShownSeek : public ::testing::TestWithParam<ShownSeekFile> {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }
};

std::unique_ptr<CBaseRecordFile> open_fixture(const char* fixture)
{
    const std::string path = wjkit::FixturePath(fixture);
    int result = 0;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str(), &result));
    if (file && file->Open(path.c_str(), true, nullptr, false, nullptr) != 0)
        file.reset();
    return file;
}

TEST_P(ShownSeek, LandsOnAKeyFrameShownAtOrBeforeTheTarget)
{
    const ShownSeekFile& c = GetParam();
    std::unique_ptr<CBaseRecordFile> file = open_fixture(c.fixture);
    ASSERT_NE(file, nullptr);
    std::vector<Bytes> frames = video_frames(*file);
    // When each frame is shown: its own time, or the time in its place in
    // the order its presentation time in the MP4 file gives.
    std::vector<unsigned long long> shown;
    for (Bytes& f : frames)
        shown.push_back(head_of(f)->Time);
    if (c.shown_as) {
        std::unique_ptr<CBaseRecordFile> mp4 = open_fixture(c.shown_as);
        ASSERT_NE(mp4, nullptr);
        std::vector<Bytes> same = video_frames(*mp4);
        ASSERT_EQ(same.size(), frames.size());
        std::vector<unsigned long long> sorted = shown;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < frames.size(); ++i) {
            size_t place = 0;
            for (Bytes& g : same)
                place += head_of(g)->Pts < head_of(same[i])->Pts;
            shown[i] = sorted[place];
        }
    }
    std::vector<unsigned long long> key_times, key_shown;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (head_of(frames[i])->FrameType != WJ_FRAME_I)
            continue;
        key_times.push_back(head_of(frames[i])->Time);
        key_shown.push_back(shown[i]);
    }
    ASSERT_GE(key_times.size(), 3u);
    const long long offsets[] = {-40000 + 1, -20000, -1, 0, 1};
    for (size_t k = 1; k < key_shown.size(); ++k) {
        for (long long offset : offsets) {
            const unsigned long long target = key_shown[k] + offset;
            SCOPED_TRACE("key frame " + std::to_string(k) + " shown at " + std::to_string(key_shown[k]) +
                         ", seek to " + std::to_string(target));
            size_t want = 0;
            while (want + 1 < key_shown.size() && key_shown[want + 1] <= target)
                ++want;
            ASSERT_EQ(file->SeekByTime(target), 0);
            const std::vector<Bytes> from = video_frames(*file, 1);
            ASSERT_EQ(from.size(), 1u);
            Bytes landed = from.front();
            EXPECT_EQ(head_of(landed)->FrameType, WJ_FRAME_I);
            const size_t at = static_cast<size_t>(
                std::find(key_times.begin(), key_times.end(), head_of(landed)->Time) - key_times.begin());
            ASSERT_LT(at, key_times.size()) << head_of(landed)->Time;
            EXPECT_LE(key_shown[at], target);
            EXPECT_TRUE(at == want || at + 1 == want) << "key frame " << at << ", not " << want;
        }
    }
}

// Read through FFmpeg: MP4 (open GOPs, cut, fragmented H.265; x264's and
// x265's B-frames, with sound, cut, with a start offset) and AVI copied
// from MP4. (The system's own reader of fragmented H.264 seeks forwards, as
// its own files are sought.)
INSTANTIATE_TEST_SUITE_P(Files, ShownSeek,
                         ::testing::Values(ShownSeekFile{"og_ramp.mp4", nullptr},
                                           ShownSeekFile{"og_ramp_cut.mp4", nullptr},
                                           ShownSeekFile{"og_ramp_h265.mp4", nullptr},
                                           ShownSeekFile{"og_ramp_h265_cut.mp4", nullptr},
                                           ShownSeekFile{"og_ramp_h265_frag.mp4", nullptr},
                                           ShownSeekFile{"og_ramp_copy.avi", "og_ramp.mp4"},
                                           ShownSeekFile{"og_ramp_cut.avi", "og_ramp_cut.mp4"},
                                           ShownSeekFile{"og_ramp_h265_copy.avi", "og_ramp_h265.mp4"},
                                           ShownSeekFile{"og_ramp_h265_cut.avi", "og_ramp_h265_cut.mp4"},
                                           ShownSeekFile{"bfs_x264.mp4", nullptr},
                                           ShownSeekFile{"bfs_x265.mp4", nullptr},
                                           ShownSeekFile{"bfs_x264_cut.mp4", nullptr},
                                           ShownSeekFile{"bf_ramp_h265.mp4", nullptr},
                                           ShownSeekFile{"bf_offset.mp4", nullptr},
                                           ShownSeekFile{"bfs_x264_copied.avi", "bfs_x264.mp4"}),
                         [](const ::testing::TestParamInfo<ShownSeekFile>& info) {
                             return wjkit::TestNameOfFile(info.param.fixture);
                         });

}  // namespace
