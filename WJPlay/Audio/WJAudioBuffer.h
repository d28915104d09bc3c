#pragma once
// A growable byte buffer with a read and a write index.
#include <cstddef>
#include <cstdint>
#include <vector>

class WJAudioBuffer {
public:
    WJAudioBuffer() : m_data(2048) {}

    size_t Readable() const { return m_write - m_read; }
    size_t Writable() const { return m_data.size() - m_write; }
    const uint8_t* ReadPtr() const { return m_data.data() + m_read; }

    // Room for n more bytes: readable bytes move to the front when that
    // makes enough room, else the buffer grows. False when it cannot grow.
    bool MakeRoom(size_t n);
    bool Append(const void* data, size_t n);
    void Consume(size_t n) { m_read += n < Readable() ? n : Readable(); }
    void Reset() { m_read = m_write = 0; }

private:
    std::vector<uint8_t> m_data;
    size_t m_read = 0;
    size_t m_write = 0;
};
