#include "PlayerAllocator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)
// Whether the user chose the setting for the process: its variable, or its
// name among glibc's tunables.
bool UserChose(const char* variable, const char* tunable)
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return std::getenv(variable) || (tunables && std::strstr(tunables, tunable));
}
#endif

std::atomic<unsigned long long> g_returns{0};
// The application whose loop runs the return asked for (UI thread only);
// cleared once it ran, or with the application.
QPointer<QCoreApplication> g_return_asked;

void ReturnFreeMemory()
{
#if defined(__GLIBC__)
    if (!UserChose("MALLOC_TRIM_THRESHOLD_", "trim_threshold"))
        malloc_trim(0);
#endif
    ++g_returns;
}

}  // namespace

void SetPlayerAllocator()
{
#if defined(__GLIBC__)
    // Blocks of this size and more are mapped on their own and go back to
    // the system as they are freed.
    const int kMapThresholdBytes = 128 * 1024;
    // Free memory at the top of a heap beyond this goes back to the system.
    const int kTrimThresholdBytes = 128 * 1024;
    // Heaps (arenas) for all threads: what the threads of windows closed
    // freed is taken again by the next windows' threads, instead of staying
    // in heaps of their own (glibc makes up to eight for each core).
    const int kArenas = 2;
    if (!UserChose("MALLOC_MMAP_THRESHOLD_", "mmap_threshold"))
        mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    if (!UserChose("MALLOC_TRIM_THRESHOLD_", "trim_threshold"))
        mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    // The user's count of heaps glibc makes before it bounds them is a
    // choice of how many there are too: a bound set here would override it.
    if (!UserChose("MALLOC_ARENA_MAX", "arena_max") && !UserChose("MALLOC_ARENA_TEST", "arena_test"))
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

void ReturnFreeMemorySoon()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        ReturnFreeMemory();
        return;
    }
    if (g_return_asked == app)
        return;
    g_return_asked = app;
    QTimer::singleShot(0, app, [] {
        g_return_asked = nullptr;
        ReturnFreeMemory();
    });
}

unsigned long long FreeMemoryReturns()
{
    return g_returns.load();
}
