#ifndef WINDOWRELEASE_H
#define WINDOWRELEASE_H
// A top-level window that a window manager managed is the manager's until it
// has let go of the window after it was hidden: it then takes the window out
// of its frame (back to the root window, unmapping it on the way) and marks
// the end by removing the window's WM_STATE or setting it to withdrawn. A
// window made a child of another window before that is moved or unmapped
// again by the manager, whenever it gets to it.
class QWidget;

// Waits, on the calling (UI) thread, until the window manager has let go of
// `window`, a top-level window just hidden; at most the time set in the
// timing settings (window_release_ms). At once when no window manager has
// the window (none runs, or another platform than X11). True once let go.
bool WaitForWindowRelease(QWidget* window);

#endif
