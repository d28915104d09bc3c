/*
 * Runs each task on a detached thread kept in a pool: sl_task_add hands the task record to the
 * most recently idle worker, or starts a new thread when none is idle. A worker runs its task,
 * frees the record, pushes itself onto the idle list and waits up to the timing's worker_idle_ms
 * for another task. If none arrives, it takes itself off the list and ends. g_pool_mutex guards
 * the idle list and each worker's task pointer. Two counters let tests make chosen calls fail.
 */
#include "sl_task.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../../Common/Timing/WJTiming.h"
#include "MonotonicClock.h"

namespace {

struct TaskRecord {
    sl_task_func task;
    void* arg;
};

struct Worker {
    TaskRecord* task;
    pthread_cond_t wake;
    Worker* prev;
    Worker* next;
};

pthread_mutex_t g_pool_mutex = PTHREAD_MUTEX_INITIALIZER;
Worker* g_idle_head = nullptr;  // the most recently idle worker
std::atomic<int> g_workers{0};
std::atomic<int> g_idle{0};
std::atomic<int> g_fail_next{0};
std::atomic<int> g_fail_nth{0};  // calls left until the failing one, counting it

const size_t kWorkerStack = 0x200000;

void idle_push(Worker* w)
{
    // The idle list works as a stack: pushing at the head makes this worker the next one handed a
    // task.
    w->prev = nullptr;
    w->next = g_idle_head;
    if (g_idle_head)
        g_idle_head->prev = w;
    g_idle_head = w;
    ++g_idle;
}

void idle_remove(Worker* w)
{
    if (w->prev)
        w->prev->next = w->next;
    else
        g_idle_head = w->next;
    if (w->next)
        w->next->prev = w->prev;
    w->prev = w->next = nullptr;
    --g_idle;
}

int init_monotonic_cond(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0)
        return rc;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

void* worker_main(void* param)
{
    Worker* w = static_cast<Worker*>(param);
    TaskRecord* task = w->task;
    while (task) {
        task->task(task->arg);
        std::free(task);

        pthread_mutex_lock(&g_pool_mutex);
        w->task = nullptr;
        idle_push(w);
        struct timespec deadline = wj_monotonic_timespec();
        const unsigned idle_ms = wj_timing().worker_idle_ms.load(std::memory_order_relaxed);
        deadline.tv_sec += idle_ms / 1000;
        deadline.tv_nsec += static_cast<long>(idle_ms % 1000) * 1000000L;
        // Carries any nanosecond overflow into the seconds, since timespec needs tv_nsec below one
        // second.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&w->wake, &g_pool_mutex, &deadline);
        // sl_task_add sets the task under the pool mutex just after signalling, so it is seen here
        // once the wait has retaken the mutex; an sl_task_add that picked this worker has already
        // removed it from the list.
        task = w->task;
        if (!task)
            idle_remove(w);  // time-out, or woken without work: this worker ends
        pthread_mutex_unlock(&g_pool_mutex);
    }
    pthread_cond_destroy(&w->wake);
    delete w;
    --g_workers;
    return nullptr;
}

}  // namespace

int sl_task_add(sl_task_func func, void* arg)
{
    if (!func)
        return -1;
    int expected = g_fail_next.load();
    // Takes one from the count only while it is positive; a call that found it positive fails.
    while (expected > 0 && !g_fail_next.compare_exchange_weak(expected, expected - 1)) {
    }
    if (expected > 0)
        return -1;
    int left = g_fail_nth.load();
    while (left > 0 && !g_fail_nth.compare_exchange_weak(left, left - 1)) {
    }
    // After sl_task_fail_nth(3) the calls see 3, 2 and 1, so the third call fails and later calls
    // run.
    if (left == 1)
        return -1;

    TaskRecord* task = static_cast<TaskRecord*>(std::malloc(sizeof(TaskRecord)));
    if (!task)
        return -1;
    task->task = func;
    task->arg = arg;

    pthread_mutex_lock(&g_pool_mutex);
    Worker* idle = g_idle_head;
    // The worker still waits under this same mutex, so the task set just after the signal is in
    // place before the worker can look at it.
    if (idle && pthread_cond_signal(&idle->wake) == 0) {
        idle->task = task;
        idle_remove(idle);
        pthread_mutex_unlock(&g_pool_mutex);
        return 0;
    }
    pthread_mutex_unlock(&g_pool_mutex);

    Worker* w = new (std::nothrow) Worker();
    if (!w) {
        std::free(task);
        return -1;
    }
    if (init_monotonic_cond(&w->wake) != 0) {
        delete w;
        std::free(task);
        return -1;
    }
    w->task = task;

    pthread_t thread;
    pthread_attr_t attr;
    bool have_attr = pthread_attr_init(&attr) == 0;
    if (have_attr && (pthread_attr_setstacksize(&attr, kWorkerStack) != 0 ||
                      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)) {
        pthread_attr_destroy(&attr);
        have_attr = false;
    }
    // Counted before the thread starts, so the thread's decrement when it ends never comes before
    // this increment.
    ++g_workers;
    int rc = pthread_create(&thread, have_attr ? &attr : nullptr, worker_main, w);
    if (have_attr)
        pthread_attr_destroy(&attr);
    if (rc != 0) {
        --g_workers;
        pthread_cond_destroy(&w->wake);
        delete w;
        std::free(task);
        return -1;
    }
    if (!have_attr)
        pthread_detach(thread);
    return 0;
}

int sl_task_worker_count() { return g_workers.load(); }

int sl_task_idle_count() { return g_idle.load(); }

void sl_task_fail_next(int count) { g_fail_next.store(count); }

void sl_task_fail_nth(int n) { g_fail_nth.store(n > 0 ? n : 0); }

void sl_task_fail_reset()
{
    g_fail_next.store(0);
    g_fail_nth.store(0);
}
