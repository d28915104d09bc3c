// Feeds frames to a decode-only play instance through the library's frame
// input: the bytes are taken as stored frames (a 40-byte head, the payload,
// padding to 8) whose heads and payloads the fuzzer mutates; each is handed
// over with the length left in the input, whatever its head claims. The
// instance takes its pictures as they are decoded (no pacing), and each run
// ends only once the play has reported the end of its input: every frame
// handed over has been decoded, and the decoder's held pictures drained.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "FuzzInput.h"
#include "WJPlay.h"

namespace {

// The end of the input (message 11) has been reported.
struct EndOfPlay {
    std::mutex mutex;
    std::condition_variable cond;
    bool ended = false;

    static void OnMessage(unsigned code, void* user)
    {
        EndOfPlay* self = static_cast<EndOfPlay*>(user);
        if (code != 11)
            return;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->ended = true;
        self->cond.notify_all();
    }
    // No limit of its own: an end that never comes is what the fuzzer's
    // time-out reports.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return ended; });
    }
};

}  // namespace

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
    EndOfPlay end;
    WJPlaySetCallbackMessageEx(play, &EndOfPlay::OnMessage, &end);
    WJPlaySetNetPlayBufNum(play, 1000);
    // Real time: every picture is taken once decoded, none waits for its time.
    WJPlaySetCushionRange(play, 0, 0);
    WJPlayStartPlay(play);
    wjfuzz::ForEachStoredFrame(data, size, 200, [play](std::vector<uint8_t>& frame) {
        WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), static_cast<int>(frame.size()));
    });
    WJPlayInputNetFrame(play, nullptr, 0);
    end.Wait();
    WJPlayStopPlay(play);
    WJPlayDestroyPlayInstance(play);
    return 0;
}
