/*
 * Captures mono 16-bit PCM from the shared sound server context at the configured capture rate, or
 * 8000 Hz when none is set. The read callback runs on the main loop's thread and hands each
 * fragment to CaptureStep. Open connects once and reuses an existing stream; Close drops it. The
 * output-side calls all return -1.
 */
#include "PulseAudioRecord.h"


PulseAudioRecord::PulseAudioRecord() : BaseAudio(WJ_AUDIO_MODE_CAPTURE) {}

PulseAudioRecord::~PulseAudioRecord()
{
    // Stop closes the device, which detaches the read callback before this object goes.
    Stop();
}

void PulseAudioRecord::OnState(pa_stream*, void*)
{
    pa_threaded_mainloop_signal(CPulseContext::Instance().Loop(), 0);
}

void PulseAudioRecord::OnRead(pa_stream* stream, size_t, void* self)
{
    PulseAudioRecord* r = static_cast<PulseAudioRecord*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    // Drains every fragment that is ready now; each peek is paired with a drop so the next peek
    // moves on.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        // A null pointer with a nonzero size marks a hole in the stream. It is dropped without
        // reaching the capture step.
        if (data)
            r->CaptureStep(static_cast<const uint8_t*>(data), bytes);
        pa_stream_drop(stream);
    }
}

int PulseAudioRecord::Open()
{
    CPulseContext& pulse = CPulseContext::Instance();
    if (!pulse.EnsureReady())
        return -1;
    pa_threaded_mainloop_lock(pulse.Loop());
    if (m_stream) {
        pa_threaded_mainloop_unlock(pulse.Loop());
        return 0;
    }
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(m_cap_rate > 0 ? m_cap_rate : 8000);
    spec.channels = 1;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // Fragments of about 960 bytes, which is 60 ms at 8000 Hz mono.
    attr.fragsize = WJ_AUDIO_PIECE_BYTES;
    m_stream = pa_stream_new(pulse.Context(), "WJPlay talk", &spec, nullptr);
    int result = -1;
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, &PulseAudioRecord::OnState, this);
        pa_stream_set_read_callback(m_stream, &PulseAudioRecord::OnRead, this);
        if (pa_stream_connect_record(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) >= 0)
            result = pulse.WaitStreamReadyLocked(m_stream) ? 0 : -1;
        else
            CPulseContext::DropStreamLocked(m_stream);
    }
    pa_threaded_mainloop_unlock(pulse.Loop());
    return result;
}

int PulseAudioRecord::Close()
{
    CPulseContext& pulse = CPulseContext::Instance();
    if (!pulse.Loop())
        return 0;
    pa_threaded_mainloop_lock(pulse.Loop());
    CPulseContext::DropStreamLocked(m_stream);
    pa_threaded_mainloop_unlock(pulse.Loop());
    return 0;
}
