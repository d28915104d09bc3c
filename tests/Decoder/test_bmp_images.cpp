// The picture callback's BMP images: at most one out per instance, used again
// once it came back and taken unmade, one attached to a picture record goes
// back when the record is freed (or is replaced), and the pool lives until its
// last image comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "WJBmpImagePool.h"

namespace {

struct FreePicture {
    void operator()(__WJ_PICTURE_S__* p) const { WJFreePicture(p); }
};
typedef std::unique_ptr<__WJ_PICTURE_S__, FreePicture> Picture;

Picture grey_picture(int w, int h, uint8_t luma)
{
    Picture p(wj_picture_alloc(w, h));
    WJI420Layout l;
    wj_i420_layout(w, h, &l);
    std::memset(p->dec.y, luma, l.y_bytes);
    std::memset(p->dec.u, 128, l.chroma_bytes);
    std::memset(p->dec.v, 128, l.chroma_bytes);
    return p;
}

TEST(BmpImages, AnImageOfAPictureIsATopDownBmpWithItsPixelsOnACacheLine)
{
    // A width whose rows are no multiple of 4 bytes, and a failed fill that
    // leaves no stale image behind.
    CWJBmpImage image;
    Picture p = grey_picture(6, 3, 235);
    ASSERT_EQ(image.Fill(p.get()), 54 + 6 * 3 * 3);
    ASSERT_EQ(image.Length(), 54 + 6 * 3 * 3);
    const uint8_t* b = image.Data();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b + WJ_BMP_HEAD_LEN) % 64, 0u);
    int32_t w, h;
    std::memcpy(&w, b + 18, 4);
    std::memcpy(&h, b + 22, 4);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, -3);
    for (int i = WJ_BMP_HEAD_LEN; i < image.Length(); ++i)
        ASSERT_EQ(b[i], 255) << i;
    __WJ_PICTURE_S__ empty = {};
    EXPECT_EQ(image.Fill(&empty), 0);
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_EQ(image.Length(), 0);
}

TEST(BmpImages, OneOutAtMostTakenUnmadeAndEachGoesBackWithItsRecord)
{
    static_assert(CWJBmpImagePool::kMaxImages == 1, "one image per instance");
    CWJBmpImagePool* pool = new CWJBmpImagePool;
    CWJBmpImage* a = pool->Take();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool->Take(), nullptr) << "a second image while one is out";

    {
        // Freed with the record it is attached to; attaching over it sends
        // it back.
        Picture p = grey_picture(16, 16, 100);
        ASSERT_GT(a->Fill(p.get()), 0);
        wj_picture_attach_image(p.get(), a);
        EXPECT_EQ(pool->Outstanding(), 1u);
        wj_picture_attach_image(p.get(), nullptr);
        EXPECT_EQ(pool->Outstanding(), 0u);
        CWJBmpImage* again = pool->Take();
        EXPECT_EQ(again, a) << "the image sent back is used again";
        // Taken again, it holds no picture until it is made: a render step
        // that finds it so makes it.
        EXPECT_EQ(again->Length(), 0);
        EXPECT_EQ(again->Data(), nullptr);
        wj_picture_attach_image(p.get(), again);
    }
    EXPECT_EQ(pool->Outstanding(), 0u);

    // Taken off the record, it stays out until given back; the record then
    // frees nothing of it.
    Picture p = grey_picture(16, 16, 100);
    CWJBmpImage* c = pool->Take();
    ASSERT_GT(c->Fill(p.get()), 0);
    wj_picture_attach_image(p.get(), c);
    EXPECT_EQ(wj_picture_take_image(p.get()), c);
    EXPECT_EQ(wj_picture_take_image(p.get()), nullptr);
    p.reset();
    EXPECT_EQ(pool->Outstanding(), 1u);

    // Closed with its image out (on a record): the pool goes with it.
    CWJBmpImagePool::GiveBack(c);
    Picture q = grey_picture(16, 16, 100);
    wj_picture_attach_image(q.get(), pool->Take());
    pool->Close();
    q.reset();
}

}  // namespace
