#pragma once
// What the window tests on the virtual display share: recordings made from
// the fixtures, the colour on screen at a widget's point, and waiting while
// Qt delivers events.
#include <QApplication>
#include <QWindow>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "FrameBuilder.h"
#include "PlayerTestEnv.h"
#include "QtWait.h"
#include "TestUtil.h"

// After Qt: the X headers define names Qt uses.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wjplayertest {

const unsigned long long kT0 = 1700000000000000ull;
const unsigned long long kSecond = 1000000ull;

// Quadrants of the "quads" fixture: top-left, top-right, bottom-left, bottom-right.
const int kQuads[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

inline bool Near(const int got[3], const int want[3], int tolerance = 12)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}

// A private recording in the home folder made of the first `frames` frames
// of a fixture (25 per second), starting at `start_us`.
inline QString MakeRecording(const std::string& name, const std::string& fixture, size_t frames,
                             unsigned long long start_us = kT0)
{
    wjkit::StreamPlan plan;
    plan.start_us = start_us;
    std::vector<std::vector<uint8_t>> all = wjkit::VideoFramesOf(wjkit::FixturePath(fixture), plan);
    if (all.size() > frames)
        all.resize(frames);
    const std::string path = Home().path() + "/" + name;
    return wjkit::WriteRecording(path, all) ? QString::fromStdString(path) : QString();
}

inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) { return wjkit::QtWaitUntil(done, ms); }

// The screen of the virtual display.
class VirtualDisplay {
public:
    VirtualDisplay() : m_dpy(XOpenDisplay(nullptr))
    {
        if (m_dpy) {  // what clients ask the window manager
            XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
            XSync(m_dpy, False);
        }
    }
    ~VirtualDisplay()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    bool Ok() const { return m_dpy != nullptr; }

    // The colour at (x, y) of the widget, as the screen shows it.
    void Pixel(const QWidget* widget, int x, int y, int rgb[3]) const
    {
        const QPoint at = widget->mapToGlobal(QPoint(x, y));
        XImage* img = XGetImage(m_dpy, DefaultRootWindow(m_dpy), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = img ? XGetPixel(img, 0, 0) : 0;
        rgb[0] = static_cast<int>((p >> 16) & 0xFF);
        rgb[1] = static_cast<int>((p >> 8) & 0xFF);
        rgb[2] = static_cast<int>(p & 0xFF);
        if (img)
            XDestroyImage(img);
    }
    bool WaitColour(const QWidget* widget, int x, int y, const int want[3], int ms = 5000) const
    {
        return WaitUntil(
            [&] {
                int rgb[3];
                Pixel(widget, x, y, rgb);
                return Near(rgb, want);
            },
            ms);
    }

    // A request to keep `window` above the others reached the root window.
    bool ReceivedAboveRequest(unsigned long window, int ms = 2000) const
    {
        const Atom state = XInternAtom(m_dpy, "_NET_WM_STATE", False);
        const Atom above = XInternAtom(m_dpy, "_NET_WM_STATE_ABOVE", False);
        return WaitUntil(
            [&] {
                while (XPending(m_dpy)) {
                    XEvent e;
                    XNextEvent(m_dpy, &e);
                    if (e.type == ClientMessage && e.xclient.window == window && e.xclient.message_type == state &&
                        e.xclient.data.l[0] == 1 && static_cast<Atom>(e.xclient.data.l[1]) == above)
                        return true;
                }
                return false;
            },
            ms);
    }

private:
    Display* m_dpy;
};

}  // namespace wjplayertest
