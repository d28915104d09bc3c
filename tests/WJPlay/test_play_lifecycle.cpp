// The life of a play: a reordering stream to its end, teardown racing the
// end of a list with a background picture, and queries of the open file
// while its list plays, seeks, stops and is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "LocalFilePlay.h"
#include "PlayHarness.h"

namespace {

using namespace wjtest;

// The ramp with B-frames: every access unit with its own presentation time.
std::vector<Bytes> reordered_frames()
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp_b.h264"), plan);
    Bytes text = wjkit::ReadFileBytes(wjkit::FixturePath("ramp_b.pts"));
    text.push_back(0);
    char* p = reinterpret_cast<char*>(text.data());
    for (Bytes& f : frames) {
        const unsigned long long pts = static_cast<unsigned long long>(std::llround(std::strtod(p, &p) * 1e6));
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
        h->Pts = pts;
        h->Time = kT0 + pts;
    }
    return frames;
}

TEST(PlayLifecycle, AReorderingStreamShowsEveryPictureOnceThenEnds)
{
    const std::vector<Bytes> frames = reordered_frames();
    ASSERT_EQ(frames.size(), 100u);
    PictureLog log;
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    Feeder feeder(play, frames);
    feeder.Join();
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END, 20000));
    // Every picture, in presentation order, each handed on once, before the end.
    const std::vector<Shown> shown = log.Distinct();
    ASSERT_EQ(shown.size(), frames.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(FrameIndex(shown[i]), static_cast<int>(i));
        EXPECT_NEAR(shown[i].luma, RampLuma(static_cast<int>(i)), 4) << i;
    }
    EXPECT_EQ(log.Count(), frames.size());
    // Ended: the last picture is not handed on again.
    const unsigned long long played = play.GetCurPlayedTime();
    EXPECT_EQ(played, kT0 + 99 * 40000ull);
    play.StopPlay();
    EXPECT_EQ(log.Count(), frames.size());
    EXPECT_EQ(log.Messages(WJ_MSG_END), 1);
}

// The reordering stream recorded to a file and played; paused, it seeks to a
// key frame in the middle, then plays on. Nothing the decoder held from
// before the seek may come out after it.
TEST(PlayLifecycle, ASeekIntoAReorderingStreamShowsNothingBeforeItsTarget)
{
    const std::vector<Bytes> frames = reordered_frames();
    ASSERT_EQ(frames.size(), 100u);
    wjkit::TempDir dir;
    const std::string path = dir.file("ramp_b.wf");
    ASSERT_TRUE(wjkit::WriteRecording(path, frames));

    struct Case {
        int before;  // pictures shown before the seek
        int target;  // the key frame sought
    };
    for (const Case& c : {Case{10, 50}, Case{60, 25}, Case{30, 75}}) {
        SCOPED_TRACE(c.target);
        PictureLog log;
        CLocalFilePlay play;
        ASSERT_NO_FATAL_FAILURE(StartPlayFile(play, log, path));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
        ASSERT_TRUE(log.WaitDistinct(static_cast<size_t>(c.before)));
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
        // Whatever was on its way has arrived: what follows the mark comes
        // after the seek.
        const size_t mark = log.SettledDistinct();
        ASSERT_EQ(play.SetCurPlayedTime(kT0 + static_cast<unsigned long long>(c.target) * 40000ull), 0);
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END, 20000));
        const std::vector<Shown> shown = log.Distinct();
        ASSERT_GT(shown.size(), mark);
        EXPECT_GE(FrameIndex(shown[mark]), c.target) << "the first picture after the seek";
        for (size_t i = mark + 1; i < shown.size(); ++i) {
            EXPECT_GT(FrameIndex(shown[i]), FrameIndex(shown[i - 1])) << "picture " << i << " went back";
            EXPECT_NEAR(shown[i].luma, RampLuma(FrameIndex(shown[i])), 4) << i;
        }
        EXPECT_EQ(FrameIndex(shown.back()), 99);
        play.StopPlay();
    }
}

// A render step holds its picture while the decode task fills the picture
// list with the next ones: the records those are decoded into are never the
// one being drawn (its pixels and head stay as they were), under
// ThreadSanitizer too. Records are copies from the pool, or use the
// decoder's planes in place where its rows are as long as the picture is wide.
struct HeldPicture {
    CNetStreamPlay* play;
    uint32_t last_no = ~0u;
    int pictures = 0;
    int waited = 0;
    int overwritten = 0;
    int never_filled = 0;
    int in_record = 0;  // pictures whose planes follow their record
};

int hold_picture(__WJ_PICTURE_S__* picture, void* user, void*)
{
    HeldPicture* h = static_cast<HeldPicture*>(user);
    if (picture->head.FrameNo == h->last_no)
        return 0;
    h->last_no = picture->head.FrameNo;
    if (picture->dec.y == reinterpret_cast<uint8_t*>(picture) + sizeof(__WJ_PICTURE_S__))
        ++h->in_record;
    if (h->pictures++ % 4 != 0 || h->pictures > 90)
        return 0;
    const __WJ_FRAME_S__ head = picture->head;
    const size_t bytes = static_cast<size_t>(picture->dec.y_stride) * static_cast<size_t>(picture->dec.height);
    const Bytes pixels(picture->dec.y, picture->dec.y + bytes);
    const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (h->play->WaitingPictures() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (h->play->WaitingPictures() < 2)
        ++h->never_filled;
    ++h->waited;
    if (std::memcmp(&head, &picture->head, sizeof(head)) != 0 ||
        std::memcmp(pixels.data(), picture->dec.y, bytes) != 0)
        ++h->overwritten;
    return 0;  // looked at, not drawn
}

std::vector<Bytes> wide_frames()
{
    wjkit::StreamPlan plan;
    plan.width = 256;
    plan.height = 144;
    plan.start_us = kT0;
    return wjkit::VideoFramesOf(wjkit::FixturePath("wide.h264"), plan);
}

TEST(PlayLifecycle, ThePictureBeingDrawnIsNeverDecodedInto)
{
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        bool in_record;  // copied into pooled records
    };
    const Case cases[] = {{"ramp", RampFrames(100), true}, {"wide", wide_frames(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes>& frames = c.frames;
        ASSERT_EQ(frames.size(), 100u);
        PictureLog log;
        PacedPlay play;
        log.Attach(play);  // an output, and the messages
        HeldPicture held;
        held.play = &play;
        WJPlayManyCallbacksParam block = {};
        block.user = &held;
        block.before_render = hold_picture;
        ASSERT_EQ(play.RegisterManyCallbacks(&block), 0);
        ASSERT_EQ(play.StartPlay(), 0);
        ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
        Feeder feeder(play, frames);
        feeder.Join();
        ASSERT_TRUE(log.WaitMessage(WJ_MSG_END, 20000)) << held.pictures << " pictures";
        play.StopPlay();
        EXPECT_EQ(held.pictures, 100);
        EXPECT_GE(held.waited, 20);
        EXPECT_EQ(held.never_filled, 0) << "the list filled while a picture was drawn";
        EXPECT_EQ(held.overwritten, 0);
        EXPECT_EQ(held.in_record, c.in_record ? 100 : 0);
    }
}

// A 4 x 4 BMP background (top-down rows).
Bytes background_bmp()
{
    Bytes bmp(54 + 4 * 4 * 3, 0x40);
    std::memset(bmp.data(), 0, 54);
    bmp[0] = 'B';
    bmp[1] = 'M';
    const int32_t width = 4, height = -4, header = 40;
    const int16_t planes = 1, bits = 24;
    std::memcpy(&bmp[14], &header, 4);
    std::memcpy(&bmp[18], &width, 4);
    std::memcpy(&bmp[22], &height, 4);
    std::memcpy(&bmp[26], &planes, 2);
    std::memcpy(&bmp[28], &bits, 2);
    return bmp;
}

void on_picture(const WJPlayPictureInfo*, void*) {}

// Short files of the ramp played as a list, seeked, stopped, restarted and
// freed, while another thread asks for the time range, the key frames and a
// picture at a time. Run under ThreadSanitizer and AddressSanitizer.
TEST(PlayLifecycle, ListsPlaySeekStopAndFreeWhileTheirFilesAreAskedAbout)
{
    wjkit::TempDir dir;
    std::vector<Bytes> ramp = RampFrames(50);
    WJPlayFileListEntry entries[2];
    std::memset(entries, 0, sizeof(entries));
    for (int i = 0; i < 2; ++i) {
        std::vector<Bytes> part;
        for (Bytes f : ramp) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            h->Time += 2000000ull * i;
            h->Pts += 2000000ull * i;
            h->FrameNo += 50 * i;
            part.push_back(f);
        }
        const std::string path = dir.file("p" + std::to_string(i) + ".wf");
        ASSERT_TRUE(wjkit::WriteRecording(path, part));
        std::strcpy(entries[i].path, path.c_str());
        entries[i].begin = kT0 + 2000000ull * i;
        entries[i].end = kT0 + 2000000ull * (i + 1);
    }
    const Bytes bmp = background_bmp();
    const std::string picture = dir.file("at.png");

    const int kInstances = 3, kRounds = 6;
    std::vector<std::thread> players;
    for (int n = 0; n < kInstances; ++n)
        players.emplace_back([&, n] {
            for (int round = 0; round < kRounds; ++round) {
                std::unique_ptr<CLocalFilePlay> play(new CLocalFilePlay());
                PictureCallbackParam p = {&on_picture, nullptr, bmp.data(), static_cast<int>(bmp.size())};
                play->RegisterPictureCallback(&p);
                ASSERT_EQ(play->OpenPlayFileList(reinterpret_cast<const char*>(entries), 2), 0);
                std::atomic<bool> asking{true};
                std::thread asker([&] {
                    for (unsigned k = 0; asking; ++k) {
                        unsigned long long b = 0, e = 0;
                        play->GetPlayFileTimeRange(b, e);
                        play->GetKeyFrameCount();
                        if (k % 16 == 0)
                            play->GetPosImage(kT0 + 500000, picture.c_str(), nullptr);
                        std::this_thread::yield();
                    }
                });
                play->StartPlay();
                play->SetPlayMode(WJ_MODE_FAST16, 1);
                play->SetCurPlayedTimeEx(kT0 + 2500000);
                play->SetPlayMode(WJ_MODE_RESTART, 1);
                // Stop races the end of the list, which shows the background.
                while (play->GetCurPlayedTime() < kT0 + 3000000ull + 100000ull * ((round + n) % 9) &&
                       play->ReaderRunning())
                    std::this_thread::yield();
                play->StopPlay();
                play->StartPlay();
                play->StartPlay();  // again while playing
                if (round % 2)
                    play->StopPlay();
                asking = false;
                asker.join();
                play.reset();  // on even rounds a playing instance is freed
            }
        });
    for (std::thread& t : players)
        t.join();
}

}  // namespace
