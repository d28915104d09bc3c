/*
 * Writes big-endian integers, four-character codes and box headers by appending to a caller's byte
 * vector, and reads a box payload front to back with bounds checks. mp4_bytes only appends:
 * header() leaves a zero size in the box's first four bytes for the caller to overwrite once the
 * box is complete, and the mp4_put_ and mp4_get_ helpers write or read fixed widths at a given
 * pointer. mp4_payload keeps a position and an overrun flag; once a read runs short the position
 * sits at the end, so every later read also yields 0 and the flag stays set.
 */
#pragma once
// Big-endian serialisation into a growing byte array, and bounded big-endian
// reading of a box payload held in memory.
#include <cstdint>
#include <cstring>
#include <vector>

class mp4_bytes {
public:
    // Holds a reference to out, so the vector must outlive this writer; nothing is cleared, and
    // bytes go after whatever the vector already holds.
    explicit mp4_bytes(std::vector<uint8_t>& out) : m_out(out) {}

    // Keeps only the low 8 bits; the wider writers split their value by shifting, so u16(0x1234)
    // appends 0x12 then 0x34.
    void u8(uint32_t v) { m_out.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v)
    {
        u8(v >> 16);
        u16(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void fourcc(const char* c) { bytes(c, 4); }
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    void zeros(size_t n) { m_out.insert(m_out.end(), n, 0); }
    // Box header with a size patched later by update_size().
    void header(const char* type)
    {
        u32(0);
        fourcc(type);
    }
    // Full-box header: size, type, version and flags.
    void full_header(const char* type, uint32_t version, uint32_t flags)
    {
        header(type);
        u8(version);
        u24(flags);
    }

private:
    std::vector<uint8_t>& m_out;
};

inline void mp4_put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void mp4_put_u64(uint8_t* p, uint64_t v)
{
    mp4_put_u32(p, static_cast<uint32_t>(v >> 32));
    mp4_put_u32(p + 4, static_cast<uint32_t>(v));
}

inline uint32_t mp4_get_u32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t mp4_get_u64(const uint8_t* p) { return (uint64_t(mp4_get_u32(p)) << 32) | mp4_get_u32(p + 4); }

// Reads a payload from the front; every read past the end yields 0 and sets
// the overrun flag, so a short payload never reads outside its bytes.
class mp4_payload {
public:
    mp4_payload(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Stays 0 instead of wrapping once the position has reached the end.
    size_t left() const { return m_pos < m_size ? m_size - m_pos : 0; }
    size_t pos() const { return m_pos; }
    bool overrun() const { return m_overrun; }
    const uint8_t* here() const { return m_data + m_pos; }
    bool has(size_t n) const { return left() >= n; }

    uint32_t u8() { return static_cast<uint32_t>(take(1)); }
    uint32_t u16() { return static_cast<uint32_t>(take(2)); }
    uint32_t u24() { return static_cast<uint32_t>(take(3)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    void skip(size_t n)
    {
        if (!has(n)) {
            m_overrun = true;
            m_pos = m_size;
        } else {
            m_pos += n;
        }
    }
    bool fourcc(char out[5])
    {
        // Zeroed first so that, even when the read fails, out holds a terminated empty string.
        std::memset(out, 0, 5);
        if (!has(4)) {
            skip(4);
            return false;
        }
        std::memcpy(out, here(), 4);
        m_pos += 4;
        return true;
    }

private:
    uint64_t take(size_t n)
    {
        if (!has(n)) {
            m_overrun = true;
            m_pos = m_size;
            return 0;
        }
        uint64_t v = 0;
        // Assembles the bytes big-endian: 01 02 03 read with n = 3 gives 0x010203.
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | m_data[m_pos + i];
        m_pos += n;
        return v;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_overrun = false;
};
