#pragma once
// Picture records of one play instance, used again instead of allocated for
// every decoded picture: a record freed with WJFreePicture goes back to the
// pool it came from, so a stream of same-size pictures touches the same few
// blocks of memory (no fresh pages, no page faults per picture).
//
// A record is handed out only when it was given back, so one still kept
// anywhere (the picture list, the picture on show, one a render step draws)
// is never handed out again. Records of another size than the last one asked
// for are freed when they come back; at most kMaxSpare free records are kept.
//
// Threads: Take, WJFreePicture on its records and Close may come from any
// thread; the pool mutex guards everything below. The owner calls Close once
// instead of deleting the pool: the pool goes when its last record comes back.
#include <cstddef>
#include <mutex>
#include <vector>

#include "WJPicture.h"

class CWJPicturePool {
public:
    // Free records kept: a playing instance takes one as it frees one, so a
    // couple cover the moments where the two are not in step.
    static constexpr size_t kMaxSpare = 2;

    CWJPicturePool() = default;
    CWJPicturePool(const CWJPicturePool&) = delete;
    CWJPicturePool& operator=(const CWJPicturePool&) = delete;

    // A record of width x height laid out like wj_picture_alloc's (head and
    // description zeroed, description filled); null on a bad size or no memory.
    __WJ_PICTURE_S__* Take(int width, int height);

    // Frees the spare records; the pool itself goes once every record it
    // handed out came back. Nothing may be taken after it.
    void Close();

    // For tests and diagnostics.
    size_t Spare();
    size_t Outstanding();

    // WJFreePicture's way back for a record of this pool.
    void GiveBack(__WJ_PICTURE_S__* picture);

private:
    ~CWJPicturePool();
    void FreeSpareWithoutLock();

    std::mutex m_mutex;
    int m_width = 0;
    int m_height = 0;
    size_t m_plane_bytes = 0;  // of a record of that size
    std::vector<__WJ_PICTURE_S__*> m_spare;
    size_t m_outstanding = 0;
    bool m_closed = false;
};
