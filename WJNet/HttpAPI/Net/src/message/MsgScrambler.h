#pragma once
// The keyless scrambler of protection mode 1: a fixed permutation of the
// bits of a byte range (no key, no arithmetic, length kept). The range is
// worked through in groups of three bytes with one byte of look-ahead, the
// range treated as cyclic, so the last group takes its missing bytes from
// the start; each group moves the nibbles of its four bytes to new places
// and turns each new byte by a fixed amount. Unscrambling undoes the groups
// from the last to the first. Both ends of a connection use this table.
//
// Ranges shorter than four bytes have no full group: each byte is turned
// by three bits and the order of the bytes reversed.
//
// Nothing happens for a null pointer or a length of 0.
#include <cstddef>
#include <cstdint>

void scramble(uint8_t* data, std::size_t length);
void unscramble(uint8_t* data, std::size_t length);
