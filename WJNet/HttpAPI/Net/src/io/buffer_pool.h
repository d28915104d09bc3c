#pragma once
// The allocator behind every byte buffer: plain heap storage, no free lists.
#include <cstddef>
#include <cstdint>

namespace wj {

class buffer_pool {
public:
    // Capacity classes in the order they are tried; beyond the last one a
    // buffer gets exactly what it needs.
    static constexpr std::size_t kClasses[24] = {
        128,   192,   256,   384,   512,   1024,   2048,   3072,   4096,   8192,   12288,  16384,
        24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144, 393216, 524288, 786432, 1048576,
    };
    static constexpr std::size_t kMaxAlloc = 0x3fffffff;

    static buffer_pool& instance();

    // The first class of at least need bytes (128 for 0), or need itself
    // beyond the last class.
    static std::size_t capacity_for(std::size_t need);

    // Storage of size bytes; null for 0 or above kMaxAlloc. A heap without
    // memory ends the process.
    std::uint8_t* alloc(std::size_t size);
    void release(std::uint8_t* data);

private:
    buffer_pool() = default;
};

// Prints "assert failed: func: [...], line [...], file: [...]" and aborts.
[[noreturn]] void buffer_assert_failed(const char* func, int line, const char* file);

}  // namespace wj
