// Feeds sound frames, as a live view or two-way talk receives them from a
// device, to a play instance's sound output: G.711 and G.726 decoding, the
// pack heads, an application's decoder and PCM callback. The device itself
// keeps nothing (it reads every byte handed to it).
//
// Input: one byte of options, then stored frames (a 40-byte head, the
// payload, padding to 8) whose heads and payloads the fuzzer mutates; each
// is handed over with the length left in the input, whatever its head
// claims. Options: bit 0 a PCM callback, whose answer bits 1-2 choose (0
// taken, 1 played as well, else refused); bit 3 an application decoder,
// which reports as many PCM bytes as the low 16 bits of the frame's Pts say
// (and fails when bit 31 of Pts is set).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BaseAudio.h"
#include "FuzzInput.h"

namespace {

// An output device that plays nothing.
class NullOutput : public BaseAudio {
public:
    NullOutput() : BaseAudio(WJ_AUDIO_MODE_OUTPUT) {}
    ~NullOutput() override { Stop(); }
    int Input(const uint8_t* data, int length) override
    {
        wjfuzz::Touch(data, length > 0 ? static_cast<size_t>(length) : 0);
        return 0;
    }
    int SetVolume(int) override { return 0; }
    int GetVolume() override { return 50; }
    int SetMute(bool) override { return 0; }
    int GetMute() override { return 0; }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Feed(const uint8_t* frame, int length)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return UpdateInside(reinterpret_cast<const __WJ_FRAME_S__*>(frame), length);
    }
};

int g_pcm_answer = 0;

// The record: the head, a reserved u32, the PCM length, the PCM.
int take_pcm(void* record, void*)
{
    const uint8_t* r = static_cast<const uint8_t*>(record);
    uint32_t n;
    std::memcpy(&n, r + WJ_FRAME_HEAD_LEN + 4, 4);
    wjfuzz::Touch(r, WJ_FRAME_HEAD_LEN + 8 + static_cast<size_t>(n));
    return g_pcm_answer;
}

// The output has room for 8 PCM bytes per byte of the frame's payload.
int decode_pack(const __WJ_FRAME_S__* input, void* output, void*)
{
    if (input->Pts & 0x80000000u)
        return -1;
    const uint32_t claimed = static_cast<uint32_t>(input->Pts & 0xFFFF);
    const size_t room = 8 * static_cast<size_t>(input->FrameSize);
    uint8_t* out = static_cast<uint8_t*>(output);
    std::memset(out + WJ_FRAME_HEAD_LEN + 8, 0x55, std::min<size_t>(claimed, room));
    std::memcpy(out + WJ_FRAME_HEAD_LEN + 4, &claimed, 4);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wjfuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    NullOutput device;
    WJPlayManyCallbacksParam block = {};
    if (options & 1) {
        block.pcm = take_pcm;
        const int answer = (options >> 1) & 3;
        g_pcm_answer = answer < 2 ? answer : -1;
    }
    if (options & 8)
        block.audio_decode = decode_pack;
    device.SetCallbacks(block);
    size_t at = 1;
    for (int n = 0; n < 200 && at < size; ++n) {
        // The head as the input has it; a short tail is padded with zeros.
        // Each frame in a block of its own size, so that a read past its
        // end shows.
        const size_t left = size - at;
        uint32_t claimed = 0;
        if (left >= 16)
            std::memcpy(&claimed, data + at + 12, 4);
        const size_t whole = WJ_FRAME_HEAD_LEN + static_cast<size_t>(claimed);
        const size_t length = std::max<size_t>(std::min(whole, left), WJ_FRAME_HEAD_LEN);
        std::vector<uint8_t> frame(length, 0);
        std::memcpy(frame.data(), data + at, std::min(length, left));
        device.Feed(frame.data(), static_cast<int>(length));
        at += (length + 7) & ~size_t(7);
    }
    return 0;
}
