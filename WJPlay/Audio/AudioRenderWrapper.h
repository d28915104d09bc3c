#pragma once
// The sound of a play instance: an output device made by the first audio
// frame and made again when the format changes, the volume (50) and mute
// it keeps while no device exists, and, for two-way talk, the capture
// device.
#include <memory>
#include <mutex>

#include "BaseAudio.h"
#include "WJPlay.h"

class AudioRenderWrapper {
public:
    AudioRenderWrapper();
    ~AudioRenderWrapper();
    AudioRenderWrapper(const AudioRenderWrapper&) = delete;
    AudioRenderWrapper& operator=(const AudioRenderWrapper&) = delete;

    // One audio frame to play; 0, or -1 without a device or when refused.
    int Input(const __WJ_FRAME_S__* frame, int length);
    // Sound opened: 0, or -4 when talk is configured with AAC; starts the
    // capture device when there is one.
    int Start();
    // Every device stopped, the format forgotten, volume 50, mute off. 0.
    int Stop();

    int SetVolume(int volume);
    int GetVolume();
    int SetMute(bool mute);
    int GetMute();
    bool HasPlayer();

    void SetCallbacks(const WJPlayManyCallbacksParam& block);

    // ---- two-way talk
    void SetTalkConfig(bool no_playback, int encoding, bool external_source);
    bool NoPlayback() const { return m_no_playback; }
    // The capture device, made when asked for and missing.
    BaseAudio* CaptureDevice(bool create);
    void SetLevelCallback(WJAudioLevelCallback callback, void* user);

    // Tests: the output device and a tap on the pieces it plays.
    BaseAudio* OutputDevice();
    void SetPcmTap(void (*tap)(const uint8_t*, int, void*), void* user);

private:
    std::mutex m_mutex;
    std::unique_ptr<BaseAudio> m_capture;
    std::unique_ptr<BaseAudio> m_output;
    int m_channels = 0;
    int m_bits = 0;
    int m_rate = 0;
    bool m_no_playback = false;
    int m_talk_encoding = 1;
    bool m_external = false;
    int m_volume = 50;
    bool m_mute = false;
    WJPlayManyCallbacksParam m_callbacks;
    WJAudioLevelCallback m_level_callback = nullptr;
    void* m_level_user = nullptr;
    void (*m_tap)(const uint8_t*, int, void*) = nullptr;
    void* m_tap_user = nullptr;
};
