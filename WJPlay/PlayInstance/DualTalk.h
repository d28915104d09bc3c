#pragma once
// Two-way talk with a device: the microphone (or PCM the application hands
// in) is encoded into private audio frames for the application's callback;
// audio frames received from the device are played.
#include "AudioRenderWrapper.h"
#include "PlayInstance.h"

#define WJ_KIND_TALK 3

class CDualTalk : public CPlayInstance {
public:
    CDualTalk();
    ~CDualTalk() override;

    int InputNetFrame(__WJ_FRAME_S__* frame, int length) override;
    int SetPlayVolume(int volume) override;
    int GetPlayVolume() override;
    int SetMute(bool mute) override;
    int GetMute() override;
    int StartDualTalk(AudioTalkConfig_Ex* config) override;
    int StopDualTalk() override;
    int RegisterSetDualCallback(WJPlayTalkDataCallback callback, void* user) override;
    int SendDualTalkData(const char* data, int length) override;
    int RegisterSetAudioDbCallback(WJPlayAudioDbCallback callback, void* user) override;

    AudioRenderWrapper& Audio() { return m_audio; }

private:
    AudioRenderWrapper m_audio;
};
