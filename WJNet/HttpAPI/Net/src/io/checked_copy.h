#pragma once
// Checked copies of the network core. Results: 0 done (also for the same
// source and destination), 22 null destination (untouched), 34 destination
// size 0 or above 0x7fffffff (untouched), 150 null source (destination
// cleared), 162 source longer than the destination (cleared), 182 overlap
// (memcpy_s and strcpy_s; cleared). Every failure prints one line, such as
// "memcpy_s invalid argument", on standard output. Cleared means all
// destination-size bytes for memcpy_s and memmove_s and the first byte for
// strcpy_s.
#include <cstddef>

namespace wj {

int memcpy_s(void* dest, std::size_t dest_size, const void* src, std::size_t count);
// As memcpy_s, but the ranges may overlap.
int memmove_s(void* dest, std::size_t dest_size, const void* src, std::size_t count);
// Copies src with its terminating zero; at most dest_size bytes.
int strcpy_s(char* dest, std::size_t dest_size, const char* src);

}  // namespace wj
