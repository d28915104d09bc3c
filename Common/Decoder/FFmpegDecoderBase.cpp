/*
 * Holds the process-wide FFmpeg decoder state: the start flag that CFFmpegDecoder::Init requires
 * before it opens any codec, the mutex held around codec opens and changes of the hardware count,
 * and the flag the file readers check.
 */
#include "FFmpegDecoderBase.h"

#include <atomic>

extern "C" {
#include <libavutil/frame.h>
}

std::atomic<bool> CFFmpegDecoderBase::s_ffmpeg_init_success{false};
std::mutex CFFmpegDecoderBase::s_ffmpeg_mutex;
int CFFmpegDecoderBase::s_ffmpeg_cur_hardware_decode_num = 0;
// The limit starts at INT_MAX, so there is no limit until SetMaxHardwareDecodeNumber is called.
int CFFmpegDecoderBase::s_ffmpeg_max_hardware_decode_num = 2147483647;

int CFFmpegDecoderBase::LoadDll(const char*)
{
    // Current FFmpeg registers its codecs itself; only the flag remains.
    std::lock_guard<std::mutex> lock(s_ffmpeg_mutex);
    s_ffmpeg_init_success = true;
    return 0;
}

int CFFmpegDecoderBase::UnLoadDll()
{
    return 0;
}

// The bytes are an AVFrame, such as the reference HoldPicture returns; freeing it drops that
// reference to the planes.
void CFFmpegDecoderBase::WJFreeAVFrame(uint8_t* frame)
{
    if (!frame)
        return;
    AVFrame* f = reinterpret_cast<AVFrame*>(frame);
    av_frame_free(&f);
}

int CFFmpegDecoderBase::SetMaxHardwareDecodeNumber(int n)
{
    std::lock_guard<std::mutex> lock(s_ffmpeg_mutex);
    // A negative n is stored as 0.
    s_ffmpeg_max_hardware_decode_num = n < 0 ? 0 : n;
    return s_ffmpeg_max_hardware_decode_num;
}

namespace {
std::atomic<bool> g_ffmpeg_readers_loaded{false};
}

bool ffmpeg_load::LoadDll(const char*)
{
    g_ffmpeg_readers_loaded = true;
    return true;
}

bool ffmpeg_load::UnLoadDll()
{
    g_ffmpeg_readers_loaded = false;
    return true;
}

bool ffmpeg_load::Loaded()
{
    return g_ffmpeg_readers_loaded;
}
