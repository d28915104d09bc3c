#pragma once
// Sound output through a playback stream, shaped like an audio queue: 20
// buffers of 960 bytes; a full queue drops the piece; silence keeps the
// stream from running dry. Volume is a linear gain of volume / 100 (clamped
// to 0..1) applied to the samples; mute writes silence.
#include <deque>
#include <mutex>
#include <vector>

#include "BaseAudio.h"
#include "PulseContext.h"

// What the sound server is asked to keep queued, as a time.
#define WJ_AUDIO_TARGET_MS 180

class PulseAudioPlay : public BaseAudio {
public:
    static constexpr size_t kBuffers = 20;

    PulseAudioPlay();
    ~PulseAudioPlay() override;

    int Input(const uint8_t* data, int length) override;
    int SetVolume(int volume) override;
    int GetVolume() override;
    int SetMute(bool mute) override;
    int GetMute() override;
    int Open() override;
    int Close() override;

    bool IsOpen();
    // Bytes the server keeps queued for the open stream (0 when closed).
    uint32_t TargetLength();

private:
    static void OnWrite(pa_stream* stream, size_t bytes, void* self);
    static void OnState(pa_stream* stream, void* self);

    std::mutex m_queue_mutex;
    std::deque<std::vector<uint8_t>> m_queued;  // pieces waiting to play
    pa_stream* m_stream = nullptr;              // under the main loop's lock
    int m_volume = 50;
    bool m_mute = false;
};
