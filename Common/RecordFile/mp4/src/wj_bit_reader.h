/*
 * Every multi-bit read, skip and Exp-Golomb decode goes through bit() or through the same
 * position, so they all share one cursor and one overrun flag. peek() restores both the cursor and
 * the flag after reading. Callers check overrun() once, after a run of reads, and do not test each
 * read.
 */
#pragma once
// A most-significant-bit-first reader over a byte range that never moves
// past its end: reads beyond it yield zero bits and set the overrun flag.
#include <cstddef>
#include <cstdint>

class wj_bit_reader {
public:
    wj_bit_reader(const uint8_t* data, size_t size) : m_data(data), m_bits(static_cast<uint64_t>(size) * 8) {}

    uint32_t bits(int n)
    {
        uint32_t v = 0;
        // Bits are gathered high bit first, so with the byte 0xA0 at the start, bits(3) reads 1, 0
        // and 1 and returns 5. When n is above 32, the earliest bits are shifted out.
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    uint32_t bit()
    {
        if (m_pos >= m_bits) {
            m_overrun = true;
            return 0;
        }
        // The byte is m_pos / 8 and the bit is counted from the top of that byte. For example,
        // position 10 reads byte 1 shifted right by 5.
        const uint32_t v = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1u;
        ++m_pos;
        return v;
    }
    uint32_t peek(int n)
    {
        const uint64_t at = m_pos;
        const bool over = m_overrun;
        const uint32_t v = bits(n);
        m_pos = at;
        m_overrun = over;
        return v;
    }
    void skip(uint64_t n)
    {
        if (n > left()) {
            m_pos = m_bits;
            m_overrun = true;
        } else {
            m_pos += n;
        }
    }
    // Unsigned Exp-Golomb code (up to 32 leading zeros).
    uint32_t ue()
    {
        int zeros = 0;
        while (bit() == 0) {
            // Past the end, bit() keeps returning 0, so this overrun test is what ends the loop
            // there.
            if (m_overrun || ++zeros > 31) {
                m_overrun = true;
                return 0;
            }
        }
        if (zeros == 0)
            return 0;
        // For the bits 00111 there are two zeros, and bits(2) then reads 3, so the result is (4 -
        // 1) + 3 = 6.
        return static_cast<uint32_t>(((1ull << zeros) - 1) + bits(zeros));
    }
    // Signed Exp-Golomb code.
    int32_t se()
    {
        const uint32_t k = ue();
        // Codes map as 0 to 0, 1 to 1, 2 to -1, 3 to 2 and 4 to -2.
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    uint64_t left() const { return m_bits - m_pos; }
    uint64_t count() const { return m_pos; }
    bool overrun() const { return m_overrun; }

private:
    const uint8_t* m_data;
    uint64_t m_bits;
    uint64_t m_pos = 0;
    bool m_overrun = false;
};
