#ifndef WINDOWHOLD_H
#define WINDOWHOLD_H
// Whether a window manager still has a top-level window of the player that
// was hidden, and will let go of it later: a pure decision over what the
// display says of the window (WindowRelease.cpp reads it and applies the
// answer), so that every case is a row of a table.
//
// A manager marks its hold in the window's WM_STATE and removes the mark
// (or sets it to withdrawn) as it lets go; a reparenting one keeps the
// window in a frame of its own until then. A manager that ends lets go of
// nothing: the mark stays, and the window is put back on the root window
// (by the manager, or by the display server for it). A manager that starts
// later never takes a hidden window. So only a manager that framed the
// window is waited for: one that frames nothing is not told apart from one
// that ended or never had the window, and moves nothing as it lets go.

struct WindowHoldState {
    bool marked = false;  // WM_STATE is set and not withdrawn
    bool framed = false;  // a child of another window than the root window
};

// True while a manager has the window and will let go of it; false once it
// has, and when none will.
bool WindowStillHeld(const WindowHoldState& state);

#endif
