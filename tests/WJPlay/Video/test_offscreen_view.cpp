// The player's OpenGL view drawing into an offscreen framebuffer (EGL
// surfaceless), read back and compared with what the ffmpeg command line
// makes of the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "SafariRender.h"
#include "TestUtil.h"
#include "FrameBuilder.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const int W = 320, H = 240;

// A picture record from packed I420 bytes, its planes at the given Y stride.
__WJ_PICTURE_S__* picture_from_i420(const Bytes& i420, int w, int h, int y_stride = 0)
{
    __WJ_PICTURE_S__* p = wj_picture_alloc(w, h);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = i420.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(cw) * ch;
    for (int r = 0; r < h; ++r)
        std::memcpy(p->dec.y + size_t(r) * w, y + size_t(r) * w, size_t(w));
    std::memcpy(p->dec.u, u, size_t(cw) * ch);
    std::memcpy(p->dec.v, v, size_t(cw) * ch);
    if (y_stride > w) {
        // Spread the luma rows to a wider stride in a buffer the test owns.
        static Bytes wide;
        wide.assign(size_t(y_stride) * h, 0xEE);
        for (int r = 0; r < h; ++r)
            std::memcpy(&wide[size_t(r) * y_stride], y + size_t(r) * w, size_t(w));
        p->dec.y = wide.data();
        p->dec.y_stride = y_stride;
    }
    return p;
}

Bytes flat_i420(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    const size_t c = size_t((w + 1) / 2) * ((h + 1) / 2);
    Bytes b(size_t(w) * h + 2 * c, y);
    std::memset(b.data() + size_t(w) * h, u, c);
    std::memset(b.data() + size_t(w) * h + c, v, c);
    return b;
}

struct Drawn {
    std::unique_ptr<CSafariRender> render;
    COffscreenTarget* target = nullptr;
};

Drawn make_render(int vw, int vh)
{
    Drawn d;
    std::unique_ptr<COffscreenTarget> t = COffscreenTarget::Create(vw, vh, WJGLProfile::kLegacy);
    d.target = t.get();
    if (t)
        d.render.reset(new CSafariRender(std::move(t), nullptr, nullptr));
    return d;
}

Bytes draw(Drawn& d, __WJ_PICTURE_S__* picture)
{
    bool flag = false;
    EXPECT_EQ(d.render->Update(picture, flag, nullptr), 0);
    d.render->ImplView()->DrawPicture();
    return d.target->ReadPixels();
}

const uint8_t* px(const Bytes& rgba, int vw, int x, int y) { return &rgba[(size_t(y) * vw + x) * 4]; }

class OffscreenView : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!COffscreenTarget::Create(4, 4, WJGLProfile::kLegacy))
            GTEST_SKIP() << "no EGL surfaceless display";
    }
};

TEST_F(OffscreenView, ColourBarsMatchTheReferenceConversionAtEveryStride)
{
    const Bytes yuv = wjkit::ReadFileBytes(wjkit::FixturePath("bars.yuv"));
    const Bytes rgb = wjkit::ReadFileBytes(wjkit::FixturePath("bars.rgb"));
    ASSERT_EQ(rgb.size(), size_t(W) * H * 3);
    // The planes turned into RGB by the view's program, and on a GL without
    // one by the CPU.
    struct Way {
        bool program;
        int stride;
    };
    for (const Way way : {Way{true, W}, Way{true, W + 16}, Way{false, W}, Way{false, W + 16}}) {
        const int stride = way.stride;
        AppleRenderImplView::AllowProgramForTests(way.program);
        Drawn d = make_render(W, H);
        __WJ_PICTURE_S__* p = picture_from_i420(yuv, W, H, stride);
        Bytes out = draw(d, p);
        WJFreePicture(p);
        AppleRenderImplView::AllowProgramForTests(true);
        EXPECT_EQ(d.render->ImplView()->DrewWithProgram(), way.program);
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int diff = std::abs(int(px(out, W, x, y)[c]) - int(rgb[(size_t(y) * W + x) * 3 + c]));
                    worst = std::max(worst, diff);
                    sum += diff;
                }
        EXPECT_LE(worst, 4) << "stride " << stride << (way.program ? " program" : " CPU");
        EXPECT_LT(sum / (W * H * 3), 1.0) << "stride " << stride << (way.program ? " program" : " CPU");
    }
}

struct PadCase {
    int proportion;
    int vw, vh;
    int pad_x, pad_y;  // black columns / rows on each side
};

TEST_F(OffscreenView, ProportionModesPadWithBlack)
{
    const PadCase cases[] = {{1, 400, 240, 40, 0}, {2, 400, 240, 40, 0}, {3, 400, 400, 0, 87}, {0, 400, 240, 0, 0}};
    for (const PadCase& c : cases) {
        Drawn d = make_render(c.vw, c.vh);
        d.render->RenderActualProportion(c.proportion);
        __WJ_PICTURE_S__* p = picture_from_i420(flat_i420(W, H, 180, 128, 128), W, H);
        Bytes out = draw(d, p);
        WJFreePicture(p);
        auto grey = [&](int x, int y) { return px(out, c.vw, x, y)[0] > 150; };
        if (c.pad_x) {
            EXPECT_FALSE(grey(c.pad_x - 1, c.vh / 2)) << c.proportion;
            EXPECT_FALSE(grey(c.vw - c.pad_x, c.vh / 2)) << c.proportion;
        }
        if (c.pad_y) {
            EXPECT_FALSE(grey(c.vw / 2, c.pad_y - 1)) << c.proportion;
            EXPECT_FALSE(grey(c.vw / 2, c.vh - c.pad_y)) << c.proportion;
        }
        EXPECT_TRUE(grey(c.pad_x + 1, c.pad_y + 1)) << c.proportion;
        EXPECT_TRUE(grey(c.vw - c.pad_x - 2, c.vh - c.pad_y - 2)) << c.proportion;
    }
}

TEST_F(OffscreenView, LargePictureInASmallViewKeepsItsColours)
{
    // Scaled down before conversion: the colours are those of a 1:1 draw.
    Drawn small = make_render(160, 90), same = make_render(64, 36);
    __WJ_PICTURE_S__* big = picture_from_i420(flat_i420(1280, 720, 150, 60, 200), 1280, 720);
    __WJ_PICTURE_S__* exact = picture_from_i420(flat_i420(64, 36, 150, 60, 200), 64, 36);
    exact->dec.matrix = WJ_MATRIX_BT709;  // the matrix of the HD picture it stands for
    Bytes a = draw(small, big), b = draw(same, exact);
    WJFreePicture(big);
    WJFreePicture(exact);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(px(a, 160, 80, 45)[c], px(b, 64, 32, 18)[c], 2) << c;
        EXPECT_NEAR(px(a, 160, 1, 1)[c], px(b, 64, 32, 18)[c], 2) << c;
    }
}

TEST_F(OffscreenView, ZoomShowsTheChosenQuarter)
{
    const Bytes yuv = wjkit::ReadFileBytes(wjkit::FixturePath("bars.yuv"));
    const Bytes rgb = wjkit::ReadFileBytes(wjkit::FixturePath("bars.rgb"));
    Drawn d = make_render(W, H);
    __WJ_PICTURE_S__* p = picture_from_i420(yuv, W, H);
    draw(d, p);  // the picture size is known from now on
    d.render->AdjustViewArea(0, W / 2, 0, H / 2);  // cut the right and bottom halves
    Bytes out = draw(d, p);
    WJFreePicture(p);
    // View pixel (x, y) shows picture pixel (x / 2, y / 2); points next to a
    // colour edge of the bars are left out (the scaled picture is filtered).
    auto at = [&](int x, int y, int c) { return int(rgb[(size_t(y) * W + x) * 3 + c]); };
    int checked = 0;
    for (int y = 4; y < H - 4; y += 7)
        for (int x = 4; x < W - 4; x += 9) {
            const int sx = x / 2, sy = y / 2;
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    for (int c = 0; c < 3; ++c)
                        flat = flat && std::abs(at(sx + dx, sy + dy, c) - at(sx, sy, c)) <= 6;
            if (!flat)
                continue;
            ++checked;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(px(out, W, x, y)[c], at(sx, sy, c), 6) << x << "," << y;
        }
    EXPECT_GT(checked, 300);
}

// A zoomed part of a large picture: the view gets that part alone, at most
// at the size it shows it (its edges made even), from the picture's own
// pixels, so a part shown 1:1 is as sharp as the picture, wherever it lies.
TEST_F(OffscreenView, AZoomedPartIsKeptAtTheViewsSizeAndStaysSharp)
{
    const int PW = 1920, PH = 1080, VW = 160, VH = 90;
    // Grey, every pixel unlike its neighbours.
    auto luma = [](int x, int y) { return uint8_t(16 + (x * 37 + y * 91) % 220); };
    Bytes big = flat_i420(PW, PH, 0, 128, 128);
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x)
            big[size_t(y) * PW + size_t(x)] = luma(x, y);
    __WJ_PICTURE_S__* p = picture_from_i420(big, PW, PH);
    struct Zoom {
        int left, top, width, height;
    };
    const Zoom zooms[] = {
        {800, 400, VW, VH},       // 1:1
        {801, 401, VW, VH},       // 1:1 from odd pixels
        {0, 0, VW, VH},           // 1:1 at a corner
        {PW - VW, PH - VH, VW, VH},  // 1:1 at the other
        {333, 517, 2 * VW, 2 * VH},  // shown at half its size
        {1001, 99, VW / 2, VH / 2},  // enlarged twice
        {0, 0, PW, PH / 2},          // the upper half
    };
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(testing::Message() << z.width << "x" << z.height << " at " << z.left << "," << z.top);
        Drawn d = make_render(VW, VH);
        draw(d, p);  // the picture size is known from now on
        d.render->AdjustViewArea(z.left, PW - z.left - z.width, z.top, PH - z.top - z.height);
        Bytes out = draw(d, p);
        int uw = 0, uh = 0;
        d.render->ImplView()->UploadedSize(&uw, &uh);
        EXPECT_LE(uw, std::min(z.width, VW) + 2);
        EXPECT_LE(uh, std::min(z.height, VH) + 2);
        EXPECT_GT(uw, 0);
        if (z.width != VW || z.height != VH)
            continue;
        // Shown 1:1: view pixel (x, y) is picture pixel (left + x, top + y),
        // as the same part drawn alone shows it.
        Bytes part = flat_i420(VW, VH, 0, 128, 128);
        for (int y = 0; y < VH; ++y)
            for (int x = 0; x < VW; ++x)
                part[size_t(y) * VW + size_t(x)] = luma(z.left + x, z.top + y);
        Drawn alone = make_render(VW, VH);
        __WJ_PICTURE_S__* q = picture_from_i420(part, VW, VH);
        q->dec.matrix = WJ_MATRIX_BT709;  // the matrix of the HD picture it comes from
        Bytes want = draw(alone, q);
        WJFreePicture(q);
        int worst = 0;
        for (int y = 0; y < VH; ++y)
            for (int x = 0; x < VW; ++x)
                worst = std::max(worst, std::abs(int(px(out, VW, x, y)[1]) - int(px(want, VW, x, y)[1])));
        EXPECT_LE(worst, 3);
    }
    WJFreePicture(p);
}

struct CallbackSeen {
    int calls = 0;
    void* context = nullptr;
    unsigned w = 0, h = 0, x = 0, y = 0;
};

void on_draw(void* context, unsigned w, unsigned h, void* user, unsigned x, unsigned y)
{
    CallbackSeen* s = static_cast<CallbackSeen*>(user);
    s->calls++;
    s->context = context;
    s->w = w;
    s->h = h;
    s->x = x;
    s->y = y;
}

TEST_F(OffscreenView, DrawCallbackGetsTheContextSizeAndPads)
{
    Drawn d = make_render(400, 240);
    d.render->RenderActualProportion(1);
    CallbackSeen seen;
    d.render->RegisterDrawFun(on_draw, &seen, nullptr);
    __WJ_PICTURE_S__* p = picture_from_i420(flat_i420(W, H, 100, 128, 128), W, H);
    draw(d, p);
    WJFreePicture(p);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(seen.context, nullptr);
    EXPECT_EQ(seen.w, 400u);
    EXPECT_EQ(seen.h, 240u);
    EXPECT_EQ(seen.x, 40u);
    EXPECT_EQ(seen.y, 0u);
}

// Red pixels inside and outside a rectangle given from the lower left corner.
std::pair<int, int> red_inside_outside(const Bytes& out, int vw, int vh, const __osd_info_t& item)
{
    int in = 0, outside = 0;
    for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
            const uint8_t* p = px(out, vw, x, y);
            if (!(p[0] > 170 && p[1] < 110 && p[2] < 110))
                continue;
            const int from_bottom = vh - 1 - y;
            const bool inside = x >= item.left && x < item.right && from_bottom >= item.top && from_bottom < item.bottom;
            (inside ? in : outside)++;
        }
    return {in, outside};
}

TEST_F(OffscreenView, TextsAppearInTheirRectangleInTheirColourAndFollowChanges)
{
    Drawn d = make_render(W, H);
    __osd_info_t item;
    std::memset(&item, 0, sizeof(item));
    std::strcpy(item.font_name, "DejaVu Sans");
    item.font_size = 24;
    item.red = 255;
    item.left = 30;
    item.top = 20;
    item.right = 230;
    item.bottom = 60;
    std::strcpy(item.text, "HELLO");
    d.render->SetOsdString(3, item);
    __WJ_PICTURE_S__* p = picture_from_i420(flat_i420(W, H, 126, 128, 128), W, H);
    Bytes first = draw(d, p);
    std::pair<int, int> counts = red_inside_outside(first, W, H, item);
    EXPECT_GT(counts.first, 50);
    EXPECT_EQ(counts.second, 0);

    // A new text at the same place is shown.
    std::strcpy(item.text, "WORLD!!");
    d.render->SetOsdString(3, item);
    Bytes second = draw(d, p);
    EXPECT_NE(first, second);
    EXPECT_EQ(red_inside_outside(second, W, H, item).second, 0);

    d.render->RemoveOsdstring(3);
    Bytes gone = draw(d, p);
    EXPECT_EQ(red_inside_outside(gone, W, H, item).first, 0);
    WJFreePicture(p);
}

TEST_F(OffscreenView, EmptyPicturesAndViewsAreHarmless)
{
    Drawn d = make_render(W, H);
    __WJ_PICTURE_S__ empty;
    std::memset(&empty, 0, sizeof(empty));
    bool flag = false;
    EXPECT_EQ(d.render->Update(&empty, flag, nullptr), -1);
    d.render->RenderActualProportion(1);
    d.render->ImplView()->DrawPicture();  // nothing received yet
    Bytes out = d.target->ReadPixels();
    EXPECT_EQ(px(out, W, W / 2, H / 2)[0], 0);
    EXPECT_EQ(COffscreenTarget::Create(0, 10, WJGLProfile::kLegacy), nullptr);
}

}  // namespace
