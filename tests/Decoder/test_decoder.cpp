// The video decoders and their holder: real H.264, H.265 and Motion-JPEG
// from the test kit, compared with what the ffmpeg command line decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "FFmpegDecoder.h"
#include "FrameBuilder.h"
#include "HeldHeads.h"
#include "SyntaxStreams.h"
#include "TestUtil.h"
#include "VideoDecodeWrapper.h"

namespace {

typedef std::vector<uint8_t> Bytes;

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { CFFmpegDecoderBase::LoadDll(nullptr); }
};

__WJ_FRAME_S__* head_of(Bytes& b) { return reinterpret_cast<__WJ_FRAME_S__*>(b.data()); }

// Frames with 64 zero bytes behind them, as the engine copies them.
std::vector<Bytes> frames_of(const char* name, wjkit::StreamKind kind, uint8_t codec, int w, int h)
{
    wjkit::StreamPlan plan;
    plan.kind = kind;
    plan.codec = codec;
    plan.width = static_cast<uint16_t>(w);
    plan.height = static_cast<uint16_t>(h);
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath(name), plan);
    for (Bytes& f : frames)
        f.resize(f.size() + 64, 0);
    return frames;
}

// Mean absolute difference of one decoded picture from an I420 reference.
double mean_abs_diff(const __WJ_DEC_FRAME_S__& d, const uint8_t* ref)
{
    const int cw = (d.width + 1) / 2, ch = (d.height + 1) / 2;
    double sum = 0;
    long n = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x, ++n)
            sum += std::abs(int(d.y[y * d.y_stride + x]) - int(ref[y * d.width + x]));
    const uint8_t* ru = ref + d.width * d.height;
    const uint8_t* rv = ru + cw * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x, n += 2) {
            sum += std::abs(int(d.u[y * d.uv_stride + x]) - int(ru[y * cw + x]));
            sum += std::abs(int(d.v[y * d.uv_stride + x]) - int(rv[y * cw + x]));
        }
    return sum / n;
}

struct DecodeCase {
    const char* stream;
    const char* reference;
    wjkit::StreamKind kind;
    uint8_t codec;
    int width, height;
};

TEST_F(DecoderTest, DecodesToWhatFfmpegDecodes)
{
    const DecodeCase cases[] = {
        {"h264.h264", "h264.yuv", wjkit::StreamKind::H264, 2, 320, 240},
        {"h265_10bit.h265", "h265_10bit.yuv", wjkit::StreamKind::H265, 8, 320, 240},
        {"mjpeg_odd.mjpeg", "mjpeg_odd.yuv", wjkit::StreamKind::MJPEG, 5, 321, 241},
        {"mjpeg_422.mjpeg", "mjpeg_422.yuv", wjkit::StreamKind::MJPEG, 4, 320, 240},
        {"mjpeg_444.mjpeg", "mjpeg_444.yuv", wjkit::StreamKind::MJPEG, 5, 320, 240},
    };
    for (const DecodeCase& c : cases) {
        std::vector<Bytes> frames = frames_of(c.stream, c.kind, c.codec, c.width, c.height);
        Bytes ref = wjkit::ReadFileBytes(wjkit::FixturePath(c.reference));
        const size_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        const size_t frame_bytes = size_t(c.width) * c.height + 2 * cw * ch;
        ASSERT_GE(ref.size(), 10 * frame_bytes) << c.stream;
        VideoDecodeWrapper holder;
        int pictures = 0;
        for (size_t i = 0; i < frames.size() && pictures < 10; ++i) {
            __WJ_DEC_FRAME_S__ out = {};
            const int r = holder.Decode(head_of(frames[i]), &out, true);
            ASSERT_TRUE(r == 0 || r == -3) << c.stream << " frame " << i << " result " << r;
            if (r != 0)
                continue;
            ASSERT_EQ(out.width, c.width) << c.stream;
            ASSERT_EQ(out.height, c.height) << c.stream;
            ASSERT_NE(out.v, nullptr) << c.stream;
            EXPECT_LT(mean_abs_diff(out, ref.data() + pictures * frame_bytes), 1.5) << c.stream << " picture "
                                                                                      << pictures;
            EXPECT_EQ(holder.PictureHead().FrameNo, uint32_t(pictures)) << c.stream;
            ++pictures;
        }
        EXPECT_EQ(pictures, 10) << c.stream;
    }
}

TEST_F(DecoderTest, EveryH265FrameGivesAPictureAtOnce)
{
    std::vector<Bytes> frames = frames_of("h265.h265", wjkit::StreamKind::H265, 7, 320, 240);
    VideoDecodeWrapper holder;
    size_t got = 0;
    for (Bytes& f : frames) {
        __WJ_DEC_FRAME_S__ out = {};
        if (holder.Decode(head_of(f), &out, true) == 0)
            ++got;
    }
    EXPECT_EQ(got, frames.size());
}

TEST_F(DecoderTest, CodecAndSizeChangesDecideTheDecoder)
{
    // Counted, not compared by address: a new decoder may be given the
    // address of the one just freed.
    std::vector<Bytes> frames = frames_of("h264.h264", wjkit::StreamKind::H264, 9, 320, 240);
    VideoDecodeWrapper holder;
    __WJ_DEC_FRAME_S__ out = {};
    ASSERT_EQ(holder.Decode(head_of(frames[0]), &out, true), 0);
    EXPECT_EQ(holder.DecodersMade(), 1u);
    // 9 and 2 are one codec: the decoder stays.
    head_of(frames[1])->EncodeType = 2;
    ASSERT_EQ(holder.Decode(head_of(frames[1]), &out, true), 0);
    EXPECT_EQ(holder.DecodersMade(), 1u);
    // 2 -> 8 is another codec: a new decoder (which fails on H.264 data).
    Bytes as_h265 = frames[25];
    head_of(as_h265)->EncodeType = 8;
    holder.Decode(head_of(as_h265), &out, true);
    EXPECT_EQ(holder.DecodersMade(), 2u);
    // A new size makes a new decoder too.
    VideoDecodeWrapper sized;
    ASSERT_EQ(sized.Decode(head_of(frames[0]), &out, true), 0);
    Bytes other = frames[25];
    head_of(other)->VideoHead.Width = 640;
    head_of(other)->VideoHead.Height = 480;
    sized.Decode(head_of(other), &out, true);
    EXPECT_EQ(sized.DecodersMade(), 2u);
}

TEST_F(DecoderTest, PAfterAGapIsRefusedUntilTheNextKeyFrame)
{
    std::vector<Bytes> frames = frames_of("h264.h264", wjkit::StreamKind::H264, 2, 320, 240);
    VideoDecodeWrapper holder;
    __WJ_DEC_FRAME_S__ out = {};
    ASSERT_EQ(holder.Decode(head_of(frames[0]), &out, true), 0);
    ASSERT_EQ(holder.Decode(head_of(frames[1]), &out, true), 0);
    EXPECT_EQ(holder.Decode(head_of(frames[3]), &out, true), -1);  // 2 is missing
    EXPECT_EQ(holder.Decode(head_of(frames[4]), &out, true), -1);
    EXPECT_TRUE(holder.Broken());
    ASSERT_EQ(head_of(frames[25])->FrameType, 'I');
    EXPECT_EQ(holder.Decode(head_of(frames[25]), &out, true), 0);
    EXPECT_EQ(holder.Decode(head_of(frames[26]), &out, true), 0);
}

TEST_F(DecoderTest, RefusalsAndSeams)
{
    std::vector<Bytes> frames = frames_of("h264.h264", wjkit::StreamKind::H264, 2, 320, 240);
    VideoDecodeWrapper holder;
    __WJ_DEC_FRAME_S__ out = {};
    // Unsupported code.
    Bytes odd = frames[0];
    head_of(odd)->EncodeType = 3;
    EXPECT_EQ(holder.Decode(head_of(odd), &out, true), -1);
    // Three-byte start code at the front: the engine always gives four.
    Bytes three(frames[0].begin() + 1, frames[0].end());
    std::memcpy(three.data(), frames[0].data(), 40);
    head_of(three)->FrameSize -= 1;
    EXPECT_EQ(holder.Decode(head_of(three), &out, true), -1);
    // No tag.
    Bytes untagged = frames[0];
    untagged[0] = 'x';
    EXPECT_EQ(holder.Decode(head_of(untagged), &out, true), -1);

    // A hardware request falls back to software and is dropped.
    VideoDecodeWrapper hw;
    hw.SetHardwareRequest(true, nullptr);
    EXPECT_EQ(hw.Decode(head_of(frames[0]), &out, true), 0);
    EXPECT_FALSE(hw.HardwareRequest());
    EXPECT_EQ(CFFmpegDecoderBase::SetMaxHardwareDecodeNumber(-5), 0);
    EXPECT_EQ(CFFmpegDecoderBase::SetMaxHardwareDecodeNumber(3), 3);

    CFFmpegDecoderAndRender render(nullptr, true);
    EXPECT_EQ(render.Init(head_of(frames[0])), -1);
    CHisi265Decoder hisi;
    EXPECT_EQ(hisi.DecodeFrame(head_of(frames[0]), &out), -1);
}

TEST_F(DecoderTest, NothingDecodesBeforeTheLibraryStarts)
{
    CFFmpegDecoderBase::s_ffmpeg_init_success = false;
    std::vector<Bytes> frames = frames_of("h264.h264", wjkit::StreamKind::H264, 2, 320, 240);
    VideoDecodeWrapper holder;
    __WJ_DEC_FRAME_S__ out = {};
    EXPECT_EQ(holder.Decode(head_of(frames[0]), &out, true), -1);
    CFFmpegDecoderBase::LoadDll(nullptr);
    VideoDecodeWrapper again;
    EXPECT_EQ(again.Decode(head_of(frames[0]), &out, true), 0);
}

int fill_grey(const __WJ_FRAME_S__* frame, __WJ_PICTURE_S__* out, void* user, int uv_stride)
{
    *static_cast<int*>(user) = uv_stride;
    std::memset(out->dec.y, 77, size_t(frame->VideoHead.Width) * frame->VideoHead.Height);
    return 0;
}

TEST_F(DecoderTest, ApplicationDecodeCallbackWithOddSizes)
{
    wjkit::VideoFrameSpec spec;
    spec.type = 'I';
    spec.width = 33;
    spec.height = 17;
    Bytes frame = wjkit::MakeVideoFrame(spec, Bytes{0, 0, 0, 1, 0x65, 1});
    VideoDecodeWrapper holder;
    int uv_stride = 0;
    holder.SetDecodeCallback(fill_grey, &uv_stride);
    __WJ_DEC_FRAME_S__ out = {};
    ASSERT_EQ(holder.Decode(head_of(frame), &out, true), 0);
    EXPECT_EQ(uv_stride, 17);
    EXPECT_EQ(out.width, 33);
    EXPECT_EQ(out.uv_stride, 17);
    EXPECT_EQ(out.y[33 * 17 - 1], 77);
}

// A stream with B-frames, its frames timed either with their presentation
// times or (as an AVI file has them) with their decode times in order:
// either way the pictures come out in presentation order, each once, at its
// place's time. A step back in time at a key frame (a device clock set back,
// recordings joined) leaves the pictures on both sides of it in order, each
// side timed as a stream of its own.
TEST_F(DecoderTest, ReorderedPicturesCarryTheirOwnHeads)
{
    wjkit::StreamPlan plan;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp_b.h264"), plan);
    Bytes pts_text = wjkit::ReadFileBytes(wjkit::FixturePath("ramp_b.pts"));
    pts_text.push_back(0);
    std::vector<unsigned long long> pts;
    for (char* p = reinterpret_cast<char*>(pts_text.data()); p && *p;) {
        pts.push_back(static_cast<unsigned long long>(std::llround(std::strtod(p, &p) * 1e6)));
        while (*p == '\n' || *p == '\r')
            ++p;
        if (p >= reinterpret_cast<char*>(pts_text.data()) + pts_text.size())
            break;
    }
    ASSERT_EQ(pts.size(), frames.size());
    for (Bytes& f : frames)
        f.resize(f.size() + 64, 0);
    // The frames before `step` (a key frame) 10 s later than the stream's
    // own times: at the step the time goes back by 10 s less 40 ms.
    const size_t step = 50;
    ASSERT_EQ(head_of(frames[step])->FrameType, 'I');
    auto stepped = [&](size_t i, unsigned long long t) { return i < step ? t + 10000000 : t; };
    const struct {
        const char* name;
        std::function<unsigned long long(size_t)> fed;    // Pts of frame i, in decode order
        std::function<unsigned long long(size_t)> shown;  // Pts of picture n, in presentation order
    } cases[] = {
        {"presentation times", [&](size_t i) { return pts[i]; }, [](size_t n) { return n * 40000; }},
        {"decode times", [](size_t i) { return i * 40000; }, [](size_t n) { return n * 40000; }},
        {"presentation times with a step back", [&](size_t i) { return stepped(i, pts[i]); },
         [&](size_t n) { return stepped(n, n * 40000); }},
        {"decode times with a step back", [&](size_t i) { return stepped(i, i * 40000); },
         [&](size_t n) { return stepped(n, n * 40000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoDecodeWrapper holder;
        std::vector<unsigned long long> shown;
        std::vector<uint32_t> numbers;
        std::vector<int> luma;
        auto take = [&](const __WJ_DEC_FRAME_S__& out) {
            shown.push_back(holder.PictureHead().Pts);
            numbers.push_back(holder.PictureHead().FrameNo);
            EXPECT_EQ(holder.PictureHead().Time, 1700000000000000ull + holder.PictureHead().Pts);
            luma.push_back(out.y[32 * out.y_stride + 32]);
        };
        for (size_t i = 0; i < frames.size(); ++i) {
            head_of(frames[i])->Pts = c.fed(i);
            head_of(frames[i])->Time = 1700000000000000ull + head_of(frames[i])->Pts;
            __WJ_DEC_FRAME_S__ out = {};
            if (holder.Decode(head_of(frames[i]), &out, true) == 0)
                take(out);
        }
        __WJ_DEC_FRAME_S__ out = {};
        while (holder.Drain(&out) == 0)
            take(out);
        ASSERT_EQ(shown.size(), frames.size());
        for (size_t n = 0; n < shown.size(); ++n) {
            EXPECT_EQ(shown[n], c.shown(n)) << n;
            // The brightness says which picture this is: 20 + 8 * (n mod 25).
            EXPECT_NEAR(luma[n], 20 + 8 * static_cast<int>(n % 25), 3) << "picture " << n;
        }
        // Each picture keeps the rest of its own frame's head.
        std::sort(numbers.begin(), numbers.end());
        EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
    }
}

// A stream whose pictures change size twice and codec once, B-frames on:
// before a frame that needs a new decoder, the pictures the old one holds
// back come out, so that every picture comes out once, in order, at its
// size (before, the last two of each part were lost with the old decoder).
TEST_F(DecoderTest, EveryPictureComesOutOnceAcrossChangesOfSizeAndCodec)
{
    const size_t per_part = 50;
    std::vector<Bytes> frames = wjkit::ChangingRampFrames(per_part, 1700000000000000ull);
    ASSERT_EQ(frames.size(), 4 * per_part);
    for (bool continuous : {true, false}) {
        SCOPED_TRACE(continuous ? "continuous" : "single pictures");
        VideoDecodeWrapper holder;
        std::vector<__WJ_FRAME_S__> heads;
        std::vector<int> widths, lumas;
        auto take = [&](const __WJ_DEC_FRAME_S__& out) {
            heads.push_back(holder.PictureHead());
            widths.push_back(out.width);
            lumas.push_back(out.y[(out.height / 2) * out.y_stride + out.width / 2]);
        };
        __WJ_DEC_FRAME_S__ out = {};
        for (Bytes& f : frames) {
            Bytes copy = f;
            copy.resize(copy.size() + 64, 0);
            while (holder.DrainBeforeChange(head_of(copy), &out) == 0)
                take(out);
            if (holder.Decode(head_of(copy), &out, continuous) == 0)
                take(out);
        }
        while (holder.Drain(&out) == 0)
            take(out);
        EXPECT_EQ(holder.DecodersMade(), 4u);
        ASSERT_EQ(heads.size(), frames.size());
        for (size_t n = 0; n < heads.size(); ++n) {
            const wjkit::RampPart& part = wjkit::kChangingRampParts[n / per_part];
            EXPECT_EQ(heads[n].Time, 1700000000000000ull + n * 40000) << "picture " << n;
            EXPECT_EQ(heads[n].EncodeType, part.codec) << "picture " << n;
            EXPECT_EQ(widths[n], part.width) << "picture " << n;
            EXPECT_NEAR(lumas[n], 20 + 8 * static_cast<int>(n % per_part % 25), 3) << "picture " << n;
        }
    }
}

// Which head a picture gets: the held frame with its presentation time;
// only where the decoder reorders and the times of the frames fed up to the
// picture's own do not go back (decode times) do the pictures take the held
// times in order. The frames that lead the one decoding starts from are
// held to decode only, as their slice headers tell (never their times).
TEST(HeldHeads, APictureGetsItsFramesHeadOrTheEarliestDecodeTime)
{
    // Slice headers of streams whose key frame 24 or 25 decoding starts
    // from: an open GOP (B-frames 22 and 23 stored after key frame 24 lead
    // it), B-frames in closed GOPs, P-only H.264 and H.265.
    wjkit::SyntaxPlan open_gop;
    open_gop.gop = 24;
    open_gop.b_frames = 2;
    open_gop.keys = wjkit::KeyKind::open;
    wjkit::SyntaxPlan closed_b;
    closed_b.b_frames = 2;
    wjkit::SyntaxPlan p_only;
    p_only.poc_type = 2;
    wjkit::SyntaxPlan p_only_h265;
    p_only_h265.h265 = true;
    struct Case {
        const char* name;
        std::vector<unsigned long long> fed;   // Pts of the frames fed, in order
        bool reorders;
        std::vector<unsigned long long> out;   // Pts of the pictures handed out
        std::vector<unsigned long long> want;  // the Pts each picture gets
        size_t decode_only = 0;                // the first frames fed are to decode only
        std::vector<bool> hidden = {};         // each picture's head says "decode only"
        const wjkit::SyntaxPlan* syntax = nullptr;  // the frames' slice headers, from its key frame
        unsigned from = 0;                           // shown `from`-th
    };
    const Case cases[] = {
        {"in order", {0, 40, 80}, false, {0, 40, 80}, {0, 40, 80}},
        {"presentation times", {0, 120, 40, 80}, true, {0, 40, 80, 120}, {0, 40, 80, 120}},
        {"decode times", {0, 40, 80, 120}, true, {0, 80, 120, 40}, {0, 40, 80, 120}},
        // A frame that gives no picture (40) is passed over by a decoder that
        // does not reorder: the pictures keep their own times.
        {"no picture, no reordering", {0, 40, 80, 120}, false, {0, 80, 120}, {0, 80, 120}},
        // A time not held: the frame just fed (the last) when given.
        {"time not held", {0, 40}, false, {7}, {40}},
        // Time set back at a key frame (a device clock, recordings joined):
        // each side of the step is sorted on its own, also while frames of
        // both sides are held.
        {"decode times, a step back", {1000, 1040, 1080, 0, 40, 80}, true, {1000, 1080, 1040, 0, 80, 40},
         {1000, 1040, 1080, 0, 40, 80}},
        {"decode times, two steps back", {1000, 1040, 1080, 500, 540, 580, 0, 40, 80}, true,
         {1000, 1080, 1040, 500, 580, 540, 0, 80, 40}, {1000, 1040, 1080, 500, 540, 580, 0, 40, 80}},
        {"presentation times, a step back", {1000, 1120, 1040, 1080, 0, 120, 40, 80}, true,
         {1000, 1040, 1080, 1120, 0, 40, 80, 120}, {1000, 1040, 1080, 1120, 0, 40, 80, 120}},
        // Frames stored before a file's start (decoded, not shown) keep their
        // own times and take no turn among those of the pictures shown.
        {"decode times, the first two to decode only", {1, 2, 40, 80, 120, 160}, true, {1, 80, 120, 2, 40, 160},
         {1, 40, 80, 2, 120, 160}, 2},
        // Decoding that starts at a key frame of an open GOP (960): the
        // frames stored right after it that are shown before it refer to
        // the group before. The decoder drops them (their times are not
        // taken) or hands them out to decode only.
        {"presentation times, leading frames dropped", {960, 880, 920, 1080, 1000, 1040}, true,
         {960, 1000, 1040, 1080}, {960, 1000, 1040, 1080}, 0, {}, &open_gop, 24},
        {"presentation times, leading frames handed out", {960, 880, 920, 1080, 1000, 1040}, true,
         {880, 920, 960, 1000, 1040, 1080}, {880, 920, 960, 1000, 1040, 1080}, 0,
         {true, true, false, false, false, false}, &open_gop, 24},
        // Timed in decode order (the leading frames after their key frame):
        // the leading frames take the first times, shown before the key
        // frame, dropped by the decoder or handed out.
        {"decode times, leading frames dropped", {960, 1000, 1040, 1080, 1120, 1160}, true,
         {960, 1120, 1160, 1080}, {1040, 1080, 1120, 1160}, 0, {}, &open_gop, 24},
        {"decode times, leading frames handed out", {960, 1000, 1040, 1080, 1120, 1160}, true,
         {1000, 1040, 960, 1120, 1160, 1080}, {960, 1000, 1040, 1080, 1120, 1160}, 0,
         {true, true, false, false, false, false}, &open_gop, 24},
        // A clock set forward right after that key frame: they lead it all
        // the same (and their times count as decode times).
        {"leading frames timed after their key frame", {960, 5880, 5920, 6080, 6000, 6040}, false,
         {5880, 5920, 960, 6000, 6040, 6080}, {960, 5880, 5920, 6000, 6040, 6080}, 0,
         {true, true, false, false, false, false}, &open_gop, 24},
        // A clock set back right after a key frame: the pictures after it
        // are shown, with or without B-frames.
        {"P-only, a step back right after a key frame", {5000, 1040, 1080, 1120}, false, {5000, 1040, 1080, 1120},
         {5000, 1040, 1080, 1120}, 0, {}, &p_only, 25},
        {"P-only H.265, a step back right after a key frame", {5000, 1040, 1080, 1120}, false,
         {5000, 1040, 1080, 1120}, {5000, 1040, 1080, 1120}, 0, {}, &p_only_h265, 25},
        {"B-frames, a step back right after a key frame", {4000, 1120, 1040, 1080, 1240, 1160, 1200}, true,
         {4000, 1040, 1080, 1120, 1160, 1200, 1240}, {4000, 1040, 1080, 1120, 1160, 1200, 1240}, 0, {}, &closed_b,
         25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<wjkit::SyntaxFrame> stream;
        if (c.syntax) {
            stream = wjkit::MakeSyntaxStream(*c.syntax);
            auto key = std::find_if(stream.begin(), stream.end(),
                                    [&](const wjkit::SyntaxFrame& f) { return f.shown == c.from; });
            ASSERT_TRUE(key != stream.end() && key->key);
            stream.erase(stream.begin(), key);
            ASSERT_GE(stream.size(), c.fed.size());
        }
        CHeldHeads heads;
        __WJ_FRAME_S__ last = {};
        for (size_t i = 0; i < c.fed.size(); ++i) {
            __WJ_FRAME_S__ bare = {};
            __WJ_FRAME_S__* h = c.syntax ? wjkit::HeadOf(stream[i]) : &bare;
            h->FrameNo = static_cast<uint32_t>(i);
            h->Pts = c.fed[i];
            h->Time = 1000000 + c.fed[i];
            if (i < c.decode_only)
                h->Flags |= WJ_FLAG_DECODE_ONLY;
            heads.Fed(h);
            last = *h;
        }
        ASSERT_EQ(c.out.size(), c.want.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            __WJ_FRAME_S__ got = {};
            ASSERT_TRUE(heads.Take(c.out[i], c.reorders, &last, got));
            EXPECT_EQ(got.Pts, c.want[i]) << i;
            EXPECT_EQ(got.Time, 1000000 + c.want[i]) << i;
            if (c.out[i] != 7)
                EXPECT_EQ(c.fed[got.FrameNo], c.out[i]) << "the picture's own frame";
            const bool hidden = (got.Flags & WJ_FLAG_DECODE_ONLY) != 0;
            EXPECT_EQ(hidden, i < c.hidden.size() ? c.hidden[i] : got.FrameNo < c.decode_only) << i;
        }
    }
    // Nothing held and no frame just fed: no head.
    CHeldHeads empty;
    __WJ_FRAME_S__ got = {};
    EXPECT_FALSE(empty.Take(0, true, nullptr, got));
}

// The frames that lead the key frame decoding starts from, over generated
// streams: H.264 and H.265, P-only and with one to three B-frames (in a
// pyramid too), closed and open GOPs (with RASL or RADL pictures, IDR
// pictures with leading pictures of their own), every counting of the
// order, counters that wrap, parameter sets before every key frame or the
// first only. Each is fed from each of its first key frames on, its frames
// timed as shown, in decode order or all alike, and set back or forward by
// 3 s from every place of the group fed first (right after the key frame
// too); also with the key frame's, a leading and a following picture's
// slice header cut short. Every picture the syntax tells as leading is held
// to decode only, and no picture that does not lead, whatever the times.
TEST(HeldHeads, LeadingPicturesAreToldByTheStreamNeverByTheirTimes)
{
    std::vector<wjkit::SyntaxPlan> plans;
    for (bool h265 : {false, true})
        for (unsigned b : {0u, 1u, 2u, 3u, 4u})
            for (wjkit::KeyKind keys : {wjkit::KeyKind::idr, wjkit::KeyKind::open, wjkit::KeyKind::open_radl,
                                        wjkit::KeyKind::idr_radl})
                for (unsigned poc_type : {0u, 1u, 2u})
                    for (unsigned log2 : {h265 ? 4u : 5u, 16u})
                        for (unsigned gop : {24u, 25u})
                            for (bool sets_every_key : {true, false}) {
                                const bool b_frames = b > 0;
                                if ((!h265 && (keys == wjkit::KeyKind::open_radl || keys == wjkit::KeyKind::idr_radl)) ||
                                    (h265 && poc_type != 0) || (b_frames && poc_type != 0) ||
                                    (!b_frames && keys != wjkit::KeyKind::idr))
                                    continue;
                                wjkit::SyntaxPlan p;
                                p.h265 = h265;
                                p.b_frames = b == 4 ? 3 : b;
                                p.pyramid = b == 4;
                                p.keys = keys;
                                p.poc_type = poc_type;
                                p.log2_max_lsb = log2;
                                p.gop = gop;
                                p.sets_every_key = sets_every_key;
                                plans.push_back(p);
                            }
    struct Variant {
        std::string name;
        wjkit::Timing timing;
        size_t step_after = 0;  // frames after the first fed
        int64_t step_us = 0;
        size_t cut = 0;  // the frame whose slice header is cut, after the first fed (1 + it); 0 none
    };
    std::vector<Variant> variants = {{"timed as shown", wjkit::Timing::shown},
                                     {"timed in decode order", wjkit::Timing::decoded},
                                     {"all at one time", wjkit::Timing::equal},
                                     {"the key frame's header cut", wjkit::Timing::shown, 0, 0, 1},
                                     {"the next frame's header cut", wjkit::Timing::shown, 0, 0, 2},
                                     {"the fourth frame's header cut", wjkit::Timing::shown, 0, 0, 4}};
    for (size_t at = 1; at <= 8; ++at)
        for (int64_t step : {-3000000ll, 3000000ll})
            variants.push_back({(step < 0 ? "set back after frame " : "set forward after frame ") +
                                    std::to_string(at - 1),
                                wjkit::Timing::shown, at, step});
    std::vector<std::string> wrong;
    size_t leading_told = 0;
    for (const wjkit::SyntaxPlan& plan : plans) {
        const std::vector<wjkit::SyntaxFrame> stream = wjkit::MakeSyntaxStream(plan);
        for (size_t from = 0; from < stream.size(); ++from) {
            if (!stream[from].key || stream[from].shown > 2 * plan.gop)
                continue;
            for (const Variant& v : variants) {
                std::vector<wjkit::SyntaxFrame> s(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end());
                wjkit::SetTimes(s, v.timing, v.step_after, v.step_us);
                if (v.cut)
                    wjkit::CutSliceHeader(s[v.cut - 1], plan.h265);
                const std::vector<bool> leads = wjkit::LeadingOf(s, 0);
                const std::vector<bool> told = wjkit::TellableLeadingOf(s, 0, plan);
                CHeldHeads heads;
                for (size_t i = 0; i < s.size(); ++i) {
                    __WJ_FRAME_S__* h = wjkit::HeadOf(s[i]);
                    heads.Fed(h);
                    __WJ_FRAME_S__ got = {};
                    const bool taken = heads.Take(h->Pts, false, h, got);
                    const bool hidden = (got.Flags & WJ_FLAG_DECODE_ONLY) != 0;
                    leading_told += told[i] ? 1 : 0;
                    if (taken && got.FrameNo == h->FrameNo && (told[i] ? hidden : !leads[i] ? !hidden : true))
                        continue;
                    wrong.push_back(std::string(plan.h265 ? "H.265" : "H.264") + " b=" +
                                    std::to_string(plan.b_frames) + (plan.pyramid ? " pyramid" : "") +
                                    " keys=" + std::to_string(static_cast<int>(plan.keys)) +
                                    " poc_type=" + std::to_string(plan.poc_type) + " log2=" +
                                    std::to_string(plan.log2_max_lsb) + " gop=" + std::to_string(plan.gop) +
                                    (plan.sets_every_key ? "" : " sets once") + ", from key frame " +
                                    std::to_string(from) + ", " + v.name + ": frame " + std::to_string(i) +
                                    (hidden ? " hidden" : " shown"));
                    break;
                }
            }
        }
    }
    EXPECT_GT(leading_told, 0u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " streams, the first: " << (wrong.empty() ? "" : wrong.front());
}

}  // namespace
