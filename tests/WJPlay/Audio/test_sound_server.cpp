// Real sound through a sound server with a null sink: the tests listen to
// its monitor. Frequencies by zero crossings, gains by RMS.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "../PlayHarness.h"
#include "AudioUtil.h"
#include "DualTalk.h"
#include "LocalFilePlay.h"
#include "linux/PulseAudioPlay.h"
#include "WaitLimit.h"

namespace {

using namespace wjaudio;
using wjtest::Clock;

// Listens to the null sink for `ms` milliseconds (8 kHz mono).
class Monitor {
public:
    // Records the null sink's monitor at 8 kHz, mono, 16-bit. Every buffer attribute is left to
    // the server except the fragment size: 320 bytes, or 20 ms at 2 bytes a sample. If the server
    // cannot be reached, s_ stays null and Ok() reports it.
    Monitor()
    {
        pa_sample_spec spec = {PA_SAMPLE_S16LE, 8000, 1};
        pa_buffer_attr attr = {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                               static_cast<uint32_t>(-1), 320};
        s_ = pa_simple_new(nullptr, "wjtest", PA_STREAM_RECORD, "wjnull.monitor", "monitor", &spec, nullptr, &attr,
                           nullptr);
    }
    ~Monitor()
    {
        if (s_)
            pa_simple_free(s_);
    }
    bool Ok() const { return s_ != nullptr; }
    std::vector<int16_t> Listen(int ms)
    {
        // 8 samples per millisecond at 8 kHz. The read blocks until all out.size() × 2 bytes have
        // come in, so each call takes about `ms` of real time.
        std::vector<int16_t> out(static_cast<size_t>(8 * ms));
        pa_simple_read(s_, out.data(), out.size() * 2, nullptr);
        return out;
    }
    // Listens `ms` at a time until a stretch is `heard` (a busy machine may
    // starve the stream for a while, which the sink fills with silence);
    // the last stretch.
    template <typename Heard>
    std::vector<int16_t> ListenUntil(int ms, Heard heard)
    {
        // After kEventLimitMs the last stretch is returned even if it was never heard, so the
        // caller's own checks report the failure.
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        std::vector<int16_t> got = Listen(ms);
        while (!heard(got) && Clock::now() < until)
            got = Listen(ms);
        return got;
    }

private:
    pa_simple* s_ = nullptr;
};

class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test in this fixture needs the test sound server and is skipped without it.
        if (!wjkit::UseTestSoundServer())
            GTEST_SKIP() << "no sound server";
        CFFmpegDecoderBase::LoadDll(nullptr);
    }
};

// A clip of the ramp with the 1 kHz A-law sine.
std::string clip_with_tone(const wjkit::TempDir& dir)
{
    // A 64 × 64 clip from the ramp's H.264 units, with the A-law fixture as its sound, starting at
    // kT0.
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = wjtest::kT0;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    std::vector<wjkit::AccessUnit> units =
        wjkit::SplitStream(wjkit::ReadFileBytes(wjkit::FixturePath("ramp.h264")), wjkit::StreamKind::H264);
    // The file lives inside `dir`, so the caller must keep `dir` alive while the clip plays.
    const std::string path = dir.file("tone.wf");
    wjkit::WriteRecording(path, wjkit::PlanFrames(units, plan));
    return path;
}

TEST_F(Sound, FileSoundAtTheVolumeAskedAndSilentWhenMuted)
{
    wjkit::TempDir dir;
    const std::string path = clip_with_tone(dir);
    wjtest::PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    play.SetMute(true);  // asked before the sound is open: applied when it opens
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.OpenSound(), 0);
    // Muted again after the sound is open, so both paths are exercised: the request made before
    // opening and the one made while open.
    play.SetMute(true);
    Monitor monitor;
    ASSERT_TRUE(monitor.Ok());
    // Sound already queued before the change reaches the monitor late, so 300 ms is discarded
    // before each measurement.
    monitor.Listen(300);
    // An RMS below 50 counts as silence throughout these tests.
    EXPECT_LT(Rms(monitor.Listen(400)), 50) << "muted";

    play.SetMute(false);
    play.SetPlayVolume(100);
    monitor.Listen(300);
    const std::vector<int16_t> loud = monitor.ListenUntil(
        500, [](const std::vector<int16_t>& v) { return std::abs(Frequency(v, 8000) - 1000) <= 30 && Rms(v) > 1000; });
    EXPECT_NEAR(Frequency(loud, 8000), 1000, 30);
    play.SetPlayVolume(50);
    monitor.Listen(300);
    // At volume 50 the amplitude must be half that at 100: the RMS ratio is 0.5 ± 0.08, measured
    // against the stretch heard at full volume.
    const std::vector<int16_t> half = monitor.ListenUntil(500, [&](const std::vector<int16_t>& v) {
        return std::abs(Frequency(v, 8000) - 1000) <= 30 && std::abs(Rms(v) / Rms(loud) - 0.5) <= 0.08;
    });
    EXPECT_NEAR(Frequency(half, 8000), 1000, 30);
    EXPECT_GT(Rms(loud), 1000);
    EXPECT_NEAR(Rms(half) / Rms(loud), 0.5, 0.08);
    play.StopPlay();
}

TEST_F(Sound, ANewFormatKeepsTheVolumeAndTheMute)
{
    const Bytes alaw = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    AudioRenderWrapper audio;
    Monitor monitor;
    ASSERT_TRUE(monitor.Ok());
    audio.SetVolume(50);
    std::atomic<bool> run{true};
    // Read by the feeder thread on each pass, so changing it switches the rate of the very next
    // frame.
    std::atomic<uint32_t> rate{8000};
    std::thread feeder([&] {
        auto next = Clock::now();
        while (run) {
            const uint32_t r = rate;
            // 40 ms of sound at the rate in force (the sine's samples are
            // played at that rate: 1 kHz at 8 kHz, 2 kHz at 16 kHz).
            const size_t bytes = r / 25;
            for (const Bytes& f : AudioFrames(Bytes(alaw.begin(), alaw.begin() + static_cast<long>(bytes)),
                                              WJ_ACODEC_G711A, bytes, static_cast<uint16_t>(bytes / 2 + 4), true, r))
                audio.Input(wjkit::Head(f), static_cast<int>(f.size()));
            // The deadline moves on by a fixed 40 ms and sleep_until waits for it, so time spent
            // building and feeding frames does not make the pace drift.
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });
    monitor.Listen(500);
    const std::vector<int16_t> before = monitor.ListenUntil(
        500, [](const std::vector<int16_t>& v) { return std::abs(Frequency(v, 8000) - 1000) <= 40 && Rms(v) > 1000; });
    // At 16 kHz the same samples sound as a 2 kHz tone. The monitor, still at 8 kHz, must hear it
    // as loud as before (ratio 1 ± 0.15), which shows that volume 50 carried over to the new
    // format.
    rate = 16000;
    monitor.Listen(500);
    const std::vector<int16_t> after = monitor.ListenUntil(500, [&](const std::vector<int16_t>& v) {
        return std::abs(Frequency(v, 8000) - 2000) <= 80 && std::abs(Rms(v) / Rms(before) - 1.0) <= 0.15;
    });
    audio.SetMute(true);
    rate = 8000;  // and a new device again: still muted
    monitor.Listen(500);
    const std::vector<int16_t> muted = monitor.ListenUntil(400, [](const std::vector<int16_t>& v) { return Rms(v) < 50; });
    // The feeder captures run, rate and alaw by reference, so it is stopped and joined before they
    // go out of scope.
    run = false;
    feeder.join();
    EXPECT_NEAR(Frequency(before, 8000), 1000, 40);
    EXPECT_NEAR(Frequency(after, 8000), 2000, 80);
    EXPECT_NEAR(Rms(after) / Rms(before), 1.0, 0.15);
    EXPECT_LT(Rms(muted), 50);
    audio.Stop();
}

TEST_F(Sound, MicrophoneCaptureEncodesWhatItHears)
{
    struct Frames {
        std::mutex mutex;
        std::vector<Bytes> list;
        // Called on the talk's thread while the test thread may read the list, hence the mutex.
        static int On(int length, const char* frame, void* user)
        {
            Frames* f = static_cast<Frames*>(user);
            std::lock_guard<std::mutex> lock(f->mutex);
            f->list.emplace_back(frame, frame + length);
            return 0;
        }
    } frames;
    CDualTalk talk;
    talk.RegisterSetDualCallback(&Frames::On, &frames);
    AudioTalkConfig_Ex cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.sample_rate = 8000;
    cfg.bits = 16;
    cfg.encoding = 1;
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    // Speak the sine into the microphone's pipe at its own pace.
    const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
    // Opening a FIFO for writing blocks until a reader has it open, which here is the server's
    // microphone source.
    const int fd = open((wjkit::PulseDir() + "/mic.fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Fifteen writes of 1600 bytes, each 800 samples or 100 ms at 8 kHz and each followed by a 100
    // ms sleep: 1.5 s of speech at real-time pace.
    for (size_t at = 0; at + 1600 <= 1600 * 15; at += 1600) {
        ASSERT_EQ(write(fd, sine.data() + at, 1600), 1600);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
    talk.StopDualTalk();
    std::lock_guard<std::mutex> lock(frames.mutex);
    ASSERT_GE(frames.list.size(), 4u);
    // Decode the middle frames back: the same tone.
    CollectingAudio dev;
    std::vector<int16_t> heard;
    for (size_t i = 1; i + 1 < frames.list.size(); ++i) {
        // Each talk frame here carries 968 bytes after its 40-byte head, as two packs of 484.
        EXPECT_EQ(wjkit::Head(frames.list[i])->FrameSize, 968u);
        dev.Feed(frames.list[i]);
    }
    heard = dev.Samples();
    ASSERT_GT(heard.size(), 1000u);
    EXPECT_NEAR(Frequency(heard, 8000), 1000, 40);
    EXPECT_GT(Rms(heard), 1000);
}

// The A-law tone, 40 ms at a time at its own pace, until stopped.
class ToneFeeder {
public:
    // thread_ is declared after audio_ and run_, so both are initialized before Run starts on the
    // new thread. Reordering the members would let Run read them uninitialized.
    explicit ToneFeeder(AudioRenderWrapper& audio) : audio_(audio), thread_([this] { Run(); }) {}
    ~ToneFeeder()
    {
        // Run sees the flag within one 40 ms period, so the join waits at most that long plus one
        // frame.
        run_ = false;
        thread_.join();
    }

private:
    void Run()
    {
        const Bytes alaw = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
        auto next = Clock::now();
        size_t at = 0;
        while (run_) {
            // When fewer than 320 bytes remain, feeding restarts at the beginning of the fixture,
            // so the tone loops without a partial frame.
            if (at + 320 > alaw.size())
                at = 0;
            // 320 A-law bytes are 40 ms at 8 kHz, sent as two packs of 164 bytes.
            for (const Bytes& f : AudioFrames(Bytes(alaw.begin() + long(at), alaw.begin() + long(at + 320)),
                                              WJ_ACODEC_G711A, 320, 164, true, 8000))
                audio_.Input(wjkit::Head(f), static_cast<int>(f.size()));
            at += 320;
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    }
    AudioRenderWrapper& audio_;
    std::atomic<bool> run_{true};
    std::thread thread_;
};

// Speaks the sine into the microphone's pipe at its own pace until stopped.
class Speaker {
public:
    // As in ToneFeeder, thread_ comes last among the members, so run_ is set before Run reads it.
    Speaker() : thread_([this] { Run(); }) {}
    ~Speaker()
    {
        run_ = false;
        thread_.join();
    }

private:
    void Run()
    {
        const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
        // Opening the FIFO blocks until the server reads it. If the open fails, the thread ends
        // without speaking.
        const int fd = open((wjkit::PulseDir() + "/mic.fifo").c_str(), O_WRONLY);
        if (fd < 0)
            return;
        size_t at = 0;
        while (run_) {
            if (at + 1600 > sine.size())
                at = 0;
            // A short or failed write ends the loop, and the pipe is closed below.
            if (write(fd, sine.data() + at, 1600) != 1600)
                break;
            at += 1600;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    }
    std::atomic<bool> run_{true};
    std::thread thread_;
};

AudioTalkConfig_Ex MicConfig()
{
    AudioTalkConfig_Ex cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.sample_rate = 8000;
    cfg.bits = 16;
    cfg.encoding = 1;
    // The microphone feeds this talk, since external_source stays 0 after the memset.
    cfg.no_playback = 1;
    return cfg;
}

TEST_F(Sound, SlowTalkCallbackDoesNotStarveOtherSound)
{
    // The talk callback sends over a network that hangs: it blocks until
    // the test lets it go. Another instance's sound plays on meanwhile.
    struct Blocking {
        std::mutex mutex;
        std::condition_variable cond;
        bool entered = false, released = false;
        static int On(int, const char*, void* user)
        {
            Blocking* b = static_cast<Blocking*>(user);
            std::unique_lock<std::mutex> lock(b->mutex);
            b->entered = true;
            b->cond.notify_all();
            // Waits at most twice the event limit, so the talk thread is held no longer than that
            // even if the test never releases it. The predicate covers spurious wake-ups.
            b->cond.wait_for(lock, std::chrono::milliseconds(2 * wjkit::kEventLimitMs), [b] { return b->released; });
            return 0;
        }
    } blocking;
    AudioRenderWrapper sound;
    sound.SetVolume(100);
    // The tone plays through a separate renderer, independent of the talk.
    ToneFeeder tone(sound);
    CDualTalk talk;
    talk.RegisterSetDualCallback(&Blocking::On, &blocking);
    AudioTalkConfig_Ex cfg = MicConfig();
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    Monitor monitor;
    ASSERT_TRUE(monitor.Ok());
    {
        // The speaker is destroyed, and its thread joined, at the end of this block, before
        // StopDualTalk.
        Speaker speaker;
        {
            std::unique_lock<std::mutex> lock(blocking.mutex);
            // The monitor listens only once the talk callback is known to be blocked, so the
            // stretch it hears falls inside the hang.
            ASSERT_TRUE(blocking.cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [&] { return blocking.entered; }));
        }
        monitor.Listen(300);
        const std::vector<int16_t> heard = monitor.Listen(600);
        {
            std::lock_guard<std::mutex> lock(blocking.mutex);
            // The flag is set under the mutex before notify_all, so the waiting callback cannot
            // miss the release.
            blocking.released = true;
        }
        blocking.cond.notify_all();
        EXPECT_GT(Rms(heard), 1000) << "the other sound kept playing";
        EXPECT_NEAR(Frequency(heard, 8000), 1000, 40);
    }
    talk.StopDualTalk();
    sound.Stop();
}

TEST_F(Sound, MicrophoneTalkStoppedFromItsCallbackReturns)
{
    struct Stopper {
        CDualTalk* talk = nullptr;
        std::atomic<int> returned{0};
        static int On(int, const char*, void* user)
        {
            Stopper* s = static_cast<Stopper*>(user);
            // Only the first call stops the talk. Exactly one return, checked at 559, shows that
            // no frame followed a stop made from inside the callback.
            if (s->returned == 0)
                s->talk->StopDualTalk();
            ++s->returned;
            return 0;
        }
    } stopper;
    CDualTalk talk;
    stopper.talk = &talk;
    talk.RegisterSetDualCallback(&Stopper::On, &stopper);
    AudioTalkConfig_Ex cfg = MicConfig();
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    {
        Speaker speaker;
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (stopper.returned == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stopper.returned, 1);
    talk.StopDualTalk();
}

// A device that plays at a format of the test's choosing.
class FormatPlay : public PulseAudioPlay {
public:
    // Sets PulseAudioPlay's format fields directly, always at 16 bits, so Open uses a format of
    // the test's choosing.
    void Format(int rate, int channels)
    {
        m_rate = rate;
        m_channels = channels;
        m_bits = 16;
    }
};

TEST_F(Sound, ServerKeepsATimeQueuedNotAByteCount)
{
    const struct {
        int rate, channels;
    } cases[] = {{8000, 1}, {16000, 1}, {44100, 2}, {48000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        FormatPlay play;
        play.Format(c.rate, c.channels);
        ASSERT_EQ(play.Open(), 0);
        // The server keeps part of the target in the sink: the stream's own
        // buffer is what is left, far more than a few milliseconds.
        const double ms = play.TargetLength() * 1000.0 / (c.rate * c.channels * 2);
        EXPECT_GE(ms, WJ_AUDIO_TARGET_MS * 0.4);
        EXPECT_LE(ms, WJ_AUDIO_TARGET_MS * 2.0);
        play.Close();
    }
}

TEST(SoundWithoutServer, PlayGoesOnSilently)
{
    // The server address points at a socket that does not exist, so every connection fails. The
    // third argument, 1, overwrites any value already set in the process.
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::TempDir dir;
    const std::string path = clip_with_tone(dir);
    wjtest::PictureLog log;
    CLocalFilePlay play;
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    // Opening sound still succeeds with no server behind it.
    ASSERT_EQ(play.OpenSound(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST16, 1), 0);
    EXPECT_TRUE(log.WaitMessage(WJ_MSG_END, 10000));
    // Play ran to its end and showed at least 95 distinct pictures, so the failed sound did not
    // stall the video.
    EXPECT_GE(log.Distinct().size(), 95u);
    play.StopPlay();
}

}  // namespace
