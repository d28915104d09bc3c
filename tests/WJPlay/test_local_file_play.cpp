// Local file play: private recordings of real H.264 with sound, single files
// and lists, seeks, the reader's flow control, pictures at a time, the
// converter and file information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "ImageDecode.h"
#include "LocalFilePlay.h"
#include "LocalFileThumbnail.h"
#include "PlayHarness.h"
#include "WaitLimit.h"

namespace {

using namespace wjtest;

// The ramp with sound, `count` pictures from picture `first`, numbered and
// timed on from there (Time kT0 + n * 40 ms).
std::vector<Bytes> ramp_with_sound(size_t first, size_t count)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = kT0;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    std::vector<wjkit::AccessUnit> units =
        wjkit::SplitStream(wjkit::ReadFileBytes(wjkit::FixturePath("ramp.h264")), wjkit::StreamKind::H264);
    std::vector<Bytes> all = wjkit::PlanFrames(units, plan);
    std::vector<Bytes> out;
    for (Bytes& f : all) {
        const __WJ_FRAME_S__* h = wjkit::Head(f);
        const size_t n = static_cast<size_t>((h->Time - kT0) / 40000);
        if (n >= first && n < first + count && !(h->FrameType == 'P' && n == first))
            out.push_back(f);
    }
    return out;
}

// A file of a play list, with the times the list gives it (none: 0).
struct Listed {
    std::string path;
    unsigned long long begin = 0, end = 0;
};

// The entries of a play list, in the order given.
std::vector<WJPlayFileListEntry> file_list(const std::vector<Listed>& files)
{
    std::vector<WJPlayFileListEntry> entries(files.size());
    std::memset(entries.data(), 0, entries.size() * sizeof(WJPlayFileListEntry));
    for (size_t i = 0; i < files.size(); ++i) {
        std::snprintf(entries[i].path, sizeof(entries[i].path), "%s", files[i].path.c_str());
        entries[i].begin = files[i].begin;
        entries[i].end = files[i].end;
    }
    return entries;
}

// Converts all of `src` into `dst`: the file is whole when the converter
// reports 100 (frames stored after the last picture shown came too).
void convert_whole(const std::string& src, const std::string& dst)
{
    CLocalFilePlay play;
    Progress progress;
    progress.written = dst;
    ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
    EXPECT_EQ(progress.written_at_end, wjkit::PictureTimes(src));
}

class LocalFile : public ::testing::Test {
protected:
    void SetUp() override { CFFmpegDecoderBase::LoadDll(nullptr); }

    std::string Recording(const std::string& name, size_t first, size_t count)
    {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(wjkit::WriteRecording(path, ramp_with_sound(first, count)));
        return path;
    }

    wjkit::TempDir dir_;
};

TEST_F(LocalFile, PlaysAFileToItsEndInOrder)
{
    const std::string path = Recording("a.wf", 0, 50);
    PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    unsigned long long begin = 0, end = 0;
    EXPECT_EQ(play.GetPlayFileTimeRange(begin, end), 0);
    EXPECT_EQ(begin, kT0);
    EXPECT_EQ(end, kT0 + 49 * 40000ull);  // the last frame
    EXPECT_EQ(play.GetKeyFrameCount(), 2);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<Shown> shown = log.Distinct();
    ASSERT_GE(shown.size(), 48u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(FrameIndex(shown[i]), static_cast<int>(i));
        EXPECT_NEAR(shown[i].luma, RampLuma(FrameIndex(shown[i])), 4);
    }
    EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
    play.StopPlay();
}

TEST_F(LocalFile, ListSkipsAnEntryThatDoesNotOpen)
{
    const std::string a = Recording("a.wf", 0, 25), c = Recording("c.wf", 50, 25);
    const std::string broken = dir_.file("b.wf");
    wjkit::WriteFileBytes(broken, Bytes(100, 0x55));
    std::vector<WJPlayFileListEntry> entries = file_list({{a}, {broken}, {c}});
    PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 3), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<Shown> shown = log.Distinct();
    ASSERT_GE(shown.size(), 48u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(FrameIndex(shown[i]), static_cast<int>(i < 25 ? i : i + 25)) << i;
    EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
    play.StopPlay();

    // An empty list, and a list where only the last entry opens.
    EXPECT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 0), -1);
    std::strcpy(entries[0].path, broken.c_str());
    std::strcpy(entries[1].path, "/no/such/file.wf");
    EXPECT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 3), 0);
    unsigned long long b, e;
    ASSERT_EQ(play.GetPlayFileTimeRange(b, e), 0);
    EXPECT_EQ(b, kT0 + 50 * 40000ull);
}

// After a seek made when `mark` pictures had been shown: waits until the
// picture of frame `first` appears after the mark, then checks that what
// follows it is consecutive (nothing read before the seek comes after it).
// Pictures of the old position may still be shown between the mark and the
// seek itself.
void ExpectPlayFrom(PictureLog& log, size_t mark, int first, size_t following = 2)
{
    size_t at = 0;
    ASSERT_TRUE(log.WaitUntil([&] {
        const std::vector<Shown> shown = log.Distinct();
        for (size_t i = mark; i < shown.size(); ++i)
            if (FrameIndex(shown[i]) == first && shown.size() >= i + 1 + following) {
                at = i;
                return true;
            }
        return false;
    })) << "frame " << first << " after the seek";
    const std::vector<Shown> shown = log.Distinct();
    for (size_t i = at + 1; i < shown.size(); ++i)
        EXPECT_EQ(FrameIndex(shown[i]), FrameIndex(shown[i - 1]) + 1) << "after the seek to " << first;
}

TEST_F(LocalFile, SeeksInAFileAndAcrossAList)
{
    const std::string a = Recording("a.wf", 0, 50), c = Recording("c.wf", 50, 50);
    PictureLog log;
    CLocalFilePlay play;
    ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, a));
    ASSERT_TRUE(log.WaitDistinct(3));
    // Forward to 1.2 s: play goes on from the key frame at 1 s.
    size_t mark = log.Distinct().size();
    ASSERT_EQ(play.SetCurPlayedTime(kT0 + 1200000), 0);
    ExpectPlayFrom(log, mark, 25);
    mark = log.Distinct().size();
    EXPECT_EQ(play.SeekByKeyFrameIndex(0), 0);
    ExpectPlayFrom(log, mark, 0, 0);
    play.StopPlay();

    // Across a list: into the second entry, and before the first one.
    const std::vector<WJPlayFileListEntry> entries =
        file_list({{a, kT0, kT0 + 50 * 40000ull}, {c, kT0 + 50 * 40000ull, kT0 + 100 * 40000ull}});
    ASSERT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 2), 0);
    mark = log.Distinct().size();
    ASSERT_EQ(play.SetCurPlayedTimeEx(kT0 + 76 * 40000ull), 0);
    ExpectPlayFrom(log, mark, 75, 0);
    mark = log.Distinct().size();
    ASSERT_EQ(play.SetCurPlayedTimeEx(kT0 - 5000000), 0);
    ExpectPlayFrom(log, mark, 0, 0);
    play.StopPlay();
}

TEST_F(LocalFile, ReaderPausesAtAFullQueueAndResumes)
{
    // 300 frames of video (the ramp three times over), no sound.
    std::vector<Bytes> frames;
    for (int round = 0; round < 3; ++round)
        for (Bytes f : RampFrames(100)) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            h->FrameNo += 100 * round;
            h->Time += 4000000ull * round;
            h->Pts += 4000000ull * round;
            frames.push_back(f);
        }
    const std::string path = dir_.file("long.wf");
    ASSERT_TRUE(wjkit::WriteRecording(path, frames));
    PictureLog log;
    CLocalFilePlay play;
    ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
    auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while ((play.ReaderRunning() || play.GetNetPlayBufNum() < 190) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(play.ReaderRunning());
    // The reader stops past 200 queued frames; the decoder may still have
    // taken the few pictures it keeps ready before the pause.
    const int queued = play.GetNetPlayBufNum();
    EXPECT_GE(queued, 197);
    EXPECT_LE(queued, 210);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST16, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(log.Distinct().size(), 295u);
    play.StopPlay();
}

TEST_F(LocalFile, ReaderReadsNoFurtherAheadThanItsBytes)
{
    // Frames of each size: the reader stops once more than the read-ahead's
    // bytes are queued, so the queue holds at most as many frames as fit in
    // them and the one that took it past them; a frame larger than the
    // read-ahead is read one at a time. Paused, then on to the end at x4:
    // every picture is shown, in order.
    struct Case {
        const char* what;
        size_t payload;  // bytes of each frame's payload
        size_t frames;
    };
    const Case cases[] = {
        {"frames of 50 KiB", 50 * 1024, 60},
        {"frames of 300 KiB", 300 * 1024, 16},
        {"frames larger than the read-ahead", 3 * 1024 * 1024, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> frames = RampFrames(c.frames);
        ASSERT_EQ(frames.size(), c.frames);
        for (Bytes& f : frames)
            wjkit::PadWithFiller(f, c.payload);
        const std::string path = dir_.file("large" + std::to_string(&c - cases) + ".wf");
        ASSERT_TRUE(wjkit::WriteRecording(path, frames));
        const long long frame_bytes = WJ_FRAME_HEAD_LEN + static_cast<long long>(c.payload);
        const int most = static_cast<int>(CFrameQueue::kReadAheadBytes / frame_bytes) + 1;
        ASSERT_LT(most, static_cast<int>(c.frames));

        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        ASSERT_TRUE(log.WaitDistinct(1));
        // The decode side takes a frame and only then restarts the reader:
        // a reader at rest with nothing queued is a moment, not where the
        // pause settles.
        ASSERT_TRUE(log.WaitUntil([&] { return !play.ReaderRunning() && play.GetNetPlayBufNum() >= 1; }));
        EXPECT_LE(play.GetNetPlayBufNum(), most);

        int queued = 0;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
        ASSERT_TRUE(log.WaitUntil([&] {
            queued = std::max(queued, play.GetNetPlayBufNum());
            return log.Messages(WJ_MSG_END) > 0;
        }));
        EXPECT_LE(queued, most);
        log.SettledDistinct();
        const std::vector<Shown> shown = log.Distinct();
        ASSERT_EQ(shown.size(), c.frames);
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(FrameIndex(shown[i]), static_cast<int>(i));
        play.StopPlay();
    }
}

TEST_F(LocalFile, PicturesAtATime)
{
    const std::string path = Recording("a.wf", 0, 50);
    CLocalFilePlay play;
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    ImageSink sink;
    IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 42, &sink, &sink};
    ASSERT_EQ(play.GetPosImage(kT0 + 1000000, nullptr, &info), 0);
    EXPECT_TRUE(sink.ready);
    EXPECT_EQ(sink.value, 42u);
    ASSERT_EQ(sink.width, 64);
    // ARGB in memory order B, G, R, A of picture 25.
    EXPECT_NEAR(sink.pixels[(32 * 64 + 32) * 4 + 1], RampLuma(25), 4);
    info.ready_callback = nullptr;
    EXPECT_EQ(play.GetPosImage(kT0, nullptr, &info), -1);

    const std::string png = dir_.file("first.png");
    WJFILE_INFOEx req = {path.c_str(), png.c_str()};
    ASSERT_EQ(play.CreatePicbylocalFile(&req), 0);
    unsigned long long b, e;
    EXPECT_EQ(play.GetPlayFileTimeRange(b, e), -1);  // no file left open
    wjkit::RgbPicture picture;
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));
    EXPECT_EQ(picture.width, 64);
    EXPECT_NEAR(picture.rgb[(32 * 64 + 32) * 3], RampLuma(0), 4);
}

TEST_F(LocalFile, ConverterReportsEachTenthOnceAndRefusesWhatItMustNot)
{
    const std::string src = Recording("src.wf", 0, 100), dst = dir_.file("copy.wf");
    CLocalFilePlay play;
    Progress progress;
    EXPECT_EQ(play.PlayConvertFileStart(src.c_str(), src.c_str(), &progress, &Progress::On), -1);
    ASSERT_EQ(play.PlayConvertFileStart(src.c_str(), dst.c_str(), &progress, &Progress::On), 0);
    EXPECT_EQ(play.PlayConvertFileStart(src.c_str(), dir_.file("other.wf").c_str(), &progress, &Progress::On), -1);
    ASSERT_TRUE(progress.WaitDone());
    EXPECT_EQ(play.PlayConvertFileStop(), 0);
    EXPECT_EQ(progress.steps, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    // The copy plays like the source.
    unsigned long long b1, e1, b2, e2;
    ASSERT_EQ(play.OpenPlayFile(src.c_str(), nullptr), 0);
    play.GetPlayFileTimeRange(b1, e1);
    ASSERT_EQ(play.OpenPlayFile(dst.c_str(), nullptr), 0);
    play.GetPlayFileTimeRange(b2, e2);
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(e1, e2);
    // Not while playing.
    ASSERT_EQ(play.StartPlay(), 0);
    EXPECT_EQ(play.PlayConvertFileStart(src.c_str(), dir_.file("x.wf").c_str(), &progress, &Progress::On), -1);
    play.StopPlay();
}

// Foreign files converted into AVI (and clips recorded from them, see the
// recording tests) describe their pictures at the source's frame rate, in
// whole frames a second (29.97 as 30), as other players read the header.
TEST_F(LocalFile, ForeignFilesConvertedToAviKeepTheirFrameRate)
{
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        double rate;  // of the AVI made of it
    } cases[] = {{"mp4r_ramp.mp4", 25}, {"rate_24.mp4", 24},    {"rate_30.mp4", 30},
                 {"rate_29.97.mp4", 30}, {"h264_alaw.avi", 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string src = wjkit::FixturePath(c.fixture);
        const std::string dst = dir_.file(std::string("converted_") + c.fixture + ".avi");
        CLocalFilePlay play;
        Progress progress;
        ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
        EXPECT_GT(wjkit::ProbedPictures(dst), 0);
        // The header counts microseconds a frame: a rate within one of them.
        for (const char* field : {"r_frame_rate", "avg_frame_rate"})
            EXPECT_NEAR(wjkit::ProbedFrameRate(dst, field), c.rate, c.rate * c.rate / 1e6) << field;
    }
}

// Files with B-frames (x264 with its defaults, x265; plain, fragmented, cut
// between key frames, and copied into AVI, which times them in decode
// order; with sound), also as private recordings made of them, converted
// into MP4 play in any other player as the source plays: their pictures in
// the order shown, each for its time, and no picture the source leaves out.
// The file is whole when the converter reports 100 (frames stored after the
// last picture shown came too).
TEST_F(LocalFile, BFrameFilesConvertedIntoMp4PlayElsewhereAsTheSourcePlays)
{
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        const char* shown_as;  // the file other players show as it (an AVI file's: the MP4 it was copied from)
        bool via_wf;           // converted into a private recording first, and that into MP4
    } cases[] = {
        {"bfs_x264.mp4", "bfs_x264.mp4", false},          {"bfs_x264_frag.mp4", "bfs_x264_frag.mp4", false},
        {"bfs_x264_cut.mp4", "bfs_x264_cut.mp4", false},  {"bfs_x264_copied.avi", "bfs_x264.mp4", false},
        {"bfs_x265.mp4", "bfs_x265.mp4", false},          {"bfs_x265_frag.mp4", "bfs_x265_frag.mp4", false},
        {"bfs_x265_cut.mp4", "bfs_x265_cut.mp4", false},  {"bfs_x265_copied.avi", "bfs_x265.mp4", false},
        {"bfs_x264_cut.mp4", "bfs_x264_cut.mp4", true},   {"bfs_x264_copied.avi", "bfs_x264.mp4", true},
        {"bfs_x265_copied.avi", "bfs_x265.mp4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.via_wf ? " through a private recording" : ""));
        std::string src = wjkit::FixturePath(c.fixture);
        if (c.via_wf) {
            const std::string wf = dir_.file(std::string("converted_") + c.fixture + ".wf");
            ASSERT_NO_FATAL_FAILURE(convert_whole(src, wf));
            src = wf;
        }
        const std::string dst = dir_.file(std::string("converted_") + c.fixture + ".mp4");
        ASSERT_NO_FATAL_FAILURE(convert_whole(src, dst));
        ExpectPlaysElsewhereAsTheSource(wjkit::FixturePath(c.shown_as), dst, 0.04);
        std::remove(dst.c_str());
    }
}

// A device's recording with B-frames (the ramp, two between reference
// pictures) whose clock was set back, timed when its pictures are shown
// (the step between two pictures shown, also within a group of B-frames,
// whose reference picture is stored before the pictures shown ahead of it)
// or in decode order (the step between two pictures stored), converted into
// MP4: other players show every picture once, in its turn, 40 ms apart, the
// step lasting as the one before it (as in a recording without B-frames).
TEST_F(LocalFile, BFrameRecordingsWithAClockSetBackConvertedIntoMp4ShowEveryPictureInTurn)
{
    ffmpeg_load::LoadDll(nullptr);
    std::vector<size_t> shown_at;  // each frame's place in the order shown
    const std::vector<Bytes> ramp = RampBFrames(&shown_at);
    ASSERT_EQ(shown_at.size(), ramp.size());
    const wjkit::ProbedMedia source = wjkit::ProbeMedia(wjkit::FixturePath("ramp_b.mp4"), 64, 64);
    ASSERT_EQ(source.picture_lumas.size(), ramp.size());
    const struct {
        const char* name;
        bool when_shown;   // timed when shown, else in decode order
        size_t from;       // the first picture (shown, or stored) after the step
        unsigned long long back_us;
    } cases[] = {
        {"timed when shown, 300 ms back at a key frame", true, 50, 300000},
        {"timed when shown, 300 ms back within a group", true, 59, 300000},
        {"timed when shown, 1 s back within a group", true, 61, 1000000},
        {"timed when shown, 120 ms back", true, 62, 120000},
        {"timed in decode order, 300 ms back at a key frame", false, 50, 300000},
        {"timed in decode order, 120 ms back within a group", false, 61, 120000},
        {"timed in decode order, 2 s back within a group", false, 62, 2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = ramp;
        for (size_t i = 0; i < frames.size(); ++i) {
            const size_t shown = shown_at[i];
            unsigned long long t = c.when_shown ? shown * 40000ull : i * 40000ull;
            t -= (c.when_shown ? shown : i) >= c.from ? c.back_us : 0;
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data());
            h->Time = kT0 + t;
            h->Pts = kT0 + t;
        }
        const std::string wf = dir_.file("set_back.wf"), mp4 = dir_.file("set_back.mp4");
        std::remove(wf.c_str());
        std::remove(mp4.c_str());
        ASSERT_TRUE(wjkit::WriteRecording(wf, frames));
        ASSERT_NO_FATAL_FAILURE(convert_whole(wf, mp4));
        const wjkit::ProbedMedia got = wjkit::ProbeMedia(mp4, 64, 64);
        ASSERT_EQ(got.picture_times.size(), ramp.size());
        for (size_t n = 0; n < got.picture_times.size(); ++n)
            EXPECT_NEAR(got.picture_times[n], 0.04 * static_cast<double>(n), 0.002) << "picture " << n;
        EXPECT_EQ(got.picture_lumas, source.picture_lumas);
        EXPECT_NEAR(got.duration, source.duration, 0.04);
    }
}

// Files of 24, 25, 29.97, 30 and 50 frames a second, with B-frames and
// without, as MP4 and AVI written directly and copied from the other
// container (an AVI copied from MP4 counts time at twice the picture rate,
// an empty chunk between pictures), converted into AVI: the AVI says the
// rate the source's pictures are spaced at (in whole frames a second) and
// lasts as long as the source, within a frame, as ffprobe reads both.
TEST_F(LocalFile, ConvertedIntoAviFilesSayThePictureRateOfTheirSource)
{
    ffmpeg_load::LoadDll(nullptr);
    for (const char* rate : {"24", "25", "29.97", "30", "50"}) {
        for (const char* b : {"b0", "b3"}) {
            for (const char* kind : {".mp4", ".avi", "_copied.avi", "_copied.mp4"}) {
                const std::string name = std::string("fr_") + rate + "_" + b + kind;
                SCOPED_TRACE(name);
                const std::string src = wjkit::FixturePath(name);
                const std::string dst = dir_.file("converted_" + name + ".avi");
                const wjkit::ProbedVideo source = wjkit::ProbeVideo(src);
                ASSERT_GT(source.duration, 0);
                ASSERT_GT(source.packets, 0);
                const double want = std::round(source.packets / source.duration);
                CLocalFilePlay play;
                Progress progress;
                ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
                const wjkit::ProbedVideo written = wjkit::ProbeVideo(dst);
                EXPECT_EQ(written.packets, source.packets);
                // The header counts microseconds a frame.
                EXPECT_NEAR(written.r_frame_rate, want, want * want / 1e6);
                EXPECT_NEAR(written.avg_frame_rate, want, want * want / 1e6);
                EXPECT_NEAR(written.duration, source.duration, 1 / want);
                std::remove(dst.c_str());
            }
        }
    }
}

TEST_F(LocalFile, FileInformation)
{
    backupspecialinfo_t info;
    std::memset(&info, 'M', sizeof(info));  // device texts without terminators
    const std::string with = dir_.file("with.wf");
    ASSERT_TRUE(wjkit::WriteRecording(with, ramp_with_sound(0, 30), &info));
    WJPlayGetFileInfoParam p;
    std::memset(&p, 0, sizeof(p));
    std::strcpy(p.path, with.c_str());
    ASSERT_EQ(CLocalFilePlay::GetFileInfo(&p), 0);
    EXPECT_EQ(p.begin, kT0);
    EXPECT_EQ(p.end, kT0 + 29 * 40000ull);  // the last frame
    EXPECT_EQ(std::strlen(p.dev_mac), 31u);
    EXPECT_EQ(std::strlen(p.dev_serial), 31u);
    EXPECT_EQ(std::strlen(p.dev_type), 31u);

    const std::string without = Recording("without.wf", 0, 30);
    std::memset(&p, 0x7F, sizeof(p));
    std::strcpy(p.path, without.c_str());
    ASSERT_EQ(CLocalFilePlay::GetFileInfo(&p), 0);
    EXPECT_EQ(p.channel, 0u);
    EXPECT_EQ(p.dev_mac[0], 0);
    EXPECT_EQ(p.dev_type[31], 0);

    std::strcpy(p.path, "/tmp/noextension");
    EXPECT_EQ(CLocalFilePlay::GetFileInfo(&p), -1);
    EXPECT_EQ(CLocalFilePlay::GetFileInfo(nullptr), -1);
}

}  // namespace

namespace {

using namespace wjtest;

TEST_F(LocalFile, ASingleFileAfterAListPlaysOnlyThatFile)
{
    const std::string a = Recording("a.wf", 0, 25), c = Recording("c.wf", 50, 25);
    const std::vector<WJPlayFileListEntry> entries =
        file_list({{a, kT0, kT0 + 25 * 40000ull}, {c, kT0 + 50 * 40000ull, kT0 + 75 * 40000ull}});
    PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 2), 0);
    ASSERT_EQ(play.OpenPlayFile(a.c_str(), nullptr), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    // The end of the file is the end of play, after its last picture.
    std::vector<Shown> shown = log.Distinct();
    ASSERT_EQ(shown.size(), 25u);
    EXPECT_EQ(FrameIndex(shown.back()), 24);
    EXPECT_EQ(log.Count(), 25u) << "one picture callback per picture";
    // A seek across the old list's range seeks in this file.
    const size_t mark = shown.size();
    ASSERT_EQ(play.SetCurPlayedTimeEx(kT0 + 60 * 40000ull), 0);
    ASSERT_TRUE(log.WaitUntil([&] { return log.Messages(WJ_MSG_END) == 2; }));
    shown = log.Distinct();
    for (size_t i = mark; i < shown.size(); ++i)
        EXPECT_LT(FrameIndex(shown[i]), 25) << "nothing of the old list";
    play.StopPlay();
}

TEST_F(LocalFile, ARestartGoesOnFromThePlayedTime)
{
    const std::string path = Recording("a.wf", 0, 100);
    PictureLog log;
    CLocalFilePlay play;
    ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
    // The reader is far ahead of the picture on show (the whole file is read).
    ASSERT_TRUE(log.WaitUntil([&] { return play.GetCurPlayedTime() >= kT0 + 30 * 40000ull; }));
    for (int mode : {WJ_MODE_RESTART, WJ_MODE_REVERSE, WJ_MODE_RESTART}) {
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
        const unsigned long long played = play.GetCurPlayedTime();
        const size_t mark = log.Distinct().size();
        ASSERT_EQ(play.SetPlayMode(mode, 1), 0);
        // Before the new play has shown anything, the played time is still
        // where it goes on from (however late its threads start).
        const unsigned long long at = play.GetCurPlayedTime();
        EXPECT_LE(at, played + 2 * 40000ull) << mode;
        EXPECT_GE(at + 25 * 40000ull, played) << mode;
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_NORMAL, 1), 0);
        ASSERT_TRUE(log.WaitDistinct(mark + 1)) << mode;
        const Shown next = log.Distinct()[mark];
        // Within one key-frame interval (25 pictures) of the played time.
        EXPECT_LE(next.time, played + 2 * 40000ull) << mode;
        EXPECT_GE(next.time + 25 * 40000ull, played) << mode;
    }
    play.StopPlay();
}

// The times ffprobe gave for a fixture's video packets (fixture.times), or
// for the pictures it shows (fixture.shown), in microseconds, sorted: the
// times its pictures have in presentation order.
std::vector<unsigned long long> probed_times(const std::string& fixture, const char* suffix = ".times")
{
    Bytes text = wjkit::ReadFileBytes(wjkit::FixturePath(fixture + suffix));
    text.push_back(0);
    std::vector<unsigned long long> out;
    const char* p = reinterpret_cast<const char*>(text.data());
    for (char* next = nullptr;; p = next) {
        const double t = std::strtod(p, &next);
        if (next == p)
            break;
        out.push_back(static_cast<unsigned long long>(std::llround(t * 1e6)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Opens the foreign file `path` in `play` with `log` attached; its time
// range, which begins at 0, ends at *end.
void OpenForeignFile(CLocalFilePlay& play, PictureLog& log, const std::string& path, unsigned long long* end)
{
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    unsigned long long begin = 1;
    EXPECT_EQ(play.GetPlayFileTimeRange(begin, *end), 0);
    EXPECT_EQ(begin, 0u);
}

// Files of another writer with B-frames (the ramp as x264 codes it by
// default): every picture is shown once, in presentation order, at the time
// ffprobe gives it (an AVI file carries decode times only: its pictures take
// those in order), so the time line spaces them evenly; the played time is
// the time of the picture on show. A seek lands on a key frame and plays on
// in order from there.
TEST_F(LocalFile, ForeignFilesWithBFramesPlayAtTheirPresentationTimes)
{
    ffmpeg_load::LoadDll(nullptr);
    for (const char* fixture : {"bf_ramp.mp4", "bf_ramp_frag.mp4", "bf_ramp.avi"}) {
        SCOPED_TRACE(fixture);
        const std::vector<unsigned long long> want = probed_times(fixture);
        ASSERT_EQ(want.size(), 100u);
        const std::string path = wjkit::FixturePath(fixture);
        PictureLog log;
        CLocalFilePlay play;
        unsigned long long end = 0;
        ASSERT_NO_FATAL_FAILURE(OpenForeignFile(play, log, path, &end));
        EXPECT_NEAR(static_cast<double>(end), static_cast<double>(want.back()), 40000.0);
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
        ASSERT_EQ(shown.size(), want.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].time, want[i]) << "picture " << i;
            EXPECT_NEAR(shown[i].luma, RampLuma(static_cast<int>(i)), 4) << "picture " << i;
            if (i > 0)
                EXPECT_EQ(shown[i].time - shown[i - 1].time, 40000u) << "picture " << i;
        }
        EXPECT_EQ(play.GetCurPlayedTime(), want.back());

        // Paused, a seek shows the key frame at 2 s; the play goes on from it.
        size_t mark = 0;
        ASSERT_NO_FATAL_FAILURE(SeekPaused(play, log, want[50], &mark));
        EXPECT_EQ(log.Distinct()[mark].time, want[50]);
        EXPECT_EQ(play.GetCurPlayedTime(), want[50]);
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
        ASSERT_TRUE(log.WaitDistinct(mark + 10));
        const std::vector<Shown> after = log.Distinct();
        for (size_t i = mark; i < mark + 10; ++i) {
            EXPECT_EQ(after[i].time, want[50 + i - mark]) << "picture " << i - mark << " after the seek";
            EXPECT_NEAR(after[i].luma, RampLuma(static_cast<int>(50 + i - mark)), 4);
        }
        play.StopPlay();
    }
}
// A device's recording with B-frames, timed in decode order (as devices
// time their frames), whose clock was set back 10 s at a key frame (or two
// recordings joined there): every picture is shown once, in presentation
// order, and on each side of the step the pictures take the times in
// order, 40 ms apart, as in a recording without a step.
TEST_F(LocalFile, ATimeSetBackKeepsDecodeTimesInPresentationOrder)
{
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = kT0;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp_b.h264"), plan);
    ASSERT_EQ(frames.size(), 100u);
    const size_t step = 50;
    ASSERT_EQ(wjkit::Head(frames[step])->FrameType, 'I');
    const unsigned long long later = 10000000;
    for (size_t i = 0; i < step; ++i) {
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data());
        h->Time += later;
        h->Pts += later;
    }
    for (const char* name : {"stepped.wf", "stepped.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames));
        PictureLog log;
        CLocalFilePlay play;
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, path, &shown));
        ASSERT_EQ(shown.size(), frames.size());
        for (size_t n = 0; n < shown.size(); ++n) {
            EXPECT_EQ(shown[n].time, kT0 + n * 40000ull + (n < step ? later : 0)) << "picture " << n;
            EXPECT_NEAR(shown[n].luma, RampLuma(static_cast<int>(n)), 4) << "picture " << n;
        }
        EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
        play.StopPlay();
    }
}

// The ramp's first `count` frames made large, as a 4K camera records at a
// high bit rate: key frames of 3 MiB, the others of 2 MiB and 100 KiB, and
// frame 5 of 9 MiB (a filler unit behind each picture, which decoders pass
// over).
std::vector<Bytes> large_ramp(size_t count)
{
    std::vector<Bytes> frames = RampFrames(count);
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool key = wjkit::Head(frames[i])->FrameType == 'I';
        wjkit::PadWithFiller(frames[i], i == 5 ? 9u << 20 : key ? 3u << 20 : (2u << 20) + (100u << 10));
    }
    return frames;
}

// Pictures of 3840 x 2160 as x264 codes them at a high quality, every one a
// key frame of more than 2 MiB, made here with the ffmpeg command line.
std::vector<Bytes> uhd_intra(const wjkit::TempDir& dir)
{
    const std::string h264 = dir.file("uhd.h264");
    const std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
        "'testsrc2=size=3840x2160:rate=25:duration=0.12' -vf noise=alls=6:allf=t -c:v libx264 -preset ultrafast "
        "-crf 12 -pix_fmt yuv420p -x264-params keyint=1:log-level=error -f h264 '" + h264 + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    wjkit::StreamPlan plan;
    plan.width = 3840;
    plan.height = 2160;
    plan.start_us = kT0;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(h264, plan);
    std::remove(h264.c_str());
    return frames;
}

// Frames over 2 MiB (4K pictures at a high bit rate) play in every
// container: every picture is shown once, in order, and the play ends
// once, after the last.
TEST_F(LocalFile, FramesOverTwoMiBPlayInEveryContainer)
{
    const std::vector<Bytes> uhd = uhd_intra(dir_);
    ASSERT_EQ(uhd.size(), 3u);
    for (const Bytes& f : uhd)
        ASSERT_GT(wjkit::Head(f)->FrameSize, 2u << 20);
    const std::vector<Bytes> ramp = large_ramp(12);
    const struct {
        const char* name;
        const std::vector<Bytes>& frames;
        const char* container;
        int width;
    } cases[] = {
        {"4K pictures of x264", uhd, "wf", 3840},
        {"the ramp made large", ramp, "wf", 64},
        {"the ramp made large", ramp, "avi", 64},
        {"the ramp made large", ramp, "mp4", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.container);
        const std::string path = dir_.file(std::string("large.") + c.container);
        ASSERT_TRUE(wjkit::WriteRecording(path, c.frames));
        PictureLog log;
        CLocalFilePlay play;
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, path, &shown));
        EXPECT_EQ(shown.size(), c.frames.size());
        for (size_t n = 0; n < shown.size() && n < c.frames.size(); ++n) {
            EXPECT_EQ(shown[n].time, wjkit::Head(c.frames[n])->Time) << "picture " << n;
            EXPECT_EQ(shown[n].width, c.width) << "picture " << n;
            if (c.width == 64)
                EXPECT_NEAR(shown[n].luma, RampLuma(static_cast<int>(n)), 4) << "picture " << n;
        }
        EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
        play.StopPlay();
        play.ClosePlayFile();
        std::remove(path.c_str());
    }

    // A list of two such files (private, then MP4: the first six frames
    // again, numbered and timed on) plays as one.
    SCOPED_TRACE("a list");
    std::vector<Bytes> listed = ramp;
    for (size_t i = 0; i < 6; ++i) {
        listed.push_back(ramp[i]);
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(listed.back().data());
        h->FrameNo += static_cast<uint32_t>(ramp.size());
        h->Time += ramp.size() * 40000ull;
        h->Pts += ramp.size() * 40000ull;
    }
    const std::string first = dir_.file("first.wf"), second = dir_.file("second.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(first, ramp));
    ASSERT_TRUE(wjkit::WriteRecording(second, std::vector<Bytes>(listed.begin() + ramp.size(), listed.end())));
    const std::vector<WJPlayFileListEntry> entries = file_list({{first}, {second}});
    PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 2), 0);
    std::vector<Shown> shown;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
    EXPECT_EQ(shown.size(), listed.size());
    for (size_t n = 0; n < shown.size() && n < listed.size(); ++n)
        EXPECT_EQ(shown[n].time, wjkit::Head(listed[n])->Time) << "picture " << n;
    EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
    play.StopPlay();
}

// The largest frame a play takes (64 MiB, and 64 bytes for a pack head) is
// converted from every container that holds one into every container, and
// the copy plays it: no frame that plays is left out. A frame a container
// cannot carry (sound whose ADTS header names no sampling rate, in MP4; the
// sound of a file without pictures) is left out and said (message 32), and
// the conversion still ends.
TEST_F(LocalFile, TheConverterCarriesTheLargestFrameAndSaysAFrameLeftOut)
{
    ffmpeg_load::LoadDll(nullptr);
    std::vector<unsigned long long> times;
    for (const Bytes& f : RampFrames(3))
        times.push_back(wjkit::Head(f)->Time);
    auto convert = [&](const std::string& src, const std::string& dst, PictureLog& log) {
        CLocalFilePlay play;
        log.Attach(play);
        Progress progress;
        ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
        EXPECT_EQ(progress.steps.back(), 100);
    };
    for (const char* from : {"wf", "avi"}) {
        const std::string src = dir_.file(std::string("largest.") + from);
        {
            std::vector<Bytes> frames = RampFrames(3);
            wjkit::PadWithFiller(frames[1], CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN);
            ASSERT_TRUE(wjkit::WriteRecording(src, std::move(frames)));
        }
        ASSERT_EQ(wjkit::PictureTimes(src), times);
        for (const char* into : {"mp4", "avi", "wf"}) {
            SCOPED_TRACE(std::string(from) + " into " + into);
            const std::string dst = dir_.file(std::string("copy.") + into);
            PictureLog log;
            ASSERT_NO_FATAL_FAILURE(convert(src, dst, log));
            EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 0);
            EXPECT_EQ(wjkit::PictureTimes(dst), times);
            std::remove(dst.c_str());
        }
        std::remove(src.c_str());
    }

    SCOPED_TRACE("a frame left out");
    std::vector<Bytes> frames = RampFrames(3);
    // AAC whose ADTS header names sampling-rate index 13 (none).
    const uint8_t adts[] = {0xFF, 0xF1, 0x74, 0x40, 0x02, 0x1F, 0xFC, 0x21, 0x10, 0x04, 0x60, 0x8C};
    Bytes sound(WJ_FRAME_HEAD_LEN, 0);
    sound.insert(sound.end(), adts, adts + sizeof(adts));
    __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(sound.data());
    wj_frame_set_magic(h);
    h->FrameType = WJ_FRAME_A;
    h->EncodeType = WJ_ACODEC_AAC;
    h->FrameSize = sizeof(adts);
    h->Time = times[1] + 1000;
    h->AudioHead.SampleRate = 8000;
    h->AudioHead.Channels = 1;
    h->AudioHead.BitsPerSample = 16;
    h->AudioHead.PackLen = sizeof(adts);
    frames.insert(frames.begin() + 2, sound);
    const std::string src = dir_.file("refused.wf"), dst = dir_.file("refused.mp4");
    ASSERT_TRUE(wjkit::WriteRecording(src, frames));
    PictureLog log;
    ASSERT_NO_FATAL_FAILURE(convert(src, dst, log));
    EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 1);
    EXPECT_EQ(wjkit::PictureTimes(dst), times);

    // A file of sound alone (which plays) holds no key frame that a record
    // file begins at: nothing of it is kept, and that is said.
    const std::string sound_only = dir_.file("sound.avi");
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -f alaw -ar 8000 -ac 1 -i '" +
                                wjkit::FixturePath("alaw.raw") + "' -c copy '" + sound_only + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* into : {"mp4", "avi", "wf"}) {
        SCOPED_TRACE(std::string("sound alone into ") + into);
        const std::string copy = dir_.file(std::string("sound_copy.") + into);
        PictureLog sound_log;
        ASSERT_NO_FATAL_FAILURE(convert(sound_only, copy, sound_log));
        EXPECT_EQ(sound_log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 1);
    }
}

// Makes an H.264 frame's payload `payload_size` bytes long, every unit
// behind a three-byte start code, `fillers` filler units behind its picture.
void with_three_byte_start_codes(Bytes& frame, size_t payload_size, size_t fillers)
{
    const __WJ_FRAME_S__* h = wjkit::Head(frame);
    Bytes payload;
    const uint8_t* p = frame.data() + WJ_FRAME_HEAD_LEN;
    for (size_t i = 0; i < h->FrameSize; ++i)
        if (!(i + 3 < h->FrameSize && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1))
            payload.push_back(p[i]);  // 00 00 00 01 loses its first byte
    const size_t each = (payload_size - payload.size()) / fillers;
    for (size_t k = 0; k < fillers; ++k) {
        const size_t end = k + 1 == fillers ? payload_size : payload.size() + each;
        const uint8_t unit[] = {0, 0, 1, 12};
        payload.insert(payload.end(), unit, unit + sizeof(unit));
        payload.resize(end - 1, 0xFF);
        payload.push_back(0x80);
    }
    frame.resize(WJ_FRAME_HEAD_LEN);
    frame.insert(frame.end(), payload.begin(), payload.end());
    reinterpret_cast<__WJ_FRAME_S__*>(frame.data())->FrameSize = static_cast<uint32_t>(payload.size());
}

// The frames' payloads one after the other (a raw stream), copied into
// `path` by the ffmpeg command line (its container by the extension, with
// the muxer's `options`).
bool copied_by_ffmpeg(const std::vector<Bytes>& frames, const std::string& path, const std::string& options = "")
{
    const std::string raw = path + ".h264";
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f)
        return false;
    for (const Bytes& frame : frames)
        std::fwrite(frame.data() + WJ_FRAME_HEAD_LEN, 1, wjkit::Head(frame)->FrameSize, f);
    std::fclose(f);
    const std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -y -r 25 -f h264 -i '" + raw + "' -c copy " + options + " '" +
        path + "'";
    const bool ok = std::system(command.c_str()) == 0;
    std::remove(raw.c_str());
    return ok;
}

// Converted into each container and clipped, src gives the pictures at the
// times want, and the one frame left out is said once (message 32).
void CopiesLeaveOneFrameOut(wjkit::TempDir& dir, const std::string& src, const std::vector<unsigned long long>& want)
{
    for (const char* into : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(std::string("converted into ") + into);
        const std::string dst = dir.file(std::string("copy.") + into);
        std::remove(dst.c_str());
        PictureLog log;
        CLocalFilePlay play;
        log.Attach(play);
        Progress progress;
        ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
        EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 1);
        EXPECT_EQ(wjkit::PictureTimes(dst), want);
    }
    SCOPED_TRACE("a clip");
    const std::string clip = dir.file("clip.mp4");
    std::remove(clip.c_str());
    PictureLog log;
    CLocalFilePlay play;
    ASSERT_NO_FATAL_FAILURE(RecordClipOfAll(play, log, src, clip));
    play.StopPlay();
    EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 1);
    EXPECT_EQ(wjkit::PictureTimes(clip), want);
}

// The largest frames that play, as devices and other writers store them,
// their units behind three-byte start codes: a frame with every start code
// in four bytes would be larger than a play takes; with the first one in
// four bytes (as a decoder takes a frame) it fits. Each plays, and is
// converted into every container that can hold it; MP4, whose samples count
// four bytes before every unit, leaves it out and says so (message 32).
// (Before, the play and a conversion of another writer's file ended at such
// a frame, the conversion saying 100 alone, and a recording kept it where
// no play reads it.)
TEST_F(LocalFile, TheLargestFramesPlayAndConvertWhateverTheirStartCodes)
{
    ffmpeg_load::LoadDll(nullptr);
    const size_t largest = CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN;
    const struct {
        const char* name;
        const char* source;  // its container
        size_t bytes;
        bool by_ffmpeg;  // written by the ffmpeg command line, else a recording
    } cases[] = {
        {"a recording's largest frame", "wf", largest - 1, false},
        {"an AVI file's largest packet", "avi", 64u << 20, true},
    };
    const size_t padded = 1;  // the frame made large
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = RampFrames(27);
        with_three_byte_start_codes(frames[padded], c.bytes, 100);
        const std::string src = dir_.file(std::string("largest.") + c.source);
        std::remove(src.c_str());
        ASSERT_TRUE(c.by_ffmpeg ? copied_by_ffmpeg(frames, src) : wjkit::WriteRecording(src, frames));
        {
            PictureLog log;
            CLocalFilePlay play;
            std::vector<Shown> shown;
            ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, src, &shown));
            play.StopPlay();
            EXPECT_EQ(shown.size(), frames.size());
        }
        const std::vector<unsigned long long> times = wjkit::PictureTimes(src);
        EXPECT_EQ(times.size(), frames.size());
        for (const char* into : {"wf", "avi", "mp4"}) {
            SCOPED_TRACE(std::string("into ") + into);
            const bool left_out = std::strcmp(into, "mp4") == 0;
            const std::string dst = dir_.file(std::string("copy.") + into);
            std::remove(dst.c_str());
            PictureLog log;
            CLocalFilePlay play;
            log.Attach(play);
            Progress progress;
            ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
            EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), left_out ? 1 : 0);
            std::vector<unsigned long long> want = times;
            if (left_out && padded < want.size())
                want.erase(want.begin() + static_cast<std::ptrdiff_t>(padded));
            EXPECT_EQ(wjkit::PictureTimes(dst), want);
        }
        std::remove(src.c_str());
    }
}

// A frame one byte larger than a play reads (a recording's, an AVI file's
// written here, and a packet of another writer's AVI file one byte over
// 64 MiB) is passed over by the file's reader, and so left out of what is
// made of the file: a conversion into every container and a clip each say
// it (message 32, once) and keep every other frame. A recording of a
// list's play, which takes the frames the play takes (none after a missing
// picture up to the next key frame), says each frame it does not get.
// (Before, the conversion said 100 alone, and the recording nothing.)
TEST_F(LocalFile, AFrameOverWhatAPlayReadsIsLeftOutAndSaid)
{
    ffmpeg_load::LoadDll(nullptr);
    const size_t over = CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN + 1;
    const struct {
        const char* name;
        const char* source;  // its container
        size_t bytes;        // of the frame made large
        bool by_ffmpeg;      // written by the ffmpeg command line, else a recording
    } cases[] = {
        {"a recording's frame", "wf", over, false},
        {"an AVI file's frame", "avi", over, false},
        {"an AVI file's packet of another writer", "avi", (64u << 20) + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = RampFrames(27);
        wjkit::PadWithFiller(frames[1], c.bytes);
        ASSERT_EQ(wjkit::Head(frames[1])->FrameSize, c.bytes);
        const std::string src = dir_.file(std::string("over.") + c.source);
        std::remove(src.c_str());
        ASSERT_TRUE(c.by_ffmpeg ? copied_by_ffmpeg(frames, src) : wjkit::WriteRecording(src, frames));
        frames.clear();
        const std::vector<unsigned long long> times = wjkit::PictureTimes(src);
        ASSERT_EQ(times.size(), 26u) << "the frame is passed over";
        ASSERT_NO_FATAL_FAILURE(CopiesLeaveOneFrameOut(dir_, src, times));
        {
            SCOPED_TRACE("a list's play recorded");
            const std::string recorded = dir_.file("list.wf");
            std::remove(recorded.c_str());
            const std::vector<WJPlayFileListEntry> entries = file_list({{src}, {src}});
            PictureLog log;
            CLocalFilePlay play;
            log.Attach(play);
            ASSERT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 2), 0);
            WJFILE_INFO info;
            std::memset(&info, 0, sizeof(info));
            info.record_path = recorded.c_str();
            ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
            std::vector<Shown> shown;
            ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
            unsigned long long begin = 0, end = 0;
            ASSERT_EQ(play.StopLocalRecord(begin, end), 0);
            play.StopPlay();
            EXPECT_GE(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 2);
            EXPECT_EQ(wjkit::PictureTimes(recorded).size() + log.Messages(WJ_MSG_RECORD_NOT_WRITTEN),
                      2 * (times.size() + 1));
        }
        std::remove(src.c_str());
    }
}

// Writes `bytes` over a file's bytes at `at`; false when the file is shorter.
bool overwrite(const std::string& path, size_t at, const std::string& bytes)
{
    Bytes data = wjkit::ReadFileBytes(path);
    if (at + bytes.size() > data.size())
        return false;
    std::memcpy(data.data() + at, bytes.data(), bytes.size());
    return wjkit::WriteFileBytes(path, data);
}

// Where the n-th occurrence of `text` after the last occurrence of `after`
// lies in a file's bytes; npos when there is none.
size_t nth_after_last(const Bytes& data, const std::string& after, const std::string& text, size_t n)
{
    const std::string all(data.begin(), data.end());
    size_t at = all.rfind(after);
    for (size_t i = 0; at != std::string::npos && i <= n; ++i)
        at = all.find(text, at + 1);
    return at;
}

// Damages frame `frame` of an MP4 file, `positions` its packets' places:
// the length of its sample's first unit; its head record (the writer of
// this system keeps one a frame, after the tables).
bool damage_unit_length(const std::string& path, const std::vector<long long>& positions, size_t frame)
{
    return overwrite(path, static_cast<size_t>(positions.at(frame)), std::string("\xff\xff\xff\xff", 4));
}
bool damage_head_record(const std::string& path, const std::vector<long long>&, size_t frame)
{
    const size_t at = nth_after_last(wjkit::ReadFileBytes(path), "moov", WJ_FRAME_MAGIC, frame);
    return at != std::string::npos && overwrite(path, at, "XXXX");
}
// A damaged frame in an MP4 file, of this system's writer or of another
// (fragmented or not): the file's reader passes it over, and what is made of
// the file lacks it and says so: a conversion into every container and a
// clip each say it (message 32, once) and keep every other frame, those
// after it too. (Before, the readers passed over a sample without a whole
// unit without a word, and the reader of this system's files ended the file
// at a damaged head record: 10 of 27 pictures, and 100 alone.)
TEST_F(LocalFile, ADamagedFrameOfAnMp4FileIsLeftOutAndSaid)
{
    ffmpeg_load::LoadDll(nullptr);
    const size_t damaged = 10;  // a P-frame, of the first group
    const struct {
        const char* name;
        const char* ffmpeg_options;  // written by the ffmpeg command line with these, else a recording
        bool (*damage)(const std::string& path, const std::vector<long long>& positions, size_t frame);
    } cases[] = {
        {"a sample's unit length, written here", nullptr, damage_unit_length},
        {"a frame's head record, written here", nullptr, damage_head_record},
        {"a sample's unit length, fragmented by another writer", "-movflags frag_keyframe+empty_moov",
         damage_unit_length},
        {"a sample's unit length, of another writer", "", damage_unit_length},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir_.file("damaged.mp4");
        std::remove(src.c_str());
        const std::vector<Bytes> frames = RampFrames(27);
        ASSERT_TRUE(c.ffmpeg_options ? copied_by_ffmpeg(frames, src, c.ffmpeg_options)
                                     : wjkit::WriteRecording(src, frames));
        std::vector<unsigned long long> want = wjkit::PictureTimes(src);
        ASSERT_EQ(want.size(), 27u);
        const std::vector<long long> positions = wjkit::VideoPacketPositions(src);
        ASSERT_EQ(positions.size(), 27u);
        ASSERT_TRUE(c.damage(src, positions, damaged));
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(damaged));
        ASSERT_NO_FATAL_FAILURE(CopiesLeaveOneFrameOut(dir_, src, want));
    }
}

// A conversion onto a disk that fills up says so (message 32) and still
// ends with 100 once its file is closed; what the file holds is the
// source's first frames, nothing else.
TEST_F(LocalFile, AConversionOntoAFullDiskSaysSo)
{
    const std::string src = Recording("src.wf", 0, 100);
    const std::vector<unsigned long long> times = wjkit::PictureTimes(src);
    ASSERT_EQ(times.size(), 100u);
    for (const char* into : {"mp4", "avi", "wf"}) {
        SCOPED_TRACE(std::string("into ") + into);
        const std::string dst = dir_.file(std::string("full.") + into);
        PictureLog log;
        CLocalFilePlay play;
        log.Attach(play);
        Progress progress;
        {
            wjkit::FileSizeLimit full(24 * 1024);
            ASSERT_TRUE(full.active());
            ASSERT_NO_FATAL_FAILURE(ConvertFile(play, src, dst, &progress));
        }
        EXPECT_GE(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 1);
        EXPECT_EQ(progress.steps.back(), 100);
        const std::vector<unsigned long long> kept = wjkit::PictureTimes(dst);
        EXPECT_LT(kept.size(), times.size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), times.begin()));
        std::remove(dst.c_str());
    }
}

struct Thumbnails {
    std::mutex mutex;
    std::vector<int> lumas;  // of the PNG pictures, at their centres
    static void On(void* data, int length, unsigned long long, void* user)
    {
        Thumbnails* t = static_cast<Thumbnails*>(user);
        wjkit::RgbPicture p;
        const uint8_t* d = static_cast<const uint8_t*>(data);
        const bool ok = wjkit::DecodePng(Bytes(d, d + length), &p) && p.width == 64;
        std::lock_guard<std::mutex> lock(t->mutex);
        t->lumas.push_back(ok ? p.rgb[(32 * 64 + 32) * 3] : -1);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lumas.size();
    }
};

// The other paths that read a file's frames take frames over 2 MiB as
// well: a picture at a time and the picture of a file, the converter into
// every container, a thumbnail, and a clip recorded while the file plays.
TEST_F(LocalFile, OtherPathsTakeFramesOverTwoMiB)
{
    ffmpeg_load::LoadDll(nullptr);
    const std::vector<Bytes> frames = large_ramp(12);
    std::vector<unsigned long long> times;
    for (const Bytes& f : frames)
        times.push_back(wjkit::Head(f)->Time);
    const std::string path = dir_.file("large.wf");
    ASSERT_TRUE(wjkit::WriteRecording(path, frames));
    ASSERT_EQ(wjkit::PictureTimes(path), times);

    {
        SCOPED_TRACE("pictures at a time");
        CLocalFilePlay play;
        ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
        ImageSink sink;
        IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 7, &sink, &sink};
        ASSERT_EQ(play.GetPosImage(times[5], nullptr, &info), 0);
        ASSERT_EQ(sink.width, 64);
        EXPECT_NEAR(sink.pixels[(32 * 64 + 32) * 4 + 1], RampLuma(0), 4);  // the key frame before
        const std::string png = dir_.file("first.png");
        WJFILE_INFOEx req = {path.c_str(), png.c_str()};
        ASSERT_EQ(play.CreatePicbylocalFile(&req), 0);
        wjkit::RgbPicture picture;
        ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));
        EXPECT_NEAR(picture.rgb[(32 * 64 + 32) * 3], RampLuma(0), 4);
    }
    for (const char* container : {"avi", "mp4", "wf"}) {
        SCOPED_TRACE(std::string("converted into ") + container);
        const std::string copy = dir_.file(std::string("copy.") + container);
        CLocalFilePlay play;
        Progress progress;
        ASSERT_NO_FATAL_FAILURE(ConvertFile(play, path, copy, &progress));
        EXPECT_EQ(wjkit::PictureTimes(copy), times);
        std::remove(copy.c_str());
    }
    {
        SCOPED_TRACE("thumbnail");
        Thumbnails thumbnails;
        CLocalFileThumbnail thumbnail;
        thumbnail.SetCapturePictureCallback(&Thumbnails::On, &thumbnails, 1);
        ASSERT_EQ(thumbnail.OpenPlayFile(path.c_str(), nullptr), 0);
        ASSERT_EQ(thumbnail.StartPlay(), 0);
        thumbnail.SetCurPlayedTime(times[3]);
        ASSERT_TRUE(PictureLog().WaitUntil([&] { return thumbnails.Count() == 1; }));
        EXPECT_EQ(thumbnail.StopPlay(), 0);
        EXPECT_NEAR(thumbnails.lumas[0], RampLuma(0), 4);
    }
    {
        SCOPED_TRACE("a clip");
        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
        ASSERT_TRUE(log.WaitDistinct(1));
        log.SettledDistinct();
        const std::string clip = dir_.file("clip.wf");
        ASSERT_NO_FATAL_FAILURE(RecordToTheEnd(play, log, clip));
        EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), 0);
        play.StopPlay();
        EXPECT_EQ(wjkit::PictureTimes(clip), times);
    }
}


// Foreign files cut between key frames are stored from the key frame before
// the cut, which their edit list leaves out with the pictures up to the cut:
// every picture ffprobe shows is shown once, in order, at its time from 0,
// and the time range ends with them; paused, a seek into the first picture
// group shows its first picture. A file with a start offset plays from 0,
// its range ending with its last picture. A raw stream with B-frames copied
// into MP4 (times in decode order, the first two pictures stored left out)
// shows the others from 0 on, their times in order.
TEST_F(LocalFile, ForeignFilesCutBetweenKeyFramesShowEveryPictureFromTheirStart)
{
    ffmpeg_load::LoadDll(nullptr);
    const struct {
        const char* fixture;
        bool pictures;      // fixture.yuv holds them
        bool decode_order;  // B-frames, but times in decode order
    } cases[] = {{"bf_cut.mp4", true, false},
                 {"bf_cut_h265.mp4", true, false},
                 {"cut_ramp.mp4", true, false},
                 {"bf_offset.mp4", false, false},
                 {"bf_raw.mp4", true, true}};
    // Each row on its own: a row that fails stops only itself.
    for (const auto& c : cases) [&] {
        SCOPED_TRACE(c.fixture);
        std::vector<unsigned long long> want = probed_times(c.fixture, ".shown");
        ASSERT_GT(want.size(), 50u);
        const unsigned long long start = want.front();
        for (unsigned long long& t : want)
            t -= start;
        const std::vector<int> lumas = c.pictures ? DecodedLumas(c.fixture) : std::vector<int>();
        if (c.pictures) {
            ASSERT_EQ(lumas.size(), want.size());
        }
        const std::string path = wjkit::FixturePath(c.fixture);
        PictureLog log;
        CLocalFilePlay play;
        unsigned long long end = 0;
        ASSERT_NO_FATAL_FAILURE(OpenForeignFile(play, log, path, &end));
        EXPECT_GE(end, want.back());
        EXPECT_LE(end, want.back() + 80000);
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().time, 0u);
        EXPECT_EQ(shown.back().time, want.back());
        if (c.pictures) {
            EXPECT_NEAR(shown.front().luma, lumas.front(), 4);
            EXPECT_NEAR(shown.back().luma, lumas.back(), 4);
        }
        // Times in decode order are taken in the order the pictures are
        // shown, as players take them: the pictures left out take no turn.
        if (c.decode_order)
            std::sort(want.begin(), want.end());
        ASSERT_EQ(shown.size(), want.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].time, want[i]) << "picture " << i;
            if (c.pictures) {
                EXPECT_NEAR(shown[i].luma, lumas[i], 4) << "picture " << i;
            }
        }
        EXPECT_EQ(play.GetCurPlayedTime(), want.back());

        // Paused, a seek into the first group shows its first picture.
        size_t mark = 0;
        ASSERT_NO_FATAL_FAILURE(SeekPaused(play, log, 200000, &mark));
        EXPECT_EQ(log.Distinct()[mark].time, 0u);
        if (c.pictures) {
            EXPECT_NEAR(log.Distinct()[mark].luma, lumas.front(), 4);
        }
        play.StopPlay();
    }();
}

// The ramp's first `count` pictures, each key frame's payload made
// `key_bytes` long and each other picture's `other_bytes` (0: as they are),
// with `sounds` frames of `sound_bytes` of sound (one pack each) before each
// picture, timed between it and the next.
std::vector<Bytes> sized_ramp(size_t count, size_t key_bytes, size_t other_bytes, int sounds = 0,
                              size_t sound_bytes = 0)
{
    std::vector<Bytes> out;
    uint32_t no = 0;
    for (Bytes& f : RampFrames(count)) {
        const __WJ_FRAME_S__* h = wjkit::Head(f);
        for (int s = 0; s < sounds; ++s) {
            wjkit::AudioFrameSpec a;
            a.frame_no = no++;
            a.time = h->Time + static_cast<uint64_t>(s) * 40000 / static_cast<uint64_t>(sounds);
            a.pts = a.time - kT0;
            a.pack_len = static_cast<uint16_t>(sound_bytes + WJ_AUDIO_PACK_HEAD_LEN);
            const std::vector<uint8_t> coded(sound_bytes, 0xD5);
            out.push_back(wjkit::MakeAudioFrame(a, coded.data(), coded.size()));
        }
        const size_t want = h->FrameType == 'I' ? key_bytes : other_bytes;
        if (want)
            wjkit::PadWithFiller(f, want);
        out.push_back(f);
    }
    return out;
}

// The pictures shown are pictures first to last of the ramp, each once.
void expect_ramp_shown(const std::vector<Shown>& shown, int first, int last)
{
    ASSERT_EQ(shown.size(), static_cast<size_t>(last - first + 1));
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(FrameIndex(shown[i]), first + static_cast<int>(i)) << i;
}

TEST_F(LocalFile, EveryPictureOnceWhateverItsFramesAroundTheReadAhead)
{
    // Frames about the reader's bounds (its bytes, half of them, beyond
    // them), sound in many small frames (the frame count bounds the reader
    // before the bytes do), in each container, at each speed; paused
    // midway until the reader stopped, then played on. Every picture is
    // shown once, in order, and the end is said once.
    const size_t KiB = 1024;
    struct Case {
        const char* what;
        const char* ext;
        size_t key_bytes, other_bytes;
        int sounds;
        size_t sound_bytes;
        int mode;
        size_t pictures;
    };
    const Case cases[] = {
        {"twenty small sound frames a picture", ".wf", 0, 0, 20, 8, WJ_MODE_FAST4, 100},
        {"the same in AVI", ".avi", 0, 0, 20, 8, WJ_MODE_FAST4, 100},
        {"the same in MP4", ".mp4", 0, 0, 20, 8, WJ_MODE_FAST4, 100},
        {"frames of half the read-ahead and a byte", ".wf", 512 * KiB + 1, 512 * KiB + 1, 1, 160, WJ_MODE_FAST4, 40},
        {"frames filling the read-ahead", ".wf", 1024 * KiB - WJ_FRAME_HEAD_LEN, 1024 * KiB - WJ_FRAME_HEAD_LEN, 0, 0,
         WJ_MODE_FAST4, 40},
        {"larger key frames, at its time", ".wf", 1536 * KiB, 0, 2, 160, WJ_MODE_NORMAL, 50},
        {"every frame larger, in AVI", ".avi", 1536 * KiB, 1100 * KiB, 2, 160, WJ_MODE_FAST4, 30},
        {"every frame larger, in MP4", ".mp4", 1536 * KiB, 1100 * KiB, 2, 160, WJ_MODE_FAST4, 30},
        {"larger key frames at x16", ".wf", 1536 * KiB, 300 * KiB, 2, 160, WJ_MODE_FAST16, 100},
        {"larger key frames at half speed", ".wf", 1536 * KiB, 300 * KiB, 2, 160, WJ_MODE_SLOW2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.file("sized" + std::to_string(&c - cases) + c.ext);
        ASSERT_TRUE(
            wjkit::WriteRecording(path, sized_ramp(c.pictures, c.key_bytes, c.other_bytes, c.sounds, c.sound_bytes)));
        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
        ASSERT_EQ(play.SetPlayMode(c.mode, 1), 0);
        ASSERT_TRUE(log.WaitDistinct(c.pictures / 3));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
        ASSERT_TRUE(log.WaitUntil([&] { return !play.ReaderRunning(); }));
        ASSERT_EQ(play.SetPlayMode(c.mode, 1), 0);
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END, 4 * wjkit::kEventLimitMs));
        log.SettledDistinct();
        expect_ramp_shown(log.Distinct(), 0, static_cast<int>(c.pictures) - 1);
        EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
        play.StopPlay();
    }
}

TEST_F(LocalFile, FramesLargerThanTheReadAheadAcrossAListsEntriesAndSeeks)
{
    const size_t KiB = 1024;
    const std::vector<Bytes> all = sized_ramp(75, 1536 * KiB, 700 * KiB);
    // A list of three containers, 25 pictures each: all 75, in order.
    const char* const exts[] = {".wf", ".avi", ".mp4"};
    std::vector<Listed> files;
    for (int e = 0; e < 3; ++e) {
        files.push_back({dir_.file(std::string("part") + std::to_string(e) + exts[e])});
        ASSERT_TRUE(wjkit::WriteRecording(files.back().path,
                                          std::vector<Bytes>(all.begin() + e * 25, all.begin() + (e + 1) * 25)));
    }
    std::vector<WJPlayFileListEntry> entries = file_list(files);
    {
        PictureLog log;
        CLocalFilePlay play;
        log.Attach(play);
        ASSERT_EQ(play.OpenPlayFileList(reinterpret_cast<const char*>(entries.data()), 3), 0);
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
        expect_ramp_shown(shown, 0, 74);
        play.StopPlay();
    }
    // One file: a seek while playing, one while paused with the reader
    // stopped, then on to the end, each picture after the last seek once.
    const std::string path = dir_.file("seeks.wf");
    ASSERT_TRUE(wjkit::WriteRecording(path, all));
    PictureLog log;
    CLocalFilePlay play;
    ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitDistinct(5));
    ASSERT_EQ(play.SetCurPlayedTime(kT0 + 50 * 40000), 0);
    ASSERT_TRUE(log.WaitUntil([&] { return FrameIndex(log.Distinct().back()) >= 55; }));
    size_t mark = 0;
    ASSERT_NO_FATAL_FAILURE(SeekPaused(play, log, kT0 + 25 * 40000, &mark));
    ASSERT_TRUE(log.WaitUntil([&] { return !play.ReaderRunning(); }));
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    log.SettledDistinct();
    const std::vector<Shown> shown = log.Distinct();
    expect_ramp_shown(std::vector<Shown>(shown.begin() + static_cast<long>(mark), shown.end()), 25, 74);
    play.StopPlay();
}

}  // namespace
