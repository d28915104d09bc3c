// The play library through its public header only, as the adapter uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>

#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "TestChild.h"
#include "AllocatorProbe.h"
#include "TestUtil.h"
#include "WJPlay.h"

namespace {

typedef std::vector<uint8_t> Bytes;

TEST(PlayLibrary, NullHandles)
{
    unsigned long long b = 5, e = 5;
    struct Case {
        const char* name;
        long long got, want;
    };
    const Case cases[] = {
        {"StartPlay", WJPlayStartPlay(nullptr), -1},
        {"StopPlay", WJPlayStopPlay(nullptr), -1},
        {"LocalRecordRunning", WJPlayLocalRecordRunning(nullptr), -1},
        {"GetPlayedState", WJPlayGetPlayedState(nullptr, nullptr, 1), -1},
        {"SetPlayMode", WJPlaySetPlayMode(nullptr, 3), -1},
        {"GetCurPlayedTime", static_cast<long long>(WJPlayGetCurPlayedTime(nullptr)), 0},
        {"WindowInZoomStatus", WJPlayWindowInZoomStatus(nullptr), 0},
        {"GetKeyFrameCount", WJPlayGetKeyFrameCount(nullptr), 0},
        {"GetMute_s", WJPlayGetMute_s(nullptr), 0},
        {"InputNetFrame", WJPlayInputNetFrame(nullptr, nullptr, 0), -1},
        {"OpenPlayFile", WJPlayOpenPlayFile(nullptr, "x.wf"), -1},
        {"GetPlayFileTimeRange", WJPlayGetPlayFileTimeRange(nullptr, &b, &e), -1},
        {"CapturePicture", WJPlayCapturePicture(nullptr, "x.png"), -1},
        {"DestroyPlayInstance", WJPlayDestroyPlayInstance(nullptr), 0},
        {"DestroyRecordFile", WJPlayDestroyRecordFile(nullptr), 0},
        {"RegisterSetAudioDbCallback", WJPlayRegisterSetAudioDbCallback(nullptr, nullptr, nullptr), -1},
        {"GetSDKVesion", WJPlayGetSDKVesion(nullptr), -1},
        {"RePaint", WJPlayRePaint(nullptr), 0},
        {"NSynchroRePaint", WJPlayNSynchroRePaint(nullptr), 1},
        {"RefreshImage", WJPlayRefreshImage(nullptr), -1},
        {"GetLastError", WJPlayGetLastError(), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(b, 5u);  // outputs untouched for a null handle
    WJPlayClearFlagEx(nullptr, 1);
    WJPlayRenderActualProportion(nullptr, 1);
    WJPlaySetZoomCallback(nullptr, nullptr);
}

TEST(PlayLibrary, InstanceTypesVersionAndFlags)
{
    for (unsigned type : {0u, 1u, 2u, 3u, 4u, 6u, 7u}) {
        void* h = WJPlayCreatePlayInstance(type);
        EXPECT_NE(h, nullptr) << type;
        WJPlayDestroyPlayInstance(h);
    }
    // A group (type 4) takes picture players, each in one group only.
    void* group = WJPlayCreatePlayInstance(4);
    void* other = WJPlayCreatePlayInstance(4);
    void* member = WJPlayCreatePlayInstance(0);
    EXPECT_EQ(WJPlayAddSyncPlayInstance(group, member), 0);
    EXPECT_EQ(WJPlayAddSyncPlayInstance(other, member), -1);
    EXPECT_EQ(WJPlayAddSyncPlayInstance(group, other), -1);
    EXPECT_EQ(WJPlayDelSyncPlayInstance(group, member), 0);
    EXPECT_EQ(WJPlayAddSyncPlayInstance(other, member), 0);
    WJPlayDestroyPlayInstance(member);
    WJPlayDestroyPlayInstance(other);
    WJPlayDestroyPlayInstance(group);
    for (unsigned type : {5u, 8u})
        EXPECT_EQ(WJPlayCreatePlayInstance(type), nullptr) << type;
    EXPECT_EQ(WJPlayCreatePlayInstanceEx(-1), nullptr);
    char version[32];
    std::memset(version, 'x', sizeof(version));
    ASSERT_EQ(WJPlayGetSDKVesion(version), 0);
    EXPECT_STREQ(version, "1.UV_VERSION_MINOR.2.48");
    EXPECT_EQ(version[24], 'x');
    EXPECT_EQ(WJPlaySetMaxHardwareDecodeNumber(-5), 0);
    EXPECT_EQ(WJPlayClearFlag(0), 0);
    // A live stream refuses modes; a local-file instance takes them.
    void* live = WJPlayCreatePlayInstance(2);
    EXPECT_EQ(WJPlaySetPlayMode(live, 3), -1);
    void* local = WJPlayCreatePlayInstance(0);
    EXPECT_EQ(WJPlaySetPlayModeEx(local, 17, 1), 0);
    EXPECT_EQ(WJPlayGetPlayMode(local), 1);  // not playing: the mode stays
    EXPECT_EQ(WJPlayStartDualTalk(local, nullptr), -1);  // not a talk instance
    EXPECT_EQ(WJPlayGetMute_s(local), 0);
    EXPECT_EQ(WJPlaySetPlayVolume_s(local, 80), 0);
    EXPECT_EQ(WJPlayGetPlayVolume_s(local), 80);
    WJPlayDestroyPlayInstance(live);
    WJPlayDestroyPlayInstance(local);
}

TEST(PlayLibrary, RecordFilesByExtension)
{
    wjkit::TempDir dir;
    void* upper = WJPlayCreateRecordFile(dir.file("a.AVI").c_str());
    EXPECT_NE(upper, nullptr);  // capitals: a private record file
    EXPECT_EQ(WJPlayCreateRecordFile(dir.file("noext").c_str()), nullptr);
    wjkit::VideoFrameSpec spec;
    spec.type = 'I';
    Bytes payload = {0, 0, 0, 1, 0x65, 1, 2, 3};
    int result = 0;
    // Key frames 100 ms apart over UTC midnight: the day change reads -1.
    for (int i = 0; i < 12; ++i) {
        spec.time = 1704067199500000ull + 100000ull * i;
        Bytes f = wjkit::MakeVideoFrame(spec, payload);
        const int r = WJPlayInputRecordFile(upper, reinterpret_cast<__WJ_FRAME_S__*>(f.data()),
                                            static_cast<int>(f.size()));
        if (r != 0)
            result = r;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(WJPlayInputRecordFile(upper, nullptr, 10), -1);
    EXPECT_EQ(WJPlayDestroyRecordFile(upper), 0);
}

std::atomic<int> g_end{0};
std::atomic<int> g_pictures{0};
void on_message(unsigned code, void*)
{
    if (code == 11)
        ++g_end;
}
void on_picture(const WJPlayPictureInfo* info, void*)
{
    if (info->data)
        ++g_pictures;
}

TEST(PlayLibrary, PlaysAFileToItsEndHeadless)
{
    ASSERT_EQ(WJPlayInitPlayLib(0, 0, nullptr), 0);
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp.h264"), plan);
    frames.resize(20);
    ASSERT_TRUE(wjkit::WriteRecording(dir.file("r.wf"), frames));
    void* play = WJPlayCreatePlayInstance(0);
    ASSERT_EQ(WJPlayOpenPlayFile(play, dir.file("r.wf").c_str()), 0);
    unsigned long long b = 0, e = 0;
    EXPECT_EQ(WJPlayGetPlayFileTimeRange(play, &b, &e), 0);
    EXPECT_EQ(b, plan.start_us);
    PictureCallbackParam p = {on_picture, nullptr, nullptr, 0};
    ASSERT_EQ(WJPlayRegisterPictureCallback(play, &p), 0);
    ASSERT_EQ(WJPlaySetCallbackMessageEx(play, on_message, nullptr), 0);
    ASSERT_EQ(WJPlayStartPlay(play), 0);
    ASSERT_EQ(WJPlaySetPlayModeEx(play, 19, 1), 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (g_end.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_end.load(), 1);
    EXPECT_GE(g_pictures.load(), 18);
    EXPECT_GT(WJPlayGetCurPlayedTime(play), plan.start_us);
    EXPECT_EQ(WJPlayStopPlay(play), 0);
    EXPECT_EQ(WJPlayDestroyPlayInstance(play), 0);
    EXPECT_EQ(WJPlayDeinitPlayLib(), 0);
}

std::atomic<int> g_shown_messages{0};
void on_shown_message(unsigned code, void*)
{
    if (code == 36)
        ++g_shown_messages;
}

// Waits until `done` holds, at most as long as a test waits for anything.
template <typename Done>
bool wait_until(Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The played time says 0 both before anything is played and on a picture at
// time 0: the played state tells them apart. Nothing played before the
// start and right after a seek (the picture before it is no longer the
// play's), then a picture on show with its time, 0 too. Message 36 comes
// once when asked for, at the next picture on show, and never unasked.
// Files of each container whose pictures start at 0, and one of later times.
TEST(PlayLibrary, ThePlayedStateTellsAPictureAtTimeZeroFromNothingPlayed)
{
    ASSERT_EQ(WJPlayInitPlayLib(0, 0, nullptr), 0);
    const struct {
        const char* name;
        unsigned long long start;
    } cases[] = {{"zero.wf", 0}, {"zero.avi", 0}, {"zero.mp4", 0}, {"later.wf", 1700000000000000ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wjkit::TempDir dir;
        // Three groups of 25 pictures, each a key frame first.
        ASSERT_TRUE(wjkit::WriteRecording(dir.file(c.name), wjkit::RampFrames(75, c.start)));
        void* play = WJPlayCreatePlayInstance(0);
        ASSERT_EQ(WJPlayOpenPlayFile(play, dir.file(c.name).c_str()), 0);
        unsigned long long begin = 1, end = 0;
        ASSERT_EQ(WJPlayGetPlayFileTimeRange(play, &begin, &end), 0);
        EXPECT_EQ(begin, c.start);
        PictureCallbackParam p = {on_picture, nullptr, nullptr, 0};
        ASSERT_EQ(WJPlayRegisterPictureCallback(play, &p), 0);
        ASSERT_EQ(WJPlaySetCallbackMessageEx(play, on_shown_message, nullptr), 0);
        g_shown_messages = 0;
        unsigned long long t = 5;
        EXPECT_EQ(WJPlayGetPlayedState(play, &t, 0), 0) << "nothing played before the start";
        EXPECT_EQ(t, 0u);

        // Paused from the start: its first picture stays on show.
        ASSERT_EQ(WJPlaySetPlayMode(play, 3), 0);
        ASSERT_EQ(WJPlayStartPlay(play), 0);
        ASSERT_TRUE(wait_until([&] { return WJPlayGetPlayedState(play, &t, 0) == 2; }));
        EXPECT_EQ(t, begin);
        // Into the file (each container finds a key frame of its own way
        // there), then back to the first picture, asking to be told.
        struct Seek {
            unsigned long long to;
            unsigned long long earliest, latest;  // of the picture found there
            int tell;
        };
        for (const Seek seek : {Seek{begin + 1500000, begin + 1000000, end, 0}, Seek{begin, begin, begin, 1}}) {
            const int before = g_shown_messages.load();
            ASSERT_EQ(WJPlaySetCurPlayedTime(play, seek.to), 0);
            const int right_after = WJPlayGetPlayedState(play, &t, seek.tell);
            ASSERT_TRUE(wait_until([&] { return WJPlayGetPlayedState(play, &t, 0) == 2; }));
            EXPECT_GE(t, seek.earliest);
            EXPECT_LE(t, seek.latest);
            EXPECT_EQ(WJPlayGetCurPlayedTime(play), t);
            // Asked before its picture came on show: told once, when it came.
            const int told = seek.tell && right_after < 2 ? 1 : 0;
            EXPECT_TRUE(wait_until([&] { return g_shown_messages.load() - before >= told; }));
            EXPECT_EQ(WJPlayGetPlayedState(play, nullptr, 1), 2);
            EXPECT_EQ(g_shown_messages.load() - before, told) << "right after the seek: " << right_after;
        }
        EXPECT_EQ(WJPlayStopPlay(play), 0);
        EXPECT_EQ(WJPlayGetPlayedState(play, &t, 0), 0) << "nothing played after the stop";
        EXPECT_EQ(WJPlayDestroyPlayInstance(play), 0);
    }
    EXPECT_EQ(WJPlayDeinitPlayLib(), 0);
}

std::atomic<int> g_not_written{0};
void on_record_message(unsigned code, void*)
{
    if (code == 32)
        ++g_not_written;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}


// A recording onto a disk that fills up: one message 32, at the frame that
// did not fit, and nothing written after it; the stop reports the failure and
// ends the recording all the same. Under the recording's name stays only a
// file that other players read (the MP4 file finished without its last
// frames, or a file whose end still fit), else what fit is kept under a name
// that says it is not whole.
TEST(PlayLibrary, ARecordingOntoAFullDiskEndsThereAndItsStopFails)
{
    wjkit::StreamPlan plan;
    const std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    ASSERT_EQ(frames.size(), 100u);
    for (const char* ext : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(ext);
        wjkit::TempDir dir;
        const std::string whole = dir.file(std::string("whole.") + ext);
        ASSERT_TRUE(wjkit::WriteRecording(whole, frames));
        struct stat st;
        ASSERT_EQ(::stat(whole.c_str(), &st), 0);
        const std::string clip = dir.file(std::string("clip.") + ext);
        void* play = WJPlayCreatePlayInstance(2);  // no view: frames are recorded only
        ASSERT_NE(play, nullptr);
        g_not_written = 0;
        ASSERT_EQ(WJPlaySetCallbackMessageEx(play, on_record_message, nullptr), 0);
        ASSERT_EQ(WJPlayStartlocalrecord(play, clip.c_str(), 0, 0), 0);
        int stopped = 0;
        {
            wjkit::FileSizeLimit full(static_cast<rlim_t>(st.st_size / 2));
            ASSERT_TRUE(full.active());
            EXPECT_EQ(WJPlayLocalRecordRunning(play), 1);
            for (Bytes f : frames)
                WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
            // Ended by the library: a caller told by message 32 can tell.
            EXPECT_EQ(WJPlayLocalRecordRunning(play), 0);
            unsigned long long b = 0, e = 0;
            stopped = WJPlayStoplocalrecord(play, &b, &e);
        }
        EXPECT_EQ(stopped, -1);
        EXPECT_EQ(g_not_written.load(), 1);
        EXPECT_EQ(WJPlayLocalRecordRunning(play), 0);
        unsigned long long b = 0, e = 0;
        EXPECT_EQ(WJPlayStoplocalrecord(play, &b, &e), 0) << "the recording ended with the first stop";
        EXPECT_EQ(WJPlayDestroyPlayInstance(play), 0);

        const std::string partial = dir.file(std::string("clip.partial.") + ext);
        if (std::string(ext) == "mp4")
            EXPECT_TRUE(exists(clip)) << "an MP4 file is finished without its last frames";
        if (exists(clip)) {
            const int pictures = wjkit::ProbedPictures(clip);
            EXPECT_GT(pictures, 0);
            EXPECT_LT(pictures, 100);
            EXPECT_FALSE(exists(partial));
        } else {
            const size_t kept = wjkit::PictureTimes(partial).size();
            EXPECT_GT(kept, 0u);
            EXPECT_LT(kept, 100u);
        }
    }
}

// The allocator as the host program set it up: its own threshold for blocks
// mapped on their own, or glibc's where it set none (which rises to the
// size of such a block freed). Each case runs in a process of its own, as
// the settings are the process's. What the host did before and after the
// library's start; in every case a block of 256 KiB then comes from the
// heap, as the host's setting has it. (A threshold kept lower than 256 KiB
// does not show as surely: a block above it still comes from the heap
// while the heap has room for it.)
struct AllocatorCase {
    const char* name;
    void (*before)();
    void (*after)();
};

const char kAllocatorCaseVariable[] = "WJ_TEST_ALLOCATOR_CASE";
const size_t kKiB = 1024;

// Changes of the allocator's settings made while counted (below).
std::atomic<bool> g_count_settings{false};
std::atomic<int> g_settings_changed{0};

}  // namespace

// The allocator's settings are changed at run time through mallopt only;
// this program's own takes the calls of the whole process (the play library
// included, whatever allocator the program runs on), counts them while
// asked to and passes them on.
extern "C" int mallopt(int param, int value) noexcept
{
    if (g_count_settings.load())
        ++g_settings_changed;
    using Mallopt = int (*)(int, int);
    static const Mallopt next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
    return next ? next(param, value) : 0;
}

namespace {

const size_t kProbe = 256 * kKiB;
const AllocatorCase kAllocatorCases[] = {
    {"the host's threshold of 1 MiB", [] { mallopt(M_MMAP_THRESHOLD, 1024 * kKiB); }, nullptr},
    {"glibc's threshold, risen before the start", [] { wjkit::TakeAndFree(1024 * kKiB); }, nullptr},
    {"glibc's threshold, rising after the start", nullptr, [] { wjkit::TakeAndFree(1024 * kKiB); }},
};

// Run only as a child of TheStartLeavesTheAllocatorAsTheHostSetItUp, once
// per case.
TEST(PlayLibraryChild, DISABLED_StartsUnderTheHostsAllocator)
{
    const char* asked = std::getenv(kAllocatorCaseVariable);
    ASSERT_NE(asked, nullptr);
    const std::string text = asked;
    const size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos);
    const AllocatorCase& c = kAllocatorCases[std::strtoul(text.c_str(), nullptr, 10)];
    // Beyond any threshold glibc sets by itself: mapped, unless the
    // allocator is another one (a sanitizer's), whose blocks show nothing.
    const bool glibcs = wjkit::MappedOnItsOwn(64 * 1024 * kKiB);
    if (c.before)
        c.before();
    g_count_settings = true;
    ASSERT_EQ(WJPlayInitPlayLib(0, 0, nullptr), 0);
    g_count_settings = false;
    EXPECT_EQ(g_settings_changed.load(), 0) << "the start changed the allocator's settings";
    if (c.after)
        c.after();
    if (glibcs)
        EXPECT_FALSE(wjkit::MappedOnItsOwn(kProbe));
    else
        wjkit::WriteChildReason(text.substr(colon + 1), "the allocator is not glibc's: its blocks show nothing");
}

// The library's start leaves the allocator's settings to the host: it makes
// no change to them, and a block that the host's settings keep in the heap
// stays there after the start (seen on glibc's allocator only).
TEST(PlayLibrary, TheStartLeavesTheAllocatorAsTheHostSetItUp)
{
    for (size_t i = 0; i < sizeof(kAllocatorCases) / sizeof(kAllocatorCases[0]); ++i) {
        SCOPED_TRACE(kAllocatorCases[i].name);
        std::string why;
        const int status = wjkit::RunTestChildWithReason(
            "PlayLibraryChild.DISABLED_StartsUnderTheHostsAllocator", kAllocatorCaseVariable,
            [i](const std::string& reason_file) { return std::to_string(i) + ":" + reason_file; }, 0, &why);
        EXPECT_EQ(status, 0);
        if (!why.empty())
            RecordProperty("blocks", why);
    }
}

// Nor does a play change the allocator's settings: an instance made,
// playing to its end a file with a frame larger than its first frame
// buffer, stopped and destroyed, and the library's end, make no mallopt
// call.
std::atomic<int> g_counted_play_end{0};
void on_counted_play_message(unsigned code, void*)
{
    if (code == 11)  // the end of the file
        ++g_counted_play_end;
}

TEST(PlayLibrary, APlayLeavesTheAllocatorSettingsAlone)
{
    g_counted_play_end = 0;
    wjkit::TempDir dir;
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp.h264"), plan);
    frames.resize(20);
    wjkit::PadWithFiller(frames[5], 3u << 20);
    ASSERT_TRUE(wjkit::WriteRecording(dir.file("r.wf"), frames));
    // Counted from here to the end of the test, however it ends.
    struct Counting {
        Counting()
        {
            g_settings_changed = 0;
            g_count_settings = true;
        }
        ~Counting() { g_count_settings = false; }
    } counting;
    ASSERT_EQ(WJPlayInitPlayLib(0, 0, nullptr), 0);
    void* play = WJPlayCreatePlayInstance(0);
    ASSERT_EQ(WJPlayOpenPlayFile(play, dir.file("r.wf").c_str()), 0);
    PictureCallbackParam p = {on_picture, nullptr, nullptr, 0};
    ASSERT_EQ(WJPlayRegisterPictureCallback(play, &p), 0);
    ASSERT_EQ(WJPlaySetCallbackMessageEx(play, on_counted_play_message, nullptr), 0);
    ASSERT_EQ(WJPlayStartPlay(play), 0);
    ASSERT_EQ(WJPlaySetPlayModeEx(play, 19, 1), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (g_counted_play_end.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_counted_play_end.load(), 1);
    EXPECT_EQ(WJPlayStopPlay(play), 0);
    EXPECT_EQ(WJPlayDestroyPlayInstance(play), 0);
    EXPECT_EQ(WJPlayDeinitPlayLib(), 0);
    EXPECT_EQ(g_settings_changed.load(), 0) << "a play changed the allocator's settings";
}

// A frame the recording's file refuses for what it is (a picture without a
// start code, a sound pack too short to hold anything) is
// left out: message 32 once, and the recording goes on with the frames after
// it, still running, and its stop succeeds.
TEST(PlayLibrary, AFrameRefusedForWhatItIsIsLeftOutAndTheRecordingGoesOn)
{
    wjkit::StreamPlan plan;
    const std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("h264.h264"), plan);
    ASSERT_EQ(frames.size(), 100u);
    const size_t at = 30;  // a picture between two key frames
    ASSERT_EQ(wjkit::Head(frames[at])->FrameType, 'P');
    // The picture at `at` with another payload, in its place in the stream.
    auto picture = [&](const uint8_t* payload, size_t size) {
        const __WJ_FRAME_S__* h = wjkit::Head(frames[at]);
        wjkit::VideoFrameSpec v;
        v.frame_no = h->FrameNo;
        v.time = h->Time;
        v.pts = h->Pts;
        return wjkit::MakeVideoFrame(v, payload, size);
    };
    wjkit::AudioFrameSpec audio;
    audio.time = wjkit::Head(frames[at])->Time;
    audio.pack_len = 4;  // as long as a pack head: no sound behind it
    audio.pack_heads = false;
    const uint8_t tone[16] = {};
    // Four packs, each a pack head alone.
    Bytes heads_alone = wjkit::MakeAudioFrame(audio, tone, sizeof(tone));
    for (size_t p = WJ_FRAME_HEAD_LEN; p < heads_alone.size(); p += 4)
        wj_audio_write_pack_head(heads_alone.data() + p, 4);
    const uint8_t noStartCode[6] = {0x41, 0x9a, 0x02, 0x03, 0x04, 0x05};
    struct Case {
        const char* ext;
        const char* what;
        Bytes frame;
        bool replaces;  // the picture at `at`, else put in before it
    };
    const Case cases[] = {
        {"mp4", "a picture without a start code", picture(noStartCode, sizeof(noStartCode)), true},
        {"avi", "packs of a pack head alone", heads_alone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + ": " + c.what);
        wjkit::TempDir dir;
        const std::string clip = dir.file(std::string("clip.") + c.ext);
        void* play = WJPlayCreatePlayInstance(2);  // no view: frames are recorded only
        ASSERT_NE(play, nullptr);
        g_not_written = 0;
        ASSERT_EQ(WJPlaySetCallbackMessageEx(play, on_record_message, nullptr), 0);
        ASSERT_EQ(WJPlayStartlocalrecord(play, clip.c_str(), 0, 0), 0);
        for (size_t i = 0; i < frames.size(); ++i) {
            Bytes f = i == at && c.replaces ? c.frame : frames[i];
            if (i == at && !c.replaces) {
                Bytes bad = c.frame;
                WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(bad.data()), static_cast<int>(bad.size()));
            }
            WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
            if (i == at) {
                EXPECT_EQ(g_not_written.load(), 1) << "the frame was not refused";
                EXPECT_EQ(WJPlayLocalRecordRunning(play), 1);
            }
        }
        EXPECT_EQ(WJPlayLocalRecordRunning(play), 1);
        unsigned long long b = 0, e = 0;
        EXPECT_EQ(WJPlayStoplocalrecord(play, &b, &e), 0);
        EXPECT_EQ(WJPlayLocalRecordRunning(play), 0);
        EXPECT_EQ(g_not_written.load(), 1);
        EXPECT_EQ(WJPlayDestroyPlayInstance(play), 0);
        // Every picture of the stream but the one left out, after it too.
        const std::vector<unsigned long long> times = wjkit::PictureTimes(clip);
        EXPECT_EQ(times.size(), c.replaces ? 99u : 100u);
        if (!times.empty())
            EXPECT_EQ(times.back(), wjkit::Head(frames.back())->Time);
    }
}

}  // namespace
