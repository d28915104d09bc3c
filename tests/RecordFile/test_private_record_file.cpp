// The private record file: layout, round trips, seeking, interrupted and
// damaged recordings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJPrivateRecordFile.h"
#include "wj_extra_data.h"

namespace {

typedef std::vector<uint8_t> Bytes;
// Base time in microseconds: every frame made here is timed T0 plus its millisecond offset times
// 1000, so the times read back can be checked against T0.
const unsigned long long T0 = 1700000000000000ull;

// Builds one video frame: Time is T0 plus time_ms in microseconds and pts is the same offset
// alone. The payload bytes follow the frame number (no * 31 + i, so frame 2 starts at 62) so that
// frames differ byte for byte.
Bytes video(char type, unsigned long long time_ms, uint32_t no, size_t size = 64, uint8_t channel = 0)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = T0 + time_ms * 1000;
    spec.pts = time_ms * 1000;
    spec.channel = channel;
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(no * 31 + i);
    // Payloads shorter than five bytes keep the numbered bytes with no start code.
    if (size >= 5) {
        payload[0] = payload[1] = payload[2] = 0;
        payload[3] = 1;  // already four-byte Annex-B: stored unchanged
    }
    return wjkit::MakeVideoFrame(spec, payload);
}

// Builds an audio frame of 320 bytes, all equal to the low byte of its frame number, timed like
// the video frames.
Bytes audio(unsigned long long time_ms, uint32_t no)
{
    wjkit::AudioFrameSpec spec;
    spec.time = T0 + time_ms * 1000;
    spec.frame_no = no;
    Bytes coded(320, static_cast<uint8_t>(no));
    return wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
}

// Writes each frame with write_standard_frame and returns the result of each call in order, so a
// test can see the non-zero codes. The frames are taken by value because each buffer is passed on
// as a non-const frame pointer. Close must succeed; the layout tests show it is what writes the
// tail.
std::vector<int> write_file(const std::string& path, std::vector<Bytes> frames,
                            const backupspecialinfo_t* info = nullptr)
{
    std::vector<int> results;
    CWJPrivateRecordFile f;
    EXPECT_EQ(f.Open(path.c_str(), false, nullptr, false, info), 0);
    for (Bytes& fr : frames) {
        int len = static_cast<int>(fr.size());
        results.push_back(write_standard_frame(&f, reinterpret_cast<__WJ_FRAME_S__*>(fr.data()), len));
    }
    EXPECT_EQ(f.Close(), 0);
    return results;
}

// The parts of a frame read back that the tests compare: its number, its type letter and whether
// it carries the decode-only flag.
struct ReadBack {
    uint32_t no;
    char type;
    bool decode_only;
};

// Reads up to n frames into a 64 KiB buffer and stops at the first non-zero result. That covers
// the end of the file, a damaged frame and a frame too large for the buffer. The default n means
// read to the end.
std::vector<ReadBack> read_n(CWJPrivateRecordFile& f, int n = 1 << 30)
{
    std::vector<ReadBack> out;
    Bytes buf(1 << 16);
    for (int i = 0; i < n; ++i) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        out.push_back({h->FrameNo, static_cast<char>(h->FrameType), (h->Flags & WJ_FLAG_DECODE_ONLY) != 0});
    }
    return out;
}

// Makes a finished file look like one whose writer never closed it.
void unfinish(Bytes& b)
{
    // Marks the file as unfinished and clears the tail offset at byte 16. Without a tail the
    // reader must scan the frames.
    std::memcpy(b.data() + 12, "Data", 4);
    std::memset(b.data() + 16, 0, 8);
    // Clears the begin and end times at bytes 40 and 48, so the reader has to work them out from
    // the frames.
    std::memset(b.data() + 40, 0, 16);
}

uint64_t u64_at(const Bytes& b, size_t at)
{
    // Reads in host byte order through memcpy, which works at any offset, aligned or not.
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
uint32_t u32_at(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Both frames come before any 'I' frame, so no frame is stored and the file is its 56-byte head
// alone: the magic, 16 at byte 8, the "Data" mark, then zeros. Opening such a file for reading
// fails with -1 and leaves it closed.
TEST(PrivateRecordFile, EmptyRecordingIs56Bytes)
{
    wjkit::TempDir dir;
    write_file(dir.file("e.wf"), {audio(0, 0), video('P', 40, 1)});  // nothing before an 'I' is kept
    Bytes b = wjkit::ReadFileBytes(dir.file("e.wf"));
    ASSERT_EQ(b.size(), 56u);
    EXPECT_EQ(std::memcmp(b.data(), "ALWJFile", 8), 0);
    EXPECT_EQ(u32_at(b, 8), 16u);
    EXPECT_EQ(std::memcmp(b.data() + 12, "Data", 4), 0);
    for (size_t i = 16; i < 56; ++i)
        ASSERT_EQ(b[i], 0) << i;
    CWJPrivateRecordFile r;
    EXPECT_EQ(r.Open(dir.file("e.wf").c_str(), true, nullptr, true, nullptr), -1);
    EXPECT_FALSE(r.IsOpen());
}

// A 100-byte payload under a 40-byte head is 140 bytes, padded to 144, so the frame spans 56..200.
// The tail starts at 200: its 16-byte head ("ListIdx", extra head length, entry size, body
// length), then one 16-byte entry of time and frame offset. That makes 232 bytes in all.
TEST(PrivateRecordFile, OneKeyFrameLayout)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("one.wf");
    write_file(path, {video('I', 0, 7, 100)});
    Bytes b = wjkit::ReadFileBytes(path);
    ASSERT_EQ(b.size(), 200u + 16 + 16);
    // A file that was closed is marked "Full", and its tail offset and time range are filled in.
    EXPECT_EQ(std::memcmp(b.data() + 12, "Full", 4), 0);
    EXPECT_EQ(u64_at(b, 16), 200u);
    EXPECT_EQ(u64_at(b, 40), T0);
    EXPECT_EQ(u64_at(b, 48), T0);
    EXPECT_EQ(std::memcmp(b.data() + 56, "WJFm", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 200, "ListIdx\0", 8), 0);
    EXPECT_EQ(b[208] | b[209] << 8, 0);    // extra head length
    EXPECT_EQ(b[210] | b[211] << 8, 16);   // entry size
    EXPECT_EQ(u32_at(b, 212), 16u);        // one entry
    EXPECT_EQ(u64_at(b, 216), T0);
    EXPECT_EQ(u64_at(b, 224), 56u);

    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
    unsigned long long begin = 0, end = 0;
    EXPECT_EQ(r.GetTimeRange(begin, end), 0);
    EXPECT_EQ(begin, T0);
    EXPECT_EQ(end, T0);
    EXPECT_EQ(r.GetKeyFrameCount(), 1);
    std::vector<ReadBack> frames = read_n(r);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].decode_only);
}

// The audio frame and the 'P' frame before the first 'I' (no 2) are dropped. That leaves four
// index entries: 'I' no 2, 'V' no 4, 'I' no 6 and 'V' no 8.
std::vector<Bytes> mixed_recording()
{
    return {audio(900, 0),      video('P', 950, 1),  video('I', 1000, 2), video('P', 1040, 3),
            audio(1050, 1),     video('V', 1080, 4), video('P', 1120, 5), video('I', 1160, 6),
            video('P', 1200, 7), video('V', 1240, 8), video('P', 1280, 9)};
}

TEST(PrivateRecordFile, RoundTripAndSeekTable)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("mixed.wf");
    std::vector<Bytes> frames = mixed_recording();
    write_file(path, frames);

    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
    EXPECT_EQ(r.GetKeyFrameCount(), 4);
    unsigned long long begin, end;
    r.GetTimeRange(begin, end);
    // The range begins at the first stored key frame, 1000 ms.
    EXPECT_EQ(begin, T0 + 1000000);
    EXPECT_EQ(end, T0 + 1280000);  // the last frame, not the last key frame

    // Every frame from the first 'I' comes back byte for byte.
    Bytes buf(1 << 16);
    // Starts at index 2 because the first two frames were never stored. Each length returned is
    // padded to a multiple of 8, so only the frame's own size is compared.
    for (size_t i = 2; i < frames.size(); ++i) {
        int len = static_cast<int>(buf.size());
        ASSERT_EQ(r.ReadFrame(buf.data(), len), 0) << i;
        EXPECT_EQ(len % 8, 0);
        ASSERT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(frames[i].size())), frames[i]) << i;
    }
    int len = static_cast<int>(buf.size());
    EXPECT_EQ(r.ReadFrame(buf.data(), len), -1);

    struct Seek {
        unsigned long long ms;
        std::vector<uint32_t> numbers;  // frames read after the seek
        std::vector<bool> decode_only;
    };
    // Each seek lands on the last entry not after the target. For a 'V' entry the reader first
    // gives the 'I' frame it depends on, flagged decode-only, then continues from the 'V' frame.
    // That is why a seek to 9999 ms gives 6, 8, 9, skipping 'P' no 7.
    const std::vector<Seek> seeks = {
        {0, {2, 3}, {false, false}},             // before everything: the first entry
        {1000, {2, 3}, {false, false}},
        {1080, {2, 4, 5}, {true, false, false}}, // a 'V' entry: its 'I' first, not shown
        {1100, {2, 4}, {true, false}},
        {1160, {6, 7}, {false, false}},
        {9999, {6, 8, 9}, {true, false, false}},
    };
    for (const Seek& s : seeks) {
        ASSERT_EQ(r.SeekByTime(T0 + s.ms * 1000), 0) << s.ms;
        std::vector<ReadBack> got = read_n(r, static_cast<int>(s.numbers.size()));
        ASSERT_EQ(got.size(), s.numbers.size()) << s.ms;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].no, s.numbers[i]) << s.ms << " #" << i;
            EXPECT_EQ(got[i].decode_only, s.decode_only[i]) << s.ms << " #" << i;
        }
    }
    // Key frame index 2 is the third entry, the 'I' frame no 6.
    EXPECT_EQ(r.SeekByKeyFrameIndex(2), 0);
    EXPECT_EQ(read_n(r, 1)[0].no, 6u);
    EXPECT_EQ(r.SeekByKeyFrameIndex(0), 0);
    EXPECT_EQ(read_n(r, 1)[0].no, 2u);
    EXPECT_EQ(r.SeekByKeyFrameIndex(3), -1);  // count - 1
    EXPECT_EQ(r.SeekByKeyFrameIndex(-1), -1);
}

// A frame larger than the caller's buffer is refused and stays next, in a
// finished recording and in one read by scanning: a bigger buffer gets it.
TEST(PrivateRecordFile, FrameTooLargeForTheBufferStaysNext)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("rec.wf");
    write_file(path, {video('I', 0, 1, 64), video('P', 40, 2, 3000), video('P', 80, 3, 64)});
    Bytes bytes = wjkit::ReadFileBytes(path);
    for (bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "scanned");
        // The second pass rewrites the same bytes without their tail, so the same reads go through
        // the scanning path.
        if (!finished) {
            unfinish(bytes);
            ASSERT_TRUE(wjkit::WriteFileBytes(path, bytes));
        }
        CWJPrivateRecordFile f;
        ASSERT_EQ(f.Open(path.c_str(), true, nullptr, false, nullptr), 0);
        Bytes small(1024), big(1 << 16);
        int len = static_cast<int>(small.size());
        ASSERT_EQ(f.ReadFrame(small.data(), len), 0);
        len = static_cast<int>(small.size());
        EXPECT_EQ(f.ReadFrame(small.data(), len), WJ_RECORD_FRAME_TOO_LARGE);
        const std::vector<ReadBack> rest = read_n(f);
        ASSERT_EQ(rest.size(), 2u);
        EXPECT_EQ(rest[0].no, 2u);
        EXPECT_EQ(rest[1].no, 3u);
        EXPECT_EQ(f.DamagedFrames(), 0);
    }
}

// A recording that starts 'I', 'V' begins at the 'V' frame's time, 40 ms. The 'I' frame is still
// read first, as decode-only, whether the file is finished or scanned.
TEST(PrivateRecordFile, RecordingThatBeginsWithIThenV)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("iv.wf");
    write_file(path, {video('I', 0, 1), video('V', 40, 2), video('P', 80, 3)});
    for (bool finished : {true, false}) {
        if (!finished) {
            // The same recording without its tail must read the same.
            Bytes b = wjkit::ReadFileBytes(path);
            unfinish(b);
            ASSERT_TRUE(wjkit::WriteFileBytes(path, b));
        }
        CWJPrivateRecordFile r;
        ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
        unsigned long long begin, end;
        r.GetTimeRange(begin, end);
        EXPECT_EQ(begin, T0 + 40000) << finished;
        EXPECT_EQ(end, T0 + 80000) << finished;
        std::vector<ReadBack> got = read_n(r);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_TRUE(got[0].decode_only) << finished;
        EXPECT_FALSE(got[1].decode_only) << finished;
    }
}

// The caller's block is stored with its own fields kept. Tag, size, channel and the time range are
// filled in by the writer. The channel comes from the first 'I' frame (3), not the later one (5).
TEST(PrivateRecordFile, BackupBlock)
{
    wjkit::TempDir dir;
    backupspecialinfo_t info;
    std::memset(&info, 0, sizeof(info));
    std::strcpy(info.DevMac, "00:11:22:33:44:55");
    std::strcpy(info.DevSerial, "SN123");
    std::strcpy(info.DevType, "NVR-16");
    info.Reserved[0] = 0x5A;
    write_file(dir.file("b.wf"), {video('I', 0, 1, 64, 3), video('P', 40, 2), video('I', 80, 3, 64, 5)}, &info);
    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(dir.file("b.wf").c_str(), true, nullptr, true, nullptr), 0);
    ASSERT_TRUE(r.HasBackupInfo());
    const backupspecialinfo_t& got = r.BackupInfo();
    EXPECT_EQ(std::memcmp(got.Tag, "BackInfo", 8), 0);
    EXPECT_EQ(got.Size, 512u);
    EXPECT_EQ(got.Channel, 3u);  // from the first 'I' frame
    EXPECT_STREQ(got.DevMac, "00:11:22:33:44:55");
    EXPECT_STREQ(got.DevSerial, "SN123");
    EXPECT_STREQ(got.DevType, "NVR-16");
    EXPECT_EQ(got.BeginTime, T0);
    EXPECT_EQ(got.EndTime, T0 + 80000);
    EXPECT_EQ(got.Reserved[0], 0x5A);

    // Without a caller's block nothing follows the index.
    write_file(dir.file("n.wf"), {video('I', 0, 1, 64), video('I', 40, 2, 64)});
    Bytes b = wjkit::ReadFileBytes(dir.file("n.wf"));
    // Without a caller's block the file ends right after the index: a 16-byte index head plus two
    // 16-byte entries.
    EXPECT_EQ(b.size(), u64_at(b, 16) + 16 + 32);
    CWJPrivateRecordFile n;
    ASSERT_EQ(n.Open(dir.file("n.wf").c_str(), true, nullptr, true, nullptr), 0);
    EXPECT_FALSE(n.HasBackupInfo());
}

// After the first 8 bytes are replaced, Open with its fourth argument true refuses the file with
// -4 and leaves it closed. With false it reads both frames.
TEST(PrivateRecordFile, CustomerVariantRefusedOnlyWhenAsked)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("k.wf");
    write_file(path, {video('I', 0, 1), video('I', 40, 2)});
    Bytes b = wjkit::ReadFileBytes(path);
    std::memcpy(b.data(), "KEVOFile", 8);
    ASSERT_TRUE(wjkit::WriteFileBytes(path, b));
    CWJPrivateRecordFile r;
    EXPECT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), -4);
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    EXPECT_EQ(read_n(r).size(), 2u);
}

// CBaseRecordFile writes frames with no file head. The inner scope ends raw's lifetime before the
// file is read.
TEST(PrivateRecordFile, BareFramesWithoutFileHead)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("raw.wf");
    {
        CBaseRecordFile raw;
        ASSERT_EQ(raw.Open(path.c_str(), false, nullptr, false, nullptr), 0);
        for (Bytes f : {video('P', 0, 0), video('I', 40, 1), video('P', 80, 2), video('V', 120, 3), audio(130, 0),
                        video('P', 160, 4)}) {
            int len = static_cast<int>(f.size());
            ASSERT_EQ(raw.WriteFrame(f.data(), len), 0);
        }
    }
    // Reading such a file gives all six frames, the leading 'P' and the audio included. The time
    // range still begins at the first 'I' frame (40 ms), and both the 'I' and the 'V' count as key
    // frames.
    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
    unsigned long long begin, end;
    r.GetTimeRange(begin, end);
    EXPECT_EQ(begin, T0 + 40000);
    EXPECT_EQ(end, T0 + 160000);
    EXPECT_EQ(r.GetKeyFrameCount(), 2);
    EXPECT_EQ(read_n(r).size(), 6u);
}

// Bad frames are refused with -1: a wrong magic, a length one byte short of what the head claims,
// and 20 bytes, which is less than a 40-byte frame head.
TEST(PrivateRecordFile, WriterRefusesWhatIsNoWholeFrame)
{
    wjkit::TempDir dir;
    CWJPrivateRecordFile f;
    ASSERT_EQ(f.Open(dir.file("w.wf").c_str(), false, nullptr, false, nullptr), 0);
    Bytes good = video('I', 0, 1, 64);
    Bytes no_magic = good;
    no_magic[0] = 'X';
    int len = static_cast<int>(no_magic.size());
    EXPECT_EQ(f.WriteFrame(no_magic.data(), len), -1);
    len = static_cast<int>(good.size()) - 1;  // shorter than its head claims
    EXPECT_EQ(f.WriteFrame(good.data(), len), -1);
    len = 20;
    EXPECT_EQ(f.WriteFrame(good.data(), len), -1);
    // A caller's length with slack stores only the frame.
    Bytes padded = good;
    padded.resize(good.size() + 100, 0xAB);
    len = static_cast<int>(padded.size());
    EXPECT_EQ(f.WriteFrame(padded.data(), len), 0);
    EXPECT_EQ(len, static_cast<int>(padded.size()));  // unchanged
    f.Close();
    Bytes b = wjkit::ReadFileBytes(dir.file("w.wf"));
    // Only the 104-byte frame is stored, already a multiple of 8, so the tail starts at 56 + 104.
    EXPECT_EQ(u64_at(b, 16), 56u + ((good.size() + 7) & ~size_t(7)));
}

TEST(PrivateRecordFile, DayChangeReported)
{
    wjkit::TempDir dir;
    // 23:59:59.8 UTC onward, one key frame every 100 ms.
    const unsigned long long midnight_ms = 1704067200000ull - T0 / 1000;  // 2024-01-01 00:00 UTC
    std::vector<Bytes> frames;
    for (int i = 0; i < 12; ++i)
        frames.push_back(video('I', midnight_ms - 800 + 100 * i, static_cast<uint32_t>(i)));
    // The fifth call (frame 4, 400 ms before midnight) is still on the old day. The tenth (frame
    // 9, 100 ms after) returns 2.
    std::vector<int> results = write_file(dir.file("d.wf"), frames);
    // Evaluated calls are the 5th and the 10th; the 10th is on the new day.
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i == 9 ? 2 : 0) << i;
}

// --------------------------------------------------------------- interrupted

TEST(PrivateRecordFile, KilledWriterLeavesAReadableRecording)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("killed.wf");
    std::vector<wjkit::AccessUnit> units =
        wjkit::SplitStream(wjkit::ReadFileBytes(wjkit::FixturePath("h264.h264")), wjkit::StreamKind::H264);
    ASSERT_GT(units.size(), 60u);
    wjkit::StreamPlan plan;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    std::vector<Bytes> frames = wjkit::PlanFrames(units, plan);
    const size_t written_before_kill = 70;

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Allocated with new and never deleted, and the child leaves by _exit, so no destructor or
        // Close can write the tail.
        CWJPrivateRecordFile* f = new CWJPrivateRecordFile();
        if (f->Open(path.c_str(), false, nullptr, false, nullptr) != 0)
            _exit(3);
        for (size_t i = 0; i < written_before_kill; ++i) {
            int len = static_cast<int>(frames[i].size());
            if (write_standard_frame(f, reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data()), len) < 0)
                _exit(4);
        }
        _exit(0);  // no Close: the tail is never written
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Also cut the last frame in half, as a kill during a write would.
    Bytes b = wjkit::ReadFileBytes(path);
    // A frame occupies its size rounded up to 8 bytes, so a 105-byte frame takes 112 and 56 of
    // them are cut.
    const size_t last_len = (frames[written_before_kill - 1].size() + 7) & ~size_t(7);
    b.resize(b.size() - last_len / 2);
    ASSERT_TRUE(wjkit::WriteFileBytes(path, b));

    // Frames before the first 'I' were never stored.
    size_t first = 0;
    while (wjkit::Head(frames[first])->FrameType != 'I')
        ++first;
    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
    Bytes buf(1 << 20);
    size_t n = 0;
    for (;; ++n) {
        int len = static_cast<int>(buf.size());
        if (r.ReadFrame(buf.data(), len) != 0)
            break;
        const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        ASSERT_EQ(h->FrameNo, wjkit::Head(frames[first + n])->FrameNo);
        ASSERT_EQ(h->FrameType, wjkit::Head(frames[first + n])->FrameType);
    }
    // Every stored frame up to the cut one is read back in order. The cut frame is dropped, which
    // gives the extra minus one.
    EXPECT_EQ(n, written_before_kill - first - 1);
    unsigned long long begin, end;
    r.GetTimeRange(begin, end);
    EXPECT_EQ(begin, plan.start_us);
}

TEST(PrivateRecordFile, CutAfterItsOnlyKeyFrame)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("cut.wf");
    write_file(path, {video('I', 0, 1, 300), video('P', 40, 2, 300)});
    Bytes b = wjkit::ReadFileBytes(path);
    // 56 bytes of head plus the first frame (40 + 300 = 340, padded to 344), plus 100 bytes of the
    // 'P' frame.
    b.resize(56 + 344 + 100);  // the 'P' frame is cut, there is no tail
    unfinish(b);
    ASSERT_TRUE(wjkit::WriteFileBytes(path, b));
    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
    unsigned long long begin, end;
    // With the only other frame cut, the range is the key frame's time alone.
    r.GetTimeRange(begin, end);
    EXPECT_EQ(begin, T0);
    EXPECT_EQ(end, T0);
    std::vector<ReadBack> got = read_n(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].no, 1u);
}

TEST(PrivateRecordFile, FailedWritePutsThePositionBack)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("full.wf");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // The 'I' frame ends at 56 + 1040 = 1096 bytes. The 2540-byte frame would pass the
        // 3000-byte limit and is refused. The two 240-byte frames and the tail still fit if the
        // position is put back after the failed write.
        struct rlimit lim = {3000, 3000};
        setrlimit(RLIMIT_FSIZE, &lim);
        CWJPrivateRecordFile f;
        if (f.Open(path.c_str(), false, nullptr, false, nullptr) != 0)
            _exit(10);
        Bytes i = video('I', 0, 1, 1000), big = video('P', 40, 2, 2500), p = video('P', 80, 3, 200),
              v = video('V', 120, 4, 200);
        int len = static_cast<int>(i.size());
        int r1 = f.WriteFrame(i.data(), len);
        len = static_cast<int>(big.size());
        int r2 = f.WriteFrame(big.data(), len);
        len = static_cast<int>(p.size());
        int r3 = f.WriteFrame(p.data(), len);
        len = static_cast<int>(v.size());
        int r4 = f.WriteFrame(v.data(), len);
        f.Close();
        _exit(r1 == 0 && r2 == -1 && r3 == 0 && r4 == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    CWJPrivateRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), 0);
    // The 'I' and 'V' frames are the two key frames. The refused frame no 2 left no bytes between
    // them.
    EXPECT_EQ(r.GetKeyFrameCount(), 2);
    std::vector<ReadBack> got = read_n(r);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].no, 1u);
    EXPECT_EQ(got[1].no, 3u);
    EXPECT_EQ(got[2].no, 4u);
    // Seeking to the 'V' frame's time gives its 'I' frame first, then the 'V' frame no 4.
    ASSERT_EQ(r.SeekByTime(T0 + 120000), 0);
    got = read_n(r, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].no, 4u);
}

// Seeking through a finished recording's stored index, whose references
// are resolved as entries are sought, lands where seeking through the index
// a scan builds lands: at every entry's time, just before and after it, and
// before and after everything; in recordings with runs of 'V' frames, one
// that begins with a 'V' frame, and with a stored entry damaged (pointing at
// a 'P' frame, or into a payload), which makes the seek index the frames.
TEST(PrivateRecordFile, StoredIndexSeeksLikeTheScannedOne)
{
    struct Recording {
        const char* name;
        std::vector<Bytes> frames;
        bool first_i_as_v;  // the first 'I' frame's type turned into 'V' after writing
    };
    const std::vector<Recording> recordings = {
        {"mixed", mixed_recording(), false},
        {"V runs",
         {video('I', 0, 1), video('P', 40, 2), video('V', 80, 3), video('P', 120, 4), video('V', 160, 5),
          video('V', 200, 6), video('P', 240, 7), video('I', 280, 8), video('V', 320, 9), video('P', 360, 10)},
         false},
        {"begins with V",
         {video('I', 0, 1), video('P', 40, 2), video('V', 80, 3), video('P', 120, 4), video('I', 160, 5),
          video('V', 200, 6), video('P', 240, 7)},
         true},
        {"I then V", {video('I', 0, 1), video('V', 40, 2), video('P', 80, 3), video('V', 120, 4)}, false},
    };
    enum Damage { kNone, kEntryAtAPFrame, kEntryIntoAPayload };
    wjkit::TempDir dir;
    for (const Recording& rec : recordings) {
        const std::string path = dir.file("stored.wf");
        write_file(path, rec.frames);
        Bytes stored = wjkit::ReadFileBytes(path);
        if (rec.first_i_as_v)
            stored[56 + 4] = 'V';
        const size_t tail = u64_at(stored, 16);
        // The index body length at tail + 12 divided by the 16-byte entry size gives the number of
        // entries.
        const size_t entries = u32_at(stored, tail + 12) / 16;
        // The scanned copy is the same bytes without a tail. It is the reference that every stored
        // or damaged file must match.
        Bytes scanned = stored;
        unfinish(scanned);
        const std::string scanned_path = dir.file("scanned.wf");
        ASSERT_TRUE(wjkit::WriteFileBytes(scanned_path, scanned));
        for (Damage damage : {kNone, kEntryAtAPFrame, kEntryIntoAPayload}) {
            // An undamaged file is checked once; each kind of damage is applied to every entry in
            // turn.
            for (size_t k = 0; k < (damage == kNone ? 1 : entries); ++k) {
                SCOPED_TRACE(std::string(rec.name) + ", damage " + std::to_string(damage) + " of entry " +
                             std::to_string(k));
                Bytes b = stored;
                const size_t entry_offset = tail + 24 + 16 * k;
                if (damage == kEntryIntoAPayload) {
                    // Eight bytes past the entry's frame start, where no frame begins.
                    const uint64_t into = u64_at(b, entry_offset) + 8;
                    std::memcpy(b.data() + entry_offset, &into, 8);
                } else if (damage == kEntryAtAPFrame) {
                    // The first 'P' frame behind the entry's frame.
                    uint64_t at = u64_at(b, entry_offset);
                    // Walks whole frames by their padded length (40-byte head plus payload,
                    // rounded up to 8) until it reaches a 'P' frame or the tail. If there is no
                    // 'P' frame, that entry is skipped.
                    while (at + 40 <= tail && b[at + 4] != 'P')
                        at += (40 + u32_at(b, at + 12) + 7) & ~7u;
                    if (at + 40 > tail)
                        continue;
                    std::memcpy(b.data() + entry_offset, &at, 8);
                }
                ASSERT_TRUE(wjkit::WriteFileBytes(path, b));
                CWJPrivateRecordFile a, z;
                ASSERT_EQ(a.Open(path.c_str(), true, nullptr, true, nullptr), 0);
                ASSERT_EQ(z.Open(scanned_path.c_str(), true, nullptr, true, nullptr), 0);
                if (damage == kNone) {
                    EXPECT_EQ(a.GetKeyFrameCount(), z.GetKeyFrameCount());
                    unsigned long long ab, ae, zb, ze;
                    a.GetTimeRange(ab, ae);
                    z.GetTimeRange(zb, ze);
                    EXPECT_EQ(ab, zb);
                    EXPECT_EQ(ae, ze);
                    // Reads two frames before Index() and one after, so resolving references must
                    // not move the read position.
                    EXPECT_EQ(read_n(a, 2).front().decode_only, read_n(z, 2).front().decode_only);
                    // Every reference resolved is the scan's; reading goes on
                    // where it was.
                    const std::vector<WJFileFrameIndexItem> ia = a.Index(), iz = z.Index();
                    ASSERT_EQ(ia.size(), iz.size());
                    for (size_t e = 0; e < ia.size(); ++e) {
                        EXPECT_EQ(ia[e].offset, iz[e].offset) << e;
                        EXPECT_EQ(ia[e].ref_offset, iz[e].ref_offset) << e;
                    }
                    EXPECT_EQ(read_n(a, 1).front().no, read_n(z, 1).front().no);
                }
                // 0 and the largest time are before and after everything; each entry's time is
                // also tried one microsecond either side.
                std::vector<unsigned long long> times = {0, ~0ull};
                for (size_t e = 0; e < entries; ++e)
                    for (long long d : {-1, 0, 1})
                        times.push_back(u64_at(stored, tail + 16 + 16 * e) + d);
                for (unsigned long long t : times) {
                    SCOPED_TRACE(t);
                    // Both files must give the same seek result and the same next three frames,
                    // decode-only flags included.
                    ASSERT_EQ(a.SeekByTime(t), z.SeekByTime(t));
                    const std::vector<ReadBack> ga = read_n(a, 3), gz = read_n(z, 3);
                    ASSERT_EQ(ga.size(), gz.size());
                    for (size_t i = 0; i < ga.size(); ++i) {
                        EXPECT_EQ(ga[i].no, gz[i].no) << i;
                        EXPECT_EQ(ga[i].type, gz[i].type) << i;
                        EXPECT_EQ(ga[i].decode_only, gz[i].decode_only) << i;
                    }
                }
            }
        }
    }
}

// ----------------------------------------------------------------- damaged

TEST(PrivateRecordFile, DamagedFilesNeverOverReadAndKeepTheirFrames)
{
    wjkit::TempDir dir;
    const std::string good = dir.file("good.wf");
    write_file(good, mixed_recording());
    const Bytes pristine = wjkit::ReadFileBytes(good);
    const size_t tail = u64_at(pristine, 16);

    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
        int open_result;
        int key_frames;  // when it opens
    };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    auto put64 = [](Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
    // Each case damages a copy of one finished recording. It gives the Open result expected and,
    // if the file opens, the key frame count. Damage to the head fails Open; damage to the tail or
    // its offset still opens and finds all four key frames.
    const std::vector<Damage> cases = {
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, -1, 0},
        {"time block shorter than 16", [&](Bytes& b) { put32(b, 8, 8); }, -1, 0},
        {"time block of 4 GiB", [&](Bytes& b) { put32(b, 8, 0xFFFFFFFFu); }, -1, 0},
        {"tail offset past the end", [&](Bytes& b) { put64(b, 16, 1ull << 40); }, 0, 4},
        {"tail offset inside the head", [&](Bytes& b) { put64(b, 16, 8); }, 0, 4},
        {"index body of 4 GiB", [&](Bytes& b) { put32(b, tail + 12, 0xFFFFFFF0u); }, 0, 4},
        {"extra head longer than the body", [&](Bytes& b) { b[tail + 8] = 0xFF; }, 0, 4},
        {"entry size 32", [&](Bytes& b) { b[tail + 10] = 32; }, 0, 4},
        {"entry size 0", [&](Bytes& b) { b[tail + 10] = 0; }, 0, 4},
        {"entry into a payload", [&](Bytes& b) { put64(b, tail + 24, 61); }, 0, 4},
        {"entry past the end", [&](Bytes& b) { put64(b, tail + 24, 1ull << 50); }, 0, 4},
        {"file cut inside the tail", [&](Bytes& b) { b.resize(tail + 20); }, 0, 4},
        {"huge frame size in the middle",
         [&](Bytes& b) {
             std::memcpy(b.data() + 12, "Data", 4);
             // The file is marked unfinished so it is read by scanning. The frame after the first
             // 'I' starts at 56 + 104 = 160, and its size field is at +12.
             put32(b, 56 + 104 + 12, 0xFFFFFFF0u);  // the frame after the first 'I'
         },
         0, 4},  // the scan goes on behind the damaged frame
    };
    // After each Open the test reads to the end, seeks to 1100 ms and to key frame 0, and reads
    // again. The damage must only stop reads, never crash them.
    for (const Damage& d : cases) {
        Bytes b = pristine;
        d.apply(b);
        const std::string path = dir.file("bad.wf");
        ASSERT_TRUE(wjkit::WriteFileBytes(path, b));
        CWJPrivateRecordFile r;
        ASSERT_EQ(r.Open(path.c_str(), true, nullptr, true, nullptr), d.open_result) << d.name;
        if (d.open_result != 0) {
            EXPECT_FALSE(r.IsOpen()) << d.name;
            continue;
        }
        EXPECT_EQ(r.GetKeyFrameCount(), d.key_frames) << d.name;
        read_n(r);
        r.SeekByTime(T0 + 1100000);
        read_n(r);
        r.SeekByKeyFrameIndex(0);
        read_n(r);
    }
}

}  // namespace
