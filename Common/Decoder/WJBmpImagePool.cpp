/*
 * Take and Return move images between callers and m_free under m_mutex, keeping m_outstanding.
 * Close marks the pool closed and empties the free list. After that, returned images are deleted,
 * and whichever of Close or the last Return finds nothing outstanding deletes the pool itself.
 */
#include "WJBmpImagePool.h"

#include <new>

CWJBmpImage* CWJBmpImagePool::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed || m_outstanding >= kMaxImages)
        return nullptr;
    CWJBmpImage* image;
    if (!m_free.empty()) {
        image = m_free.back();
        m_free.pop_back();
    } else {
        image = new (std::nothrow) CWJBmpImage;
        if (!image)
            return nullptr;
        // The image keeps its pool so that the static GiveBack can find where it goes.
        image->m_pool = this;
    }
    ++m_outstanding;
    image->m_image = nullptr;
    image->m_length = 0;
    return image;
}

void CWJBmpImagePool::GiveBack(CWJBmpImage* image)
{
    if (image)
        image->m_pool->Return(image);
}

void CWJBmpImagePool::Return(CWJBmpImage* image)
{
    bool last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_outstanding;
        if (!m_closed) {
            m_free.push_back(image);
            image = nullptr;
        }
        // Decided under the lock, but the deletes come after it is released, because the mutex is
        // a member of the object being deleted.
        last = m_closed && m_outstanding == 0;
    }
    delete image;
    if (last)
        delete this;
}

void CWJBmpImagePool::Close()
{
    bool last;
    std::vector<CWJBmpImage*> free_images;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        free_images.swap(m_free);
        last = m_outstanding == 0;
    }
    for (CWJBmpImage* image : free_images)
        delete image;
    if (last)
        delete this;
}

size_t CWJBmpImagePool::Outstanding()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outstanding;
}

CWJBmpImagePool::~CWJBmpImagePool() = default;
