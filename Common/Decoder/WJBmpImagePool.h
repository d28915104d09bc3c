#pragma once
// The BMP images a play instance hands to its picture callback. An image goes
// with its picture record (wj_picture_attach_image) until the render step
// hands it to the picture callback and gives it back, or the record is freed.
// It is made on the decoding worker right after the decode, while the picture
// is still in that core's caches, when that picture is the next to be shown;
// otherwise the render step sets the image aside for its picture as it takes
// it from the queue and makes it there. At most kMaxImages are out at once
// (one image, about 6 MB at 1080p, per instance); a Take that finds none
// free returns null, and its caller makes do without, so a picture never
// waits for one.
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
    // One: only the picture shown next is given an image ahead (see above),
    // and the render step hands it on before it takes the next picture.
    static constexpr size_t kMaxImages = 1;

    CWJBmpImagePool() = default;
    CWJBmpImagePool(const CWJBmpImagePool&) = delete;
    CWJBmpImagePool& operator=(const CWJBmpImagePool&) = delete;

    // A free image, not filled (Length() 0; its buffer kept from its last
    // picture), or null when kMaxImages are out, on no memory or after Close.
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
