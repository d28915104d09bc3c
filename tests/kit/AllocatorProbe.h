#pragma once
// What glibc's allocator does with a block of a given size, as a test of
// the allocator's settings sees it (another allocator shows nothing).
#include <malloc.h>

#include <cstddef>
#include <cstdlib>

namespace wjkit {

// A block of n bytes taken and given back (the compiler keeps both).
inline void TakeAndFree(size_t n)
{
    char* volatile block = static_cast<char*>(std::malloc(n));
    block[0] = 1;
    std::free(block);
}

// Whether a block of n bytes, taken now, is mapped on its own: glibc counts
// the bytes of such blocks apart.
inline bool MappedOnItsOwn(size_t n)
{
    const size_t before = mallinfo2().hblkhd;
    char* volatile block = static_cast<char*>(std::malloc(n));
    block[0] = 1;
    const size_t after = mallinfo2().hblkhd;
    std::free(block);
    return after >= before + n;
}

}  // namespace wjkit
