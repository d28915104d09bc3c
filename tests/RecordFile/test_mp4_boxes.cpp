// The MP4 box model: exact bytes of the sample tables and headers built from
// synthetic sample lists, and the read side parsing them back.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "AnnexB.h"
#include "TestUtil.h"
#include "atom_containers.h"
#include "atom_free.h"
#include "atom_header_boxes.h"
#include "atom_sample_entries.h"
#include "atom_sample_tables.h"
#include "atom_trak.h"
#include "mp4_muxer.h"
#include "test_mp4_util.h"

namespace {

using namespace mp4test;

// One sample as the track records it, fed in list order to update_samle_info: its byte offset in
// the file, its size, its duration in time-scale units (negative values are tested separately) and
// whether it is a key frame.
struct Sample {
    uint64_t offset;
    uint32_t size;
    int64_t duration;
    bool key;
};

// A written video track's boxes, built from samples.
std::unique_ptr<atom_trak> BuildTrack(const std::vector<Sample>& samples, WJTrakType kind = WJ_TRAK_VIDEO,
                                      uint32_t time_scale = 90000)
{
    // The third argument is a codec code: 2 for video and 1 otherwise. The video-entry test uses 2
    // for "avc1", and the audio-entry cases map 1 to "alaw". The frame size 320x240 only matters
    // to video.
    auto t = std::make_unique<atom_trak>(nullptr, kind, kind == WJ_TRAK_VIDEO ? 2 : 1, time_scale, 320, 240,
                                         nullptr, 1);
    for (const Sample& s : samples)
        t->update_samle_info(s.offset, s.size, s.duration, s.key);
    // Samples are added first, then grouped into chunks, then turned into boxes, serialized and
    // sized. Every test here calls them in this order, and the size word at the front of each
    // expected byte string is checked.
    t->build_chunks_write();
    t->build_atoms();
    t->write();
    t->update_size();
    return t;
}

// Gives an empty vector when the box is missing. A missing box then fails the comparison with a
// readable diff instead of dereferencing null.
Bytes Own(const atom_trak& t, const char* type)
{
    const atom_basic* b = t.find_child_atom(type);
    return b ? b->own_bytes() : Bytes();
}

// One row holds the samples and the table entries they must produce. Offset tables list chunk
// start offsets, "stss" lists 1-based key sample numbers, and a constant size of zero means "stsz"
// carries one size per sample.
struct TableCase {
    const char* name;
    std::vector<Sample> samples;
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, delta
    std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk, samples per chunk
    std::vector<uint64_t> chunks;
    std::vector<uint32_t> stss;  // empty: no box
    uint32_t constant_size;      // 0: a table
};

// A row's name as a test name: letters, digits and underscores.
std::string NameOf(const TableCase& c)
{
    // Each character that is not a letter or digit becomes '_', so "stco below 4 GiB" becomes
    // "stco_below_4_GiB". The cast to unsigned char keeps isalnum defined for bytes above 0x7F.
    std::string n = c.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// A row is shown by its name (in the list of tests too).
void PrintTo(const TableCase& c, std::ostream* os) { *os << NameOf(c); }

class SampleTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(SampleTables, GiveExactBoxBytes)
{
    const TableCase& c = GetParam();
    std::unique_ptr<atom_trak> t = BuildTrack(c.samples);

    BE stts;
    // The size is 8 header bytes, 4 version/flags bytes, 4 for the count and 8 per entry. The
    // "runs" row has four entries: 16 + 32 = 48.
    stts.u32(16 + 8 * static_cast<uint32_t>(c.stts.size())).str("stts").u32(0).u32(static_cast<uint32_t>(c.stts.size()));
    for (auto& e : c.stts)
        stts.u32(e.first).u32(e.second);
    EXPECT_EQ(Own(*t, "stts"), stts.b);

    BE stsc;
    stsc.u32(16 + 12 * static_cast<uint32_t>(c.stsc.size())).str("stsc").u32(0).u32(static_cast<uint32_t>(c.stsc.size()));
    // The third field of each "stsc" entry, the sample description index, is always expected to be
    // 1.
    for (auto& e : c.stsc)
        stsc.u32(e.first).u32(e.second).u32(1);
    EXPECT_EQ(Own(*t, "stsc"), stsc.b);

    // Only the last sample's offset decides the width. At 0x100000000 or above, the whole table
    // becomes "co64" with 8-byte entries, including chunks that lie below 4 GiB.
    const bool wide = c.samples.back().offset >= 0x100000000ull;
    BE stco;
    const uint32_t n = static_cast<uint32_t>(c.chunks.size());
    stco.u32(16 + (wide ? 8 : 4) * n).str(wide ? "co64" : "stco").u32(0).u32(n);
    for (uint64_t o : c.chunks)
        wide ? stco.u64(o) : stco.u32(static_cast<uint32_t>(o));
    EXPECT_EQ(Own(*t, wide ? "co64" : "stco"), stco.b);
    // Exactly one of the two chunk-offset boxes may exist.
    EXPECT_EQ(t->find_child_atom(wide ? "stco" : "co64"), nullptr);

    if (c.stss.empty()) {
        EXPECT_EQ(t->find_child_atom("stss"), nullptr);
    } else {
        BE stss;
        stss.u32(16 + 4 * static_cast<uint32_t>(c.stss.size())).str("stss").u32(0).u32(static_cast<uint32_t>(c.stss.size()));
        for (uint32_t k : c.stss)
            stss.u32(k);
        EXPECT_EQ(Own(*t, "stss"), stss.b);
    }

    BE stsz;
    const uint32_t count = static_cast<uint32_t>(c.samples.size());
    // In the constant form the 20-byte box has the shared size in its sample-size field and no
    // per-sample list. Otherwise that field is 0 and one 32-bit size follows per sample.
    if (c.constant_size) {
        stsz.u32(20).str("stsz").u32(0).u32(c.constant_size).u32(count);
    } else {
        stsz.u32(20 + 4 * count).str("stsz").u32(0).u32(0).u32(count);
        for (const Sample& s : c.samples)
            stsz.u32(s.size);
    }
    EXPECT_EQ(Own(*t, "stsz"), stsz.b);
}

const uint64_t G4 = 0x100000000ull;

// Chunks break where a sample does not start where the previous one ended. In "interleaved", 48+10
// = 58 continues, 58+20 = 78 ≠ 100 starts a new chunk, 100+10 = 110 continues and 110+30 = 140 ≠
// 200 starts another. That gives chunks 48, 100 and 200 with 2, 2 and 1 samples, which "stsc"
// stores as the runs {1,2} and {3,1}.
INSTANTIATE_TEST_SUITE_P(
    Box, SampleTables,
    ::testing::Values(
        // Runs of equal durations; one chunk of contiguous samples; key frames 1 and 4.
        TableCase{"runs",
                  {{48, 100, 0, true}, {148, 100, 3600, false}, {248, 100, 3600, false}, {348, 100, 3600, true},
                   {448, 100, 1800, false}, {548, 100, 3600, false}},
                  {{1, 0}, {3, 3600}, {1, 1800}, {1, 3600}},
                  {{1, 6}},
                  {48},
                  {1, 4},
                  100},
        // Samples of the other track in between: chunks of 2, 2 and 1 samples;
        // every sample key: no "stss".
        TableCase{"interleaved",
                  {{48, 10, 0, true}, {58, 20, 9, true}, {100, 10, 9, true}, {110, 30, 9, true}, {200, 5, 9, true}},
                  {{1, 0}, {4, 9}},
                  {{1, 2}, {3, 1}},
                  {48, 100, 200},
                  {},
                  0},
        // A chunk may reach 0xFFFFF bytes exactly; the next byte opens a new
        // one, and a sample larger than that is a chunk of its own.
        TableCase{"chunk limit",
                  {{0, 0x80000, 0, true},
                   {0x80000, 0x7FFFF, 1, false},
                   {0xFFFFF, 1, 1, false},
                   {0x100000, 0x100000, 1, false},
                   {0x200000, 1, 1, false}},
                  {{1, 0}, {4, 1}},
                  {{1, 2}, {2, 1}},
                  {0, 0xFFFFF, 0x100000, 0x200000},
                  {1},
                  0},
        // The last sample at 4 GiB: 64-bit chunk offsets; no key sample: no "stss".
        TableCase{"co64",
                  {{G4 - 8, 8, 0, false}, {G4, 8, 5, false}},
                  {{1, 0}, {1, 5}},
                  {{1, 2}},
                  {G4 - 8},
                  {},
                  8},
        // Just below 4 GiB stays "stco"; a zero size is written as 1 in the constant form.
        TableCase{"stco below 4 GiB",
                  {{G4 - 20, 0, 0, true}, {G4 - 10, 0, 7, false}},
                  {{1, 0}, {1, 7}},
                  {{1, 1}},
                  {G4 - 20, G4 - 10},
                  {1},
                  1}),
    [](const ::testing::TestParamInfo<TableCase>& i) { return NameOf(i.param); });

// A negative duration is replaced by the previous one. The durations 0, 160, -100, 80 become 0,
// 160, 160, 80, which gives the runs {1,0}, {2,160}, {1,80} in a 16 + 3*8 = 40 byte box and a
// total of 400.
TEST(SampleList, NegativeDurationTakesThePreviousOneAndAudioNeverGetsStss)
{
    std::unique_ptr<atom_trak> t =
        BuildTrack({{0, 4, 0, false}, {4, 4, 160, false}, {8, 4, -100, false}, {12, 4, 80, false}}, WJ_TRAK_AUDIO, 8000);
    EXPECT_EQ(Own(*t, "stts"), BE().u32(40).str("stts").u32(0).u32(3).u32(1).u32(0).u32(2).u32(160).u32(1).u32(80).b);
    EXPECT_EQ(t->m_total_duration, 400);
    EXPECT_EQ(t->find_child_atom("stss"), nullptr);
    // "smhd" is present, so the track was built with audio media boxes.
    EXPECT_NE(t->find_child_atom("smhd"), nullptr);
}

// ------------------------------------------------------------ headers

struct VersionCase {
    // The time scale and the duration of the single sample, plus the expected byte sizes of
    // "mvhd", "tkhd" and "mdhd". A larger size means version 1 with 64-bit times.
    uint32_t time_scale;
    int64_t duration;
    uint32_t mvhd_size, tkhd_size, mdhd_size;
};

// A row's name: its time scale and duration, e.g. "scale1000_duration7FFFFFFE".
std::string NameOf(const VersionCase& c)
{
    // 64 bytes holds "scale", a 10-digit unsigned value, "_duration" and up to 16 hex digits.
    char name[64];
    std::snprintf(name, sizeof(name), "scale%u_duration%llX", static_cast<unsigned>(c.time_scale),
                  static_cast<unsigned long long>(c.duration));
    return name;
}

void PrintTo(const VersionCase& c, std::ostream* os) { *os << NameOf(c); }

class HeaderVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(HeaderVersions, SwitchAtTheirThresholds)
{
    const VersionCase& c = GetParam();
    atom_moov moov(nullptr);
    // "mvhd" must be a child of "moov" so the test can find it and read the next track ID from its
    // last field.
    moov.add_child(new atom_mvhd(nullptr));
    atom_trak* t = new atom_trak(nullptr, WJ_TRAK_VIDEO, 2, c.time_scale, 640, 480, nullptr, 1);
    moov.add_child(t);
    t->update_samle_info(0, 10, c.duration, true);
    t->build_chunks_write();
    t->build_atoms();
    moov.write();
    moov.update_size();
    const Bytes mvhd = moov.find_child_atom("mvhd")->own_bytes();
    const Bytes tkhd = moov.find_child_atom("tkhd")->own_bytes();
    const Bytes mdhd = moov.find_child_atom("mdhd")->own_bytes();
    ASSERT_EQ(mvhd.size(), c.mvhd_size);
    ASSERT_EQ(tkhd.size(), c.tkhd_size);
    ASSERT_EQ(mdhd.size(), c.mdhd_size);
    // The movie and track durations are in thousandths of a second, rounded up. At scale 90000,
    // 0x7FFFFFFF ticks gives ceil(2147483647/90) = 23860930.
    const int64_t ms = (c.duration * 1000 + c.time_scale - 1) / c.time_scale;
    // Versions, durations and the fields after them.
    EXPECT_EQ(mvhd[8], c.mvhd_size == 120 ? 1 : 0);
    // In version 1 the 64-bit duration sits at 32 (8 header + 4 version/flags + two 8-byte times +
    // 4 scale). In version 0 the 32-bit duration sits at 24.
    EXPECT_EQ(c.mvhd_size == 120 ? be64(&mvhd[32]) : be32(&mvhd[24]), static_cast<uint64_t>(ms));
    EXPECT_EQ(be32(&mvhd[c.mvhd_size - 4]), 2u);  // next track ID
    EXPECT_EQ(tkhd[8], c.tkhd_size == 104 ? 1 : 0);
    // The low 24 bits of the version/flags word must be 3 in both versions.
    EXPECT_EQ(be32(&tkhd[8]) & 0xFFFFFF, 3u);
    // The offsets are 36 in version 1 and 28 in version 0, because a 4-byte track ID and 4
    // reserved bytes come before the duration.
    EXPECT_EQ(c.tkhd_size == 104 ? be64(&tkhd[36]) : be32(&tkhd[28]), static_cast<uint64_t>(ms));
    // Width and height are the last two fields, in 16.16 fixed point.
    EXPECT_EQ(be32(&tkhd[c.tkhd_size - 8]), 640u * 65536u);
    EXPECT_EQ(be32(&tkhd[c.tkhd_size - 4]), 480u * 65536u);
    EXPECT_EQ(mdhd[8], c.mdhd_size == 44 ? 1 : 0);
    EXPECT_EQ(c.mdhd_size == 44 ? be64(&mdhd[32]) : be32(&mdhd[24]), static_cast<uint64_t>(c.duration));
    EXPECT_EQ(be32(&mdhd[c.mdhd_size - 4]), 0x55C40000u);
}

// "mvhd" grows only at 0xFFFFFFFF, while "tkhd" and "mdhd" grow from 0x7FFFFFFF. At scale 90000,
// "tkhd" sees only 23860930 ms and stays at 92 bytes, while "mdhd" counts 0x7FFFFFFF in its own
// scale and becomes 44.
INSTANTIATE_TEST_SUITE_P(Box, HeaderVersions,
                         ::testing::Values(VersionCase{1000, 0x7FFFFFFE, 108, 92, 32},
                                           VersionCase{1000, 0x7FFFFFFF, 108, 104, 44},
                                           VersionCase{1000, 0xFFFFFFFEll, 108, 104, 44},
                                           VersionCase{1000, 0xFFFFFFFFll, 120, 104, 44},
                                           // mdhd counts in its own scale, tkhd in thousandths.
                                           VersionCase{90000, 0x7FFFFFFE, 108, 92, 32},
                                           VersionCase{90000, 0x7FFFFFFF, 108, 92, 44}),
                         [](const ::testing::TestParamInfo<VersionCase>& i) { return NameOf(i.param); });

TEST(SampleEntries, AudioEntryFormatsAndSampleRate)
{
    // For each codec code: the expected four-byte format, the 16.16 rate field and the sound
    // version in the top half of the word at offset 16.
    struct Case {
        int codec;
        uint32_t rate;
        const char* code;
        uint32_t rate_field;
        uint32_t sound_version;
    } cases[] = {
        {1, 8000, "alaw", 8000u << 16, 0},   {2, 16000, "ulaw", 16000u << 16, 0},
        {0, 8000, "ms\x00\x01", 8000u << 16, 0}, {3, 8000, "ms\x00\x61", 8000u << 16, 1},
        {10, 65535, "mp4a", 65535u << 16, 0}, {10, 65536, "mp4a", 0, 0},
        {6, 8000, "\0\0\0\0", 8000u << 16, 0},
    };
    // A rate of 65536 does not fit the 16 integer bits of the rate field, so that row expects 0
    // there.
    for (const Case& c : cases) {
        atom_trak t(nullptr, WJ_TRAK_AUDIO, c.codec, c.rate, 2, 16, nullptr, 2);
        t.update_samle_info(0, 10, 0, false);
        t.build_chunks_write();
        t.build_atoms();
        t.write();
        t.update_size();
        const atom_basic* stsd = t.find_child_atom("stsd");
        ASSERT_NE(stsd, nullptr);
        const atom_basic* entry = stsd->children().at(0);
        const Bytes& e = entry->own_bytes();
        // The entry's own bytes are always 36 (8 header + 28 fields). Its size word must equal
        // total_size, which also counts the "esds" child that exists only for code 10.
        ASSERT_EQ(e.size(), 36u);
        EXPECT_EQ(be32(&e[0]), entry->total_size()) << c.codec;
        EXPECT_EQ(0, std::memcmp(&e[4], c.code, 4)) << c.codec;
        EXPECT_EQ(be32(&e[16]) >> 16, c.sound_version) << c.codec;
        // At offset 24 the channel count (2) sits in the top 16 bits and the sample size (16) in
        // the low 16 bits, matching the constructor's fifth and sixth arguments.
        EXPECT_EQ(be32(&e[24]), (2u << 16) | 16u) << c.codec;
        EXPECT_EQ(be32(&e[32]), c.rate_field) << c.codec;
        EXPECT_EQ(entry->find_child_atom("esds") != nullptr, c.codec == 10) << c.codec;
    }
}

// Builds a stand-alone "esds" for an audio track of code 10 at 8000 Hz, mono. The bytes come from
// whatever first frame is stored on the track.
Bytes EsdsOf(const Bytes& first_frame)
{
    atom_trak t(nullptr, WJ_TRAK_AUDIO, 10, 8000, 1, 16, nullptr, 2);
    t.set_first_key_frame(first_frame.data(), first_frame.size());
    atom_esds esds(nullptr, &t);
    esds.write();
    esds.update_size();
    return esds.own_bytes();
}

TEST(SampleEntries, EsdsCarriesTheAdtsConfiguration)
{
    // ADTS: LC (profile 1), index 11 (8000 Hz), one channel, frame length 100.
    const Bytes adts = {0xFF, 0xF1, 0x6C, 0x40, 0x0C, 0x9F, 0xFC};
    BE want;
    // The box is 12 bytes of full-box header, 5 bytes of ES tag, extension bytes and length, then
    // 34 payload bytes. The payload is 3 of ID and flags, 5+20 for the decoder config (13 fixed
    // bytes plus a 7-byte specific-info descriptor) and 5+1 for the SL descriptor.
    want.u32(12 + 5 + 34).str("esds").u32(0);
    want.u8(3).u24(0x808080).u8(34).u16(2).u8(0);
    want.u8(4).u24(0x808080).u8(20).u8(0x40).u8(0x15).u24(0).u32(0).u32(0);
    // 0x1588 in binary is 00010 1011 0001 000: five bits of object type 2, four of index 11, four
    // of channel 1 and three zero bits.
    want.u8(5).u24(0x808080).u8(2).u8(0x15).u8(0x88);  // AOT 2, index 11, channel 1
    want.u8(6).u24(0x808080).u8(1).u8(2);
    EXPECT_EQ(EsdsOf(adts), want.b);

    // Index 13: no DecoderSpecificInfo and an ES_Descriptor of length 27.
    Bytes bad = adts;
    // Clears bits 2..5 of byte 2 and writes 13 there: 0x6C & ~0x3C = 0x40, and 0x40 | 0x34 = 0x74.
    bad[2] = static_cast<uint8_t>((bad[2] & ~0x3C) | (13 << 2));
    const Bytes e = EsdsOf(bad);
    ASSERT_EQ(e.size(), 12u + 5 + 27);
    // Offset 16 is the ES descriptor's length byte after the 12-byte header, the tag and the three
    // 0x80 bytes. Dropping the 7-byte specific info gives 34 - 7 = 27.
    EXPECT_EQ(e[16], 27);
    // No first frame at all: the same.
    EXPECT_EQ(EsdsOf({}).size(), 12u + 5 + 27);
}

TEST(SampleEntries, VideoEntryWithoutConfigurationRecordHasNoChild)
{
    for (bool h264 : {true, false}) {
        atom_trak t(nullptr, WJ_TRAK_VIDEO, h264 ? 2 : 8, 90000, 320, 240, nullptr, 1);
        // The entry name follows m_h264: "avc1" when set, "hvc1" otherwise.
        t.m_h264 = h264;
        t.update_samle_info(0, 10, 0, true);
        const uint8_t junk[] = {0, 0, 0, 1, 0x65, 1, 2, 3};  // a slice, no parameter sets
        t.set_first_key_frame(junk, sizeof(junk));
        t.build_chunks_write();
        t.build_atoms();
        t.write();
        t.update_size();
        const atom_basic* entry = t.find_child_atom(h264 ? "avc1" : "hvc1");
        ASSERT_NE(entry, nullptr);
        // 86 bytes is the whole entry. With no parameter sets in the first frame no configuration
        // child is added, so own size and total size agree.
        EXPECT_EQ(entry->total_size(), 86);
        EXPECT_EQ(be32(entry->own_bytes().data()), 86u);
    }
}

// ------------------------------------------------------------ reading back

TEST(ReadSide, ParsesTheWrittenTablesBack)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("rt.mp4");
    mp4_muxer mux;
    ASSERT_EQ(mux.open(path.c_str()), 0);
    // Key frames 0 and 3 of six video frames, an audio frame after every video frame.
    for (int i = 0; i < 6; ++i) {
        // Each video frame is a 40-byte header followed by a payload of a 4-byte start code and
        // 30+i bytes. FrameSize counts only the payload.
        Bytes v(40 + 4 + 30 + i, 0);
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(v.data());
        wj_frame_set_magic(h);
        h->FrameType = (i % 3 == 0) ? 'I' : 'P';
        h->EncodeType = 2;
        h->FrameSize = static_cast<uint32_t>(v.size() - 40);
        h->Time = 1000000 + static_cast<uint64_t>(i) * 40000;
        h->VideoHead.Width = 320;
        h->VideoHead.Height = 240;
        v[43] = 1;
        v[44] = i % 3 == 0 ? 0x65 : 0x41;
        ASSERT_EQ(mux.WriteFrame(h, static_cast<int>(v.size())), 0);
        Bytes a(40 + 160, 0xD5);
        __WJ_FRAME_S__* ah = reinterpret_cast<__WJ_FRAME_S__*>(a.data());
        // The vector was filled with 0xD5 for the audio payload, so the header part must be zeroed
        // before its fields are set.
        std::memset(ah, 0, 40);
        wj_frame_set_magic(ah);
        ah->FrameType = 'A';
        ah->EncodeType = 1;
        ah->FrameSize = 160;
        ah->Time = h->Time;
        ah->AudioHead.SampleRate = 8000;
        ah->AudioHead.Channels = 1;
        ah->AudioHead.BitsPerSample = 16;
        ah->AudioHead.PackLen = 160;
        ASSERT_EQ(mux.WriteFrame(ah, static_cast<int>(a.size())), 0);
    }
    // The sample lists and heads are copied before close so the read side can be compared with
    // exactly what the muxer recorded.
    const std::vector<mp4_sample_write> video = mux.video_track()->m_samples;
    const std::vector<mp4_sample_write> audio = mux.audio_track()->m_samples;
    const Bytes video_heads = mux.video_track()->m_heads;
    ASSERT_EQ(mux.close(), 0);

    mp4file file(path.c_str(), true);
    ASSERT_TRUE(file.is_open());
    atom_basic root(&file);
    // Parses the whole file, from offset 0 to its size, into a box tree under root.
    ASSERT_EQ(read_atom_tag(&root, &file, file.size(), nullptr), 0);
    EXPECT_FALSE(root.fragmented());
    std::vector<atom_basic*> traks;
    root.find_all_child_atom("trak", traks);
    ASSERT_EQ(traks.size(), 2u);
    const atom_trak* v = static_cast<const atom_trak*>(traks[0]);
    const atom_trak* a = static_cast<const atom_trak*>(traks[1]);
    EXPECT_EQ(v->m_kind, WJ_TRAK_VIDEO);
    EXPECT_EQ(a->m_kind, WJ_TRAK_AUDIO);
    EXPECT_EQ(v->m_track_id, 1u);
    EXPECT_EQ(a->m_track_id, 2u);
    EXPECT_EQ(v->m_media_time_scale, 90000u);
    EXPECT_EQ(a->m_media_time_scale, 8000u);
    EXPECT_EQ(v->m_has_keyframes, 2);
    ASSERT_EQ(v->m_read_samples.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(v->m_read_samples[i].offset, video[i].offset) << i;
        EXPECT_EQ(static_cast<uint32_t>(v->m_read_samples[i].size), video[i].size) << i;
        EXPECT_EQ(v->m_read_samples[i].duration, static_cast<uint64_t>(video[i].duration)) << i;
        EXPECT_EQ(v->m_read_samples[i].frame_type, i % 3 == 0 ? 'I' : 'P') << i;
    }
    ASSERT_EQ(a->m_read_samples.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(a->m_read_samples[i].offset, audio[i].offset) << i;
        // The audio track has no "stss", so every sample reads back as 'I'.
        EXPECT_EQ(a->m_read_samples[i].frame_type, 'I') << i;  // no "stss" in an audio track
    }
    const atom_free* free_box = static_cast<const atom_free*>(root.find_child_atom("free"));
    ASSERT_NE(free_box, nullptr);
    ASSERT_EQ(free_box->m_records.size(), 2u);
    EXPECT_EQ(free_box->m_records[0].track_id, 1u);
    EXPECT_EQ(free_box->m_records[0].data, video_heads);
    EXPECT_EQ(free_box->m_records[1].data.size(), 6u * 48);
    ASSERT_NE(root.find_child_atom("mdat"), nullptr);
    EXPECT_EQ(root.find_child_atom("mdat")->position(), 32 + 16);
}

// Hostile box trees end with a result; nothing reads outside the file.
TEST(ReadSide, RefusesOrBoundsBrokenBoxes)
{
    wjkit::TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        int result;
    };
    BE nested;
    for (int i = 0; i < 200; ++i)
        nested.u32(8 + 8 * static_cast<uint32_t>(199 - i) + 8).str("moov");
    nested.u32(8).str("free");
    // A track whose tables claim far more samples than the file holds.
    BE greedy;
    // 8 + 8 + 24 + 16 + 20 + 20 + 16 = 112 bytes. The tables claim 0xFFFFFFFF samples and 1000000
    // chunk offsets, while no entries follow them in the file.
    greedy.u32(8 + 8 + 24 + 16 + 20 + 20 + 16).str("moov");
    greedy.u32(8 + 24 + 16 + 20 + 20 + 16).str("trak");
    greedy.u32(24).str("stts").u32(0).u32(1).u32(0xFFFFFFFF).u32(1);
    greedy.u32(16).str("stsc").u32(0).u32(0x7FFFFFFF);   // entry count beyond the payload
    greedy.u32(20).str("stsc").u32(0).u32(1).u32(1);      // cut entry
    greedy.u32(20).str("stsz").u32(0).u32(1).u32(0xFFFFFFFF);
    greedy.u32(16).str("stco").u32(0).u32(1000000);
    // A 32-bit size of 1 means a 64-bit size follows, and 12 is smaller than that 16-byte header.
    // Sizes below 8 and size 0 are refused with -1. Boxes that overrun the file or whose header is
    // cut end the read with 0.
    const Case cases[] = {
        {"size below 8", BE().u32(4).str("moov").zeros(8).b, -1},
        {"64-bit size below its header", BE().u32(1).str("moov").u64(12).zeros(8).b, -1},
        {"size 0", BE().u32(0).str("free").zeros(8).b, -1},
        {"deep nesting", nested.b, 0},
        {"greedy tables", greedy.b, 0},
        {"box past the end", BE().u32(1000).str("moov").u32(1000).str("trak").u32(8).str("free").b, 0},
        {"cut header", BE().u32(16).str("moov").u32(9).b, 0},
    };
    for (const Case& c : cases) {
        // The same path is rewritten for each case, and a fresh mp4file and root are used every
        // time.
        const std::string path = dir.file("bad.mp4");
        ASSERT_TRUE(wjkit::WriteFileBytes(path, c.file));
        mp4file file(path.c_str(), true);
        atom_basic root(&file);
        EXPECT_EQ(read_atom_tag(&root, &file, file.size(), nullptr), c.result) << c.name;
        std::vector<atom_basic*> traks;
        root.find_all_child_atom("trak", traks);
        for (atom_basic* t : traks)
            EXPECT_TRUE(static_cast<atom_trak*>(t)->m_read_samples.empty()) << c.name;
    }
}

TEST(ReadSide, FreeBoxRecordsMustLieInsideTheBox)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("free.mp4");
    BE f;
    // The box is 120 bytes: 8 of header, a record count of 2, a zero word and two 24-byte records,
    // each holding a track ID, 1, a length of 48, 0 and a 64-bit position.
    f.u32(8 + 8 + 2 * 24 + 48 + 8).str("free").u32(2).u32(0);
    f.u32(1).u32(1).u32(48).u32(0).u64(16).zeros(48);
    f.u32(2).u32(1).u32(48).u32(0).u64(88).zeros(8);  // claims 48, holds 8
    ASSERT_TRUE(wjkit::WriteFileBytes(path, f.b));
    mp4file file(path.c_str(), true);
    atom_basic root(&file);
    // The read still returns 0. Only the record whose data does not fit is dropped.
    ASSERT_EQ(read_atom_tag(&root, &file, file.size(), nullptr), 0);
    const atom_free* box = static_cast<const atom_free*>(root.find_child_atom("free"));
    ASSERT_NE(box, nullptr);
    // Only track 1's record remains.
    ASSERT_EQ(box->m_records.size(), 1u);
    EXPECT_EQ(box->m_records[0].track_id, 1u);
}

TEST(Mp4File, AFailedWriteIsReportedAndStaysFailed)
{
    mp4file f;
    // Writes to /dev/full fail for lack of space while the open itself succeeds.
    ASSERT_EQ(f.open("/dev/full", false), 0);
    Bytes block(100000, 7);
    bool failed = false;
    // The loop lets the failure appear on any of up to ten 100000-byte writes, not only on the
    // first.
    for (int i = 0; i < 10 && !failed; ++i)
        failed = f.write(block.data(), static_cast<int64_t>(block.size())) < 0;
    EXPECT_TRUE(failed);
    EXPECT_TRUE(f.failed());
    // Once a write has failed, later writes keep failing, even small ones.
    EXPECT_LT(f.write(block.data(), 10), 0);
    // close reports the earlier failure as -1.
    EXPECT_EQ(f.close(), -1);
}

TEST(Mp4File, OpenResults)
{
    wjkit::TempDir dir;
    mp4file f;
    // A missing file opened for reading and a missing parent folder both give -2, and a null path
    // gives -1.
    EXPECT_EQ(f.open(dir.file("none.mp4").c_str(), true), -2);
    EXPECT_EQ(f.open(nullptr, true), -1);
    EXPECT_EQ(f.open(dir.file("no/such/folder.mp4").c_str(), false), -2);
    // The superuser ignores directory permissions, so the -3 case runs only for other users.
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked");
        // Mode 0500 lets the owner read and enter the folder but not create files in it.
        ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
        EXPECT_EQ(f.open((locked + "/x.mp4").c_str(), false), -3);
    }
}

}  // namespace
