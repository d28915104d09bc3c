// The overlay decoder: PNG files of every colour type, made with libpng in
// the test, come out as R,G,B,A rows; bad and oversized input is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BaseRender.h"
#include "shader/wj_png.h"
#include "test_shader_png.h"

#include <zlib.h>

namespace {

using wjtest::PngSpec;
using wjtest::WritePng;

// The decoder returns its head and pixels as one block, released with std::free.
struct FreeDeleter {
    void operator()(__WJ_DEC_FRAME_S__* p) const { std::free(p); }
};
typedef std::unique_ptr<__WJ_DEC_FRAME_S__, FreeDeleter> Decoded;

// The 56 is the head size the pixels are placed after, as the padding test checks; a failed decode
// gives an empty pointer.
Decoded decode(const std::vector<uint8_t>& png)
{
    return Decoded(wj_png::read_from_memory(reinterpret_cast<const char*>(png.data()), static_cast<int>(png.size()),
                                            56));
}

struct Rgba {
    uint8_t r, g, b, a;
};

class PngDecode : public ::testing::Test {
protected:
    // Each test starts with the PNG library loaded; BadInputIsRefused unloads it for one check and
    // loads it again.
    void SetUp() override { wj_png::load_dll(nullptr); }
};

// One colour type with its spec and the two pixels it must decode to.
struct KindCase {
    const char* name;
    PngSpec spec;
    Rgba first;  // pixel (0, 0)
    Rgba last;   // pixel (2, 1)
};

// 3 x 2 pictures: the decode is R,G,B,A, rows of 12 bytes, whatever the
// colour type, so an upload of width * 4 bytes per row never reads past it.
TEST_F(PngDecode, EveryColourTypeBecomesRgbaRows)
{
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
    // Pixel (2, 1) is sample group 1*3+2 = 5, so RGB reads from samples[15] and RGBA from
    // samples[20]. One-bit grey 1 becomes 255. The 2-bit palette has tRNS {255, 128}, so entry 1
    // gets alpha 128 and entry 0 stays opaque. The 16-bit picture holds each byte in both halves
    // of its sample and must come back as that byte.
    const KindCase cases[] = {
        {"rgb", {3, 2, PNG_COLOR_TYPE_RGB, 8, false, {10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50, 60}, {}, {}},
         {10, 20, 30, 255}, {40, 50, 60, 255}},
        {"rgba", {3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false,
                  {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 6}, {}, {}},
         {1, 2, 3, 4}, {9, 8, 7, 6}},
        {"grey", {3, 2, PNG_COLOR_TYPE_GRAY, 8, false, {77, 0, 0, 0, 0, 200}, {}, {}}, {77, 77, 77, 255},
         {200, 200, 200, 255}},
        {"grey 1 bit", {3, 2, PNG_COLOR_TYPE_GRAY, 1, false, {1, 0, 0, 0, 0, 1}, {}, {}}, {255, 255, 255, 255},
         {255, 255, 255, 255}},
        {"grey alpha", {3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {90, 30, 0, 0, 0, 0, 0, 0, 0, 0, 120, 250}, {}, {}},
         {90, 90, 90, 30}, {120, 120, 120, 250}},
        {"palette", {3, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {1, 0, 0, 0, 0, 2}, palette, {}}, {200, 100, 50, 255},
         {1, 2, 3, 255}},
        {"palette 2 bit with alpha", {3, 2, PNG_COLOR_TYPE_PALETTE, 2, false, {1, 0, 0, 0, 0, 0}, palette, {255, 128}},
         {200, 100, 50, 128}, {10, 20, 30, 255}},
        {"rgb 16 bit interlaced", {3, 2, PNG_COLOR_TYPE_RGB, 16, true, {10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50, 60}, {}, {}},
         {10, 20, 30, 255}, {40, 50, 60, 255}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> png = WritePng(c.spec);
        ASSERT_FALSE(png.empty());
        Decoded d = decode(png);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, 3);
        EXPECT_EQ(d->height, 2);
        // Three pixels of 4 bytes each give 12 bytes per row for every colour type.
        EXPECT_EQ(d->y_stride, 12);
        EXPECT_EQ(d->alpha, 1);
        EXPECT_EQ(d->u, nullptr);
        EXPECT_EQ(d->uv_stride, 0);
        const uint8_t* p0 = d->y;
        // Row 1 starts one stride in, and pixel 2 lies 2*4 bytes further.
        const uint8_t* p1 = d->y + d->y_stride + 2 * 4;
        EXPECT_EQ((std::vector<int>{p0[0], p0[1], p0[2], p0[3]}),
                  (std::vector<int>{c.first.r, c.first.g, c.first.b, c.first.a}));
        EXPECT_EQ((std::vector<int>{p1[0], p1[1], p1[2], p1[3]}),
                  (std::vector<int>{c.last.r, c.last.g, c.last.b, c.last.a}));
    }
}

TEST_F(PngDecode, RowsOfOddWidthsArePaddedToFourBytesInsideTheAllocation)
{
    PngSpec s{100, 50, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, std::vector<uint8_t>(100 * 50 * 4, 7), {}, {}};
    Decoded d = decode(WritePng(s));
    ASSERT_TRUE(d);
    // 100 pixels of 4 bytes each make a 400-byte stride.
    EXPECT_EQ(d->y_stride, 400);
    // The pixels follow the 56-byte head in the same allocation.
    EXPECT_GE(d->y, reinterpret_cast<uint8_t*>(d.get()) + 56);
}

TEST_F(PngDecode, BadInputIsRefused)
{
    const std::vector<uint8_t> good = wjtest::FlatRgbaPng(4, 4, 1, 2, 3, 4);
    ASSERT_TRUE(decode(good));

    std::vector<uint8_t> wrong_signature = good;
    wrong_signature[1] = 'Q';
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // Seven bytes are shorter than the 8-byte PNG signature.
    std::vector<uint8_t> seven(good.begin(), good.begin() + 7);
    // A header that claims a picture far beyond the limits.
    PngSpec huge{1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {0}, {}, {}};
    std::vector<uint8_t> oversized = WritePng(huge);
    const uint32_t side = 0x00100000;  // 1 Mi pixels wide
    const uint8_t be[4] = {uint8_t(side >> 24), uint8_t(side >> 16), uint8_t(side >> 8), uint8_t(side)};
    // The IHDR data starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the
    // 4-byte type; the width is its first 4 bytes, big-endian.
    std::memcpy(&oversized[16], be, 4);  // IHDR width
    // The CRC covers the 4 type bytes and 13 data bytes from offset 12, and it is stored right
    // after them at 29, so only the size can cause the refusal.
    const uLong crc = crc32(0, &oversized[12], 17);  // the chunk's type and data, CRC kept valid
    const uint8_t crc_be[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(&oversized[29], crc_be, 4);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
    } cases[] = {{"7 bytes", &seven}, {"wrong signature", &wrong_signature}, {"truncated", &truncated},
                 {"oversized", &oversized}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode(*c.bytes));
    }
    // A null pointer and a negative length are both refused with null.
    EXPECT_EQ(wj_png::read_from_memory(nullptr, 100, 56), nullptr);
    EXPECT_EQ(wj_png::read_from_memory(reinterpret_cast<const char*>(good.data()), -5, 56), nullptr);

    // With the library unloaded even a good file fails; it is loaded again so the library is left
    // as SetUp leaves it.
    wj_png::unload_dll();
    EXPECT_FALSE(decode(good));
    wj_png::load_dll(nullptr);
}

TEST_F(PngDecode, PictureSlotsKeepUndecodablePicturesAndRefillInOrder)
{
    CBaseRender render(nullptr, false, nullptr, nullptr);
    const std::vector<uint8_t> png = wjtest::FlatRgbaPng(2, 2, 9, 9, 9, 255);
    const char* bytes = reinterpret_cast<const char*>(png.data());
    const char junk[16] = "not a png file";
    // Undecodable bytes still take slot 1, so the good picture fills slots 2 to 23.
    EXPECT_EQ(render.UploadPictureFromMemory(junk, sizeof(junk)), 1);
    for (int i = 2; i <= 23; ++i)
        EXPECT_EQ(render.UploadPictureFromMemory(bytes, static_cast<int>(png.size())), i);
    EXPECT_EQ(render.UploadPictureFromMemory(bytes, static_cast<int>(png.size())), -1);

    // WithPicture returns 0 only when the slot holds a decoded picture, and it passes that picture
    // and a number to the callback.
    auto has_picture = [&](int index) { return render.WithPicture(index, [](const __WJ_DEC_FRAME_S__&, unsigned long long) {}) == 0; };
    EXPECT_FALSE(has_picture(1));  // taken, yet nothing to draw
    EXPECT_TRUE(has_picture(2));
    EXPECT_FALSE(has_picture(0));
    EXPECT_FALSE(has_picture(24));

    unsigned long long before = 0, after = 0;
    render.WithPicture(5, [&](const __WJ_DEC_FRAME_S__&, unsigned long long g) { before = g; });
    EXPECT_EQ(render.DeletePicture(5), 0);
    EXPECT_FALSE(has_picture(5));
    EXPECT_EQ(render.UploadPictureFromMemory(bytes, static_cast<int>(png.size())), 5);
    render.WithPicture(5, [&](const __WJ_DEC_FRAME_S__&, unsigned long long g) { after = g; });
    // The number passed for a refilled slot differs from the one before deletion, so the slot is
    // taken as new content.
    EXPECT_NE(before, after);  // a refilled slot is uploaded again
}

}  // namespace
