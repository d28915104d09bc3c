/*
 * Routes talk calls to an AudioRenderWrapper. Received audio frames go to playback unless playback
 * is off. The capture device is configured, given its callbacks and fed application PCM.
 * StartDualTalk stores the settings and configures capture before it refuses AAC with -4;
 * otherwise it starts the wrapper.
 */
#include "DualTalk.h"

CDualTalk::CDualTalk()
{
    m_kind = WJ_KIND_TALK;
}

CDualTalk::~CDualTalk()
{
    m_audio.Stop();
}

int CDualTalk::InputNetFrame(__WJ_FRAME_S__* frame, int length)
{
    // Only whole audio frames carrying the magic are taken. With playback off they are still
    // accepted with 0.
    if (!frame || length <= 0 || length < WJ_FRAME_HEAD_LEN || !wj_frame_has_magic(frame) ||
        frame->FrameType != WJ_FRAME_A)
        return -1;
    if (!m_audio.NoPlayback())
        m_audio.Input(frame, length);
    return 0;
}

int CDualTalk::SetPlayVolume(int volume) { return m_audio.SetVolume(volume); }
int CDualTalk::GetPlayVolume() { return m_audio.GetVolume(); }
int CDualTalk::SetMute(bool mute) { return m_audio.SetMute(mute); }
int CDualTalk::GetMute() { return m_audio.GetMute(); }

int CDualTalk::StartDualTalk(AudioTalkConfig_Ex* config)
{
    if (!config)
        return -1;
    const int encoding = static_cast<int>(config->encoding);
    m_audio.SetTalkConfig(config->no_playback != 0, encoding, config->external_source != 0);
    BaseAudio* capture = m_audio.CaptureDevice(true);
    capture->ConfigureCapture(static_cast<int>(config->bits), static_cast<int>(config->sample_rate),
                              config->external_source != 0, encoding);
    if (encoding == WJ_ACODEC_AAC)
        return -4;
    return m_audio.Start();
}

int CDualTalk::StopDualTalk()
{
    return m_audio.Stop();
}

int CDualTalk::RegisterSetDualCallback(WJPlayTalkDataCallback callback, void* user)
{
    BaseAudio* capture = m_audio.CaptureDevice(true);
    // Registering before StartDualTalk gives capture a default of 16-bit, 8000 Hz, G.711 A-law
    // from the local source. A later start configures it again.
    if (!capture->CaptureConfigured())
        capture->ConfigureCapture(16, 8000, false, WJ_ACODEC_G711A);
    capture->SetTalkCallback(callback, user);
    return 0;
}

int CDualTalk::SendDualTalkData(const char* data, int length)
{
    // When CaptureDevice(false) returns no device, the PCM is refused with -1.
    BaseAudio* capture = m_audio.CaptureDevice(false);
    if (!capture)
        return -1;
    return capture->QueueApplicationPcm(data, length);
}

int CDualTalk::RegisterSetAudioDbCallback(WJPlayAudioDbCallback callback, void* user)
{
    m_audio.SetLevelCallback(callback, user);
    return 0;
}
