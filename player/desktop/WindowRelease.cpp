#include "WindowRelease.h"

#include <QGuiApplication>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

#include "WJTiming.h"

namespace {

Display* XDisplay()
{
    static Display* display = QGuiApplication::platformName() == "xcb" ? XOpenDisplay(nullptr) : nullptr;
    return display;
}

// WM_STATE: the state as its first field; withdrawn (0) or none once the
// window manager has let go.
bool Managed(Display* dpy, Window window, Atom wmState)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool managed = false;
    if (XGetWindowProperty(dpy, window, wmState, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        managed = format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] != 0;
        XFree(data);
    }
    return managed;
}

}  // namespace

bool WaitForWindowRelease(QWidget* window)
{
    Display* dpy = XDisplay();
    if (!dpy || !window || !window->internalWinId())
        return true;
    const Window id = static_cast<Window>(window->internalWinId());
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    // Changes are selected before the state is first read, so that none
    // falls between the two.
    XSelectInput(dpy, id, PropertyChangeMask);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wj_timing().window_release_ms.load());
    bool released = false;
    for (;;) {
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
        }
        if (!Managed(dpy, id, wmState)) {
            released = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // Woken by the next change of a property of the window.
        pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
        if (!XPending(dpy))
            poll(&fd, 1, static_cast<int>(left.count()));
    }
    XSelectInput(dpy, id, NoEventMask);
    XFlush(dpy);
    return released;
}
