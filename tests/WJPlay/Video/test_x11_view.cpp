// A real play instance drawing into a real X window of a virtual display:
// colours on screen, following the parent's size, rebinding, and a parent
// destroyed before the player.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

#include "../PlayHarness.h"
#include "GLTarget.h"
#include "SafariRender.h"
#include "ScreenPixel.h"
#include "UILoop.h"

namespace {

using namespace wjtest;

class X11View : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wjkit::UseTestDisplay() || !(dpy_ = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "no virtual display";
        CFFmpegDecoderBase::LoadDll(nullptr);
        orange_ = wjkit::ReadFileBytes(wjkit::FixturePath("orange.rgb"));
    }
    void TearDown() override
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    Window MakeWindow(int x, int y, int w, int h)
    {
        Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, WhitePixel(dpy_, DefaultScreen(dpy_)));
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        return win;
    }

    bool WaitForOrange(int x, int y, int ms = wjkit::kEventLimitMs)
    {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            int rgb[3];
            wjkit::ScreenPixel(dpy_, x, y, rgb);
            if (std::abs(rgb[0] - orange_[0]) <= 4 && std::abs(rgb[1] - orange_[1]) <= 4 &&
                std::abs(rgb[2] - orange_[2]) <= 4)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<Bytes> Orange(size_t n = 10)
    {
        wjkit::StreamPlan plan;
        plan.width = 320;
        plan.height = 240;
        plan.start_us = kT0;
        std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("orange.h264"), plan);
        frames.resize(std::min(n, frames.size()));
        return frames;
    }

    void Feed(CNetStreamPlay& play, std::vector<Bytes> frames)
    {
        for (Bytes& f : frames)
            play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
    }

    Window ChildOf(CNetStreamPlay& play)
    {
        std::lock_guard<std::mutex> lock(play.RenderPart().RenderMutex());
        CSafariRender* r = dynamic_cast<CSafariRender*>(play.RenderPart().Render());
        if (!r || !r->ImplView())
            return 0;
        CX11ViewTarget* t = dynamic_cast<CX11ViewTarget*>(r->ImplView()->Target());
        return t ? t->ChildWindow() : 0;
    }

    int Children(Window w)
    {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(dpy_, w, &root, &parent, &kids, &n);
        if (kids)
            XFree(kids);
        return static_cast<int>(n);
    }

    Display* dpy_ = nullptr;
    Bytes orange_;
};

TEST_F(X11View, PlaysIntoTheWindowAndFollowsItsSize)
{
    Window parent = MakeWindow(40, 40, 320, 240);
    CNetStreamPlay play;
    ASSERT_EQ(play.SetPlayWnd(reinterpret_cast<void*>(parent)), 0);
    ASSERT_NE(ChildOf(play), 0u);
    ASSERT_EQ(play.StartPlay(), 0);
    Feed(play, Orange());
    EXPECT_TRUE(WaitForOrange(40 + 160, 40 + 120));
    EXPECT_TRUE(WaitForOrange(40 + 5, 40 + 5));

    XResizeWindow(dpy_, parent, 480, 360);
    XSync(dpy_, False);
    const Window child = ChildOf(play);
    auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    XWindowAttributes a = {};
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XGetWindowAttributes(dpy_, child, &a);
    } while (a.width != 480 && Clock::now() < until);
    EXPECT_EQ(a.width, 480);
    EXPECT_EQ(a.height, 360);
    Feed(play, Orange());
    EXPECT_TRUE(WaitForOrange(40 + 470, 40 + 350));  // the picture fills the bigger window

    play.StopPlay();
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}

// A parent resized and resized back in one go (as leaving full screen does):
// the second change arrives before the child has confirmed the first, and
// the child must still end at the parent's size.
TEST_F(X11View, FollowsAParentResizedThereAndBackAtOnce)
{
    Window parent = MakeWindow(40, 40, 320, 240);
    CNetStreamPlay play;
    ASSERT_EQ(play.SetPlayWnd(reinterpret_cast<void*>(parent)), 0);
    const Window child = ChildOf(play);
    ASSERT_NE(child, 0u);
    XSelectInput(dpy_, child, StructureNotifyMask);
    XSync(dpy_, False);
    for (int round = 0; round < 3; ++round) {
        XResizeWindow(dpy_, parent, 640, 480);
        XResizeWindow(dpy_, parent, 320, 240);
        XFlush(dpy_);
        // The child follows to 640 x 480, then back to 320 x 240.
        bool grew = false, back = false;
        auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (!back && Clock::now() < until) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type != ConfigureNotify || e.xconfigure.window != child)
                    continue;
                grew = grew || e.xconfigure.width == 640;
                back = grew && e.xconfigure.width == 320 && e.xconfigure.height == 240;
            }
            if (!back)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(grew) << "round " << round;
        ASSERT_TRUE(back) << "round " << round;
    }
    play.StopPlay();
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}

TEST_F(X11View, RebindingReleasesTheOldChildWindow)
{
    Window first = MakeWindow(40, 40, 200, 150);
    Window second = MakeWindow(300, 40, 200, 150);
    CNetStreamPlay play;
    play.SetPlayWnd(reinterpret_cast<void*>(first));
    EXPECT_EQ(Children(first), 1);
    play.SetPlayWnd(reinterpret_cast<void*>(second));
    XSync(dpy_, False);
    EXPECT_EQ(Children(first), 0);
    EXPECT_EQ(Children(second), 1);
    play.StartPlay();
    Feed(play, Orange());
    EXPECT_TRUE(WaitForOrange(300 + 100, 40 + 75));
    play.StopPlay();
    XDestroyWindow(dpy_, first);
    XDestroyWindow(dpy_, second);
    XSync(dpy_, False);
}

TEST_F(X11View, ParentDestroyedFirstIsHarmless)
{
    Window parent = MakeWindow(40, 40, 200, 150);
    {
        CNetStreamPlay play;
        play.SetPlayWnd(reinterpret_cast<void*>(parent));
        play.StartPlay();
        Feed(play, Orange(5));
        EXPECT_TRUE(WaitForOrange(40 + 100, 40 + 75));
        XDestroyWindow(dpy_, parent);
        XSync(dpy_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Feed(play, Orange(5));  // drawn into nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The UI loop goes on for the next view.
    Window again = MakeWindow(40, 40, 200, 150);
    CNetStreamPlay play;
    play.SetPlayWnd(reinterpret_cast<void*>(again));
    play.StartPlay();
    Feed(play, Orange(5));
    EXPECT_TRUE(WaitForOrange(40 + 100, 40 + 75));
    play.StopPlay();
    XDestroyWindow(dpy_, again);
    XSync(dpy_, False);
}

struct Messages {
    std::mutex mutex;
    std::vector<unsigned> codes;
    static void On(unsigned code, void* user)
    {
        Messages* m = static_cast<Messages*>(user);
        std::lock_guard<std::mutex> lock(m->mutex);
        m->codes.push_back(code);
    }
    std::vector<unsigned> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
};

TEST_F(X11View, FisheyePicturesAreReportedWhenTheyBeginAndEnd)
{
    Window parent = MakeWindow(40, 40, 200, 150);
    Messages messages;
    CNetStreamPlay play;
    play.SetCallbackMessageEx(&Messages::On, &messages);
    play.SetPlayWnd(reinterpret_cast<void*>(parent));
    play.StartPlay();
    std::vector<Bytes> frames = Orange(12);
    for (size_t i = 0; i < frames.size(); ++i) {
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data());
        if (i < 6)
            h->VideoHead.VideoFlags |= WJ_VIDEO_FLAG_FISHEYE;
        play.InputNetFrame(h, static_cast<int>(frames[i].size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (messages.Get().size() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(messages.Get(), (std::vector<unsigned>{34, 35}));
    // No fisheye mode was asked for: the plain view is set to mode 0.
    EXPECT_EQ(play.RenderPart().CurrentFishMode(), 0);
    play.StopPlay();
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}

// A message handler and a draw callback that call back into their own
// play: a fisheye mode from message 34, the picture size and a text from the
// draw callback. Nothing may wait on a lock its own caller holds.
struct Reentrant {
    CNetStreamPlay* play = nullptr;
    std::atomic<int> messages{0};
    std::atomic<int> draws{0};
    std::atomic<int> width{0};
    static void OnMessage(unsigned code, void* user)
    {
        Reentrant* r = static_cast<Reentrant*>(user);
        if (code == 34 || code == 35) {
            r->play->FishSetMode(code == 34 ? static_cast<wjFISHEYE_COMB_TYPE_E>(1) : WJ_FISHEYE_NONE);
            ++r->messages;
        }
    }
    static void OnDraw(void*, unsigned, unsigned, void* user, unsigned, unsigned)
    {
        Reentrant* r = static_cast<Reentrant*>(user);
        int w = 0, h = 0;
        r->play->GetPlayPicSize(&w, &h);
        r->width = w;
        __osd_info_t text = {};
        std::strcpy(text.text, "draw");
        r->play->SetOsdString(1, text);
        ++r->draws;
    }
};

TEST_F(X11View, CallbacksCallBackIntoTheirOwnPlay)
{
    Window parent = MakeWindow(40, 40, 200, 150);
    Reentrant r;
    CNetStreamPlay play;
    r.play = &play;
    play.SetCallbackMessageEx(&Reentrant::OnMessage, &r);
    play.SetPlayWnd(reinterpret_cast<void*>(parent));
    play.RegisterDrawFun(&Reentrant::OnDraw, &r, nullptr);
    play.StartPlay();
    std::vector<Bytes> frames = Orange(24);
    for (size_t i = 0; i < frames.size(); ++i) {
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[i].data());
        if (i < 12)
            h->VideoHead.VideoFlags |= WJ_VIDEO_FLAG_FISHEYE;
        play.InputNetFrame(h, static_cast<int>(frames[i].size()));
        // Resizes make the view redraw while pictures arrive.
        XResizeWindow(dpy_, parent, 200 + static_cast<unsigned>(i % 3) * 10, 150);
        XFlush(dpy_);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while ((r.messages < 2 || r.draws < 1) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(r.messages.load(), 2);
    EXPECT_GE(r.draws.load(), 1);
    play.StopPlay();
    play.SetPlayWnd(nullptr);
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}

}  // namespace

namespace {

// A draw callback that stays in the draw until the test lets it go, and
// notes whether the window was taken away from its play meanwhile.
struct HeldDraw {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    bool left = false;  // the held draw's callback returned
    std::atomic<bool> detached{false};
    std::atomic<bool> detached_while_drawing{false};
    std::atomic<int> draws_after_detach{0};
    static void OnDraw(void*, unsigned, unsigned, void* user, unsigned, unsigned)
    {
        HeldDraw* h = static_cast<HeldDraw*>(user);
        if (h->detached)
            ++h->draws_after_detach;
        std::unique_lock<std::mutex> lock(h->mutex);
        h->entered = true;
        h->cv.notify_all();
        h->cv.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [h] { return h->released; });
        if (h->detached)
            h->detached_while_drawing = true;
        h->left = true;
        h->cv.notify_all();
    }
};

}  // namespace

// Taking the window away waits for a draw already under way: once it has
// returned, the draw callback's user data may go.
TEST_F(X11View, ADrawUnderWayIsWaitedForWhenTheWindowIsTakenAway)
{
    Window parent = MakeWindow(40, 40, 200, 150);
    HeldDraw held;
    CNetStreamPlay play;
    play.SetPlayWnd(reinterpret_cast<void*>(parent));
    play.RegisterDrawFun(&HeldDraw::OnDraw, &held, nullptr);
    play.StartPlay();
    Feed(play, Orange(5));
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        ASSERT_TRUE(held.cv.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs),
                                     [&] { return held.entered; }));
    }
    std::thread taker([&] {
        play.SetPlayWnd(nullptr);
        held.detached = true;
    });
    // Give a release that does not wait the time to return before the draw
    // ends; one that waits is let go after this short grace.
    const auto grace = Clock::now() + std::chrono::milliseconds(300);
    while (!held.detached && Clock::now() < grace)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        held.released = true;
    }
    held.cv.notify_all();
    taker.join();
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.cv.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [&] { return held.left; });
    }
    EXPECT_FALSE(held.detached_while_drawing.load());
    Feed(play, Orange(5));
    play.StopPlay();
    EXPECT_EQ(held.draws_after_detach.load(), 0);
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}

// A view let go of while the UI loop ends (its last pass may drop it after
// the loop was told to stop and before the loop tells its views) gives back
// its surface: the next loop's connection gets the same window ids, and a
// surface left behind on one of them kept the next loop's first view from
// drawing at all.
TEST_F(X11View, AViewLetGoOfAsTheLoopEndsLeavesTheNextLoopItsWindows)
{
    CUILoop::Shutdown();  // a loop of its own, as after a library release
    Window parent = MakeWindow(40, 40, 200, 150);
    std::shared_ptr<CX11ViewTarget> target = CX11ViewTarget::Create(parent, WJGLProfile::kLegacy, {});
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->Lock());
    const EGLDisplay egl = eglGetCurrentDisplay();
    const EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    target->Unlock();
    std::promise<void> running;
    CUILoop::Current()->Post([&running, t = std::move(target)]() mutable {
        running.set_value();
        while (CUILoop::Current())
            std::this_thread::yield();
        t.reset();
    });
    running.get_future().wait();
    CUILoop::Shutdown();
    EGLint width = 0;
    EXPECT_EQ(eglQuerySurface(egl, surface, EGL_WIDTH, &width), EGL_FALSE) << "the surface was left behind";

    std::shared_ptr<CX11ViewTarget> next = CX11ViewTarget::Create(parent, WJGLProfile::kLegacy, {});
    ASSERT_TRUE(next) << "no surface for the next loop's window";
    next.reset();
    XDestroyWindow(dpy_, parent);
    XSync(dpy_, False);
}
