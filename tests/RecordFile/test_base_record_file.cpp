// The record-file interface: the bare reader and writer, the day-change test,
// the container choice and the checks on what a file claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "BaseRecordFile.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJAVIRecordFile.h"
#include "WJMP4RecordFile.h"
#include "WJPrivateRecordFile.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes frame_with_payload(size_t n, uint32_t no = 0)
{
    wjkit::VideoFrameSpec spec;
    spec.type = 'I';
    spec.frame_no = no;
    Bytes payload(n);
    for (size_t i = 0; i < n; ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    return wjkit::MakeVideoFrame(spec, payload);
}

// A bare file is the padded frames one after another, with no file head and no index, so it is
// written and read in order but cannot seek or report a time range.
TEST(BareRecordFile, WritesFramesPaddedToEightAndNothingElse)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("raw.bin");
    {
        CBaseRecordFile f;
        ASSERT_EQ(f.Open(path.c_str(), false, nullptr, false, nullptr), 0);
        // frame_with_payload puts a 40-byte head in front of the payload, so 40 + 13 = 53 bytes
        // are given and the writer reports the padded length 56 through len.
        Bytes a = frame_with_payload(13);
        int len = static_cast<int>(a.size());
        ASSERT_EQ(f.WriteFrame(a.data(), len), 0);
        EXPECT_EQ(len, 56);
        // A 'P' frame before any 'I': the bare writer does not wait.
        Bytes b = frame_with_payload(8);
        reinterpret_cast<__WJ_FRAME_S__*>(b.data())->FrameType = 'P';
        len = static_cast<int>(b.size());
        // 40 + 8 = 48 is already a multiple of eight, so no padding is added and len stays 48.
        ASSERT_EQ(f.WriteFrame(b.data(), len), 0);
        EXPECT_EQ(len, 48);
        // Without an index, the bare writer answers -1 to seeking by time, the time range, the
        // key-frame count and seeking by key-frame index.
        EXPECT_EQ(f.SeekByTime(0), -1);
        unsigned long long t0, t1;
        EXPECT_EQ(f.GetTimeRange(t0, t1), -1);
        EXPECT_EQ(f.GetKeyFrameCount(), -1);
        EXPECT_EQ(f.SeekByKeyFrameIndex(0), -1);
    }
    Bytes file = wjkit::ReadFileBytes(path);
    // The file holds exactly the two padded frames, 56 + 48 bytes, with nothing written by Open or
    // Close.
    ASSERT_EQ(file.size(), 56u + 48u);

    CBaseRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    std::vector<uint8_t> buf(4096);
    int len = static_cast<int>(buf.size());
    ASSERT_EQ(r.ReadFrame(buf.data(), len), 0);
    EXPECT_EQ(len, 56);
    // The head read back keeps the unpadded payload size, 13, while len gives the padded length
    // the reader consumed.
    EXPECT_EQ(reinterpret_cast<__WJ_FRAME_S__*>(buf.data())->FrameSize, 13u);
    len = static_cast<int>(buf.size());
    ASSERT_EQ(r.ReadFrame(buf.data(), len), 0);
    EXPECT_EQ(len, 48);
    len = static_cast<int>(buf.size());
    EXPECT_EQ(r.ReadFrame(buf.data(), len), -1);  // the end: no tag
}

// Before Open, both WriteFrame and ReadFrame fail; an Open into a missing directory fails and
// leaves the object closed.
TEST(BareRecordFile, CallerErrorsAndClosedFile)
{
    CBaseRecordFile f;
    Bytes a = frame_with_payload(8);
    int len = static_cast<int>(a.size());
    EXPECT_EQ(f.WriteFrame(a.data(), len), -1);
    EXPECT_EQ(f.ReadFrame(a.data(), len), -1);
    wjkit::TempDir dir;
    EXPECT_EQ(f.Open(dir.file("no/such/dir/x").c_str(), false, nullptr, false, nullptr), -1);
    EXPECT_FALSE(f.IsOpen());
    ASSERT_EQ(f.Open(dir.file("x").c_str(), false, nullptr, false, nullptr), 0);
    ASSERT_EQ(f.WriteFrame(a.data(), len), 0);
    // The same object is closed and opened again for reading; a zero length or a null buffer is
    // refused with -1.
    f.Close();
    ASSERT_EQ(f.Open(dir.file("x").c_str(), true, nullptr, false, nullptr), 0);
    int zero = 0;
    EXPECT_EQ(f.ReadFrame(a.data(), zero), -1);
    EXPECT_EQ(f.ReadFrame(nullptr, len), -1);
}

TEST(BareRecordFile, OversizedAndTruncatedFrames)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("raw.bin");
    Bytes good = frame_with_payload(100, 1);
    Bytes big = frame_with_payload(3000, 2);
    // A head that claims almost 4 GiB: its padded length must not wrap.
    Bytes liar = frame_with_payload(16, 3);
    reinterpret_cast<__WJ_FRAME_S__*>(liar.data())->FrameSize = 0xFFFFFFFFu;
    Bytes file = good;
    // Padding to eight here matches what the writer does: frame 1 is 40 + 100 = 140 bytes, padded
    // to 144; frame 2 is 3040 bytes, already a multiple of eight, so the third frame starts at
    // 3184.
    file.resize((file.size() + 7) & ~size_t(7), 0);
    file.insert(file.end(), big.begin(), big.end());
    file.resize((file.size() + 7) & ~size_t(7), 0);
    const size_t liar_at = file.size();
    file.insert(file.end(), liar.begin(), liar.end());
    ASSERT_TRUE(wjkit::WriteFileBytes(path, file));

    CBaseRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    Bytes buf(1024);
    int len = static_cast<int>(buf.size());
    ASSERT_EQ(r.ReadFrame(buf.data(), len), 0);
    EXPECT_EQ(reinterpret_cast<__WJ_FRAME_S__*>(buf.data())->FrameNo, 1u);
    // Too large for the buffer: refused, and the file stays at that frame.
    len = static_cast<int>(buf.size());
    // The 1024-byte buffer is smaller than frame 2's 3040 bytes, so the read fails. Because the
    // position does not move, the retry with 4096 bytes returns frame 2.
    EXPECT_EQ(r.ReadFrame(buf.data(), len), WJ_RECORD_FRAME_TOO_LARGE);
    Bytes bigger(4096);
    len = static_cast<int>(bigger.size());
    ASSERT_EQ(r.ReadFrame(bigger.data(), len), 0);
    EXPECT_EQ(reinterpret_cast<__WJ_FRAME_S__*>(bigger.data())->FrameNo, 2u);
    // The liar does not fit any buffer.
    Bytes huge(2 * 1024 * 1024 + 40);
    len = static_cast<int>(huge.size());
    // The head claims a payload of 0xFFFFFFFF bytes, which no buffer holds, so even 2 MiB plus a
    // head gets WJ_RECORD_FRAME_TOO_LARGE.
    EXPECT_EQ(r.ReadFrame(huge.data(), len), WJ_RECORD_FRAME_TOO_LARGE);

    // A frame cut short by the end of the file is an error, not stale bytes.
    file.resize(liar_at);
    Bytes cut = frame_with_payload(500, 4);
    // Cutting at 3184 and adding 300 of frame 4's 540 bytes leaves a frame that is only partly
    // present, which ends the read with an error after the two whole frames.
    file.insert(file.end(), cut.begin(), cut.begin() + 300);
    ASSERT_TRUE(wjkit::WriteFileBytes(path, file));
    CBaseRecordFile t;
    ASSERT_EQ(t.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    int frames = 0;
    for (;;) {
        len = static_cast<int>(bigger.size());
        if (t.ReadFrame(bigger.data(), len) != 0)
            break;
        ++frames;
    }
    EXPECT_EQ(frames, 2);
}

// A recording cut at any byte of its last frame (its head, its payload, its
// padding) reads back exactly its whole frames, byte for byte, through the
// bare reader and through the private container's scan.
TEST(BareRecordFile, CutAnywhereInTheLastFrameReadsTheWholeFrames)
{
    wjkit::TempDir dir;
    // The frames are 140, 53 and 540 bytes long, or 144, 56 and 544 once padded to eight.
    const std::vector<Bytes> frames = {frame_with_payload(100, 1), frame_with_payload(13, 2),
                                       frame_with_payload(500, 3)};
    struct Case {
        const char* name;
        bool private_file;
        size_t first_frame;  // offset of the first frame in the file
    };
    // In the private file the first frame starts 56 bytes in; in the bare file it starts at byte
    // 0.
    const Case cases[] = {{"bare", false, 0}, {"private", true, 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir.file(std::string("whole.") + (c.private_file ? "wf" : "bin"));
        {
            std::unique_ptr<CBaseRecordFile> w(c.private_file ? new CWJPrivateRecordFile : new CBaseRecordFile);
            ASSERT_EQ(w->Open(whole.c_str(), false, nullptr, false, nullptr), 0);
            for (const Bytes& f : frames) {
                Bytes copy = f;
                int len = static_cast<int>(copy.size());
                ASSERT_EQ(w->WriteFrame(copy.data(), len), 0);
            }
        }
        const Bytes file = wjkit::ReadFileBytes(whole);
        // Worked for the bare file: the payloads end at 140, 197 and 740, and at finishes at 744.
        std::vector<size_t> ends;  // end of each frame's payload
        size_t at = c.first_frame;
        for (const Bytes& f : frames) {
            ends.push_back(at + f.size());
            at += (f.size() + 7) & ~size_t(7);
        }
        // last is the start of the third frame: 197 rounded up to eight is 200.
        const size_t last = ends[1] + ((8 - ends[1] % 8) % 8);
        ASSERT_LE(at, file.size());
        // Every byte of the last head and of the padding, and the payload's ends and middle.
        std::vector<size_t> cuts;
        // Cuts fall at every byte from the third frame's start through one past its head, at the
        // middle and the last byte of its payload, and at each byte of its padding up to the
        // padded end.
        for (size_t i = 0; i <= WJ_FRAME_HEAD_LEN + 1; ++i)
            cuts.push_back(last + i);
        for (size_t cut : {(last + ends[2]) / 2, ends[2] - 1})
            cuts.push_back(cut);
        for (size_t cut = ends[2]; cut <= at; ++cut)
            cuts.push_back(cut);
        for (size_t cut : cuts) {
            SCOPED_TRACE(cut);
            const std::string path = dir.file(std::string("cut.") + (c.private_file ? "wf" : "bin"));
            ASSERT_TRUE(wjkit::WriteFileBytes(path, Bytes(file.begin(), file.begin() + static_cast<long>(cut))));
            std::unique_ptr<CBaseRecordFile> r(c.private_file ? new CWJPrivateRecordFile : new CBaseRecordFile);
            ASSERT_EQ(r->Open(path.c_str(), true, nullptr, false, nullptr), 0);
            // Only a cut at or after the end of the third payload keeps it; its padding may be
            // missing, and 740 to 744 still reads three frames.
            const size_t want = cut >= ends[2] ? 3 : 2;
            // The buffer is filled with 0xEE, so the zero check below proves the reader wrote the
            // padding itself rather than leaving stale bytes.
            Bytes buf(4096, 0xEE);
            size_t got = 0;
            for (;; ++got) {
                int len = static_cast<int>(buf.size());
                if (r->ReadFrame(buf.data(), len) != 0)
                    break;
                ASSERT_LT(got, frames.size());
                const Bytes& f = frames[got];
                // The reader reports the padded length, such as 56 for the 53-byte frame.
                ASSERT_EQ(static_cast<size_t>(len), (f.size() + 7) & ~size_t(7));
                EXPECT_TRUE(std::equal(f.begin(), f.end(), buf.begin()));
                EXPECT_TRUE(std::all_of(buf.begin() + static_cast<long>(f.size()), buf.begin() + len,
                                        [](uint8_t b) { return b == 0; }));
            }
            EXPECT_EQ(got, want);
        }
    }
}

// DayProbe only lifts the protected CrossDay to public so the test can call it directly.
class DayProbe : public CBaseRecordFile {
public:
    using CBaseRecordFile::CrossDay;
};

// timegm reads the fields as UTC whatever TZ says, so these times do not depend on the zones set
// below; the result is in microseconds.
unsigned long long utc_us(int year, int mon, int day, int hour, int min, int sec)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return static_cast<unsigned long long>(timegm(&t)) * 1000000ull;
}

struct DayCase {
    const char* name;
    std::vector<unsigned long long> times;
    // For example, with five calls on the old day and five on the new one, the change is first
    // reported at index 9: calls are looked at every fifth, at indexes 4 and 9, and the first of
    // these only sets the starting day.
    int first_true;  // index of the first call that reports a new day, -1 for none
};

// In the case of seven old and five new times, the evaluated calls are indexes 4 (old) and 9
// (new), so the change shows at 9 and not at index 7, where the day first differs.
TEST(CrossDay, EveryFifthCallInUtcUnderAnyTimeZone)
{
    auto repeat = [](unsigned long long t, int n) { return std::vector<unsigned long long>(n, t); };
    auto join = [](std::vector<unsigned long long> a, const std::vector<unsigned long long>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<DayCase> cases = {
        {"UTC midnight", join(repeat(utc_us(2024, 3, 9, 23, 59, 50), 5), repeat(utc_us(2024, 3, 10, 0, 0, 1), 5)), 9},
        {"year end", join(repeat(utc_us(2023, 12, 31, 23, 59, 59), 5), repeat(utc_us(2024, 1, 1, 0, 0, 0), 5)), 9},
        {"leap day to March", join(repeat(utc_us(2024, 2, 29, 12, 0, 0), 5), repeat(utc_us(2024, 3, 1, 12, 0, 0), 5)), 9},
        {"Tokyo and New York midnights are no UTC day change",
         join(join(repeat(utc_us(2024, 3, 9, 4, 59, 59), 5), repeat(utc_us(2024, 3, 9, 5, 0, 1), 5)),
              join(repeat(utc_us(2024, 3, 9, 14, 59, 0), 5), repeat(utc_us(2024, 3, 9, 15, 0, 1), 5))),
         -1},
        {"the change is seen only at an evaluated call",
         join(repeat(utc_us(2024, 3, 9, 23, 0, 0), 7), repeat(utc_us(2024, 3, 10, 1, 0, 0), 5)), 9},
        {"first evaluation never reports", repeat(utc_us(2024, 3, 10, 0, 0, 0), 5), -1},
    };
    // Tokyo midnight is 15:00 UTC and New York midnight on 9 March 2024 is 05:00 UTC, so the cases
    // crossing those hours must not count as a day change when the local zone is used.
    for (const char* tz : {"Asia/Tokyo", "America/New_York"}) {
        setenv("TZ", tz, 1);
        tzset();
        for (const DayCase& c : cases) {
            DayProbe probe;
            int first = -1;
            for (size_t i = 0; i < c.times.size(); ++i)
                if (probe.CrossDay(c.times[i]) && first < 0)
                    first = static_cast<int>(i);
            EXPECT_EQ(first, c.first_true) << c.name << " in " << tz;
        }
    }
    // TZ is cleared and re-read so later tests do not run under New York time.
    unsetenv("TZ");
    tzset();
}

TEST(RecordFileFactory, ContainerFromTheFileNameOnly)
{
    struct Case {
        const char* path;
        CBaseRecordFile::Container container;
    };
    // Only the last path component's extension counts, and case matters: "a.AVI", "a.avi.bak" and
    // "a.av" fall to the private container, and a name without an extension is kNone even under a
    // directory called "rec.avi".
    const Case cases[] = {
        {"/rec/a.wf", CBaseRecordFile::kPrivate},
        {"/rec/a.264", CBaseRecordFile::kPrivate},
        {"/rec/a.avi", CBaseRecordFile::kAvi},
        {"/rec/a.avix", CBaseRecordFile::kAvi},
        {"/rec/a.AVI", CBaseRecordFile::kPrivate},
        {"/rec/a.avi.bak", CBaseRecordFile::kPrivate},
        {"/rec/a.mp4", CBaseRecordFile::kMp4},
        {"/rec/a.av", CBaseRecordFile::kPrivate},
        {"/rec/noext", CBaseRecordFile::kNone},
        {"/rec.avi/noext", CBaseRecordFile::kNone},
        {"/rec.mp4/clip.wf", CBaseRecordFile::kPrivate},
        {"clip", CBaseRecordFile::kNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBaseRecordFile::ContainerOfPath(c.path), c.container) << c.path;

    int result = 0;
    std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension("/rec/a.wf", &result));
    EXPECT_NE(dynamic_cast<CWJPrivateRecordFile*>(f.get()), nullptr);
    EXPECT_EQ(result, 0);
    // A path of kind kNone yields no object and sets result to WJ_RECORD_FAIL.
    EXPECT_EQ(CBaseRecordFile::CreateByExtension("/rec.avi/noext", &result), nullptr);
    EXPECT_EQ(result, WJ_RECORD_FAIL);
    // A null path yields no object either.
    EXPECT_EQ(CBaseRecordFile::CreateByExtension(nullptr, &result), nullptr);
    std::unique_ptr<CBaseRecordFile> avi(CBaseRecordFile::CreateByExtension("/rec/a.avi", &result));
    EXPECT_NE(dynamic_cast<CWJAVIRecordFile*>(avi.get()), nullptr);
    EXPECT_EQ(result, 0);
    std::unique_ptr<CBaseRecordFile> mp4(CBaseRecordFile::CreateByExtension("/rec/a.mp4", &result));
    EXPECT_NE(dynamic_cast<CWJMP4RecordFile*>(mp4.get()), nullptr);
    EXPECT_EQ(result, 0);
}

}  // namespace
