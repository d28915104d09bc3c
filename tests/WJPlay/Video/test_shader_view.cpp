// The GLSL view drawing into an offscreen core 3.2 framebuffer (EGL
// surfaceless), read back: the Y/U/V program, the proportion viewport, the
// view area, the primitives and the picture overlays; an expose or resize
// drawing the last picture again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "shader/AppleRender.h"
#include "shader/wj_png.h"
#include "test_shader_png.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A picture whose columns left of `split` have luma y0 and the others y1,
// neutral chroma; its rows are y_stride bytes apart, the padding bright.
__WJ_PICTURE_S__* two_tone(int w, int h, int split, uint8_t y0, uint8_t y1, int y_stride = 0)
{
    __WJ_PICTURE_S__* p = wj_picture_alloc(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            p->dec.y[size_t(r) * p->dec.y_stride + c] = c < split ? y0 : y1;
    std::memset(p->dec.u, 128, size_t(p->dec.uv_stride) * ((h + 1) / 2));
    std::memset(p->dec.v, 128, size_t(p->dec.uv_stride) * ((h + 1) / 2));
    if (y_stride > w) {
        static Bytes wide;
        wide.assign(size_t(y_stride) * h, 0xFF);
        for (int r = 0; r < h; ++r)
            std::memcpy(&wide[size_t(r) * y_stride], p->dec.y + size_t(r) * p->dec.y_stride, size_t(w));
        p->dec.y = wide.data();
        p->dec.y_stride = y_stride;
    }
    return p;
}

// The grey level a limited-range luma value shows as.
int Shown(int luma)
{
    const int v = static_cast<int>((luma - 16) * 255.0 / 219.0 + 0.5);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

struct PictureDeleter {
    void operator()(__WJ_PICTURE_S__* p) const { WJFreePicture(p); }
};
typedef std::unique_ptr<__WJ_PICTURE_S__, PictureDeleter> Picture;

class ShaderView : public ::testing::Test {
protected:
    void SetUp() override
    {
        wj_png::load_dll(nullptr);
        if (!COffscreenTarget::Create(4, 4, WJGLProfile::kCore32))
            GTEST_SKIP() << "no EGL surfaceless core 3.2 context";
    }

    void Make(int vw, int vh)
    {
        vw_ = vw;
        vh_ = vh;
        std::unique_ptr<COffscreenTarget> t = COffscreenTarget::Create(vw, vh, WJGLProfile::kCore32);
        target_ = t.get();
        render_.reset(new CAppleRender(std::move(t), nullptr, nullptr));
        render_->RegisterSdkwrapperDrawCallback(&ShaderView::OnDraw, this);
    }

    // Draws a picture; `inside` runs in the primitive draw callback.
    Bytes Draw(__WJ_PICTURE_S__* picture, std::function<void()> inside = nullptr)
    {
        inside_ = std::move(inside);
        bool flag = false;
        EXPECT_EQ(render_->Update(picture, flag, nullptr), 0);
        return target_->ReadPixels();
    }

    static void OnDraw(void* context, void* user)
    {
        EXPECT_EQ(context, nullptr);
        ShaderView* self = static_cast<ShaderView*>(user);
        ++self->callbacks_;
        if (self->inside_)
            self->inside_();
    }

    const uint8_t* Px(const Bytes& rgba, int x, int y) const { return &rgba[(size_t(y) * vw_ + x) * 4]; }
    int Red(const Bytes& rgba, int x, int y) const { return Px(rgba, x, y)[0]; }

    std::unique_ptr<CAppleRender> render_;
    COffscreenTarget* target_ = nullptr;
    int vw_ = 0, vh_ = 0;
    int callbacks_ = 0;
    std::function<void()> inside_;
};

TEST_F(ShaderView, YuvProgramHonoursTheLumaStride)
{
    Make(64, 32);
    for (int stride : {64, 96}) {
        SCOPED_TRACE(stride);
        Picture p(two_tone(64, 32, 32, 40, 200, stride));
        const Bytes out = Draw(p.get());
        // Neutral chroma: grey at the luma value expanded from the limited
        // range, on both halves, nothing of the padding.
        for (int y : {0, 16, 31}) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(Px(out, 8, y)[c], Shown(40), 2);
                EXPECT_NEAR(Px(out, 56, y)[c], Shown(200), 2);
            }
        }
    }
    EXPECT_EQ(render_->PictureWidth(), 64);
    EXPECT_EQ(callbacks_, 2);
}

TEST_F(ShaderView, YuvProgramTurnsChromaIntoColour)
{
    Make(16, 16);
    Picture p(two_tone(16, 16, 0, 0, 128));
    // Full V of a small (BT.601) picture: red up, blue untouched, green down
    // by 0.714 of V's limited-range swing.
    std::memset(p->dec.v, 255, size_t(p->dec.uv_stride) * 8);
    const Bytes out = Draw(p.get());
    const double v = (255 - 128) * 255.0 / 224.0;
    EXPECT_NEAR(Px(out, 8, 8)[0], 255, 2);
    EXPECT_NEAR(Px(out, 8, 8)[1], Shown(128) - 0.714 * v, 3);
    EXPECT_NEAR(Px(out, 8, 8)[2], Shown(128), 2);
}

TEST_F(ShaderView, ProportionViewportFollowsThePictureSize)
{
    Make(400, 400);
    render_->RenderActualProportion(1);
    Picture wide(two_tone(1920, 1080, 0, 0, 200));
    Bytes out = Draw(wide.get());
    // 1920 x 1080 in 400 x 400: pads of 87 rows above and below.
    EXPECT_LE(Red(out, 200, 80), 2);
    EXPECT_GT(Red(out, 200, 90), 150);
    EXPECT_GT(Red(out, 200, 310), 150);
    EXPECT_LE(Red(out, 200, 320), 2);
    // A square picture fills the view: the viewport follows the new size.
    Picture square(two_tone(64, 64, 0, 0, 200));
    out = Draw(square.get());
    EXPECT_GT(Red(out, 200, 5), 150);
    EXPECT_GT(Red(out, 200, 395), 150);
}

struct AreaCase {
    const char* name;
    int left, right, top, bottom;  // margins as the player passes them
    uint8_t at_left, at_right;     // expected luma at the view's left and right edge
};

TEST_F(ShaderView, ViewAreaIsReadAsMargins)
{
    // The picture: left half dark, right half bright.
    const AreaCase cases[] = {
        {"no margins: no zoom", 0, 0, 0, 0, 40, 200},
        {"left half cut away", 32, 0, 0, 0, 200, 200},
        {"right half cut away", 0, 32, 0, 0, 40, 40},
        {"middle quarter", 24, 24, 8, 8, 40, 200},
    };
    Make(64, 64);
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p(two_tone(64, 64, 32, 40, 200));
        render_->AdjustViewArea(c.left, c.right, c.top, c.bottom);
        const Bytes out = Draw(p.get());
        EXPECT_NEAR(Red(out, 1, 32), Shown(c.at_left), 3);
        EXPECT_NEAR(Red(out, 62, 32), Shown(c.at_right), 3);
    }
}

TEST_F(ShaderView, PrimitivesDrawOnTheirPixels)
{
    Make(100, 100);
    Picture black(two_tone(16, 16, 0, 0, 0));  // black, give or take one step of chroma rounding
    const wj_color red = {1, 0, 0};
    const wj_rect line = {0.1f, 0.505f, 0.9f, 0.505f};
    const Bytes lines = Draw(black.get(), [&] {
        EXPECT_EQ(render_->SetColor(&red), 0);
        EXPECT_EQ(render_->DrawLine(&line, 1), 0);
    });
    EXPECT_EQ(Red(lines, 50, 50), 255);
    EXPECT_LE(Red(lines, 5, 50), 2);   // before the line's start
    EXPECT_LE(Red(lines, 50, 45), 2);  // off the line

    const wj_rect box = {0.2f, 0.2f, 0.8f, 0.8f};
    const Bytes outline = Draw(black.get(), [&] {
        render_->SetColor(&red);
        EXPECT_EQ(render_->DrawRect(&box, 1), 0);
    });
    EXPECT_LE(Red(outline, 50, 50), 2);  // hollow
    int edge = 0;
    for (int y = 18; y <= 22; ++y)
        edge = std::max(edge, Red(outline, 50, y));
    EXPECT_EQ(edge, 255);

    struct SolidCase {
        float alpha;
        int expected;
    } solids[] = {{1.f, 255}, {0.5f, 128}};
    for (const SolidCase& c : solids) {
        SCOPED_TRACE(c.alpha);
        const Bytes solid = Draw(black.get(), [&] {
            render_->SetColor(&red);
            EXPECT_EQ(render_->DrawSolidRect(&box, 1, c.alpha), 0);
        });
        EXPECT_NEAR(Red(solid, 50, 50), c.expected, 2);
        EXPECT_LE(Red(solid, 10, 10), 2);
    }
}

TEST_F(ShaderView, PrimitivesAreRefusedOutsideTheCallbackAndBeyondTheStore)
{
    Make(32, 32);
    Picture black(two_tone(16, 16, 0, 0, 0));  // black, give or take one step of chroma rounding
    std::vector<wj_rect> many(65, wj_rect{0, 0, 1, 1});
    const wj_color red = {1, 0, 0};
    // Outside the callback: nothing is current here.
    EXPECT_EQ(render_->SetColor(&red), -1);
    EXPECT_EQ(render_->DrawLine(many.data(), 1), -1);
    EXPECT_EQ(render_->DrawSolidRect(many.data(), 1, 1.f), -1);
    EXPECT_EQ(render_->DrawPicture(1, many.data(), 1.f), -1);
    Draw(black.get(), [&] {
        EXPECT_EQ(render_->DrawLine(many.data(), 64), 0);
        EXPECT_EQ(render_->DrawLine(many.data(), 65), -1);
        EXPECT_EQ(render_->DrawRect(many.data(), 33), -1);
        EXPECT_EQ(render_->DrawSolidRect(many.data(), 33, 1.f), -1);
        EXPECT_EQ(render_->DrawRect(many.data(), -1), -1);
        EXPECT_EQ(render_->DrawLine(nullptr, 2), -1);
        EXPECT_EQ(render_->DrawHollowCircle(many.data(), 1), -1);
        EXPECT_EQ(render_->DrawText("x", many.data()), -1);
    });
}

TEST_F(ShaderView, OverlaysHonourTheirAlphaAndTheCallersAlpha)
{
    Make(100, 100);
    Picture black(two_tone(16, 16, 0, 0, 0));  // black, give or take one step of chroma rounding
    // Left half opaque white, right half fully transparent.
    wjtest::PngSpec spec{8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            spec.samples.insert(spec.samples.end(), {255, 255, 255, uint8_t(x < 4 ? 255 : 0)});
    const Bytes png = wjtest::WritePng(spec);
    const int slot = render_->UploadPictureFromMemory(reinterpret_cast<const char*>(png.data()), int(png.size()));
    ASSERT_EQ(slot, 1);
    const Bytes rgb = wjtest::WritePng(wjtest::PngSpec{2, 2, PNG_COLOR_TYPE_RGB, 8, false,
                                                        Bytes(12, 255), {}, {}});
    const int rgb_slot = render_->UploadPictureFromMemory(reinterpret_cast<const char*>(rgb.data()), int(rgb.size()));
    const char junk[] = "junk";
    const int junk_slot = render_->UploadPictureFromMemory(junk, sizeof(junk));

    const wj_rect where = {0.f, 0.f, 1.f, 1.f};
    struct AlphaCase {
        float alpha;
        int opaque_half;
    } cases[] = {{0.5f, 128}, {0.5f, 128}, {1.f, 255}, {0.25f, 64}};
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.alpha);
        const Bytes out = Draw(black.get(), [&] { EXPECT_EQ(render_->DrawPicture(slot, &where, c.alpha), 0); });
        EXPECT_NEAR(Red(out, 20, 50), c.opaque_half, 2);
        EXPECT_LE(Red(out, 80, 50), 2);
    }
    // A picture without alpha fades with the caller's alpha as well.
    const Bytes faded = Draw(black.get(), [&] { EXPECT_EQ(render_->DrawPicture(rgb_slot, &where, 0.5f), 0); });
    EXPECT_NEAR(Red(faded, 50, 50), 128, 2);

    Draw(black.get(), [&] {
        EXPECT_EQ(render_->DrawPicture(0, &where, 1.f), -1);
        EXPECT_EQ(render_->DrawPicture(24, &where, 1.f), -1);
        EXPECT_EQ(render_->DrawPicture(junk_slot, &where, 1.f), -1);
        EXPECT_EQ(render_->DrawPicture(7, &where, 1.f), -1);  // empty slot
    });

    // Deleted and filled again with another picture: the new one is shown.
    ASSERT_EQ(render_->DeletePicture(slot), 0);
    const Bytes green = wjtest::FlatRgbaPng(4, 4, 0, 255, 0, 255);
    ASSERT_EQ(render_->UploadPictureFromMemory(reinterpret_cast<const char*>(green.data()), int(green.size())), slot);
    const Bytes out = Draw(black.get(), [&] { render_->DrawPicture(slot, &where, 1.f); });
    EXPECT_EQ(Px(out, 20, 50)[1], 255);
    EXPECT_LE(Red(out, 20, 50), 2);
}

// An offscreen target whose size changes as a window's does: the view draws
// into the lower left part of the framebuffer.
class ResizableTarget : public CGLTarget {
public:
    explicit ResizableTarget(std::unique_ptr<COffscreenTarget> inner)
        : inner_(std::move(inner)), width_(inner_->Width()), height_(inner_->Height())
    {
    }
    bool Lock() override { return inner_->Lock(); }
    void Unlock() override { inner_->Unlock(); }
    void Present() override { inner_->Present(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Resize(int width, int height)
    {
        width_ = width;
        height_ = height;
    }

private:
    std::unique_ptr<COffscreenTarget> inner_;
    std::atomic<int> width_;
    std::atomic<int> height_;
};

// Draws the last picture again as the UI loop does after an expose.
class ShaderViewExpose : public ShaderView {
protected:
    void MakeResizable(int vw, int vh)
    {
        vw_ = vw;
        vh_ = vh;
        std::unique_ptr<COffscreenTarget> inner = COffscreenTarget::Create(vw, vh, WJGLProfile::kCore32);
        target_ = inner.get();
        auto resizable = std::make_unique<ResizableTarget>(std::move(inner));
        resizable_ = resizable.get();
        render_.reset(new CAppleRender(std::move(resizable), nullptr, nullptr));
        render_->RegisterSdkwrapperDrawCallback(&ShaderView::OnDraw, this);
    }

    // What a window's back buffer holds after an expose: anything, here blue.
    void FillBlue()
    {
        ASSERT_TRUE(target_->Lock());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        target_->Present();
        target_->Unlock();
    }

    // The UI loop's redraw after an expose or a resize, read back.
    Bytes Exposed(MacRenderImplView* view)
    {
        view->DrawOnUILoop();
        return target_->ReadPixels();
    }

    // The primitives and an overlay, drawn by whichever render is drawing.
    void Decorate()
    {
        CBaseRender* r = CBaseRender::DrawingOnThisThread();
        ASSERT_NE(r, nullptr);
        const wj_color red = {1, 0, 0};
        const wj_rect box = {0.05f, 0.05f, 0.3f, 0.3f};
        const wj_rect corner = {0.6f, 0.6f, 0.9f, 0.9f};
        EXPECT_EQ(r->SetColor(&red), 0);
        EXPECT_EQ(r->DrawSolidRect(&box, 1, 1.f), 0);
        EXPECT_EQ(r->DrawPicture(overlay_, &corner, 0.5f), 0);
    }

    int UploadGreen(CBaseRender& r)
    {
        const Bytes green = wjtest::FlatRgbaPng(4, 4, 0, 255, 0, 255);
        return r.UploadPictureFromMemory(reinterpret_cast<const char*>(green.data()), int(green.size()));
    }

    static int MaxDifference(const Bytes& a, const Bytes& b)
    {
        int worst = a.size() == b.size() ? 0 : 256;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    }

    bool IsBlue(const Bytes& rgba, int x, int y) const
    {
        const uint8_t* p = Px(rgba, x, y);
        return p[0] == 0 && p[1] == 0 && p[2] == 255;
    }

    ResizableTarget* resizable_ = nullptr;
    int overlay_ = 0;
};

struct ExposeCase {
    const char* name;
    int proportion;
    int margins[4];  // left, right, top, bottom as the player passes them
};

TEST_F(ShaderViewExpose, ExposeDrawsTheLastPictureAgainAsTheFrameDrewIt)
{
    const ExposeCase cases[] = {
        {"whole view", 0, {0, 0, 0, 0}},
        {"proportion pads", 1, {0, 0, 0, 0}},
        {"view area", 0, {64, 0, 8, 8}},
    };
    for (const ExposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeResizable(100, 100);
        overlay_ = UploadGreen(*render_);
        ASSERT_GT(overlay_, 0);
        render_->RenderActualProportion(c.proportion);
        render_->AdjustViewArea(c.margins[0], c.margins[1], c.margins[2], c.margins[3]);
        Picture p(two_tone(128, 64, 64, 40, 200));
        const Bytes drawn = Draw(p.get(), [&] { Decorate(); });
        ASSERT_EQ(callbacks_, 1);
        ASSERT_FALSE(IsBlue(drawn, 50, 50));

        FillBlue();
        ASSERT_TRUE(IsBlue(target_->ReadPixels(), 50, 50));
        const Bytes exposed = Exposed(render_->ImplView());
        EXPECT_LE(MaxDifference(drawn, exposed), 1);
        EXPECT_EQ(callbacks_, 2);
        callbacks_ = 0;
    }
}

TEST_F(ShaderViewExpose, ResizeDrawsTheLastPictureAsAFrameAtTheNewSize)
{
    // A wide picture in proportion mode: pads at 100 x 100, none at 100 x 50.
    MakeResizable(100, 100);
    overlay_ = UploadGreen(*render_);
    render_->RenderActualProportion(1);
    Picture p(two_tone(128, 64, 64, 40, 200));
    inside_ = [&] { Decorate(); };
    Draw(p.get(), inside_);

    resizable_->Resize(100, 50);
    FillBlue();
    const Bytes resized = Exposed(render_->ImplView());

    // The same picture drawn by a frame into a view of that size.
    CAppleRender reference(COffscreenTarget::Create(100, 50, WJGLProfile::kCore32), nullptr, nullptr);
    ASSERT_EQ(UploadGreen(reference), overlay_);
    reference.RenderActualProportion(1);
    reference.RegisterSdkwrapperDrawCallback(&ShaderView::OnDraw, this);
    bool flag = false;
    ASSERT_EQ(reference.Update(p.get(), flag, nullptr), 0);
    const Bytes expected = static_cast<COffscreenTarget*>(reference.ImplView()->Target())->ReadPixels();

    // The resized view is the framebuffer's lower half (rows top to bottom).
    const Bytes lower(resized.begin() + long(resized.size() / 2), resized.end());
    EXPECT_LE(MaxDifference(lower, expected), 1);
    EXPECT_GT(Red(lower, 50, 2), 30);  // no pad left over from the old size
}

TEST_F(ShaderViewExpose, NothingIsDrawnWithoutAPictureToShow)
{
    struct FlatStage : IMacFisheyeStage {
        int Init(int) override { return 0; }
        int SetMode(int) override { return 0; }
        int Draw(const WJFisheyeFrame&) override
        {
            glClearColor(0, 1, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            return 0;
        }
        int Control(_FISH_CONTROL_REQ_S_*) override { return -1; }
    };
    MacRenderImplView::SetFisheyeFactory([]() -> std::unique_ptr<IMacFisheyeStage> {
        return std::make_unique<FlatStage>();
    });
    struct FactoryReset {
        ~FactoryReset() { MacRenderImplView::SetFisheyeFactory(nullptr); }
    } reset;

    Picture p(two_tone(64, 64, 0, 0, 200));
    struct GoneCase {
        const char* name;
        std::function<std::shared_ptr<MacRenderImplView>()> prepare;  // the view the UI loop holds
    } cases[] = {
        {"no picture yet", [&] { return render_->ImplView()->shared_from_this(); }},
        {"a picture only the fisheye correction shows",
         [&] {
             Draw(p.get());
             EXPECT_EQ(render_->FishSetMode(static_cast<wjFISHEYE_COMB_TYPE_E>(1)), 0);
             Draw(p.get());
             return render_->ImplView()->shared_from_this();
         }},
        {"the render went while the UI loop held its view",
         [&] {
             Draw(p.get());
             std::shared_ptr<MacRenderImplView> held = render_->ImplView()->shared_from_this();
             render_.reset();
             return held;
         }},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeResizable(64, 64);
        std::shared_ptr<MacRenderImplView> view = c.prepare();
        const int callbacks = callbacks_;
        FillBlue();
        EXPECT_TRUE(IsBlue(Exposed(view.get()), 32, 32));
        EXPECT_EQ(callbacks_, callbacks);
    }
}

}  // namespace
