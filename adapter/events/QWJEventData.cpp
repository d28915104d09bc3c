/*
 * Makes the bounded copies that events own.
 */
#include "QWJEventData.h"

#include <cstring>
#include <new>

char* QWJCopyEventData(const void* data, unsigned length, unsigned limit)
{
    if (!data || length > limit)
        return nullptr;
    // Zero length still allocates one byte, so non-null means the data was accepted.
    char* copy = new (std::nothrow) char[length ? length : 1];
    if (copy && length)
        std::memcpy(copy, data, length);
    return copy;
}
