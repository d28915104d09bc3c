#include "WJBmpImage.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

const size_t kLine = 64;
// The image starts this far into the block, so that its pixels start on a
// line of their own.
const size_t kLead = (kLine - WJ_BMP_HEAD_LEN % kLine) % kLine;

// An image's block is mapped from the system, not taken from the heap: it is
// given back whole when the image goes, where a heap would keep megabytes of
// each instance that ended in its arenas (and a freed block would make the
// heap keep later ones of that size for itself).
uint8_t* map_block(size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void unmap_block(uint8_t* block, size_t bytes)
{
    if (block)
        munmap(block, bytes);
}

size_t page_rounded(size_t bytes)
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (bytes + p - 1) / p * p;
}

}  // namespace

CWJBmpImage::~CWJBmpImage()
{
    unmap_block(m_block, m_capacity);
}

void CWJBmpImage::Release()
{
    unmap_block(m_block, m_capacity);
    m_block = nullptr;
    m_capacity = 0;
    m_image = nullptr;
    m_length = 0;
}

int CWJBmpImage::Fill(const __WJ_PICTURE_S__* picture)
{
    m_image = nullptr;
    m_length = 0;
    if (!picture || !picture->dec.y || !picture->dec.u || !picture->dec.v)
        return 0;
    const int w = picture->dec.width;
    const int h = picture->dec.height;
    WJI420Layout l;
    if (!wj_i420_layout(w, h, &l))
        return 0;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    const size_t need = page_rounded(kLead + WJ_BMP_HEAD_LEN + pixels);
    if (m_capacity < need) {
        uint8_t* grown = map_block(need);
        if (!grown)
            return 0;
        unmap_block(m_block, m_capacity);
        m_block = grown;
        m_capacity = need;
    }
    uint8_t* image = m_block + kLead;
    wj_write_bmp_head(image, w, h);
    if (wj_picture_to_rgb(picture->dec, WJ_RGB_BGR24, image + WJ_BMP_HEAD_LEN, w * 3) != 0)
        return 0;
    m_image = image;
    m_length = static_cast<int>(pixels + WJ_BMP_HEAD_LEN);
    return m_length;
}
