// A grid of X11 views drawn by the UI loop, every view on the loop thread:
// every view shows its own picture while views come and go, and a draw
// callback may wait for work on the UI loop without stopping the loop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "GLTarget.h"
#include "SafariRender.h"
#include "TestUtil.h"
#include "UILoop.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kViews = 8;
const int kSize = 64;  // each view's window, square

struct Colour {
    uint8_t y, u, v;
};
// Pure red and pure blue in limited-range BT.601.
const Colour kRed = {81, 90, 240};
const Colour kBlue = {41, 240, 110};

__WJ_PICTURE_S__* solid_picture(const Colour& c)
{
    __WJ_PICTURE_S__* p = wj_picture_alloc(kSize, kSize);
    std::memset(p->dec.y, c.y, size_t(kSize) * kSize);
    std::memset(p->dec.u, c.u, size_t(kSize / 2) * (kSize / 2));
    std::memset(p->dec.v, c.v, size_t(kSize / 2) * (kSize / 2));
    return p;
}

class ViewGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wjkit::UseTestDisplay() || !(dpy_ = XOpenDisplay(nullptr)) || !(loop_ = CUILoop::Instance()))
            GTEST_SKIP() << "no virtual display";
        red_ = solid_picture(kRed);
        blue_ = solid_picture(kBlue);
        for (int i = 0; i < kViews; ++i)
            windows_.push_back(MakeWindow(10 + (i % 4) * (kSize + 10), 10 + (i / 4) * (kSize + 10)));
    }
    void TearDown() override
    {
        if (!dpy_)
            return;
        for (Window w : windows_)
            XDestroyWindow(dpy_, w);
        XCloseDisplay(dpy_);
        WJFreePicture(red_);
        WJFreePicture(blue_);
    }

    Window MakeWindow(int x, int y)
    {
        Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, kSize, kSize, 0, 0,
                                       WhitePixel(dpy_, DefaultScreen(dpy_)));
        XMapWindow(dpy_, w);
        XSync(dpy_, False);
        return w;
    }

    __WJ_PICTURE_S__* PictureOf(int view) { return view % 2 ? blue_ : red_; }

    // True when the middle of the window shows the view's colour.
    bool Shows(int view)
    {
        XImage* img = XGetImage(dpy_, windows_[size_t(view)], kSize / 2, kSize / 2, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return false;
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        const int r = int((p >> 16) & 0xFF), b = int(p & 0xFF);
        return view % 2 ? (b > 200 && r < 60) : (r > 200 && b < 60);
    }

    bool WaitAllShown()
    {
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (Clock::now() < until) {
            bool all = true;
            for (int i = 0; i < kViews && all; ++i)
                all = Shows(i);
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Display* dpy_ = nullptr;
    CUILoop* loop_ = nullptr;
    std::vector<Window> windows_;
    __WJ_PICTURE_S__* red_ = nullptr;
    __WJ_PICTURE_S__* blue_ = nullptr;
};

TEST_F(ViewGrid, EveryViewShowsItsPictureWhileViewsComeAndGo)
{
    std::vector<std::unique_ptr<CSafariRender>> renders(kViews);
    std::vector<std::mutex> locks(kViews);
    for (int i = 0; i < kViews; ++i)
        renders[size_t(i)].reset(new CSafariRender(reinterpret_cast<void*>(windows_[size_t(i)]), false, nullptr,
                                                   nullptr));
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < kViews; ++i)
        feeders.emplace_back([&, i] {
            while (!stop) {
                {
                    std::lock_guard<std::mutex> lock(locks[size_t(i)]);
                    bool flag = false;
                    if (renders[size_t(i)])
                        renders[size_t(i)]->Update(PictureOf(i), flag, nullptr);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    // Views are replaced while every other view keeps drawing.
    const unsigned long long drawn0 = loop_->ViewsDrawn();
    for (int round = 0; round < 3 * kViews; ++round) {
        const size_t i = size_t(round % kViews);
        std::unique_ptr<CSafariRender> old;
        {
            std::lock_guard<std::mutex> lock(locks[i]);
            old = std::move(renders[i]);
        }
        old.reset();
        std::unique_ptr<CSafariRender> next(new CSafariRender(reinterpret_cast<void*>(windows_[i]), false, nullptr,
                                                              nullptr));
        std::lock_guard<std::mutex> lock(locks[i]);
        renders[i] = std::move(next);
    }
    EXPECT_TRUE(WaitAllShown());
    EXPECT_GT(loop_->ViewsDrawn(), drawn0);
    stop = true;
    for (std::thread& t : feeders)
        t.join();
    renders.clear();
}

// A draw callback that waits for work of its own on the UI loop, as an
// interface call that binds or releases a view does: it waits while the
// loop waits for its pass.
struct Waiter {
    std::atomic<int> calls{0};
    std::atomic<int> ran{0};
    std::atomic<int> off_loop{0};  // draws made on another thread than the loop's
    static void OnDraw(void*, unsigned, unsigned, void* user, unsigned, unsigned)
    {
        Waiter* w = static_cast<Waiter*>(user);
        if (CUILoop* loop = CUILoop::Current()) {
            if (!loop->IsLoopThread())
                ++w->off_loop;
            loop->PostAndWait([w] { ++w->ran; });
        }
        ++w->calls;
    }
};

TEST_F(ViewGrid, DrawCallbackMayWaitForTheLoop)
{
    // A draw under way when its render goes may still call its callback once:
    // the callbacks' users outlive the test.
    static Waiter waiters[kViews];
    for (Waiter& w : waiters)
        w.calls = w.ran = w.off_loop = 0;
    std::vector<std::unique_ptr<CSafariRender>> renders;
    for (int i = 0; i < kViews; ++i) {
        renders.emplace_back(
            new CSafariRender(reinterpret_cast<void*>(windows_[size_t(i)]), false, nullptr, nullptr));
        renders.back()->RegisterDrawFun(&Waiter::OnDraw, &waiters[size_t(i)], nullptr);
    }
    const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    bool all = false;
    while (!all && Clock::now() < until) {
        for (int i = 0; i < kViews; ++i) {
            bool flag = false;
            renders[size_t(i)]->Update(PictureOf(i), flag, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        all = true;
        for (const Waiter& w : waiters)
            all = all && w.calls >= 3;
    }
    EXPECT_TRUE(all);
    EXPECT_TRUE(WaitAllShown());
    renders.clear();
    // A callback under way counts its call once its wait on the loop is over.
    const auto settle = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    const auto settled = [] {
        for (const Waiter& w : waiters)
            if (w.ran.load() != w.calls.load())
                return false;
        return true;
    };
    while (!settled() && Clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (const Waiter& w : waiters) {
        EXPECT_EQ(w.ran.load(), w.calls.load());
        EXPECT_EQ(w.off_loop.load(), 0);  // the loop thread draws every view
    }
}

// A player's grid of sixteen windows of 1080p pictures: each picture is
// handed to every view and awaited as drawn before the next, so a picture
// the loop's own logic leaves out (a mark lost, a draw dropped) never shows
// up. Every view shows every picture, with a viewport of its window's size,
// from planes no larger than it shows them (half the views zoomed into a
// part of the picture).
TEST(ViewGridOfSixteen, EveryViewDrawsEveryPictureAtItsOwnSize)
{
    Display* dpy = nullptr;
    CUILoop* loop = nullptr;
    if (!wjkit::UseTestDisplay() || !(dpy = XOpenDisplay(nullptr)) || !(loop = CUILoop::Instance()))
        GTEST_SKIP() << "no virtual display";
    const int PW = 1920, PH = 1080, CW = 240, CH = 135, kPictures = 12;
    __WJ_PICTURE_S__* pictures[2];
    const Colour colours[2] = {kRed, kBlue};
    for (int i = 0; i < 2; ++i) {
        pictures[i] = wj_picture_alloc(PW, PH);
        std::memset(pictures[i]->dec.y, colours[i].y, size_t(PW) * PH);
        std::memset(pictures[i]->dec.u, colours[i].u, size_t(PW / 2) * (PH / 2));
        std::memset(pictures[i]->dec.v, colours[i].v, size_t(PW / 2) * (PH / 2));
    }
    Window grid = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 4 * CW, 4 * CH, 0, 0, 0);
    std::vector<Window> windows;
    for (int i = 0; i < 16; ++i)
        windows.push_back(XCreateSimpleWindow(dpy, grid, (i % 4) * CW, (i / 4) * CH, CW, CH, 0, 0, 0));
    XMapSubwindows(dpy, grid);
    XMapWindow(dpy, grid);
    XSync(dpy, False);

    // Per window: the colour of each picture shown (1 red, 2 blue, 0 other)
    // and the draws with a viewport of another size than the window's.
    struct Shown {
        std::vector<int> colours;
        int wrong_viewport = 0;
    };
    std::mutex mutex;
    std::map<Window, Shown> shown;
    CX11ViewTarget::SetPresentHookForTests([&](const CX11ViewTarget& target) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        uint8_t rgba[4] = {0, 0, 0, 0};
        glReadPixels(target.Width() / 2, target.Height() / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        const int colour = rgba[0] > 200 && rgba[2] < 60 ? 1 : rgba[2] > 200 && rgba[0] < 60 ? 2 : 0;
        std::lock_guard<std::mutex> lock(mutex);
        Shown& s = shown[target.ParentWindow()];
        s.colours.push_back(colour);
        if (viewport[2] != target.Width() || viewport[3] != target.Height())
            ++s.wrong_viewport;
    });
    std::vector<std::unique_ptr<CSafariRender>> renders;
    for (Window w : windows)
        renders.emplace_back(new CSafariRender(reinterpret_cast<void*>(w), false, nullptr, nullptr));
    for (size_t i = 1; i < renders.size(); i += 2) {
        bool flag = false;
        renders[i]->Update(pictures[0], flag, nullptr);  // the picture size is known from now on
        renders[i]->AdjustViewArea(PW / 4, PW / 4, PH / 4, PH / 4);  // the middle quarter
    }
    for (int k = 0; k < kPictures; ++k) {
        SCOPED_TRACE(testing::Message() << "picture " << k);
        for (auto& r : renders) {
            bool flag = false;
            r->Update(pictures[k % 2], flag, nullptr);
        }
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        bool all = false;
        while (!all && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> lock(mutex);
            all = true;
            for (Window w : windows) {
                const std::vector<int>& c = shown[w].colours;
                all = all && !c.empty() && c.back() == 1 + k % 2;
            }
        }
        ASSERT_TRUE(all) << "a view did not draw the picture handed to it";
    }
    CX11ViewTarget::SetPresentHookForTests(nullptr);
    loop->PostAndWait([] {});  // the hook has ended
    for (size_t i = 0; i < renders.size(); ++i) {
        int uw = 0, uh = 0;
        renders[i]->ImplView()->UploadedSize(&uw, &uh);
        EXPECT_LE(uw, CW + 2) << "view " << i;
        EXPECT_LE(uh, CH + 2) << "view " << i;
        EXPECT_EQ(shown[windows[i]].wrong_viewport, 0) << "view " << i;
    }
    renders.clear();
    XDestroyWindow(dpy, grid);
    XCloseDisplay(dpy);
    for (__WJ_PICTURE_S__* p : pictures)
        WJFreePicture(p);
}

}  // namespace
