#pragma once
// Start and stop of the io services of the pool, for the library's start and
// release.

// Starts every io service of the pool that does not run yet; 0, or -1 when
// the system refused a thread.
int wj_net_init();
// Stops every running io service of the pool and joins its thread; 0. What
// the application left running (device sessions, HTTP clients) is stopped
// first and logged; an io thread still busy after the release grace has its
// work cut off (logged too), so the release always ends. The pins reach
// their file, and the peers marked for answers no request asked for
// (unasked_answers.h) are forgotten.
int wj_net_uninit();
