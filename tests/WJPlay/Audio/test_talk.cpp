// Two-way talk fed with application PCM: frame sizes for every encoding,
// pack heads, numbering across a restart, the level, and what is refused.
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <atomic>
#include <chrono>
#include <thread>

#include "AudioUtil.h"
#include "DualTalk.h"
#include "TestUtil.h"
#include "WaitLimit.h"

namespace {

using namespace wjaudio;

struct TalkLog {
    std::mutex mutex;
    std::vector<Bytes> frames;
    std::vector<int> levels;
    // Copies each frame under the mutex, because frames arrive on the talk's thread.
    static int OnFrame(int length, const char* frame, void* user)
    {
        TalkLog* t = static_cast<TalkLog*>(user);
        std::lock_guard<std::mutex> lock(t->mutex);
        t->frames.emplace_back(frame, frame + length);
        return 0;
    }
    static void OnLevel(int level, int zero, void* user)
    {
        // The second argument of the level callback is expected to be 0 every time.
        EXPECT_EQ(zero, 0);
        TalkLog* t = static_cast<TalkLog*>(user);
        std::lock_guard<std::mutex> lock(t->mutex);
        t->levels.push_back(level);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    // Polls every 2 ms until n frames are in or kEventLimitMs has passed, and returns whether n
    // was reached.
    bool WaitFrames(size_t n)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (Count() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Count() >= n;
    }
};

AudioTalkConfig_Ex config(uint32_t encoding)
{
    AudioTalkConfig_Ex c;
    std::memset(&c, 0, sizeof(c));
    c.sample_rate = 8000;
    c.bits = 16;
    c.encoding = encoding;
    // The PCM comes from SendDualTalkData rather than from a microphone.
    c.external_source = 1;
    return c;
}

TEST(Talk, FrameSizesForEveryEncoding)
{
    const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
    struct Case {
        uint32_t encoding;
        size_t frame_bytes;
        uint16_t pack_len;
        uint8_t code;
    };
    // frame_bytes is the 40-byte head plus a whole number of packs. For example, 1008 − 40 = 968
    // is 2 × 484, and 1364 is 11 × 124.
    const Case cases[] = {{3, 1008, 484, WJ_ACODEC_G711A},      {36, 1404, 124, WJ_ACODEC_G726_16},
                          {37, 1328, 184, WJ_ACODEC_G726_24},   {38, 1260, 244, WJ_ACODEC_G726_32},
                          {39, 1256, 304, WJ_ACODEC_G726_40}};
    for (const Case& c : cases) {
        TalkLog log;
        CDualTalk talk;
        talk.RegisterSetDualCallback(&TalkLog::OnFrame, &log);
        AudioTalkConfig_Ex cfg = config(c.encoding);
        ASSERT_EQ(talk.StartDualTalk(&cfg), 0) << c.encoding;
        // 960 × 24 = 23040 bytes of 16-bit PCM, which is 11520 samples.
        ASSERT_EQ(talk.SendDualTalkData(reinterpret_cast<const char*>(sine.data()), 960 * 24), 0);  // two frames at 16 kbit/s
        ASSERT_TRUE(log.WaitFrames(2)) << c.encoding;
        talk.StopDualTalk();  // the callback takes the log's lock: stop before reading it
        std::lock_guard<std::mutex> lock(log.mutex);
        for (const Bytes& f : log.frames) {
            const __WJ_FRAME_S__* h = wjkit::Head(f);
            EXPECT_EQ(f.size(), c.frame_bytes) << c.encoding;
            EXPECT_EQ(h->FrameSize, c.frame_bytes - 40) << c.encoding;
            EXPECT_EQ(h->AudioHead.PackLen, c.pack_len) << c.encoding;
            EXPECT_EQ(h->EncodeType, c.code) << c.encoding;
            EXPECT_EQ(h->AudioHead.SampleRate, 8000u);
            EXPECT_EQ(h->FrameType, 'A');
            const uint8_t* pack = f.data() + 40;
            // The pack head is 0x00, 0x01 and then half the data byte count, low byte first. For
            // example, pack_len 484 leaves 480 data bytes, so half is 240.
            const uint16_t half = static_cast<uint16_t>((c.pack_len - 4) / 2);
            EXPECT_EQ(Bytes(pack, pack + 4), (Bytes{0x00, 0x01, static_cast<uint8_t>(half), static_cast<uint8_t>(half >> 8)}));
        }
    }
}

TEST(Talk, ALawFramesDecodeBackNumberedAcrossARestart)
{
    const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
    TalkLog log;
    CDualTalk talk;
    talk.RegisterSetDualCallback(&TalkLog::OnFrame, &log);
    AudioTalkConfig_Ex cfg = config(1);
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    // 9600 bytes are 4800 samples: five frames of 960 samples each.
    talk.SendDualTalkData(reinterpret_cast<const char*>(sine.data()), 960 * 10);
    ASSERT_TRUE(log.WaitFrames(5));
    talk.StopDualTalk();
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    // Another 1920 samples make two more frames. Numbering continues from 6 rather than
    // restarting, so the seven frames are numbered 1 to 7.
    talk.SendDualTalkData(reinterpret_cast<const char*>(sine.data()) + 960 * 10, 960 * 4);
    ASSERT_TRUE(log.WaitFrames(7));
    std::lock_guard<std::mutex> lock(log.mutex);
    for (size_t i = 0; i < log.frames.size(); ++i)
        EXPECT_EQ(wjkit::Head(log.frames[i])->FrameNo, i + 1);
    // The first frame decodes back to the first 960 samples of the sine.
    g711_state_t* alaw = g711_init(nullptr, G711_ALAW);
    std::vector<int16_t> decoded(960);
    // The first pack's data starts 4 bytes into the frame body. The second pack's starts at 4 +
    // 484 = 488.
    const uint8_t* f = log.frames[0].data() + 40;
    g711_decode(alaw, decoded.data(), f + 4, 480);
    g711_decode(alaw, decoded.data() + 480, f + 488, 480);
    g711_free(alaw);
    std::vector<int16_t> want = AsSamples(sine);
    want.resize(960);
    EXPECT_GT(Snr(want, decoded, 0), 30);
}

TEST(Talk, G726FramesDecodeBackToTheTone)
{
    const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
    // Every G.726 rate must come back as the 1 kHz tone after a device decodes it.
    for (uint32_t encoding : {36u, 37u, 38u, 39u}) {
        SCOPED_TRACE(encoding);
        TalkLog log;
        CDualTalk talk;
        talk.RegisterSetDualCallback(&TalkLog::OnFrame, &log);
        AudioTalkConfig_Ex cfg = config(encoding);
        ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
        ASSERT_EQ(talk.SendDualTalkData(reinterpret_cast<const char*>(sine.data()), 960 * 24), 0);
        ASSERT_TRUE(log.WaitFrames(2));
        talk.StopDualTalk();
        std::lock_guard<std::mutex> lock(log.mutex);
        // What a device makes of the frames: the sine again.
        CollectingAudio device;
        for (const Bytes& f : log.frames)
            EXPECT_EQ(device.Feed(f), 0);
        const std::vector<int16_t> heard = device.Samples();
        ASSERT_GT(heard.size(), 1000u);
        EXPECT_NEAR(Frequency(heard, 8000), 1000, 40);
        EXPECT_GT(Rms(heard), 1000);
    }
}

TEST(Talk, TalkStoppedFromItsOwnCallbackReturns)
{
    // The callback stops the talk it is called for (an application closing
    // the talk when the device hangs up); both return, and talk starts again.
    struct Stopper {
        CDualTalk* talk = nullptr;
        std::atomic<int> stops{0};
        static int OnFrame(int, const char*, void* user)
        {
            Stopper* s = static_cast<Stopper*>(user);
            if (s->stops == 0)
                s->talk->StopDualTalk();
            ++s->stops;
            return 0;
        }
    } stopper;
    const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
    CDualTalk talk;
    stopper.talk = &talk;
    talk.RegisterSetDualCallback(&Stopper::OnFrame, &stopper);
    AudioTalkConfig_Ex cfg = config(1);
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    ASSERT_EQ(talk.SendDualTalkData(reinterpret_cast<const char*>(sine.data()), 960 * 10), 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (stopper.stops == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Ten frames' worth of PCM was sent, but only one callback ran. Whatever the stop caught was
    // dropped rather than delivered.
    ASSERT_EQ(stopper.stops, 1);
    // Stopped: what follows is refused or dropped, a new start takes it.
    EXPECT_EQ(talk.StopDualTalk(), 0);
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    // 1920 bytes are 960 samples, one frame. stops is no longer 0, so this callback does not stop
    // the talk, and exactly one more call is expected.
    ASSERT_EQ(talk.SendDualTalkData(reinterpret_cast<const char*>(sine.data()), 960 * 2), 0);  // one frame
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (stopper.stops < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    talk.StopDualTalk();
    EXPECT_EQ(stopper.stops, 2);
}

TEST(Talk, LevelOfSilenceAndOfASine)
{
    // 960 bytes are 480 samples of silence, which give level 0.
    EXPECT_EQ(BaseAudio::Level(Bytes(960, 0).data(), 960), 0);
    Bytes one(960, 0);
    one[0] = 1;  // the quietest sound is not a negative level
    EXPECT_GE(BaseAudio::Level(one.data(), 960), 0);
    const Bytes sine = wjkit::ReadFileBytes(wjkit::FixturePath("sine.pcm"));
    const int level = BaseAudio::Level(sine.data(), 960);
    EXPECT_GT(level, 60);
    EXPECT_LT(level, 95);

    TalkLog log;
    CDualTalk talk;
    talk.RegisterSetDualCallback(&TalkLog::OnFrame, &log);
    EXPECT_EQ(talk.RegisterSetAudioDbCallback(&TalkLog::OnLevel, &log), 0);
    AudioTalkConfig_Ex cfg = config(1);
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    Bytes silence(960 * 4, 0);
    // 3840 bytes of silence must give exactly four level callbacks, one for every 960 bytes, each
    // reporting 0.
    talk.SendDualTalkData(reinterpret_cast<const char*>(silence.data()), static_cast<int>(silence.size()));
    ASSERT_TRUE(log.WaitFrames(2));
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_EQ(log.levels.size(), 4u);
    for (int l : log.levels)
        EXPECT_EQ(l, 0);
}

TEST(Talk, WhatIsRefused)
{
    CDualTalk talk;
    EXPECT_EQ(talk.Kind(), 3);
    EXPECT_EQ(talk.SendDualTalkData("abcd", 4), -1);  // no capture device yet
    AudioTalkConfig_Ex aac = config(10);
    // A config with encoding 10 is refused with -4, distinct from the -1 of bad data.
    EXPECT_EQ(talk.StartDualTalk(&aac), -4);
    AudioTalkConfig_Ex cfg = config(1);
    ASSERT_EQ(talk.StartDualTalk(&cfg), 0);
    EXPECT_EQ(talk.SendDualTalkData("abcd", 0), -1);
    EXPECT_EQ(talk.SendDualTalkData("abcd", -3), -1);
    EXPECT_EQ(talk.SendDualTalkData(nullptr, 4), -1);
    EXPECT_EQ(talk.SendDualTalkData("abcd", WJ_TALK_MAX_PCM_BYTES + 1), -1);
    // Four bytes, less than a frame, are still accepted.
    EXPECT_EQ(talk.SendDualTalkData("abcd", 4), 0);
    AudioTalkConfig_Ex mic = config(1);
    mic.external_source = 0;
    mic.no_playback = 1;
    // Starting again while already started succeeds and takes the new config.
    ASSERT_EQ(talk.StartDualTalk(&mic), 0);
    EXPECT_EQ(talk.SendDualTalkData("abcd", 4), -1);  // the microphone feeds this one
    // Received frames: sound only.
    wjkit::VideoFrameSpec spec;
    Bytes video = wjkit::MakeVideoFrame(spec, Bytes{0, 0, 0, 1, 0x65});
    // Only sound frames are accepted as input, so a video frame and a null frame are both refused.
    EXPECT_EQ(talk.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(video.data()), static_cast<int>(video.size())), -1);
    EXPECT_EQ(talk.InputNetFrame(nullptr, 10), -1);
    talk.StopDualTalk();
}

}  // namespace
