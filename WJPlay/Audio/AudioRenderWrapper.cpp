#include "AudioRenderWrapper.h"

#include <cstring>

AudioRenderWrapper::AudioRenderWrapper()
{
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
}

AudioRenderWrapper::~AudioRenderWrapper()
{
    Stop();
}

int AudioRenderWrapper::Input(const __WJ_FRAME_S__* frame, int)
{
    if (!frame)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels = frame->AudioHead.Channels;
    m_bits = frame->AudioHead.BitsPerSample;
    m_rate = static_cast<int>(frame->AudioHead.SampleRate);
    return -1;  // no output device in this build
}

int AudioRenderWrapper::Start()
{
    return 0;
}

int AudioRenderWrapper::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels = m_bits = m_rate = 0;
    m_volume = 50;
    m_mute = false;
    return 0;
}

int AudioRenderWrapper::SetVolume(int volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
    return 0;
}

int AudioRenderWrapper::GetVolume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_volume;
}

int AudioRenderWrapper::SetMute(bool mute)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mute = mute;
    return 0;
}

int AudioRenderWrapper::GetMute()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mute ? 1 : 0;
}

void AudioRenderWrapper::SetCallbacks(const WJPlayManyCallbacksParam& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks = block;
}
