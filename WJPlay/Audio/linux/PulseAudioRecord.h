#pragma once
// Microphone capture through a record stream: what the stream delivers
// goes to the capture step in the order it comes.
#include "BaseAudio.h"
#include "PulseContext.h"

class PulseAudioRecord : public BaseAudio {
public:
    PulseAudioRecord();
    ~PulseAudioRecord() override;

    int Input(const uint8_t*, int) override { return -1; }
    int SetVolume(int) override { return -1; }
    int GetVolume() override { return -1; }
    int SetMute(bool) override { return -1; }
    int GetMute() override { return -1; }
    int Open() override;
    int Close() override;

private:
    static void OnRead(pa_stream* stream, size_t bytes, void* self);
    static void OnState(pa_stream* stream, void* self);

    pa_stream* m_stream = nullptr;  // under the main loop's lock
};
