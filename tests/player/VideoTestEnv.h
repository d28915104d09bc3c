#pragma once
// What the window tests on the virtual display share: recordings made from
// the fixtures, the colour on screen at a widget's point, and waiting while
// Qt delivers events.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QWindow>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "FrameBuilder.h"
#include "PlayerTestEnv.h"
#include "QtWait.h"
#include "TestUtil.h"

// After Qt: the X headers define names Qt uses.
#include "ScreenPixel.h"
#include <X11/Xatom.h>

namespace wjplayertest {

const unsigned long long kT0 = 1700000000000000ull;
const unsigned long long kSecond = 1000000ull;

// Quadrants of the "quads" fixture: top-left, top-right, bottom-left, bottom-right.
const int kQuads[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

using wjkit::Near;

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

// A recording of a fixture played `loops` times over, one picture every
// 1/25 s: long enough that a busy machine cannot reach its end before the
// checks made on it. An elementary stream repeated is still one stream.
inline QString MakeLoopedRecording(const std::string& name, const std::string& fixture, int loops)
{
    const std::vector<uint8_t> once = wjkit::ReadFileBytes(wjkit::FixturePath(fixture));
    std::vector<uint8_t> looped;
    for (int i = 0; i < loops; ++i)
        looped.insert(looped.end(), once.begin(), once.end());
    const std::string stream = Home().path() + "/" + name + ".es";
    if (once.empty() || !wjkit::WriteFileBytes(stream, looped))
        return QString();
    wjkit::StreamPlan plan;
    plan.start_us = kT0;
    const std::string path = Home().path() + "/" + name;
    return wjkit::WriteRecording(path, wjkit::VideoFramesOf(stream, plan)) ? QString::fromStdString(path) : QString();
}

// Sixteen copies of a looped recording (`name`, two minutes of the quads
// fixture), one for each window of a grid of sixteen, named `prefix`0 to 15;
// empty when one could not be made.
inline QStringList SixteenLoopedCopies(const std::string& name, const std::string& prefix)
{
    const QString looped = MakeLoopedRecording(name, "quads.h264", 20);
    if (looped.isEmpty())
        return {};
    QStringList files;
    for (int i = 0; i < 16; ++i) {
        const QString copy = QString::fromStdString(Home().path() + "/" + prefix + std::to_string(i) + ".wf");
        if (!QFile::copy(looped, copy))
            return {};
        files << copy;
    }
    return files;
}

namespace detail {

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// The payload [begin, end) of the first box of `type` among the boxes in
// [from, to) of an MP4 file; false when there is none.
inline bool FindBox(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type, size_t* begin,
                    size_t* end)
{
    while (from + 8 <= to) {
        const size_t size = Be32(b, from);
        if (size < 8 || from + size > to)
            return false;
        if (std::memcmp(&b[from + 4], type, 4) == 0) {
            *begin = from + 8;
            *end = from + size;
            return true;
        }
        from += size;
    }
    return false;
}

}  // namespace detail

// An MP4 recording of a fixture played `loops` times over (long enough that
// its play reads it as it goes), with sound between its first pictures (so
// that each of them lies apart in the file), whose picture `empty` is an
// empty sample: read back, it is a picture of no bytes, which no MP4 file
// takes (a recording of the file refuses it for what it is).
inline QString MakeMp4WithAnEmptyPicture(const std::string& name, const std::string& fixture, int loops,
                                         uint32_t empty)
{
    wjkit::StreamPlan plan;
    plan.start_us = kT0;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    const std::vector<uint8_t> once = wjkit::ReadFileBytes(wjkit::FixturePath(fixture));
    std::vector<uint8_t> looped;
    for (int i = 0; i < loops; ++i)
        looped.insert(looped.end(), once.begin(), once.end());
    const std::vector<wjkit::AccessUnit> units = wjkit::SplitStream(looped, plan.kind);
    const std::string path = Home().path() + "/" + name;
    if (empty >= units.size() || !wjkit::WriteRecording(path, wjkit::PlanFrames(units, plan)))
        return QString();
    std::vector<uint8_t> b = wjkit::ReadFileBytes(path);
    size_t moov = 0, moovEnd = 0;
    if (!detail::FindBox(b, 0, b.size(), "moov", &moov, &moovEnd))
        return QString();
    // The picture track's table of sample sizes.
    for (size_t at = moov; at + 8 <= moovEnd;) {
        size_t trak = 0, trakEnd = 0, mdia = 0, mdiaEnd = 0, hdlr = 0, hdlrEnd = 0, minf = 0, minfEnd = 0, stbl = 0,
               stblEnd = 0, stsz = 0, stszEnd = 0;
        if (!detail::FindBox(b, at, moovEnd, "trak", &trak, &trakEnd))
            break;
        at = trakEnd;
        if (detail::FindBox(b, trak, trakEnd, "mdia", &mdia, &mdiaEnd) &&
            detail::FindBox(b, mdia, mdiaEnd, "hdlr", &hdlr, &hdlrEnd) && hdlr + 12 <= hdlrEnd &&
            std::memcmp(&b[hdlr + 8], "vide", 4) == 0 &&
            detail::FindBox(b, mdia, mdiaEnd, "minf", &minf, &minfEnd) &&
            detail::FindBox(b, minf, minfEnd, "stbl", &stbl, &stblEnd) &&
            detail::FindBox(b, stbl, stblEnd, "stsz", &stsz, &stszEnd) && stsz + 12 + 4 * (empty + 1) <= stszEnd &&
            detail::Be32(b, stsz + 4) == 0) {
            std::memset(&b[stsz + 12 + 4 * empty], 0, 4);
            return wjkit::WriteFileBytes(path, b) ? QString::fromStdString(path) : QString();
        }
    }
    return QString();
}

inline bool WaitUntil(const std::function<bool()>& done, int ms = wjkit::kEventLimitMs) { return wjkit::QtWaitUntil(done, ms); }

// A value once it held still for `quiet_ms` while events are delivered: the
// played time of a paused window after the picture already on its way.
inline unsigned long long Settled(const std::function<unsigned long long()>& read, int quiet_ms = 300)
{
    unsigned long long last = read();
    auto quiet_since = std::chrono::steady_clock::now();
    WaitUntil([&] {
        const unsigned long long now = read();
        if (now != last) {
            last = now;
            quiet_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quiet_since >= std::chrono::milliseconds(quiet_ms);
    });
    return last;
}

// The screen of the virtual display.
class VirtualDisplay {
public:
    // The test run's display, also in a program that has no DISPLAY.
    VirtualDisplay() : m_dpy(XOpenDisplay(wjkit::TestDisplayName().empty() ? nullptr : wjkit::TestDisplayName().c_str()))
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
        wjkit::ScreenPixel(m_dpy, at.x(), at.y(), rgb);
    }
    bool WaitColour(const QWidget* widget, int x, int y, const int want[3], int ms = wjkit::kEventLimitMs) const
    {
        return WaitUntil(
            [&] {
                int rgb[3];
                Pixel(widget, x, y, rgb);
                return Near(rgb, want);
            },
            ms);
    }
    // The widget shows these quadrants of the "quads" picture (0 top left,
    // 1 top right, 2 bottom left, 3 bottom right), each read in its middle
    // as placed by the widget's size at that look: a widget that has just
    // changed its size (full screen, a layout) may not be laid out yet.
    bool WaitQuadrants(const QWidget* widget, std::initializer_list<int> quadrants,
                       int ms = wjkit::kEventLimitMs) const
    {
        const std::vector<int> which(quadrants);
        return WaitUntil(
            [&] {
                for (const int q : which) {
                    int rgb[3];
                    Pixel(widget, widget->width() * (1 + 2 * (q % 2)) / 4, widget->height() * (1 + 2 * (q / 2)) / 4,
                          rgb);
                    if (!Near(rgb, kQuads[q]))
                        return false;
                }
                return true;
            },
            ms);
    }

    // A request to keep `window` above the others reached the root window.
    bool ReceivedAboveRequest(unsigned long window, int ms = wjkit::kEventLimitMs) const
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

    // The window (a top-level of ours) is mapped and viewable, as the X
    // server has it.
    bool Viewable(unsigned long window) const
    {
        XWindowAttributes a = {};
        return XGetWindowAttributes(m_dpy, window, &a) && a.map_state == IsViewable;
    }
    // Its size, as the X server has it.
    QSize SizeOf(unsigned long window) const
    {
        XWindowAttributes a = {};
        XGetWindowAttributes(m_dpy, window, &a);
        return QSize(a.width, a.height);
    }
    // The state a window manager gave the window: 1 normal, 3 iconic, 0 none.
    long WmState(unsigned long window) const
    {
        const Atom wmState = XInternAtom(m_dpy, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long state = 0;
        if (XGetWindowProperty(m_dpy, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                               &data) == Success &&
            data && count >= 1 && format == 32)
            state = reinterpret_cast<long*>(data)[0];
        if (data)
            XFree(data);
        return state;
    }
    // The window manager's stacking order of the windows it manages, bottom
    // to top (_NET_CLIENT_LIST_STACKING); empty without a window manager.
    std::vector<unsigned long> ClientStacking() const
    {
        std::vector<unsigned long> windows;
        const Atom list = XInternAtom(m_dpy, "_NET_CLIENT_LIST_STACKING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), list, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                windows.push_back(reinterpret_cast<unsigned long*>(data)[i]);
        if (data)
            XFree(data);
        return windows;
    }
    // The window the window is transient for (WM_TRANSIENT_FOR), 0 for none.
    unsigned long TransientFor(unsigned long window) const
    {
        Window owner = 0;
        return XGetTransientForHint(m_dpy, window, &owner) ? owner : 0;
    }
    // The window's _NET_WM_STATE holds the state `name` (a window manager
    // writes what it granted there).
    bool HasNetState(unsigned long window, const char* name) const
    {
        const Atom state = XInternAtom(m_dpy, "_NET_WM_STATE", False);
        const Atom wanted = XInternAtom(m_dpy, name, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(m_dpy, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
        if (data)
            XFree(data);
        return found;
    }
    // A window manager runs on the display.
    bool HasWindowManager() const
    {
        const Atom check = XInternAtom(m_dpy, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), check, 0, 1, False, AnyPropertyType,
                                              &type, &format, &count, &after, &data) == Success &&
                           data && count == 1;
        if (data)
            XFree(data);
        return found;
    }
    // Forgets a window manager that ran before: what it wrote on the root
    // window, which Qt and the next tests would take for a live one.
    void ForgetWindowManager() const
    {
        int count = 0;
        Atom* atoms = XListProperties(m_dpy, DefaultRootWindow(m_dpy), &count);
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(m_dpy, atoms[i]);
            if (name && (std::strncmp(name, "_NET_", 5) == 0 || std::strncmp(name, "_OB_", 4) == 0 ||
                         std::strncmp(name, "_OPENBOX", 8) == 0))
                XDeleteProperty(m_dpy, DefaultRootWindow(m_dpy), atoms[i]);
            if (name)
                XFree(name);
        }
        if (atoms)
            XFree(atoms);
        XSync(m_dpy, False);
    }
    // Moves the pointer as a person does: the windows under it hear it move.
    void MovePointer(QPoint global) const
    {
        XWarpPointer(m_dpy, None, DefaultRootWindow(m_dpy), 0, 0, 0, 0, global.x(), global.y());
        XFlush(m_dpy);
    }

private:
    Display* m_dpy;
};

}  // namespace wjplayertest
