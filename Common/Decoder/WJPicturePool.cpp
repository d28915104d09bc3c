/*
 * Hands out picture records of one size and takes them back. Take reuses a spare record when one
 * is kept, or else allocates one tied to this pool; GiveBack, reached through WJFreePicture, keeps
 * the record or frees its block. One mutex guards the size, the spare list, the count of records
 * out and the closed flag. The pool deletes itself in whichever of GiveBack or Close finds it
 * closed with no record out.
 */
#include "WJPicturePool.h"

__WJ_PICTURE_S__* CWJPicturePool::Take(int width, int height)
{
    WJI420Layout l;
    if (!wj_i420_layout(width, height, &l))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return nullptr;
        // A new size frees every spare, since their blocks were sized for the old one; the new
        // m_plane_bytes then makes GiveBack free records of the old size that are still coming
        // back.
        if (width != m_width || height != m_height) {
            FreeSpareWithoutLock();
            m_width = width;
            m_height = height;
            m_plane_bytes = l.total;
        }
        if (!m_spare.empty()) {
            __WJ_PICTURE_S__* p = m_spare.back();
            m_spare.pop_back();
            ++m_outstanding;
            wj_picture_lay_out(p, width, height);
            return p;
        }
        // Counted before the allocation, so that a Close meanwhile keeps the pool.
        ++m_outstanding;
    }
    __WJ_PICTURE_S__* p = wj_picture_alloc_for(width, height, this);
    // GiveBack(nullptr) only undoes the count taken above, and if Close came meanwhile this is the
    // call that deletes the pool.
    if (!p)
        GiveBack(nullptr);
    return p;
}

void CWJPicturePool::GiveBack(__WJ_PICTURE_S__* picture)
{
    bool last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_outstanding;
        if (picture) {
            // Kept only when its block was made for the size now asked for.
            if (!m_closed && wj_picture_plane_bytes(picture) == m_plane_bytes && m_spare.size() < kMaxSpare) {
                m_spare.push_back(picture);
                picture = nullptr;
            }
        }
        last = m_closed && m_outstanding == 0;
    }
    if (picture)
        wj_picture_release_block(picture);
    if (last)
        delete this;
}

void CWJPicturePool::Close()
{
    bool last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        FreeSpareWithoutLock();
        last = m_outstanding == 0;
    }
    if (last)
        delete this;
}

size_t CWJPicturePool::Spare()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spare.size();
}

size_t CWJPicturePool::Outstanding()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outstanding;
}

CWJPicturePool::~CWJPicturePool() = default;

void CWJPicturePool::FreeSpareWithoutLock()
{
    for (__WJ_PICTURE_S__* p : m_spare)
        wj_picture_release_block(p);
    m_spare.clear();
}
