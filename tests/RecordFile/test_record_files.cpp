// Rules every container keeps alike: recordings are made with the modes the
// umask leaves, a seek to a key frame shows that frame even in a file whose
// first picture is decoded only, a close that cannot finish its file says
// so, and a file that is not whole is put aside under a name that says so.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "BaseRecordFile.h"
#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "RecordFrameBuffer.h"
#include "TestUtil.h"
#include "WJFrame.h"
#include "wj_extra_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned long long T0 = 1700000000000000ull;

Bytes video(char type, unsigned long long time_ms, uint32_t no)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = T0 + time_ms * 1000;
    Bytes payload(64, static_cast<uint8_t>(no));
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    payload[4] = type == 'P' ? 0x41 : 0x65;
    return wjkit::MakeVideoFrame(spec, payload);
}

TEST(RecordFiles, RecordingsFollowTheUmask)
{
    wjkit::TempDir dir;
    const mode_t old = umask(022);
    for (const char* ext : {"wf", "avi", "mp4"}) {
        const std::string path = dir.file(std::string("rec.") + ext);
        ASSERT_TRUE(wjkit::WriteRecording(path, {video('I', 0, 1), video('P', 40, 2)})) << ext;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << ext;
    }
    umask(old);
}

// The buffer a play reads into grows to any frame a reader hands out, up to
// the largest a play takes; the private and AVI readers pass a larger
// frame over (counted as damaged) and go on with the next. MP4 files of
// this system hold no frame beyond that size (the writer refuses it).
TEST(RecordFiles, APlaysBufferTakesEveryFrameUpToTheLargestAndTheReadersPassOverALargerOne)
{
    wjkit::TempDir dir;
    const size_t beyond = CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN + 1;
    const struct {
        const char* container;
        std::vector<size_t> payloads;  // of the frames after the first key frame
        size_t passed_over;            // frames the reader passes over
    } cases[] = {
        {"wf", {3u << 20, 9u << 20, 64}, 0},
        {"avi", {3u << 20, 9u << 20, 64}, 0},
        {"mp4", {3u << 20, 9u << 20, 64}, 0},
        {"wf", {64, beyond, 64}, 1},
        {"avi", {64, beyond, 64}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.container) + ", " + std::to_string(c.passed_over) + " passed over");
        std::vector<Bytes> frames = {video('I', 0, 1)};
        std::vector<Bytes> expected = {frames[0]};
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            Bytes f = video('P', 40 * (i + 1), static_cast<uint32_t>(i + 2));
            wjkit::PadWithFiller(f, c.payloads[i]);
            frames.push_back(f);
            if (c.payloads[i] != beyond)
                expected.push_back(f);
        }
        const std::string path = dir.file(std::string("large.") + c.container);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames));
        frames.clear();
        std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_EQ(file->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        CRecordFrameBuffer buffer;
        size_t read = 0;
        while (buffer.Read(*file) == WJ_RECORD_OK) {
            ASSERT_LT(read, expected.size());
            const __WJ_FRAME_S__* f = buffer.Frame();
            const size_t bytes = WJ_FRAME_HEAD_LEN + f->FrameSize;
            EXPECT_EQ(f->FrameNo, wjkit::Head(expected[read])->FrameNo);
            // The head as written, the payload (MP4: as its reader restores it) whole.
            EXPECT_EQ(f->FrameSize, wjkit::Head(expected[read])->FrameSize);
            EXPECT_TRUE(bytes == expected[read].size() &&
                        std::equal(expected[read].begin() + WJ_FRAME_HEAD_LEN, expected[read].end(),
                                   reinterpret_cast<const uint8_t*>(f) + WJ_FRAME_HEAD_LEN))
                << "frame " << read;
            ++read;
        }
        EXPECT_EQ(read, expected.size());
        EXPECT_EQ(file->DamagedFrames(), static_cast<long long>(c.passed_over));
        file.reset();
        std::remove(path.c_str());
    }
}

// Whether a block of n bytes taken from the heap shows in the allocator's
// counts (glibc's allocator; a sanitizer's counts nothing).
bool heap_counts_blocks()
{
    const size_t n = 64u << 20;
    const size_t before = mallinfo2().hblkhd;
    char* volatile block = static_cast<char*>(std::malloc(n));
    block[0] = 1;
    const bool counted = mallinfo2().hblkhd >= before + n;
    std::free(block);
    return counted;
}

// The library's own large buffers (a play's frame buffer, a record file's
// scratch frame) are mapped from the system, never taken from the heap:
// freed, a heap block that large would raise glibc's bound for blocks
// mapped on their own, and the host's blocks would then stay in its arenas.
// A mapping begins on a page; a heap block never does (glibc's and the
// address sanitizer's put their own head before it), save by chance for
// one in the middle of the heap. Where the allocator is glibc's, the heap
// holds no more bytes while the buffers are held, either.
TEST(RecordFiles, TheLargeBuffersAreMappedNotTakenFromTheHeap)
{
    wjkit::TempDir dir;
    std::vector<Bytes> frames = {video('I', 0, 1), video('P', 40, 2)};
    wjkit::PadWithFiller(frames[1], 5u << 20);
    const std::string path = dir.file("large.wf");
    ASSERT_TRUE(wjkit::WriteRecording(path, frames));
    const Bytes copied(3u << 20, 7);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const bool counts = heap_counts_blocks();
    const size_t heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;

    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    ASSERT_EQ(file->Open(path.c_str(), true, nullptr, false, nullptr), 0);
    CRecordFrameBuffer first, grown, assigned;
    ASSERT_EQ(first.Read(*file), WJ_RECORD_OK);
    ASSERT_EQ(grown.Read(*file), WJ_RECORD_OK);  // the second frame: larger than the first room
    ASSERT_TRUE(assigned.Assign(copied.data(), copied.size()));
    const uint8_t* scratch = reinterpret_cast<const uint8_t*>(file->GetScratchFrame());
    std::unique_ptr<CBaseRecordFile> other(CBaseRecordFile::CreateByExtension(path.c_str()));
    ASSERT_EQ(other->Open(path.c_str(), true, nullptr, false, nullptr), 0);
    const uint8_t* large_scratch = reinterpret_cast<const uint8_t*>(other->GetScratchFrame(9u << 20));
    const struct {
        const char* what;
        const uint8_t* bytes;
        size_t size;
    } cases[] = {
        {"a frame buffer's first room", reinterpret_cast<const uint8_t*>(first.Frame()), first.Capacity()},
        {"a frame buffer grown to a large frame", reinterpret_cast<const uint8_t*>(grown.Frame()), grown.Capacity()},
        {"a frame buffer holding a copy", reinterpret_cast<const uint8_t*>(assigned.Frame()), assigned.Capacity()},
        {"a record file's scratch frame", scratch, file->ScratchFrameBytes()},
        {"a record file's scratch frame of a given size", large_scratch, other->ScratchFrameBytes()},
    };
    size_t held = 0;
    for (const auto& c : cases) {
        ASSERT_NE(c.bytes, nullptr) << c.what;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.bytes) % page, 0u) << c.what;
        held += c.size;
    }
    EXPECT_GE(grown.Capacity(), 5u << 20);
    if (counts) {
        const size_t heap_after = mallinfo2().uordblks + mallinfo2().hblkhd;
        EXPECT_LT(heap_after, heap_before + held / 4) << "the buffers' " << held << " bytes came from the heap";
    }
}

// The file begins 'I', 'V': its first picture is decoded only. A seek to
// the later 'I' frame before anything was read shows that frame.
TEST(RecordFiles, SeekToAKeyFrameShowsIt)
{
    wjkit::TempDir dir;
    const std::vector<Bytes> frames = {video('I', 0, 1), video('V', 40, 2), video('P', 80, 3), video('I', 120, 4),
                                       video('P', 160, 5)};
    for (const char* ext : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("iv.") + ext);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames));
        std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
        ASSERT_EQ(file->Open(path.c_str(), true, nullptr, false, nullptr), 0);
        Bytes buf(1 << 16);
        for (int round = 0; round < 2; ++round) {
            // Not later than the frame for every reader: a little after it.
            ASSERT_EQ(file->SeekByTime(T0 + 120000 + (std::string(ext) == "mp4" ? 0 : 1)), 0);
            int len = static_cast<int>(buf.size());
            ASSERT_EQ(file->ReadFrame(buf.data(), len), 0);
            const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
            EXPECT_EQ(h->FrameNo, 4u) << round;
            EXPECT_EQ(h->Flags & WJ_FLAG_DECODE_ONLY, 0) << round;
        }
    }
}

long long size_of(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A disk that fills up while a file is written: for rooms from one byte
// short of the whole file down to half of it (every 13th), either a write
// fails or the close does. The rows where every frame was written and only the close
// found no room (the private file's index and head, the AVI index, the MP4
// tables and the buffers before them) are the ones that must not look whole.
TEST(RecordFiles, ACloseThatCannotFinishItsFileFails)
{
    wjkit::TempDir dir;
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 24; ++n)
        frames.push_back(video(n % 12 == 0 ? 'I' : 'P', n * 40, n + 1));
    for (const char* ext : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string whole = dir.file(std::string("whole.") + ext);
        ASSERT_TRUE(wjkit::WriteRecording(whole, frames));
        const long long size = size_of(whole);
        ASSERT_GT(size, 0);
        const std::string path = dir.file(std::string("full.") + ext);
        int only_the_close_failed = 0;
        for (long long room = size - 1; room > std::max(size / 2, size - 4096); room -= 13) {
            ::unlink(path.c_str());
            std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
            ASSERT_TRUE(file);
            int failed_writes = 0, closed = 0;
            {
                wjkit::FileSizeLimit full(static_cast<rlim_t>(room));
                ASSERT_TRUE(full.active());
                if (file->Open(path.c_str(), false, nullptr, false, nullptr) != WJ_RECORD_OK)
                    continue;
                for (Bytes frame : frames) {
                    int len = static_cast<int>(frame.size());
                    if (write_standard_frame(file.get(), reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), len) < 0)
                        ++failed_writes;
                }
                closed = file->Close();
            }
            EXPECT_TRUE(failed_writes > 0 || closed != WJ_RECORD_OK) << "room for " << room << " of " << size;
            if (failed_writes == 0 && closed != WJ_RECORD_OK)
                ++only_the_close_failed;
        }
        EXPECT_GT(only_the_close_failed, 0) << "no row reached the close with every frame written";
    }
}

// The stream's own close: a bare file whose stream still holds bytes it
// cannot write when it is closed.
class StreamOnAFullDevice : public CBaseRecordFile {
public:
    // Replaces the open stream by a buffered one on a device that takes
    // nothing, holding a few bytes to be written at its close.
    bool fill()
    {
        if (!m_file)
            return false;
        std::fclose(m_file);
        m_file = std::fopen("/dev/full", "wb");
        return m_file && std::fwrite("bytes", 1, 5, m_file) == 5;
    }
};

TEST(RecordFiles, ACloseReportsTheStreamsOwnCloseFailing)
{
    wjkit::TempDir dir;
    StreamOnAFullDevice file;
    ASSERT_EQ(file.Open(dir.file("bare").c_str(), false, nullptr, false, nullptr), WJ_RECORD_OK);
    if (!file.fill())
        GTEST_SKIP() << "no /dev/full here";
    EXPECT_EQ(file.Close(), WJ_RECORD_FAIL);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Close(), WJ_RECORD_OK) << "a closed file closes again without a failure";
}

// A file that is not whole keeps its data under a name that says so and
// still opens with its container; one without data goes.
TEST(RecordFiles, AFileThatIsNotWholeIsPutAside)
{
    const struct {
        const char* path;
        const char* partial;
    } names[] = {{"rec.mp4", "rec.partial.mp4"},
                 {"/a.b/c/rec.2024.wf", "/a.b/c/rec.2024.partial.wf"},
                 {"/a.b/picture", "/a.b/picture.partial"},
                 {"clip.avi", "clip.partial.avi"}};
    for (const auto& n : names) {
        EXPECT_EQ(CBaseRecordFile::PartialPath(n.path), n.partial);
        if (CBaseRecordFile::ContainerOfPath(n.path) != CBaseRecordFile::kNone)
            EXPECT_EQ(CBaseRecordFile::ContainerOfPath(n.path),
                      CBaseRecordFile::ContainerOfPath(CBaseRecordFile::PartialPath(n.path).c_str()))
                << n.path;
    }

    wjkit::TempDir dir;
    const std::vector<Bytes> frames = {video('I', 0, 1), video('P', 40, 2)};
    const std::string kept = dir.file("kept.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(kept, frames));
    ASSERT_TRUE(wjkit::WriteRecording(dir.file("kept.partial.mp4"), {video('I', 0, 7)}));
    EXPECT_EQ(CBaseRecordFile::SetAside(kept, true), WJ_RECORD_OK);
    EXPECT_EQ(size_of(kept), -1);
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(dir.file("kept.partial.mp4").c_str()));
    ASSERT_EQ(file->Open(dir.file("kept.partial.mp4").c_str(), true, nullptr, false, nullptr), WJ_RECORD_OK);
    unsigned long long begin = 0, end = 0;
    ASSERT_EQ(file->GetTimeRange(begin, end), WJ_RECORD_OK);
    EXPECT_EQ(end - begin, 40000u) << "the newer partial file replaced the older";
    file->Close();

    const std::string empty = dir.file("empty.wf");
    ASSERT_TRUE(wjkit::WriteRecording(empty, {}));
    EXPECT_EQ(CBaseRecordFile::SetAside(empty, false), WJ_RECORD_OK);
    EXPECT_EQ(size_of(empty), -1);
    EXPECT_EQ(size_of(dir.file("empty.partial.wf")), -1);
    EXPECT_EQ(CBaseRecordFile::SetAside(dir.file("none.wf"), true), WJ_RECORD_FAIL);
}

// A new file that a full disk refuses from its start (its head does not
// fit) is not left behind empty: its name stays free for the next try. Every
// container, with no room at all and with room for part of what its open
// writes; the private file writes its head at the open, so its rows fail.
TEST(RecordFiles, ANewFileThatCannotTakeItsHeadIsNotLeftBehind)
{
    wjkit::TempDir dir;
    struct Row {
        const char* ext;
        rlim_t room;
    };
    const Row rows[] = {{"wf", 0}, {"wf", 1}, {"wf", 40}, {"wf", 55}, {"avi", 0}, {"mp4", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.ext) + " with room for " + std::to_string(row.room) + " bytes");
        const std::string path = dir.file(std::string("new.") + row.ext);
        int result = WJ_RECORD_OK;
        std::unique_ptr<CBaseRecordFile> file;
        {
            wjkit::FileSizeLimit full(row.room);
            ASSERT_TRUE(full.active());
            file.reset(CBaseRecordFile::CreateNew(path.c_str(), false, nullptr, &result));
            if (file)
                file->Close();
        }
        if (std::string(row.ext) == "wf")
            EXPECT_EQ(file, nullptr) << "the head fitted";
        if (!file) {
            EXPECT_NE(result, WJ_RECORD_OK);
            EXPECT_EQ(size_of(path), -1) << "an empty file was left under the name";
        }
        file.reset();
        ::unlink(path.c_str());
    }
}

// Put aside as a new file: a partial file of that name already on disk is
// kept, the new one takes a numbered name; one without data goes.
TEST(RecordFiles, AFilePutAsideAsNewNeverReplacesOne)
{
    wjkit::TempDir dir;
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    const std::string clip = dir.file("clip.avi");
    ASSERT_TRUE(wjkit::WriteFileBytes(dir.file("clip.partial.avi"), earlier));
    ASSERT_TRUE(wjkit::WriteFileBytes(clip, {1, 2, 3}));
    EXPECT_EQ(CBaseRecordFile::SetAsideAsNew(clip, true), dir.file("clip_1.partial.avi"));
    EXPECT_EQ(wjkit::ReadFileBytes(dir.file("clip.partial.avi")), earlier);
    EXPECT_EQ(wjkit::ReadFileBytes(dir.file("clip_1.partial.avi")), (Bytes{1, 2, 3}));
    EXPECT_EQ(size_of(clip), -1);

    ASSERT_TRUE(wjkit::WriteFileBytes(clip, {4}));
    EXPECT_EQ(CBaseRecordFile::SetAsideAsNew(clip, true), dir.file("clip_2.partial.avi"));
    ASSERT_TRUE(wjkit::WriteFileBytes(clip, {5}));
    EXPECT_EQ(CBaseRecordFile::SetAsideAsNew(clip, false), "");
    EXPECT_EQ(size_of(clip), -1);
    EXPECT_EQ(size_of(dir.file("clip_3.partial.avi")), -1);
}

}  // namespace
