/*
 * Holds the process-wide main loop and context, which EnsureReady creates and connects under
 * m_mutex, spacing its attempts by the retry interval. Devices create their own streams and wait
 * on them with WaitStreamReadyLocked, which depends on the state callbacks signalling the loop.
 * DropStreamLocked detaches the callbacks before releasing a stream, so none of them fires into a
 * closed device.
 */
#include "PulseContext.h"

#include <cstdio>

#include "MonotonicClock.h"
#include "WJTiming.h"

CPulseContext& CPulseContext::Instance()
{
    // The instance is never deleted, so the destructor does not run.
    static CPulseContext* context = new CPulseContext();  // lives as long as the process
    return *context;
}

CPulseContext::~CPulseContext()
{
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context)
        pa_context_unref(m_context);
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

void CPulseContext::OnState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<CPulseContext*>(self)->m_loop, 0);
}

bool CPulseContext::EnsureReady()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A context that was ready but has since failed falls through to a reconnect.
    if (m_ready && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    m_ready = false;
    const unsigned long long now = wj_monotonic_ms();
    // A call within the retry interval after an attempt returns false at once, without touching
    // the server.
    if (m_last_attempt_ms && now - m_last_attempt_ms < wj_timing().sound_retry_ms)
        return false;
    m_last_attempt_ms = now;

    if (!m_loop) {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0)
            return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    // A previous context that failed is disconnected and released before a new one is made.
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "WJPlay");
    bool ok = false;
    if (m_context) {
        pa_context_set_state_callback(m_context, &CPulseContext::OnState, this);
        // With NOAUTOSPAWN, no server is started when none is running.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            WaitLocked(
                [this] {
                    const pa_context_state_t s = pa_context_get_state(m_context);
                    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                },
                wj_timing().sound_connect_ms);
            ok = pa_context_get_state(m_context) == PA_CONTEXT_READY;
        }
    }
    pa_threaded_mainloop_unlock(m_loop);
    m_ready = ok;
    // The silence notice is printed only once per process.
    if (!ok && !m_said_silent) {
        m_said_silent = true;
        std::printf("===quobb [audio] no sound server answers: playing on without sound\n");
    }
    return ok;
}

bool CPulseContext::WaitStreamReadyLocked(pa_stream*& stream)
{
    WaitLocked(
        [stream] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        wj_timing().sound_connect_ms);
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        return true;
    // A failed or timed-out stream is dropped here, leaving the caller's pointer null.
    DropStreamLocked(stream);
    return false;
}

void CPulseContext::DropStreamLocked(pa_stream*& stream)
{
    if (!stream)
        return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}
