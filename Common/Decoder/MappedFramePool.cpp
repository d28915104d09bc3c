/*
 * Serves libavcodec's picture buffers from a pool of anonymous mmap'd blocks, one block per
 * picture with every plane at a fixed offset inside it. Attach installs GetBuffer as the context's
 * get_buffer2 with this pool as its opaque. Get falls back to the default allocator for hardware,
 * palette or bitstream formats, for codecs without DR1, and for a frame format other than the
 * context's. The pool is rebuilt when format, width or height change, and Reset drops it.
 */
#include "MappedFramePool.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// libavcodec's alignment of its buffers and the padding it keeps after each
// plane (16 bytes more than the alignment asks for).
const std::size_t kAlign = 64;
const std::size_t kPlanePadding = 16 + kAlign - 1;

// Rounds up to a multiple of 64: 100 becomes 128.
std::size_t aligned(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// opaque carries the mapping's length, which munmap needs.
void unmap_block(void* opaque, uint8_t* data) { munmap(data, reinterpret_cast<std::size_t>(opaque)); }

AVBufferRef* map_block(std::size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // If the buffer reference cannot be made, the mapping is undone so nothing leaks.
    AVBufferRef* block = av_buffer_create(static_cast<uint8_t*>(p), size, unmap_block, reinterpret_cast<void*>(size), 0);
    if (!block)
        munmap(p, size);
    return block;
}

}  // namespace

CMappedFramePool::~CMappedFramePool() { Reset(); }

void CMappedFramePool::Attach(AVCodecContext* context)
{
    context->opaque = this;
    context->get_buffer2 = &CMappedFramePool::GetBuffer;
}

void CMappedFramePool::Reset()
{
    av_buffer_pool_uninit(&m_pool);
    m_format = -1;
    m_width = 0;
    m_height = 0;
}

int CMappedFramePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    CMappedFramePool* pool = static_cast<CMappedFramePool*>(context->opaque);
    // A null opaque means no pool is attached, so the default allocator is used.
    return pool ? pool->Get(context, frame, flags) : avcodec_default_get_buffer2(context, frame, flags);
}

int CMappedFramePool::Get(AVCodecContext* context, AVFrame* frame, int flags)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (context->codec_type != AVMEDIA_TYPE_VIDEO || !context->codec ||
        !(context->codec->capabilities & AV_CODEC_CAP_DR1) || context->hw_frames_ctx || !desc ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        frame->format != context->pix_fmt)
        return avcodec_default_get_buffer2(context, frame, flags);
    if (frame->format != m_format || frame->width != m_width || frame->height != m_height) {
        // The layout of libavcodec's own pool: the size aligned as the codec
        // needs, widened until every row's length is aligned too.
        int w = frame->width;
        int h = frame->height;
        int stride_align[AV_NUM_DATA_POINTERS];
        // Pads w and h as the codec needs and returns the alignment each plane's stride must meet.
        avcodec_align_dimensions2(context, &w, &h, stride_align);
        int linesize[4];
        bool unaligned;
        do {
            if (av_image_fill_linesizes(linesize, context->pix_fmt, w) < 0)
                return AVERROR(EINVAL);
            // Adds w's lowest set bit, so 1920 becomes 2048. The linesizes tested are the ones
            // computed before this step, so the loop ends with those of the last w tested.
            w += w & ~(w - 1);
            unaligned = false;
            for (int i = 0; i < 4; ++i)
                unaligned = unaligned || (stride_align[i] > 0 && linesize[i] % stride_align[i] != 0);
        } while (unaligned);
        ptrdiff_t linesizes[4];
        for (int i = 0; i < 4; ++i)
            linesizes[i] = linesize[i];
        std::size_t sizes[4];
        if (av_image_fill_plane_sizes(sizes, context->pix_fmt, h, linesizes) < 0)
            return AVERROR(EINVAL);
        std::size_t offset = 0;
        std::size_t offsets[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            if (!sizes[i])
                continue;
            // Each plane plus its padding must fit in an int.
            if (sizes[i] > static_cast<std::size_t>(INT_MAX) - kPlanePadding)
                return AVERROR(EINVAL);
            offsets[i] = offset;
            // Each plane starts 64-aligned with its padding after it: a Y plane 1920 bytes wide
            // and 1088 rows high (2088960 bytes) puts the next plane at 2089088.
            offset += aligned(sizes[i] + kPlanePadding);
        }
        // The old pool goes before the new one; blocks still referenced stay mapped until
        // released.
        Reset();
        m_pool = av_buffer_pool_init(offset, map_block);
        if (!m_pool)
            return AVERROR(ENOMEM);
        m_format = frame->format;
        m_width = frame->width;
        m_height = frame->height;
        for (int i = 0; i < 4; ++i) {
            // Planes the format lacks get linesize 0, so the loop below leaves them null.
            m_linesize[i] = sizes[i] ? linesize[i] : 0;
            m_offset[i] = offsets[i];
        }
    }
    AVBufferRef* block = av_buffer_pool_get(m_pool);
    if (!block)
        return AVERROR(ENOMEM);
    // Clears every slot so no pointer from an earlier use of the frame remains.
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
        frame->buf[i] = nullptr;
    }
    // One reference owns all the planes; the block returns to the pool when the last holder lets
    // go.
    frame->buf[0] = block;
    for (int i = 0; i < 4; ++i)
        if (m_linesize[i]) {
            frame->data[i] = block->data + m_offset[i];
            frame->linesize[i] = m_linesize[i];
        }
    frame->extended_data = frame->data;
    return 0;
}
