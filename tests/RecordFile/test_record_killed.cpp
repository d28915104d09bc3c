// A recording whose writer is killed (no close, nothing of the process left)
// gives back, in every container, every frame written up to the writer's
// last flush: each video key frame reaches the file as it is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "BaseRecordFile.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJFrame.h"
#include "wj_extra_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Video of the H.264 fixture (a key frame every 25 pictures) with G.711 sound.
std::vector<Bytes> recording()
{
    wjkit::StreamPlan plan;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    return wjkit::PlanFrames(
        wjkit::SplitStream(wjkit::ReadFileBytes(wjkit::FixturePath("h264.h264")), wjkit::StreamKind::H264), plan);
}

// Writes the first count frames in a child process that is then killed.
void write_and_kill(const std::string& path, const std::vector<Bytes>& frames, size_t count)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
        if (!file || file->Open(path.c_str(), false, nullptr, false, nullptr) != 0)
            _exit(2);
        for (size_t i = 0; i < count; ++i) {
            Bytes frame = frames[i];
            int len = static_cast<int>(frame.size());
            if (write_standard_frame(file.get(), reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), len) < 0)
                _exit(3);
        }
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

struct Read {
    int open = -1;
    unsigned long long begin = 0, end = 0;
    int range = -1;
    std::vector<Bytes> frames;  // head and payload
};

Read read_back(const std::string& path)
{
    Read r;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    if (!file)
        return r;
    r.open = file->Open(path.c_str(), true, nullptr, false, nullptr);
    if (r.open != 0)
        return r;
    r.range = file->GetTimeRange(r.begin, r.end);
    Bytes buf(4 << 20);
    for (int guard = 0; guard < 100000; ++guard) {
        int len = static_cast<int>(buf.size());
        if (file->ReadFrame(buf.data(), len) != 0)
            break;
        const __WJ_FRAME_S__* h = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        r.frames.emplace_back(buf.begin(), buf.begin() + WJ_FRAME_HEAD_LEN + h->FrameSize);
    }
    return r;
}

// The frame as the reader gives it back: the play flags aside.
bool same_frame(Bytes got, const Bytes& want)
{
    if (got.size() < WJ_FRAME_HEAD_LEN || want.size() < WJ_FRAME_HEAD_LEN)
        return false;
    reinterpret_cast<__WJ_FRAME_S__*>(got.data())->Flags =
        reinterpret_cast<const __WJ_FRAME_S__*>(want.data())->Flags;
    return got == want;
}

bool is_key(const Bytes& f) { return reinterpret_cast<const __WJ_FRAME_S__*>(f.data())->FrameType == WJ_FRAME_I; }
bool is_audio(const Bytes& f) { return reinterpret_cast<const __WJ_FRAME_S__*>(f.data())->FrameType == WJ_FRAME_A; }
uint64_t time_of(const Bytes& f) { return reinterpret_cast<const __WJ_FRAME_S__*>(f.data())->Time; }

TEST(KilledWriter, EveryContainerKeepsTheFramesUpToTheLastFlush)
{
    wjkit::TempDir dir;
    const std::vector<Bytes> frames = recording();
    ASSERT_GT(frames.size(), 150u);
    // The kill points: after the first key frame, within a group of
    // pictures, right after a later key frame, and after the last frame.
    std::vector<size_t> keys;
    for (size_t i = 0; i < frames.size(); ++i)
        if (is_key(frames[i]))
            keys.push_back(i);
    ASSERT_GE(keys.size(), 3u);
    const size_t points[] = {keys[0] + 1, keys[1] + 12, keys[2] + 1, frames.size()};

    for (const char* ext : {"mp4", "avi", "wf"}) {
        for (size_t count : points) {
            SCOPED_TRACE(std::string(ext) + ", killed after " + std::to_string(count) + " frames");
            const std::string path = dir.file(std::string("killed.") + ext);
            write_and_kill(path, frames, count);
            // What the same frames give back from a file closed normally.
            const std::string closed = dir.file(std::string("closed.") + ext);
            ASSERT_TRUE(wjkit::WriteRecording(closed, std::vector<Bytes>(frames.begin(), frames.begin() + count)));
            const std::vector<Bytes> written = read_back(closed).frames;
            ASSERT_FALSE(written.empty());
            // Kept at least: up to the last key frame written.
            size_t kept = 0;
            for (size_t i = 0; i < written.size(); ++i)
                if (is_key(written[i]))
                    kept = i + 1;
            const Read r = read_back(path);
            ASSERT_EQ(r.open, 0);
            EXPECT_GE(r.frames.size(), kept);
            EXPECT_LE(r.frames.size(), written.size());
            size_t mismatches = 0;
            for (size_t i = 0; i < r.frames.size() && i < written.size(); ++i)
                mismatches += !same_frame(r.frames[i], written[i]);
            EXPECT_EQ(mismatches, 0u);
            // Timed from the first picture to the last one read back.
            EXPECT_EQ(r.range, 0);
            uint64_t last_video = 0;
            for (const Bytes& f : r.frames)
                if (!is_audio(f))
                    last_video = time_of(f);
            EXPECT_EQ(r.begin, time_of(written.front()));
            EXPECT_GE(r.end, last_video);
        }
    }
}

}  // namespace
