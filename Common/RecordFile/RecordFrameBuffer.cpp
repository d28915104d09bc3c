#include "RecordFrameBuffer.h"

#include <cstdlib>
#include <cstring>

CRecordFrameBuffer::~CRecordFrameBuffer()
{
    std::free(m_bytes);
}

bool CRecordFrameBuffer::Reserve(size_t frame_bytes)
{
    if (m_bytes && frame_bytes <= m_capacity)
        return true;
    // Left as malloc gives it: only the pages a frame fills are touched.
    std::free(m_bytes);
    m_bytes = static_cast<uint8_t*>(std::malloc(frame_bytes + kSlackBytes));
    m_capacity = m_bytes ? frame_bytes : 0;
    m_length = 0;
    return m_bytes != nullptr;
}

int CRecordFrameBuffer::Read(CBaseRecordFile& file)
{
    m_length = 0;
    size_t want = m_capacity ? m_capacity : static_cast<size_t>(CBaseRecordFile::kScratchFrameBytes);
    for (;;) {
        if (!Reserve(want))
            return WJ_RECORD_NO_MEMORY;
        int len = static_cast<int>(m_capacity);
        const int r = file.ReadFrame(m_bytes, len);
        if (r == WJ_RECORD_OK) {
            m_length = len;
            std::memset(m_bytes + len, 0, kSlackBytes);
            return r;
        }
        if (r != WJ_RECORD_FRAME_TOO_LARGE || m_capacity >= static_cast<size_t>(CBaseRecordFile::kMaxFrameBytes))
            return r;
        // Twice the room until the frame fits, at most the largest frame.
        want = m_capacity * 2;
        if (want > static_cast<size_t>(CBaseRecordFile::kMaxFrameBytes))
            want = CBaseRecordFile::kMaxFrameBytes;
    }
}

bool CRecordFrameBuffer::Assign(const uint8_t* data, size_t n)
{
    m_length = 0;
    if (!Reserve(n))
        return false;
    std::memcpy(m_bytes, data, n);
    std::memset(m_bytes + n, 0, kSlackBytes);
    m_length = static_cast<int>(n);
    return true;
}
