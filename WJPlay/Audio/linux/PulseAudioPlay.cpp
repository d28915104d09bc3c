/*
 * Plays PCM through a stream on the shared sound server context. Input queues copies of pieces
 * under m_queue_mutex, up to kBuffers of them. The server's write callback runs on the main loop's
 * thread: it drains whole pieces, scales the samples by the volume and pads with silence. Input
 * calls Open each time, which reuses a stream that is still in a good state. Close drops the
 * stream, empties the queue and restores volume 50, unmuted.
 */
#include "PulseAudioPlay.h"

#include <cstring>


PulseAudioPlay::PulseAudioPlay() : BaseAudio(WJ_AUDIO_MODE_OUTPUT) {}

PulseAudioPlay::~PulseAudioPlay()
{
    // Stop closes the device, and Close drops the stream together with its callbacks, which hold a
    // pointer to this object.
    Stop();
}

void PulseAudioPlay::OnState(pa_stream*, void*)
{
    // Wakes any thread waiting in WaitLocked so it rechecks the stream state; the state itself is
    // read there.
    pa_threaded_mainloop_signal(CPulseContext::Instance().Loop(), 0);
}

void PulseAudioPlay::OnWrite(pa_stream* stream, size_t bytes, void* self)
{
    PulseAudioPlay* p = static_cast<PulseAudioPlay*>(self);
    std::vector<uint8_t> out;
    {
        std::lock_guard<std::mutex> lock(p->m_queue_mutex);
        // Whole pieces until the request is met: the server takes a little
        // more than it asked for rather than a piece split in two.
        while (!p->m_queued.empty() && out.size() < bytes) {
            out.insert(out.end(), p->m_queued.front().begin(), p->m_queued.front().end());
            p->m_queued.pop_front();
        }
        // The volume is applied as the sound leaves, so a change is heard at once.
        const double gain = p->m_mute ? 0.0 : (p->m_volume < 0 ? 0.0 : p->m_volume > 100 ? 1.0 : p->m_volume / 100.0);
        // Example: at volume 50 a sample of 1000 becomes 500. A trailing odd byte is left as it
        // is.
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, &out[i], 2);
            s = static_cast<int16_t>(s * gain);
            std::memcpy(&out[i], &s, 2);
        }
    }
    // The server asks again only once what it asked for has been given:
    // a dry queue is made up with silence, as a sound queue plays on.
    if (out.size() < bytes)
        out.resize(bytes, 0);
    pa_stream_write(stream, out.data(), out.size(), nullptr, 0, PA_SEEK_RELATIVE);
}

int PulseAudioPlay::Open()
{
    CPulseContext& pulse = CPulseContext::Instance();
    if (!pulse.EnsureReady())
        return -1;
    pa_threaded_mainloop_lock(pulse.Loop());
    // A stream that failed or terminated is dropped and rebuilt with the format in force now.
    if (m_stream) {
        const bool good = PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
        if (good) {
            pa_threaded_mainloop_unlock(pulse.Loop());
            return 0;
        }
        CPulseContext::DropStreamLocked(m_stream);
    }
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    // Before the first frame the format is 0, so 8000 Hz mono is used.
    spec.rate = static_cast<uint32_t>(Rate() > 0 ? Rate() : 8000);
    spec.channels = static_cast<uint8_t>(Channels() > 0 ? Channels() : 1);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // The server keeps about this much sound queued, whatever the rate.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(WJ_AUDIO_TARGET_MS * 1000ull, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    // The server asks for at least one 960-byte piece at a time.
    attr.minreq = WJ_AUDIO_PIECE_BYTES;
    attr.fragsize = static_cast<uint32_t>(-1);
    m_stream = pa_stream_new(pulse.Context(), "WJPlay sound", &spec, nullptr);
    int result = -1;
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, &PulseAudioPlay::OnState, this);
        pa_stream_set_write_callback(m_stream, &PulseAudioPlay::OnWrite, this);
        // If connecting fails, the stream is dropped and -1 is returned.
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0)
            result = pulse.WaitStreamReadyLocked(m_stream) ? 0 : -1;
        else
            CPulseContext::DropStreamLocked(m_stream);
    }
    pa_threaded_mainloop_unlock(pulse.Loop());
    return result;
}

int PulseAudioPlay::Close()
{
    CPulseContext& pulse = CPulseContext::Instance();
    // Without a loop no stream was ever made, so only the queue and the volume are reset.
    if (pulse.Loop()) {
        pa_threaded_mainloop_lock(pulse.Loop());
        CPulseContext::DropStreamLocked(m_stream);
        pa_threaded_mainloop_unlock(pulse.Loop());
    }
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queued.clear();
    // Volume and mute go back to their defaults for the next open.
    m_volume = 50;
    m_mute = false;
    return 0;
}

uint32_t PulseAudioPlay::TargetLength()
{
    CPulseContext& pulse = CPulseContext::Instance();
    if (!pulse.Loop())
        return 0;
    pa_threaded_mainloop_lock(pulse.Loop());
    const pa_buffer_attr* attr = m_stream ? pa_stream_get_buffer_attr(m_stream) : nullptr;
    const uint32_t target = attr ? attr->tlength : 0;
    pa_threaded_mainloop_unlock(pulse.Loop());
    return target;
}

bool PulseAudioPlay::IsOpen()
{
    CPulseContext& pulse = CPulseContext::Instance();
    if (!pulse.Loop())
        return false;
    pa_threaded_mainloop_lock(pulse.Loop());
    const bool open = m_stream != nullptr;
    pa_threaded_mainloop_unlock(pulse.Loop());
    return open;
}

int PulseAudioPlay::Input(const uint8_t* data, int length)
{
    if (!data || length <= 0 || Open() != 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Twenty pieces of 960 bytes come to 19200 bytes. Anything beyond that is dropped but still
    // reported as 0.
    if (m_queued.size() >= kBuffers)
        return 0;  // no free buffer: the piece is dropped
    m_queued.emplace_back(data, data + length);
    return 0;
}

int PulseAudioPlay::SetVolume(int volume)
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_volume = volume;
    return 0;
}

int PulseAudioPlay::GetVolume()
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_volume;
}

int PulseAudioPlay::SetMute(bool mute)
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_mute = mute;
    return 0;
}

int PulseAudioPlay::GetMute()
{
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_mute ? 1 : 0;
}
