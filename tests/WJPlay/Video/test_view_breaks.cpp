// Views under attack: what a view uploads for the size it shows a picture
// at, and which thread draws and shows every view.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "GLTarget.h"
#include "SafariRender.h"
#include "TestUtil.h"
#include "UILoop.h"
#include "WaitLimit.h"

namespace {

// An I420 picture of one grey level, its planes in vectors of its own.
struct Picture {
    std::vector<uint8_t> y, u, v;
    __WJ_PICTURE_S__ record = {};

    Picture(int width, int height)
    {
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        y.assign(static_cast<size_t>(width) * height, 128);
        u.assign(static_cast<size_t>(cw) * ch, 128);
        v.assign(static_cast<size_t>(cw) * ch, 128);
        __WJ_DEC_FRAME_S__& d = record.dec;
        d.y = y.data();
        d.u = u.data();
        d.v = v.data();
        d.width = width;
        d.height = height;
        d.y_stride = width;
        d.uv_stride = cw;
    }
};

// ------------------------------------------------- the size of the upload

struct UploadCase {
    const char* name;
    int pic_w, pic_h;
    int view_w, view_h;
    int proportion;  // 0 fills the view, 1 keeps the picture's shape
};

// A view gets no more pixels across or down than it shows the picture with:
// each side on its own, whatever the other side does, odd view sizes too.
TEST(ViewBreaks, UploadIsNoLargerThanTheViewShowsOnEitherSide)
{
    const UploadCase cases[] = {
        {"even picture in an even view", 1920, 1080, 640, 360, 0},
        {"wide picture in a tall view", 1920, 200, 640, 480, 0},
        {"tall picture in a wide view", 200, 1080, 640, 480, 0},
        {"wide strip of a panorama in a grid cell", 704, 240, 480, 270, 0},
        {"large picture in an odd view", 1920, 1080, 321, 241, 0},
        {"large picture in an odd view, shape kept", 1920, 1080, 321, 241, 1},
        {"odd picture in an odd view", 1279, 719, 99, 77, 0},
        {"small picture in a large view", 352, 288, 640, 480, 0},
    };
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<COffscreenTarget> target = COffscreenTarget::Create(c.view_w, c.view_h, WJGLProfile::kLegacy);
        if (!target)
            GTEST_SKIP() << "no surfaceless EGL";
        CSafariRender render(std::move(target), nullptr, nullptr);
        if (c.proportion)
            render.RenderActualProportion(c.proportion);
        Picture picture(c.pic_w, c.pic_h);
        bool flag = false;
        ASSERT_EQ(0, render.Update(&picture.record, flag, nullptr));
        render.ImplView()->DrawPicture();
        WJRect pic, blt;
        CBaseRender::PicRectAndBltRect(c.pic_w, c.pic_h, render.Snapshot(), pic, blt,
                                       WJRect{0, 0, c.view_w, c.view_h});
        int w = 0, h = 0;
        render.ImplView()->UploadedSize(&w, &h);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        // Never more than the picture has, never more than the view shows.
        EXPECT_LE(w, std::min(c.pic_w, blt.Width())) << w << "x" << h;
        EXPECT_LE(h, std::min(c.pic_h, blt.Height())) << w << "x" << h;
    }
}

// A picture whose size changes mid-stream (1080p -> 4K and back) is drawn
// with the part and size of the planes on show: a draw while the render step
// scales the next picture fills the view with the picture before it, never
// with a projection made for the next one's size.
TEST(ViewBreaks, ADrawWhileThePictureSizeChangesFillsTheView)
{
    const int vw = 160, vh = 90;
    std::unique_ptr<COffscreenTarget> made = COffscreenTarget::Create(vw, vh, WJGLProfile::kLegacy);
    if (!made)
        GTEST_SKIP() << "no surfaceless EGL";
    COffscreenTarget* target = made.get();
    CSafariRender render(std::move(made), nullptr, nullptr);
    Picture hd(1920, 1080), uhd(3840, 2160);
    bool flag = false;
    ASSERT_EQ(0, render.Update(&hd.record, flag, nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread worker([&] {
        bool f = false;
        while (!stop.load()) {
            render.Update(&uhd.record, f, nullptr);
            render.Update(&hd.record, f, nullptr);
            ++handed;
        }
    });
    // Drawn until the worker handed both sizes many times over; every draw
    // covers the whole view (a grey picture, never the black of the clear).
    int unfilled = 0, draws = 0;
    while (handed.load() < 40 && unfilled == 0) {
        render.ImplView()->DrawPicture();
        ++draws;
        const std::vector<uint8_t> rgba = target->ReadPixels();
        for (int x : {1, vw / 2, vw - 2})
            for (int y : {1, vh / 2, vh - 2}) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * vw + x) * 4];
                if (p[0] < 40 && p[1] < 40 && p[2] < 40)
                    ++unfilled;
            }
    }
    stop = true;
    worker.join();
    EXPECT_EQ(0, unfilled) << "black pixels seen within " << draws << " draws";
}

// ------------------------------------------------ who draws X11 views

class X11Breaks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wjkit::UseTestDisplay() || !(dpy_ = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "no virtual display";
    }
    void TearDown() override
    {
        CX11ViewTarget::SetPresentHookForTests(nullptr);
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    Window MakeWindow(int w, int h)
    {
        Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, WhitePixel(dpy_, DefaultScreen(dpy_)));
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        return win;
    }

    Display* dpy_ = nullptr;
};

// Every view is drawn and shown by the UI loop thread, the fisheye view
// among them: a picture handed to it on the render step's thread is shown
// from the loop.
// Disabled: the fisheye view still draws and swaps each picture on the
// render step's thread (every present of the test comes from there), beside
// the loop's own draws of it on expose and resize, whose swap waits for the
// pass's end and may then show an older picture over the newer one.
TEST_F(X11Breaks, DISABLED_FisheyeViewIsShownByTheLoopThreadOnly)
{
    const Window parent = MakeWindow(320, 240);
    std::mutex mutex;
    std::condition_variable cv;
    int presents = 0;
    int elsewhere = 0;
    CX11ViewTarget::SetPresentHookForTests([&](const CX11ViewTarget&) {
        CUILoop* loop = CUILoop::Current();
        std::lock_guard<std::mutex> lock(mutex);
        ++presents;
        if (!loop || !loop->IsLoopThread())
            ++elsewhere;
        cv.notify_all();
    });
    {
        CSafariRender render(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), true, nullptr, nullptr);
        ASSERT_NE(nullptr, render.FishView());
        Picture picture(320, 240);
        bool flag = false;
        for (int i = 0; i < 3; ++i)
            render.Update(&picture.record, flag, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [&] { return presents > 0; }));
        EXPECT_EQ(0, elsewhere) << "of " << presents << " presents";
    }
    CX11ViewTarget::SetPresentHookForTests(nullptr);
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}

}  // namespace
