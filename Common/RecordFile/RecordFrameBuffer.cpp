/*
 * Reads a record file's frames into a mapped block, or copies one in, and zeroes the slack bytes
 * behind each frame it holds. Read starts from the current capacity and, while the reader reports
 * a frame too large, asks Reserve for more room and tries again; Reserve maps anew only when the
 * block is missing or too small.
 */
#include "RecordFrameBuffer.h"

#include <cstring>

bool CRecordFrameBuffer::Reserve(size_t frame_bytes)
{
    if (m_block.Bytes() && frame_bytes <= m_capacity)
        return true;
    // Mapped anew: only the pages a frame fills are touched.
    m_capacity = m_block.Map(frame_bytes + kSlackBytes) ? frame_bytes : 0;
    // A fresh mapping holds no frame yet.
    m_length = 0;
    return m_capacity != 0;
}

int CRecordFrameBuffer::Read(CBaseRecordFile& file)
{
    m_length = 0;
    size_t want = m_capacity ? m_capacity : static_cast<size_t>(CBaseRecordFile::kScratchFrameBytes);
    for (;;) {
        if (!Reserve(want))
            return WJ_RECORD_NO_MEMORY;
        // The reader takes the room on entry and gives back the frame's length.
        int len = static_cast<int>(m_capacity);
        const int r = file.ReadFrame(m_block.Bytes(), len);
        if (r == WJ_RECORD_OK) {
            m_length = len;
            std::memset(m_block.Bytes() + len, 0, kSlackBytes);
            return r;
        }
        if (r != WJ_RECORD_FRAME_TOO_LARGE || m_capacity >= static_cast<size_t>(CBaseRecordFile::kMaxFrameBytes))
            return r;
        // Twice the room until the frame fits, at most the largest frame.
        want = m_capacity * 2;
        // For example, a capacity of 3 MB with a 5 MB maximum asks for 5 MB next, not 6 MB.
        if (want > static_cast<size_t>(CBaseRecordFile::kMaxFrameBytes))
            want = CBaseRecordFile::kMaxFrameBytes;
    }
}

bool CRecordFrameBuffer::Assign(const uint8_t* data, size_t n)
{
    m_length = 0;
    // Clearing the length first leaves the buffer empty when Reserve fails.
    if (!Reserve(n))
        return false;
    std::memcpy(m_block.Bytes(), data, n);
    std::memset(m_block.Bytes() + n, 0, kSlackBytes);
    m_length = static_cast<int>(n);
    return true;
}
