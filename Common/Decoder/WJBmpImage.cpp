#include "WJBmpImage.h"

#include <cstdlib>

namespace {

const size_t kLine = 64;
// The image starts this far into the block, so that its pixels start on a
// line of their own.
const size_t kLead = (kLine - WJ_BMP_HEAD_LEN % kLine) % kLine;

}  // namespace

CWJBmpImage::~CWJBmpImage()
{
    std::free(m_block);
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
    const size_t need = (kLead + WJ_BMP_HEAD_LEN + pixels + kLine - 1) / kLine * kLine;
    if (m_capacity < need) {
        uint8_t* grown = static_cast<uint8_t*>(std::aligned_alloc(kLine, need));
        if (!grown)
            return 0;
        std::free(m_block);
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
