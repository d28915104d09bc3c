#include "WJPicture.h"

#include <libyuv.h>

#include <cstdlib>
#include <cstring>

#include "FFmpegDecoderBase.h"

bool wj_i420_layout(int width, int height, WJI420Layout* layout)
{
    if (width <= 0 || height <= 0 || width > WJ_MAX_PICTURE_SIDE || height > WJ_MAX_PICTURE_SIDE)
        return false;
    const unsigned long long pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    if (pixels > WJ_MAX_PICTURE_PIXELS)
        return false;
    layout->chroma_width = (width + 1) / 2;
    layout->chroma_height = (height + 1) / 2;
    layout->y_bytes = static_cast<size_t>(pixels);
    layout->chroma_bytes = static_cast<size_t>(layout->chroma_width) * static_cast<size_t>(layout->chroma_height);
    layout->total = layout->y_bytes + 2 * layout->chroma_bytes;
    return true;
}

__WJ_PICTURE_S__* wj_picture_alloc(int width, int height)
{
    WJI420Layout l;
    if (!wj_i420_layout(width, height, &l))
        return nullptr;
    uint8_t* mem = static_cast<uint8_t*>(std::malloc(l.total + WJ_PICTURE_RECORD_BYTES));
    if (!mem)
        return nullptr;
    __WJ_PICTURE_S__* p = reinterpret_cast<__WJ_PICTURE_S__*>(mem);
    std::memset(p, 0, sizeof(*p));
    std::memset(mem + sizeof(*p) + l.total, 0, WJ_PICTURE_RECORD_BYTES - sizeof(*p));
    uint8_t* planes = mem + sizeof(__WJ_PICTURE_S__);
    p->dec.y = planes;
    p->dec.u = planes + l.y_bytes;
    p->dec.v = planes + l.y_bytes + l.chroma_bytes;
    p->dec.width = width;
    p->dec.height = height;
    p->dec.y_stride = width;
    p->dec.uv_stride = l.chroma_width;
    return p;
}

void WJFreePicture(__WJ_PICTURE_S__* picture)
{
    if (!picture)
        return;
    if (picture->dec.hardware_frame)
        CFFmpegDecoderBase::WJFreeAVFrame(static_cast<uint8_t*>(picture->dec.hardware_frame));
    std::free(picture);
}

__WJ_PICTURE_S__* wj_picture_from_decoded(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec)
{
    if (!dec.y || !dec.u)
        return nullptr;
    __WJ_PICTURE_S__* p = wj_picture_alloc(dec.width, dec.height);
    if (!p)
        return nullptr;
    std::memcpy(&p->head, &head, sizeof(head));
    p->dec.format = dec.format;
    p->dec.alpha = dec.alpha;
    int r;
    if (dec.v) {
        r = libyuv::I420Copy(dec.y, dec.y_stride, dec.u, dec.uv_stride, dec.v, dec.uv_stride, p->dec.y,
                             p->dec.y_stride, p->dec.u, p->dec.uv_stride, p->dec.v, p->dec.uv_stride, dec.width,
                             dec.height);
    } else {
        r = libyuv::NV12ToI420(dec.y, dec.y_stride, dec.u, dec.uv_stride, p->dec.y, p->dec.y_stride, p->dec.u,
                               p->dec.uv_stride, p->dec.v, p->dec.uv_stride, dec.width, dec.height);
    }
    if (r != 0) {
        WJFreePicture(p);
        return nullptr;
    }
    return p;
}

__WJ_PICTURE_S__* wj_picture_black()
{
    __WJ_PICTURE_S__* p = wj_picture_alloc(32, 32);
    if (!p)
        return nullptr;
    wj_frame_set_magic(&p->head);
    p->head.FrameType = WJ_FRAME_I;
    p->head.EncodeType = WJ_VCODEC_H264_1;
    p->head.VideoHead.Width = 32;
    p->head.VideoHead.Height = 32;
    p->head.VideoHead.FrameRate = 25;
    std::memset(p->dec.y, 0, 32 * 32);
    std::memset(p->dec.u, 128, 16 * 16);
    std::memset(p->dec.v, 128, 16 * 16);
    p->dec.format = 1;
    return p;
}

void wj_write_bmp_head(uint8_t* b, int width, int height)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    auto put32 = [b](int at, uint32_t v) { std::memcpy(b + at, &v, 4); };
    auto put16 = [b](int at, uint16_t v) { std::memcpy(b + at, &v, 2); };
    std::memset(b, 0, WJ_BMP_HEAD_LEN);
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(pixels + WJ_BMP_HEAD_LEN));
    put32(10, WJ_BMP_HEAD_LEN);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(-height));  // top-down
    put16(26, 1);
    put16(28, 24);
    put32(34, static_cast<uint32_t>(pixels));
}

int wj_picture_to_bmp(const __WJ_PICTURE_S__* picture, uint8_t** buffer, size_t* capacity)
{
    if (!picture || !buffer || !capacity || !picture->dec.y || !picture->dec.u || !picture->dec.v)
        return 0;
    const int w = picture->dec.width;
    const int h = picture->dec.height;
    WJI420Layout l;
    if (!wj_i420_layout(w, h, &l))
        return 0;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 4 + WJ_BMP_HEAD_LEN;
    if (*capacity < need) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(*buffer, need));
        if (!grown)
            return 0;
        *buffer = grown;
        *capacity = need;
    }
    uint8_t* b = *buffer;
    wj_write_bmp_head(b, w, h);
    const __WJ_DEC_FRAME_S__& d = picture->dec;
    if (libyuv::I420ToRGB24(d.y, d.y_stride, d.u, d.uv_stride, d.v, d.uv_stride, b + WJ_BMP_HEAD_LEN, w * 3, w, h) != 0)
        return 0;
    return static_cast<int>(pixels + WJ_BMP_HEAD_LEN);
}
