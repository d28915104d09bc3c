#include "WindowRelease.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

#include "PlayerDisplay.h"
#include "WindowHold.h"
#include "WJTiming.h"

// After Qt: the X headers define names Qt uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace {

// WM_STATE: the state as its first field; withdrawn (0) or none once the
// window manager has let go.
bool Marked(Display* dpy, Window window, Atom wmState)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool marked = false;
    if (XGetWindowProperty(dpy, window, wmState, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        marked = format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] != 0;
        XFree(data);
    }
    return marked;
}

// Drops the events read so far (the changes that woke the caller).
void DropEvents(Display* dpy)
{
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
    }
}

// Looks at one hidden window (WindowHold.h), and is woken by every change
// that may end the hold: a property of the window changed (its WM_STATE),
// the window moved to another parent (a manager that ends gives it back to
// the root window) or destroyed.
class HoldLook {
public:
    HoldLook(Display* dpy, Window window)
        : m_dpy(dpy), m_window(window), m_wmState(XInternAtom(dpy, "WM_STATE", False))
    {
        // Changes are selected before the state is first read, so that none
        // falls between the two.
        XSelectInput(dpy, window, PropertyChangeMask | StructureNotifyMask);
    }
    ~HoldLook()
    {
        XSelectInput(m_dpy, m_window, NoEventMask);
        XFlush(m_dpy);
    }
    HoldLook(const HoldLook&) = delete;
    HoldLook& operator=(const HoldLook&) = delete;

    // Whether a manager has the window still, as the display says now.
    bool Held() const
    {
        DropEvents(m_dpy);
        WindowHoldState state;
        state.marked = Marked(m_dpy, m_window, m_wmState);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_dpy, m_window, &root, &parent, &children, &count)) {
            state.framed = parent != root;
            if (children)
                XFree(children);
        }
        return WindowStillHeld(state);
    }

private:
    Display* m_dpy;
    Window m_window;
    Atom m_wmState;
};

// Watches one window for the manager's letting go, woken through the
// connection's socket.
class ReleaseWatch : public QObject {
public:
    ReleaseWatch(QWidget* window, Display* dpy, std::function<void()> released)
        : QObject(window),
          m_dpy(dpy),
          m_look(new HoldLook(dpy, static_cast<Window>(window->internalWinId()))),
          m_released(std::move(released))
    {
        XFlush(m_dpy);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_dpy), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ReleaseWatch::Look);
        // The first look from the loop: the caller goes on first.
        QTimer::singleShot(0, this, &ReleaseWatch::Look);
    }
    ~ReleaseWatch() override { Forget(); }

private:
    void Look()
    {
        if (!m_look)
            return;
        // A look reads the replies it waits for, and with them the events
        // that came before: those never wake the socket, so the look is
        // made again while any came.
        do {
            if (!m_look->Held()) {
                Forget();
                m_released();
                return;
            }
        } while (XEventsQueued(m_dpy, QueuedAlready) > 0);
    }
    void Forget()
    {
        if (!m_look)
            return;
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
        m_look.reset();
    }

    Display* m_dpy;
    std::unique_ptr<HoldLook> m_look;
    std::function<void()> m_released;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace

bool WaitForWindowRelease(QWidget* window)
{
    Display* dpy = PlayerXDisplay();
    if (!dpy || !window || !window->internalWinId())
        return true;
    HoldLook look(dpy, static_cast<Window>(window->internalWinId()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wj_timing().window_release_ms.load());
    for (;;) {
        if (!look.Held())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Woken by the next change (HoldLook).
        pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
        if (!XPending(dpy))
            poll(&fd, 1, static_cast<int>(left.count()));
    }
}

QObject* WhenWindowReleased(QWidget* window, std::function<void()> released)
{
    Display* dpy = PlayerXDisplay();
    if (!window)
        return nullptr;
    if (!dpy || !window->internalWinId()) {
        // No manager to wait for: from the loop's next round.
        QObject* watch = new QObject(window);
        QTimer::singleShot(0, watch, [released] { released(); });
        return watch;
    }
    return new ReleaseWatch(window, dpy, std::move(released));
}

void MapIfLeftUnmapped(QWidget* window)
{
    Display* dpy = PlayerXDisplay();
    if (!dpy || !window || !window->isVisible() || !window->internalWinId())
        return;
    const Window id = static_cast<Window>(window->internalWinId());
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, id, &a) || a.map_state != IsUnmapped)
        return;
    // WM_STATE iconic (3): a manager keeps it unmapped.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(dpy, id, XInternAtom(dpy, "WM_STATE", False), 0, 2, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        iconic = format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] == 3;
        XFree(data);
    }
    if (!iconic) {
        XMapWindow(dpy, id);
        XFlush(dpy);
    }
}
