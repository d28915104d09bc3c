// One damaged frame does not end a recording: each reader passes over it,
// counts it, and plays every undamaged frame behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "BaseRecordFile.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJFrame.h"
#include "WJMP4RecordFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    char type = 0;
    uint64_t time = 0;
    Bytes payload;
    bool operator==(const Frame& o) const { return type == o.type && time == o.time && payload == o.payload; }
};

struct Read {
    int open = -1;
    std::vector<Frame> frames;
    long long damaged = 0;
};

Read read_back(CBaseRecordFile& file, const std::string& path)
{
    Read r;
    r.open = file.Open(path.c_str(), true, nullptr, false, nullptr);
    if (r.open != 0)
        return r;
    Bytes buf(4 << 20);
    for (int guard = 0; guard < 100000; ++guard) {
        int len = static_cast<int>(buf.size());
        if (file.ReadFrame(buf.data(), len) != 0)
            break;
        const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        Frame f;
        f.type = static_cast<char>(h->FrameType);
        f.time = h->Time;
        f.payload.assign(buf.begin() + WJ_FRAME_HEAD_LEN, buf.begin() + WJ_FRAME_HEAD_LEN + h->FrameSize);
        r.frames.push_back(std::move(f));
    }
    r.damaged = file.DamagedFrames();
    return r;
}

Read read_back(const std::string& path)
{
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    return file ? read_back(*file, path) : Read();
}

void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void flip(Bytes& b, size_t at, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        b[at + i] ^= 0xFF;
}

// Offset of frame k (counting from 0) of a private file.
size_t private_frame(const Bytes& f, size_t k)
{
    size_t at = 56;
    for (size_t i = 0; i < k; ++i) {
        uint32_t size;
        std::memcpy(&size, &f[at + 12], 4);
        at += (WJ_FRAME_HEAD_LEN + size + 7) & ~size_t(7);
    }
    return at;
}

// Offset of the chunk header of video chunk k of an own AVI file.
size_t avi_chunk(const Bytes& f, size_t k)
{
    size_t seen = 0;
    for (size_t at = 2048; at + 8 <= f.size();) {
        uint32_t size;
        std::memcpy(&size, &f[at + 4], 4);
        const bool video = std::memcmp(&f[at], "00d", 3) == 0;
        if (video && seen++ == k)
            return at;
        const size_t body = size + (video ? 40 : 48);
        at += 8 + body + (body & 1);
    }
    return 0;
}

TEST(DamagedFrame, OwnContainersPlayEveryOtherFrame)
{
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    const std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    ASSERT_EQ(frames.size(), 100u);
    const size_t k = 30;  // a 'P' frame

    struct Case {
        const char* name;
        const char* ext;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"private: frame size 0xFFFFFFFF", "wf", [&](Bytes& b) { put32(b, private_frame(b, k) + 12, 0xFFFFFFFFu); }},
        {"private: four bytes of the head flipped", "wf", [&](Bytes& b) { flip(b, private_frame(b, k), 4); }},
        {"AVI: four bytes of the chunk header flipped", "avi", [&](Bytes& b) { flip(b, avi_chunk(b, k) + 2, 4); }},
        {"AVI: the stored head's tag flipped", "avi",
         [&](Bytes& b) {
             uint32_t size;
             const size_t at = avi_chunk(b, k);
             std::memcpy(&size, &b[at + 4], 4);
             flip(b, at + 8 + size, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("rec.") + c.ext);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames));
        const Read pristine = read_back(path);
        ASSERT_EQ(pristine.frames.size(), frames.size());
        EXPECT_EQ(pristine.damaged, 0);
        Bytes bytes = wjkit::ReadFileBytes(path);
        c.damage(bytes);
        ASSERT_TRUE(wjkit::WriteFileBytes(path, bytes));

        const Read r = read_back(path);
        ASSERT_EQ(r.open, 0);
        std::vector<Frame> want = pristine.frames;
        want.erase(want.begin() + static_cast<long>(k));
        EXPECT_EQ(r.frames.size(), want.size());
        EXPECT_TRUE(r.frames == want);
        EXPECT_EQ(r.damaged, 1);
    }
}

// A fragmented file with two bytes flipped in its first fragment plays the
// fragments after it, through its own reader.
TEST(DamagedFrame, FragmentedMp4GoesOnAtTheNextFragment)
{
    wjkit::TempDir dir;
    const std::string source = wjkit::FixturePath("mp4r_frag.mp4");
    const Read pristine = read_back(source);
    ASSERT_EQ(pristine.open, 0);
    // The first fragment ends before the second video key frame.
    size_t second_key = 0;
    for (size_t i = 0, keys = 0; i < pristine.frames.size(); ++i)
        if (pristine.frames[i].type == 'I' && ++keys == 2) {
            second_key = i;
            break;
        }
    ASSERT_GT(second_key, 0u);

    Bytes bytes = wjkit::ReadFileBytes(source);
    const uint8_t tfhd[] = {'t', 'f', 'h', 'd'};
    auto it = std::search(bytes.begin(), bytes.end(), tfhd, tfhd + 4);
    ASSERT_NE(it, bytes.end());
    flip(bytes, static_cast<size_t>(it - bytes.begin()) + 8 + 2, 2);  // its track number
    const std::string path = dir.file("frag.mp4");
    ASSERT_TRUE(wjkit::WriteFileBytes(path, bytes));

    CWJMP4RecordFile f;
    const Read r = read_back(f, path);
    ASSERT_EQ(r.open, 0);
    EXPECT_FALSE(f.UsesFFmpeg());
    std::vector<Frame> want(pristine.frames.begin() + static_cast<long>(second_key), pristine.frames.end());
    // Sound of the first fragment that lies behind the second key frame's data stays out too.
    std::vector<Frame> got;
    for (const Frame& fr : r.frames)
        if (fr.type != 'A')
            got.push_back(fr);
    std::vector<Frame> want_video;
    for (const Frame& fr : want)
        if (fr.type != 'A')
            want_video.push_back(fr);
    EXPECT_EQ(got.size(), want_video.size());
    EXPECT_TRUE(got == want_video);
    EXPECT_EQ(r.damaged, 1);
}

// An own MP4 file whose sample description is broken either plays every
// frame through the own reader or is refused; it never opens to play nothing.
TEST(DamagedFrame, Mp4WithABrokenSampleDescriptionPlays)
{
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    frames.resize(30);
    const std::string path = dir.file("own.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(path, frames));
    const Read pristine = read_back(path);
    ASSERT_EQ(pristine.frames.size(), frames.size());
    const Bytes good = wjkit::ReadFileBytes(path);
    const uint8_t stsd_tag[] = {'s', 't', 's', 'd'};
    const size_t stsd = static_cast<size_t>(std::search(good.begin(), good.end(), stsd_tag, stsd_tag + 4) - good.begin()) - 4;
    ASSERT_LT(stsd, good.size());
    auto put_be32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    const struct {
        const char* name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"box cut into its entry", stsd, 12},
        {"box of size 4", stsd, 4},
        {"entry larger than the box", stsd + 16, 0xFFFF},
        {"no entries", stsd + 12, 0},
        {"entry type unknown", stsd + 20, 0x78787878},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        put_be32(bad, c.at, c.value);
        const std::string p = dir.file("bad.mp4");
        ASSERT_TRUE(wjkit::WriteFileBytes(p, bad));
        CWJMP4RecordFile f;
        const Read r = read_back(f, p);
        if (r.open != 0)
            continue;  // refused
        EXPECT_FALSE(f.UsesFFmpeg());
        EXPECT_TRUE(r.frames == pristine.frames);
    }
}

}  // namespace
