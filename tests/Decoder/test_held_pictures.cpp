// Picture records that use the decoder's planes in place: one kept by
// another thread (a render step, a callback) while the next pictures decode,
// and after the decoder is gone, keeps its pixels; a stream whose decoder
// rows are padded is copied instead. Run under ThreadSanitizer and
// AddressSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "FFmpegDecoder.h"
#include "FrameBuilder.h"
#include "TestUtil.h"
#include "VideoDecodeWrapper.h"
#include "WJPicturePool.h"

namespace {

typedef std::vector<uint8_t> Bytes;

bool same_pixels(const __WJ_PICTURE_S__* a, const __WJ_PICTURE_S__* b)
{
    const __WJ_DEC_FRAME_S__ &x = a->dec, &y = b->dec;
    if (x.width != y.width || x.height != y.height)
        return false;
    const int cw = (x.width + 1) / 2, ch = (x.height + 1) / 2;
    for (int r = 0; r < x.height; ++r)
        if (std::memcmp(x.y + r * x.y_stride, y.y + r * y.y_stride, static_cast<size_t>(x.width)) != 0)
            return false;
    for (int r = 0; r < ch; ++r)
        if (std::memcmp(x.u + r * x.uv_stride, y.u + r * y.uv_stride, static_cast<size_t>(cw)) != 0 ||
            std::memcmp(x.v + r * x.uv_stride, y.v + r * y.uv_stride, static_cast<size_t>(cw)) != 0)
            return false;
    return std::memcmp(&a->head, &b->head, sizeof(a->head)) == 0;
}

bool planes_in_record(const __WJ_PICTURE_S__* p)
{
    return p->dec.y == reinterpret_cast<const uint8_t*>(p) + sizeof(__WJ_PICTURE_S__);
}

// A record and a copy of it made when it came out, handed to the keeper.
typedef std::pair<__WJ_PICTURE_S__*, __WJ_PICTURE_S__*> Kept;

// Another thread keeps the last few records while the decoder goes on,
// compares each with its copy when it arrives and again when it lets it go,
// and frees both there.
class Keeper {
public:
    explicit Keeper(size_t keep) : m_keep(keep), m_thread([this] { Run(); }) {}
    ~Keeper() { Finish(); }
    void Give(Kept k)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_incoming.push_back(k);
        m_cond.notify_one();
    }
    // Lets every record go once what was given is checked; returns the
    // records found changed.
    int Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_cond.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        return m_changed;
    }
    // Waits until the keeper holds what it was given.
    void Settle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [this] { return m_incoming.empty(); });
    }

private:
    void Run()
    {
        std::deque<Kept> held;
        auto let_go = [&] {
            if (!same_pixels(held.front().first, held.front().second))
                ++m_changed;
            WJFreePicture(held.front().first);
            WJFreePicture(held.front().second);
            held.pop_front();
        };
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cond.wait(lock, [this] { return m_done || !m_incoming.empty(); });
            if (m_incoming.empty() && m_done)
                break;
            while (!m_incoming.empty()) {
                held.push_back(m_incoming.front());
                m_incoming.pop_front();
                lock.unlock();
                if (!same_pixels(held.back().first, held.back().second))
                    ++m_changed;
                if (held.size() > m_keep)
                    let_go();
                lock.lock();
            }
            m_cond.notify_all();
        }
        lock.unlock();
        while (!held.empty())
            let_go();
    }

    const size_t m_keep;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Kept> m_incoming;
    bool m_done = false;
    int m_changed = 0;
    std::thread m_thread;
};

struct HeldCase {
    const char* stream;
    int width, height;
    bool in_place;  // the decoder's planes are used in place
};

TEST(HeldPictures, KeptPicturesStayAsDecodedWhileTheNextOnesDecodeAndAfterTheDecoderIsGone)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    const HeldCase cases[] = {
        {"wide.h264", 256, 144, true},
        {"h264.h264", 320, 240, false},  // the decoder's rows are longer than the picture
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.stream);
        wjkit::StreamPlan plan;
        plan.width = static_cast<uint16_t>(c.width);
        plan.height = static_cast<uint16_t>(c.height);
        std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath(c.stream), plan);
        ASSERT_GE(frames.size(), 50u);
        CWJPicturePool* pool = new CWJPicturePool;
        Keeper keeper(6);
        int pictures = 0, placed_wrong = 0;
        {
            VideoDecodeWrapper holder;
            for (Bytes& f : frames) {
                __WJ_DEC_FRAME_S__ dec = {};
                if (holder.Decode(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), &dec, true) != WJ_DECODE_OK)
                    continue;
                __WJ_PICTURE_S__* copy = wj_picture_from_decoded(holder.PictureHead(), dec);
                __WJ_PICTURE_S__* record = holder.PictureRecord(holder.PictureHead(), dec, pool);
                ASSERT_NE(copy, nullptr);
                ASSERT_NE(record, nullptr);
                if (planes_in_record(record) == c.in_place)
                    ++placed_wrong;
                ++pictures;
                keeper.Give({record, copy});
            }
            keeper.Settle();
        }  // the decoder goes while the keeper still holds its last pictures
        EXPECT_EQ(pictures, static_cast<int>(frames.size()));
        EXPECT_EQ(placed_wrong, 0);
        EXPECT_EQ(keeper.Finish(), 0) << "a kept picture changed";
        pool->Close();
    }
}

}  // namespace
