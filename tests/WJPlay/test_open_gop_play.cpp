// Files with open GOPs in local file play: key frames after the first that
// are no IDR frames (H.264) or CRA pictures (H.265), followed by B-frames
// that are shown before them and refer to the group before. Played from
// their start, from a seek made before any picture was shown, a picture at
// a time and the picture of the file, they show every picture as the
// ffmpeg command line decodes it; the pictures that lead the key frame a
// play starts from are not shown (the ffmpeg command line leaves them out
// too).
#include <gtest/gtest.h>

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
// one not after it).
// The most B-frames that lead a key frame (x265 codes 4 in a row).
const size_t kMostLeading = 4;

struct OpenGopFile {
    const char* fixture;
    int first_shown;
    bool seeks_forwards;
    bool decode_times;  // the frames are timed in decode order (AVI)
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
    // index in `whole`): that of the key frame the seek lands on, or of the
    // one before it (where a container's index lands a seek made to a key
    // frame there), or of the one after it where n is one of the B-frames
    // that lead that key frame (stored after it, they are decoded from it,
    // not from the key frame before); the first picture where that key
    // frame is not shown (stored before the start of a cut). None past the
    // last key frame where the reader seeks forwards.
    std::vector<size_t> MayShowFirst(const std::vector<Shown>& whole, size_t n) const
    {
        const int first = GetParam().first_shown;
        const int at = first + static_cast<int>(n);
        std::vector<int> keys;
        if (GetParam().seeks_forwards)
            keys = {(at + 23) / 24 * 24};
        else if (at % 24 < 24 - static_cast<int>(kMostLeading))
            keys = {at / 24 * 24, at / 24 * 24 - 24};
        else
            keys = {at / 24 * 24, at / 24 * 24 - 24, at / 24 * 24 + 24};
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
        // A file timed in decode order (AVI) gives the times of the pictures
        // that lead the key frame, which the decoder drops, to the pictures
        // after it: the clip, which ends with the frame timed as the picture
        // on show, ends up to that many frames early, and its last pictures
        // are those the frames it holds give.
        const size_t rest = whole.size() - static_cast<size_t>(from);
        ASSERT_LE(shown.size(), rest);
        size_t compared = shown.size();
        if (GetParam().decode_times) {
            EXPECT_GE(shown.size() + kMostLeading, rest);
            compared = shown.size() > kMostLeading ? shown.size() - kMostLeading : 0;
        } else {
            EXPECT_EQ(shown.size(), rest);
        }
        for (size_t i = 0; i < compared; ++i)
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
                         ::testing::Values(OpenGopFile{"og_ramp.mp4", 0, false, false},
                                           OpenGopFile{"og_ramp_frag.mp4", 0, true, false},
                                           OpenGopFile{"og_ramp_copy.avi", 0, false, true},
                                           OpenGopFile{"og_ramp.avi", 0, false, true},
                                           OpenGopFile{"og_ramp_cut.mp4", 33, false, false},
                                           OpenGopFile{"og_ramp_cut.avi", 24, false, true},
                                           OpenGopFile{"og_ramp_h265.mp4", 0, false, false},
                                           OpenGopFile{"og_ramp_h265_frag.mp4", 0, false, false},
                                           OpenGopFile{"og_ramp_h265_copy.avi", 0, false, true},
                                           OpenGopFile{"og_ramp_h265_cut.mp4", 33, false, false},
                                           OpenGopFile{"og_ramp_h265_cut.avi", 24, false, true}),
                         [](const ::testing::TestParamInfo<OpenGopFile>& info) {
                             return wjkit::TestNameOfFile(info.param.fixture);
                         });

}  // namespace
