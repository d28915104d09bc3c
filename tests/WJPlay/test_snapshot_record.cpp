// Snapshots of the picture on screen in every format, and local recording:
// size limits, day changes, switches, the first key frame's picture.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "FileSizeLimit.h"
#include "ImageDecode.h"
#include "LocalFilePlay.h"
#include "PlayFileSource.h"
#include "PlayHarness.h"
#include "RerunInChild.h"
#include "SnapshotCases.h"
#include "WJPrivateRecordFile.h"
#include "WJTiming.h"
#include "WaitLimit.h"

namespace {

using namespace wjtest;

std::vector<Bytes> orange_frames(size_t n)
{
    wjkit::StreamPlan plan;
    plan.width = 320;
    plan.height = 240;
    plan.start_us = kT0;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("orange.h264"), plan);
    frames.resize(std::min(n, frames.size()));
    return frames;
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        orange_ = wjkit::ReadFileBytes(wjkit::FixturePath("orange.rgb"));
        ASSERT_TRUE(wjkit::WriteRecording(dir_.file("orange.wf"), orange_frames(30)));
    }
    // Plays the orange clip and pauses on a picture.
    void PlayAndPause(CLocalFilePlay& play, PictureLog& log)
    {
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, dir_.file("orange.wf")));
        ASSERT_TRUE(log.WaitDistinct(2));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
    }
    // Whether the bytes of a file hold a picture of the orange clip's size
    // (320 x 240), read as `decode` reads the format it was saved in.
    static std::function<bool(const std::string&)> PictureOfTheClip(bool (*decode)(const Bytes&, wjkit::RgbPicture*))
    {
        return [decode](const std::string& bytes) {
            wjkit::RgbPicture p;
            return decode(Bytes(bytes.begin(), bytes.end()), &p) && p.width == 320 && p.height == 240;
        };
    }
    void ExpectOrange(const wjkit::RgbPicture& p, const char* what)
    {
        ASSERT_EQ(p.width, 320) << what;
        ASSERT_EQ(p.height, 240) << what;
        const uint8_t* px = &p.rgb[(120 * 320 + 160) * 3];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], orange_[c], 4) << what << " channel " << c;
    }
    wjkit::TempDir dir_;
    Bytes orange_;
};

TEST_F(Snapshot, EveryFormatByExtensionDecodesToThePicture)
{
    PictureLog log;
    CLocalFilePlay play;
    EXPECT_EQ(play.CapturePicture(dir_.file("early.png").c_str()), -1);  // nothing shown yet
    PlayAndPause(play, log);
    wjkit::RgbPicture p;

    ASSERT_EQ(play.CapturePicture(dir_.file("s.png").c_str()), 0);
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(dir_.file("s.png")), &p));
    ExpectOrange(p, "png");

    ASSERT_EQ(play.CapturePicture(dir_.file("s.bmp").c_str()), 0);
    Bytes bmp = wjkit::ReadFileBytes(dir_.file("s.bmp"));
    EXPECT_EQ(bmp.size(), 320u * 240 * 3 + 54);
    ASSERT_TRUE(wjkit::DecodeBmp(bmp, &p));
    ExpectOrange(p, "bmp");

    for (const char* name : {"s.jp2", "s.BMP", "noextension"}) {
        ASSERT_EQ(play.CapturePicture(dir_.file(name).c_str()), 0) << name;
        ASSERT_TRUE(wjkit::DecodeJp2File(dir_.file(name), &p)) << name;
        ExpectOrange(p, name);
    }

    ASSERT_EQ(play.CapturePicture(dir_.file("s.rgb24").c_str()), 0);
    Bytes raw = wjkit::ReadFileBytes(dir_.file("s.rgb24"));
    ASSERT_EQ(raw.size(), 320u * 240 * 3);
    const uint8_t* px = &raw[(120 * 320 + 160) * 3];  // B, G, R as in BMP
    EXPECT_NEAR(px[2], orange_[0], 4);
    EXPECT_NEAR(px[0], orange_[2], 4);

    ASSERT_EQ(play.CapturePicture(dir_.file("s.yuv420").c_str()), 0);
    EXPECT_EQ(wjkit::ReadFileBytes(dir_.file("s.yuv420")).size(), 320u * 240 * 3 / 2);
    play.StopPlay();
}

struct Buffered {
    Bytes data;
    int format = -1;
    static void On(unsigned char* d, unsigned n, int format, void* user)
    {
        Buffered* b = static_cast<Buffered*>(user);
        b->data.assign(d, d + n);
        b->format = format;
    }
};

TEST_F(Snapshot, ToABufferAndOnTheNextDrawnPicture)
{
    PictureLog log;
    CLocalFilePlay play;
    PlayAndPause(play, log);
    Buffered buf;
    ASSERT_EQ(play.CapturePictureBuf(&Buffered::On, &buf, 1), 0);
    EXPECT_EQ(buf.format, 1);
    wjkit::RgbPicture p;
    ASSERT_TRUE(wjkit::DecodePng(buf.data, &p));
    ExpectOrange(p, "buffer");

    // Served by the next picture the render step draws, not by the fallback
    // after the wait (made longer than any busy machine needs for a picture).
    const std::string path = dir_.file("ex.png");
    _CapturePictureParamEx_ param = {path.c_str()};
    const unsigned saved_wait = wj_timing().capture_wait_ms;
    wj_timing().capture_wait_ms = 4 * wjkit::kEventLimitMs;
    const auto start = Clock::now();
    ASSERT_EQ(play.CapturePictureEx(&param), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(wjkit::kEventLimitMs));
    wj_timing().capture_wait_ms = saved_wait;
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(path), &p));
    ExpectOrange(p, "on the next picture");
    std::string long_path(300, 'x');
    _CapturePictureParamEx_ too_long = {long_path.c_str()};
    EXPECT_EQ(play.CapturePictureEx(&too_long), -1);
    play.StopPlay();
}

// Every capture call that writes a path, in every format: on a disk without
// room for the picture an older file of the path stays as it was, and
// nothing is left beside it (before, a PNG or JPEG 2000 file was removed and
// a BMP or raw one left cut short).
TEST_F(Snapshot, OnAFullDiskAnOlderFileIsKept)
{
    PictureLog log;
    CLocalFilePlay play;
    PlayAndPause(play, log);
    const Bytes older = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    const struct {
        const char* name;
        std::function<int(const std::string&)> capture;
    } calls[] = {{"CapturePicture", [&](const std::string& path) { return play.CapturePicture(path.c_str()); }},
                 {"CapturePictureEx", [&](const std::string& path) {
                      _CapturePictureParamEx_ param = {path.c_str()};
                      return play.CapturePictureEx(&param);
                  }}};
    for (const auto& call : calls) {
        for (const char* name : {"s.png", "s.jpg", "s.jp2", "s.bmp", "s.rgb24", "s.yuv420", "noextension"}) {
            SCOPED_TRACE(std::string(call.name) + " " + name);
            wjkit::TempDir folder;
            const std::string path = folder.file(name);
            ASSERT_TRUE(wjkit::WriteFileBytes(path, older));
            {
                // Room for the older picture, not for a new one.
                wjkit::FileSizeLimit full(64);
                ASSERT_TRUE(full.active());
                EXPECT_EQ(call.capture(path), -1);
            }
            EXPECT_TRUE(wjkit::ReadFileBytes(path) == older) << "the older picture is kept";
            EXPECT_EQ(wjkit::NamesIn(folder.path()), std::vector<std::string>{name});
        }
    }
    play.StopPlay();
}

// Every errno of every step of the picture's file, as the capture call
// answers it: an older file keeps its bytes wherever the picture is not
// written whole (before, lack of room for a new file beside it, at its
// creation or its renaming, had the picture written over the older file,
// which was lost).
TEST_F(Snapshot, EveryErrnoOfTheFileAsTheCaptureAnswers)
{
    PictureLog log;
    CLocalFilePlay play;
    PlayAndPause(play, log);
    wjkit::RunSnapshotFaultRows([&](const std::string& path) { return play.CapturePicture(path.c_str()) == 0; },
                                PictureOfTheClip(wjkit::DecodePng), "shot.png");
    play.StopPlay();
}

// A disk filled up for real (a small disk of its own; skipped where none
// can be made here, with the reason): a full inode table fails the capture
// as a full disk does, and an older file keeps its bytes (before, it was
// written over, and lost where no block was left either).
TEST_F(Snapshot, OnARealFullDiskOrInodeTableAnOlderFileIsKept)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(wjkit::kSnapshotDiskBytes, wjkit::kSnapshotDiskInodes);
        return;
    }
    PictureLog log;
    CLocalFilePlay play;
    PlayAndPause(play, log);
    // A BMP file: more than the page of the older file.
    wjkit::RunSnapshotDiskRows([&](const std::string& path) { return play.CapturePicture(path.c_str()) == 0; },
                               PictureOfTheClip(wjkit::DecodeBmp), "shot.bmp");
    play.StopPlay();
}

// A writable file bound over a path in a folder whose mount is read-only
// (containers bind single files so) is saved over in place (before, the
// capture answered -1 there); a file of the read-only mount itself, or a
// name nothing has there, is refused with the older bytes kept. On real
// mounts, made in a namespace of the test's own (skipped, with the reason,
// where none can be made here).
TEST_F(Snapshot, AFileBoundOverAPathOfAReadOnlyMountIsSaved)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(wjkit::kSnapshotReadOnlyDiskBytes);
        return;
    }
    PictureLog log;
    CLocalFilePlay play;
    PlayAndPause(play, log);
    wjkit::RunSnapshotReadOnlyMountRows([&](const std::string& path) { return play.CapturePicture(path.c_str()) == 0; },
                                        PictureOfTheClip(wjkit::DecodePng), "shot.png");
    play.StopPlay();
}

// An ordinary user saves a picture where the file of its name could always
// be written: over a writable file in a folder of root's that the user may
// not write, and over a world-writable file of the folder's owner in a
// shared folder with the sticky bit (as /tmp). The file keeps its owner.
TEST_F(Snapshot, AnOrdinaryUserSavesOverFilesInFoldersOfOthers)
{
    constexpr uid_t kUser = 4242, kFolderOwner = 4343;
    const char* const names[] = {"s.bmp", "s.jpg", "s.png"};  // as listed
    const struct {
        const char* name;
        uid_t owner;  // of the folder and its files
        mode_t mode;  // of the folder
    } folders[] = {{"locked", 0, 0755}, {"shared", kFolderOwner, 01777}};
    if (!wjkit::OtherUserFolder().empty()) {
        // The child: played as root, saved as the user.
        PictureLog log;
        CLocalFilePlay play;
        PlayAndPause(play, log);
        wjkit::BecomeOtherUser({dir_.path()});
        for (const auto& f : folders)
            for (const char* name : names) {
                const std::string path = wjkit::OtherUserFolder() + "/" + f.name + "/" + name;
                EXPECT_EQ(play.CapturePicture(path.c_str()), 0) << path;
            }
        play.StopPlay();
        return;
    }
    wjkit::TempDir base;
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    for (const auto& f : folders)
        ASSERT_EQ(wjkit::MakeFolderOf(base.file(f.name), f.owner, f.mode, {std::begin(names), std::end(names)}, "old"),
                  "");
    if (!wjkit::RerunAsOtherUser(kUser, kUser, base.path()))
        return;
    for (const auto& f : folders) {
        const std::string folder = base.file(f.name);
        for (const char* name : names) {
            SCOPED_TRACE(std::string(f.name) + "/" + name);
            const std::string path = folder + "/" + name;
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, f.owner) << "the file keeps its owner";
            wjkit::RgbPicture p;
            const std::string ext = std::strrchr(name, '.') + 1;
            if (ext == "png")
                ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(path), &p));
            else if (ext == "bmp")
                ASSERT_TRUE(wjkit::DecodeBmp(wjkit::ReadFileBytes(path), &p));
            else
                ASSERT_TRUE(wjkit::DecodeJp2File(path, &p));
            ExpectOrange(p, name);
        }
        EXPECT_EQ(wjkit::NamesIn(folder), std::vector<std::string>(std::begin(names), std::end(names)));
    }
}

// ------------------------------------------------------------- recording

// Synthetic frames: an 'I' every `gop` frames, `size` bytes each, 40 ms apart.
std::vector<Bytes> synthetic(size_t count, size_t gop, size_t size, unsigned long long start_us)
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < count; ++i) {
        wjkit::VideoFrameSpec spec;
        spec.type = i % gop == 0 ? 'I' : 'P';
        spec.frame_no = static_cast<uint32_t>(i);
        spec.time = start_us + i * 40000;
        spec.pts = i * 40000;
        Bytes payload(size, static_cast<uint8_t>(i));
        payload[0] = payload[1] = payload[2] = 0;
        payload[3] = 1;
        out.push_back(wjkit::MakeVideoFrame(spec, payload));
    }
    return out;
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Frames of a recording file: types in order.
std::string types_in(const std::string& path)
{
    CWJPrivateRecordFile f;
    if (f.Open(path.c_str(), true, nullptr, false, nullptr) != 0)
        return "?";
    std::string types;
    Bytes buf(1 << 20);
    for (;;) {
        int len = static_cast<int>(buf.size());
        if (f.ReadFrame(buf.data(), len) != 0)
            break;
        types += static_cast<char>(buf[4]);
    }
    return types;
}

struct DayCalls {
    std::atomic<int> calls{0};
    std::atomic<int> code{-1};
    static void On(unsigned code, void* user)
    {
        DayCalls* d = static_cast<DayCalls*>(user);
        d->code = static_cast<int>(code);
        d->calls++;
    }
};

TEST(LocalRecord, SplitsAtTheSizeLimitWithoutReplacingEarlierFiles)
{
    wjkit::TempDir dir;
    // A folder with a dot: names come from the file name only.
    const std::string folder = dir.file("rec.d");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    CNetStreamPlay play;  // no view, no callback: frames are recorded only
    // From 23:59:58 UTC: splits every 0.8 s, two of them in one second.
    const unsigned long long start = 1704067198000000ull;
    WJFILE_INFO_EX info = {nullptr, nullptr, 1, nullptr};
    const std::string path = folder + "/clip.wf";
    info.record_path = path.c_str();
    ASSERT_EQ(play.StartlocalrecordFileEx(&info), 0);
    WJFILE_INFO_EX again = {info.record_path, nullptr, 0, nullptr};
    EXPECT_EQ(play.StartlocalrecordFileEx(&again), 0);  // changes nothing: the limit stays
    play.SetPlayMode(WJ_MODE_RESTART, 0);               // no effect on the recording either
    for (Bytes& f : synthetic(100, 10, 60000, start))
        ASSERT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())), 0);
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(play.StopLocalRecord(b, e), 0);

    std::vector<std::string> names = files_in(folder);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "clip.wf");
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_EQ(names[i].rfind("clip_2023-12-31-23-59-", 0) == 0 || names[i].rfind("clip_2024-01-01-00-00-", 0) == 0,
                  true)
            << names[i];
    // Every file begins with a key frame and reads back whole.
    size_t frames = 0;
    for (const std::string& n : names) {
        const std::string types = types_in(folder + "/" + n);
        ASSERT_FALSE(types.empty()) << n;
        EXPECT_EQ(types[0], 'I') << n;
        frames += types.size();
    }
    EXPECT_EQ(frames, 100 + names.size() - 1);  // each split 'I' ends one file and begins the next
}

TEST(LocalRecord, DayChangeIsReportedAndTheFileGoesOn)
{
    wjkit::TempDir dir;
    CNetStreamPlay play;
    DayCalls day;
    play.SetCrossDayCallbackMessageEx(&DayCalls::On, &day);
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    const std::string path = dir.file("day.wf");
    info.record_path = path.c_str();
    ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
    // Key frames only, from 23:59:59.6 UTC over midnight.
    for (Bytes& f : synthetic(30, 1, 100, 1704067199600000ull))
        play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(play.StopLocalRecord(b, e), 0);
    EXPECT_EQ(day.calls.load(), 1);
    EXPECT_EQ(day.code.load(), 0);
    EXPECT_EQ(types_in(path).size(), 30u);
    EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

TEST(LocalRecord, FirstKeyFramePictureSwitchesAndStops)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::TempDir dir;
    CNetStreamPlay play;
    unsigned long long b = 7, e = 7;
    EXPECT_EQ(play.StopLocalRecord(b, e), 0);  // nothing recorded: untouched
    EXPECT_EQ(b, 7u);
    const std::string rec = dir.file("first.wf"), pic = dir.file("first.png");
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = rec.c_str();
    info.picture_path = pic.c_str();
    std::vector<Bytes> frames = RampFrames(60);
    // Three frames wait in the queue before the recording starts.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data()),
                                     static_cast<int>(frames[i].size())),
                  0);
    ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
    ASSERT_EQ(play.SwitchRecordFile(dir.file("second.wf").c_str(), 1), 0);
    EXPECT_EQ(play.SwitchRecordFile(dir.file("third.wf").c_str(), 1), -1);  // one switch at a time
    for (size_t i = 4; i < frames.size(); ++i)
        play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data()), static_cast<int>(frames[i].size()));
    ASSERT_EQ(play.StopLocalRecord(b, e), 0);
    // The queued 'P' frames could not begin a file; the switch waited for the
    // key frame at 1 s.
    EXPECT_EQ(types_in(rec), "?");
    std::string second = types_in(dir.file("second.wf"));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], 'I');
    // The picture waits for the first key frame written: the switch's.
    wjkit::RgbPicture p;
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(pic), &p));
    EXPECT_NEAR(p.rgb[(32 * 64 + 32) * 3], RampLuma(25), 4);
}

TEST(LocalRecord, PictureOfTheFirstKeyFrame)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::TempDir dir;
    CNetStreamPlay play;
    const std::string rec = dir.file("r.wf"), pic = dir.file("r.png");
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = rec.c_str();
    info.picture_path = pic.c_str();
    ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
    for (Bytes& f : RampFrames(30))
        play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(play.StopLocalRecord(b, e), 0);
    EXPECT_EQ(b, kT0);
    EXPECT_EQ(e, kT0 + 29 * 40000ull);  // the last frame
    EXPECT_EQ(types_in(rec).size(), 30u);
    wjkit::RgbPicture p;
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(pic), &p));
    EXPECT_NEAR(p.rgb[(32 * 64 + 32) * 3], RampLuma(0), 4);
}

TEST(LocalRecord, ARecordingNeverReplacesAFileOnDisk)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const char* name : {"r.wf", "r.avi", "r.mp4"}) {
        wjkit::TempDir dir;
        const std::string rec = dir.file(name), pic = dir.file("r.png");
        // A recording of that name is on disk: the start is refused, the file kept.
        ASSERT_TRUE(wjkit::WriteFileBytes(rec, earlier));
        CNetStreamPlay play;
        WJFILE_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.record_path = rec.c_str();
        info.picture_path = pic.c_str();
        EXPECT_EQ(play.StartlocalrecordFile(&info), -1) << name;
        WJFILE_INFO_EX ex = {rec.c_str(), pic.c_str(), 0, nullptr};
        EXPECT_EQ(play.StartlocalrecordFileEx(&ex), -1) << name;
        EXPECT_EQ(wjkit::ReadFileBytes(rec), earlier) << name;
        // Only its picture is on disk: the recording is made, the picture kept.
        ASSERT_EQ(::unlink(rec.c_str()), 0);
        ASSERT_TRUE(wjkit::WriteFileBytes(pic, earlier));
        ASSERT_EQ(play.StartlocalrecordFile(&info), 0) << name;
        for (Bytes& f : RampFrames(30))
            play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
        unsigned long long b = 0, e = 0;
        ASSERT_EQ(play.StopLocalRecord(b, e), 0);
        EXPECT_EQ(wjkit::PictureTimes(rec).size(), 30u) << name;
        EXPECT_EQ(wjkit::ReadFileBytes(pic), earlier) << name;
    }
}

TEST(LocalRecord, AFilePlaysClipRunsFromTheKeyFrameBeforeThePressToThePictureAtTheRelease)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    // The ramp: a key frame every 25 pictures (1 s), 25 pictures a second.
    struct Case {
        const char* source;  // written here (the container by its extension), or a fixture
        bool fixture;
        const char* clip;
        bool b_frames;  // stored in decode order: pictures sorted by time are the order shown
    };
    const Case cases[] = {{"ramp.wf", false, "clip.wf", false},
                          {"ramp.avi", false, "clip.avi", false},
                          {"ramp.mp4", false, "clip.mp4", false},
                          {"mp4r_ramp.mp4", true, "foreign_clip.mp4", false},
                          {"bf_ramp.mp4", true, "bf_clip.wf", true},
                          {"bf_ramp_frag.mp4", true, "bf_clip.mp4", true},
                          {"bf_ramp.mp4", true, "bf_clip.avi", true}};
    for (const Case& c : cases) {
        wjkit::TempDir dir;
        const std::string source = c.fixture ? wjkit::FixturePath(c.source) : dir.file(c.source);
        if (!c.fixture)
            ASSERT_TRUE(wjkit::WriteRecording(source, RampFrames(100))) << c.source;
        std::vector<unsigned long long> pictures = wjkit::PictureTimes(source);
        if (c.b_frames)
            std::sort(pictures.begin(), pictures.end());
        ASSERT_GE(pictures.size(), 100u) << c.source;
        const unsigned long long first = pictures.front();
        CLocalFilePlay play;
        PictureLog log;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, source)) << c.source;
        // Pressed on a picture in the second key frame's group, paused there:
        // the play has read far beyond it.
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= first + 33 * 40000ull; })) << c.source;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        const unsigned long long pressed = play.GetCurPlayedTime();
        const std::string clip = dir.file(c.clip);
        WJFILE_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.record_path = clip.c_str();
        ASSERT_EQ(play.StartlocalrecordFile(&info), 0) << c.source;
        // A second start keeps the recording that runs.
        const std::string other = dir.file(std::string("other_") + c.clip);
        WJFILE_INFO_EX again = {other.c_str(), nullptr, 0, nullptr};
        EXPECT_EQ(play.StartlocalrecordFileEx(&again), 0) << c.source;
        EXPECT_TRUE(wjkit::ReadFileBytes(other).empty()) << c.source;
        // Released on a picture a group later, paused again.
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 0), 0);
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= pressed + 30 * 40000ull; })) << c.source;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        const unsigned long long released = play.GetCurPlayedTime();
        ASSERT_LT(released, pictures.back()) << c.source << ": the play must not reach the end";
        unsigned long long b = 0, e = 0;
        ASSERT_EQ(play.StopLocalRecord(b, e), 0);

        const unsigned long long key = first + (pressed - first) / 40000 / 25 * 25 * 40000;
        std::vector<unsigned long long> recorded = wjkit::PictureTimes(clip);
        if (c.b_frames)
            std::sort(recorded.begin(), recorded.end());
        ASSERT_FALSE(recorded.empty()) << c.source;
        EXPECT_EQ(recorded.front(), key) << c.source << ": pressed at " << (pressed - first) / 40000;
        EXPECT_EQ(recorded.back(), released) << c.source << ": released at " << (released - first) / 40000;
        // Every picture in between, once.
        std::vector<unsigned long long> expected;
        for (unsigned long long t : pictures)
            if (t >= key && t <= released)
                expected.push_back(t);
        EXPECT_EQ(recorded, expected) << c.source;
        // An AVI clip of a file other players read says the source's frame
        // rate in its header (within the header's microsecond a frame).
        const double source_rate = wjkit::ProbedFrameRate(source, "avg_frame_rate");
        if (std::string(c.clip).find(".avi") != std::string::npos && source_rate > 0) {
            for (const char* field : {"r_frame_rate", "avg_frame_rate"})
                EXPECT_NEAR(wjkit::ProbedFrameRate(clip, field), source_rate, 0.001) << c.source << " " << field;
        }
        if (c.b_frames) {
            // Played, the clip shows those pictures and no other: a picture
            // stored before the last one shown but shown after it is there
            // for decoding only.
            play.StopPlay();
            PictureLog clip_log;
            CLocalFilePlay clip_play;
            std::vector<Shown> clip_pictures;
            ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(clip_play, clip_log, clip, &clip_pictures)) << c.clip;
            std::vector<unsigned long long> shown;
            for (const Shown& p : clip_pictures) {
                shown.push_back(p.time);
                EXPECT_NEAR(p.luma, RampLuma(static_cast<int>((p.time - first) / 40000)), 4) << c.clip;
            }
            EXPECT_EQ(shown, expected) << c.clip;
        }
    }
}

// Records a clip of the file `play` shows, paused, into `clip`: started on
// the picture on show, played on until a picture at `until` or later is
// shown, paused there and ended. *released: the picture at the release,
// which must come before `last`, the file's last picture.
void RecordClipUntil(CLocalFilePlay& play, PictureLog& log, const std::string& clip, unsigned long long until,
                     unsigned long long last, unsigned long long* released)
{
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = clip.c_str();
    ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 0), 0);
    ASSERT_TRUE(log.WaitUntil([&] { return log.Distinct().back().time >= until; }));
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
    log.SettledDistinct();
    *released = play.GetCurPlayedTime();
    ASSERT_LT(*released, last) << "the play must not reach the end";
    unsigned long long b = 0, e = 0;
    ASSERT_EQ(play.StopLocalRecord(b, e), 0);
    play.StopPlay();
}

// The clip holds the pictures of the file (`pictures`, sorted) up to the
// one at the release, each once; those pictures are returned.
std::vector<unsigned long long> ExpectClipUpTo(const std::string& clip,
                                               const std::vector<unsigned long long>& pictures,
                                               unsigned long long released)
{
    std::vector<unsigned long long> expected;
    for (unsigned long long t : pictures)
        if (t <= released)
            expected.push_back(t);
    std::vector<unsigned long long> recorded = wjkit::PictureTimes(clip);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, expected);
    return expected;
}

// A foreign file cut between key frames starts with the key frame before
// the cut, decoded but not shown: a clip pressed in its first picture group
// runs from that key frame (the pictures before the cut kept to be decoded
// only) to the picture at the release, and shows exactly the pictures seen.
TEST(LocalRecord, AClipOfACutFilesFirstGroupRunsFromItsHiddenKeyFrame)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const std::string source = wjkit::FixturePath("bf_cut.mp4");
    std::vector<unsigned long long> pictures = wjkit::PictureTimes(source);
    std::sort(pictures.begin(), pictures.end());
    ASSERT_EQ(pictures.size(), 67u);
    ASSERT_EQ(pictures.front(), 0u);
    for (const char* name : {"clip.wf", "clip.avi", "clip.mp4"}) {
        SCOPED_TRACE(name);
        wjkit::TempDir dir;
        CLocalFilePlay play;
        PictureLog log;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, source));
        // Pressed before the first key frame shown (at 0.68 s), paused there
        // (played slowly up to there, so that the pause comes in time).
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_SLOW16, 0), 0);
        ASSERT_TRUE(log.WaitUntil([&] {
            return !log.Distinct().empty() && log.Distinct().back().time >= 2 * 40000ull;
        }));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        const unsigned long long pressed = play.GetCurPlayedTime();
        ASSERT_LT(pressed, 680000u);
        const std::string clip = dir.file(name);
        unsigned long long released = 0;
        ASSERT_NO_FATAL_FAILURE(
            RecordClipUntil(play, log, clip, pressed + 25 * 40000ull, pictures.back(), &released));
        const std::vector<unsigned long long> expected = ExpectClipUpTo(clip, pictures, released);

        PictureLog clip_log;
        CLocalFilePlay clip_play;
        std::vector<Shown> clip_pictures;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(clip_play, clip_log, clip, &clip_pictures));
        std::vector<unsigned long long> shown;
        for (const Shown& p : clip_pictures) {
            shown.push_back(p.time);
            // The cut is 1.32 s into the ramp.
            EXPECT_NEAR(p.luma, RampLuma(static_cast<int>((p.time + 1320000) / 40000)), 4) << p.time;
        }
        EXPECT_EQ(shown, expected);
    }
}

// A clip pressed while a file's first picture is on show runs from that
// picture to the picture at the release, in every container and also where
// the file's times start at 0 (MP4, AVI, a file cut between key frames):
// before, a picture at time 0 counted as nothing on show, and the clip began
// at a later key frame with whatever the play had read ahead.
TEST(LocalRecord, AClipPressedOnAFilesFirstPictureRunsFromIt)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* source;  // written here (the container by its extension), or a fixture
        bool fixture;
        const char* clip;
    } cases[] = {{"ramp.wf", false, "clip.wf"},           {"ramp.avi", false, "clip.avi"},
                 {"ramp.mp4", false, "clip.mp4"},         {"mp4r_ramp.mp4", true, "clip.mp4"},
                 {"bf_ramp.mp4", true, "clip.wf"},        {"bf_ramp_frag.mp4", true, "clip.mp4"},
                 {"bf_cut.mp4", true, "clip.avi"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into " + c.clip);
        wjkit::TempDir dir;
        const std::string source = c.fixture ? wjkit::FixturePath(c.source) : dir.file(c.source);
        if (!c.fixture)
            ASSERT_TRUE(wjkit::WriteRecording(source, RampFrames(100)));
        CLocalFilePlay play;
        PictureLog log;
        // Paused, then set back to the start: the first picture is on show.
        std::vector<unsigned long long> pictures;
        ASSERT_NO_FATAL_FAILURE(PauseAtTheFirstPicture(play, log, source, pictures));
        ASSERT_GE(pictures.size(), 60u);
        ASSERT_EQ(log.Distinct().back().time, pictures.front());
        EXPECT_EQ(play.GetCurPlayedTime(), pictures.front()) << "the played time is the picture's";
        const std::string clip = dir.file(c.clip);
        unsigned long long released = 0;
        ASSERT_NO_FATAL_FAILURE(
            RecordClipUntil(play, log, clip, pictures.front() + 30 * 40000ull, pictures.back(), &released));
        ExpectClipUpTo(clip, pictures, released);
    }
}

// Records a clip of the file `source` from its first picture to its end
// into `clip`; no frame of it is refused.
void RecordWholeClip(const std::string& source, const std::string& clip)
{
    CLocalFilePlay play;
    PictureLog log;
    ASSERT_NO_FATAL_FAILURE(RecordClipOfAll(play, log, source, clip));
    EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 0);
    play.StopPlay();
}

// Files with B-frames (x264 with its defaults, x265; plain, fragmented, cut
// between key frames, and copied into AVI, which times them in decode
// order; with sound) clipped into MP4 from their first picture to their end
// play in any other player as the source plays.
TEST(LocalRecord, ClipsOfBFrameFilesIntoMp4PlayElsewhereAsTheSourcePlays)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        const char* shown_as;  // the file other players show as it (an AVI file's: the MP4 it was copied from)
    } cases[] = {{"bfs_x264.mp4", "bfs_x264.mp4"},         {"bfs_x264_frag.mp4", "bfs_x264_frag.mp4"},
                 {"bfs_x264_cut.mp4", "bfs_x264_cut.mp4"}, {"bfs_x264_copied.avi", "bfs_x264.mp4"},
                 {"bfs_x265.mp4", "bfs_x265.mp4"},         {"bfs_x265_frag.mp4", "bfs_x265_frag.mp4"},
                 {"bfs_x265_cut.mp4", "bfs_x265_cut.mp4"}, {"bfs_x265_copied.avi", "bfs_x265.mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        wjkit::TempDir dir;
        const std::string clip = dir.file("clip.mp4");
        ASSERT_NO_FATAL_FAILURE(RecordWholeClip(wjkit::FixturePath(c.fixture), clip));
        ExpectPlaysElsewhereAsTheSource(wjkit::FixturePath(c.shown_as), clip, 0.04);
    }
}

// AVI files copied from MP4 (which count time at twice the picture rate,
// an empty chunk between pictures), with B-frames and without, clipped into
// AVI: the clip says the rate the pictures are spaced at (in whole frames a
// second) and lasts as long as the source, within a frame.
TEST(LocalRecord, ClipsIntoAviSayThePictureRateOfTheirSource)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        double rate;
    } cases[] = {{"fr_25_b0_copied.avi", 25}, {"fr_25_b3_copied.avi", 25}, {"fr_29.97_b3_copied.avi", 30},
                 {"fr_50_b0_copied.avi", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        wjkit::TempDir dir;
        const std::string source = wjkit::FixturePath(c.fixture), clip = dir.file("clip.avi");
        ASSERT_NO_FATAL_FAILURE(RecordWholeClip(source, clip));
        const wjkit::ProbedVideo want = wjkit::ProbeVideo(source), got = wjkit::ProbeVideo(clip);
        EXPECT_EQ(got.packets, want.packets);
        EXPECT_NEAR(got.r_frame_rate, c.rate, c.rate * c.rate / 1e6);
        EXPECT_NEAR(got.avg_frame_rate, c.rate, c.rate * c.rate / 1e6);
        EXPECT_NEAR(got.duration, want.duration, 1 / c.rate);
    }
}

// The ramp repeated for `seconds` (its 4 s over and over), numbered and
// timed on from kT0 as one recording.
std::vector<Bytes> long_ramp(size_t seconds)
{
    const std::vector<Bytes> ramp = RampFrames(100);
    std::vector<Bytes> out;
    for (size_t i = 0; i < seconds * 25 && !ramp.empty(); ++i) {
        Bytes f = ramp[i % ramp.size()];
        __WJ_FRAME_S__ head;
        std::memcpy(&head, f.data(), sizeof(head));
        head.FrameNo = static_cast<uint32_t>(i);
        head.Time = kT0 + i * 40000ull;
        head.Pts = i * 40000ull;
        std::memcpy(f.data(), &head, sizeof(head));
        out.push_back(f);
    }
    return out;
}

// The first picture a file shows after a seek to `time` (each container
// lands on a key frame of its own rule); 0 when none.
unsigned long long landing(const std::string& path, unsigned long long time)
{
    int result;
    std::unique_ptr<CBaseRecordFile> file(
        CPlayFileSource::OpenRecordFile(path.c_str(), true, nullptr, true, nullptr, &result));
    if (!file || file->SeekByTime(time) != 0)
        return 0;
    Bytes buf(CBaseRecordFile::kScratchFrameBytes);
    for (;;) {
        int len = static_cast<int>(buf.size());
        if (file->ReadFrame(buf.data(), len) != 0)
            return 0;
        const __WJ_FRAME_S__* f = reinterpret_cast<const __WJ_FRAME_S__*>(buf.data());
        if (wj_frame_is_video(f->FrameType) && !(f->Flags & WJ_FLAG_DECODE_ONLY))
            return f->Time;
    }
}

// A probe of a clip by the independent tool: its video pictures and their
// duration in seconds, -1 when it cannot be read.
struct Probed {
    int pictures = -1;
    double seconds = -1;
};
Probed ffprobe_clip(const std::string& path)
{
    Probed p;
    const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames:format=duration -of default=nw=1 '" +
                                path + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return p;
    char line[256];
    while (std::fgets(line, sizeof(line), out)) {
        if (std::strncmp(line, "nb_read_frames=", 15) == 0)
            p.pictures = std::atoi(line + 15);
        else if (std::strncmp(line, "duration=", 9) == 0)
            p.seconds = std::atof(line + 9);
    }
    pclose(out);
    return p;
}

TEST(LocalRecord, AClipAcrossASeekForwardLeavesTheSkippedSpanOut)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    // 60 s of the ramp: a key frame every second, 25 pictures a second.
    for (const char* name : {"ramp.wf", "ramp.avi", "ramp.mp4"}) {
        wjkit::TempDir dir;
        const std::string source = dir.file(name);
        ASSERT_TRUE(wjkit::WriteRecording(source, long_ramp(60))) << name;
        const std::vector<unsigned long long> pictures = wjkit::PictureTimes(source);
        ASSERT_EQ(pictures.size(), 1500u) << name;
        const unsigned long long first = pictures.front();
        CLocalFilePlay play;
        PictureLog log;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, source)) << name;
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= first + 10 * 40000ull; })) << name;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        const unsigned long long pressed = play.GetCurPlayedTime();
        const std::string clip = dir.file(std::string("clip_") + name);
        WJFILE_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.record_path = clip.c_str();
        ASSERT_EQ(play.StartlocalrecordFile(&info), 0) << name;
        // Played a little, then 40 s forward (paused there), played a little more.
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 0), 0);
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= pressed + 10 * 40000ull; })) << name;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        const unsigned long long before_seek = play.GetCurPlayedTime();
        const unsigned long long target = first + 40 * 1000000ull + 12 * 40000ull;
        ASSERT_EQ(play.SetCurPlayedTime(target), 0);
        const unsigned long long landed = landing(source, target);  // a key frame
        ASSERT_GT(landed, before_seek + 30 * 1000000ull) << name;
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() == landed; })) << name;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 0), 0);
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= landed + 10 * 40000ull; })) << name;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        const unsigned long long released = play.GetCurPlayedTime();
        ASSERT_LT(released, pictures.back()) << name;
        unsigned long long b = 0, e = 0;
        ASSERT_EQ(play.StopLocalRecord(b, e), 0);

        // The pictures seen before the seek, then those from the new place's
        // key frame on: nothing the seek skipped.
        const std::vector<unsigned long long> recorded = wjkit::PictureTimes(clip);
        std::vector<unsigned long long> expected;
        for (unsigned long long t : pictures)
            if ((t >= first && t <= before_seek) || (t >= landed && t <= released))
                expected.push_back(t);
        EXPECT_EQ(recorded, expected) << name << ": " << recorded.size() << " pictures recorded, "
                                      << expected.size() << " seen";
        // The independent tool reads the same pictures, and a clip seconds long.
        const Probed probed = ffprobe_clip(clip);
        EXPECT_EQ(probed.pictures, static_cast<int>(expected.size())) << name;
        if (std::string(name) != "ramp.wf") {  // the private file has no duration for the tool
            EXPECT_GT(probed.seconds, 0) << name;
            EXPECT_LT(probed.seconds, 10) << name;
        }
        play.StopPlay();
    }
}

TEST(LocalRecord, APausedSeekShowsAndSavesThePictureAtTheNewPlace)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    for (const char* name : {"ramp.wf", "ramp.mp4"}) {
        wjkit::TempDir dir;
        const std::string source = dir.file(name);
        ASSERT_TRUE(wjkit::WriteRecording(source, RampFrames(100))) << name;
        CLocalFilePlay play;
        PictureLog log;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, source)) << name;
        ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= kT0 + 8 * 40000ull; })) << name;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        log.SettledDistinct();
        ASSERT_NE(log.Distinct().back().luma, -1);
        // Paused on a bright picture (8 or later in its second); the seek
        // lands on a key frame, the darkest picture of its second.
        ASSERT_EQ(play.SetCurPlayedTime(kT0 + 62 * 40000ull), 0);
        const unsigned long long key = landing(source, kT0 + 62 * 40000ull);
        ASSERT_TRUE(key == kT0 + 50 * 40000ull || key == kT0 + 75 * 40000ull) << name;
        EXPECT_TRUE(log.WaitUntil([&] { return log.Distinct().back().time == key; }))
            << name << ": still on show " << (log.Distinct().back().time - kT0) / 40000;
        EXPECT_NEAR(log.Distinct().back().luma, RampLuma(0), 6) << name;
        EXPECT_EQ(play.GetCurPlayedTime(), key) << name;
        // It stays paused there, and a snapshot saves that picture.
        EXPECT_EQ(log.SettledDistinct(), log.Distinct().size());
        EXPECT_EQ(log.Distinct().back().time, key) << name;
        EXPECT_EQ(play.GetPlayMode(), WJ_MODE_PAUSE) << name;
        const std::string snap = dir.file("snap.png");
        ASSERT_EQ(play.CapturePicture(snap.c_str()), 0) << name;
        wjkit::RgbPicture p;
        ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(snap), &p)) << name;
        EXPECT_NEAR(p.rgb[(32 * 64 + 32) * 3], RampLuma(0), 6) << name;
        play.StopPlay();
    }
}

// ------------------------------------- a recording asked for at the start

// The ramp (flat 64 x 64 pictures whose brightness tells their number) at
// `rate` pictures a second, a key frame every `group` pictures and up to
// `b_frames` B-frames between, for a group and a half, as the ffmpeg command
// line writes it into `path`.
void MakeRamp(const std::string& path, const char* rate, int group, int b_frames)
{
    const std::string ramp = std::string("color=black:size=64x64:rate=") + rate +
                             ",format=yuv420p,geq=lum='20+8*mod(N\\,25)':cb=128:cr=128";
    const std::string keys = std::to_string(group);
    ASSERT_EQ(wjkit::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i \"" + ramp + "\" -frames:v " +
                                   std::to_string(group * 3 / 2) + " -c:v libx264 -bf " +
                                   std::to_string(b_frames) + " -pix_fmt yuv420p -x264-params keyint=" + keys +
                                   ":min-keyint=" + keys + ":scenecut=0:log-level=error '" + path + "' 2>&1"),
              "");
}

// Starts a recording of `play` into `path` in `mode` (0: the frames as they
// are put in, 1: as they are taken to be decoded).
int StartRecording(CNetStreamPlay& play, const std::string& path, int mode)
{
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = path.c_str();
    info.record_mode = mode;
    return play.StartlocalrecordFile(&info);
}

// How long the start of a play lasts in which a recording is asked for at
// every moment.
const unsigned long long kStartUs = 300000;

// Each of `clips` shows, as the ffmpeg command line reads them, the pictures
// whose lumas are `want`, in that order (all clips read in one run).
void ExpectEveryClipShows(const std::vector<std::string>& clips, const std::vector<int>& want)
{
    ASSERT_FALSE(want.empty());
    const std::vector<int> got = wjkit::PictureLumas(clips, 64, 64);
    std::vector<int> all;
    for (size_t i = 0; i < clips.size(); ++i)
        all.insert(all.end(), want.begin(), want.end());
    const auto differ = std::mismatch(got.begin(), got.end(), all.begin(), all.end());
    const size_t at = static_cast<size_t>(differ.first - got.begin());
    EXPECT_EQ(got.size(), all.size());
    EXPECT_TRUE(differ.first == got.end() && differ.second == all.end())
        << "the clips differ from their picture " << at << " on, in " << clips[std::min(at / want.size(), clips.size() - 1)];
}

// A file play recorded at a moment of its start, played on to its end.
class RecordingAtTheStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }
    // The ramp of MakeRamp as the file played, with its pictures as the
    // ffmpeg command line shows them and their times as the play has them.
    void MakeSource(const char* rate, int group, int b_frames)
    {
        ASSERT_NO_FATAL_FAILURE(MakeRamp(source_, rate, group, b_frames));
        want_ = wjkit::PictureLumas(source_, 64, 64);
        ASSERT_EQ(want_.size(), static_cast<size_t>(group * 3 / 2));
        pictures_ = wjkit::PictureTimes(source_);
        std::sort(pictures_.begin(), pictures_.end());
        ASSERT_EQ(pictures_.size(), want_.size());
    }
    // Starts the file in `play`, `log` attached, held after its first
    // `steps` steps.
    void StartHeld(SteppedPlay<CLocalFilePlay>& play, PictureLog& log, size_t steps)
    {
        log.Attach(play);
        ASSERT_EQ(play.OpenPlayFile(source_.c_str(), nullptr), 0);
        play.Allow(steps);
        ASSERT_EQ(play.StartPlay(), 0);
        ASSERT_TRUE(play.WaitHeld());
    }
    // Lets the play that records into `clip` go on to its end at x16 (every
    // frame decoded) and ends the recording: it holds every picture of the
    // file; checked once more by ExpectEveryClipShows at the test's end.
    void PlayOnToTheEnd(SteppedPlay<CLocalFilePlay>& play, PictureLog& log, const std::string& clip)
    {
        play.Allow(play.kAll);
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST16, 1), 0);
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
        unsigned long long begin = 0, end = 0;
        ASSERT_EQ(play.StopLocalRecord(begin, end), 0);
        std::vector<unsigned long long> recorded = wjkit::PictureTimes(clip);
        std::sort(recorded.begin(), recorded.end());
        ASSERT_EQ(recorded, pictures_);
        clips_.push_back(clip);
    }
    std::string Clip(size_t steps) const { return dir_.file("clip_" + std::to_string(steps) + ".mp4"); }

    wjkit::TempDir dir_;
    const std::string source_ = dir_.file("ramp.mp4");
    std::vector<int> want_;
    std::vector<unsigned long long> pictures_;
    std::vector<std::string> clips_;
};

struct StartCase {
    const char* name;
    const char* rate;  // pictures a second
    int group;         // pictures from one key frame to the next
    int b_frames;
    int mode;          // the recording's
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class RecordAtTheStart : public RecordingAtTheStart, public ::testing::WithParamInterface<StartCase> {};

// A recording asked for before the first picture is on show begins with
// the play's first frame, and one asked for while a picture of the first
// group is on show with the key frame before it: at every moment of a file
// play's first 300 ms, the play held after each of its steps in turn (a
// frame read, taken to be decoded, its picture queued, a picture put on
// show), recorded there and played on to its end, the recording shows every
// picture of the file. Before, a key frame the decode task had taken while
// its picture was not on show yet was neither in the queue nor on show, and
// the recording began a group later.
TEST_P(RecordAtTheStart, BeginsWithThePlaysFirstFrame)
{
    const StartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeSource(c.rate, c.group, c.b_frames));
    for (size_t steps = 0;; ++steps) {
        PictureLog log;  // outlives the play, which calls it until it stops
        SteppedPlay<CLocalFilePlay> play;
        ASSERT_NO_FATAL_FAILURE(StartHeld(play, log, steps));
        unsigned long long played = 0;
        const int state = play.GetPlayedState(&played, false);
        SCOPED_TRACE("held after " + std::to_string(steps) + " steps, played state " + std::to_string(state) +
                     ", the picture at " + std::to_string(state == 2 ? played - pictures_.front() : 0) + " us");
        ASSERT_EQ(StartRecording(play, Clip(steps), c.mode), 0);
        ASSERT_NO_FATAL_FAILURE(PlayOnToTheEnd(play, log, Clip(steps)));
        if (state == 2 && played >= pictures_.front() + kStartUs)
            break;
    }
    ExpectEveryClipShows(clips_, want_);
}

INSTANTIATE_TEST_SUITE_P(Files, RecordAtTheStart,
                         ::testing::Values(StartCase{"fps29_97", "30000/1001", 30, 3, 0},
                                           StartCase{"fps29_97_as_decoded", "30000/1001", 30, 3, 1},
                                           StartCase{"fps30", "30", 30, 3, 0},
                                           StartCase{"fps24", "24", 24, 3, 0},
                                           StartCase{"fps25", "25", 25, 3, 0}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// A recording's start that found nothing on show, at every moment before
// the play has its played time, while the play goes on until its first
// picture is on show before the start takes effect: the start records the
// clip of that picture, which begins with the play's first frame. Before,
// the start took the frames that pass through though the first group had
// passed already, and began a group later.
TEST_F(RecordingAtTheStart, AStartThatMeetsTheFirstPictureBeginsWithThePlaysFirstFrame)
{
    ASSERT_NO_FATAL_FAILURE(MakeSource("30000/1001", 30, 3));
    for (size_t steps = 0;; ++steps) {
        SCOPED_TRACE("held after " + std::to_string(steps) + " steps");
        PictureLog log;  // outlives the play, which calls it until it stops
        SteppedPlay<CLocalFilePlay> play;
        ASSERT_NO_FATAL_FAILURE(StartHeld(play, log, steps));
        if (play.GetPlayedState(nullptr, false) != 0)
            break;  // from here on the start looks at the played time
        play.HoldRecording(true);
        int started = -1;
        std::thread recorder([&] { started = StartRecording(play, Clip(steps), 0); });
        const bool looked = play.WaitRecordingHeld();
        bool held = looked;
        while (held && play.GetPlayedState(nullptr, false) != 2) {
            play.Allow(play.Passed() + 1);
            held = play.WaitHeld();
        }
        play.HoldRecording(false);
        recorder.join();
        ASSERT_TRUE(looked);
        ASSERT_TRUE(held);
        ASSERT_EQ(started, 0);
        ASSERT_NO_FATAL_FAILURE(PlayOnToTheEnd(play, log, Clip(steps)));
    }
    ExpectEveryClipShows(clips_, want_);
}

// The same for the frames a device sends, on a live stream and a remote
// playback: two groups put in at once, recorded at every moment before the
// first picture is on show; the recording holds every frame put in. The
// first key frame made `first_key_bytes` large (0: as it is).
template <class Play>
void RecordAStreamBeforeItsFirstPicture(int mode, size_t first_key_bytes = 0)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    std::vector<Bytes> frames = RampFrames(50);
    if (first_key_bytes)
        wjkit::PadWithFiller(frames[0], first_key_bytes);
    wjkit::TempDir dir;
    ASSERT_TRUE(wjkit::WriteRecording(dir.file("all.mp4"), frames));
    const std::vector<int> want = wjkit::PictureLumas(dir.file("all.mp4"), 64, 64);
    const std::vector<unsigned long long> pictures = wjkit::PictureTimes(dir.file("all.mp4"));
    ASSERT_EQ(want.size(), frames.size());
    ASSERT_EQ(pictures.size(), frames.size());
    std::vector<std::string> clips;
    for (size_t steps = 0;; ++steps) {
        SCOPED_TRACE("held after " + std::to_string(steps) + " steps");
        const std::string clip = dir.file("clip_" + std::to_string(steps) + ".mp4");
        PictureLog log;
        SteppedPlay<Play> play;
        log.Attach(play);
        play.Allow(steps);
        ASSERT_EQ(play.StartPlay(), 0);
        for (Bytes& f : frames)
            ASSERT_EQ(play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())), 0);
        ASSERT_EQ(play.InputNetFrame(nullptr, 0), 0);
        ASSERT_TRUE(play.WaitHeld());
        if (play.GetPlayedState(nullptr, false) == 2)
            break;  // the frames that pass through from now on
        ASSERT_EQ(StartRecording(play, clip, mode), 0);
        play.Allow(play.kAll);
        if (mode != 0)
            ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));  // recorded as they are taken
        unsigned long long begin = 0, end = 0;
        ASSERT_EQ(play.StopLocalRecord(begin, end), 0);
        ASSERT_EQ(wjkit::PictureTimes(clip), pictures);
        clips.push_back(clip);
    }
    ExpectEveryClipShows(clips, want);
}

// Whatever the size of the first key frame: one byte over the 32 MiB the
// frames taken before the first picture may hold (before, it was not kept,
// and a recording asked for once the decode task had taken it began a group
// later).
TEST(LocalRecord, ARecordingAskedForBeforeAStreamsFirstPictureBeginsWithItsFirstFrame)
{
    for (size_t first_key_bytes : {size_t(0), (size_t(32) << 20) + 1}) {
        SCOPED_TRACE(first_key_bytes ? "the first key frame " + std::to_string(first_key_bytes) + " bytes" : "as made");
        for (int mode : {0, 1}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            {
                SCOPED_TRACE("a live stream");
                ASSERT_NO_FATAL_FAILURE(RecordAStreamBeforeItsFirstPicture<CNetStreamPlay>(mode, first_key_bytes));
            }
            {
                SCOPED_TRACE("a remote playback");
                ASSERT_NO_FATAL_FAILURE(RecordAStreamBeforeItsFirstPicture<PacedPlay>(mode, first_key_bytes));
            }
        }
    }
}


TEST(LocalRecord, SplitNamesComeFromTheFileName)
{
    const unsigned long long t = 1704067199600000ull;  // 23:59:59.6 rounds to midnight
    EXPECT_EQ(CNetStreamPlay::SplitName("/a.b/clip.wf", t), "/a.b/clip_2024-01-01-00-00-00.wf");
    EXPECT_EQ(CNetStreamPlay::SplitName("/a.b/clip", t), "");
    EXPECT_EQ(CNetStreamPlay::SplitName("clip.mp4", t - 600000), "clip_2023-12-31-23-59-59.mp4");
}

}  // namespace
