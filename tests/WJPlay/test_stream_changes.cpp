// A stream whose pictures change size twice and codec once, with B-frames:
// a recording played from a file and the same frames fed as a network
// stream show every picture once, in order, at its size; before, the
// pictures the old decoder held back for reordering were lost with it at
// each change. A picture at a time in each part has that part's size.
// Such streams converted, clipped and recorded into files that other
// players read: every picture written is decoded there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LocalFilePlay.h"
#include "PlayHarness.h"

namespace {

using namespace wjtest;

const size_t kPerPart = 50;

// Every picture of the recording once, in order, 40 ms apart, at its part's
// size and with its brightness.
void ExpectEveryPicture(const std::vector<Shown>& shown)
{
    ASSERT_EQ(shown.size(), 4 * kPerPart);
    for (size_t n = 0; n < shown.size(); ++n) {
        const wjkit::RampPart& part = wjkit::kChangingRampParts[n / kPerPart];
        EXPECT_EQ(shown[n].time, kT0 + n * 40000ull) << "picture " << n;
        EXPECT_EQ(shown[n].width, part.width) << "picture " << n;
        EXPECT_EQ(shown[n].height, part.height) << "picture " << n;
        EXPECT_NEAR(shown[n].luma, RampLuma(static_cast<int>(n % kPerPart)), 4) << "picture " << n;
    }
}

class StreamChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFFmpegDecoderBase::LoadDll(nullptr);
        frames_ = wjkit::ChangingRampFrames(kPerPart, kT0);
        ASSERT_EQ(frames_.size(), 4 * kPerPart);
    }

    std::vector<Bytes> frames_;
    wjkit::TempDir dir_;
};

TEST_F(StreamChanges, ARecordingShowsEveryPictureOnce)
{
    for (const char* name : {"changes.wf", "changes.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        ASSERT_TRUE(wjkit::WriteRecording(path, frames_));
        PictureLog log;
        CLocalFilePlay play;
        std::vector<Shown> shown;
        ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(play, log, path, &shown));
        ASSERT_NO_FATAL_FAILURE(ExpectEveryPicture(shown));
        EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
        // A picture at a time in the middle of each part: that part's size.
        for (size_t part = 0; part < 4; ++part) {
            ImageSink sink;
            IMAGE_INFO info = {&ImageSink::Image, &ImageSink::Ready, 1, &sink, &sink};
            ASSERT_EQ(play.GetPosImage(kT0 + (part * kPerPart + kPerPart / 2) * 40000ull, nullptr, &info), 0);
            EXPECT_EQ(sink.width, wjkit::kChangingRampParts[part].width) << "part " << part;
        }
        play.StopPlay();
    }
}

TEST_F(StreamChanges, AStreamFedFromTheNetworkShowsEveryPictureOnce)
{
    std::vector<Shown> shown;
    ASSERT_NO_FATAL_FAILURE(PlayFedToTheEnd(frames_, shown));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryPicture(shown));
}

// ---- files written across a change of codec

// The orders of parts a recording's pictures come in: a device set to
// another size, to H.265 and back; H.265 first; sizes alone.
struct PartOrder {
    const char* name;
    std::vector<size_t> parts;  // of kChangingRampParts
};
const PartOrder kPartOrders[] = {
    {"H.264, H.264 of another size, H.265, H.264", {0, 1, 3, 2}},
    {"H.265, then H.264", {3, 0}},
    {"H.264 of three sizes", {0, 1, 2}},
};

std::vector<Bytes> FramesInOrder(const PartOrder& order)
{
    std::vector<wjkit::RampPart> parts;
    for (size_t i : order.parts)
        parts.push_back(wjkit::kChangingRampParts[i]);
    return wjkit::ChangingRampFrames(kPerPart, kT0, parts);
}

// What a file of `container` makes of a recording's frames, from the rule
// alone: an AVI or MP4 file holds pictures of the codec of its first one; a
// key frame of another codec begins the next file, and the pictures of that
// codec before it are left out. A private record file holds every picture.
struct Written {
    std::vector<std::vector<unsigned long long>> files;  // the Times of each file's pictures, sorted
    int left_out = 0;
};
Written WrittenOf(const std::vector<Bytes>& frames, const std::string& container)
{
    const bool one_codec = container != "wf";
    Written w;
    int codec = -1;  // of the file being written
    for (const Bytes& f : frames) {
        const __WJ_FRAME_S__* h = wjkit::Head(f);
        if (!wj_frame_is_video(h->FrameType))
            continue;
        const int c = h->EncodeType;
        if (w.files.empty() || (one_codec && c != codec)) {
            if (h->FrameType != WJ_FRAME_I) {
                w.left_out += w.files.empty() ? 0 : 1;  // a file begins at its first key frame
                continue;
            }
            w.files.emplace_back();
            codec = c;
        }
        w.files.back().push_back(h->Time);
    }
    for (std::vector<unsigned long long>& times : w.files)
        std::sort(times.begin(), times.end());
    return w;
}

// The files written for `path`: it, then those named from it for the
// frames' times ("<base>_YYYY-MM-DD-hh-mm-ss[_n].<ext>"), in order.
std::vector<std::string> FilesWrittenFor(const wjkit::TempDir& dir, const std::string& base, const std::string& ext)
{
    std::vector<std::string> files;
    for (const std::string& name : wjkit::NamesIn(dir.path()))
        if (name == base + "." + ext ||
            (name.compare(0, base.size() + 1, base + "_") == 0 && name.size() > ext.size() + 1 &&
             name.compare(name.size() - ext.size() - 1, std::string::npos, "." + ext) == 0))
            files.push_back(dir.file(name));
    return files;
}

// Every file written holds the pictures the rule gives it, read back by
// this system and, but for a private record file, by the ffmpeg command
// line, which decodes every picture without a word.
void ExpectWritten(const std::vector<std::string>& files, const Written& want, const std::string& container)
{
    ASSERT_EQ(files.size(), want.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        std::vector<unsigned long long> times = wjkit::PictureTimes(files[i]);
        std::sort(times.begin(), times.end());
        EXPECT_EQ(times, want.files[i]);
        if (container == "wf")
            continue;
        const wjkit::DecodedVideo decoded = wjkit::DecodeVideo(files[i]);
        EXPECT_EQ(decoded.said, "");
        EXPECT_EQ(decoded.pictures, static_cast<int>(want.files[i].size()));
    }
}

// The messages a file of a recording or conversion says it ended with:
// one 37 for each new file, one 32 for each frame left out, no 31.
void ExpectSaid(PictureLog& log, const Written& want)
{
    EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NEW_CODEC_FILE), static_cast<int>(want.files.size()) - 1);
    EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_WRITTEN), want.left_out);
    EXPECT_EQ(log.Messages(WJ_MSG_RECORD_NOT_CREATED), 0);
}

// Records the frames fed to a network stream's play, as they are put in,
// with a picture of each file's first key frame (PNG, named as the file).
void RecordStream(const std::vector<Bytes>& frames, const std::string& path, PictureLog& log)
{
    PacedPlay play;
    log.Attach(play);
    const std::string picture = path.substr(0, path.rfind('.')) + ".png";
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = path.c_str();
    info.picture_path = picture.c_str();
    ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
    Feeder feeder(play, frames, false);
    feeder.Join();
    unsigned long long begin = 0, end = 0;
    EXPECT_EQ(play.StopLocalRecord(begin, end), 0);
}

// How a file is made of a recording: converted from its file, clipped from
// its file's play from the first picture to the end, or recorded from its
// frames fed to a network stream's play.
enum class Made { kConverted, kClipped, kRecorded };
const char* NameOf(Made made)
{
    return made == Made::kConverted ? "converted" : made == Made::kClipped ? "clipped" : "recorded";
}

void MakeFile(Made made, const std::string& source, const std::vector<Bytes>& frames, const std::string& written,
              PictureLog& log)
{
    if (made == Made::kConverted) {
        CLocalFilePlay play;
        log.Attach(play);
        Progress progress;
        ASSERT_NO_FATAL_FAILURE(ConvertFile(play, source, written, &progress));
    } else if (made == Made::kClipped) {
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(RecordClipOfAll(play, log, source, written));
        play.StopPlay();
    } else {
        ASSERT_NO_FATAL_FAILURE(RecordStream(frames, written, log));
    }
}

// Files made of recordings whose pictures change codec (or size alone), in
// each container: an AVI or MP4 file names one codec for its pictures, so a
// picture of another codec begins a new file (message 37), and other
// players decode every picture of every file (before, one file took the
// H.265 frames as H.264: ffmpeg decoded 150 of 200 pictures, and a
// conversion said only 100). A private record file keeps one file, and
// pictures that change size alone stay in their file.
void ExpectFilesAcrossChanges(Made made, const wjkit::TempDir& dir)
{
    ffmpeg_load::LoadDll(nullptr);
    for (const PartOrder& order : kPartOrders) {
        const std::vector<Bytes> frames = FramesInOrder(order);
        const std::string source = dir.file("source.wf");
        ASSERT_TRUE(wjkit::WriteRecording(source, frames));
        for (const std::string container : {"mp4", "avi", "wf"}) {
            SCOPED_TRACE(std::string(order.name) + ", " + NameOf(made) + " into " + container);
            const Written want = WrittenOf(frames, container);
            wjkit::TempDir out;
            PictureLog log;
            ASSERT_NO_FATAL_FAILURE(
                MakeFile(made, source, frames, out.file(std::string(NameOf(made)) + "." + container), log));
            ASSERT_NO_FATAL_FAILURE(ExpectWritten(FilesWrittenFor(out, NameOf(made), container), want, container));
            ExpectSaid(log, want);
            if (made == Made::kRecorded)
                EXPECT_EQ(FilesWrittenFor(out, NameOf(made), "png").size(), want.files.size()) << "first pictures";
        }
        std::remove(source.c_str());
    }
}

TEST_F(StreamChanges, ConversionsAcrossACodecChangeDecodeElsewhere)
{
    ExpectFilesAcrossChanges(Made::kConverted, dir_);
}

TEST_F(StreamChanges, ClipsAcrossACodecChangeDecodeElsewhere)
{
    ExpectFilesAcrossChanges(Made::kClipped, dir_);
}

TEST_F(StreamChanges, RecordingsAcrossACodecChangeDecodeElsewhere)
{
    ExpectFilesAcrossChanges(Made::kRecorded, dir_);
}

// The same where the new codec begins after its key frame (numbered on, as
// a stream that changed codec within a group): its pictures before the next
// key frame are left out of an AVI or MP4 file, each said (message 32), and
// the new file begins at that key frame.
TEST_F(StreamChanges, PicturesOfANewCodecBeforeItsKeyFrameAreLeftOutAndSaid)
{
    ffmpeg_load::LoadDll(nullptr);
    std::vector<Bytes> frames = FramesInOrder({"H.264, then H.265", {0, 3}});
    ASSERT_EQ(wjkit::Head(frames[kPerPart])->FrameType, WJ_FRAME_I);
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(kPerPart));
    for (size_t n = 0; n < frames.size(); ++n)
        reinterpret_cast<__WJ_FRAME_S__*>(frames[n].data())->FrameNo = static_cast<uint32_t>(n);
    const std::string source = dir_.file("source.wf");
    ASSERT_TRUE(wjkit::WriteRecording(source, frames));
    for (const std::string container : {"mp4", "avi", "wf"}) {
        const Written want = WrittenOf(frames, container);
        ASSERT_EQ(want.left_out, container == "wf" ? 0 : 24);
        for (const Made made : {Made::kConverted, Made::kRecorded}) {
            SCOPED_TRACE(std::string(NameOf(made)) + " into " + container);
            wjkit::TempDir out;
            PictureLog log;
            ASSERT_NO_FATAL_FAILURE(
                MakeFile(made, source, frames, out.file(std::string(NameOf(made)) + "." + container), log));
            ASSERT_NO_FATAL_FAILURE(ExpectWritten(FilesWrittenFor(out, NameOf(made), container), want, container));
            ExpectSaid(log, want);
        }
    }
}

// The name of a recording's file after `path` from a frame time, as the
// interface names it, made here.
std::string NameAfter(const std::string& base, unsigned long long time_us, const char* ext)
{
    const time_t seconds = static_cast<time_t>((time_us + 500000) / 1000000);
    struct tm t;
    gmtime_r(&seconds, &t);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "_%Y-%m-%d-%H-%M-%S", &t);
    return base + stamp + ext;
}

// A new file for a new codec never replaces a file on disk: where its name
// is taken, it takes the next one free.
TEST_F(StreamChanges, ANewFileForANewCodecReplacesNoFileOnDisk)
{
    ffmpeg_load::LoadDll(nullptr);
    const std::vector<Bytes> frames = FramesInOrder({"H.264, then H.265", {0, 3}});
    const std::string source = dir_.file("source.wf");
    ASSERT_TRUE(wjkit::WriteRecording(source, frames));
    wjkit::TempDir out;
    const std::string taken = out.file(NameAfter("copy", wjkit::Head(frames[kPerPart])->Time, ".mp4"));
    const Bytes theirs = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
    ASSERT_TRUE(wjkit::WriteFileBytes(taken, theirs));
    PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    Progress progress;
    ASSERT_NO_FATAL_FAILURE(ConvertFile(play, source, out.file("copy.mp4"), &progress));
    EXPECT_EQ(wjkit::ReadFileBytes(taken), theirs);
    const std::string next = taken.substr(0, taken.size() - 4) + "_1.mp4";
    const Written want = WrittenOf(frames, "mp4");
    ASSERT_NO_FATAL_FAILURE(ExpectWritten({out.file("copy.mp4"), next}, want, "mp4"));
    ExpectSaid(log, want);
}

}  // namespace
