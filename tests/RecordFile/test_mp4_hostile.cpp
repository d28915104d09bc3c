// Small MP4 files whose tables ask for far more samples than their bytes can
// hold: both readers refuse them at once, without taking memory or time
// beyond what the file's size allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnnexB.h"
#include "TestUtil.h"
#include "WJMP4RecordFile.h"
#include "mp4_demuxer.h"
#include "test_mp4_util.h"

namespace {

using namespace mp4test;

Bytes box(const char* type, const Bytes& payload)
{
    return BE().u32(static_cast<uint32_t>(8 + payload.size())).str(type).bytes(payload).b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ftyp() { return box("ftyp", BE().str("isom").u32(512).str("isomavc1").b); }

Bytes mdhd() { return box("mdhd", BE().u32(0).u32(0).u32(0).u32(90000).u32(0).u16(21956).u16(0).b); }

Bytes hdlr() { return box("hdlr", BE().u32(0).u32(0).str("vide").zeros(12).u8(0).b); }

Bytes tkhd(uint32_t track) { return box("tkhd", BE().u32(3).u32(0).u32(0).u32(track).zeros(68).b); }

// A video track of constant-size samples: chunks, all at one offset, of
// many samples each. Each sample lies in the file; together they do not.
Bytes repeating_table_file(uint32_t chunks, uint32_t per_chunk)
{
    BE stco;
    stco.u32(0).u32(chunks);
    for (uint32_t i = 0; i < chunks; ++i)
        stco.u32(8);  // the "mdat" payload
    const Bytes stbl = box("stbl", cat({
                                       box("stsd", BE().u32(0).u32(0).b),
                                       box("stts", BE().u32(0).u32(1).u32(0xFFFFFFFF).u32(3600).b),
                                       box("stsc", BE().u32(0).u32(1).u32(1).u32(per_chunk).u32(1).b),
                                       box("stsz", BE().u32(0).u32(1).u32(0xFFFFFFFF).b),
                                       box("stco", stco.b),
                                   }));
    const Bytes trak = box("trak", cat({tkhd(1), box("mdia", cat({mdhd(), hdlr(), box("minf", stbl)}))}));
    return cat({box("mdat", Bytes(64, 0x55)), ftyp(), box("moov", trak)});
}

// A fragmented video track whose runs carry no per-sample fields: every run
// claims millions of one-byte samples over the same bytes.
Bytes repeating_run_file(uint32_t runs, uint32_t per_run)
{
    const Bytes trex = box("trex", BE().u32(0).u32(1).u32(1).u32(3600).u32(1).u32(0).b);
    const Bytes trak = box("trak", cat({tkhd(1), box("mdia", cat({mdhd(), hdlr(), box("minf", box("stbl", {}))}))}));
    const Bytes moov = box("moov", cat({trak, box("mvex", trex)}));
    BE traf;
    traf.bytes(box("tfhd", BE().u32(0x020000).u32(1).b));
    traf.bytes(box("tfdt", BE().u32(0).u32(0).b));
    for (uint32_t i = 0; i < runs; ++i)
        traf.bytes(box("trun", BE().u32(0x000001).u32(per_run).u32(0).b));
    const Bytes moof = box("moof", cat({box("mfhd", BE().u32(0).u32(1).b), box("traf", traf.b)}));
    return cat({ftyp(), moov, moof, box("mdat", Bytes(1024, 0x55))});
}

// Each file opens, through the own reader and through the record file
// (which must not hand it to another reader), with -1 at once.
TEST(Mp4Hostile, TablesClaimingMoreThanTheFileAreRefused)
{
    wjkit::TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        size_t max_size;
    };
    const Case cases[] = {
        // 300 chunks of 1000 samples in 1.6 KB: 300,000 sample records.
        {"chunk offsets repeating in a small file", repeating_table_file(300, 1000), 1600},
        // 10,000 chunks of 30,000 samples in 40 KB: 7 GB of records.
        {"chunk offsets repeating, records beyond the memory", repeating_table_file(10000, 30000), 41000},
        // 900 runs of 16 million samples in 20 KB.
        {"runs without per-sample fields", repeating_run_file(900, 16u << 20), 20500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(c.file.size(), c.max_size);
        const std::string path = dir.file("hostile.mp4");
        ASSERT_TRUE(wjkit::WriteFileBytes(path, c.file));
        mp4_demuxer d;
        EXPECT_EQ(d.open(path.c_str()), -1);
        EXPECT_TRUE(d.refused_over_file());
        CWJMP4RecordFile f;
        EXPECT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), -1);
        EXPECT_FALSE(f.UsesFFmpeg());
    }
}

// The same tables within the file's bytes still open: the bound counts
// bytes, not boxes.
TEST(Mp4Hostile, RunsWithinTheFileAreIndexed)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("fits.mp4");
    ASSERT_TRUE(wjkit::WriteFileBytes(path, repeating_run_file(1, 4000)));
    mp4_demuxer d;
    d.open(path.c_str());  // no usable video entry: refused, but not for its size
    EXPECT_FALSE(d.refused_over_file());
}

// A run whose second sample claims more bytes than the file holds: the
// sample is left out when the index is built, so play ends after the first
// one instead of being told for ever that the next frame does not fit.
TEST(Mp4Hostile, FragmentSampleLargerThanTheFileIsLeftOut)
{
    wjkit::TempDir dir;
    const Bytes avc1 = box("avc1", BE().zeros(6).u16(1).zeros(16).u16(64).u16(48).u32(0x480000).u32(0x480000)
                                       .u32(0).u16(1).zeros(32).u16(24).u16(0xFFFF).b);
    const Bytes stbl = box("stbl", box("stsd", cat({BE().u32(0).u32(1).b, avc1})));
    const Bytes trak = box("trak", cat({tkhd(1), box("mdia", cat({mdhd(), hdlr(), box("minf", stbl)}))}));
    const Bytes trex = box("trex", BE().u32(0).u32(1).u32(1).u32(3600).u32(0).u32(0).b);
    const Bytes head = cat({ftyp(), box("moov", cat({trak, box("mvex", trex)}))});
    const Bytes sample = {0, 0, 0, 4, 0x65, 0x88, 0x84, 0x00};
    auto moof_of = [&](uint32_t data_offset) {
        BE traf;
        traf.bytes(box("tfhd", BE().u32(0x020000).u32(1).b));
        traf.bytes(box("tfdt", BE().u32(0).u32(0).b));
        traf.bytes(box("trun", BE().u32(0x000201).u32(2).u32(data_offset).u32(8).u32(0x7FFFFFF0).b));
        return box("moof", cat({box("mfhd", BE().u32(0).u32(1).b), box("traf", traf.b)}));
    };
    const uint32_t data_offset = static_cast<uint32_t>(moof_of(0).size() + 8);
    const std::string path = dir.file("oversize.mp4");
    ASSERT_TRUE(wjkit::WriteFileBytes(path, cat({head, moof_of(data_offset), box("mdat", sample)})));

    mp4_demuxer d;
    ASSERT_EQ(d.open(path.c_str()), 0);
    EXPECT_EQ(d.GetKeyFrameCount(), 1);
    Bytes buf(1 << 16);
    int len = static_cast<int>(buf.size());
    ASSERT_EQ(d.ReadFrame(buf.data(), len), 0);
    len = static_cast<int>(buf.size());
    EXPECT_EQ(d.ReadFrame(buf.data(), len), -1);
}

}  // namespace
