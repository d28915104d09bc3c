#pragma once
// The sound output of a play instance: it keeps the volume (50) and the
// mute state while no output device exists, and passes audio frames on.
#include <mutex>

#include "WJPlay.h"

class AudioRenderWrapper {
public:
    AudioRenderWrapper();
    ~AudioRenderWrapper();
    AudioRenderWrapper(const AudioRenderWrapper&) = delete;
    AudioRenderWrapper& operator=(const AudioRenderWrapper&) = delete;

    // One audio frame; 0, or -1 without a device or when the frame is refused.
    int Input(const __WJ_FRAME_S__* frame, int length);
    // Sound opened: 0.
    int Start();
    // Sound closed: the format is forgotten, volume 50, mute off. 0.
    int Stop();

    int SetVolume(int volume);
    int GetVolume();
    int SetMute(bool mute);
    int GetMute();
    bool HasPlayer() const { return false; }

    void SetCallbacks(const WJPlayManyCallbacksParam& block);

private:
    std::mutex m_mutex;
    int m_volume = 50;
    bool m_mute = false;
    int m_channels = 0;
    int m_bits = 0;
    int m_rate = 0;
    WJPlayManyCallbacksParam m_callbacks;
};
