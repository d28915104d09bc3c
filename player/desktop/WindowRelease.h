#ifndef WINDOWRELEASE_H
#define WINDOWRELEASE_H
// A top-level window that a window manager managed is the manager's until it
// has let go of the window after it was hidden: it then takes the window out
// of its frame (back to the root window, unmapping it on the way) and marks
// the end by removing the window's WM_STATE or setting it to withdrawn. A
// window made a child of another window before that is moved or unmapped
// again by the manager, whenever it gets to it. A manager that ends lets
// go of nothing and leaves WM_STATE as it was: a window is waited for only
// while a manager that will let go of it has it (WindowHold.h).
//
// Both calls speak to the display the player runs on (PlayerDisplay.h), on
// the UI thread.
#include <functional>

class QObject;
class QWidget;

// Waits, on the calling (UI) thread, until the window manager has let go of
// `window`, a top-level window just hidden; at most the time set in the
// timing settings (window_release_ms). At once when no window manager has
// the window (none runs, the one that had it ended, or another platform
// than X11). True once let go, or once none will.
bool WaitForWindowRelease(QWidget* window);

// Calls `released` on the UI loop as soon as the window manager lets go of
// `window` (hidden, as above) or ends without, without holding the loop
// meanwhile: once,
// from the loop's next round when it has let go already. The returned
// object is the watch, a child of `window`: deleted before, it calls
// nothing.
QObject* WhenWindowReleased(QWidget* window, std::function<void()> released);

// Maps `window`, a top-level window Qt shows, again when the display has it
// unmapped and not iconic: a window shown while the window manager was late
// goes to the manager to be mapped, and stays unmapped when the manager
// ends before it got to it. Called once a watch above called back; does
// nothing on another platform than X11.
void MapIfLeftUnmapped(QWidget* window);

#endif
