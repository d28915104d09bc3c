#include "StayOnTop.h"

#include "PlayerDisplay.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace {

const char kProperty[] = "wjStaysOnTop";

// The display the player runs on, whatever DISPLAY says.
Display* XDisplay() { return PlayerXDisplay(); }

void Apply(QWidget* top, bool on)
{
    Display* dpy = XDisplay();
    if (!dpy || !top->internalWinId())
        return;
    const Window window = static_cast<Window>(top->internalWinId());
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    if (top->isVisible()) {
        // A mapped window asks the window manager.
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = on ? 1 : 0;  // add or remove
        event.xclient.data.l[1] = static_cast<long>(above);
        event.xclient.data.l[3] = 1;  // from an application
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // An unmapped one carries the state it will be mapped with.
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> atoms;
        if (XGetWindowProperty(dpy, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            const Atom* list = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (list[i] != above)
                    atoms.push_back(list[i]);
            XFree(data);
        }
        if (on)
            atoms.push_back(above);
        XChangeProperty(dpy, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
    XFlush(dpy);
}

// Asks again whenever the window is shown (a new mapping starts without it).
class Keeper : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // Asked once the window is mapped: Qt sets the state it maps a
            // window with from its own flags.
            QPointer<QWidget> top = static_cast<QWidget*>(watched);
            QTimer::singleShot(0, top, [top] {
                if (top && top->isVisible() && StaysOnTop(top))
                    Apply(top, true);
            });
        }
        return false;
    }
};

Keeper* TheKeeper()
{
    static Keeper* keeper = new Keeper();  // lives as long as the program
    return keeper;
}

}  // namespace

void SetStaysOnTop(QWidget* top, bool on)
{
    if (!top)
        return;
    top = top->window();
    top->setProperty(kProperty, on);
    top->removeEventFilter(TheKeeper());
    top->installEventFilter(TheKeeper());
    Apply(top, on);
}

bool StaysOnTop(const QWidget* top) { return top && top->window()->property(kProperty).toBool(); }
