/*
 * Each picture record sits in one block: a hidden PictureBlockHead, then the record, then its I420
 * planes and spare record bytes. block_of steps back from a record to its head, so every record
 * given to these functions must come from wj_picture_alloc_for or wj_picture_holding.
 * WJFreePicture releases a record's hardware frame, held decoder reference and attached image,
 * then returns the record to its pool or frees the block the way it was obtained. BMP headers and
 * colour-matrix weights are also here.
 */
#include "WJPicture.h"

#include <libyuv.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "FFmpegDecoderBase.h"
#include "WJBmpImagePool.h"
#include "WJPicturePool.h"

// Example: 1921x1081 gives chroma 961x541, y_bytes 2076601, chroma_bytes 519901 and total 3116403.
bool wj_i420_layout(int width, int height, WJI420Layout* layout)
{
    if (width <= 0 || height <= 0 || width > WJ_MAX_PICTURE_SIDE || height > WJ_MAX_PICTURE_SIDE)
        return false;
    const unsigned long long pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    if (pixels > WJ_MAX_PICTURE_PIXELS)
        return false;
    // Odd sides round up so the last column and row still get chroma.
    layout->chroma_width = (width + 1) / 2;
    layout->chroma_height = (height + 1) / 2;
    layout->y_bytes = static_cast<size_t>(pixels);
    layout->chroma_bytes = static_cast<size_t>(layout->chroma_width) * static_cast<size_t>(layout->chroma_height);
    layout->total = layout->y_bytes + 2 * layout->chroma_bytes;
    return true;
}

namespace {

// Every record sits in a block behind this head: the pool it goes back to
// (null: freed for real), the bytes its planes may use, the length of its
// mapping (0: from malloc), and the decoder's reference to the planes a
// record without planes of its own uses (null: none), and the image made of
// the picture ahead of its render step (null: none). The head's size keeps
// the planes 64-byte aligned.
struct PictureBlockHead {
    CWJPicturePool* pool;
    size_t plane_bytes;
    size_t mapped;
    void* held;
    CWJBmpImage* image;
};
// Blocks from here on are mapped on their own rather than taken from the
// allocator's heaps: a few large blocks kept for long between many small
// ones leave those heaps full of holes that the process never gives back.
const size_t kMapFromBytes = 1 << 20;
const size_t kBlockHeadBytes = 96;
const size_t kBlockAlign = 64;
static_assert(sizeof(PictureBlockHead) <= kBlockHeadBytes, "block head");
// With a 96-byte head, the record's size must make their sum a multiple of 64 so the planes that
// follow stay aligned.
static_assert((kBlockHeadBytes + sizeof(__WJ_PICTURE_S__)) % kBlockAlign == 0, "planes aligned");

PictureBlockHead* block_of(__WJ_PICTURE_S__* picture)
{
    // Valid only for records allocated by this file.
    return reinterpret_cast<PictureBlockHead*>(reinterpret_cast<uint8_t*>(picture) - kBlockHeadBytes);
}

}  // namespace

void wj_picture_lay_out(__WJ_PICTURE_S__* p, int width, int height)
{
    WJI420Layout l;
    // The result is not checked; callers pass a size that wj_i420_layout already accepted.
    wj_i420_layout(width, height, &l);
    std::memset(p, 0, sizeof(*p));
    uint8_t* planes = reinterpret_cast<uint8_t*>(p) + sizeof(__WJ_PICTURE_S__);
    p->dec.y = planes;
    p->dec.u = planes + l.y_bytes;
    p->dec.v = planes + l.y_bytes + l.chroma_bytes;
    p->dec.width = width;
    p->dec.height = height;
    p->dec.y_stride = width;
    p->dec.uv_stride = l.chroma_width;
}

__WJ_PICTURE_S__* wj_picture_alloc_for(int width, int height, CWJPicturePool* pool)
{
    WJI420Layout l;
    if (!wj_i420_layout(width, height, &l))
        return nullptr;
    size_t bytes = kBlockHeadBytes + l.total + WJ_PICTURE_RECORD_BYTES;
    // Rounded to a multiple of 64, as aligned_alloc asks. Example: 1920x1080 needs over 3 MB, so
    // it is mapped rather than allocated.
    bytes = (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    uint8_t* mem;
    size_t mapped = 0;
    if (bytes >= kMapFromBytes) {
        void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        mem = static_cast<uint8_t*>(m);
        mapped = bytes;
    } else {
        mem = static_cast<uint8_t*>(std::aligned_alloc(kBlockAlign, bytes));
        if (!mem)
            return nullptr;
    }
    PictureBlockHead* block = reinterpret_cast<PictureBlockHead*>(mem);
    block->pool = pool;
    block->plane_bytes = l.total;
    block->mapped = mapped;
    block->held = nullptr;
    block->image = nullptr;
    __WJ_PICTURE_S__* p = reinterpret_cast<__WJ_PICTURE_S__*>(mem + kBlockHeadBytes);
    wj_picture_lay_out(p, width, height);
    // The spare record bytes sit after the planes and are zeroed so they start empty.
    uint8_t* spare = reinterpret_cast<uint8_t*>(p) + sizeof(*p) + l.total;
    std::memset(spare, 0, WJ_PICTURE_RECORD_BYTES - sizeof(*p));
    return p;
}

__WJ_PICTURE_S__* wj_picture_alloc(int width, int height)
{
    return wj_picture_alloc_for(width, height, nullptr);
}

size_t wj_picture_plane_bytes(__WJ_PICTURE_S__* picture)
{
    return block_of(picture)->plane_bytes;
}

void wj_picture_release_block(__WJ_PICTURE_S__* picture)
{
    PictureBlockHead* block = block_of(picture);
    // A mapped length of 0 means the block came from aligned_alloc or malloc, and both are freed
    // with free.
    if (block->mapped)
        munmap(block, block->mapped);
    else
        std::free(block);
}

void WJFreePicture(__WJ_PICTURE_S__* picture)
{
    if (!picture)
        return;
    // The decoder's frames and the image are released before the record is returned, so a pooled
    // record never still refers to decoder data.
    if (picture->dec.hardware_frame) {
        CFFmpegDecoderBase::WJFreeAVFrame(static_cast<uint8_t*>(picture->dec.hardware_frame));
        picture->dec.hardware_frame = nullptr;
    }
    PictureBlockHead* block = block_of(picture);
    if (block->held) {
        CFFmpegDecoderBase::WJFreeAVFrame(static_cast<uint8_t*>(block->held));
        block->held = nullptr;
    }
    CWJBmpImagePool::GiveBack(wj_picture_take_image(picture));
    // The pool is null for holding records and for wj_picture_alloc records, which are freed
    // outright.
    if (CWJPicturePool* pool = block_of(picture)->pool)
        pool->GiveBack(picture);
    else
        wj_picture_release_block(picture);
}

void wj_picture_attach_image(__WJ_PICTURE_S__* picture, CWJBmpImage* image)
{
    PictureBlockHead* block = block_of(picture);
    // Attaching over an earlier image gives that one back first.
    CWJBmpImagePool::GiveBack(block->image);
    block->image = image;
}

CWJBmpImage* wj_picture_take_image(__WJ_PICTURE_S__* picture)
{
    PictureBlockHead* block = block_of(picture);
    CWJBmpImage* image = block->image;
    block->image = nullptr;
    return image;
}

bool wj_picture_may_hold(const __WJ_DEC_FRAME_S__& dec)
{
    WJI420Layout l;
    // Needs packed planes: for 1920x1080, y_stride must be 1920 and uv_stride 960.
    return dec.y && dec.u && dec.v && !dec.hardware_frame && wj_i420_layout(dec.width, dec.height, &l) &&
           dec.y_stride == dec.width && dec.uv_stride == l.chroma_width;
}

__WJ_PICTURE_S__* wj_picture_holding(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec, void* held)
{
    // There are no planes of its own; dec points into the held frame. The caller hands over `held`
    // in every case, so it is released here if malloc fails.
    uint8_t* mem = static_cast<uint8_t*>(std::malloc(kBlockHeadBytes + WJ_PICTURE_RECORD_BYTES));
    if (!mem) {
        CFFmpegDecoderBase::WJFreeAVFrame(static_cast<uint8_t*>(held));
        return nullptr;
    }
    PictureBlockHead* block = reinterpret_cast<PictureBlockHead*>(mem);
    block->pool = nullptr;
    block->plane_bytes = 0;
    block->mapped = 0;
    block->held = held;
    block->image = nullptr;
    __WJ_PICTURE_S__* p = reinterpret_cast<__WJ_PICTURE_S__*>(mem + kBlockHeadBytes);
    std::memset(p, 0, WJ_PICTURE_RECORD_BYTES);
    std::memcpy(&p->head, &head, sizeof(head));
    p->dec = dec;
    // The held reference owns the frame, so the record keeps no hardware frame of its own.
    p->dec.hardware_frame = nullptr;
    return p;
}

__WJ_PICTURE_S__* wj_picture_from_decoded(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec,
                                          CWJPicturePool* pool)
{
    if (!dec.y || !dec.u)
        return nullptr;
    __WJ_PICTURE_S__* p = pool ? pool->Take(dec.width, dec.height) : wj_picture_alloc(dec.width, dec.height);
    if (!p)
        return nullptr;
    std::memcpy(&p->head, &head, sizeof(head));
    p->dec.format = dec.format;
    p->dec.alpha = dec.alpha;
    p->dec.matrix = dec.matrix;
    p->dec.range = dec.range;
    int r;
    // A null v means NV12, with interleaved chroma in u, which is split into I420 planes.
    if (dec.v) {
        r = libyuv::I420Copy(dec.y, dec.y_stride, dec.u, dec.uv_stride, dec.v, dec.uv_stride, p->dec.y,
                             p->dec.y_stride, p->dec.u, p->dec.uv_stride, p->dec.v, p->dec.uv_stride, dec.width,
                             dec.height);
    } else {
        r = libyuv::NV12ToI420(dec.y, dec.y_stride, dec.u, dec.uv_stride, p->dec.y, p->dec.y_stride, p->dec.u,
                               p->dec.uv_stride, p->dec.v, p->dec.uv_stride, dec.width, dec.height);
    }
    if (r != 0) {
        // WJFreePicture returns the record to the pool it came from, or frees it.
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
    // Y 0 with U and V at 128 is black; the chroma of 32x32 is 16x16.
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
    // The fields are the file size, pixel offset, info-header size 40, width, height, planes and
    // bits. Example: 2x2 gives 12 pixel bytes and a file size of 66.
    put32(2, static_cast<uint32_t>(pixels + WJ_BMP_HEAD_LEN));
    put32(10, WJ_BMP_HEAD_LEN);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A negative height marks a top-down BMP, so rows are written first to last.
    put32(22, static_cast<uint32_t>(-height));  // top-down
    put16(26, 1);
    put16(28, 24);
    put32(34, static_cast<uint32_t>(pixels));
}

void wj_matrix_weights(WJPictureMatrix matrix, double* kr, double* kb)
{
    switch (matrix) {
    case WJ_MATRIX_BT709:
        *kr = 0.2126;
        *kb = 0.0722;
        break;
    case WJ_MATRIX_BT2020:
        *kr = 0.2627;
        *kb = 0.0593;
        break;
    default:
        *kr = 0.299;
        *kb = 0.114;
        break;
    }
}

WJPictureMatrix wj_picture_matrix(const __WJ_DEC_FRAME_S__& picture)
{
    switch (picture.matrix) {
    case WJ_MATRIX_BT601:
    case WJ_MATRIX_BT709:
    case WJ_MATRIX_BT2020:
        return static_cast<WJPictureMatrix>(picture.matrix);
    default:
        // An unknown matrix is chosen by size: a height of 720 or more, or a width of 1280 or
        // more, gives BT.709, so 720x576 stays BT.601.
        return picture.height >= 720 || picture.width >= 1280 ? WJ_MATRIX_BT709 : WJ_MATRIX_BT601;
    }
}
