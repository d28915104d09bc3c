// A play instance asked for fisheye correction drawing into a real X window
// of the virtual display: a generated fisheye picture, coded with H.264 and
// flagged as fisheye, is dewarped into the views of a four-view type; plain
// pictures bring the picture back as it is; the drawing follows the window's
// size and comes back after an expose with no picture arriving.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "../PlayHarness.h"
#include "SafariRender.h"

namespace {

using namespace wjtest;

const int P = 256;    // the fisheye picture
const int kType = 6;  // four views, one in each quarter of the window

struct Rgb {
    double r = 0, g = 0, b = 0;
    double sum() const { return r + g + b; }
    double dist(const Rgb& o) const { return std::fabs(r - o.r) + std::fabs(g - o.g) + std::fabs(b - o.b); }
};

// The disc's quarters: top left, top right, bottom left, bottom right.
const Rgb kQuarter[4] = {{220, 40, 40}, {40, 200, 40}, {40, 60, 230}, {230, 210, 40}};

// A fisheye picture of P x P (a bright disc, one colour per quarter, black
// around it) coded as one H.264 access unit: an IDR picture with its
// parameter sets, so that any copy of it decodes on its own. Empty when
// there is no H.264 encoder.
std::vector<uint8_t> CodedFisheyePicture()
{
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return {};
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = P;
    ctx->height = P;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->gop_size = 1;
    ctx->max_b_frames = 0;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "crf", "12", 0);
    std::vector<uint8_t> out;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = P;
    frame->height = P;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        for (int r = 0; r < P; ++r)
            for (int c = 0; c < P; ++c) {
                const bool inside = std::hypot(c + 0.5 - P / 2.0, r + 0.5 - P / 2.0) <= P / 2.0 - 2;
                const Rgb& q = kQuarter[(r >= P / 2) * 2 + (c >= P / 2)];
                // Limited-range BT.601.
                const double y = 16 + (65.481 * q.r + 128.553 * q.g + 24.966 * q.b) / 255;
                const double u = 128 + (-37.797 * q.r - 74.203 * q.g + 112.0 * q.b) / 255;
                const double v = 128 + (112.0 * q.r - 93.786 * q.g - 18.214 * q.b) / 255;
                frame->data[0][r * frame->linesize[0] + c] = static_cast<uint8_t>(inside ? y + 0.5 : 16);
                if (r % 2 == 0 && c % 2 == 0) {
                    frame->data[1][(r / 2) * frame->linesize[1] + c / 2] = static_cast<uint8_t>(inside ? u + 0.5 : 128);
                    frame->data[2][(r / 2) * frame->linesize[2] + c / 2] = static_cast<uint8_t>(inside ? v + 0.5 : 128);
                }
            }
        frame->pts = 0;
        avcodec_send_frame(ctx, frame);
        avcodec_send_frame(ctx, nullptr);
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out.insert(out.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// What the window shows: RGB pixels, rows top to bottom.
struct Shot {
    int width = 0, height = 0;
    std::vector<Rgb> px;

    // Mean colour of a rectangle in fractions of the window, origin top left.
    Rgb Mean(double x, double y, double w, double h) const
    {
        const int x0 = static_cast<int>(x * width), x1 = static_cast<int>((x + w) * width);
        const int y0 = static_cast<int>(y * height), y1 = static_cast<int>((y + h) * height);
        Rgb m;
        int n = 0;
        for (int r = std::max(y0, 0); r < std::min(y1, height); ++r)
            for (int c = std::max(x0, 0); c < std::min(x1, width); ++c) {
                const Rgb& p = px[static_cast<size_t>(r) * width + c];
                m.r += p.r;
                m.g += p.g;
                m.b += p.b;
                ++n;
            }
        if (n) {
            m.r /= n;
            m.g /= n;
            m.b /= n;
        }
        return m;
    }

    // The quarter of the disc whose colour a rectangle shows, -1 for none.
    int QuarterAt(double x, double y, double w, double h) const
    {
        const Rgb m = Mean(x, y, w, h);
        for (int i = 0; i < 4; ++i)
            if (m.dist(kQuarter[i]) < 60)
                return i;
        return -1;
    }

    // Each quarter of the window shows a view of the disc looking another
    // way: four views, each mostly one quarter of the disc, all different.
    // Neither the plain picture nor an undrawn window passes.
    bool Dewarped() const
    {
        bool seen[4] = {false, false, false, false};
        for (int i = 0; i < 4; ++i) {
            const int q = QuarterAt((i % 2) * 0.5 + 0.2, (i / 2) * 0.5 + 0.3, 0.1, 0.15);
            if (q < 0 || seen[q])
                return false;
            seen[q] = true;
        }
        return !Plain();
    }

    // The picture as it is over the whole window: black corners, and each
    // quarter of the disc in its own colour where it belongs.
    bool Plain() const
    {
        for (int i = 0; i < 4; ++i) {
            const double x = i % 2, y = i / 2;
            if (Mean(x * 0.96, y * 0.96, 0.04, 0.04).sum() > 75)
                return false;
            if (Mean(0.25 + x * 0.4, 0.25 + y * 0.4, 0.1, 0.1).dist(kQuarter[i]) > 60)
                return false;
        }
        return true;
    }
};

class X11FishView : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wjkit::UseTestDisplay() || !(dpy_ = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "no virtual display";
        CFFmpegDecoderBase::LoadDll(nullptr);
        if (Coded().empty())
            GTEST_SKIP() << "no H.264 encoder";
    }
    void TearDown() override
    {
        if (parent_)
            XDestroyWindow(dpy_, parent_);
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    static const std::vector<uint8_t>& Coded()
    {
        static const std::vector<uint8_t> coded = CodedFisheyePicture();
        return coded;
    }

    Window MakeParent(int w, int h)
    {
        parent_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 40, 40, static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 0, 0, WhitePixel(dpy_, DefaultScreen(dpy_)));
        XMapWindow(dpy_, parent_);
        XSync(dpy_, False);
        return parent_;
    }

    // Feeds `count` copies of the picture, numbered on from the last fed,
    // flagged as fisheye or not.
    void Feed(CNetStreamPlay& play, int count, bool fisheye)
    {
        for (int i = 0; i < count; ++i, ++fed_) {
            wjkit::VideoFrameSpec spec;
            spec.type = 'I';
            spec.frame_no = fed_;
            spec.time = kT0 + fed_ * 40000ull;
            spec.pts = fed_ * 40000ull;
            spec.width = P;
            spec.height = P;
            spec.video_flags = fisheye ? WJ_VIDEO_FLAG_FISHEYE : 0;
            Bytes f = wjkit::MakeVideoFrame(spec, Coded());
            play.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
        }
    }

    // The parent window's pixels as shown on the screen.
    Shot Grab()
    {
        XWindowAttributes a = {};
        XGetWindowAttributes(dpy_, parent_, &a);
        int x = 0, y = 0;
        Window unused;
        XTranslateCoordinates(dpy_, parent_, DefaultRootWindow(dpy_), 0, 0, &x, &y, &unused);
        Shot s;
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!img)
            return s;
        s.width = a.width;
        s.height = a.height;
        s.px.resize(static_cast<size_t>(a.width) * a.height);
        for (int r = 0; r < a.height; ++r)
            for (int c = 0; c < a.width; ++c) {
                const unsigned long p = XGetPixel(img, c, r);
                s.px[static_cast<size_t>(r) * a.width + c] = {double((p >> 16) & 0xFF), double((p >> 8) & 0xFF),
                                                              double(p & 0xFF)};
            }
        XDestroyImage(img);
        return s;
    }

    // Polls the screen until `shows` holds or the deadline passes; on failure
    // tells what the middles of the window's quarters showed last.
    ::testing::AssertionResult WaitForScreen(const std::function<bool(const Shot&)>& shows, int ms = wjkit::kEventLimitMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        Shot s;
        do {
            s = Grab();
            if (shows(s))
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < until);
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << "seen " << s.width << "x" << s.height << ", quarter middles";
        for (int i = 0; i < 4; ++i) {
            const Rgb m = s.Mean((i % 2) * 0.5 + 0.2, (i / 2) * 0.5 + 0.3, 0.1, 0.15);
            r << " (" << int(m.r) << "," << int(m.g) << "," << int(m.b) << ")";
        }
        return r;
    }

    static bool Dewarped(const Shot& s) { return s.Dewarped(); }
    static bool Plain(const Shot& s) { return s.Plain(); }

    Display* dpy_ = nullptr;
    Window parent_ = 0;
    uint32_t fed_ = 0;
};

Window ChildOf(CNetStreamPlay& play)
{
    std::lock_guard<std::mutex> lock(play.RenderPart().RenderMutex());
    CSafariRender* r = dynamic_cast<CSafariRender*>(play.RenderPart().Render());
    if (!r || !r->FishView())
        return 0;
    CX11ViewTarget* t = dynamic_cast<CX11ViewTarget*>(r->FishView()->Target());
    return t ? t->ChildWindow() : 0;
}

// The fisheye type may be asked for before the window is given or after
// play started: either way flagged pictures are dewarped.
class X11FishViewModes : public X11FishView, public ::testing::WithParamInterface<bool> {};

TEST_P(X11FishViewModes, FlaggedPicturesAreDewarpedAndPlainOnesShownAsTheyAre)
{
    const bool mode_first = GetParam();
    Window parent = MakeParent(320, 240);
    PictureLog log;
    CNetStreamPlay play;
    play.SetCallbackMessageEx(&PictureLog::OnMessage, &log);
    if (mode_first) {
        ASSERT_EQ(play.FishSetMode(kType), 0);
    }
    ASSERT_EQ(play.SetPlayWnd(reinterpret_cast<void*>(parent)), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    if (!mode_first) {
        ASSERT_EQ(play.FishSetMode(kType), 0);
    }
    ASSERT_NE(ChildOf(play), 0u) << "the fisheye view draws into a child of the window";

    Feed(play, 5, true);
    EXPECT_TRUE(log.WaitMessage(WJ_MSG_FISHEYE_ON));
    EXPECT_TRUE(WaitForScreen(Dewarped)) << "four views of the disc";

    Feed(play, 5, false);
    EXPECT_TRUE(log.WaitMessage(WJ_MSG_FISHEYE_OFF));
    EXPECT_TRUE(WaitForScreen(Plain)) << "the picture as it is";

    Feed(play, 5, true);
    EXPECT_TRUE(log.WaitUntil([&] { return log.Messages(WJ_MSG_FISHEYE_ON) == 2; }));
    EXPECT_TRUE(WaitForScreen(Dewarped)) << "dewarped again";
    EXPECT_EQ(log.Messages(WJ_MSG_FISHEYE_OFF), 1);
    play.StopPlay();
}

INSTANTIATE_TEST_SUITE_P(Order, X11FishViewModes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "ModeBeforeWindow" : "ModeWhilePlaying");
                         });

// The window grows and shrinks while playing, and once more after play
// stopped (then only the view itself can draw the new size).
TEST_F(X11FishView, DrawingFillsTheResizedWindow)
{
    Window parent = MakeParent(320, 240);
    CNetStreamPlay play;
    ASSERT_EQ(play.SetPlayWnd(reinterpret_cast<void*>(parent)), 0);
    ASSERT_EQ(play.FishSetMode(kType), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    Feed(play, 5, true);
    ASSERT_TRUE(WaitForScreen(Dewarped));

    struct Step {
        int width, height;
        bool stop_first;
    };
    for (const Step& step : {Step{520, 400, false}, Step{200, 160, false}, Step{480, 360, true}}) {
        SCOPED_TRACE(testing::Message() << step.width << "x" << step.height << (step.stop_first ? " stopped" : ""));
        if (step.stop_first)
            play.StopPlay();
        XResizeWindow(dpy_, parent, static_cast<unsigned>(step.width), static_cast<unsigned>(step.height));
        XSync(dpy_, False);
        // The view's window follows first: until it does, what the screen
        // shows there may still be older pixels that happen to match.
        const auto until = Clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
        XWindowAttributes a = {};
        while (XGetWindowAttributes(dpy_, ChildOf(play), &a) && (a.width != step.width || a.height != step.height) &&
               Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(a.width, step.width);
        EXPECT_EQ(a.height, step.height);
        EXPECT_TRUE(WaitForScreen([&](const Shot& s) {
            return s.width == step.width && s.height == step.height && s.Dewarped();
        }));
    }
}

// Play has stopped, so no picture comes any more: what an expose wipes out
// is drawn again by the view from the last picture, dewarped or plain.
struct ExposeCase {
    const char* name;
    bool fisheye;
    bool unmap;  // else the view's window is cleared with exposures
};

void PrintTo(const ExposeCase& c, std::ostream* os) { *os << c.name; }

class X11FishViewExpose : public X11FishView, public ::testing::WithParamInterface<ExposeCase> {};

TEST_P(X11FishViewExpose, LastPictureIsDrawnAgain)
{
    const ExposeCase& c = GetParam();
    Window parent = MakeParent(320, 240);
    CNetStreamPlay play;
    ASSERT_EQ(play.SetPlayWnd(reinterpret_cast<void*>(parent)), 0);
    ASSERT_EQ(play.FishSetMode(kType), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    Feed(play, 5, c.fisheye);
    const std::function<bool(const Shot&)> shown = c.fisheye ? Dewarped : Plain;
    ASSERT_TRUE(WaitForScreen(shown));
    play.StopPlay();  // no render step runs after this
    ASSERT_TRUE(WaitForScreen(shown));

    const Window child = ChildOf(play);
    ASSERT_NE(child, 0u);
    if (c.unmap) {
        XUnmapWindow(dpy_, parent);
        XSync(dpy_, False);
        XMapWindow(dpy_, parent);
    } else {
        XClearArea(dpy_, child, 0, 0, 0, 0, True);
    }
    XSync(dpy_, False);
    EXPECT_TRUE(WaitForScreen(shown));
}

INSTANTIATE_TEST_SUITE_P(Cases, X11FishViewExpose,
                         ::testing::Values(ExposeCase{"DewarpedCleared", true, false},
                                           ExposeCase{"DewarpedRemapped", true, true},
                                           ExposeCase{"PlainCleared", false, false},
                                           ExposeCase{"PlainRemapped", false, true}),
                         [](const ::testing::TestParamInfo<ExposeCase>& i) { return std::string(i.param.name); });

}  // namespace
