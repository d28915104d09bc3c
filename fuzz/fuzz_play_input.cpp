// Feeds frames to a decode-only play instance through the library's frame
// input: the bytes are taken as stored frames (a 40-byte head, the payload,
// padding to 8) whose heads and payloads the fuzzer mutates; each is handed
// over with the length left in the input, whatever its head claims.
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "FuzzInput.h"
#include "WJPlay.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    WJPlayInitPlayLib(0, 0, nullptr);
    av_log_set_level(AV_LOG_QUIET);
    wjfuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    void* play = WJPlayCreatePlayInstance(6);
    if (!play)
        return 0;
    WJPlaySetNetPlayBufNum(play, 1000);
    WJPlayStartPlay(play);
    std::vector<uint8_t> frame;
    size_t at = 0;
    for (int n = 0; n < 200 && at < size; ++n) {
        // The head as the input has it; a short tail is padded with zeros.
        frame.assign(data + at, data + size);
        if (frame.size() < WJ_FRAME_HEAD_LEN)
            frame.resize(WJ_FRAME_HEAD_LEN, 0);
        uint32_t claimed;
        std::memcpy(&claimed, frame.data() + 12, 4);
        const size_t whole = WJ_FRAME_HEAD_LEN + static_cast<size_t>(claimed);
        const size_t length = whole < frame.size() ? whole : frame.size();
        frame.resize(length);
        WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), static_cast<int>(length));
        at += (length + 7) & ~size_t(7);
    }
    WJPlayStopPlay(play);
    WJPlayDestroyPlayInstance(play);
    return 0;
}
