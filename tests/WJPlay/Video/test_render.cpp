// The render's own state: picture and target rectangles, texts, callbacks,
// picture slots, and snapshots of every kind.
#include <gtest/gtest.h>

#include <libyuv.h>

#include <cstring>

#include "AnnexB.h"
#include "BaseRender.h"
#include "ImageDecode.h"
#include "TestUtil.h"

namespace {

// PlainRender gives the tests a CBaseRender constructed with null pointers and false for every
// argument, so each case starts from a fresh render with nothing attached.
class PlainRender : public CBaseRender {
public:
    PlainRender() : CBaseRender(nullptr, false, nullptr, nullptr) {}
};

// One row of the rectangle table: a picture size, optional margins cut from its edges, a
// proportion mode and a view, with the source rectangle in picture pixels (pic) and the target
// rectangle in the view (blt) that GetPicRectAndBltRect must produce.
struct RectCase {
    const char* name;
    int pic_w, pic_h;
    bool area;
    int left, right, top, bottom;  // margins
    int proportion;
    WJRect view;
    WJRect pic, blt;
};

TEST(RenderRects, PictureAndTargetRectangles)
{
    // The expected targets keep equal padding on both sides, the bottom or right found by
    // subtracting the padding from the far edge: 1920x1080 in a 400x400 view fills 400*1080/1920 =
    // 225 rows, (400-225)/2 truncates to 87, and the bottom is 400-87 = 313. Mode 2 fits 4:3 and
    // mode 3 fits 16:9 whatever the picture is. Margins whose sum reaches the picture's width or
    // height leave the whole picture. Without a picture the target is the whole view, and an empty
    // view gives an empty target.
    const RectCase cases[] = {
        {"fill", 1920, 1080, false, 0, 0, 0, 0, 0, {0, 0, 400, 400}, {0, 0, 1920, 1080}, {0, 0, 400, 400}},
        {"keep proportion, wide picture", 1920, 1080, false, 0, 0, 0, 0, 1, {0, 0, 400, 400}, {0, 0, 1920, 1080},
         {0, 87, 400, 313}},
        {"keep proportion, tall picture", 720, 1280, false, 0, 0, 0, 0, 1, {0, 0, 400, 400}, {0, 0, 720, 1280},
         {87, 0, 313, 400}},
        {"4:3 in a wide view", 640, 480, false, 0, 0, 0, 0, 2, {0, 0, 800, 300}, {0, 0, 640, 480}, {200, 0, 600, 300}},
        {"4:3 in a tall view", 640, 480, false, 0, 0, 0, 0, 2, {0, 0, 300, 800}, {0, 0, 640, 480}, {0, 287, 300, 513}},
        {"16:9", 640, 480, false, 0, 0, 0, 0, 3, {0, 0, 400, 400}, {0, 0, 640, 480}, {0, 87, 400, 313}},
        {"margins cut", 1000, 800, true, 100, 200, 50, 150, 0, {0, 0, 300, 200}, {100, 50, 800, 650}, {0, 0, 300, 200}},
        {"margins that eat the picture are ignored", 1000, 800, true, 1000, 1200, 800, 900, 0, {0, 0, 300, 200},
         {0, 0, 1000, 800}, {0, 0, 300, 200}},
        {"all margins zero: whole picture", 640, 480, true, 0, 0, 0, 0, 0, {0, 0, 64, 48}, {0, 0, 640, 480},
         {0, 0, 64, 48}},
        {"margins then proportion", 1000, 1000, true, 0, 500, 0, 0, 1, {0, 0, 400, 400}, {0, 0, 500, 1000},
         {100, 0, 300, 400}},
        {"no picture yet", 0, 0, false, 0, 0, 0, 0, 1, {0, 0, 400, 400}, {0, 0, 0, 0}, {0, 0, 400, 400}},
        {"empty view", 640, 480, false, 0, 0, 0, 0, 1, {0, 0, 0, 0}, {0, 0, 640, 480}, {0, 0, 0, 0}},
        {"offset view", 1920, 1080, false, 0, 0, 0, 0, 1, {10, 20, 410, 420}, {0, 0, 1920, 1080}, {10, 107, 410, 333}},
    };
    // Each case gets its own render, so margins and modes from one case never carry into the next.
    for (const RectCase& c : cases) {
        PlainRender r;
        // The picture size is set before the margins, so the margins are judged against a known
        // picture.
        r.SetPictureSize(c.pic_w, c.pic_h);
        if (c.area)
            r.AdjustViewArea(c.left, c.right, c.top, c.bottom);
        r.RenderActualProportion(c.proportion);
        WJRect pic, blt;
        // pic and blt are outputs only; the view rectangle is the one input, and its offset
        // carries into blt (the offset case gives 20+87 = 107 and 420-87 = 333).
        r.GetPicRectAndBltRect(pic, blt, c.view);
        EXPECT_EQ(pic, c.pic) << c.name << " pic " << pic.left << "," << pic.top << "," << pic.right << ","
                              << pic.bottom;
        EXPECT_EQ(blt, c.blt) << c.name << " blt " << blt.left << "," << blt.top << "," << blt.right << ","
                              << blt.bottom;
    }
}

// Text slots copy the item, cut its strings to fit and end them with a terminator, and removal
// only clears the slot's present mark.
TEST(RenderState, TextsAreKeptTerminatedAndRemovedByMark)
{
    PlainRender r;
    __osd_info_t item;
    std::memset(&item, 'x', sizeof(item));  // no terminators at all
    item.font_size = 12;
    // Indexes 36 and -1 are refused with -1, while 5 is accepted.
    EXPECT_EQ(r.SetOsdString(36, item), -1);
    EXPECT_EQ(r.SetOsdString(-1, item), -1);
    EXPECT_EQ(r.SetOsdString(5, item), 0);
    EXPECT_TRUE(r.NeedOSDOrCallback());
    __osd_info_t all[WJ_OSD_COUNT];
    bool present[WJ_OSD_COUNT];
    r.GetAllOsdstring(all, present);
    EXPECT_TRUE(present[5]);
    // With no terminator in the source, the stored string fills all but the last byte, which holds
    // the terminator.
    EXPECT_EQ(std::strlen(all[5].text), sizeof(item.text) - 1);
    EXPECT_EQ(std::strlen(all[5].font_name), sizeof(item.font_name) - 1);
    EXPECT_EQ(r.RemoveOsdstring(5), 0);
    r.GetAllOsdstring(all, present);
    EXPECT_FALSE(present[5]);
    EXPECT_EQ(all[5].text[0], 'x');  // the item stays stored
    // With the only text removed and no callback registered, nothing needs drawing anymore.
    EXPECT_FALSE(r.NeedOSDOrCallback());
    EXPECT_EQ(r.RemoveOsdstring(36), -1);
}

// Records the last draw callback's arguments and how many calls came.
struct DrawArgs {
    void* context = nullptr;
    unsigned w = 0, h = 0, x = 0, y = 0;
    int calls = 0;
};

// Overwrites the whole record but carries the count forward from the previous value.
void draw_cb(void* ctx, unsigned w, unsigned h, void* user, unsigned x, unsigned y)
{
    DrawArgs* a = static_cast<DrawArgs*>(user);
    *a = DrawArgs{ctx, w, h, x, y, a->calls + 1};
}

int primitive_calls = 0;
// Counts calls of the second callback and expects null as its first argument.
void primitive_cb(void* ctx, void*)
{
    EXPECT_EQ(ctx, nullptr);
    ++primitive_calls;
}

// The render's first constructor argument is &primitive_calls, and only that pointer or null is
// accepted as the view in RegisterDrawFun.
TEST(RenderState, DrawCallbacksAndViews)
{
    int other_view = 0;
    CBaseRender r(&primitive_calls, false, nullptr, nullptr);
    DrawArgs args;
    EXPECT_EQ(r.RegisterDrawFun(draw_cb, &args, &other_view), -1);  // another view
    EXPECT_EQ(r.RegisterDrawFun(draw_cb, &args, nullptr), 0);
    r.RegisterSdkwrapperDrawCallback(primitive_cb, nullptr);
    WJRect rect{10, 20, 110, 70};
    int ctx = 0;
    // The rectangle {10, 20, 110, 70} reaches the callback as width 110-10 = 100, height 70-20 =
    // 50 and offset (10, 20), its left and top.
    r.SetOSDAndInvokeCallback(&ctx, rect);
    EXPECT_EQ(primitive_calls, 1);
    EXPECT_EQ(args.calls, 1);
    EXPECT_EQ(args.context, &ctx);
    EXPECT_EQ(args.w, 100u);
    EXPECT_EQ(args.h, 50u);
    EXPECT_EQ(args.x, 10u);
    EXPECT_EQ(args.y, 20u);
    // A null function given with the render's own view pointer removes the draw callback.
    EXPECT_EQ(r.RegisterDrawFun(nullptr, &args, &primitive_calls), 0);
    r.RegisterSdkwrapperDrawCallback(nullptr, nullptr);
    EXPECT_FALSE(r.NeedOSDOrCallback());
    // Primitives belong to the shader view: the base refuses them.
    wj_rect wr = {0, 0, 1, 1};
    EXPECT_EQ(r.DrawLine(&wr, 1), -1);
    EXPECT_EQ(r.DrawPicture(1, &wr, 1.f), -1);
    bool flag = false;
    EXPECT_EQ(r.Update(nullptr, flag, nullptr), -1);
}

// There are 23 picture slots numbered from 1; an upload takes the lowest free slot, even for bytes
// that are not a real PNG.
TEST(RenderState, PictureSlots)
{
    PlainRender r;
    const char png[] = "\x89PNG not really";
    for (int i = 1; i <= 23; ++i)
        EXPECT_EQ(r.UploadPictureFromMemory(png, sizeof(png)), i);
    EXPECT_EQ(r.UploadPictureFromMemory(png, sizeof(png)), -1);
    // Freeing slot 5 makes it the lowest free one, so the next upload refills it.
    EXPECT_EQ(r.DeletePicture(5), 0);
    EXPECT_EQ(r.UploadPictureFromMemory(png, sizeof(png)), 5);
    // Deleting an index outside 1..23 still returns 0.
    EXPECT_EQ(r.DeletePicture(0), 0);
    EXPECT_EQ(r.DeletePicture(99), 0);
    EXPECT_EQ(r.UploadPictureFromMemory(nullptr, 5), -1);
    EXPECT_EQ(r.UploadPictureFromMemory(png, 0), -1);
    // A replacement render takes the slots over.
    PlainRender next;
    // After the handover the new render holds all 23 filled slots and the old one starts empty
    // again, so its next upload gets slot 1.
    r.HandOverTo(next, false);
    EXPECT_EQ(next.UploadPictureFromMemory(png, sizeof(png)), -1);
    EXPECT_EQ(r.UploadPictureFromMemory(png, sizeof(png)), 1);
}

// Margins covering the whole picture leave the view area inactive, while all-zero margins make it
// active; the counter goes up on both calls, 2 in all.
TEST(RenderState, ViewAreaMarksAndCounts)
{
    PlainRender r;
    r.SetPictureSize(640, 480);
    r.AdjustViewArea(0, 640, 0, 480);
    EXPECT_FALSE(r.Snapshot().view_area_active);
    r.AdjustViewArea(0, 0, 0, 0);
    WJRenderSnapshot s = r.Snapshot();
    EXPECT_TRUE(s.view_area_active);
    EXPECT_EQ(s.view_area_counter, 2);
}

}  // namespace

// ------------------------------------------------------------- snapshots

namespace {

// Whatever a snapshot callback received: its bytes, and either the format or the value, depending
// on the callback.
struct Captured {
    std::vector<uint8_t> bytes;
    int format = -1;
    unsigned long long value = 0;
};

// Buffer-style callback: stores the bytes and the format it is handed.
void on_buffer(unsigned char* data, unsigned length, int format, void* user)
{
    Captured* c = static_cast<Captured*>(user);
    c->bytes.assign(data, data + length);
    c->format = format;
}

// Picture-style callback: stores the bytes and the value handed in its time argument.
void on_picture(void* data, int length, unsigned long long time, void* user)
{
    Captured* c = static_cast<Captured*>(user);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    c->bytes.assign(p, p + length);
    c->value = time;
}

// The colour bars as the engine hands them to a snapshot: R,G,B bytes.
struct Bars {
    // dec points into yuv, which this object owns, so a copy of Bars would still point into the
    // original's planes.
    __WJ_DEC_FRAME_S__ dec = {};
    std::vector<uint8_t> yuv, rgb, reference;
    Bars()
    {
        yuv = wjkit::ReadFileBytes(wjkit::FixturePath("bars.yuv"));
        reference = wjkit::ReadFileBytes(wjkit::FixturePath("bars.rgb"));
        dec.width = 320;
        dec.height = 240;
        dec.y = yuv.data();
        dec.u = dec.y + 320 * 240;
        dec.v = dec.u + 160 * 120;
        dec.y_stride = 320;
        dec.uv_stride = 160;
        rgb.resize(320 * 240 * 3);
        // libyuv's RAW layout is R,G,B bytes per pixel, here 320*3 bytes per row.
        libyuv::I420ToRAW(dec.y, 320, dec.u, 160, dec.v, 160, rgb.data(), 320 * 3, 320, 240);
    }
    // Close to what the ffmpeg command line converts the bars to.
    void ExpectMatches(const wjkit::RgbPicture& p, const char* what) const
    {
        // An ASSERT failure here returns from ExpectMatches only, skipping the byte comparison for
        // this snapshot.
        ASSERT_EQ(p.width, 320) << what;
        ASSERT_EQ(p.height, 240) << what;
        int worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::abs(int(p.rgb[i]) - int(reference[i])));
        EXPECT_LE(worst, 4) << what;
    }
};

TEST(RenderSnapshot, EveryModeAndFormatDecodesBackToThePicture)
{
    Bars bars;
    wjkit::TempDir dir;
    Captured buffer, picture;
    // The request gives a mode, a callback or path, a user pointer, a format and a value; mode 1
    // hands format 7 back to the callback unchanged, and the bytes must decode as PNG.
    _CAPTURE_CALLBACK_PARAM_ req = {1, reinterpret_cast<void*>(&on_buffer), &buffer, 7, 0};
    ASSERT_TRUE(CBaseRender::SaveImageWithoutLock(&bars.dec, req, bars.rgb.data()));
    EXPECT_EQ(buffer.format, 7);
    wjkit::RgbPicture decoded;
    ASSERT_TRUE(wjkit::DecodePng(buffer.bytes, &decoded));
    bars.ExpectMatches(decoded, "PNG to a buffer callback");

    // In mode 2 the request's last field, 1234567, comes back to the callback as its time.
    req = {2, reinterpret_cast<void*>(&on_picture), &picture, 2, 1234567};
    ASSERT_TRUE(CBaseRender::SaveImageWithoutLock(&bars.dec, req, bars.rgb.data()));
    EXPECT_EQ(picture.value, 1234567u);
    ASSERT_TRUE(wjkit::DecodePng(picture.bytes, &decoded));  // format 2 is PNG in memory
    bars.ExpectMatches(decoded, "PNG to a picture callback");

    const std::string png_path = dir.file("shot.png"), jp2_path = dir.file("shot.jp2");
    // In mode 3 the target is a file path; format 1 writes PNG and format 2 writes JPEG 2000, each
    // decoded and compared with the reference.
    req = {3, const_cast<char*>(png_path.c_str()), nullptr, 1, 0};
    ASSERT_TRUE(CBaseRender::SaveImageWithoutLock(&bars.dec, req, bars.rgb.data()));
    ASSERT_TRUE(wjkit::DecodePng(wjkit::ReadFileBytes(png_path), &decoded));
    bars.ExpectMatches(decoded, "PNG file");

    req = {3, const_cast<char*>(jp2_path.c_str()), nullptr, 2, 0};
    ASSERT_TRUE(CBaseRender::SaveImageWithoutLock(&bars.dec, req, bars.rgb.data()));
    ASSERT_TRUE(wjkit::DecodeJp2File(jp2_path, &decoded));
    bars.ExpectMatches(decoded, "JPEG 2000 file");

    // Mode 4 is refused, and so is a missing RGB buffer.
    req = {4, const_cast<char*>(png_path.c_str()), nullptr, 1, 0};
    EXPECT_FALSE(CBaseRender::SaveImageWithoutLock(&bars.dec, req, bars.rgb.data()));
    req = {3, const_cast<char*>(png_path.c_str()), nullptr, 1, 0};
    EXPECT_FALSE(CBaseRender::SaveImageWithoutLock(&bars.dec, req, nullptr));
}

}  // namespace
