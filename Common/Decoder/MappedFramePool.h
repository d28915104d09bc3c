#pragma once
// The buffers of one decoder's pictures, mapped from the system rather than
// taken from the heap, and used again from picture to picture: the blocks of
// a decoder that closed go back to the system as soon as the last picture
// kept from it is let go, whatever the allocator's settings (which belong to
// the host program). From the heap they would stay in the process, in the
// arenas of whichever threads decoded, once an instance ended.
//
// One block per picture holds all its planes, laid out as libavcodec's own
// buffers are (its alignment of the picture's size and of each row, the
// padding after each plane). Decoders without direct rendering, hardware
// pictures and palette formats keep libavcodec's own buffers.
//
// Threads: the decoder's thread calls Attach, Reset and (through the
// context) GetBuffer, one at a time. Buffers handed out may be let go on any
// thread; each keeps the pool's blocks alive until it comes back.
#include <cstddef>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;

class CMappedFramePool {
public:
    CMappedFramePool() = default;
    ~CMappedFramePool();
    CMappedFramePool(const CMappedFramePool&) = delete;
    CMappedFramePool& operator=(const CMappedFramePool&) = delete;

    // The context takes its pictures' buffers from this pool from now on
    // (before the context is opened; the pool outlives the context).
    void Attach(AVCodecContext* context);
    // Lets go of the blocks not in use; those still held go when they come
    // back.
    void Reset();

    // libavcodec's get_buffer2 of an attached context.
    static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);

private:
    int Get(AVCodecContext* context, AVFrame* frame, int flags);

    AVBufferPool* m_pool = nullptr;
    // What the blocks of m_pool were laid out for.
    int m_format = -1;
    int m_width = 0;
    int m_height = 0;
    int m_linesize[4] = {0, 0, 0, 0};
    std::size_t m_offset[4] = {0, 0, 0, 0};
};
