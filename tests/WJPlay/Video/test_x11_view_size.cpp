// A view draws at the size of its window, or not at all until it knows it:
// every picture shown by every view is sampled (the viewport it was drawn
// with beside the size the server gives its window at that moment) while the
// windows go through what a player does to them: full screen in and out (also
// there and back at once), layouts of 1, 4, 9 and 16 windows, maximize and
// restore.
//
// The loop reads a parent's new size and asks its child window to follow; a
// draw between that request and the child's own answer would meet a window
// already resized with the size it knew before. On an idle machine that
// moment is short, so the test makes it happen at every parent's change: its
// event hook, after a parent's ConfigureNotify, waits until the server has
// carried out what the loop asked, hands that view a picture and ends the
// dispatch, so the loop draws before it reads the child's answer.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GLTarget.h"
#include "SafariRender.h"
#include "TestUtil.h"
#include "UILoop.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kWindows = 16;
const int kPicture = 64;  // each picture's width and height

struct Drawn {
    Window parent;
    int viewport_w, viewport_h;
    int window_w, window_h;
};

// One step of what the player does: the grid's size and how many windows it
// shows (1, 4, 9 or 16, in a square); `settle` false goes on to the next step
// without waiting for the views (a change undone before it was drawn).
struct Step {
    const char* name;
    int width, height;  // 0: the screen's
    int layout;
    bool settle;
};

class X11ViewSize : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wjkit::UseTestDisplay() || !(dpy_ = XOpenDisplay(nullptr)) || !(probe_ = XOpenDisplay(nullptr)) ||
            !(loop_ = CUILoop::Instance()))
            GTEST_SKIP() << "no virtual display";
        screen_w_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
        screen_h_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
        picture_ = wj_picture_alloc(kPicture, kPicture);
        std::memset(picture_->dec.y, 120, size_t(kPicture) * kPicture);
        std::memset(picture_->dec.u, 90, size_t(kPicture / 2) * (kPicture / 2));
        std::memset(picture_->dec.v, 160, size_t(kPicture / 2) * (kPicture / 2));
    }
    void TearDown() override
    {
        CUILoop::SetEventHookForTests(nullptr);
        CX11ViewTarget::SetPresentHookForTests(nullptr);
        if (loop_)
            loop_->PostAndWait([] {});  // a hook under way on the loop has ended
        renders_.clear();
        if (dpy_) {
            if (grid_)
                XDestroyWindow(dpy_, grid_);
            XCloseDisplay(dpy_);
        }
        if (probe_)
            XCloseDisplay(probe_);
        if (picture_)
            WJFreePicture(picture_);
    }

    // The grid (a top-level window) and its sixteen windows, each with a
    // view, sampled from now on.
    void MakeGrid(int width, int height)
    {
        grid_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(width), unsigned(height), 0, 0,
                                    BlackPixel(dpy_, DefaultScreen(dpy_)));
        for (int i = 0; i < kWindows; ++i)
            windows_.push_back(XCreateSimpleWindow(dpy_, grid_, 0, 0, 1, 1, 0, 0, WhitePixel(dpy_, DefaultScreen(dpy_))));
        XMapWindow(dpy_, grid_);
        XSync(dpy_, False);
        CX11ViewTarget::SetPresentHookForTests([this](const CX11ViewTarget& target) { Sample(target); });
        for (Window w : windows_)
            renders_.emplace_back(new CSafariRender(reinterpret_cast<void*>(w), false, nullptr, nullptr));
        for (int i = 0; i < kWindows; ++i)
            render_locks_.emplace_back(new std::mutex());
        CUILoop::SetEventHookForTests([this](const XEvent& event) { return RaceTheChild(event); });
    }

    // On the loop thread, in Present: the viewport drawn with and the size
    // the child window has on the server now.
    void Sample(const CX11ViewTarget& target)
    {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        Window root;
        int x, y;
        unsigned w = 0, h = 0, border, depth;
        if (!XGetGeometry(probe_, target.ChildWindow(), &root, &x, &y, &w, &h, &border, &depth))
            return;
        std::lock_guard<std::mutex> lock(drawn_mutex_);
        drawn_.push_back(Drawn{target.ParentWindow(), viewport[2], viewport[3], int(w), int(h)});
    }

    // On the loop thread, after a parent's ConfigureNotify went to its view.
    bool RaceTheChild(const XEvent& event)
    {
        if (event.type != ConfigureNotify)
            return false;
        for (size_t i = 0; i < windows_.size(); ++i) {
            if (event.xconfigure.window != windows_[i])
                continue;
            // The child's resize, if one was asked, is done on the server.
            XSync(loop_->GetDisplay(), False);
            Feed(i);
            ++races_;
            return true;
        }
        return false;
    }

    void Feed(size_t i)
    {
        std::lock_guard<std::mutex> lock(*render_locks_[i]);
        bool flag = false;
        renders_[i]->Update(picture_, flag, nullptr);
    }

    // Lays the grid out as the step says; the sizes each window shown gets.
    std::map<Window, std::pair<int, int>> Apply(const Step& step)
    {
        const int gw = step.width ? step.width : screen_w_, gh = step.height ? step.height : screen_h_;
        int side = 1;
        while (side * side < step.layout)
            ++side;
        std::map<Window, std::pair<int, int>> shown;
        XResizeWindow(dpy_, grid_, unsigned(gw), unsigned(gh));
        for (int i = 0; i < kWindows; ++i) {
            if (i >= step.layout) {
                XUnmapWindow(dpy_, windows_[size_t(i)]);
                continue;
            }
            const int cw = gw / side, ch = gh / side;
            XMoveResizeWindow(dpy_, windows_[size_t(i)], (i % side) * cw, (i / side) * ch, unsigned(cw), unsigned(ch));
            XMapWindow(dpy_, windows_[size_t(i)]);
            shown[windows_[size_t(i)]] = {cw, ch};
        }
        XSync(dpy_, False);
        return shown;
    }

    // Feeds the windows shown until each has shown a picture at its size.
    bool WaitDrawnAtTheirSize(const std::map<Window, std::pair<int, int>>& shown)
    {
        size_t from;
        {
            std::lock_guard<std::mutex> lock(drawn_mutex_);
            from = drawn_.size();
        }
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (Clock::now() < until) {
            for (size_t i = 0; i < windows_.size(); ++i)
                if (shown.count(windows_[i]))
                    Feed(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::map<Window, bool> seen;
            {
                std::lock_guard<std::mutex> lock(drawn_mutex_);
                for (size_t k = from; k < drawn_.size(); ++k) {
                    auto it = shown.find(drawn_[k].parent);
                    if (it != shown.end() && drawn_[k].window_w == it->second.first &&
                        drawn_[k].window_h == it->second.second)
                        seen[drawn_[k].parent] = true;
                }
            }
            if (seen.size() == shown.size())
                return true;
        }
        return false;
    }

    Display* dpy_ = nullptr;
    Display* probe_ = nullptr;  // the present hook's own connection
    CUILoop* loop_ = nullptr;
    int screen_w_ = 0, screen_h_ = 0;
    Window grid_ = 0;
    std::vector<Window> windows_;
    std::vector<std::unique_ptr<CSafariRender>> renders_;
    std::vector<std::unique_ptr<std::mutex>> render_locks_;  // one render step per view
    __WJ_PICTURE_S__* picture_ = nullptr;
    std::mutex drawn_mutex_;
    std::vector<Drawn> drawn_;
    std::atomic<int> races_{0};
};

TEST_F(X11ViewSize, EveryPictureIsDrawnAtItsWindowsSize)
{
    const int main_w = 683, main_h = 430;  // the main window's grid
    const Step steps[] = {
        {"one window", main_w, main_h, 1, true},
        {"full screen", 0, 0, 1, true},
        {"out of full screen", main_w, main_h, 1, true},
        {"four windows", main_w, main_h, 4, true},
        {"nine windows", main_w, main_h, 9, true},
        {"sixteen windows", main_w, main_h, 16, true},
        {"sixteen in full screen", 0, 0, 16, true},
        {"sixteen out of full screen", main_w, main_h, 16, true},
        {"maximized", 0, 0, 4, true},
        {"restored", main_w, main_h, 4, true},
        {"full screen and out at once", 0, 0, 9, false},
        {"out at once", main_w, main_h, 9, true},
        {"one window again", main_w, main_h, 1, true},
        {"full screen with one", 0, 0, 1, true},
        {"out to sixteen", main_w, main_h, 16, true},
    };
    MakeGrid(main_w, main_h);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto shown = Apply(step);
        if (step.settle) {
            ASSERT_TRUE(WaitDrawnAtTheirSize(shown));
        }
    }
    EXPECT_GT(races_.load(), 0);
    std::lock_guard<std::mutex> lock(drawn_mutex_);
    int wrong = 0;
    for (const Drawn& d : drawn_) {
        if (d.viewport_w == d.window_w && d.viewport_h == d.window_h)
            continue;
        if (++wrong <= 5)
            ADD_FAILURE() << "a picture drawn with a " << d.viewport_w << "x" << d.viewport_h
                          << " viewport into a " << d.window_w << "x" << d.window_h << " window";
    }
    EXPECT_EQ(wrong, 0) << "of " << drawn_.size() << " pictures drawn";
}

}  // namespace
