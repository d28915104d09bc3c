// Colours of decoded pictures in every view and snapshot: colour bars coded
// with the BT.709 and with the BT.601 matrix (each tagged with its own),
// decoded, then drawn by the player's view, the GLSL view and the fisheye
// view (plain and through the correction's plain program) and written as
// PNG and BMP snapshots. Black, white and the primaries come out within a
// few levels of the RGB the bars were made from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "ImageDecode.h"
#include "NetStreamPlay.h"
#include "PictureColour.h"
#include "SafariRender.h"
#include "TestUtil.h"
#include "VideoDecodeWrapper.h"
#include "WJBmpImage.h"
#include "fisheye/FishEyeAppleRenderImplView.h"
#include "shader/AppleRender.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The bars are 1280 x 720 and are sampled by fractions of that size. Bar i is read at x = (i +
// 0.5) / 8, so black (bar 0) sits at column 0.0625 * 1280 = 80 and white (bar 1) at column 240,
// the columns the decoder test reads.
const int PW = 1280, PH = 720;  // the bars
const int VW = 320, VH = 180;   // the views

struct Bar {
    const char* name;
    uint8_t r, g, b;
};
// The order is the order of the bars from left to right: entry i is checked against the i-th
// eighth of the picture, and its name only labels failures.
const Bar kBars[8] = {{"black", 0, 0, 0},     {"white", 255, 255, 255}, {"red", 255, 0, 0},
                      {"green", 0, 255, 0},   {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
                      {"cyan", 0, 255, 255},  {"magenta", 255, 0, 255}};

// WJFreePicture releases the record whenever a Picture goes out of scope, including when an ASSERT
// leaves the test early.
struct PictureDeleter {
    void operator()(__WJ_PICTURE_S__* p) const { WJFreePicture(p); }
};
typedef std::unique_ptr<__WJ_PICTURE_S__, PictureDeleter> Picture;

// The first picture of a bars stream, copied into a record of its own.
Picture decode_bars(const char* name)
{
    wjkit::StreamPlan plan;
    plan.width = PW;
    plan.height = PH;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath(name), plan);
    CFFmpegDecoderBase::LoadDll(nullptr);
    VideoDecodeWrapper decoder;
    for (Bytes& f : frames) {
        f.resize(f.size() + 64, 0);
        __WJ_DEC_FRAME_S__ out = {};
        // Frames that give no picture yet (a non-zero return) are passed over. The first frame
        // that decodes ends the loop, and its record is built from that same input frame together
        // with the decoder's output.
        if (decoder.Decode(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), &out, true) == 0)
            return Picture(wj_picture_from_decoded(*reinterpret_cast<__WJ_FRAME_S__*>(f.data()), out));
    }
    // Reached only when no frame decoded; every caller asserts against this null.
    return nullptr;
}

// R, G, B of a drawn or written picture at a point (fractions of its size,
// from the top left).
typedef std::function<const uint8_t*(double x, double y)> Sampler;

// matrix is the tag the stream was coded with, which the decoder is expected to report back
// unchanged.
struct Stream {
    const char* file;
    WJPictureMatrix matrix;
};
const Stream kStreams[] = {{"bars_709.h264", WJ_MATRIX_BT709}, {"bars_601.h264", WJ_MATRIX_BT601}};

class Colour : public ::testing::Test {
protected:
    // Every bar is read on the middle row, within 5 levels per channel. A null sample makes
    // ASSERT_NE return from this helper only, so the test itself goes on to its next view.
    void ExpectBars(const Sampler& at, const char* what)
    {
        for (int i = 0; i < 8; ++i) {
            const uint8_t* px = at((i + 0.5) / 8, 0.5);
            ASSERT_NE(px, nullptr) << what;
            EXPECT_NEAR(px[0], kBars[i].r, 5) << what << " " << kBars[i].name << " red";
            EXPECT_NEAR(px[1], kBars[i].g, 5) << what << " " << kBars[i].name << " green";
            EXPECT_NEAR(px[2], kBars[i].b, 5) << what << " " << kBars[i].name << " blue";
        }
    }
    // RGBA rows of a view, top to bottom.
    static Sampler RgbaSampler(const Bytes& rgba, int w, int h)
    {
        // The lambda holds rgba by reference, so the pixel buffer must outlive every call; each
        // test keeps px alive across its ExpectBars. A read shorter than w * h * 4 bytes gives
        // null. For example, (0.0625, 0.5) on 320 x 180 gives row 90, column 20, byte (90 * 320 +
        // 20) * 4.
        return [&rgba, w, h](double x, double y) -> const uint8_t* {
            if (rgba.size() < size_t(w) * h * 4)
                return nullptr;
            return &rgba[(size_t(y * h) * w + size_t(x * w)) * 4];
        };
    }
};

TEST_F(Colour, DecoderTellsTheStreamsMatrixAndHandsOutLimitedRange)
{
    for (const Stream& s : kStreams) {
        Picture p = decode_bars(s.file);
        ASSERT_NE(p, nullptr) << s.file;
        EXPECT_EQ(p->dec.matrix, s.matrix) << s.file;
        EXPECT_EQ(p->dec.range, WJ_RANGE_LIMITED) << s.file;
        // Black and white bars at 16 and 235.
        EXPECT_NEAR(p->dec.y[size_t(PH / 2) * p->dec.y_stride + 80], 16, 2) << s.file;
        EXPECT_NEAR(p->dec.y[size_t(PH / 2) * p->dec.y_stride + 240], 235, 2) << s.file;
    }
}

TEST_F(Colour, MatrixOfAnUntaggedPictureFollowsItsSize)
{
    // tag is written into the decoded record's matrix field, and a value outside the named
    // matrices is allowed.
    struct Case {
        int w, h;
        uint8_t tag;
        WJPictureMatrix expected;
    } cases[] = {
        {640, 480, WJ_MATRIX_UNKNOWN, WJ_MATRIX_BT601},   {704, 576, WJ_MATRIX_UNKNOWN, WJ_MATRIX_BT601},
        {1280, 720, WJ_MATRIX_UNKNOWN, WJ_MATRIX_BT709},  {1920, 1080, WJ_MATRIX_UNKNOWN, WJ_MATRIX_BT709},
        {1280, 720, WJ_MATRIX_BT601, WJ_MATRIX_BT601},    {352, 288, WJ_MATRIX_BT709, WJ_MATRIX_BT709},
        {3840, 2160, WJ_MATRIX_BT2020, WJ_MATRIX_BT2020}, {640, 480, 77, WJ_MATRIX_BT601},
    };
    // Untagged pictures of 640x480 and 704x576 are expected to give BT.601, and 1280x720 and
    // 1920x1080 to give BT.709. An explicit tag wins over the size, and the unknown tag 77 at
    // 640x480 is expected to come out as BT.601.
    for (const Case& c : cases) {
        __WJ_DEC_FRAME_S__ d = {};
        d.width = c.w;
        d.height = c.h;
        d.matrix = c.tag;
        EXPECT_EQ(wj_picture_matrix(d), c.expected) << c.w << "x" << c.h << " tag " << int(c.tag);
    }
}

TEST_F(Colour, ProgramsExpandTheRangeWithTheMatrix)
{
    // The conversion the GLSL programs use, evaluated here: limited black
    // and white reach 0 and 1, full-range ones stay, red of each matrix is red.
    auto rgb = [](const WJYuvToRgb& c, double y, double u, double v, int k) {
        // Each sample is scaled to 0..1 before its offset is taken off. The coefficients are read
        // as matrix[k] for Y, matrix[3 + k] for U and matrix[6 + k] for V into output channel k.
        const double s[3] = {y / 255 - c.offset[0], u / 255 - c.offset[1], v / 255 - c.offset[2]};
        return c.matrix[k] * s[0] + c.matrix[3 + k] * s[1] + c.matrix[6 + k] * s[2];
    };
    const WJYuvToRgb l601 = wj_yuv_to_rgb(WJ_MATRIX_BT601, WJ_RANGE_LIMITED);
    const WJYuvToRgb l709 = wj_yuv_to_rgb(WJ_MATRIX_BT709, WJ_RANGE_LIMITED);
    const WJYuvToRgb f601 = wj_yuv_to_rgb(WJ_MATRIX_BT601, WJ_RANGE_FULL);
    for (int k = 0; k < 3; ++k) {
        // Chroma 128 is neutral, so every channel must match: limited 16 and 235 map to 0 and 1,
        // and full-range 0 and 255 stay at 0 and 1.
        EXPECT_NEAR(rgb(l601, 16, 128, 128, k), 0, 1e-3);
        EXPECT_NEAR(rgb(l601, 235, 128, 128, k), 1, 1e-3);
        EXPECT_NEAR(rgb(f601, 0, 128, 128, k), 0, 1e-3);
        EXPECT_NEAR(rgb(f601, 255, 128, 128, k), 1, 1e-3);
    }
    // Red: 601 (81, 90, 240), 709 (63, 102, 240).
    const double red601[3] = {rgb(l601, 81, 90, 240, 0), rgb(l601, 81, 90, 240, 1), rgb(l601, 81, 90, 240, 2)};
    const double red709[3] = {rgb(l709, 63, 102, 240, 0), rgb(l709, 63, 102, 240, 1), rgb(l709, 63, 102, 240, 2)};
    const double expected[3] = {1, 0, 0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(red601[k], expected[k], 0.01) << k;
        EXPECT_NEAR(red709[k], expected[k], 0.01) << k;
    }
    // The key changes with the matrix and with the range, so each of these conversions is told
    // apart by it.
    EXPECT_NE(l601.key, l709.key);
    EXPECT_NE(l601.key, f601.key);
}

TEST_F(Colour, BarsInEveryViewAndSnapshot)
{
    // A 4 x 4 Core 3.2 target probes for a display. Without one, only the PNG and BMP snapshots
    // are checked, for both streams.
    const bool display = COffscreenTarget::Create(4, 4, WJGLProfile::kCore32) != nullptr;
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.file);
        Picture p = decode_bars(s.file);
        ASSERT_NE(p, nullptr);
        // Update takes this flag by reference; its value is never checked here.
        bool flag = false;

        // The snapshots.
        wjkit::TempDir dir;
        const std::string png = dir.file("bars.png");
        _CAPTURE_CALLBACK_PARAM_ request = {3, const_cast<char*>(png.c_str()), nullptr, 0, 0};
        // The snapshot is written straight from the decoded record, with no view involved.
        ASSERT_TRUE(CNetStreamPlay::SaveImageWithoutLock(&p->dec, request));
        wjkit::RgbPicture decoded;
        ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png), &decoded));
        ASSERT_EQ(decoded.width, PW);
        // The decoded PNG is packed RGB, 3 bytes a pixel, and its rows run from the top down.
        ExpectBars([&](double x, double y) { return &decoded.rgb[(size_t(y * PH) * PW + size_t(x * PW)) * 3]; },
                   "png snapshot");
        CWJBmpImage image;
        // A count above zero is taken as success; Data() is read only after that.
        ASSERT_GT(image.Fill(p.get()), 0);
        const uint8_t* bmp = image.Data();
        ExpectBars(
            [&](double x, double y) -> const uint8_t* {
                // The static buffer is valid only until the next call, and ExpectBars reads each
                // sample before it takes the next. The BMP's pixels are BGR, so they are swapped
                // into RGB here. The index assumes unpadded rows, which holds since 1280 * 3 =
                // 3840 is a multiple of 4.
                static uint8_t rgb[3];
                const uint8_t* bgr = bmp + WJ_BMP_HEAD_LEN + (size_t(y * PH) * PW + size_t(x * PW)) * 3;
                rgb[0] = bgr[2];
                rgb[1] = bgr[1];
                rgb[2] = bgr[0];
                return rgb;
            },
            "bmp");

        if (!display)
            continue;  // the views need an EGL display
        {
            std::unique_ptr<COffscreenTarget> t = COffscreenTarget::Create(VW, VH, WJGLProfile::kLegacy);
            ASSERT_NE(t, nullptr);
            // The raw pointer is kept because ownership of the target moves into the renderer; it
            // stays valid while render lives in this block.
            COffscreenTarget* target = t.get();
            CSafariRender render(std::move(t), nullptr, nullptr);
            ASSERT_EQ(render.Update(p.get(), flag, nullptr), 0);
            // This view is drawn by an explicit DrawPicture after Update, whereas the GLSL view
            // below is read back straight after its Update.
            render.ImplView()->DrawPicture();
            const Bytes px = target->ReadPixels();
            ExpectBars(RgbaSampler(px, VW, VH), "player's view");
        }
        {
            std::unique_ptr<COffscreenTarget> t = COffscreenTarget::Create(VW, VH, WJGLProfile::kCore32);
            COffscreenTarget* target = t.get();
            CAppleRender render(std::move(t), nullptr, nullptr);
            ASSERT_EQ(render.Update(p.get(), flag, nullptr), 0);
            const Bytes px = target->ReadPixels();
            ExpectBars(RgbaSampler(px, VW, VH), "GLSL view");
        }
        {
            std::unique_ptr<COffscreenTarget> t = COffscreenTarget::Create(VW, VH, WJGLProfile::kCore32);
            COffscreenTarget* target = t.get();
            // The extra true argument makes the renderer with a fisheye view, which the next
            // assert requires.
            CSafariRender render(std::move(t), true, nullptr, nullptr);
            ASSERT_NE(render.FishView(), nullptr);
            ASSERT_EQ(render.Update(p.get(), flag, nullptr), 0);
            Bytes px = target->ReadPixels();
            ExpectBars(RgbaSampler(px, VW, VH), "fisheye view, no correction");
            // Type 0: the correction's plain picture.
            ASSERT_EQ(render.FishSetMode(static_cast<wjFISHEYE_COMB_TYPE_E>(0)), 0);
            ASSERT_EQ(render.Update(p.get(), flag, nullptr), 0);
            px = target->ReadPixels();
            ExpectBars(RgbaSampler(px, VW, VH), "fisheye view, plain type");
        }
    }
}

}  // namespace
