// A grid of X11 views drawn by the UI loop, every view on the loop thread:
// every view shows its own picture while views come and go, and a draw
// callback may wait for work on the UI loop without stopping the loop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
