/*
 * Implements the event as a flag guarded by a mutex, with a condition variable on the monotonic
 * clock for timed waits. Setting the event marks the flag and wakes one waiter when it is
 * auto-reset, or all waiters when it is manual-reset. A successful wait on an auto-reset event
 * consumes the flag.
 */
#include "sl_event.h"

#include <errno.h>

#include "MonotonicClock.h"

int sl_event_init(sl_event* ev, bool manual_reset, bool initially_set)
{
    pthread_mutex_init(&ev->mutex, nullptr);
    ev->signalled = initially_set;
    ev->manual_reset = manual_reset;
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0)
        return rc;
    // Timed waits take their deadlines from the monotonic clock, so the condition variable must
    // measure time on that same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&ev->cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

int sl_event_set(sl_event* ev)
{
    pthread_mutex_lock(&ev->mutex);
    ev->signalled = true;
    if (ev->manual_reset)
        pthread_cond_broadcast(&ev->cond);
    else
        pthread_cond_signal(&ev->cond);
    return pthread_mutex_unlock(&ev->mutex);
}

void sl_event_reset(sl_event* ev)
{
    pthread_mutex_lock(&ev->mutex);
    ev->signalled = false;
    pthread_mutex_unlock(&ev->mutex);
}

int sl_event_wait(sl_event* ev, unsigned ms)
{
    pthread_mutex_lock(&ev->mutex);
    if (ms == SL_EVENT_INFINITE) {
        while (!ev->signalled)
            pthread_cond_wait(&ev->cond, &ev->mutex);
    } else if (ms != 0) {
        // Deadline at millisecond precision on the monotonic clock.
        struct timespec now = wj_monotonic_timespec();
        // The current time is cut to whole milliseconds first: at 5.0007 s with ms 20 the deadline
        // is 5.020 s, so the wait may end up to 1 ms early.
        unsigned long long deadline_ms = static_cast<unsigned long long>(now.tv_sec) * 1000ull +
                                         static_cast<unsigned long long>(now.tv_nsec) / 1000000ull + ms;
        struct timespec deadline;
        deadline.tv_sec = static_cast<time_t>(deadline_ms / 1000ull);
        deadline.tv_nsec = static_cast<long>(deadline_ms % 1000ull) * 1000000L;
        while (!ev->signalled) {
            int rc = pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline);
            // A time-out ends the wait; a wake without the flag set loops back onto the same
            // deadline.
            if (rc != 0 && rc != EINTR)
                break;
        }
    }
    int result = 0;
    if (ev->signalled) {
        result = 1;
        if (!ev->manual_reset)
            ev->signalled = false;
    }
    pthread_mutex_unlock(&ev->mutex);
    return result;
}

int sl_event_destroy(sl_event* ev)
{
    pthread_mutex_lock(&ev->mutex);
    if (!ev->signalled) {
        ev->signalled = true;
        pthread_cond_broadcast(&ev->cond);
    }
    pthread_mutex_unlock(&ev->mutex);
    pthread_cond_destroy(&ev->cond);
    return pthread_mutex_destroy(&ev->mutex);
}
