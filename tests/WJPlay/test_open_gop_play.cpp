// Files with open GOPs in local file play: key frames after the first that
// are no IDR frames (H.264) or CRA pictures (H.265), followed by B-frames
// that are shown before them and refer to the group before. Played from
// their start, from a seek made before any picture was shown, a picture at
// a time and the picture of the file, they show every picture as the
// ffmpeg command line decodes it; the pictures that lead the key frame a
// play starts from are not shown (the ffmpeg command line leaves them out
// too). A seek starts at a key frame shown at or before its time. Which
// pictures lead a key frame their slice headers tell, not their times: a
// stream whose clock was set back right after a key frame shows every
// picture wherever a play starts at that key frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImageDecode.h"
#include "LocalFilePlay.h"
#include "LocalFileThumbnail.h"
#include "PlayHarness.h"

namespace {

using namespace wjtest;

// A file of the table: its first picture shown is the ramp's picture
// `first_shown`; its key frames are the ramp's pictures 0, 24, 48...; its
// reader seeks to the first key frame not before a time (else to the last
// one shown not after it).
struct OpenGopFile {
    const char* fixture;
    int first_shown;
    bool seeks_forwards;
};
void PrintTo(const OpenGopFile& c, std::ostream* os) { *os << c.fixture; }

class OpenGopPlay : public ::testing::TestWithParam<OpenGopFile> {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }

    std::string Path() const { return wjkit::FixturePath(GetParam().fixture); }

    // The whole file played from its start: every picture as ffmpeg
    // decodes it, in its order, 40 ms apart.
    void PlayWhole(std::vector<Shown>* shown)
    {
        const std::vector<int> want = DecodedLumas(GetParam().fixture);
        ASSERT_GT(want.size(), 60u);
        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, Path(), shown));
        play.StopPlay();
        ASSERT_EQ(shown->size(), want.size());
        for (size_t i = 0; i < shown->size(); ++i) {
            EXPECT_NEAR((*shown)[i].luma, want[i], 4) << "picture " << i;
            if (i > 0)
                EXPECT_EQ((*shown)[i].time - (*shown)[i - 1].time, 40000u) << "picture " << i;
        }
    }

    // Which picture a seek to the picture shown n-th may show first (its
    // index in `whole`): that of the last key frame shown at or before it,
    // or of the one before that (where a container's index lands a seek
    // made to a key frame there), never one shown after it (the B-frames
    // that lead a key frame are stored after it, but shown before it); the
    // first picture where that key frame is not shown (stored before the
    // start of a cut). Where the reader seeks forwards, the first key frame
    // at or after it, none past the last key frame.
    std::vector<size_t> MayShowFirst(const std::vector<Shown>& whole, size_t n) const
    {
        const int first = GetParam().first_shown;
        const int at = first + static_cast<int>(n);
        std::vector<int> keys;
        if (GetParam().seeks_forwards)
            keys = {(at + 23) / 24 * 24};
        else
            keys = {at / 24 * 24, at / 24 * 24 - 24};
        std::vector<size_t> out;
        for (int k : keys) {
            if (k - first >= static_cast<int>(whole.size()))
                continue;
            out.push_back(k < first ? 0 : static_cast<size_t>(k - first));
        }
        return out;
    }
};

// The index among `candidates` of the picture of `whole` with the
// brightness `luma`; -1 for none.
int which_of(int luma, const std::vector<Shown>& whole, const std::vector<size_t>& candidates)
{
    for (size_t k : candidates)
        if (std::abs(whole[k].luma - luma) <= 4)
            return static_cast<int>(k);
    return -1;
}

// Pauses `play` and seeks it to `time`: *seen, the picture the seek shows
// (which may be the one on show before).
void PausedSeek(CLocalFilePlay& play, PictureLog& log, unsigned long long time, Shown* seen)
{
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
    log.SettledDistinct();
    const size_t before = log.Count();
    ASSERT_EQ(play.SetCurPlayedTime(time), 0);
    ASSERT_TRUE(log.WaitUntil([&] { return log.Count() > before; }));
    log.SettledDistinct();
    *seen = log.Distinct().back();
}

// Opens `path` in a play, seeks it to `target` before any picture was
// shown and plays it to its end: the pictures shown begin with one shown at
// or before the target (a key frame's), and run on from there as in
// `whole`, the file played from its start, at the same times, through the
// picture on show at the target.
void ExpectSeekShowsThePictureOnShow(const std::string& path, const std::vector<Shown>& whole,
                                     unsigned long long target)
{
    PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    ASSERT_EQ(play.SetCurPlayedTime(target), 0);
    std::vector<Shown> shown;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
    play.StopPlay();
    ASSERT_FALSE(shown.empty());
    size_t on_show = 0;
    while (on_show + 1 < whole.size() && whole[on_show + 1].time <= target)
        ++on_show;
    EXPECT_LE(shown.front().time, target);
    size_t from = 0;
    while (from < whole.size() && whole[from].time != shown.front().time)
        ++from;
    ASSERT_LE(from, on_show) << "the first picture shown, at " << shown.front().time;
    ASSERT_GT(shown.size(), on_show - from);
    for (size_t i = 0; i <= on_show - from; ++i) {
        EXPECT_EQ(shown[i].time, whole[from + i].time) << "picture " << i;
        EXPECT_NEAR(shown[i].luma, whole[from + i].luma, 4) << "picture " << i;
    }
}

// An MP4 file written here as the ffmpeg command-line tools read it: the
// pictures `shown` here of it, in their order, 40 ms apart from the file's
// start, which lasts as long as they do.
void ExpectShownElsewhereAsHere(const std::string& path, const std::vector<Shown>& shown)
{
    const wjkit::ProbedMedia got = wjkit::ProbeMedia(path, 64, 64);
    ASSERT_TRUE(got.ok) << path;
    ASSERT_EQ(got.picture_times.size(), shown.size());
    ASSERT_EQ(got.picture_lumas.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_NEAR(got.picture_times[i], 0.04 * static_cast<double>(i), 0.002) << "picture " << i;
        EXPECT_NEAR(got.picture_lumas[i], shown[i].luma, 4) << "picture " << i;
    }
    EXPECT_NEAR(got.duration, 0.04 * static_cast<double>(shown.size()), 0.04);
}

// Played from its start, then after a seek made before any picture was
// shown (the decoder has seen nothing before the key frame the seek lands
// on): from that key frame on, every picture to the end, as from the start.
TEST_P(OpenGopPlay, ShowsEveryPictureAsFfmpegDecodesItFromItsStartAndFromASeek)
{
    std::vector<Shown> whole;
    ASSERT_NO_FATAL_FAILURE(PlayWhole(&whole));
    for (size_t target = 12; target < whole.size(); target += 24) {
        SCOPED_TRACE("seek to picture " + std::to_string(target));
        PictureLog log;
        CLocalFilePlay play;
        log.Attach(play);
        ASSERT_EQ(play.OpenPlayFile(Path().c_str(), nullptr), 0);
        ASSERT_EQ(play.SetCurPlayedTime(whole[target].time), 0);
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
        play.StopPlay();
        ASSERT_FALSE(shown.empty());
        const int from = which_of(shown.front().luma, whole, MayShowFirst(whole, target));
        ASSERT_GE(from, 0) << shown.front().luma;
        // Every picture from there to the end; where decoding starts at the
        // last key frame, ffmpeg's decoder too drops the picture decoded
        // before that key frame's own was shown.
        const size_t rest = whole.size() - static_cast<size_t>(from);
        if (static_cast<size_t>(from) + 24 < whole.size())
            EXPECT_EQ(shown.size(), rest);
        else
            EXPECT_GE(shown.size() + 1, rest);
        ASSERT_LE(shown.size(), rest);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_NEAR(shown[i].luma, whole[static_cast<size_t>(from) + i].luma, 4) << "picture " << i;
            if (i > 0)
                EXPECT_EQ(shown[i].time - shown[i - 1].time, 40000u) << "picture " << i;
        }
    }
}

// A seek to a time just before a key frame (1 ms and 20 ms before its
// picture) shows the picture on show at that time: the play starts at the
// last key frame shown at or before it, not at the key frame whose decode
// time the container's index finds there (an open GOP's, shown after the
// B-frames stored behind it). Where the reader seeks forwards, its seeks
// land after the time by design.
TEST_P(OpenGopPlay, SeeksJustBeforeAKeyFrameShowThePictureOnShowThere)
{
    if (GetParam().seeks_forwards)
        GTEST_SKIP() << "the reader seeks forwards";
    std::vector<Shown> whole;
    ASSERT_NO_FATAL_FAILURE(PlayWhole(&whole));
    for (size_t k = 1; k < whole.size(); ++k) {
        if ((GetParam().first_shown + static_cast<int>(k)) % 24 != 0)
            continue;
        for (unsigned long long before : {1000ull, 20000ull}) {
            SCOPED_TRACE("seek to " + std::to_string(before) + " us before picture " + std::to_string(k));
            ASSERT_NO_FATAL_FAILURE(ExpectSeekShowsThePictureOnShow(Path(), whole, whole[k].time - before));
        }
    }
}

// The same in files with B-frames in closed GOPs, as x264 and x265 code
// them by default (with sound), in MP4 and copied into AVI: a key frame
// every 25 pictures.
TEST(BFramePlay, SeeksJustBeforeAKeyFrameShowThePictureOnShowThere)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    ffmpeg_load::LoadDll(nullptr);
    for (const char* fixture : {"bfs_x264.mp4", "bfs_x265.mp4", "bfs_x264_copied.avi", "bfs_x265_copied.avi"}) {
        SCOPED_TRACE(fixture);
        const std::string path = wjkit::FixturePath(fixture);
        std::vector<Shown> whole;
        {
            PictureLog log;
            CLocalFilePlay play;
            ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, path, &whole));
            play.StopPlay();
        }
        ASSERT_EQ(whole.size(), 100u);
        for (size_t k = 25; k < whole.size(); k += 25)
            for (unsigned long long before : {1000ull, 20000ull}) {
                SCOPED_TRACE("seek to " + std::to_string(before) + " us before picture " + std::to_string(k));
                ASSERT_NO_FATAL_FAILURE(ExpectSeekShowsThePictureOnShow(path, whole, whole[k].time - before));
            }
    }
}

// A picture at a time, across the whole file, is the picture of the key
// frame a seek lands on, as ffmpeg decodes it; in the middle of each group,
// the picture a paused seek to that time shows, and a thumbnail. The
// picture of the file is its first picture.
TEST_P(OpenGopPlay, PicturesAtATimeAcrossTheWholeFile)
{
    std::vector<Shown> whole;
    ASSERT_NO_FATAL_FAILURE(PlayWhole(&whole));
    PictureLog log;
    CLocalFilePlay play;
    ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, Path()));
    auto picture_at = [&](unsigned long long time) {
        ImageSink sink;
        IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 1, &sink, &sink};
        EXPECT_EQ(play.GetPosImage(time, nullptr, &info), 0);
        EXPECT_EQ(sink.width, 64);
        // ARGB in memory order B, G, R, A.
        return sink.width == 64 ? static_cast<int>(sink.pixels[(32 * 64 + 32) * 4 + 1]) : -1;
    };
    for (size_t target = 0; target < whole.size(); target += 3) {
        SCOPED_TRACE("picture " + std::to_string(target));
        const std::vector<size_t> may = MayShowFirst(whole, target);
        ImageSink sink;
        IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 1, &sink, &sink};
        if (may.empty()) {
            EXPECT_EQ(play.GetPosImage(whole[target].time, nullptr, &info), -1);
            continue;
        }
        EXPECT_GE(which_of(picture_at(whole[target].time), whole, may), 0);
    }
    for (size_t target = 12; target + 12 < whole.size(); target += 24) {
        SCOPED_TRACE("paused seek to picture " + std::to_string(target));
        Shown seen;
        ASSERT_NO_FATAL_FAILURE(PausedSeek(play, log, whole[target].time, &seen));
        EXPECT_NEAR(picture_at(whole[target].time), seen.luma, 4);
    }
    play.StopPlay();

    // A thumbnail in the middle of each group (the first at the file's
    // first key frame, timed 0 in most of these files).
    Thumbs thumbs;
    CLocalFileThumbnail thumbnail;
    thumbnail.SetCapturePictureCallback(&Thumbs::On, &thumbs, 1);
    ASSERT_EQ(thumbnail.OpenPlayFile(Path().c_str(), nullptr), 0);
    ASSERT_EQ(thumbnail.StartPlay(), 0);
    std::vector<size_t> asked;
    for (size_t target = 12; target + 12 < whole.size(); target += 24) {
        thumbnail.SetCurPlayedTime(whole[target].time);
        asked.push_back(target);
    }
    ASSERT_TRUE(log.WaitUntil([&] { return thumbs.Count() >= asked.size(); }));
    EXPECT_EQ(thumbnail.StopPlay(), 0);
    ASSERT_EQ(thumbs.lumas.size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_GE(which_of(thumbs.lumas[i], whole, MayShowFirst(whole, asked[i])), 0) << "thumbnail " << i;

    wjkit::TempDir dir;
    const std::string path = Path(), png = dir.file("first.png");
    WJFILE_INFOEx request = {path.c_str(), png.c_str()};
    ASSERT_EQ(play.CreatePicbylocalFile(&request), 0);
    wjkit::RgbPicture picture;
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));
    EXPECT_NEAR(picture.rgb[(32 * 64 + 32) * 3], whole.front().luma, 4);
}

// A conversion starts at the file's first key frame, a clip at the key
// frame of the picture on show: into every container, what they hold plays
// as the file shows it.
TEST_P(OpenGopPlay, ConversionsAndClipsPlayAsTheFile)
{
    std::vector<Shown> whole;
    ASSERT_NO_FATAL_FAILURE(PlayWhole(&whole));
    wjkit::TempDir dir;
    for (const char* container : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(std::string("converted into ") + container);
        const std::string copy = dir.file(std::string("copy.") + container);
        {
            CLocalFilePlay play;
            Progress progress;
            ASSERT_NO_FATAL_FAILURE(ConvertFile(play, Path(), copy, &progress));
        }
        PictureLog log;
        CLocalFilePlay play;
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, copy, &shown));
        play.StopPlay();
        ASSERT_EQ(shown.size(), whole.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shown[i].luma, whole[i].luma, 4) << "picture " << i;
        if (std::strcmp(container, "mp4") == 0)
            ExpectShownElsewhereAsHere(copy, shown);
    }
    for (const char* container : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(std::string("a clip into ") + container);
        // Paused in the middle of the second group, recorded to the end.
        const size_t target = 36;
        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, Path()));
        Shown seen;
        ASSERT_NO_FATAL_FAILURE(PausedSeek(play, log, whole[target].time, &seen));
        const int from = which_of(seen.luma, whole, MayShowFirst(whole, target));
        ASSERT_GE(from, 0);
        const std::string clip = dir.file(std::string("clip.") + container);
        ASSERT_NO_FATAL_FAILURE(RecordToTheEnd(play, log, clip));
        play.StopPlay();
        PictureLog clip_log;
        CLocalFilePlay clip_play;
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(clip_play, clip_log, clip, &shown));
        clip_play.StopPlay();
        // Every picture from the one on show to the end, also from a file
        // timed in decode order (AVI): the pictures that lead the key frame
        // the play starts from, which the decoder drops, take the times
        // before the key frame's, so the pictures after them are timed as
        // in a play from the file's start, and the clip, which ends with the
        // frame timed as the picture on show, ends there.
        const size_t rest = whole.size() - static_cast<size_t>(from);
        ASSERT_EQ(shown.size(), rest);
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shown[i].luma, whole[static_cast<size_t>(from) + i].luma, 4) << "picture " << i;
        // Other players show the clip as this system does, from the key
        // frame it starts at (the pictures that lead it are decoded only).
        if (std::strcmp(container, "mp4") == 0)
            ExpectShownElsewhereAsHere(clip, shown);
    }
}

// MP4 (parameter sets in the header only), fragmented MP4 (H.264 through
// the system's own reader, which seeks forwards), AVI copied from MP4 and
// written directly, cut at 1.3 s into MP4 and AVI; H.264 and H.265.
INSTANTIATE_TEST_SUITE_P(Files, OpenGopPlay,
                         ::testing::Values(OpenGopFile{"og_ramp.mp4", 0, false},
                                           OpenGopFile{"og_ramp_frag.mp4", 0, true},
                                           OpenGopFile{"og_ramp_copy.avi", 0, false},
                                           OpenGopFile{"og_ramp.avi", 0, false},
                                           OpenGopFile{"og_ramp_cut.mp4", 33, false},
                                           OpenGopFile{"og_ramp_cut.avi", 24, false},
                                           OpenGopFile{"og_ramp_h265.mp4", 0, false},
                                           OpenGopFile{"og_ramp_h265_frag.mp4", 0, false},
                                           OpenGopFile{"og_ramp_h265_copy.avi", 0, false},
                                           OpenGopFile{"og_ramp_h265_cut.mp4", 33, false},
                                           OpenGopFile{"og_ramp_h265_cut.avi", 24, false}),
                         [](const ::testing::TestParamInfo<OpenGopFile>& info) {
                             return wjkit::TestNameOfFile(info.param.fixture);
                         });

// ------------------------------------------------ a clock set back

// A device's stream whose clock was set back 3 s right after a key frame
// (the frames stored after it timed 3 s earlier), P-only (the ramp) and
// with B-frames (timed when shown): no picture after the key frame leads
// it, and every one is shown, wherever decoding starts at that key frame,
// as the same stream shows them without the step (its pictures, their
// order, brightness and size).
struct SetBackStream {
    const char* name;
    bool b_frames;
};

// The stream's first `count` frames, 3 s earlier from the frame after
// `key` on (none: no step). The first frame (a key frame) is to decode only
// where asked (as a recording cut between key frames starts).
std::vector<Bytes> set_back_stream(const SetBackStream& c, size_t count, size_t key, bool set_back,
                                   bool first_decode_only = false)
{
    std::vector<Bytes> frames;
    if (c.b_frames) {
        std::vector<size_t> shown_at;
        frames = RampBFrames(&shown_at);
        for (size_t i = 0; i < frames.size() && i < shown_at.size(); ++i) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data());
            h->Time = kT0 + shown_at[i] * 40000ull;
            h->Pts = shown_at[i] * 40000ull + 3000000;
        }
    } else {
        frames = RampFrames(count);
        for (Bytes& f : frames)
            reinterpret_cast<__WJ_FRAME_S__*>(f.data())->Pts += 3000000;
    }
    frames.resize(count);
    EXPECT_EQ(wjkit::Head(frames[key])->FrameType, WJ_FRAME_I);
    for (size_t i = key + 1; set_back && i < frames.size(); ++i) {
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data());
        h->Time -= 3000000;
        h->Pts -= 3000000;
    }
    if (first_decode_only)
        reinterpret_cast<__WJ_FRAME_S__*>(frames[0].data())->Flags |= WJ_FLAG_DECODE_ONLY;
    return frames;
}

// What a play showed, but for the times: each picture's brightness and size.
struct Seen {
    int luma, width;
    bool operator==(const Seen& o) const { return std::abs(luma - o.luma) <= 4 && width == o.width; }
};
void PrintTo(const Seen& s, std::ostream* os) { *os << "luma " << s.luma << " width " << s.width; }

std::vector<Seen> seen_of(const std::vector<Shown>& shown)
{
    std::vector<Seen> out;
    for (const Shown& s : shown)
        out.push_back({s.luma, s.width});
    return out;
}

class SetBackAfterAKeyFrame : public ::testing::TestWithParam<SetBackStream> {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        ffmpeg_load::LoadDll(nullptr);
    }
    wjkit::TempDir dir_;
};
void PrintTo(const SetBackStream& c, std::ostream* os) { *os << c.name; }

// Played from the start of a recording whose clock was set back right after
// its first key frame; and sought to its last key frame (50), the clock set
// back right after it.
TEST_P(SetBackAfterAKeyFrame, EveryPictureIsShownFromThePlaysStartAndFromASeek)
{
    auto play_from = [&](bool set_back, size_t key, std::vector<Seen>* seen) {
        const std::string path = dir_.file(std::string("set_back_") + (set_back ? "1" : "0") + ".wf");
        std::remove(path.c_str());
        ASSERT_TRUE(wjkit::WriteRecording(path, set_back_stream(GetParam(), 75, key, set_back)));
        PictureLog log;
        CLocalFilePlay play;
        log.Attach(play);
        ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
        if (key != 0)
            ASSERT_EQ(play.SetCurPlayedTime(kT0 + key * 40000ull), 0);
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, &shown));
        play.StopPlay();
        *seen = seen_of(shown);
    };
    for (size_t key : {0u, 50u}) {
        SCOPED_TRACE(key == 0 ? "from the start" : "sought to key frame 50");
        std::vector<Seen> want, got;
        ASSERT_NO_FATAL_FAILURE(play_from(false, key, &want));
        ASSERT_EQ(want.size(), 75 - key);
        ASSERT_NO_FATAL_FAILURE(play_from(true, key, &got));
        EXPECT_EQ(got, want);
    }
}

// Fed from the network after pictures of another size (a new decoder
// starts at the key frame): the stream with its clock set back right after
// its first key frame.
TEST_P(SetBackAfterAKeyFrame, EveryPictureIsShownAfterAStreamChange)
{
    auto fed = [&](bool set_back, std::vector<Seen>* seen) {
        // Another size first: 25 pictures of the ramp with B-frames at
        // 96 x 80, timed before the stream.
        wjkit::StreamPlan plan;
        plan.width = 96;
        plan.height = 80;
        plan.start_us = kT0 - 2000000;
        std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp_b_96x80.h264"), plan);
        frames.resize(25);
        uint32_t n = 0;
        for (Bytes& f : frames)
            reinterpret_cast<__WJ_FRAME_S__*>(f.data())->Pts = 1000000 + n++ * 40000ull;
        for (Bytes& f : set_back_stream(GetParam(), 75, 0, set_back)) {
            reinterpret_cast<__WJ_FRAME_S__*>(f.data())->FrameNo = n++;
            frames.push_back(std::move(f));
        }
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayFedToTheEnd(frames, shown));
        *seen = seen_of(shown);
    };
    std::vector<Seen> want, got;
    ASSERT_NO_FATAL_FAILURE(fed(false, &want));
    ASSERT_EQ(want.size(), 100u);
    ASSERT_NO_FATAL_FAILURE(fed(true, &got));
    EXPECT_EQ(got, want);
}

// A recording cut between key frames (its first key frame to decode only),
// the clock set back right after that key frame: a picture at a time and a
// thumbnail at its start, and the picture of the file, are its first
// picture shown.
TEST_P(SetBackAfterAKeyFrame, APictureAtATimeAndAThumbnailAreTheFirstPictureShown)
{
    auto pictures = [&](bool set_back, std::vector<int>* lumas) {
        const std::string path = dir_.file(std::string("cut_") + (set_back ? "1" : "0") + ".wf");
        std::remove(path.c_str());
        ASSERT_TRUE(wjkit::WriteRecording(path, set_back_stream(GetParam(), 25, 0, set_back, true)));
        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
        unsigned long long begin = 0, end = 0;
        ASSERT_EQ(play.GetPlayFileTimeRange(begin, end), 0);
        ImageSink sink;
        IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 1, &sink, &sink};
        ASSERT_EQ(play.GetPosImage(begin, nullptr, &info), 0);
        ASSERT_EQ(sink.width, 64);
        lumas->push_back(sink.pixels[(32 * 64 + 32) * 4 + 1]);
        play.StopPlay();

        Thumbs thumbs;
        CLocalFileThumbnail thumbnail;
        thumbnail.SetCapturePictureCallback(&Thumbs::On, &thumbs, 1);
        ASSERT_EQ(thumbnail.OpenPlayFile(path.c_str(), nullptr), 0);
        ASSERT_EQ(thumbnail.StartPlay(), 0);
        thumbnail.SetCurPlayedTime(begin);
        ASSERT_TRUE(log.WaitUntil([&] { return thumbs.Count() >= 1; }));
        EXPECT_EQ(thumbnail.StopPlay(), 0);
        lumas->push_back(thumbs.lumas.front());

        const std::string png = dir_.file("first.png");
        WJFILE_INFOEx request = {path.c_str(), png.c_str()};
        ASSERT_EQ(play.CreatePicbylocalFile(&request), 0);
        wjkit::RgbPicture picture;
        ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &picture));
        lumas->push_back(picture.rgb[(32 * 64 + 32) * 3]);
    };
    std::vector<int> want, got;
    ASSERT_NO_FATAL_FAILURE(pictures(false, &want));
    ASSERT_NO_FATAL_FAILURE(pictures(true, &got));
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(want[i], RampLuma(1), 4) << i;
        EXPECT_NEAR(got[i], want[i], 4) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SetBackAfterAKeyFrame,
                         ::testing::Values(SetBackStream{"P_only", false}, SetBackStream{"B_frames", true}),
                         [](const ::testing::TestParamInfo<SetBackStream>& info) { return info.param.name; });

}  // namespace
