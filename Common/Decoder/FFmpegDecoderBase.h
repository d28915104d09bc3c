#pragma once
// Process-wide state of the FFmpeg decoders: the start flag, the lock that
// serialises every codec open, and the hardware-decoder count and limit.
#include <atomic>
#include <cstdint>
#include <mutex>

class CFFmpegDecoderBase {
public:
    static int LoadDll(const char* folder);
    static int UnLoadDll();
    static void AndroidSetJVM(void*) {}
    static void WJFreeAVFrame(uint8_t* frame);
    static int SetMaxHardwareDecodeNumber(int n);

    static std::atomic<bool> s_ffmpeg_init_success;
    static std::mutex s_ffmpeg_mutex;
    static int s_ffmpeg_cur_hardware_decode_num;
    static int s_ffmpeg_max_hardware_decode_num;
};

// The flag that the FFmpeg-based file readers require.
class ffmpeg_load {
public:
    static bool LoadDll(const char* folder);
    static bool UnLoadDll();
    static bool Loaded();
};
