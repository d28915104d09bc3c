#pragma once
// The buffer a play reads a record file's frames into: it starts at
// kScratchFrameBytes and grows to the frame a reader hands out next, up to
// kMaxFrameBytes, so that a frame of any size a reader takes is read whole.
// Behind each frame read lie 64 zero bytes (decoders read ahead). Its bytes
// are mapped from the system (MappedBlock.h), not taken from the heap.
//
// Threads: none of its own; one thread at a time uses an object.
#include <cstddef>
#include <cstdint>

#include "BaseRecordFile.h"
#include "MappedBlock.h"

class CRecordFrameBuffer {
public:
    // Bytes behind a frame that are kept zero.
    static constexpr size_t kSlackBytes = 64;

    CRecordFrameBuffer() = default;
    CRecordFrameBuffer(const CRecordFrameBuffer&) = delete;
    CRecordFrameBuffer& operator=(const CRecordFrameBuffer&) = delete;

    // The next frame of `file`: WJ_RECORD_OK with Frame() and Length() (as
    // the reader gave it), or the reader's failure. WJ_RECORD_NO_MEMORY when
    // the buffer cannot grow to the frame, WJ_RECORD_FRAME_TOO_LARGE when the
    // frame is larger than kMaxFrameBytes; both leave the frame next.
    int Read(CBaseRecordFile& file);
    // Holds a copy of `n` bytes of a frame read before; false when there is
    // no memory for them (the buffer is then empty).
    bool Assign(const uint8_t* data, size_t n);

    __WJ_FRAME_S__* Frame() const { return reinterpret_cast<__WJ_FRAME_S__*>(m_block.Bytes()); }
    int Length() const { return m_length; }
    // Frame bytes the buffer holds without growing.
    size_t Capacity() const { return m_capacity; }

private:
    // Room for `frame_bytes` and the slack; false when there is no memory.
    bool Reserve(size_t frame_bytes);

    CMappedBlock m_block;  // at least m_capacity + kSlackBytes
    size_t m_capacity = 0;
    int m_length = 0;
};
