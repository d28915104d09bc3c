/*
 * Held only when WM_STATE marks the window and a frame holds it.
 */
#include "WindowHold.h"

bool WindowStillHeld(const WindowHoldState& state) { return state.marked && state.framed; }
