// The picture records of a play instance used again: a record is handed out
// only after it came back, records of another size are not kept, the pool
// lives until its last record comes back, and a pooled copy of a decoded
// picture holds the same pixels as a freshly allocated one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "WJPicturePool.h"

namespace {

struct Size {
    int width, height;
};

void expect_laid_out(const __WJ_PICTURE_S__* p, Size s)
{
    WJI420Layout l;
    ASSERT_TRUE(wj_i420_layout(s.width, s.height, &l));
    const uint8_t* planes = reinterpret_cast<const uint8_t*>(p) + sizeof(__WJ_PICTURE_S__);
    EXPECT_EQ(p->dec.y, planes);
    EXPECT_EQ(p->dec.u, planes + l.y_bytes);
    EXPECT_EQ(p->dec.v, planes + l.y_bytes + l.chroma_bytes);
    EXPECT_EQ(p->dec.width, s.width);
    EXPECT_EQ(p->dec.height, s.height);
    EXPECT_EQ(p->dec.y_stride, s.width);
    EXPECT_EQ(p->dec.uv_stride, l.chroma_width);
    EXPECT_EQ(p->dec.hardware_frame, nullptr);
    EXPECT_EQ(p->dec.format, 0);
    EXPECT_EQ(p->head.FrameNo, 0u);
    EXPECT_EQ(p->head.Time, 0u);
}

// Records taken and given back in a scrambled order, over a change of size
// and back: none handed out is one still held, each comes laid out afresh,
// and the pool keeps no more than its spare records.
TEST(PicturePool, HandsOutOnlyRecordsThatCameBack)
{
    CWJPicturePool* pool = new CWJPicturePool;
    std::vector<__WJ_PICTURE_S__*> held;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (const Size s : {Size{64, 48}, Size{63, 35}, Size{64, 48}}) {
        SCOPED_TRACE(s.width);
        for (int step = 0; step < 400; ++step) {
            if (held.size() < 6 && (held.empty() || next() % 2 == 0)) {
                __WJ_PICTURE_S__* p = pool->Take(s.width, s.height);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(std::find(held.begin(), held.end(), p), held.end()) << "handed out while held";
                expect_laid_out(p, s);
                // Marked as in use: the next owner would overwrite it.
                p->head.FrameNo = static_cast<uint32_t>(step + 1);
                std::memset(p->dec.y, step & 0xff, static_cast<size_t>(s.width) * s.height);
                held.push_back(p);
            } else {
                const size_t i = next() % held.size();
                WJFreePicture(held[i]);
                held.erase(held.begin() + static_cast<long>(i));
            }
            ASSERT_LE(pool->Spare(), CWJPicturePool::kMaxSpare);
            ASSERT_EQ(pool->Outstanding(), held.size());
        }
        // The records of the old size that come back after a change are freed.
        if (s.width == 63) {
            __WJ_PICTURE_S__* other = pool->Take(64, 48);
            EXPECT_EQ(pool->Spare(), 0u);
            for (__WJ_PICTURE_S__* p : held)
                WJFreePicture(p);
            held.assign(1, other);
            EXPECT_EQ(pool->Spare(), 0u);
        }
    }
    while (held.size() <= CWJPicturePool::kMaxSpare)
        held.push_back(pool->Take(64, 48));
    for (__WJ_PICTURE_S__* p : held)
        WJFreePicture(p);
    EXPECT_EQ(pool->Spare(), CWJPicturePool::kMaxSpare);
    pool->Close();
}

// The owner closes the pool while records are still out (a picture drawn
// or kept elsewhere): they stay usable and the pool goes with the last one.
// The sanitizers see a use after free or a leak.
TEST(PicturePool, OutlivesItsOwnerUntilTheLastRecordComesBack)
{
    CWJPicturePool* pool = new CWJPicturePool;
    std::vector<__WJ_PICTURE_S__*> out;
    for (int i = 0; i < 3; ++i)
        out.push_back(pool->Take(32, 32));
    WJFreePicture(pool->Take(32, 32));  // a spare record, freed by the close
    pool->Close();
    for (__WJ_PICTURE_S__* p : out) {
        ASSERT_NE(p, nullptr);
        std::memset(p->dec.y, 0x55, 32 * 32);
        WJFreePicture(p);
    }
}

// Threads taking, filling, checking and giving back records of one pool at
// once: a record handed to two of them shows as a broken pattern here and
// as a race under ThreadSanitizer.
TEST(PicturePool, ThreadsNeverShareARecord)
{
    CWJPicturePool* pool = new CWJPicturePool;
    const int kThreads = 4, kRounds = 300, W = 64, H = 64;
    std::vector<int> broken(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Up to three records kept at a time, each filled with its own mark.
            std::vector<std::pair<__WJ_PICTURE_S__*, uint8_t>> kept;
            auto give_back_oldest = [&] {
                const auto [p, mark] = kept.front();
                for (int i = 0; i < W * H; ++i)
                    if (p->dec.y[i] != mark) {
                        ++broken[t];
                        break;
                    }
                WJFreePicture(p);
                kept.erase(kept.begin());
            };
            for (int r = 0; r < kRounds; ++r) {
                __WJ_PICTURE_S__* p = pool->Take(W, H);
                if (!p) {
                    ++broken[t];
                    continue;
                }
                const uint8_t mark = static_cast<uint8_t>(t * 64 + r % 64);
                std::memset(p->dec.y, mark, W * H);
                kept.emplace_back(p, mark);
                std::this_thread::yield();
                if (kept.size() == 3)
                    give_back_oldest();
            }
            while (!kept.empty())
                give_back_oldest();
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(broken[t], 0) << "thread " << t;
    EXPECT_EQ(pool->Outstanding(), 0u);
    pool->Close();
}

// A decoded picture (I420 with padded strides, and NV12) copied into a
// pooled record and into a fresh one: the same head, description and pixels.
TEST(PicturePool, PooledCopiesHoldTheSamePicture)
{
    const int W = 37, H = 21, CW = (W + 1) / 2, CH = (H + 1) / 2, YS = 48, CS = 32;
    std::vector<uint8_t> y(static_cast<size_t>(YS) * H), u(static_cast<size_t>(CS) * CH),
        v(static_cast<size_t>(CS) * CH), uv(static_cast<size_t>(YS) * CH);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(i * 3 + 1);
        v[i] = static_cast<uint8_t>(i * 5 + 2);
    }
    for (size_t i = 0; i < uv.size(); ++i)
        uv[i] = static_cast<uint8_t>(i * 11);
    __WJ_FRAME_S__ head = {};
    wj_frame_set_magic(&head);
    head.FrameNo = 77;
    head.Time = 123456789;

    __WJ_DEC_FRAME_S__ i420 = {};
    i420.y = y.data();
    i420.u = u.data();
    i420.v = v.data();
    i420.y_stride = YS;
    i420.uv_stride = CS;
    __WJ_DEC_FRAME_S__ nv12 = i420;
    nv12.u = uv.data();
    nv12.v = nullptr;
    nv12.uv_stride = YS;

    CWJPicturePool* pool = new CWJPicturePool;
    for (__WJ_DEC_FRAME_S__ dec : {i420, nv12}) {
        dec.width = W;
        dec.height = H;
        dec.matrix = WJ_MATRIX_BT709;
        dec.range = WJ_RANGE_FULL;
        // Twice from the pool: the second time a record used before.
        for (int round = 0; round < 2; ++round) {
            __WJ_PICTURE_S__* fresh = wj_picture_from_decoded(head, dec);
            __WJ_PICTURE_S__* pooled = wj_picture_from_decoded(head, dec, pool);
            ASSERT_NE(fresh, nullptr);
            ASSERT_NE(pooled, nullptr);
            EXPECT_EQ(std::memcmp(&fresh->head, &pooled->head, sizeof(head)), 0);
            EXPECT_EQ(pooled->dec.matrix, WJ_MATRIX_BT709);
            EXPECT_EQ(pooled->dec.range, WJ_RANGE_FULL);
            EXPECT_EQ(pooled->dec.y_stride, fresh->dec.y_stride);
            EXPECT_EQ(std::memcmp(fresh->dec.y, pooled->dec.y, static_cast<size_t>(W) * H), 0);
            EXPECT_EQ(std::memcmp(fresh->dec.u, pooled->dec.u, static_cast<size_t>(CW) * CH), 0);
            EXPECT_EQ(std::memcmp(fresh->dec.v, pooled->dec.v, static_cast<size_t>(CW) * CH), 0);
            WJFreePicture(fresh);
            WJFreePicture(pooled);
        }
    }
    pool->Close();
}

}  // namespace
