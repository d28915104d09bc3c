// The AVI functions: the written layout byte by byte, errors, the size limit,
// repair of a recording whose writer was killed, and damaged files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJAVIRecordFile.h"
#include "wj_avi.h"

namespace {

typedef std::vector<uint8_t> Bytes;
const unsigned long long T0 = 1700000000000000ull;

// The payload starts with the start code 00 00 00 01, and the bytes after it follow no*31+i (no=2,
// i=5 gives 67). The time is absolute, from T0, while pts counts from zero.
Bytes video(char type, unsigned long long time_ms, uint32_t no, size_t size)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = T0 + time_ms * 1000;
    spec.pts = time_ms * 1000;
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(no * 31 + i);
    payload[0] = payload[1] = payload[2] = 0;
    payload[3] = 1;
    return wjkit::MakeVideoFrame(spec, payload);
}

// Each pack is 160 bytes filled with no+1, so frames stay distinguishable when they are compared
// after reading back.
Bytes audio(unsigned long long time_ms, uint32_t no, size_t packs = 1)
{
    wjkit::AudioFrameSpec spec;
    spec.time = T0 + time_ms * 1000;
    spec.frame_no = no;
    Bytes coded(160 * packs, static_cast<uint8_t>(no + 1));
    return wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
}

// The bytes are read in host order, which matches the AVI's little-endian fields only on a
// little-endian machine.
uint32_t u32_at(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16_at(const Bytes& b, size_t at)
{
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
uint64_t u64_at(const Bytes& b, size_t at)
{
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
// The size check makes a tag past the end of the file compare false instead of reading out of
// bounds.
bool tag_at(const Bytes& b, size_t at, const char* tag) { return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0; }

// An ASSERT failing here returns only from this helper; the calling test goes on, and the failure
// is still recorded.
void write_avi(const std::string& path, std::vector<Bytes> frames)
{
    CWJAVIRecordFile f;
    ASSERT_EQ(f.Open(path.c_str(), false, nullptr, false, nullptr), 0);
    for (Bytes& fr : frames) {
        int len = static_cast<int>(fr.size());
        ASSERT_GE(f.WriteFrame(fr.data(), len), 0);
    }
    ASSERT_EQ(f.Close(), 0);
}

// Every frame of a file (heads and payloads), through the record file.
std::vector<Bytes> read_all(const std::string& path, int* open_result = nullptr)
{
    std::vector<Bytes> out;
    CWJAVIRecordFile f;
    // Opened for reading (true); the other arguments are the same as the writers pass.
    const int r = f.Open(path.c_str(), true, nullptr, false, nullptr);
    if (open_result)
        *open_result = r;
    if (r != 0)
        return out;
    Bytes buf(1 << 20);
    for (;;) {
        // len goes in as the buffer's room and comes back as the length of the frame read, head
        // included.
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        out.emplace_back(buf.begin(), buf.begin() + len);
    }
    return out;
}

TEST(AviLibrary, TwoFrameFileByteForByte)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("two.avi");
    Bytes i_frame = video('I', 0, 1, 1001), p_frame = video('P', 40, 2, 500);
    write_avi(path, {i_frame, p_frame});
    const Bytes b = wjkit::ReadFileBytes(path);

    // Chunks: data, then the 40-byte head outside the declared size, then a pad to even.
    ASSERT_TRUE(tag_at(b, 2048, "00db"));
    EXPECT_EQ(u32_at(b, 2052), 1001u);
    EXPECT_EQ(std::memcmp(b.data() + 2056, i_frame.data() + 40, 1001), 0);
    EXPECT_EQ(std::memcmp(b.data() + 2056 + 1001, i_frame.data(), 40), 0);
    EXPECT_EQ(b[2056 + 1041], 0);
    ASSERT_TRUE(tag_at(b, 3098, "00dc"));
    EXPECT_EQ(u32_at(b, 3102), 500u);
    EXPECT_EQ(std::memcmp(b.data() + 3106 + 500, p_frame.data(), 40), 0);
    // The index (absolute offsets, key flag on "00db") and the frame times.
    ASSERT_TRUE(tag_at(b, 3646, "idx1"));
    EXPECT_EQ(u32_at(b, 3650), 32u);
    EXPECT_TRUE(tag_at(b, 3654, "00db"));
    // 16 marks the key frame, and only the "00db" chunk has it. Index sizes count the data only,
    // not the 40-byte head.
    EXPECT_EQ(u32_at(b, 3658), 16u);
    EXPECT_EQ(u32_at(b, 3662), 2048u);
    EXPECT_EQ(u32_at(b, 3666), 1001u);
    EXPECT_TRUE(tag_at(b, 3670, "00dc"));
    EXPECT_EQ(u32_at(b, 3674), 0u);
    EXPECT_EQ(u32_at(b, 3678), 3098u);
    EXPECT_EQ(u32_at(b, 3682), 500u);
    ASSERT_TRUE(tag_at(b, 3686, "JUNK"));
    EXPECT_EQ(u32_at(b, 3690), 16u);
    EXPECT_EQ(u64_at(b, 3694), T0);
    EXPECT_EQ(u64_at(b, 3702), T0 + 40000);
    ASSERT_EQ(b.size(), 3710u);

    // The header.
    struct Field {
        size_t at;
        uint32_t value;
    };
    // The header lists end at 212, and the JUNK of 1816 bytes fills to 2036, so movi always starts
    // at 2036 and the first chunk at 2048. Scale 40000 over rate 1000000 gives 25 frames a second,
    // and 192 holds the image size 307200.
    const Field fields[] = {
        {4, 3702},         // RIFF size
        {16, 192},         // header list: 212 - 20
        {28, 56},          // avih size
        {32, 40000},       // microseconds per frame
        {36, 10000000},
        {44, 0x00010030},  // flags with the index bit
        {48, 2},           // video frames
        {56, 1},           // streams
        {64, 320},
        {68, 240},
        {92, 116},         // strl list
        {104, 56},         // strh size
        {116, 1},
        {128, 40000},      // scale
        {132, 1000000},    // rate
        {140, 2},          // length
        {148, 0},
        {152, 0xFFFFFFFF},
        {168, 40},         // strf size
        {172, 40},
        {176, 320},
        {180, 240},
        {192, 320 * 240 * 4},
        {216, 1816},       // JUNK: 2028 - 212
        {220, 0},
        {224, 0},          // whole seconds from first to last chunk
        {2040, 1602},      // movi: end of the last chunk - 2044
    };
    for (const Field& f : fields)
        EXPECT_EQ(u32_at(b, f.at), f.value) << "at " << f.at;
    EXPECT_TRUE(tag_at(b, 0, "RIFF") && tag_at(b, 8, "AVI ") && tag_at(b, 12, "LIST") && tag_at(b, 20, "hdrl"));
    EXPECT_TRUE(tag_at(b, 24, "avih") && tag_at(b, 88, "LIST") && tag_at(b, 96, "strl") && tag_at(b, 100, "strh"));
    EXPECT_TRUE(tag_at(b, 108, "vids") && tag_at(b, 112, "H264") && tag_at(b, 164, "strf") && tag_at(b, 188, "H264"));
    // 184 and 186 hold the planes and the bits a pixel of the format header.
    EXPECT_EQ(u16_at(b, 184), 1);
    EXPECT_EQ(u16_at(b, 186), 12);
    EXPECT_TRUE(tag_at(b, 212, "JUNK") && tag_at(b, 2036, "LIST") && tag_at(b, 2044, "movi"));

    // Read back whole, heads restored.
    std::vector<Bytes> back = read_all(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], i_frame);
    EXPECT_EQ(back[1], p_frame);
}

// AVI_errno is global. Both 14 and 20 give the unknown text, with its spelling as the library has
// it.
TEST(AviLibrary, ErrorTexts)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "avilib - No Error"},
        {1, "avilib - AVI file size limit reached"},
        {7, "avilib - Operation (read/write) not permitted"},
        {9, "avilib - Not an AVI file"},
        {13, "avilib - operation needs an index"},
        {14, "avilib - Unkown Error"},
        {20, "avilib - Unkown Error"},
    };
    for (const auto& c : cases) {
        AVI_errno = c.code;
        EXPECT_STREQ(AVI_strerror(), c.text) << c.code;
    }
    // Errors of the system carry its reason.
    EXPECT_EQ(AVI_open_input_file("/nonexistent/x.avi", 1), nullptr);
    EXPECT_EQ(AVI_errno, AVI_ERR_OPEN);
    // Only the prefix is checked, since the reason after it is the system's text.
    EXPECT_EQ(std::string(AVI_strerror()).rfind("avilib - Error opening AVI file - ", 0), 0u) << AVI_strerror();
}

TEST(AviLibrary, SizeLimitRefusesTheChunkAndKeepsTheFile)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("big.avi");
    AviContext* avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    Bytes f = video('I', 0, 1, 100);
    ASSERT_EQ(AVI_write_frame(avi, f.data() + 40, 100, 1, f.data(), 40), 0);
    const long long real_length = avi->length;
    // As if the file had grown to just below the limit.
    avi->length = AVI_MAX_LEN - 150;
    EXPECT_EQ(AVI_bytes_remain(avi), 150 - 8 - 16);
    EXPECT_EQ(AVI_write_frame(avi, f.data() + 40, 100, 1, f.data(), 40), -1);
    EXPECT_EQ(AVI_errno, AVI_ERR_SIZELIM);
    EXPECT_STREQ(AVI_strerror(), "avilib - AVI file size limit reached");
    // The refused chunk got no index entry.
    EXPECT_EQ(avi->index.size(), 1u);
    // The true length is put back before closing so that the sizes written in the header match the
    // bytes in the file.
    avi->length = real_length;
    ASSERT_EQ(AVI_close(avi), 0);
    EXPECT_EQ(read_all(path).size(), 1u);
}

TEST(AviLibrary, ReadersRefuseWritersAndWritersReaders)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("rw.avi");
    write_avi(path, {video('I', 0, 1, 64), video('P', 40, 2, 64)});
    AviContext* in = AVI_open_input_file(path.c_str(), 1);
    ASSERT_NE(in, nullptr);
    Bytes f = video('I', 0, 1, 64);
    EXPECT_EQ(AVI_write_frame(in, f.data() + 40, 64, 1, f.data(), 40), -1);
    EXPECT_EQ(AVI_errno, AVI_ERR_NOT_PERM);
    EXPECT_EQ(AVI_video_frames(in), 2);
    // Frames are numbered from 0, so frame 2 of a two-frame file is past the end and gives 0.
    EXPECT_EQ(AVI_frame_size(in, 1), 64);
    EXPECT_EQ(AVI_frame_size(in, 2), 0);
    // Frame by number, bounded by the caller's buffer.
    Bytes data(64);
    // A 63-byte buffer cannot hold the 64-byte frame. The failed call does not move on, because
    // the next read still returns the first frame.
    EXPECT_EQ(AVI_read_frame(in, data.data(), 63), -1);
    EXPECT_EQ(AVI_read_frame(in, data.data(), 64), 64);
    EXPECT_EQ(std::memcmp(data.data(), f.data() + 40, 64), 0);
    EXPECT_EQ(AVI_close(in), 0);

    AviContext* out = AVI_open_output_file(dir.file("w.avi").c_str());
    ASSERT_NE(out, nullptr);
    // A context opened for writing gives AVI_DATA_END to a read.
    EXPECT_EQ(AVI_read_data(out, data.data(), 64), AVI_DATA_END);
    EXPECT_EQ(AVI_close(out), 0);
}

TEST(AviLibrary, KilledWriterThenRepairKeepsEveryCompleteFrame)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("killed.avi");
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 30; ++i) {
        frames.push_back(video(i % 10 == 0 ? 'I' : 'P', i * 40, i, 200 + i));
        if (i % 2 == 0)
            frames.push_back(audio(i * 40 + 1, i));
    }
    // The child writes and is killed before Close, so the file has neither an index nor a final
    // header. The parent checks that the child died by a signal.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CWJAVIRecordFile f;
        if (f.Open(path.c_str(), false, nullptr, false, nullptr) != 0)
            _exit(1);
        for (Bytes& fr : frames) {
            int len = static_cast<int>(fr.size());
            if (f.WriteFrame(fr.data(), len) < 0)
                _exit(1);
        }
        raise(SIGKILL);  // no close: no index, no final header
        // Not reached, since SIGKILL cannot be caught.
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Also a last chunk cut in the middle, as a kill during its write leaves it.
    Bytes cut = wjkit::ReadFileBytes(path);
    ASSERT_GT(cut.size(), 3000u);
    Bytes last = video('P', 30 * 40, 30, 300);
    // The size bytes 44, 1 declare 300 bytes, but only 100 follow, so repair must drop this chunk.
    Bytes partial = {'0', '0', 'd', 'c', 44, 1, 0, 0};
    partial.insert(partial.end(), last.begin() + 40, last.begin() + 140);
    cut.insert(cut.end(), partial.begin(), partial.end());
    ASSERT_TRUE(wjkit::WriteFileBytes(path, cut));

    ASSERT_EQ(AVI_repair(path.c_str()), 0);
    const Bytes repaired = wjkit::ReadFileBytes(path);
    // Repair rewrote the header: the index bit is set, there are 30 video frames (the cut one is
    // not counted), 2 streams now that audio is present, and a RIFF size of the file less 8.
    EXPECT_EQ(u32_at(repaired, 44), 0x00010030u);
    EXPECT_EQ(u32_at(repaired, 48), 30u);
    EXPECT_EQ(u32_at(repaired, 56), 2u);
    EXPECT_EQ(u32_at(repaired, 4), repaired.size() - 8);

    // Every frame written, audio as one frame per pack (here one pack each).
    std::vector<Bytes> back = read_all(path);
    ASSERT_EQ(back.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(back[i], frames[i]) << i;
    unsigned long long b = 0, e = 0;
    CWJAVIRecordFile r;
    ASSERT_EQ(r.Open(path.c_str(), true, nullptr, false, nullptr), 0);
    ASSERT_EQ(r.GetTimeRange(b, e), 0);
    EXPECT_EQ(b, T0);
    // The range ends at the last complete video frame, 29 * 40 ms. The last audio frame, at
    // 28*40+1 ms, is earlier.
    EXPECT_EQ(e, T0 + 29 * 40000);
    // A finished file is left as it is.
    EXPECT_EQ(AVI_repair(path.c_str()), 0);
    EXPECT_EQ(wjkit::ReadFileBytes(path), repaired);
}

// Files damaged in their sizes, offsets and lists: every open either fails or
// reads only what is in the file (the address sanitizer watches).
TEST(AviLibrary, DamagedFilesNeverOverRead)
{
    wjkit::TempDir dir;
    const std::string good = dir.file("good.avi");
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 12; ++i) {
        // The types cycle I, P, V, P. Each audio frame holds two packs, so it gives two index
        // entries.
        frames.push_back(video(i % 4 == 0 ? 'I' : (i % 4 == 2 ? 'V' : 'P'), i * 40, i, 100 + 7 * i));
        frames.push_back(audio(i * 40 + 1, i, 2));
    }
    write_avi(good, frames);
    const Bytes base = wjkit::ReadFileBytes(good);
    // The file ends with idx1 (8 bytes of head plus 16 bytes for each of 12 video and 24 audio
    // entries), followed by JUNK (8 bytes of head plus 12 eight-byte video times).
    const size_t idx = base.size() - 8 - 12 * 8 - 8 - 16 * (12 + 24);  // "idx1" tag
    ASSERT_TRUE(tag_at(base, idx, "idx1"));
    const size_t junk = idx + 8 + 16 * 36;
    ASSERT_TRUE(tag_at(base, junk, "JUNK"));

    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
        size_t cut;  // new length, 0 to keep
    };
    // Each damage either overwrites 4 bytes at 'at' or, when cut is nonzero, cuts the file to that
    // length.
    const Damage damages[] = {
        {"riff size", 4, 0xFFFFFFFF, 0},
        {"header list size", 16, 0xFFFFFFF0, 0},
        {"avih size", 28, 0xFFFFFFF0, 0},
        {"strh size", 104, 0x7FFFFFFF, 0},
        {"strf size", 168, 0xFFFFFFFF, 0},
        {"movi size", 2040, 0xFFFFFFF0, 0},
        {"first chunk size", 2052, 0xFFFFFFF0, 0},
        {"first chunk size small", 2052, 3, 0},
        {"idx1 size", idx + 4, 0xFFFFFFF0, 0},
        {"idx1 offset", idx + 16, 0xFFFFFF00, 0},
        {"idx1 size field", idx + 20, 0xFFFFFF00, 0},
        {"frame times fewer than frames", junk + 4, 16, 0},
        {"frame times size", junk + 4, 0xFFFFFFF8, 0},
        {"cut in the index", 0, 0, idx + 40},
        {"cut in a chunk", 0, 0, 2300},
        {"cut in the header", 0, 0, 1000},
        {"cut in the riff head", 0, 0, 10},
    };
    Bytes buf(1 << 16);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Bytes b = base;
        if (d.cut)
            b.resize(d.cut);
        else
            std::memcpy(b.data() + d.at, &d.value, 4);
        const std::string path = dir.file("damaged.avi");
        ASSERT_TRUE(wjkit::WriteFileBytes(path, b));
        CWJAVIRecordFile f;
        // Refusing the file is an accepted outcome; only reading beyond it would fail the test.
        if (f.Open(path.c_str(), true, nullptr, false, nullptr) != 0)
            continue;
        unsigned long long begin = 0, end = 0;
        f.GetTimeRange(begin, end);
        // The test seeks to the start, the middle, just past the end and zero, and reads at most
        // 100 frames after each seek.
        for (unsigned long long t : {begin, (begin + end) / 2, end + 1, 0ull}) {
            f.SeekByTime(t);
            for (int n = 0; n < 100; ++n) {
                int len = static_cast<int>(buf.size());
                if (f.ReadFrame(buf.data(), len) != 0)
                    break;
                const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
                // Every frame returned must be exactly its 40-byte head plus the FrameSize that
                // the head declares.
                ASSERT_EQ(len, 40 + static_cast<int>(h->FrameSize));
            }
        }
        f.Close();
        // Repair also runs on each damaged file. Its result is ignored, since only its reads are
        // watched.
        AVI_repair(path.c_str());
    }
}

}  // namespace
