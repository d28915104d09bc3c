/*
 * Scrambles and unscrambles a byte range in place with the keyless nibble permutation. scramble
 * starts a group at every third byte. Each group touches four bytes, with indices wrapped modulo
 * the length, so neighbouring groups share one byte. Because of that overlap, unscramble must
 * replay the same group starts in reverse order with the inverse permutation.
 */
#include "HttpAPI/Net/src/message/MsgScrambler.h"

#include <algorithm>

namespace {

inline uint8_t rotl(uint8_t v, unsigned n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }
inline uint8_t rotr(uint8_t v, unsigned n) { return static_cast<uint8_t>((v >> n) | (v << (8 - n))); }

// One group: the eight nibbles of (x, y, z, w) go to new places.
void mix(uint8_t& x, uint8_t& y, uint8_t& z, uint8_t& w)
{
    const uint8_t a = rotl(static_cast<uint8_t>(((y & 0x0F) << 4) | (z >> 4)), 1);
    const uint8_t b = rotl(static_cast<uint8_t>(((w & 0x0F) << 4) | (x & 0x0F)), 3);
    const uint8_t c = rotl(static_cast<uint8_t>((x & 0xF0) | (w >> 4)), 5);
    const uint8_t d = rotl(static_cast<uint8_t>(((z & 0x0F) << 4) | (y >> 4)), 7);
    x = a;
    y = b;
    z = c;
    w = d;
}

void unmix(uint8_t& x, uint8_t& y, uint8_t& z, uint8_t& w)
{
    // Undoes the rotations first and then returns each nibble to its place. For example, x's high
    // nibble went into the high nibble of z before z was turned by 5, so after turning back it is
    // read from c.
    const uint8_t a = rotr(x, 1), b = rotr(y, 3), c = rotr(z, 5), d = rotr(w, 7);
    x = static_cast<uint8_t>((c & 0xF0) | (b & 0x0F));
    y = static_cast<uint8_t>(((d & 0x0F) << 4) | (a >> 4));
    z = static_cast<uint8_t>(((a & 0x0F) << 4) | (d >> 4));
    w = static_cast<uint8_t>(((c & 0x0F) << 4) | (b >> 4));
}

}  // namespace

void scramble(uint8_t* data, std::size_t length)
{
    if (!data || length == 0)
        return;
    if (length < 4) {
        for (std::size_t i = 0; i < length; ++i)
            data[i] = rotl(data[i], 3);
        std::reverse(data, data + length);
        return;
    }
    for (std::size_t k = 0; k < length; k += 3)
        mix(data[k], data[(k + 1) % length], data[(k + 2) % length], data[(k + 3) % length]);
}

void unscramble(uint8_t* data, std::size_t length)
{
    if (!data || length == 0)
        return;
    if (length < 4) {
        std::reverse(data, data + length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = rotr(data[i], 3);
        return;
    }
    // Start of the last group that scramble ran. For length 7, scramble used k = 0, 3, 6, and (7 -
    // 1) / 3 * 3 gives 6. For length 6 it used 0 and 3, and the formula gives 3.
    std::size_t k = (length - 1) / 3 * 3;
    for (;;) {
        unmix(data[k], data[(k + 1) % length], data[(k + 2) % length], data[(k + 3) % length]);
        if (k == 0)
            break;
        k -= 3;
    }
}
