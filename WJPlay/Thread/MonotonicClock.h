#pragma once
// The clock of every wait, due time and pacing step of the play engine: it
// never jumps when the wall clock is set.
#include <errno.h>
#include <time.h>

inline struct timespec wj_monotonic_timespec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

inline unsigned long long wj_monotonic_us()
{
    struct timespec ts = wj_monotonic_timespec();
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000ull + static_cast<unsigned long long>(ts.tv_nsec) / 1000ull;
}

inline unsigned long long wj_monotonic_ms()
{
    return wj_monotonic_us() / 1000ull;
}

inline void wj_sleep_ms(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
