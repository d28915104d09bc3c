// Decoding sound frames into PCM: pack rules, the checks on what a frame
// says, G.711 against the ffmpeg command line, G.726 and its bit packing.
#include <gtest/gtest.h>
#include <spandsp.h>

#include "AudioUtil.h"
#include "TestUtil.h"

namespace {

using namespace wjaudio;

Bytes fixture(const char* name) { return wjkit::ReadFileBytes(wjkit::FixturePath(name)); }

// A default-spec frame carrying 960 coded bytes in packs of 484 bytes (a 4-byte pack head plus 480
// coded bytes) needs exactly two packs, so the head must report 2 × 484 = 968.
TEST(AudioDecode, TwoPacksOf484BytesStartPlayingAtOnce)
{
    CollectingAudio dev;
    Bytes coded(960, 0xD5);
    wjkit::AudioFrameSpec spec;
    spec.pack_len = 484;
    Bytes frame = wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
    ASSERT_EQ(wjkit::Head(frame)->FrameSize, 968u);
    ASSERT_EQ(dev.Feed(frame), 0);
    // 960 coded bytes give 960 samples, or 1920 bytes of PCM. That already clears the start
    // threshold, so one frame reaches the device at once, as two pieces of 960 bytes.
    ASSERT_EQ(dev.pieces.size(), 2u);  // 960 samples, 1920 bytes
    EXPECT_EQ(dev.pieces[0].size(), 960u);
}

TEST(AudioDecode, StartThresholdHoldsTheFirstSmallFrames)
{
    CollectingAudio dev;
    // 320 coded bytes decode to 640 bytes of PCM per frame, so the frame count alone decides when
    // the threshold is crossed.
    Bytes coded(320, 0xD5);
    wjkit::AudioFrameSpec spec;
    Bytes frame = wjkit::MakeAudioFrame(spec, coded.data(), coded.size());  // 640 bytes of PCM
    EXPECT_EQ(dev.Feed(frame), 0);
    EXPECT_EQ(dev.Feed(frame), 0);
    // Only 1280 bytes are buffered after two frames, which is still below the start threshold, so
    // nothing has reached the device. The third frame brings the total to 1920.
    EXPECT_TRUE(dev.pieces.empty());
    EXPECT_EQ(dev.Feed(frame), 0);  // 1920 buffered: two pieces go
    EXPECT_EQ(dev.pieces.size(), 2u);
}

TEST(AudioDecode, FramesThatLieAreDroppedAndPlayGoesOn)
{
    Bytes coded(480, 0xD5);
    wjkit::AudioFrameSpec spec;
    // The undamaged frame carries 480 coded bytes. Each case starts from a copy of it, so only the
    // one damaged field differs.
    const Bytes good = wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        // Added to the buffer's length after the damage. Zero keeps the length; -10 cuts the
        // buffer so it is shorter than the FrameSize in its head.
        int length_delta;
    };
    const Case cases[] = {
        {"size not a multiple of the pack", [](Bytes& b) { reinterpret_cast<__WJ_FRAME_S__*>(b.data())->FrameSize = 500; }, 0},
        {"payload beyond the frame", [](Bytes& b) { reinterpret_cast<__WJ_FRAME_S__*>(b.data())->FrameSize = 164 * 9; }, 0},
        {"pack no longer than its head",
         [](Bytes& b) {
             // PackLen 4 leaves room for the pack head only. FrameSize 4 keeps the frame a whole
             // number of packs, so the pack length is the only fault left.
             __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(b.data());
             h->AudioHead.PackLen = 4;
             h->FrameSize = 4;
             // Bytes 42 and 43 are the length field of the first pack head, which starts right
             // after the 40-byte frame head.
             b[42] = b[43] = 0;  // a pack head of 0 data bytes
         },
         0},
        {"three channels", [](Bytes& b) { reinterpret_cast<__WJ_FRAME_S__*>(b.data())->AudioHead.Channels = 3; }, 0},
        {"8 bits of G.711", [](Bytes& b) { reinterpret_cast<__WJ_FRAME_S__*>(b.data())->AudioHead.BitsPerSample = 8; }, 0},
        {"sample rate 96000", [](Bytes& b) { reinterpret_cast<__WJ_FRAME_S__*>(b.data())->AudioHead.SampleRate = 96000; }, 0},
        {"AAC", [](Bytes& b) { reinterpret_cast<__WJ_FRAME_S__*>(b.data())->EncodeType = WJ_ACODEC_AAC; }, 0},
        {"length shorter than the head says", [](Bytes&) {}, -10},
    };
    for (const Case& c : cases) {
        // A fresh device per case keeps sound buffered by one case from hiding a failure in the
        // next.
        CollectingAudio dev;
        Bytes bad = good;
        c.damage(bad);
        bad.resize(static_cast<size_t>(static_cast<long>(bad.size()) + c.length_delta));
        EXPECT_EQ(dev.Feed(bad), -1) << c.name;
        // Three good frames give 2880 bytes of PCM, enough to cross the start threshold. A
        // non-empty result then shows that the rejected frame left the device able to play.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dev.Feed(good), 0) << c.name;
        EXPECT_FALSE(dev.pieces.empty()) << c.name;
    }
}

TEST(AudioDecode, G711DecodesAsTheFfmpegCommandLineDoes)
{
    struct Case {
        const char* coded;
        const char* pcm;
        uint8_t codec;
    };
    // Each fixture is cut into frames of 320 coded bytes with packs of 164 bytes (4-byte head plus
    // 160), so there are two packs per frame.
    for (const Case& c : {Case{"alaw.raw", "alaw.pcm", WJ_ACODEC_G711A}, Case{"mulaw.raw", "mulaw.pcm", WJ_ACODEC_G711U}}) {
        CollectingAudio dev;
        for (const Bytes& f : AudioFrames(fixture(c.coded), c.codec, 320, 164))
            ASSERT_EQ(dev.Feed(f), 0);
        const std::vector<int16_t> got = dev.Samples(), want = AsSamples(fixture(c.pcm));
        // The decoded stream may fall short of the reference by at most 480 samples. Every sample
        // that was produced must still match the command line exactly.
        ASSERT_GE(got.size(), want.size() - 480);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << c.coded << " sample " << i;
    }
}

// The 40 kbit/s stream is made here: the ffmpeg coder and the one the
// library uses disagree at that rate (each decodes only its own), so the test
// takes one code per byte from the coder and packs them itself, most
// significant bits first, as devices send them.
Bytes PackedG726At40(const std::vector<int16_t>& pcm)
{
    // With G726_PACKING_NONE the coder writes each 5-bit code into a byte of its own, so the loop
    // below can pack them.
    g726_state_t* coder = g726_init(nullptr, 40000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    std::vector<uint8_t> codes(pcm.size());
    // n is the number of codes produced; only those are packed.
    const int n = g726_encode(coder, codes.data(), pcm.data(), static_cast<int>(pcm.size()));
    g726_free(coder);
    Bytes packed;
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < n; ++i) {
        // Codes are shifted in from the right. After two codes bits is 10, so acc >> 2 yields the
        // top 8 and 2 bits stay pending. Eight codes (40 bits) make exactly 5 bytes. Older bits
        // shift out of the 32-bit word, but at most 12 live bits are ever read.
        acc = (acc << 5) | (codes[static_cast<size_t>(i)] & 0x1F);
        bits += 5;
        if (bits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    return packed;
}

TEST(AudioDecode, G726AtEveryRateWithItsBitsMostSignificantFirst)
{
    const std::vector<int16_t> sine = AsSamples(fixture("sine.pcm"));
    struct Case {
        const char* name;
        Bytes coded;
        uint8_t codec;
        size_t per_frame;
        double min_snr;
    };
    // 40 ms of coded sound per frame: 80, 120, 160, 200 bytes.
    const Case cases[] = {{"g726_16.g726", fixture("g726_16.g726"), WJ_ACODEC_G726_16, 80, 12},
                          {"g726_24.g726", fixture("g726_24.g726"), WJ_ACODEC_G726_24, 120, 20},
                          {"g726_32.g726", fixture("g726_32.g726"), WJ_ACODEC_G726_32, 160, 25},
                          {"40 kbit/s", PackedG726At40(sine), WJ_ACODEC_G726_40, 200, 25}};
    for (const Case& c : cases) {
        CollectingAudio dev;
        // Packs hold half a frame each plus their 4-byte head, so every frame has two packs. For
        // example, 160 coded bytes give packs of 84.
        for (const Bytes& f : AudioFrames(c.coded, c.codec, c.per_frame, static_cast<uint16_t>(c.per_frame / 2 + 4)))
            ASSERT_EQ(dev.Feed(f), 0) << c.name;
        // The required signal-to-noise ratio rises with the bit rate, from 12 at 16 kbit/s to 25
        // at 32 and 40 kbit/s.
        EXPECT_GT(Snr(sine, dev.Samples()), c.min_snr) << c.name;
    }
    // The same sound with its bits the other way round decodes far worse:
    // the packing is pinned.
    CollectingAudio wrong;
    // Same frame layout as the 32 kbit/s case above (160 bytes, packs of 84). Feed results are
    // ignored because only the sound quality is under test.
    for (const Bytes& f : AudioFrames(fixture("g726le_32.g726"), WJ_ACODEC_G726_32, 160, 84))
        wrong.Feed(f);
    EXPECT_LT(Snr(sine, wrong.Samples()), 10);
}

// Read by count_pcm on every call. Each case sets it before feeding, so the callback's return
// value can be varied while the function stays a plain pointer.
int pcm_result = 1;
int count_pcm(void* record, void* user)
{
    uint32_t n;
    // The record's 32-bit PCM length sits at byte offset 44. It is copied out with memcpy rather
    // than read through a cast pointer, since offset 44 need not be suitably aligned.
    std::memcpy(&n, static_cast<uint8_t*>(record) + 44, 4);
    *static_cast<uint32_t*>(user) += n;
    return pcm_result;
}

int silence_decoder(const __WJ_FRAME_S__* in, void* out, void*)
{
    // For example, PackLen 484 leaves 480 data bytes, which this decoder turns into 960 bytes of
    // silence at offset 48, with the length written at 44.
    const uint32_t n = 2 * (in->AudioHead.PackLen - 4);  // two bytes a sample
    std::memcpy(static_cast<uint8_t*>(out) + 44, &n, 4);
    std::memset(static_cast<uint8_t*>(out) + 48, 0, n);
    return 0;
}

TEST(AudioDecode, ApplicationCallbacks)
{
    Bytes coded(960, 0xD5);
    wjkit::AudioFrameSpec spec;
    spec.pack_len = 484;
    const Bytes frame = wjkit::MakeAudioFrame(spec, coded.data(), coded.size());
    for (int result : {0, 1, 7}) {
        CollectingAudio dev;
        uint32_t seen = 0;
        WJPlayManyCallbacksParam block = {};
        block.user = &seen;
        block.pcm = count_pcm;
        dev.SetCallbacks(block);
        pcm_result = result;
        // In every case the callback sees all 1920 bytes of PCM. Return 7 makes Feed fail, return
        // 1 also sends the sound on to the device, and return 0 keeps it away from the device.
        EXPECT_EQ(dev.Feed(frame), result == 7 ? -1 : 0) << result;
        EXPECT_EQ(seen, 1920u) << result;
        EXPECT_EQ(dev.pieces.size(), result == 1 ? 2u : 0u) << result;
    }
    CollectingAudio dev;
    WJPlayManyCallbacksParam block = {};
    block.audio_decode = silence_decoder;
    dev.SetCallbacks(block);
    Bytes aac = frame;
    // Feed refuses AAC on its own (see the lying-frames test). With an application decoder set,
    // the two 484-byte packs become two pieces of silence.
    reinterpret_cast<__WJ_FRAME_S__*>(aac.data())->EncodeType = WJ_ACODEC_AAC;  // the application decodes it
    EXPECT_EQ(dev.Feed(aac), 0);
    EXPECT_EQ(dev.pieces.size(), 2u);
}

}  // namespace
