/*
 * A byte buffer read from the front and appended at the back: Append gets its space from MakeRoom,
 * which first tries moving the readable bytes to the front and only then grows the vector.
 */
#include "WJAudioBuffer.h"

#include <cstring>
#include <new>

bool WJAudioBuffer::MakeRoom(size_t n)
{
    if (Writable() >= n)
        return true;
    if (Writable() + m_read >= n) {
        const size_t readable = Readable();
        std::memmove(m_data.data(), m_data.data() + m_read, readable);
        m_read = 0;
        m_write = readable;
        return true;
    }
    // Keeps m_write + n from wrapping before the resize.
    if (n > SIZE_MAX - m_write)
        return false;
    try {
        m_data.resize(m_write + n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool WJAudioBuffer::Append(const void* data, size_t n)
{
    if (!MakeRoom(n))
        return false;
    std::memcpy(m_data.data() + m_write, data, n);
    m_write += n;
    return true;
}
