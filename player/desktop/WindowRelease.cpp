#include "WindowRelease.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include "PlayerDisplay.h"
#include "WJTiming.h"

// After Qt: the X headers define names Qt uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace {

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

// Drops the events read so far (the changes that woke the caller).
void DropEvents(Display* dpy)
{
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
    }
}

// Watches one window for the manager's letting go: each change of one of
// its properties wakes the loop through the connection's socket.
class ReleaseWatch : public QObject {
public:
    ReleaseWatch(QWidget* window, Display* dpy, std::function<void()> released)
        : QObject(window),
          m_dpy(dpy),
          m_window(static_cast<Window>(window->internalWinId())),
          m_wmState(XInternAtom(dpy, "WM_STATE", False)),
          m_released(std::move(released))
    {
        // Changes are selected before the state is first read, so that none
        // falls between the two.
        XSelectInput(m_dpy, m_window, PropertyChangeMask);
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
        if (m_done)
            return;
        // A look reads the replies it waits for, and with them the events
        // that came before: those never wake the socket, so the look is
        // made again while any came.
        do {
            DropEvents(m_dpy);
            if (!Managed(m_dpy, m_window, m_wmState)) {
                Forget();
                m_done = true;
                m_released();
                return;
            }
        } while (XEventsQueued(m_dpy, QueuedAlready) > 0);
    }
    void Forget()
    {
        if (!m_notifier)
            return;
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
        XSelectInput(m_dpy, m_window, NoEventMask);
        XFlush(m_dpy);
    }

    Display* m_dpy;
    Window m_window;
    Atom m_wmState;
    std::function<void()> m_released;
    QSocketNotifier* m_notifier = nullptr;
    bool m_done = false;
};

}  // namespace

bool WaitForWindowRelease(QWidget* window)
{
    Display* dpy = PlayerXDisplay();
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
        DropEvents(dpy);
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
