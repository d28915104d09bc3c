/*
 * Runs one play instance's audio through a PulseAudio output device that it rebuilds whenever the
 * frame format changes. Volume, mute, callbacks and the PCM tap are kept here so that each new
 * device gets them. The PulseAudio capture device for two-way talk is made only on request and
 * lives until destruction. Every method takes m_mutex; Input also takes the device's own mutex,
 * always after m_mutex.
 */
#include "AudioRenderWrapper.h"

#include <cstring>

#include "linux/PulseAudioPlay.h"
#include "linux/PulseAudioRecord.h"

AudioRenderWrapper::AudioRenderWrapper()
{
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
}

// The output device is released before the capture device, under the lock, so that no method call
// can overlap destruction.
AudioRenderWrapper::~AudioRenderWrapper()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_output.reset();
    m_capture.reset();
}

int AudioRenderWrapper::Input(const __WJ_FRAME_S__* frame, int length)
{
    // Frames shorter than the frame head are refused before any lock is taken.
    if (!frame || length < WJ_FRAME_HEAD_LEN)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int channels = frame->AudioHead.Channels, bits = frame->AudioHead.BitsPerSample;
    const int rate = static_cast<int>(frame->AudioHead.SampleRate);
    // Any change of channels, bit depth or rate, or a device dropped by Stop, replaces the device.
    // Its buffered sound is lost with it.
    if (channels != m_channels || bits != m_bits || rate != m_rate || !m_output) {
        // A new format: a new device, with the volume and mute kept here.
        m_channels = channels;
        m_bits = bits;
        m_rate = rate;
        m_output.reset(new PulseAudioPlay());
        m_output->SetVolume(m_volume);
        m_output->SetMute(m_mute);
        m_output->SetCallbacks(m_callbacks);
        m_output->SetPcmTap(m_tap, m_tap_user);
    }
    // Nested inside m_mutex; code that takes both must use the same order.
    std::lock_guard<std::mutex> device_lock(m_output->Mutex());
    return m_output->UpdateInside(frame, length);
}

int AudioRenderWrapper::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // AAC talk is refused before the capture device is started.
    if (m_talk_encoding == WJ_ACODEC_AAC)
        return -4;
    if (m_capture)
        m_capture->StartCapture();
    return 0;
}

int AudioRenderWrapper::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_output)
        m_output->Stop();
    if (m_capture)
        m_capture->Stop();
    // Pointers from OutputDevice become invalid here. The capture device survives Stop and is only
    // stopped.
    m_output.reset();  // the next frame makes a device at its format
    m_channels = m_bits = m_rate = 0;
    m_no_playback = false;
    // The stored volume and mute return to 50 and off, so the next device starts with those
    // values.
    m_volume = 50;
    m_mute = false;
    return 0;
}

int AudioRenderWrapper::SetVolume(int volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
    return m_output ? m_output->SetVolume(volume) : 0;
}

int AudioRenderWrapper::GetVolume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a device this returns the stored value rather than an error.
    return m_output ? m_output->GetVolume() : m_volume;
}

int AudioRenderWrapper::SetMute(bool mute)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept here too, so that a device made for a new format is muted as well.
    m_mute = mute;
    return m_output ? m_output->SetMute(mute) : 0;
}

int AudioRenderWrapper::GetMute()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a device the stored mute is returned as 1 or 0.
    return m_output ? m_output->GetMute() : (m_mute ? 1 : 0);
}

bool AudioRenderWrapper::HasPlayer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output != nullptr;
}

void AudioRenderWrapper::SetCallbacks(const WJPlayManyCallbacksParam& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks = block;
    if (m_output)
        m_output->SetCallbacks(block);
    if (m_capture)
        m_capture->SetCallbacks(block);
}

// Only stores the values. NoPlayback reads m_no_playback without the lock.
void AudioRenderWrapper::SetTalkConfig(bool no_playback, int encoding, bool external_source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_no_playback = no_playback;
    m_talk_encoding = encoding;
    m_external = external_source;
}

// The pointer stays owned here and remains valid until the wrapper is destroyed, since only the
// destructor releases the capture device.
BaseAudio* AudioRenderWrapper::CaptureDevice(bool create)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_capture && create) {
        m_capture.reset(new PulseAudioRecord());
        m_capture->SetLevelCallback(m_level_callback, m_level_user);
    }
    return m_capture.get();
}

void AudioRenderWrapper::SetLevelCallback(WJAudioLevelCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_level_callback = callback;
    m_level_user = user;
    if (m_capture)
        m_capture->SetLevelCallback(callback, user);
    if (m_output)
        m_output->SetLevelCallback(callback, user);
}

BaseAudio* AudioRenderWrapper::OutputDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output.get();
}

// Also applied to every device made later in Input.
void AudioRenderWrapper::SetPcmTap(void (*tap)(const uint8_t*, int, void*), void* user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tap = tap;
    m_tap_user = user;
    if (m_output)
        m_output->SetPcmTap(tap, user);
}
