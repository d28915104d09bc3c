/*
 * Bounds-checked copies that print the routine and the fault to stdout and return a distinct code
 * per fault, 0 on success. Once the size and destination pass, a failing memcpy_s or memmove_s
 * zeroes the whole destination, and a failing strcpy_s writes a terminator at its first byte.
 */
#include "HttpAPI/Net/src/io/checked_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace wj {

namespace {

const std::size_t kMaxDestSize = 0x7fffffff;

enum : int {
    kDone = 0,
    kNullDest = 22,
    kBadSize = 34,
    kNullSource = 150,
    kTooLong = 162,
    kOverlap = 182,
};

int fail(const char* routine, const char* what, int result)
{
    std::printf("%s %s\n", routine, what);
    return result;
}

// The checks that memcpy_s and memmove_s share; -1 when the copy may go on.
int check_mem(const char* routine, void* dest, std::size_t dest_size, const void* src, std::size_t count)
{
    // The size and destination are checked before anything is written, so a bad size or a null
    // destination leaves memory untouched, while a null source or a count above dest_size wipes
    // all dest_size bytes.
    if (dest_size == 0 || dest_size > kMaxDestSize)
        return fail(routine, "invalid dest buffer size", kBadSize);
    if (!dest)
        return fail(routine, "invalid argument", kNullDest);
    if (!src) {
        std::memset(dest, 0, dest_size);
        return fail(routine, "invalid argument", kNullSource);
    }
    if (count > dest_size) {
        std::memset(dest, 0, dest_size);
        return fail(routine, "invalid dest buffer size", kTooLong);
    }
    return -1;
}

}  // namespace

int memcpy_s(void* dest, std::size_t dest_size, const void* src, std::size_t count)
{
    const int checked = check_mem("memcpy_s", dest, dest_size, src, count);
    if (checked >= 0)
        return checked;
    // A copy onto itself changes nothing and succeeds.
    if (dest == src)
        return kDone;
    const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(dest);
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(src);
    // Addresses compared as integers: dest 100, src 104 and count 8 differ by 4 < 8, an overlap;
    // count 4 does not overlap.
    if ((d < s && s - d < count) || (s < d && d - s < count)) {
        std::memset(dest, 0, dest_size);
        return fail("memcpy_s", "buffer overlap", kOverlap);
    }
    std::memcpy(dest, src, count);
    return kDone;
}

int memmove_s(void* dest, std::size_t dest_size, const void* src, std::size_t count)
{
    const int checked = check_mem("memmove_s", dest, dest_size, src, count);
    if (checked >= 0)
        return checked;
    // memmove handles overlap itself, so only the shared checks apply.
    if (count != 0 && dest != src)
        std::memmove(dest, src, count);
    return kDone;
}

int strcpy_s(char* dest, std::size_t dest_size, const char* src)
{
    // The size is checked first: a destination of no bytes is never written.
    if (dest_size == 0 || dest_size > kMaxDestSize)
        return fail("strcpy_s", "invalid dest buffer size", kBadSize);
    if (!dest)
        return fail("strcpy_s", "invalid argument", kNullDest);
    if (!src) {
        dest[0] = '\0';
        return fail("strcpy_s", "invalid argument", kNullSource);
    }
    if (dest == src)
        return kDone;
    // Copying stops before the write reaches the source's first byte (a
    // destination below the source) or the read reaches the destination's
    // first byte (a source below the destination).
    char* d = dest;
    const char* s = src;
    const bool dest_below = reinterpret_cast<std::uintptr_t>(dest) < reinterpret_cast<std::uintptr_t>(src);
    // At most dest_size bytes are written, terminator included: with dest_size 4, "abc" fits,
    // while "abcd" ends in kTooLong with dest emptied.
    for (std::size_t left = dest_size; left > 0; --left) {
        if ((dest_below && d == src) || (!dest_below && s == dest)) {
            dest[0] = '\0';
            return fail("strcpy_s", "buffer overlap", kOverlap);
        }
        *d = *s;
        if (*d == '\0')
            return kDone;
        ++d;
        ++s;
    }
    dest[0] = '\0';
    return fail("strcpy_s", "invalid dest buffer size", kTooLong);
}

}  // namespace wj
