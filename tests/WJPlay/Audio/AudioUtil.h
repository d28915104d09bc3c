#pragma once
// Sound helpers of the tests: a device that keeps what it is given,
// signal measures, and frames of coded sound.
#include <cmath>
#include <cstring>
#include <vector>

#include "BaseAudio.h"
#include "FrameBuilder.h"

namespace wjaudio {

typedef std::vector<uint8_t> Bytes;

// An output device that keeps every piece handed to it.
class CollectingAudio : public BaseAudio {
public:
    CollectingAudio() : BaseAudio(WJ_AUDIO_MODE_OUTPUT) {}
    ~CollectingAudio() override { Stop(); }
    int Input(const uint8_t* data, int length) override
    {
        pieces.push_back(Bytes(data, data + length));
        return 0;
    }
    int SetVolume(int) override { return 0; }
    int GetVolume() override { return 50; }
    int SetMute(bool) override { return 0; }
    int GetMute() override { return 0; }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Feed(const Bytes& frame)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return UpdateInside(reinterpret_cast<const __WJ_FRAME_S__*>(frame.data()), static_cast<int>(frame.size()));
    }
    std::vector<int16_t> Samples() const
    {
        std::vector<int16_t> out;
        for (const Bytes& p : pieces)
            for (size_t i = 0; i + 1 < p.size(); i += 2) {
                int16_t s;
                std::memcpy(&s, &p[i], 2);
                out.push_back(s);
            }
        return out;
    }
    std::vector<Bytes> pieces;
};

inline std::vector<int16_t> AsSamples(const Bytes& b)
{
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Signal-to-noise ratio in dB of `got` against `want`, best alignment within
// +-`lag` samples (codecs delay their output).
inline double Snr(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int lag = 8)
{
    double best = -1e9;
    for (int shift = -lag; shift <= lag; ++shift) {
        double signal = 0, noise = 0;
        for (size_t i = 100; i + 100 < want.size(); ++i) {
            const long j = static_cast<long>(i) + shift;
            if (j < 0 || j >= static_cast<long>(got.size()))
                continue;
            signal += double(want[i]) * want[i];
            const double d = double(want[i]) - got[static_cast<size_t>(j)];
            noise += d * d;
        }
        if (signal > 0)
            best = std::max(best, 10 * std::log10(signal / (noise + 1e-9)));
    }
    return best;
}

// Frequency from the zero crossings of a signal sampled at `rate`.
inline double Frequency(const std::vector<int16_t>& s, int rate)
{
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    return crossings / 2.0 * rate / static_cast<double>(s.size());
}

inline double Rms(const std::vector<int16_t>& s)
{
    double sum = 0;
    for (int16_t v : s)
        sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// Frames of coded sound: `per_frame` coded bytes each in packs of pack_len
// (with their 4-byte heads when asked), 40 ms apart from kT0-like `start`.
inline std::vector<Bytes> AudioFrames(const Bytes& coded, uint8_t codec, size_t per_frame, uint16_t pack_len,
                                      bool heads = true, uint32_t rate = 8000, unsigned long long start = 0)
{
    std::vector<Bytes> frames;
    uint32_t no = 0;
    for (size_t at = 0; at + per_frame <= coded.size(); at += per_frame) {
        wjkit::AudioFrameSpec spec;
        spec.codec = codec;
        spec.frame_no = no;
        spec.time = start + 40000ull * no;
        spec.pts = 40000ull * no;
        spec.sample_rate = rate;
        spec.pack_len = pack_len;
        spec.pack_heads = heads;
        frames.push_back(wjkit::MakeAudioFrame(spec, coded.data() + at, per_frame));
        ++no;
    }
    return frames;
}

}  // namespace wjaudio
