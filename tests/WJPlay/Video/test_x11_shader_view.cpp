// The GLSL view as an application of type 4 meets it through the play
// library's header only: a live stream played into a real X window of the
// virtual display, drawn over from inside the primitive draw callback with
// the exported primitives and picture overlays, and read back from the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameBuilder.h"
#include "TestUtil.h"
#include "WJPlay.h"
#include "test_shader_png.h"

namespace {

typedef std::vector<uint8_t> Bytes;
using Clock = std::chrono::steady_clock;

// Starts the library once per process, as an application of type 4 does,
// after pointing it at the virtual display.
class LibraryEnvironment : public ::testing::Environment {
public:
    static bool HasDisplay() { return s_display; }
    void SetUp() override
    {
        s_display = wjkit::UseTestDisplay();
        WJPlayInitPlayLib(4, 0, nullptr);
    }
    void TearDown() override { WJPlayDeinitPlayLib(); }

private:
    static bool s_display;
};
bool LibraryEnvironment::s_display = false;
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

const int kFps = 25;
const uint64_t kFrameUs = 1000000 / kFps;

// Two seconds of a flat mid-grey 320 x 240 picture as private H.264 frames
// (a key frame every second), made once with the ffmpeg command line.
const std::vector<Bytes>& GreyFrames()
{
    static const std::vector<Bytes> frames = [] {
        wjkit::TempDir dir;
        const std::string path = dir.file("grey.h264");
        const std::string command =
            "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi "
            "-i color=c=0x808080:size=320x240:rate=25:duration=2 -c:v libx264 -bf 0 -pix_fmt yuv420p "
            "-x264-params keyint=25:min-keyint=25:scenecut=0:log-level=error -f h264 " +
            path;
        if (std::system(command.c_str()) != 0)
            return std::vector<Bytes>();
        wjkit::StreamPlan plan;
        plan.width = 320;
        plan.height = 240;
        plan.fps = kFps;
        return wjkit::VideoFramesOf(path, plan);
    }();
    return frames;
}

struct Rgb {
    int r, g, b;
};

// One pixel the window must show, within a tolerance per channel.
struct PixelCheck {
    const char* what;
    int x, y;  // window pixels from the top left
    Rgb want;
    int tolerance;
};

// The window's pixels as the screen shows them.
class Shot {
public:
    Shot(Display* dpy, int x, int y, int w, int h)
        : m_image(XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap)),
          m_width(w), m_height(h)
    {
    }
    ~Shot()
    {
        if (m_image)
            XDestroyImage(m_image);
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    Rgb At(int x, int y) const
    {
        if (!m_image || x < 0 || y < 0 || x >= m_width || y >= m_height)
            return Rgb{-1000, -1000, -1000};
        const unsigned long p = XGetPixel(m_image, x, y);
        return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }

    // Empty when every check holds, else what was seen instead.
    std::string Mismatches(const std::vector<PixelCheck>& checks) const
    {
        std::ostringstream out;
        for (const PixelCheck& c : checks) {
            const Rgb got = At(c.x, c.y);
            if (std::abs(got.r - c.want.r) > c.tolerance || std::abs(got.g - c.want.g) > c.tolerance ||
                std::abs(got.b - c.want.b) > c.tolerance)
                out << c.what << " at (" << c.x << "," << c.y << "): got " << got.r << "," << got.g << "," << got.b
                    << " want " << c.want.r << "," << c.want.g << "," << c.want.b << "\n";
        }
        return out.str();
    }

private:
    XImage* m_image;
    int m_width, m_height;
};

// What the primitive draw callback draws: the exported calls on the play
// handle, their results kept for the test to read.
typedef std::function<std::vector<int>(void* play)> Scene;

class X11ShaderView : public ::testing::Test {
protected:
    static const int kX = 40, kY = 40;

    void SetUp() override
    {
        if (!LibraryEnvironment::HasDisplay() || !(m_dpy = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "no virtual display";
        ASSERT_FALSE(GreyFrames().empty()) << "the grey stream could not be made";
        m_parent = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), kX, kY, 320, 240, 0, 0,
                                       WhitePixel(m_dpy, DefaultScreen(m_dpy)));
        XMapWindow(m_dpy, m_parent);
        XSync(m_dpy, False);
        m_width = 320;
        m_height = 240;

        m_play = WJPlayCreatePlayInstance(2);
        ASSERT_NE(m_play, nullptr);
        ASSERT_EQ(WJPlaySetPlayWnd(m_play, reinterpret_cast<void*>(m_parent)), 0);
        ASSERT_EQ(WJPlayRegisterSdkwrapperDrawCallback(m_play, &X11ShaderView::OnPrimitives, this), 0);
        ASSERT_EQ(WJPlayStartPlay(m_play), 0);
        ASSERT_TRUE(WaitForGrey());
    }

    void TearDown() override
    {
        if (m_play) {
            WJPlayStopPlay(m_play);
            WJPlayDestroyPlayInstance(m_play);
        }
        if (m_dpy) {
            if (m_parent)
                XDestroyWindow(m_dpy, m_parent);
            XCloseDisplay(m_dpy);
        }
    }

    static void OnPrimitives(void* context, void* user)
    {
        X11ShaderView* self = static_cast<X11ShaderView*>(user);
        if (context != nullptr)
            ++self->m_bad_context;
        Scene scene;
        int generation;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            scene = self->m_scene;
            generation = self->m_generation;
        }
        std::vector<int> results = scene ? scene(self->m_play) : std::vector<int>();
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (generation != self->m_generation)
            return;  // the scene changed meanwhile
        self->m_results = std::move(results);
        ++self->m_callbacks;
    }

    // The callbacks draw `scene` from now on. Callbacks run one at a time:
    // once one has drawn it, no earlier scene is still running.
    void SetScene(Scene scene)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scene = std::move(scene);
        ++m_generation;
        m_results.clear();
        m_callbacks = 0;
    }

    // The results of the calls of the last callback that drew the current scene.
    std::vector<int> Results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

    int Callbacks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callbacks;
    }

    // The camera's next frame: the two seconds go round with times and
    // numbers running on.
    void FeedNext()
    {
        const std::vector<Bytes>& grey = GreyFrames();
        const size_t n = grey.size();
        Bytes f = grey[m_fed % n];
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
        const uint64_t round = m_fed / n;
        h->FrameNo += static_cast<uint32_t>(round * n);
        h->Time += round * n * kFrameUs;
        h->Pts += round * n * kFrameUs;
        ++m_fed;
        WJPlayInputNetFrame(m_play, h, static_cast<int>(f.size()));
    }

    // Feeds frames at the camera's rate until the window shows every check
    // (empty result) or the deadline passes (what it showed last).
    std::string WaitForPixels(const std::vector<PixelCheck>& checks, int ms = wjkit::kEventLimitMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        std::string last;
        for (;;) {
            FeedNext();
            // A callback after the scene was set: its pixels may be on screen.
            if (Callbacks() > 0) {
                Shot shot(m_dpy, kX, kY, m_width, m_height);
                last = shot.Mismatches(checks);
                if (last.empty())
                    return last;
            }
            if (Clock::now() >= until)
                return last.empty() ? "no primitive draw callback\n" : last;
            std::this_thread::sleep_for(std::chrono::microseconds(kFrameUs));
        }
    }

    // Waits for the video (a flat grey everywhere) and keeps its colour.
    bool WaitForGrey()
    {
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (Clock::now() < until) {
            FeedNext();
            Shot shot(m_dpy, kX, kY, m_width, m_height);
            const Rgb c = shot.At(m_width / 2, m_height / 2);
            if (c.r > 100 && c.r < 156 && std::abs(c.r - c.g) <= 3 && std::abs(c.g - c.b) <= 3) {
                m_grey = c;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(kFrameUs));
        }
        return false;
    }

    // Red drawn over the grey at the given alpha.
    Rgb RedOverGrey(float alpha) const
    {
        return Rgb{static_cast<int>(255 * alpha + m_grey.r * (1 - alpha) + 0.5f),
                   static_cast<int>(m_grey.g * (1 - alpha) + 0.5f), static_cast<int>(m_grey.b * (1 - alpha) + 0.5f)};
    }

    Display* m_dpy = nullptr;
    Window m_parent = 0;
    int m_width = 0, m_height = 0;
    void* m_play = nullptr;
    size_t m_fed = 0;
    Rgb m_grey = {0, 0, 0};
    std::atomic<int> m_bad_context{0};

    std::mutex m_mutex;
    Scene m_scene;
    int m_generation = 0;
    std::vector<int> m_results;
    int m_callbacks = 0;
};

const wj_color kRed = {1, 0, 0};
const wj_color kGreen = {0, 1, 0};
const Rgb kGreenPx = {0, 255, 0};

// Rectangles are fractions of the view, (0, 0) its top left corner.
wj_rect Frac(float left, float top, float right, float bottom)
{
    return wj_rect{left, top, right, bottom};
}

// The primitives of the view, over the video at 320 x 240:
//   solid red at alpha 1    x 32..96,   y 24..72
//   solid red at alpha 0.5  x 192..288, y 24..72
//   green line along row 150 from x 32 to 288, and along column 300 from y 120 to 216
//   green outline           x 32..96,   y 120..192
std::vector<int> DrawPrimitives(void* play)
{
    const wj_rect solid = Frac(0.1f, 0.1f, 0.3f, 0.3f);
    const wj_rect half = Frac(0.6f, 0.1f, 0.9f, 0.3f);
    // Through pixel centres: row 150 of 240, column 300 of 320.
    const wj_rect lines[2] = {Frac(0.1f, 150.5f / 240, 0.9f, 150.5f / 240),
                              Frac(300.5f / 320, 0.5f, 300.5f / 320, 0.9f)};
    const wj_rect outline = Frac(0.1f, 0.5f, 0.3f, 0.8f);
    return {WJPlaySetColor(play, &kRed),
            WJPlayDrawSolidRect(play, &solid, 1, 1.f),
            WJPlayDrawSolidRect(play, &half, 1, 0.5f),
            WJPlaySetColor(play, &kGreen),
            WJPlayDrawLine(play, lines, 2),
            WJPlayDrawRect(play, &outline, 1)};
}

TEST_F(X11ShaderView, ShowsTheVideoAndDrawsThePrimitivesWhereAsked)
{
    // The video: the whole window grey, corners included.
    const std::vector<PixelCheck> video = {
        {"top left", 1, 1, m_grey, 3},
        {"bottom right", 318, 238, m_grey, 3},
        {"middle", 160, 120, m_grey, 3},
    };
    EXPECT_EQ(WaitForPixels(video), "");

    SetScene(&DrawPrimitives);
    const Rgb red = RedOverGrey(1.f);
    const Rgb half = RedOverGrey(0.5f);
    const std::vector<PixelCheck> drawn = {
        {"solid", 64, 48, red, 2},
        {"solid, inside its left edge", 34, 48, red, 2},
        {"solid, inside its bottom edge", 64, 70, red, 2},
        {"left of the solid", 29, 48, m_grey, 3},
        {"above the solid", 64, 21, m_grey, 3},
        {"below the solid", 64, 75, m_grey, 3},
        {"half alpha", 240, 48, half, 4},
        {"right of the half alpha", 291, 48, m_grey, 3},
        {"row line", 160, 150, kGreenPx, 2},
        {"above the row line", 160, 147, m_grey, 3},
        {"below the row line", 160, 153, m_grey, 3},
        {"before the row line's start", 28, 150, m_grey, 3},
        {"column line", 300, 180, kGreenPx, 2},
        {"left of the column line", 297, 180, m_grey, 3},
        {"right of the column line", 303, 180, m_grey, 3},
        {"below the column line's end", 300, 220, m_grey, 3},
        {"outline, hollow", 64, 156, m_grey, 3},
    };
    EXPECT_EQ(WaitForPixels(drawn), "");
    EXPECT_EQ(Results(), std::vector<int>(6, 0));
    // The outline's top edge lies on one of the rows about y 120.
    Shot shot(m_dpy, kX, kY, m_width, m_height);
    int edge_green = 0;
    for (int y = 118; y <= 122; ++y)
        edge_green = std::max(edge_green, shot.At(64, y).g - shot.At(64, y).r);
    EXPECT_GT(edge_green, 200);
    EXPECT_EQ(m_bad_context.load(), 0);
}

// Top half opaque blue, bottom half opaque yellow: the picture's first row
// must come out at the top of its rectangle.
Bytes BlueOverYellowPng()
{
    wjtest::PngSpec spec{8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (y < 4)
                spec.samples.insert(spec.samples.end(), {0, 0, 255, 255});
            else
                spec.samples.insert(spec.samples.end(), {255, 255, 0, 255});
    return wjtest::WritePng(spec);
}

TEST_F(X11ShaderView, DrawsAnUploadedPictureUntilItIsDeleted)
{
    const Bytes png = BlueOverYellowPng();
    ASSERT_FALSE(png.empty());
    const int slot = WJPlayUploadPictureFromMemory(m_play, reinterpret_cast<const char*>(png.data()),
                                                   static_cast<int>(png.size()));
    ASSERT_GE(slot, 1);
    // x 160..240, y 120..216: blue rows 120..168, yellow rows 168..216.
    SetScene([slot](void* play) {
        const wj_rect where = Frac(0.5f, 0.5f, 0.75f, 0.9f);
        return std::vector<int>{WJPlayDrawPicture(play, slot, &where, 1.f)};
    });
    const std::vector<PixelCheck> shown = {
        {"top half", 200, 130, Rgb{0, 0, 255}, 2},
        {"top half, inside its left edge", 162, 124, Rgb{0, 0, 255}, 2},
        {"bottom half", 200, 205, Rgb{255, 255, 0}, 2},
        {"bottom half, inside its right edge", 237, 212, Rgb{255, 255, 0}, 2},
        {"above", 200, 116, m_grey, 3},
        {"below", 200, 220, m_grey, 3},
        {"left", 156, 150, m_grey, 3},
        {"right", 244, 150, m_grey, 3},
    };
    EXPECT_EQ(WaitForPixels(shown), "");
    EXPECT_EQ(Results(), std::vector<int>{0});

    // Deleted: the slot is empty for the callback, and the video shows again.
    ASSERT_EQ(WJPlayDeletePicture(m_play, slot), 0);
    SetScene([slot](void* play) {
        const wj_rect where = Frac(0.5f, 0.5f, 0.75f, 0.9f);
        return std::vector<int>{WJPlayDrawPicture(play, slot, &where, 1.f)};
    });
    const std::vector<PixelCheck> gone = {
        {"where the top half was", 200, 130, m_grey, 3},
        {"where the bottom half was", 200, 205, m_grey, 3},
    };
    EXPECT_EQ(WaitForPixels(gone), "");
    EXPECT_EQ(Results(), std::vector<int>{-1});
}

TEST_F(X11ShaderView, PrimitivesAreRefusedOutsideTheirOwnCallback)
{
    const wj_rect r = Frac(0.1f, 0.1f, 0.3f, 0.3f);
    const Bytes png = wjtest::FlatRgbaPng(4, 4, 0, 0, 255, 255);
    const int slot = WJPlayUploadPictureFromMemory(m_play, reinterpret_cast<const char*>(png.data()),
                                                   static_cast<int>(png.size()));
    ASSERT_GE(slot, 1);
    struct Call {
        const char* name;
        std::function<int(void*)> call;
    };
    const std::vector<Call> calls = {
        {"SetColor", [](void* p) { return WJPlaySetColor(p, &kRed); }},
        {"DrawLine", [&](void* p) { return WJPlayDrawLine(p, &r, 1); }},
        {"DrawRect", [&](void* p) { return WJPlayDrawRect(p, &r, 1); }},
        {"DrawSolidRect", [&](void* p) { return WJPlayDrawSolidRect(p, &r, 1, 1.f); }},
        {"DrawPicture", [&](void* p) { return WJPlayDrawPicture(p, slot, &r, 1.f); }},
    };
    // Another instance's handle, from inside this instance's callback.
    void* other = WJPlayCreatePlayInstance(2);
    ASSERT_NE(other, nullptr);
    SetScene([&](void* play) {
        std::vector<int> results;
        for (const Call& c : calls)
            results.push_back(c.call(play));
        for (const Call& c : calls)
            results.push_back(c.call(other));
        return results;
    });
    // The picture, drawn last over the red, shows: the calls on its own handle took.
    EXPECT_EQ(WaitForPixels({{"picture", 64, 48, Rgb{0, 0, 255}, 2}}), "");
    std::vector<int> expected(calls.size(), 0);
    expected.resize(2 * calls.size(), -1);
    EXPECT_EQ(Results(), expected);

    // On the application's own thread while the view draws.
    for (const Call& c : calls)
        EXPECT_EQ(c.call(m_play), -1) << c.name;
    // No callback may call on the other handle once it is gone.
    SetScene(nullptr);
    EXPECT_EQ(WaitForPixels({}), "");
    WJPlayDestroyPlayInstance(other);
}

TEST_F(X11ShaderView, VideoAndPrimitivesFillTheResizedWindow)
{
    SetScene([](void* play) {
        const wj_rect solid = Frac(0.1f, 0.1f, 0.3f, 0.3f);
        return std::vector<int>{WJPlaySetColor(play, &kRed), WJPlayDrawSolidRect(play, &solid, 1, 1.f)};
    });
    const Rgb red = RedOverGrey(1.f);
    EXPECT_EQ(WaitForPixels({{"solid", 40, 30, red, 2}}), "");

    XResizeWindow(m_dpy, m_parent, 480, 360);
    XSync(m_dpy, False);
    m_width = 480;
    m_height = 360;
    // At 480 x 360 the solid covers x 48..144, y 36..108.
    const std::vector<PixelCheck> resized = {
        {"new bottom right", 477, 357, m_grey, 3},
        {"new right edge", 477, 10, m_grey, 3},
        {"new bottom edge", 10, 357, m_grey, 3},
        {"solid, at its new place", 140, 104, red, 2},
        {"where the solid began before", 40, 30, m_grey, 3},
    };
    EXPECT_EQ(WaitForPixels(resized), "");
}

}  // namespace
