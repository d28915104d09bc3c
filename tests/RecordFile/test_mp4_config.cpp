// The "avcC" and "hvcC" configuration records: byte for byte what the ffmpeg
// command line writes for the same streams, and the builders' limits.
#include <gtest/gtest.h>

#include "FrameBuilder.h"
#include "TestUtil.h"
#include "test_mp4_util.h"
#include "wj_extra_data_h264.h"
#include "wj_extra_data_h265.h"

namespace {

using namespace mp4test;

// The elementary-stream fixture, the reference mp4 of the same stream, how to split the stream
// into frames, the codec code stamped on the frames, and the name of the box to compare.
struct StreamCase {
    const char* name;
    const char* stream;
    const char* reference;
    wjkit::StreamKind kind;
    uint8_t codec;
    const char* record;
};

// A row is shown by its name (in the list of tests too).
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ConfigRecord : public ::testing::TestWithParam<StreamCase> {};

// The frames of the fixture are recorded with the muxer, and the named box is cut out of both
// files and compared byte for byte.
TEST_P(ConfigRecord, MatchesWhatFFmpegWritesForTheSameStream)
{
    const StreamCase& c = GetParam();
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    plan.kind = c.kind;
    plan.codec = c.codec;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath(c.stream), plan);
    ASSERT_GT(frames.size(), 2u);
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(out, frames));
    const Bytes ours = BoxBytes(wjkit::ReadFileBytes(out), c.record);
    const Bytes theirs = BoxBytes(wjkit::ReadFileBytes(wjkit::FixturePath(c.reference)), c.record);
    // A reference without the box must fail, so two missing boxes do not compare equal.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConfigRecord,
    ::testing::Values(StreamCase{"h264_baseline", "mp4w_baseline.h264", "mp4w_baseline.mp4", wjkit::StreamKind::H264,
                                 WJ_VCODEC_H264, "avcC"},
                      StreamCase{"h264_main", "mp4w_main.h264", "mp4w_main.mp4", wjkit::StreamKind::H264, 1, "avcC"},
                      StreamCase{"h265", "mp4w_hevc.h265", "mp4w_hevc.mp4", wjkit::StreamKind::H265,
                                 WJ_VCODEC_H265, "hvcC"},
                      // Code 10 is H.265 as well: "hvc1" with its "hvcC".
                      StreamCase{"h265_code10", "mp4w_hevc.h265", "mp4w_hevc.mp4", wjkit::StreamKind::H265,
                                 WJ_VCODEC_H265_10, "hvcC"}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------- builders

Bytes Unit(std::initializer_list<uint8_t> head, size_t body = 0, uint8_t fill = 0x5A)
{
    // A 4-byte start code, then the header bytes, then body bytes of fill. For example,
    // Unit({0x68, 0xCE, 0x3C, 0x80}) is 8 bytes.
    Bytes u(4 + head.size() + body, fill);
    u[0] = u[1] = u[2] = 0;
    u[3] = 1;
    std::copy(head.begin(), head.end(), u.begin() + 4);
    return u;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Avc(const Bytes& data)
{
    uint8_t buf[1024];
    int size = sizeof(buf);
    // size goes in as the buffer capacity and comes back as the record length. A refused input
    // leaves 0, which makes the result empty.
    wj_extra_data_h264(data.data(), static_cast<int>(data.size()), buf, &size);
    return Bytes(buf, buf + size);
}

Bytes Hvc(const Bytes& data)
{
    uint8_t buf[1024];
    int size = sizeof(buf);
    wj_extra_data_h265(data.data(), static_cast<int>(data.size()), buf, &size);
    return Bytes(buf, buf + size);
}

TEST(AvcRecord, LastParameterSetsCountAndShortOnesAreRefused)
{
    // sps1 is 4 + 4 + 4 = 12 bytes and sps2 is 4 + 4 + 6 = 14, so sps2 without its start code is
    // the 10 bytes in the record.
    const Bytes sps1 = Unit({0x67, 0x42, 0xC0, 0x1E}, 4, 0x11);
    const Bytes sps2 = Unit({0x67, 0x4D, 0x40, 0x28}, 6, 0x22);
    const Bytes pps = Unit({0x68, 0xCE, 0x3C, 0x80});
    const Bytes idr = Unit({0x65, 0x88}, 20);

    const Bytes r = Avc(Cat({sps1, sps2, pps, idr}));
    BE want;
    // The record takes profile, compatibility and level from the last SPS (0x4D 0x40 0x28). The
    // bytes 0xFF and 0xE1 carry a length size of 4 and a count of one SPS.
    want.u8(1).u8(0x4D).u8(0x40).u8(0x28).u8(0xFF).u8(0xE1).u16(10);
    want.b.insert(want.b.end(), sps2.begin() + 4, sps2.end());
    want.u8(1).u16(4).u8(0x68).u8(0xCE).u8(0x3C).u8(0x80);
    EXPECT_EQ(r, want.b);

    EXPECT_TRUE(Avc(Cat({Unit({0x67, 0x42, 0xC0}), pps, idr})).empty());       // SPS of 3 bytes
    EXPECT_TRUE(Avc(Cat({sps1, idr})).empty());                                // no PPS
    EXPECT_TRUE(Avc(Cat({pps, idr})).empty());                                 // no SPS
    // Units that start with three-byte start codes produce no record.
    EXPECT_TRUE(Avc(Bytes{0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 1, 0x68, 1}).empty());  // three-byte start
    EXPECT_TRUE(Avc(Bytes{0x67, 0x42}).empty());
    EXPECT_TRUE(Avc(Bytes{}).empty());
    // A buffer too small for the record.
    const Bytes data = Cat({sps1, pps});
    // The record would need 11 fixed bytes plus 8 of SPS and 4 of PPS, 23 in all, which does not
    // fit in 8 bytes.
    uint8_t small[8];
    int size = sizeof(small);
    wj_extra_data_h264(data.data(), static_cast<int>(data.size()), small, &size);
    EXPECT_EQ(size, 0);
}

// The parameter sets of the x265 fixture's first key frame.
struct HevcUnits {
    Bytes vps, sps, pps, rest;
};

// Splits the payload of the first frame, past its 40-byte header, at each four-byte start code,
// and files each unit by its type. A later unit of the same type replaces an earlier one, so rest
// keeps only the last other unit.
HevcUnits FixtureUnits()
{
    HevcUnits u;
    wjkit::StreamPlan plan;
    plan.kind = wjkit::StreamKind::H265;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("mp4w_hevc.h265"), plan);
    if (frames.empty())
        return u;
    const Bytes payload(frames[0].begin() + 40, frames[0].end());
    size_t at = 0;
    // Returns the position of the next 00 00 00 01 at or after from, or payload.size() when there
    // is none. This end value also closes the last unit.
    auto next = [&](size_t from) {
        for (size_t i = from; i + 3 < payload.size(); ++i)
            if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && payload[i + 3] == 1)
                return i;
        return payload.size();
    };
    at = next(0);
    while (at < payload.size()) {
        // The search starts 4 bytes on so it does not find the current unit's own start code.
        const size_t end = next(at + 4);
        const Bytes unit(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(end));
        // The type is bits 1..6 of the first header byte: 32 for VPS, 33 for SPS and 34 for PPS.
        const int type = (unit[4] >> 1) & 0x3F;
        (type == 32 ? u.vps : type == 33 ? u.sps : type == 34 ? u.pps : u.rest) = unit;
        at = end;
    }
    return u;
}

TEST(HvcRecord, ArraysInOrderOfAppearanceWithTheirCompleteness)
{
    const HevcUnits u = FixtureUnits();
    ASSERT_FALSE(u.vps.empty());
    ASSERT_FALSE(u.sps.empty());
    ASSERT_FALSE(u.pps.empty());
    // (0x4E >> 1) & 0x3F = 39.
    const Bytes sei = Unit({0x4E, 0x01, 0x05, 0x02, 0xAA, 0xBB}, 0);  // prefix SEI, type 39

    const Bytes r = Hvc(Cat({sei, u.vps, u.sps, u.pps}));
    // 23 fixed bytes come before the arrays, and byte 22 holds the array count.
    ASSERT_GT(r.size(), 23u);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[22], 4);  // four arrays
    size_t at = 23;
    const struct {
        int type, completeness;
        const Bytes* unit;
    } want[] = {{39, 0, &sei}, {32, 1, &u.vps}, {33, 1, &u.sps}, {34, 1, &u.pps}};
    for (const auto& w : want) {
        ASSERT_LE(at + 5, r.size());
        // Each array header has the unit type in its low 6 bits and completeness in the top bit: 0
        // for the SEI, 1 for the parameter sets. Then come a 16-bit unit count of 1, a 16-bit
        // length and the unit without its start code.
        EXPECT_EQ(r[at] & 0x3F, w.type);
        EXPECT_EQ(r[at] >> 7, w.completeness);
        EXPECT_EQ((r[at + 1] << 8) | r[at + 2], 1);
        const size_t len = static_cast<size_t>((r[at + 3] << 8) | r[at + 4]);
        EXPECT_EQ(len, w.unit->size() - 4);
        EXPECT_TRUE(std::equal(w.unit->begin() + 4, w.unit->end(), r.begin() + static_cast<long>(at + 5)));
        at += 5 + len;
    }
    EXPECT_EQ(at, r.size());
    // numTemporalLayers of the VPS and SPS (one sub-layer each), lengthSizeMinusOne 3.
    EXPECT_EQ(r[21] & 0x3F, (1 << 3) | (r[21] & 0x04) | 3);

    EXPECT_TRUE(Hvc(Cat({u.sps, u.pps})).empty());  // no VPS
    EXPECT_TRUE(Hvc(Cat({u.vps, u.pps})).empty());  // no SPS
    EXPECT_TRUE(Hvc(Cat({u.vps, u.sps})).empty());  // no PPS
}

// A key frame whose parameter sets would be cut by the first 1024 bytes:
// the copy keeps whole units only, so no record is built from half an SPS.
TEST(FirstKeyFrameCopy, NeverCutsAParameterSet)
{
    wjkit::TempDir dir;
    const Bytes sps = Unit({0x67, 0x42, 0xC0, 0x1E}, 40, 0x11);
    const Bytes pps = Unit({0x68, 0xCE, 0x3C, 0x80});
    struct Case {
        const char* name;
        size_t sei;       // bytes of an SEI ahead of the parameter sets
        bool record;
    } cases[] = {{"fits", 900, true}, {"sps cut at 1024", 1000, false}};
    for (const Case& c : cases) {
        // The SEI unit is 4 + 2 + (sei - 6) = sei bytes long, so the SPS starts at byte sei of the
        // payload and is 48 bytes long. At 900 it ends at 948 and the PPS at 956, both inside
        // 1024. At 1000 the SPS would run to 1048.
        const Bytes payload = Cat({Unit({0x06, 0x05}, c.sei - 6), sps, pps, Unit({0x65, 0x88}, 3000)});
        wjkit::VideoFrameSpec spec;
        spec.type = 'I';
        spec.codec = WJ_VCODEC_H264;
        std::vector<Bytes> frames = {wjkit::MakeVideoFrame(spec, payload)};
        const std::string out = dir.file("cut.mp4");
        ASSERT_TRUE(wjkit::WriteRecording(out, frames)) << c.name;
        const Bytes avcc = BoxBytes(wjkit::ReadFileBytes(out), "avcC");
        if (c.record) {
            // The box is 8 bytes of header, 11 bytes of fixed fields and lengths, the 44-byte SPS
            // body and the 4-byte PPS body, 67 in all. The SPS body starts at 16, after the
            // header, 6 fixed bytes and its 2-byte length.
            ASSERT_EQ(avcc.size(), 8 + 11 + (sps.size() - 4) + 4) << c.name;
            EXPECT_TRUE(std::equal(sps.begin() + 4, sps.end(), avcc.begin() + 16)) << c.name;
        } else {
            EXPECT_TRUE(avcc.empty()) << c.name;
        }
    }
}

}  // namespace
