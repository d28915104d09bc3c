#pragma once
// The colours the virtual display shows, read back from its screen, and
// whether that display answers. Include it after Qt's headers: the X
// headers define names that Qt uses. Its users link X11.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "TestUtil.h"

namespace wjkit {

// The colour at (x, y) of the screen (root window coordinates); -1 in each
// channel when it cannot be read.
inline void ScreenPixel(Display* dpy, int x, int y, int rgb[3])
{
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) {
        rgb[0] = rgb[1] = rgb[2] = -1;
        return;
    }
    const unsigned long p = XGetPixel(img, 0, 0);
    rgb[0] = static_cast<int>((p >> 16) & 0xFF);
    rgb[1] = static_cast<int>((p >> 8) & 0xFF);
    rgb[2] = static_cast<int>(p & 0xFF);
    XDestroyImage(img);
}

// Every channel within the tolerance.
inline bool Near(const int got[3], const int want[3], int tolerance = 12)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}

// Points DISPLAY at the test run's virtual display; true when it answers
// (a test program makes its QApplication only then: listing its tests
// needs no display).
inline bool DisplayAnswers() { return UseTestDisplay(); }

}  // namespace wjkit
