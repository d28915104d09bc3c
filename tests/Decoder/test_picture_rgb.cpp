// Pictures to RGB: a 1080p picture read with each matrix and range comes out
// as the ffmpeg command line converts it; odd sizes, NV12 and the last
// columns of a row come out as the matrix says, the same with every set of
// instructions, and nothing is written past a row; threads converting at once do not disturb each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "AnnexB.h"
#include "TestUtil.h"
#include "WJPicture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Sized to match the 1080p fixtures: the planes file must hold W*H*3/2 bytes and each command-line
// result W*H*3.
const int W = 1920, H = 1080;

// Describes one output pixel format: bytes per pixel and the byte offset of each colour, so every
// layout can be compared with the RGB24 fixture through the same offsets.
struct Layout {
    WJRgbLayout layout;
    const char* name;
    int bytes;
    int r, g, b;  // byte of each colour in a pixel
};
// BGRA is the only layout with a fourth byte, which the first test expects to be 255.
const Layout kLayouts[] = {{WJ_RGB_RGB24, "RGB24", 3, 0, 1, 2},
                           {WJ_RGB_BGR24, "BGR24", 3, 2, 1, 0},
                           {WJ_RGB_BGRA, "BGRA", 4, 2, 1, 0}};

struct Reading {
    WJPictureMatrix matrix;
    WJPictureRange range;
    const char* fixture;  // what the command line made of it
};
// Every pairing of the three matrices with limited and full range, each with the RGB24 file the
// command line made from picture_1080.yuv.
const Reading kReadings[] = {
    {WJ_MATRIX_BT601, WJ_RANGE_LIMITED, "picture_1080_bt601_tv.rgb"},
    {WJ_MATRIX_BT601, WJ_RANGE_FULL, "picture_1080_bt601_pc.rgb"},
    {WJ_MATRIX_BT709, WJ_RANGE_LIMITED, "picture_1080_bt709_tv.rgb"},
    {WJ_MATRIX_BT709, WJ_RANGE_FULL, "picture_1080_bt709_pc.rgb"},
    {WJ_MATRIX_BT2020, WJ_RANGE_LIMITED, "picture_1080_bt2020_tv.rgb"},
    {WJ_MATRIX_BT2020, WJ_RANGE_FULL, "picture_1080_bt2020_pc.rgb"},
};

// Lays I420 out in one buffer as Y rows, then U rows, then V rows, each plane using its own
// stride; chroma rows are (h+1)/2, so h=17 gives 9. The buffer must hold y_stride*h +
// 2*uv_stride*ch bytes, and matrix and range stay zero for the caller to set.
__WJ_DEC_FRAME_S__ i420(Bytes& planes, int w, int h, int y_stride, int uv_stride)
{
    __WJ_DEC_FRAME_S__ d = {};
    const int ch = (h + 1) / 2;
    d.y = planes.data();
    d.u = d.y + size_t(y_stride) * h;
    d.v = d.u + size_t(uv_stride) * ch;
    d.width = w;
    d.height = h;
    d.y_stride = y_stride;
    d.uv_stride = uv_stride;
    return d;
}

// R, G, B of a pixel by the matrix's own formula.
void reference_rgb(const __WJ_DEC_FRAME_S__& d, int x, int y, int out[3])
{
    double kr, kb;
    // Limited range removes 16 from Y and stretches 219 steps to 255 and chroma's 224 steps to
    // 255; Y=235 gives (235-16)*255/219 = 255. Full range leaves samples unscaled.
    wj_matrix_weights(wj_picture_matrix(d), &kr, &kb);
    const bool full = d.range == WJ_RANGE_FULL;
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0, y0 = full ? 0 : 16;
    // Chroma is the sample at (x/2, y/2), with no interpolation; with v null the picture is NV12
    // and U, V alternate in the u plane, so column x reads bytes (x/2)*2 and (x/2)*2+1.
    const uint8_t* ur = d.u + size_t(y / 2) * d.uv_stride;
    const uint8_t u8 = d.v ? ur[x / 2] : ur[(x / 2) * 2];
    const uint8_t v8 = d.v ? d.v[size_t(y / 2) * d.uv_stride + x / 2] : ur[(x / 2) * 2 + 1];
    const double Y = (d.y[size_t(y) * d.y_stride + x] - y0) * ys, U = (u8 - 128) * cs, V = (v8 - 128) * cs;
    const double kg = 1 - kr - kb;
    // Red and blue take V and U alone, green takes both through kg; a grey sample with U=V=128
    // gives R=G=B=Y after scaling.
    const double rgb[3] = {Y + 2 * (1 - kr) * V, Y - 2 * kb * (1 - kb) / kg * U - 2 * kr * (1 - kr) / kg * V,
                           Y + 2 * (1 - kb) * U};
    // Clamped to 0..255 before rounding, so values past the range land on the ends rather than
    // wrapping.
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int>(std::lround(std::min(255.0, std::max(0.0, rgb[k]))));
}

TEST(PictureToRgb, MatchesTheCommandLinesConversionForEveryMatrixAndRange)
{
    Bytes planes = wjkit::ReadFileBytes(wjkit::FixturePath("picture_1080.yuv"));
    ASSERT_EQ(planes.size(), size_t(W) * H * 3 / 2);
    for (const Reading& reading : kReadings) {
        const Bytes cli = wjkit::ReadFileBytes(wjkit::FixturePath(reading.fixture));
        ASSERT_EQ(cli.size(), size_t(W) * H * 3) << reading.fixture;
        // The fixture has no row padding: Y stride 1920, chroma stride 960.
        __WJ_DEC_FRAME_S__ d = i420(planes, W, H, W, W / 2);
        d.matrix = reading.matrix;
        d.range = reading.range;
        for (const Layout& l : kLayouts) {
            Bytes out(size_t(W) * H * l.bytes);
            // Output rows are packed; the test expects 0 from the call.
            ASSERT_EQ(wj_picture_to_rgb(d, l.layout, out.data(), W * l.bytes), 0);
            int worst = 0;
            bool opaque = true;
            for (size_t i = 0; i < size_t(W) * H; ++i) {
                const uint8_t* o = &out[i * l.bytes];
                // Worst channel difference over the whole picture, with each output byte found
                // through the layout's offsets against the fixture's RGB order.
                worst = std::max({worst, std::abs(o[l.r] - cli[i * 3]), std::abs(o[l.g] - cli[i * 3 + 1]),
                                  std::abs(o[l.b] - cli[i * 3 + 2])});
                opaque = opaque && (l.bytes == 3 || o[3] == 255);
            }
            EXPECT_LE(worst, 2) << reading.fixture << " " << l.name;
            EXPECT_TRUE(opaque) << reading.fixture << " " << l.name;
        }
    }
}

struct SizeCase {
    int w, h;
    int pad;  // bytes after each output row
};

TEST(PictureToRgb, EveryPixelOfAnySizeFollowsTheMatrixOnEveryInstructionSetAndNothingPastARowIsWritten)
{
    // Widths that are no multiple of the converter's blocks (64 and 32
    // pixels), odd heights, rows in a wider stride, and NV12.
    const SizeCase cases[] = {{1, 1, 0},  {2, 2, 0},    {7, 3, 0},    {16, 2, 0},  {33, 17, 0},
                              {48, 4, 5}, {1916, 6, 0}, {1922, 5, 0}, {1919, 2, 9}, {1280, 8, 0}};
    const uint8_t kGuard = 0xA5;
    for (const SizeCase& c : cases) {
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        // Both strides are wider than the rows, so padding bytes sit after each row; w=7 gives
        // cw=4, a Y stride of 10 and a chroma stride of 5.
        const int y_stride = c.w + 3, uv_stride = cw + 1;
        Bytes planes(size_t(y_stride) * c.h + 2 * size_t(uv_stride) * ch);
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = static_cast<uint8_t>(16 + (i * 7 + i / 97) % 224);
        // The NV12 copy shares the Y plane layout but packs chroma rows at 2*cw bytes with no
        // padding.
        Bytes nv12(size_t(y_stride) * c.h + size_t(cw) * 2 * ch);
        __WJ_DEC_FRAME_S__ planar = i420(planes, c.w, c.h, y_stride, uv_stride);
        __WJ_DEC_FRAME_S__ semi = planar;
        // Y is copied with its padding so both sources hold the same luma at the same stride.
        std::memcpy(nv12.data(), planes.data(), size_t(y_stride) * c.h);
        semi.y = nv12.data();
        semi.u = nv12.data() + size_t(y_stride) * c.h;
        semi.v = nullptr;
        semi.uv_stride = cw * 2;
        for (int r = 0; r < ch; ++r)
            for (int k = 0; k < cw; ++k) {
                semi.u[size_t(r) * semi.uv_stride + 2 * k] = planar.u[size_t(r) * uv_stride + k];
                semi.u[size_t(r) * semi.uv_stride + 2 * k + 1] = planar.v[size_t(r) * uv_stride + k];
            }
        for (const Reading& reading : kReadings) {
            for (const __WJ_DEC_FRAME_S__* source : {&planar, &semi}) {
                __WJ_DEC_FRAME_S__ d = *source;
                d.matrix = reading.matrix;
                d.range = reading.range;
                for (const Layout& l : kLayouts) {
                    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pad " << c.pad << " "
                                                    << reading.fixture << " " << l.name << (d.v ? "" : " NV12"));
                    const int stride = c.w * l.bytes + c.pad;
                    // The last row ends the buffer; guard bytes after it.
                    Bytes out(size_t(stride) * (c.h - 1) + size_t(c.w) * l.bytes + 64, kGuard);
                    ASSERT_EQ(wj_picture_to_rgb(d, l.layout, out.data(), stride), 0);
                    int worst = 0, wx = 0, wy = 0;
                    bool padding_kept = true;
                    for (int y = 0; y < c.h; ++y) {
                        for (int x = 0; x < c.w; ++x) {
                            int ref[3];
                            reference_rgb(d, x, y, ref);
                            const uint8_t* o = &out[size_t(y) * stride + size_t(x) * l.bytes];
                            const int diff = std::max({std::abs(o[l.r] - ref[0]), std::abs(o[l.g] - ref[1]),
                                                       std::abs(o[l.b] - ref[2])});
                            if (diff > worst) {
                                worst = diff;
                                wx = x;
                                wy = y;
                            }
                        }
                        // Only rows before the last have a pad within the buffer; those pad bytes
                        // must still hold the guard.
                        if (y + 1 < c.h)
                            for (int k = c.w * l.bytes; k < stride; ++k)
                                padding_kept = padding_kept && out[size_t(y) * stride + k] == kGuard;
                    }
                    // The command line's own converter is within 3 of the formula.
                    EXPECT_LE(worst, 3) << "at " << wx << "," << wy;
                    EXPECT_TRUE(padding_kept);
                    // The 64 trailing guard bytes catch any write past the last row.
                    for (size_t k = out.size() - 64; k < out.size(); ++k)
                        ASSERT_EQ(out[k], kGuard) << "written past the last row, byte " << k - (out.size() - 64);
                    // Narrower instructions (one pixel at a time included) give the same bytes.
                    for (WJRgbInstructions narrower : {WJ_RGB_SCALAR, WJ_RGB_AVX2}) {
                        Bytes again(out.size(), kGuard);
                        // Each narrower instruction set must produce exactly the bytes of the
                        // default call, pad and guard included, since both buffers start filled
                        // with the guard.
                        ASSERT_EQ(wj_picture_to_rgb_with(d, l.layout, again.data(), stride, narrower), 0);
                        ASSERT_TRUE(again == out) << "instructions " << narrower;
                    }
                }
            }
        }
    }
}

TEST(PictureToRgb, ThreadsConvertingAtOnceGetTheirOwnPictures)
{
    // Each thread converts its own size and matrix over and over; every
    // result equals the one made alone.
    struct Job {
        int w, h;
        WJPictureMatrix matrix;
        WJPictureRange range;
        WJRgbLayout layout;
        Bytes planes, alone, seen;
        bool same = true;
    };
    // Jobs differ in size, matrix, range and layout; the buffers start empty and are filled below.
    std::vector<Job> jobs = {{640, 360, WJ_MATRIX_BT601, WJ_RANGE_LIMITED, WJ_RGB_RGB24, {}, {}, {}},
                             {640, 360, WJ_MATRIX_BT709, WJ_RANGE_FULL, WJ_RGB_RGB24, {}, {}, {}},
                             {352, 288, WJ_MATRIX_BT2020, WJ_RANGE_LIMITED, WJ_RGB_BGR24, {}, {}, {}},
                             {1280, 720, WJ_MATRIX_BT709, WJ_RANGE_LIMITED, WJ_RGB_BGRA, {}, {}, {}}};
    // Packed strides throughout; returns the converter's status so the caller can check it along
    // with the bytes.
    auto convert = [](Job& j, Bytes& out) {
        __WJ_DEC_FRAME_S__ d = i420(j.planes, j.w, j.h, j.w, j.w / 2);
        d.matrix = j.matrix;
        d.range = j.range;
        const int bytes = j.layout == WJ_RGB_BGRA ? 4 : 3;
        out.assign(size_t(j.w) * j.h * bytes, 0);
        return wj_picture_to_rgb(d, j.layout, out.data(), j.w * bytes);
    };
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job& j = jobs[i];
        j.planes.resize(size_t(j.w) * j.h * 3 / 2);
        for (size_t k = 0; k < j.planes.size(); ++k)
            j.planes[k] = static_cast<uint8_t>((k * (i + 3) + k / 640) % 256);
        // The reference result for each job is made on this thread before any worker starts.
        ASSERT_EQ(convert(j, j.alone), 0);
    }
    std::vector<std::thread> threads;
    for (Job& j : jobs)
        threads.emplace_back([&j, &convert] {
            // A worker stops at its first mismatch or failed call, leaving same false.
            for (int round = 0; round < 20 && j.same; ++round)
                j.same = convert(j, j.seen) == 0 && j.seen == j.alone;
        });
    for (std::thread& t : threads)
        t.join();
    for (const Job& j : jobs)
        EXPECT_TRUE(j.same) << j.w << "x" << j.h << " matrix " << int(j.matrix);
}

}  // namespace
