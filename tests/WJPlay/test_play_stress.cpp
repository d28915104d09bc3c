// Sixteen instances fed, stepped, paused, restarted, cleared and stopped from
// many threads at once, then destroyed while playing. Run under
// ThreadSanitizer too: no race, no hang, no leak.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>

#include "LocalFilePlay.h"
#include "PlayHarness.h"

namespace {

using namespace wjtest;

// Loads the decoder library, then returns the fixture clip as 64 x 48 frames timed from kT0. The
// second test calls it once for each of its ten rounds, so the load is repeated too.
std::vector<Bytes> tiny_frames()
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 48;
    plan.start_us = kT0;
    return wjkit::VideoFramesOf(wjkit::FixturePath("tiny.h264"), plan);
}

TEST(PlayStress, SixteenInstancesFromManyThreads)
{
    const std::vector<Bytes> base = tiny_frames();
    ASSERT_FALSE(base.empty());
    const int kInstances = 16;
    std::vector<std::unique_ptr<CNetStreamPlay>> plays;
    std::vector<std::unique_ptr<PictureLog>> logs;
    // Odd indexes get a PacedPlay and even ones a plain CNetStreamPlay, so both kinds go through
    // the same stress. Each log is attached before StartPlay, so it sees pictures from the first
    // one on.
    for (int i = 0; i < kInstances; ++i) {
        if (i % 2)
            plays.emplace_back(new PacedPlay());
        else
            plays.emplace_back(new CNetStreamPlay());
        logs.emplace_back(new PictureLog());
        logs.back()->Attach(*plays.back());
        plays.back()->StartPlay();
    }

    std::atomic<bool> run{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        // A feeder per instance: the clip again and again, numbers running on.
        threads.emplace_back([&, i] {
            CNetStreamPlay& p = *plays[i];
            // The counters belong to each feeder and carry over between passes, so numbers and
            // times keep rising. With an n-frame clip, the second pass begins at FrameNo n and Pts
            // n * 40000.
            uint32_t no = 0;
            unsigned long long t = 0;
            while (run) {
                for (const Bytes& src : base) {
                    Bytes f = src;
                    __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
                    h->FrameNo = no++;
                    h->Time = kT0 + t;
                    h->Pts = t;
                    t += 40000;
                    // A frame that gets -1 is not retried: the feeder sleeps 5 ms and goes on with
                    // the next frame.
                    if (p.InputNetFrame(h, static_cast<int>(f.size())) == -1)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // Controllers: each hammers four instances with what a grid player does.
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            // A fixed seed for each controller repeats its sequence of choices from run to run,
            // though not the timing between threads. Controller c picks only from instances 4c to
            // 4c+3; for example, c = 2 touches 8 to 11. The four controllers together reach all
            // sixteen instances, with no two sharing one.
            std::mt19937 rng(1000 + c);
            // Raw mode numbers, drawn with rng() % 8. Mode 1 is listed twice, so it comes up twice
            // as often as the others.
            const int modes[] = {1, 3, 48, 17, 5, 19, 2, 1};
            while (run) {
                CNetStreamPlay& p = *plays[c * 4 + rng() % 4];
                switch (rng() % 7) {
                case 0:
                    p.SetPlayMode(modes[rng() % 8], rng() % 2);
                    break;
                case 1:
                    p.ClearFrameBuffer();
                    break;
                case 2:
                    p.StopPlay();
                    // Each stop is followed at once by a start, so the instance is playing again
                    // for the next operation and for its feeder.
                    p.StartPlay();
                    break;
                case 3: {
                    Bytes ctl = wjkit::MakeControlFrame(rng() % 2);
                    // The control frame is put in with length 0, in between the frames this
                    // instance's feeder is putting in.
                    p.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(ctl.data()), 0);
                    break;
                }
                case 4:
                    p.GetCurPlayedTime();
                    p.GetPlayMode();
                    p.GetNetPlayBufNum();
                    break;
                case 5:
                    p.SetPlayMode(WJ_MODE_STEP, 0);
                    break;
                // Cases 6 and up land here: sound is opened, its volume set to a value from 0 to
                // 99, and closed again.
                default:
                    p.OpenSound();
                    p.SetPlayVolume(static_cast<int>(rng() % 100));
                    p.CloseSound();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 2000));
            }
        });
    }
    // Everything runs for 2.5 s. Every thread is joined before the instances are touched again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    run = false;
    for (std::thread& t : threads)
        t.join();

    // Each instance goes back to normal mode and is started again, so each one is playing when
    // plays.clear() destroys it.
    for (int i = 0; i < kInstances; ++i) {
        plays[i]->SetPlayMode(WJ_MODE_NORMAL, 0);
        plays[i]->StartPlay();
    }
    // Destroyed while they play; their tasks end first.
    plays.clear();
    size_t pictures = 0;
    for (auto& log : logs)
        pictures += log->Count();
    // The count is summed over all sixteen instances, not required of each one.
    EXPECT_GT(pictures, 100u);
}

TEST(PlayStress, LocalFilesSeekedSteppedAndStoppedFromManyThreads)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("tiny.wf");
    std::vector<Bytes> frames;
    // Ten copies of the clip go into one file. Each round adds 10 to frame numbers and 0.4 s to
    // times, which tiles the file seamlessly only for a 10-frame clip with frames 40 ms apart.
    for (int round = 0; round < 10; ++round)
        for (Bytes f : tiny_frames()) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            h->FrameNo += 10 * round;
            h->Time += 400000ull * round;
            h->Pts += 400000ull * round;
            frames.push_back(f);
        }
    ASSERT_TRUE(wjkit::WriteRecording(path, frames));
    const int kInstances = 8;
    std::vector<std::unique_ptr<PictureLog>> logs;
    std::vector<std::unique_ptr<CLocalFilePlay>> plays;
    for (int i = 0; i < kInstances; ++i) {
        logs.emplace_back(new PictureLog());
        plays.emplace_back(new CLocalFilePlay());
        logs.back()->Attach(*plays.back());
        ASSERT_EQ(plays.back()->OpenPlayFile(path.c_str(), nullptr), 0);
        plays.back()->StartPlay();
    }
    std::atomic<bool> run{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&, c] {
            std::mt19937 rng(77 + c);
            while (run) {
                // Controller c picks instance 2c or 2c+1; for example, c = 3 picks 6 or 7. The
                // four controllers cover all eight instances.
                CLocalFilePlay& p = *plays[(c * 2 + rng() % 2) % kInstances];
                switch (rng() % 6) {
                case 0:
                    // The target falls in the 4 s from kT0 that the ten rounds' time offsets span,
                    // in 1 ms steps.
                    p.SetCurPlayedTime(kT0 + (rng() % 4000) * 1000ull);
                    break;
                case 1:
                    p.SeekByKeyFrameIndex(static_cast<int>(rng() % 10));
                    break;
                case 2:
                    // The mode is drawn from five raw numbers held in a temporary array.
                    p.SetPlayMode(static_cast<int>((int[]){1, 3, 48, 19, 5}[rng() % 5]), 1);
                    break;
                case 3:
                    p.StopPlay();
                    p.StartPlay();
                    break;
                case 4: {
                    unsigned long long b, e;
                    p.GetPlayFileTimeRange(b, e);
                    p.GetCurPlayedTime();
                    unsigned long long t;
                    p.GetPlayedState(&t, rng() % 2 == 0);  // and message 36 at the next picture
                    break;
                }
                default:
                    p.SetPlayMode(WJ_MODE_FAST16, 1);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 3000));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    run = false;
    for (std::thread& t : threads)
        t.join();
    // As in the test above, the plays go before the logs, so their counts can still be read.
    plays.clear();  // destroyed while they play
    size_t pictures = 0;
    for (auto& log : logs)
        pictures += log->Count();
    EXPECT_GT(pictures, 50u);
}

}  // namespace
