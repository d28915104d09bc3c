// Start-code search and rewriting, frame writing, audio pack heads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "BaseRecordFile.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "wj_extra_data.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The reference: first 00 00 01 that begins before the last three bytes.
size_t naive_find3(const uint8_t* p, size_t n)
{
    // The bound i + 3 < n means a code filling exactly the last three bytes is not reported: for n
    // = 8 with 00 00 01 at 5..7, i = 5 fails 8 < 8, so the search returns 8, as EdgeCases expects.
    for (size_t i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return i;
    // Not found gives n, which the test compares with the end pointer the real search returns,
    // less the start.
    return n;
}

// Unlike the three-byte reference, i + 4 <= n lets a four-byte code end on the very last byte; for
// {0,0,0,0,1} i = 0 fails on the fourth byte and i = 1 matches, giving 1.
size_t naive_find4(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 4 <= n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1)
            return i;
    return n;
}

TEST(StartCodeSearch, MatchesNaiveSearchAtEveryAlignment)
{
    // A fixed seed makes a failing round reproducible from the round number in the message.
    std::mt19937 rng(1234);
    // Mostly zeros and ones, so start codes of every shape appear often.
    std::discrete_distribution<int> pick({6, 3, 1});
    // n is at most 63 and shift at most 7, so p + n stays inside the 72 bytes; alignas(8) makes
    // shift cover every offset from an 8-byte boundary.
    alignas(8) uint8_t buf[64 + 8];
    for (int round = 0; round < 20000; ++round) {
        // n can be 0, so the empty range is tested too.
        const size_t n = rng() % 64;
        const size_t shift = rng() % 8;
        uint8_t* p = buf + shift;
        for (size_t i = 0; i < n; ++i) {
            int k = pick(rng);
            // Bytes past n keep values from earlier rounds; they must not matter because both
            // searches stop at p + n.
            p[i] = k == 0 ? 0 : k == 1 ? 1 : static_cast<uint8_t>(rng());
        }
        ASSERT_EQ(static_cast<size_t>(avc_find_startcode(p, p + n) - p), naive_find3(p, n))
            << "round " << round << " n " << n << " shift " << shift;
        ASSERT_EQ(static_cast<size_t>(kmp_avc_find_startcode(p, p + n) - p), naive_find4(p, n))
            << "round " << round << " n " << n << " shift " << shift;
    }
}

TEST(StartCodeSearch, EdgeCases)
{
    const uint8_t five[] = {0, 0, 0, 0, 1};
    // The first 00 00 00 01 starts at index 1, not at the leading zero.
    EXPECT_EQ(kmp_avc_find_startcode(five, five + 5), five + 1);
    // An empty range yields its begin, which is also its end.
    EXPECT_EQ(kmp_avc_find_startcode(five, five), five);

    // 00 00 01 as the very last three bytes is not found; one byte earlier it is.
    for (size_t align = 0; align < 4; ++align) {
        // Starting the pattern at offsets 0 to 3 from a 4-byte boundary exercises each alignment a
        // word-wise search might take.
        alignas(4) uint8_t b[16] = {0};
        uint8_t* p = b + align;
        // 0x55 filler keeps stray zeros from forming extra codes.
        std::memset(p, 0x55, 8);
        p[5] = 0;
        p[6] = 0;
        p[7] = 1;
        EXPECT_EQ(avc_find_startcode(p, p + 8), p + 8) << align;
        // The ninth byte is a zero left by the initializer, so the code is no longer in the last
        // three bytes and is found at 5.
        EXPECT_EQ(avc_find_startcode(p, p + 9), p + 5) << align;
    }
}

// Reads FrameSize from the head, so the buffer must hold the head plus that many bytes.
Bytes payload_of(const uint8_t* frame)
{
    const __WJ_FRAME_S__* f = reinterpret_cast<const __WJ_FRAME_S__*>(frame);
    return Bytes(frame + WJ_FRAME_HEAD_LEN, frame + WJ_FRAME_HEAD_LEN + f->FrameSize);
}

struct RewriteCase {
    const char* name;
    Bytes in;
    Bytes out;
};

TEST(ConvertToStandardFrame, RewriteTable)
{
    // In the first case two codes grow by one byte each, 10 bytes becoming 12; in the extra-zeros
    // case the 00 00 00 01 is already four bytes, so only the first code grows and the lone zero
    // stays after 0x65.
    const std::vector<RewriteCase> cases = {
        {"three-byte codes grow by one each",
         {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB},
         {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB}},
        {"four-byte codes stay", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}},
        {"bytes ahead of the first code are dropped", {0x11, 0x22, 0, 0, 1, 0x65, 7}, {0, 0, 0, 1, 0x65, 7}},
        {"extra zeros stay behind their unit",
         {0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41},
         {0, 0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41}},
        {"no start code: unchanged", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"start code without a unit: unchanged", {9, 9, 0, 0, 1}, {9, 9, 0, 0, 1}},
    };
    for (const RewriteCase& c : cases) {
        wjkit::VideoFrameSpec spec;
        Bytes src = wjkit::MakeVideoFrame(spec, c.in);
        // 0xEE fill shows whether the converter zeroes the space behind the payload.
        Bytes dst(WJ_FRAME_HEAD_LEN + 64, 0xEE);
        ASSERT_EQ(convert_to_standard_frame(reinterpret_cast<__WJ_FRAME_S__*>(dst.data()), static_cast<int>(dst.size()),
                                            reinterpret_cast<const __WJ_FRAME_S__*>(src.data())),
                  0)
            << c.name;
        EXPECT_EQ(payload_of(dst.data()), c.out) << c.name;
        // The first 12 bytes of the head must come through unchanged.
        EXPECT_EQ(std::memcmp(dst.data(), src.data(), 12), 0) << c.name;
        // Everything behind the payload up to the capacity is zero.
        for (size_t i = WJ_FRAME_HEAD_LEN + c.out.size(); i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0) << c.name << " at " << i;
    }
}

TEST(ConvertToStandardFrame, RefusesWhatDoesNotFit)
{
    wjkit::VideoFrameSpec spec;
    Bytes src = wjkit::MakeVideoFrame(spec, Bytes{0, 0, 1, 0x65, 1, 2, 3});
    // The one three-byte code grows the 7-byte payload to 8, one byte more than the room.
    Bytes dst(WJ_FRAME_HEAD_LEN + 7, 0);  // needs 8
    EXPECT_NE(convert_to_standard_frame(reinterpret_cast<__WJ_FRAME_S__*>(dst.data()), static_cast<int>(dst.size()),
                                        reinterpret_cast<const __WJ_FRAME_S__*>(src.data())),
              0);
    // A null destination and a zero capacity are refused with a nonzero result.
    EXPECT_NE(convert_to_standard_frame(nullptr, 100, reinterpret_cast<const __WJ_FRAME_S__*>(src.data())), 0);
    EXPECT_NE(convert_to_standard_frame(reinterpret_cast<__WJ_FRAME_S__*>(dst.data()), 0,
                                        reinterpret_cast<const __WJ_FRAME_S__*>(src.data())),
              0);
}

// Held to the largest payload a play takes: every start code in four bytes
// where that fits, else the first alone (the units behind it as they came),
// else (a payload that does not fit as it is) every one as before.
TEST(ConvertToStandardFrame, WithinTheLargestPayload)
{
    // Rewriting all three codes gives 18 bytes and only the first gives 16.
    const Bytes in = {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x0C, 0xFF, 0, 0, 1, 0x0C, 0x80};  // 15 bytes, three codes
    const Bytes all = {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x0C, 0xFF, 0, 0, 0, 1, 0x0C, 0x80};
    const Bytes first = {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x0C, 0xFF, 0, 0, 1, 0x0C, 0x80};
    const struct {
        const char* name;
        long long max_payload;
        Bytes out;
    } cases[] = {
        {"all fit", 18, all},
        {"the first alone fits", 17, first},
        {"the first alone, just", 16, first},
        {"the payload as it is fits, one more byte not", 15, all},
        {"the payload as it is does not fit", 14, all},
    };
    wjkit::VideoFrameSpec spec;
    const Bytes src = wjkit::MakeVideoFrame(spec, in);
    // Traced: limits 18 and up take all 18 bytes; 17 and 16 take the 16-byte form; at 15 and 14
    // neither form fits and the full 18-byte rewrite is still expected.
    for (const auto& c : cases) {
        Bytes dst(WJ_FRAME_HEAD_LEN + 64, 0xEE);
        // Both size arguments are given the whole buffer size.
        ASSERT_EQ(convert_to_standard_frame_within(reinterpret_cast<__WJ_FRAME_S__*>(dst.data()),
                                                   static_cast<long long>(dst.size()),
                                                   static_cast<long long>(dst.size()),
                                                   reinterpret_cast<const __WJ_FRAME_S__*>(src.data()), c.max_payload),
                  0)
            << c.name;
        EXPECT_EQ(payload_of(dst.data()), c.out) << c.name;
        for (size_t i = WJ_FRAME_HEAD_LEN + c.out.size(); i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0) << c.name << " at " << i;
    }
}

// Writes one buffer through write_standard_frame into a bare file and returns
// what landed in the file.
struct Written {
    int result;
    // Handed to write_standard_frame and then compared with the file's size, which the tests
    // expect to match.
    int len;
    Bytes file;
};

// A negative len means the whole buffer; the file is a bare CBaseRecordFile, not one chosen by
// extension, so the bytes read back are what write_standard_frame emitted.
Written write_through(Bytes frame, int len = -1)
{
    wjkit::TempDir dir;
    CBaseRecordFile file;
    EXPECT_EQ(file.Open(dir.file("raw").c_str(), false, nullptr, false, nullptr), 0);
    Written w;
    w.len = len < 0 ? static_cast<int>(frame.size()) : len;
    w.result = write_standard_frame(&file, reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), w.len);
    file.Close();
    w.file = wjkit::ReadFileBytes(dir.file("raw"));
    return w;
}

TEST(WriteStandardFrame, RewritesOnlyAnnexBVideoThatNeedsIt)
{
    struct Case {
        const char* name;
        char type;
        uint8_t codec;
        Bytes payload;
        bool rewritten;
    };
    // Two three-byte codes, so a rewrite adds two bytes.
    const Bytes three = {0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x41, 3};
    // Only Annex-B video codes 2 and 10 with a leading three-byte code are rewritten; audio is
    // left alone even though code 1 is in the Annex-B set, and a frame starting with a four-byte
    // code keeps its later three-byte one.
    const std::vector<Case> cases = {
        {"H.264 with three-byte codes", 'I', 2, three, true},
        {"H.265 code 10", 'P', 10, three, true},
        {"begins with a four-byte code", 'I', 2, {0, 0, 0, 1, 0x65, 1, 0, 0, 1, 0x41}, false},
        {"audio", 'A', 1, three, false},
        {"Motion-JPEG", 'I', 5, three, false},
        {"code 3", 'I', 3, three, false},
    };
    for (const Case& c : cases) {
        wjkit::VideoFrameSpec spec;
        spec.type = c.type;
        spec.codec = c.codec;
        Bytes frame = wjkit::MakeVideoFrame(spec, c.payload);
        Written w = write_through(frame);
        ASSERT_EQ(w.result, 0) << c.name;
        const __WJ_FRAME_S__* stored = reinterpret_cast<const __WJ_FRAME_S__*>(w.file.data());
        if (c.rewritten) {
            EXPECT_EQ(stored->FrameSize, c.payload.size() + 2) << c.name;
            EXPECT_EQ(payload_of(w.file.data()), (Bytes{0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x41, 3})) << c.name;
        } else {
            // Unchanged frames are compared over their own length only, since the file may carry
            // padding behind them.
            EXPECT_EQ(Bytes(w.file.begin(), w.file.begin() + static_cast<long>(frame.size())), frame) << c.name;
        }
        // Writes are padded to a multiple of 8, as the raw three-byte case below shows with five
        // zero bytes.
        EXPECT_EQ(w.file.size() % 8, 0u) << c.name;
        EXPECT_EQ(static_cast<size_t>(w.len), w.file.size()) << c.name;
    }
}

TEST(WriteStandardFrame, RefusesAFrameLongerThanItsBuffer)
{
    wjkit::VideoFrameSpec spec;
    Bytes frame = wjkit::MakeVideoFrame(spec, Bytes{0, 0, 1, 0x65, 1, 2, 3, 4});
    // Claiming one byte less than the frame needs gives -1 and leaves the file empty.
    Written w = write_through(frame, static_cast<int>(frame.size()) - 1);
    EXPECT_EQ(w.result, -1);
    EXPECT_TRUE(w.file.empty());
    // Without the magic a buffer is raw data and goes as given.
    Bytes raw = {1, 2, 3};
    Written r = write_through(raw);
    EXPECT_EQ(r.result, 0);
    // Three bytes padded with zeros to eight.
    EXPECT_EQ(r.file, (Bytes{1, 2, 3, 0, 0, 0, 0, 0}));
}

// A frame whose units begin with three-byte start codes is written with
// four-byte ones whatever its length (the rewrite grows it by a byte a
// unit, up to a third for units of a start code alone).
TEST(WriteStandardFrame, ARewriteOfAnyLengthIsWrittenWhole)
{
    const struct {
        const char* name;
        Bytes unit;  // begins with 00 00 01
        size_t bytes;
    } cases[] = {
        {"2 MiB of short units", {0, 0, 1, 0x41, 0x9A}, 2u << 20},
        {"2 MiB of start codes alone", {0, 0, 1}, 2u << 20},
        {"3 MiB of units of 1 KiB", {}, 3u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes unit = c.unit;
        if (unit.empty()) {
            unit.assign(1024, 0x5A);
            unit[0] = 0;
            unit[1] = 0;
            unit[2] = 1;
            unit[3] = 0x41;
        }
        Bytes payload, rewritten;
        // The units, and a last one with a byte behind its start code.
        const Bytes last = {0, 0, 1, 0x41, 0x9A};
        // Each unit gets one more leading zero in the expected output, turning 00 00 01 into 00 00
        // 00 01; the loop stops while there is still room for the last unit within the case's
        // size.
        while (payload.size() + unit.size() + last.size() <= c.bytes) {
            payload.insert(payload.end(), unit.begin(), unit.end());
            rewritten.push_back(0);
            rewritten.insert(rewritten.end(), unit.begin(), unit.end());
        }
        payload.insert(payload.end(), last.begin(), last.end());
        rewritten.push_back(0);
        rewritten.insert(rewritten.end(), last.begin(), last.end());
        wjkit::VideoFrameSpec spec;
        Written w = write_through(wjkit::MakeVideoFrame(spec, payload));
        ASSERT_EQ(w.result, 0);
        // Checked first so the head and payload reads below stay inside the file.
        ASSERT_GE(w.file.size(), WJ_FRAME_HEAD_LEN + rewritten.size());
        const __WJ_FRAME_S__* stored = reinterpret_cast<const __WJ_FRAME_S__*>(w.file.data());
        EXPECT_EQ(stored->FrameSize, rewritten.size());
        EXPECT_TRUE(payload_of(w.file.data()) == rewritten);
        EXPECT_EQ(static_cast<size_t>(w.len), w.file.size());
    }
}

TEST(LengthPrefixes, Mp4ToAnnexBAndBack)
{
    // Big-endian four-byte lengths 5 and 3 become 00 00 00 01 codes, and the reverse conversion
    // restores them from the distance between codes.
    Bytes data = {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 6, 7, 8};
    ASSERT_EQ(wj_write_mp4_to_annexb(data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(data, (Bytes{0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 7, 8}));
    // Already Annex-B: unchanged.
    Bytes again = data;
    // Returning 0 on Annex-B input makes a repeated conversion harmless.
    EXPECT_EQ(wj_write_mp4_to_annexb(again.data(), static_cast<int>(again.size())), 0);
    EXPECT_EQ(again, data);
    ASSERT_EQ(wj_write_annexb_to_mp4(data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(data, (Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 6, 7, 8}));
}

TEST(LengthPrefixes, MalformedInputIsRefusedUnchanged)
{
    // Each bad input returns -1 with the buffer untouched, so every length is checked before any
    // is overwritten; the second leaves two bytes, too few for a length.
    const std::vector<Bytes> bad_lengths = {
        {0, 0, 0, 9, 1, 2, 3},           // longer than the data
        {0, 0, 0, 2, 1, 2, 0, 0},        // leaves a stub that is no length
        {0, 0, 0, 2, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF},  // a huge second length
    };
    for (Bytes data : bad_lengths) {
        const Bytes before = data;
        EXPECT_EQ(wj_write_mp4_to_annexb(data.data(), static_cast<int>(data.size())), -1);
        EXPECT_EQ(data, before);
    }
    Bytes not_annexb = {0, 0, 1, 0x65, 1};
    // Three-byte start codes are refused by the conversion to lengths.
    EXPECT_EQ(wj_write_annexb_to_mp4(not_annexb.data(), static_cast<int>(not_annexb.size())), -1);
}

TEST(AudioPacks, ThreePacksOf164Bytes)
{
    // 480 coded bytes split into three packs of 160, each behind a 4-byte head: 3 × 164 = 492
    // bytes of payload.
    Bytes coded(480, 0x55);
    wjkit::AudioFrameSpec spec;
    spec.pack_len = 164;
    Bytes frame = wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
    const __WJ_FRAME_S__* f = wjkit::Head(frame);
    EXPECT_EQ(f->FrameSize, 492u);
    EXPECT_EQ(f->AudioHead.PackLen, 164);
    for (int p = 0; p < 3; ++p) {
        const uint8_t* pack = frame.data() + WJ_FRAME_HEAD_LEN + p * 164;
        EXPECT_EQ(Bytes(pack, pack + 4), (Bytes{0x00, 0x01, 0x50, 0x00}));
    }
    EXPECT_TRUE(wj_audio_has_pack_heads(frame.data() + WJ_FRAME_HEAD_LEN, f->FrameSize, 164));
    spec.pack_heads = false;
    // Without heads and with 160-byte packs the check must find no pack heads.
    spec.pack_len = 160;
    Bytes bare = wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
    EXPECT_FALSE(wj_audio_has_pack_heads(bare.data() + WJ_FRAME_HEAD_LEN, wjkit::Head(bare)->FrameSize, 160));
}

TEST(FrameHead, CodecSets)
{
    for (int code = 0; code < 16; ++code) {
        // The Annex-B set is codes 1, 2, 7, 8, 9 and 10; every other code from 0 to 15 must be
        // reported as not Annex-B.
        const bool annexb = code == 1 || code == 2 || code == 7 || code == 8 || code == 9 || code == 10;
        EXPECT_EQ(wj_is_annexb_codec(static_cast<uint8_t>(code)), annexb) << code;
    }
}

}  // namespace
