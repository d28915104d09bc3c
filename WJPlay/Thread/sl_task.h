#pragma once
// The worker pool: runs a one-shot task on a pooled, detached thread. There is
// no queue: a task goes to the most recently idle worker or gets a new thread.

typedef long (*sl_task_func)(void* arg);

// 0 when the task was handed to a worker or a thread was started for it; -1
// when nothing could be allocated or no thread could be created (the task
// then never runs).
int sl_task_add(sl_task_func task, void* arg);

// Worker threads alive, and of them those waiting for work.
int sl_task_worker_count();
int sl_task_idle_count();

// Testing aid: the next `count` calls of sl_task_add fail as if no thread
// could be created.
void sl_task_fail_next(int count);
// Testing aid: of the calls of sl_task_add from now, the n-th (n >= 1)
// fails as if no thread could be created; the ones before it run.
void sl_task_fail_nth(int n);
// Testing aid: disarms both failures (a test's end, whatever it consumed).
void sl_task_fail_reset();
