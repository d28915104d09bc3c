// The MP4 reader on fragments laid out in the ways a "traf" may take: one
// decode time for several runs, runs with and without their own data
// offsets, the base data offset given, taken from the "moof" or implied, and
// 64-bit decode times. Each layout is made from the same H.264 samples of
// the ffmpeg command line and must read back as the file it came from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "BaseRecordFile.h"
#include "RecordFrameBuffer.h"
#include "TestUtil.h"
#include "WJFrame.h"
#include "mp4_demuxer.h"
#include "test_mp4_util.h"

namespace {

using namespace mp4test;

enum Flag : uint32_t {
    kTfhdBaseOffset = 0x000001,
    kTfhdDescription = 0x000002,
    kTfhdDuration = 0x000008,
    kTfhdSize = 0x000010,
    kTfhdFlags = 0x000020,
    kTfhdBaseIsMoof = 0x020000,
    kTrunDataOffset = 0x000001,
    kTrunFirstFlags = 0x000004,
    kTrunDuration = 0x000100,
    kTrunSize = 0x000200,
    kTrunFlags = 0x000400,
    kTrunComposition = 0x000800,
};

struct Sample {
    Bytes data;
    uint32_t duration = 0;
    uint32_t flags = 0;
};

struct Fragment {
    uint64_t decode_time = 0;
    std::vector<Sample> samples;
};

// A video-only fragmented file taken apart: the boxes before the first
// "moof" and every fragment's samples.
struct Source {
    Bytes head;
    uint32_t time_scale = 0;
    std::vector<Fragment> fragments;
};

// Reads the fields a "traf" of one run may carry; fails the test on anything else.
void parse_traf(const Bytes& f, size_t moof, size_t at, size_t end, Fragment& out)
{
    uint64_t base = moof;
    uint32_t def_duration = 0, def_size = 0, def_flags = 0;
    int runs = 0;
    while (at + 8 <= end) {
        const uint32_t size = be32(&f[at]);
        ASSERT_GE(size, 12u);
        const std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
        const uint8_t* p = &f[at + 12];
        const uint32_t flags = be32(&f[at + 8]) & 0xFFFFFF;
        auto next = [&p] {
            const uint32_t v = be32(p);
            p += 4;
            return v;
        };
        if (type == "tfhd") {
            next();  // track
            if (flags & kTfhdBaseOffset) {
                base = be64(p);
                p += 8;
            }
            if (flags & kTfhdDescription)
                next();
            def_duration = (flags & kTfhdDuration) ? next() : 0;
            def_size = (flags & kTfhdSize) ? next() : 0;
            def_flags = (flags & kTfhdFlags) ? next() : 0;
        } else if (type == "tfdt") {
            out.decode_time = f[at + 8] == 1 ? be64(p) : be32(p);
        } else if (type == "trun") {
            ++runs;
            const uint32_t count = next();
            ASSERT_TRUE(flags & kTrunDataOffset);
            uint64_t offset = base + static_cast<int32_t>(next());
            const uint32_t first_flags = (flags & kTrunFirstFlags) ? next() : def_flags;
            for (uint32_t i = 0; i < count; ++i) {
                Sample s;
                s.duration = (flags & kTrunDuration) ? next() : def_duration;
                const uint32_t bytes = (flags & kTrunSize) ? next() : def_size;
                s.flags = (flags & kTrunFlags) ? next() : i == 0 ? first_flags : def_flags;
                if (flags & kTrunComposition)
                    next();
                ASSERT_LE(offset + bytes, f.size());
                s.data.assign(f.begin() + static_cast<long>(offset), f.begin() + static_cast<long>(offset + bytes));
                offset += bytes;
                out.samples.push_back(std::move(s));
            }
        }
        at += size;
    }
    ASSERT_EQ(runs, 1);
}

Source take_apart(const Bytes& f)
{
    Source src;
    const Bytes mdhd = BoxBytes(f, "mdhd");
    EXPECT_GE(mdhd.size(), 24u);
    if (mdhd.size() >= 24)
        src.time_scale = be32(&mdhd[20]);  // version 0
    for (const Box& b : TopBoxes(f)) {
        if (b.type == "moof") {
            if (src.head.empty())
                src.head.assign(f.begin(), f.begin() + static_cast<long>(b.offset));
            const Bytes traf = BoxBytes(f, "traf", b.offset);
            EXPECT_FALSE(traf.empty());
            const size_t traf_at = b.offset + 16 + 8;  // after "mfhd"
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[traf_at + 4]), 4), "traf");
            src.fragments.emplace_back();
            parse_traf(f, b.offset, traf_at + 8, traf_at + traf.size(), src.fragments.back());
        }
    }
    return src;
}

enum class Base {
    Moof,      // default-base-is-moof
    Given,     // base data offset flag, the "moof" start
    AtData,    // base data offset flag, the start of the "mdat" payload
    Implied,   // neither: the first "traf" starts at the "moof"
};

struct Layout {
    const char* name;
    Base base;
    std::vector<size_t> run_starts;  // sample indexes of the runs after the first
    const char* offsets;             // per run: 'o' with a data offset, '-' without
    bool reversed = false;           // the runs' data in reverse order in the "mdat"
    int tfdt_version = 0;
    uint64_t shift_seconds = 0;      // added to every decode time
    bool defaults = false;           // durations and flags from "tfhd", first-sample flags per run
};

BE& box(BE& out, const char* type, const Bytes& payload)
{
    return out.u32(static_cast<uint32_t>(8 + payload.size())).str(type).bytes(payload);
}

// The fragments written again in the layout; the test fails when the layout
// asks for a run without a data offset whose data is not where it would be.
Bytes rebuild(const Source& src, const Layout& l)
{
    BE out;
    out.bytes(src.head);
    uint32_t sequence = 0;
    for (const Fragment& frag : src.fragments) {
        // Runs as [begin, end) sample ranges.
        std::vector<std::pair<size_t, size_t>> runs;
        size_t begin = 0;
        for (size_t s : l.run_starts)
            if (s > begin && s < frag.samples.size()) {
                runs.emplace_back(begin, s);
                begin = s;
            }
        runs.emplace_back(begin, frag.samples.size());
        EXPECT_EQ(std::string(l.offsets).size(), runs.size());

        const uint32_t def_duration = frag.samples.back().duration;
        const uint32_t def_flags = frag.samples.back().flags;
        uint32_t tfhd_flags = l.defaults ? kTfhdDuration | kTfhdFlags : 0;
        if (l.base == Base::Moof)
            tfhd_flags |= kTfhdBaseIsMoof;
        if (l.base == Base::Given || l.base == Base::AtData)
            tfhd_flags |= kTfhdBaseOffset;
        const uint32_t trun_flags = l.defaults ? kTrunSize | kTrunFirstFlags : kTrunDuration | kTrunSize | kTrunFlags;

        // Box sizes do not depend on the offsets: lay out first, then fill in.
        const size_t tfhd_size = 16 + ((tfhd_flags & kTfhdBaseOffset) ? 8 : 0) + (l.defaults ? 8 : 0);
        const size_t tfdt_size = l.tfdt_version == 1 ? 20 : 16;
        size_t truns_size = 0;
        for (size_t r = 0; r < runs.size(); ++r)
            truns_size += 16 + (l.offsets[r] == 'o' ? 4 : 0) + (l.defaults ? 4 : 0) +
                          (runs[r].second - runs[r].first) * (l.defaults ? 4 : 12);
        const size_t traf_size = 8 + tfhd_size + tfdt_size + truns_size;
        const size_t moof_size = 8 + 16 + traf_size;
        const uint64_t moof_at = out.b.size();
        const uint64_t data_at = moof_at + moof_size + 8;

        std::vector<uint64_t> run_bytes(runs.size()), run_at(runs.size());
        for (size_t r = 0; r < runs.size(); ++r)
            for (size_t i = runs[r].first; i < runs[r].second; ++i)
                run_bytes[r] += frag.samples[i].data.size();
        uint64_t at = data_at;
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t r = l.reversed ? runs.size() - 1 - k : k;
            run_at[r] = at;
            at += run_bytes[r];
        }
        const uint64_t base = l.base == Base::AtData ? data_at : moof_at;
        for (size_t r = 0; r < runs.size(); ++r)
            if (l.offsets[r] != 'o') {
                EXPECT_EQ(run_at[r], r == 0 ? base : run_at[r - 1] + run_bytes[r - 1]) << "run " << r;
            }

        const uint64_t shift = l.shift_seconds * src.time_scale;
        BE traf, tfhd, tfdt;
        tfhd.u8(0).u24(tfhd_flags).u32(1);
        if (tfhd_flags & kTfhdBaseOffset)
            tfhd.u64(base);
        if (l.defaults)
            tfhd.u32(def_duration).u32(def_flags);
        box(traf, "tfhd", tfhd.b);
        tfdt.u8(static_cast<uint32_t>(l.tfdt_version)).u24(0);
        if (l.tfdt_version == 1)
            tfdt.u64(frag.decode_time + shift);
        else
            tfdt.u32(static_cast<uint32_t>(frag.decode_time + shift));
        box(traf, "tfdt", tfdt.b);
        for (size_t r = 0; r < runs.size(); ++r) {
            const bool with_offset = l.offsets[r] == 'o';
            BE trun;
            trun.u8(0).u24(trun_flags | (with_offset ? kTrunDataOffset : 0u));
            trun.u32(static_cast<uint32_t>(runs[r].second - runs[r].first));
            if (with_offset)
                trun.u32(static_cast<uint32_t>(static_cast<int32_t>(run_at[r] - base)));
            if (l.defaults)
                trun.u32(frag.samples[runs[r].first].flags);
            for (size_t i = runs[r].first; i < runs[r].second; ++i) {
                const Sample& s = frag.samples[i];
                if (l.defaults) {
                    EXPECT_EQ(s.duration, def_duration);
                    if (i != runs[r].first) {
                        EXPECT_EQ(s.flags, def_flags);
                    }
                    trun.u32(static_cast<uint32_t>(s.data.size()));
                } else {
                    trun.u32(s.duration).u32(static_cast<uint32_t>(s.data.size())).u32(s.flags);
                }
            }
            box(traf, "trun", trun.b);
        }
        EXPECT_EQ(traf.b.size() + 8, traf_size);

        BE mfhd, moof;
        mfhd.u32(0).u32(++sequence);
        box(moof, "mfhd", mfhd.b);
        box(moof, "traf", traf.b);
        box(out, "moof", moof.b);
        EXPECT_EQ(out.b.size(), data_at - 8);
        Bytes mdat;
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t r = l.reversed ? runs.size() - 1 - k : k;
            for (size_t i = runs[r].first; i < runs[r].second; ++i)
                mdat.insert(mdat.end(), frag.samples[i].data.begin(), frag.samples[i].data.end());
        }
        box(out, "mdat", mdat);
    }
    return out.b;
}

struct Frame {
    char type = 0;
    uint64_t time = 0;
    Bytes payload;
};

Frame next_frame(mp4_demuxer& d)
{
    Bytes buf(1 << 20);
    int len = static_cast<int>(buf.size());
    Frame f;
    if (d.ReadFrame(buf.data(), len) != 0)
        return f;
    __WJ_FRAME_S__ h;
    std::memcpy(&h, buf.data(), WJ_FRAME_HEAD_LEN);
    EXPECT_EQ(static_cast<size_t>(len), WJ_FRAME_HEAD_LEN + size_t(h.FrameSize));
    f.type = static_cast<char>(h.FrameType);
    f.time = h.Time;
    f.payload.assign(buf.begin() + WJ_FRAME_HEAD_LEN, buf.begin() + len);
    return f;
}

std::vector<Frame> read_all(mp4_demuxer& d)
{
    std::vector<Frame> out;
    for (Frame f = next_frame(d); f.type; f = next_frame(d))
        out.push_back(std::move(f));
    return out;
}

void expect_same(const Frame& got, const Frame& want, uint64_t shift_us)
{
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.time, want.time + shift_us);
    EXPECT_TRUE(got.payload == want.payload);
}

// Every layout reads back as the file of the ffmpeg command line it was
// made from: the same pictures in the same order, the same times (shifted
// where the layout shifts them), and the same seeks.
// Two seconds of H.264 pictures at 25 a second, a fragment every ten, as
// the ffmpeg command line writes them.
void make_source(const std::string& path)
{
    ASSERT_EQ(wjkit::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
                                   "-c:v libx264 -bf 0 -g 10 -sc_threshold 0 -movflags frag_keyframe+empty_moov '" +
                                   path + "' 2>&1"),
              "");
}

TEST(Mp4Fragments, RunLayoutsReadBackAsTheSource)
{
    wjkit::TempDir dir;
    const std::string source_path = dir.file("source.mp4");
    ASSERT_NO_FATAL_FAILURE(make_source(source_path));
    const Source src = take_apart(wjkit::ReadFileBytes(source_path));
    ASSERT_GT(src.fragments.size(), 2u);
    ASSERT_GT(src.time_scale, 0u);

    mp4_demuxer ref_reader;
    ASSERT_EQ(ref_reader.open(source_path.c_str()), 0);
    const std::vector<Frame> ref = read_all(ref_reader);
    ASSERT_EQ(ref.size(), 50u);
    std::vector<size_t> keys;
    for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(ref[i].time, i * 40000u) << i;  // 25 pictures a second from 0
        if (ref[i].type == WJ_FRAME_I)
            keys.push_back(i);
    }
    ASSERT_EQ(keys.size(), src.fragments.size());

    const Layout layouts[] = {
        {"one run, as the source", Base::Given, {}, "o"},
        {"two runs, each with its data offset", Base::Given, {5}, "oo"},
        {"two runs, the second run's data first", Base::Moof, {4}, "oo", true},
        {"second run without data offset: after the first run's data", Base::Moof, {5}, "o-"},
        {"three runs, no base flag, only the first with a data offset", Base::Implied, {1, 6}, "o--"},
        {"base offset at the data, no data offsets", Base::AtData, {3, 7}, "---"},
        {"base offset at the data, middle run of its own", Base::AtData, {3, 7}, "-o-", false, 1},
        {"64-bit decode time over two runs", Base::Moof, {5}, "oo", false, 1, 5000000},
        {"32-bit decode time over two runs", Base::Moof, {5}, "oo", false, 0, 1000},
        {"defaults from the fragment header, first-sample flags per run", Base::Moof, {1, 5}, "o-o", false, 0, 0,
         true},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.file("layout.mp4");
        ASSERT_TRUE(wjkit::WriteFileBytes(path, rebuild(src, l)));
        const uint64_t shift_us = l.shift_seconds * 1000000;

        mp4_demuxer d;
        ASSERT_EQ(d.open(path.c_str()), 0);
        ASSERT_TRUE(d.is_fragmented());
        const std::vector<Frame> got = read_all(d);
        EXPECT_EQ(got.size(), ref.size());
        if (got.size() != ref.size())
            continue;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            expect_same(got[i], ref[i], shift_us);
            if (i > 0) {
                EXPECT_GT(got[i].time, got[i - 1].time);
            }
        }
        uint64_t begin = 1, end = 0;
        ASSERT_EQ(d.GetTimeRange(begin, end), 0);
        EXPECT_EQ(end, ref.back().time + shift_us);

        // Seeks land on the same pictures as in the source.
        EXPECT_EQ(d.GetKeyFrameCount(), static_cast<int>(keys.size()));
        for (size_t k = 0; k < keys.size(); ++k) {
            SCOPED_TRACE("key frame " + std::to_string(k));
            const Frame& key = ref[keys[k]];
            ASSERT_EQ(d.SeekByKeyFrameIndex(static_cast<int>(k)), 0);
            expect_same(next_frame(d), key, shift_us);
            ASSERT_EQ(d.SeekByTime(key.time + shift_us), 0);
            expect_same(next_frame(d), key, shift_us);
            expect_same(next_frame(d), ref[keys[k] + 1], shift_us);
            // Just after a key frame: the next one, or nothing after the last.
            if (k + 1 < keys.size()) {
                ASSERT_EQ(d.SeekByTime(key.time + shift_us + 1), 0);
                expect_same(next_frame(d), ref[keys[k + 1]], shift_us);
            } else {
                EXPECT_EQ(d.SeekByTime(key.time + shift_us + 1), -1);
            }
        }
        EXPECT_EQ(d.SeekByKeyFrameIndex(static_cast<int>(keys.size())), -1);
    }
}

// A sample larger than any frame a play takes (a picture no camera makes,
// a damaged size) is passed over as a damaged frame, and the play's buffer
// goes on with the next one: every other frame comes whole, in order.
TEST(Mp4Fragments, ASampleLargerThanAnyPlayTakesIsPassedOver)
{
    wjkit::TempDir dir;
    const std::string source_path = dir.file("source.mp4");
    ASSERT_NO_FATAL_FAILURE(make_source(source_path));
    Source src = take_apart(wjkit::ReadFileBytes(source_path));
    ASSERT_GT(src.fragments.size(), 2u);
    mp4_demuxer ref_reader;
    ASSERT_EQ(ref_reader.open(source_path.c_str()), 0);
    const std::vector<Frame> ref = read_all(ref_reader);
    ASSERT_EQ(ref.size(), 50u);

    // The fourth picture of the second fragment (the 14th of the file).
    const size_t large = 13;
    ASSERT_GE(src.fragments[1].samples.size(), 4u);
    src.fragments[1].samples[3].data.resize(CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN + 1);
    const std::string path = dir.file("large.mp4");
    ASSERT_TRUE(wjkit::WriteFileBytes(path, rebuild(src, Layout{"one run", Base::Given, {}, "o"})));
    src.fragments.clear();

    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Open(path.c_str(), true, nullptr, false, nullptr), 0);
    CRecordFrameBuffer buffer;
    std::vector<Frame> got;
    while (buffer.Read(*file) == WJ_RECORD_OK) {
        const __WJ_FRAME_S__* h = buffer.Frame();
        Frame f;
        f.type = static_cast<char>(h->FrameType);
        f.time = h->Time;
        f.payload.assign(reinterpret_cast<const uint8_t*>(h) + WJ_FRAME_HEAD_LEN,
                         reinterpret_cast<const uint8_t*>(h) + WJ_FRAME_HEAD_LEN + h->FrameSize);
        got.push_back(std::move(f));
    }
    ASSERT_EQ(got.size(), ref.size() - 1);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        expect_same(got[i], ref[i < large ? i : i + 1], 0);
    }
    EXPECT_EQ(file->DamagedFrames(), 1);
}

}  // namespace
