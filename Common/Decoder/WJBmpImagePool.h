#pragma once
// The BMP images a play instance makes of its pictures ahead of their render
// step, on the decoding worker right after the decode, while the picture is
// still in that core's caches: an image goes with its picture record
// (wj_picture_attach_image) until the render step hands it to the picture
// callback and gives it back, or the record is freed. At most kMaxImages are
// out at once; when none is free the render step makes the image itself, so
// a picture never waits for one.
//
// Threads: Take, GiveBack (also through WJFreePicture) and Close may come
// from any thread; the pool mutex guards everything below. The owner calls
// Close once instead of deleting the pool: the pool goes when its last image
// comes back.
#include <cstddef>
#include <mutex>
#include <vector>

#include "WJBmpImage.h"

class CWJBmpImagePool {
public:
    // Two cover a picture waiting for its time while the next one is decoded.
    static constexpr size_t kMaxImages = 2;

    CWJBmpImagePool() = default;
    CWJBmpImagePool(const CWJBmpImagePool&) = delete;
    CWJBmpImagePool& operator=(const CWJBmpImagePool&) = delete;

    // A free image (its buffer kept from its last picture), or null when
    // kMaxImages are out, on no memory or after Close.
    CWJBmpImage* Take();

    // An image back to the pool it came from.
    static void GiveBack(CWJBmpImage* image);

    // Frees the free images; the pool itself goes once every image it
    // handed out came back. Nothing may be taken after it.
    void Close();

    // For tests and diagnostics.
    size_t Outstanding();

private:
    ~CWJBmpImagePool();
    void Return(CWJBmpImage* image);

    std::mutex m_mutex;
    std::vector<CWJBmpImage*> m_free;
    size_t m_outstanding = 0;
    bool m_closed = false;
};
