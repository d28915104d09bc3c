#pragma once
// The process's one connection to the sound server: a threaded main loop
// and a context, connected on first use. When no server answers the
// connection is tried again at most once a second, and the engine plays on
// silently (said once in the log).
#include <pulse/pulseaudio.h>

#include <mutex>

class CPulseContext {
public:
    static CPulseContext& Instance();

    // True when the context is ready; connects when needed. Call without
    // holding the main loop's lock.
    bool EnsureReady();
    pa_threaded_mainloop* Loop() const { return m_loop; }
    pa_context* Context() const { return m_context; }

    // Waits (holding the loop's lock) until `done` or the time-out; false on
    // time-out. Used for stream set-up.
    template <class Done>
    bool WaitLocked(Done done, unsigned timeout_ms);

    // With the loop's lock held: waits until a stream just connected is
    // ready (true) or failed or timed out, in which case it is dropped.
    bool WaitStreamReadyLocked(pa_stream*& stream);
    // With the loop's lock held: detaches every callback of a stream and
    // drops it.
    static void DropStreamLocked(pa_stream*& stream);

private:
    CPulseContext() = default;
    ~CPulseContext();
    static void OnState(pa_context* context, void* self);

    std::mutex m_mutex;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
    unsigned long long m_last_attempt_ms = 0;
    bool m_said_silent = false;
};

template <class Done>
bool CPulseContext::WaitLocked(Done done, unsigned timeout_ms)
{
    // The state callbacks signal the loop; waits are bounded so a server
    // that stops answering never blocks the engine for long.
    for (unsigned waited = 0; !done(); waited += 5) {
        if (waited >= timeout_ms)
            return false;
        pa_threaded_mainloop_unlock(m_loop);
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
        pa_threaded_mainloop_lock(m_loop);
    }
    return true;
}
