/*
 * Plain malloc and free behind fixed size classes; the single pool is a function-local static,
 * made at first use.
 */
#include "HttpAPI/Net/src/io/buffer_pool.h"

#include <cstdio>
#include <cstdlib>

namespace wj {

constexpr std::size_t buffer_pool::kClasses[24];

void buffer_assert_failed(const char* func, int line, const char* file)
{
    std::fprintf(stderr, "assert failed: func: [%s], line [%d], file: [%s]\n", func, line, file);
    std::fflush(stderr);
    std::abort();
}

buffer_pool& buffer_pool::instance()
{
    static buffer_pool pool;
    return pool;
}

std::size_t buffer_pool::capacity_for(std::size_t need)
{
    // A need of 1000 gives 1024; a need of 2,000,000, beyond 1048576, gives itself.
    for (std::size_t c : kClasses)
        if (c >= need)
            return c;
    return need;
}

std::uint8_t* buffer_pool::alloc(std::size_t size)
{
    // A null here becomes alloc_error in buffer::reserve; only a failing malloc aborts.
    if (size == 0 || size > kMaxAlloc)
        return nullptr;
    void* p = std::malloc(size);
    if (!p)
        buffer_assert_failed("alloc", __LINE__, __FILE__);
    return static_cast<std::uint8_t*>(p);
}

void buffer_pool::release(std::uint8_t* data) { std::free(data); }

}  // namespace wj
