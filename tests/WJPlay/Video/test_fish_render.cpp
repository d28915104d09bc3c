// Fisheye drawing into an offscreen core-profile context (EGL surfaceless):
// a generated fisheye picture dewarped into the views of several types, read
// back and looked at.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "SafariRender.h"
#include "WJTiming.h"
#include "fisheye/FishCorrect.h"
#include "fisheye/FishEyeApi.h"
#include "fisheye/FishEyeCtrl.h"
#include "fisheye/FishMacStage.h"
#include "fisheye/FishModel.h"
#include "linux/GLTarget.h"

namespace {

typedef std::vector<uint8_t> Bytes;
const int W = 240, H = 240;  // the window
const int P = 256;           // the fisheye picture

// The description of packed I420 planes of a w x h picture.
wjIMAGE_S planes_image(Bytes& y, Bytes& u, Bytes& v, int w, int h)
{
    wjIMAGE_S img;
    std::memset(&img, 0, sizeof(img));
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    for (int k = 0; k < 3; ++k) {
        img.pu8Data[k] = planes[k];
        img.s32Width[k] = img.s32Stride[k] = k ? (w + 1) / 2 : w;
        img.s32Height[k] = k ? (h + 1) / 2 : h;
    }
    return img;
}

// A fisheye picture: a disc whose colour turns with the angle around the
// centre and brightens toward the rim, black outside. `grey` makes the disc
// plain grey.
struct FishPicture {
    Bytes y, u, v;
    explicit FishPicture(bool grey = false)
        : y(size_t(P) * P, 0), u(size_t(P / 2) * (P / 2), 128), v(size_t(P / 2) * (P / 2), 128)
    {
        for (int r = 0; r < P; ++r)
            for (int c = 0; c < P; ++c) {
                const double dx = c + 0.5 - P / 2.0, dy = r + 0.5 - P / 2.0, d = std::hypot(dx, dy) / (P / 2.0);
                if (d <= 1)
                    y[size_t(r) * P + c] = grey ? 128 : uint8_t(110 + 60 * d);
            }
        for (int r = 0; r < P / 2; ++r)
            for (int c = 0; c < P / 2; ++c) {
                const double dx = c + 0.5 - P / 4.0, dy = r + 0.5 - P / 4.0;
                if (grey || std::hypot(dx, dy) > P / 4.0)
                    continue;
                const double a = std::atan2(dy, dx);
                u[size_t(r) * (P / 2) + c] = uint8_t(128 + 90 * std::cos(a));
                v[size_t(r) * (P / 2) + c] = uint8_t(128 + 90 * std::sin(a));
            }
    }
    wjIMAGE_S image() { return planes_image(y, u, v, P, P); }
};

struct Rgb {
    double r = 0, g = 0, b = 0;
    double dist(const Rgb& o) const { return std::fabs(r - o.r) + std::fabs(g - o.g) + std::fabs(b - o.b); }
};

// Pixels are RGBA rows top to bottom; rectangles are in window fractions
// with the origin at the lower left, like the viewports.
Rgb mean(const Bytes& px, double x, double y, double w, double h)
{
    const int x0 = int(x * W), x1 = int((x + w) * W), y0 = int((1 - y - h) * H), y1 = int((1 - y) * H);
    Rgb m;
    int n = 0;
    for (int r = std::max(y0, 0); r < std::min(y1, H); ++r)
        for (int c = std::max(x0, 0); c < std::min(x1, W); ++c) {
            const uint8_t* p = &px[(size_t(r) * W + c) * 4];
            m.r += p[0];
            m.g += p[1];
            m.b += p[2];
            ++n;
        }
    if (n) {
        m.r /= n;
        m.g /= n;
        m.b /= n;
    }
    return m;
}

int saturated_pixels(const Bytes& px)
{
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        const int hi = std::max({px[i], px[i + 1], px[i + 2]}), lo = std::min({px[i], px[i + 1], px[i + 2]});
        if (hi - lo > 150)
            ++n;
    }
    return n;
}

// LeakSanitizer's tracer dies of a signal while it stops this program's
// threads at exit (Mesa's rendering threads are among them), after every
// test passed; leak checking is left to the other programs.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

class FishRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        wj_timing_reset();
        target = COffscreenTarget::Create(W, H, WJGLProfile::kCore32);
        if (!target)
            GTEST_SKIP() << "no EGL surfaceless display with a core profile";
        now.tv_sec = 1000;
        now.tv_usec = 0;
        fc.reset(new CFishCorrect());
        fc->SetClock([this] { return now; });
        ASSERT_TRUE(target->Lock());
        wjFISH_INTRIC_PARA_S intrinsic = {{1, 1, 1, 0}, 0};
        built = fc->fishCorrectInit(&intrinsic, 41);
        target->Unlock();
        ASSERT_TRUE(built);
    }
    void TearDown() override
    {
        if (target && target->Lock()) {
            fc.reset();
            // The correction no longer waits for its drawing: let the
            // driver's threads finish before the process's leak check
            // stops them.
            glFinish();
            target->Unlock();
        }
        target.reset();
        wj_timing_reset();
    }
    Bytes draw(FishPicture& pic, wjFISH_OUT_INFO_S* out = nullptr)
    {
        EXPECT_TRUE(target->Lock());
        wjIMAGE_S in = pic.image();
        wjFISH_RENDER_RANGE_S range = {0, 0, W, H};
        EXPECT_TRUE(fc->fishCorrect(&in, out, &range));
        target->Unlock();
        return target->ReadPixels();
    }
    std::unique_ptr<COffscreenTarget> target;
    std::unique_ptr<CFishCorrect> fc;
    struct timeval now;
    bool built = false;
};

}  // namespace

TEST_F(FishRender, EveryViewportOfEveryLayoutShowsPicture)
{
    FishPicture pic;
    for (int type : {5, 6, 8, 9, 10, 11, 12, 18, 28, 29, 30, 36, 1, 2, 3, 4, 27}) {
        ASSERT_TRUE(fc->fishSetMode(type));
        const Bytes px = draw(pic);
        wjFISHEYE_ATTR_S a;
        ASSERT_TRUE(fc->fishGetParam(&a));
        for (int i = 0; i < a.u8ChnNum; ++i) {
            const wjFISHEYE_VIEW_S& v = a.astView[i];
            // The middle half of the viewport, away from seams and rims.
            const Rgb m = mean(px, v.fViewX + v.fViewW / 4, v.fViewY + v.fViewH / 4, v.fViewW / 2, v.fViewH / 2);
            EXPECT_GT(m.r + m.g + m.b, 120) << "type " << type << " view " << i << " (model " << v.s32Model << ")";
        }
    }
}

TEST_F(FishRender, SelectedViewFillsTheWindow)
{
    FishPicture pic;
    ASSERT_TRUE(fc->fishSetMode(6));
    const Bytes all = draw(pic);
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fc->fishGetParam(&a));
    Rgb quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = mean(all, a.astView[i].fViewX, a.astView[i].fViewY, 0.5, 0.5);
    a.astView[2].bSelect = 1;
    ASSERT_TRUE(fc->fishSetParam(a));
    const Bytes alone = draw(pic);
    const Rgb whole = mean(alone, 0, 0, 1, 1);
    // The window shows what view 2 showed, and shows it everywhere.
    for (int i : {0, 1, 3})
        EXPECT_LT(whole.dist(quad[2]), whole.dist(quad[i])) << "view " << i;
    for (int i = 0; i < 4; ++i) {
        const Rgb part = mean(alone, (i % 2) * 0.5 + 0.1, (i / 2) * 0.5 + 0.1, 0.3, 0.3);
        EXPECT_GT(part.r + part.g + part.b, 120) << "quarter " << i;
    }
}

TEST_F(FishRender, TypeZeroDrawsThePlainPicture)
{
    FishPicture pic;
    ASSERT_TRUE(fc->fishSetMode(0));
    const Bytes px = draw(pic);
    // Corners are outside the disc (black), the centre inside; left and
    // right of the disc carry the picture's colours of those sides.
    const Rgb corner = mean(px, 0, 0, 0.05, 0.05), centre = mean(px, 0.45, 0.45, 0.1, 0.1);
    EXPECT_LT(corner.r + corner.g + corner.b, 30);
    EXPECT_GT(centre.r + centre.g + centre.b, 200);
    const Rgb left = mean(px, 0.1, 0.45, 0.1, 0.1), right = mean(px, 0.8, 0.45, 0.1, 0.1);
    // Angle pi at the left: U low, V about neutral -> yellowish; angle 0 at the right: U high -> blue.
    EXPECT_GT(right.b, left.b + 60);
    EXPECT_GT(left.g, right.g);
}

TEST_F(FishRender, OutlinesShowAfterAPressAndVanishTenSecondsLater)
{
    FishPicture grey(true);
    ASSERT_TRUE(fc->fishSetMode(11));  // three model-0 views and the whole picture
    EXPECT_EQ(saturated_pixels(draw(grey)), 0) << "a grey picture has no strong colours";
    fc->fishSetRenderRange(wjFISH_RENDER_RANGE_S{0, 0, W, H});
    fc->Ctrl()->mousePressEvent([] {
        wjFISHEYE_CTRL_INFO_S i;
        std::memset(&i, 0, sizeof(i));
        i.fWinWidth = W;
        i.fWinHeight = H;
        i.fX = W / 4.f;
        i.fY = H * 3 / 4.f;  // view 0
        return i;
    }());
    fc->Ctrl()->mouseReleaseEvent();
    EXPECT_GT(saturated_pixels(draw(grey)), 50);
    now.tv_sec += 9;
    EXPECT_GT(saturated_pixels(draw(grey)), 50);
    now.tv_sec += 2;
    EXPECT_EQ(saturated_pixels(draw(grey)), 0);
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fc->fishGetParam(&a));
    EXPECT_FALSE(a.bShowRange);
}

TEST_F(FishRender, SnapshotReadBackIsOwnedByTheCorrection)
{
    FishPicture pic;
    ASSERT_TRUE(fc->fishSetMode(6));
    wjFISH_OUT_INFO_S out;
    std::memset(&out, 0, sizeof(out));
    out.bSnapshot = 1;
    const Bytes px = draw(pic, &out);
    const wjIMAGE_S& img = out.astImage[0];
    ASSERT_NE(img.pu8Data[0], nullptr);
    EXPECT_EQ(img.s32Width[0], W);
    EXPECT_EQ(img.s32Height[0], H);
    EXPECT_EQ(img.s32Stride[0] % 4, 0);
    // The bytes stay readable after the frame, and are the window's pixels in BGR.
    for (int y : {10, H / 2, H - 10})
        for (int x : {10, W / 2, W - 10}) {
            const uint8_t* bgr = img.pu8Data[0] + size_t(y) * img.s32Stride[0] + size_t(x) * 3;
            const uint8_t* rgba = &px[(size_t(y) * W + x) * 4];
            EXPECT_NEAR(bgr[0], rgba[2], 1);
            EXPECT_NEAR(bgr[1], rgba[1], 1);
            EXPECT_NEAR(bgr[2], rgba[0], 1);
        }
}

TEST_F(FishRender, ExplicitPlaneTexturesAreSampled)
{
    // Textures made by the caller (not the correction's own) are drawn.
    FishPicture pic;
    ASSERT_TRUE(target->Lock());
    GLuint tex[3];
    glGenTextures(3, tex);
    const Bytes* planes[3] = {&pic.y, &pic.u, &pic.v};
    for (int k = 0; k < 3; ++k) {
        const int s = k ? P / 2 : P;
        glBindTexture(GL_TEXTURE_2D, tex[k]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, s, s, 0, GL_RED, GL_UNSIGNED_BYTE, planes[k]->data());
    }
    target->Unlock();
    ASSERT_TRUE(fc->fishSetMode(0));
    const Bytes fromMemory = draw(pic);
    ASSERT_TRUE(target->Lock());
    wjIMAGE_S in;
    std::memset(&in, 0, sizeof(in));
    for (int k = 0; k < 3; ++k)
        in.u32Texture[k] = tex[k];
    wjFISH_RENDER_RANGE_S range = {0, 0, W, H};
    // The correction's own textures are emptied first, so only the given ones can show the picture.
    FishPicture black;
    std::fill(black.y.begin(), black.y.end(), 0);
    wjIMAGE_S blank = black.image();
    fc->fishCorrect(&blank, nullptr, &range);
    fc->fishCorrect(&in, nullptr, &range);
    glDeleteTextures(3, tex);
    target->Unlock();
    const Bytes fromTextures = target->ReadPixels();
    const Rgb a = mean(fromMemory, 0.3, 0.3, 0.4, 0.4), b = mean(fromTextures, 0.3, 0.3, 0.4, 0.4);
    EXPECT_LT(a.dist(b), 6);
    EXPECT_GT(b.r + b.g + b.b, 200);
}

TEST(FishView, FisheyeRenderDrawsPlainUntilATypeIsSetThenDewarps)
{
    std::unique_ptr<COffscreenTarget> t = COffscreenTarget::Create(W, H, WJGLProfile::kCore32);
    if (!t)
        GTEST_SKIP() << "no EGL surfaceless display with a core profile";
    COffscreenTarget* target = t.get();
    CSafariRender render(std::move(t), true, nullptr, nullptr);
    ASSERT_NE(render.FishView(), nullptr);
    EXPECT_EQ(render.FishControl(nullptr), -1) << "no correction yet";

    FishPicture pic;
    __WJ_PICTURE_S__* p = wj_picture_alloc(P, P);
    ASSERT_NE(p, nullptr);
    for (int r = 0; r < P; ++r)
        std::memcpy(p->dec.y + size_t(r) * p->dec.y_stride, &pic.y[size_t(r) * P], P);
    for (int r = 0; r < P / 2; ++r) {
        std::memcpy(p->dec.u + size_t(r) * p->dec.uv_stride, &pic.u[size_t(r) * (P / 2)], P / 2);
        std::memcpy(p->dec.v + size_t(r) * p->dec.uv_stride, &pic.v[size_t(r) * (P / 2)], P / 2);
    }
    bool flag = false;
    ASSERT_EQ(render.Update(p, flag, nullptr), 0);
    Bytes px = target->ReadPixels();
    const Rgb corner = mean(px, 0, 0, 0.05, 0.05);
    EXPECT_LT(corner.r + corner.g + corner.b, 30) << "the plain picture: black outside the disc";

    ASSERT_EQ(render.FishSetMode(6), 0);
    ASSERT_NE(render.FishView()->FishHandle(), nullptr);
    ASSERT_EQ(render.Update(p, flag, nullptr), 0);
    px = target->ReadPixels();
    for (int i = 0; i < 4; ++i) {
        const Rgb m = mean(px, (i % 2) * 0.5 + 0.15, (i / 2) * 0.5 + 0.15, 0.2, 0.2);
        EXPECT_GT(m.r + m.g + m.b, 120) << "view " << i;
    }
    _FISH_CONTROL_REQ_S_ req;
    std::memset(&req, 0, sizeof(req));
    req.s32ReqType = WJ_FISH_REQ_MOUSE;
    req.unReq.stMouse.s32Event = WJ_FISH_MOUSE_DOUBLE;
    req.unReq.stMouse.fX = 0.75f;
    req.unReq.stMouse.fY = 0.75f;  // lower right: view 1
    EXPECT_EQ(render.FishControl(&req), 1);
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fishEyeGetParam(render.FishView()->FishHandle(), &a));
    EXPECT_TRUE(a.astView[1].bSelect);
    WJFreePicture(p);
}

TEST_F(FishRender, GlslViewStageDewarpsTheViewsTextures)
{
    FishPicture pic;
    ASSERT_TRUE(target->Lock());
    GLuint tex[3];
    glGenTextures(3, tex);
    const Bytes* planes[3] = {&pic.y, &pic.u, &pic.v};
    for (int k = 0; k < 3; ++k) {
        const int s = k ? P / 2 : P;
        glBindTexture(GL_TEXTURE_2D, tex[k]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, s, s, 0, GL_RED, GL_UNSIGNED_BYTE, planes[k]->data());
    }
    std::unique_ptr<IMacFisheyeStage> stage = WJFishMakeMacStage();
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->Init(6), 0);
    const WJFisheyeFrame frame = {nullptr, {tex[0], tex[1], tex[2]}, W, H};
    EXPECT_EQ(stage->Draw(frame), 0);
    target->Unlock();
    const Bytes px = target->ReadPixels();
    for (int i = 0; i < 4; ++i) {
        const Rgb m = mean(px, (i % 2) * 0.5 + 0.15, (i / 2) * 0.5 + 0.15, 0.2, 0.2);
        EXPECT_GT(m.r + m.g + m.b, 120) << "view " << i;
    }
    _FISH_CONTROL_REQ_S_ req;
    std::memset(&req, 0, sizeof(req));
    req.s32ReqType = 7;
    EXPECT_EQ(stage->Control(&req), -1);
    ASSERT_TRUE(target->Lock());
    stage.reset();
    glDeleteTextures(3, tex);
    target->Unlock();
}

namespace {

// A grey fisheye disc of the largest size centred in a w x h picture, black
// around it.
struct DiscPicture {
    int w, h;
    Bytes y, u, v;
    DiscPicture(int width, int height)
        : w(width), h(height), y(size_t(w) * h, 16), u(size_t((w + 1) / 2) * ((h + 1) / 2), 128), v(u)
    {
        const double radius = std::min(w, h) / 2.0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                if (std::hypot(c + 0.5 - w / 2.0, r + 0.5 - h / 2.0) <= radius)
                    y[size_t(r) * w + c] = 180;
    }
    wjIMAGE_S image() { return planes_image(y, u, v, w, h); }
};

// Lit pixels along the middle row and the middle column of a rectangle of
// a TW x TH RGBA read-back (rows top to bottom; rectangle in window
// fractions from the lower left).
void lit_extent(const Bytes& px, int tw, int th, double x, double y, double w, double h, int* across, int* down)
{
    const int x0 = int(x * tw), x1 = int((x + w) * tw), y0 = int((1 - y - h) * th), y1 = int((1 - y) * th);
    const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    auto lit = [&](int c, int r) {
        const uint8_t* p = &px[(size_t(r) * tw + c) * 4];
        return p[0] + p[1] + p[2] > 3 * 60;
    };
    *across = *down = 0;
    for (int c = std::max(x0, 0); c < std::min(x1, tw); ++c)
        *across += lit(c, my);
    for (int r = std::max(y0, 0); r < std::min(y1, th); ++r)
        *down += lit(mx, r);
}

}  // namespace

TEST(FishShape, WholePictureViewIsRoundInAWideWindowAndFromAWidePicture)
{
    const int TW = 320, TH = 180;  // 16:9: each view of four is 160 x 90
    std::unique_ptr<COffscreenTarget> target = COffscreenTarget::Create(TW, TH, WJGLProfile::kCore32);
    if (!target)
        GTEST_SKIP() << "no EGL surfaceless display with a core profile";
    struct Case {
        int type;  // three model-0 views and the whole picture, by mount mode
        int pw, ph;
    } cases[] = {{11, 256, 256}, {11, 320, 240}, {23, 320, 240}, {31, 256, 256}, {39, 240, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " picture " << c.pw << "x" << c.ph);
        ASSERT_TRUE(target->Lock());
        std::unique_ptr<CFishCorrect> fc(new CFishCorrect());
        wjFISH_INTRIC_PARA_S intrinsic = {{1, 1, 1, 0}, 0};
        ASSERT_TRUE(fc->fishCorrectInit(&intrinsic, c.type));
        ASSERT_TRUE(fc->fishSetMode(c.type));
        DiscPicture pic(c.pw, c.ph);
        wjIMAGE_S in = pic.image();
        wjFISH_RENDER_RANGE_S range = {0, 0, TW, TH};
        EXPECT_TRUE(fc->fishCorrect(&in, nullptr, &range));
        target->Unlock();
        const Bytes px = target->ReadPixels();
        wjFISHEYE_ATTR_S a;
        ASSERT_TRUE(fc->fishGetParam(&a));
        int whole = -1;
        for (int i = 0; i < a.u8ChnNum; ++i)
            if (a.astView[i].s32Model == 5)
                whole = i;
        ASSERT_GE(whole, 0);
        const wjFISHEYE_VIEW_S& v = a.astView[whole];
        int across = 0, down = 0;
        lit_extent(px, TW, TH, v.fViewX, v.fViewY, v.fViewW, v.fViewH, &across, &down);
        EXPECT_GT(down, TH / 2 * 0.8) << "the disc fills the view's height";
        EXPECT_NEAR(double(across) / down, 1.0, 0.08) << across << " x " << down;
        ASSERT_TRUE(target->Lock());
        fc.reset();
        target->Unlock();
    }
}

namespace {

// A fisheye picture in four coloured sectors around the centre (red, green,
// blue, yellow, a quarter turn each, starting at the right and turning
// counter-clockwise on screen), grey near the centre, black outside.
struct SectorPicture {
    Bytes y, u, v;
    SectorPicture() : y(size_t(P) * P, 16), u(size_t(P / 2) * (P / 2), 128), v(u)
    {
        // Limited-range BT.601 red, green, blue, yellow.
        const uint8_t yuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
        for (int r = 0; r < P; ++r)
            for (int c = 0; c < P; ++c) {
                const double dx = c + 0.5 - P / 2.0, dy = P / 2.0 - (r + 0.5), d = std::hypot(dx, dy) / (P / 2.0);
                if (d > 1)
                    continue;
                if (d < 0.1) {
                    y[size_t(r) * P + c] = 128;
                    continue;
                }
                const int s = Sector(dx, dy);
                y[size_t(r) * P + c] = yuv[s][0];
                if (r % 2 == 0 && c % 2 == 0) {
                    u[size_t(r / 2) * (P / 2) + c / 2] = yuv[s][1];
                    v[size_t(r / 2) * (P / 2) + c / 2] = yuv[s][2];
                }
            }
    }
    static int Sector(double dx, double dy)
    {
        const double a = std::atan2(dy, dx) * 180 / M_PI;  // -180..180, 0 at the right
        return int(std::floor(std::fmod(a + 360, 360) / 90));
    }
    wjIMAGE_S image() { return planes_image(y, u, v, P, P); }
};

// Which sector colour a mean colour is (-1 for none).
int sector_of(const Rgb& m)
{
    const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    int best = -1;
    double best_d = 200;
    for (int i = 0; i < 4; ++i)
        if (m.dist(colours[i]) < best_d) {
            best_d = m.dist(colours[i]);
            best = i;
        }
    return best;
}

}  // namespace

TEST_F(FishRender, EachViewShowsTheSectorItLooksAtAndFollowsItsPanAndTilt)
{
    SectorPicture pic;
    auto draw_sectors = [&](int* seen, wjFISHEYE_ATTR_S* a) {
        ASSERT_TRUE(target->Lock());
        wjIMAGE_S in = pic.image();
        wjFISH_RENDER_RANGE_S range = {0, 0, W, H};
        EXPECT_TRUE(fc->fishCorrect(&in, nullptr, &range));
        target->Unlock();
        const Bytes px = target->ReadPixels();
        ASSERT_TRUE(fc->fishGetParam(a));
        for (int i = 0; i < a->u8ChnNum && i < 4; ++i) {
            const wjFISHEYE_VIEW_S& v = a->astView[i];
            seen[i] = sector_of(mean(px, v.fViewX + v.fViewW * 0.4, v.fViewY + v.fViewH * 0.4, v.fViewW * 0.2,
                                     v.fViewH * 0.2));
        }
    };
    // Four model-0 views in each mount mode: floor, ceiling, and the two walls.
    for (int type : {6, 18, 28, 36}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        ASSERT_TRUE(fc->fishSetMode(type));
        wjFISHEYE_ATTR_S a;
        int seen[4] = {-1, -1, -1, -1};
        draw_sectors(seen, &a);
        ASSERT_EQ(a.u8ChnNum, 4);
        // Each view looks at a sector of its own and shows its colour.
        for (int i = 0; i < 4; ++i) {
            ASSERT_GE(seen[i], 0) << "view " << i;
            for (int j = 0; j < i; ++j)
                EXPECT_NE(seen[i], seen[j]) << "views " << j << " and " << i;
        }
        if (type == 28 || type == 36) {
            // On a wall, tilting up looks at the upper half of the picture.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(a.astView[i].stRoam.fTilt > 0, seen[i] == 0 || seen[i] == 1) << "view " << i;
        }
        // Turned to another view's pan and tilt, view 0 shows what that one shows.
        const wjFISHEYE_ATTR_S start = a;
        for (int j = 1; j < 4; ++j) {
            SCOPED_TRACE(j);
            wjFISHEYE_ATTR_S moved = start;
            moved.astView[0].stRoam.fPan = start.astView[j].stRoam.fPan;
            moved.astView[0].stRoam.fTilt = start.astView[j].stRoam.fTilt;
            ASSERT_TRUE(fc->fishSetParam(moved));
            int now_seen[4];
            draw_sectors(now_seen, &a);
            EXPECT_EQ(now_seen[0], seen[j]);
        }
    }
}
