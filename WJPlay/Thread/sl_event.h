#pragma once
// The event object: a signalled flag under a mutex and a condition variable,
// manual- or auto-reset, waited on with a time-out in milliseconds.
#include <pthread.h>

#define SL_EVENT_INFINITE 0xFFFFFFFFu

struct sl_event {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    bool signalled;
    bool manual_reset;
};

// The result of creating the condition variable (0 on success).
int sl_event_init(sl_event* ev, bool manual_reset, bool initially_set);
// 0.
int sl_event_set(sl_event* ev);
void sl_event_reset(sl_event* ev);
// 1 when the event is (or becomes) set, 0 at a failed poll or after the
// time-out. ms 0 polls, SL_EVENT_INFINITE waits without limit. A successful
// wait clears an auto-reset event.
int sl_event_wait(sl_event* ev, unsigned ms);
// Sets the event first when it is clear, so no waiter is left behind.
int sl_event_destroy(sl_event* ev);
