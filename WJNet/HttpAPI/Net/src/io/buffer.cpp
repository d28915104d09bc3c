/*
 * Keeps a buffer's storage and indexes consistent: storage comes from the pool at the first
 * reserve, is compacted or replaced by a larger block when the tail is short, and goes back on
 * destruction or move-assignment. A move hands over pointer, indexes and flag and leaves the
 * source empty, so its destructor frees nothing. Every path keeps read <= write <= capacity; an
 * index pushed past that ends the process through buffer_assert_failed.
 */
#include "HttpAPI/Net/src/io/buffer.h"

#include <utility>

#include "HttpAPI/Net/src/io/buffer_pool.h"
#include "HttpAPI/Net/src/io/checked_copy.h"

namespace wj {

buffer::~buffer() { release(); }

buffer::buffer(buffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_read(std::exchange(other.m_read, 0)),
      m_write(std::exchange(other.m_write, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_flag(std::exchange(other.m_flag, 0))
{
}

buffer& buffer::operator=(buffer&& other) noexcept
{
    // The self-check keeps release from freeing the very storage that is to be kept.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_read = std::exchange(other.m_read, 0);
        m_write = std::exchange(other.m_write, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_flag = std::exchange(other.m_flag, 0);
    }
    return *this;
}

void buffer::release()
{
    if (m_data)
        buffer_pool::instance().release(m_data);
    m_data = nullptr;
    m_read = m_write = m_capacity = 0;
}

int buffer::reserve(std::size_t n)
{
    buffer_pool& pool = buffer_pool::instance();
    // No storage yet: an n of 300 takes the 384 class, an n of 0 the 128 class.
    if (!m_data) {
        m_read = m_write = 0;
        const std::size_t capacity = buffer_pool::capacity_for(n);
        m_data = pool.alloc(capacity);
        if (!m_data)
            return alloc_error;
        m_capacity = capacity;
        return 0;
    }
    if (free_space() >= n)
        return 0;
    const std::size_t have = readable();
    // Compaction: with capacity 512, read 400, write 500 and n 200 the tail is 12, but 412 once
    // the 100 readable bytes move to the front.
    if (capacity() - have >= n) {
        if (memmove_s(m_data, capacity(), read_ptr(), have) != 0)
            return copy_error;
        m_write -= m_read;
        m_read = 0;
        return 0;
    }
    // Checked as a subtraction so that have + n cannot wrap around.
    if (n > buffer_pool::kMaxAlloc - have)
        return alloc_error;
    const std::size_t capacity = buffer_pool::capacity_for(have + n);
    std::uint8_t* grown = pool.alloc(capacity);
    if (!grown)
        return alloc_error;
    if (memcpy_s(grown, capacity, read_ptr(), have) != 0) {
        pool.release(grown);
        return copy_error;
    }
    // The old block is released only after the copy succeeded, so any failure leaves the buffer as
    // it was.
    pool.release(m_data);
    m_data = grown;
    m_write -= m_read;
    m_read = 0;
    m_capacity = capacity;
    return 0;
}

int buffer::append(const void* data, std::size_t n)
{
    if (!data || n == 0)
        return 0;
    const int reserved = reserve(n);
    if (reserved != 0)
        return reserved;
    if (memcpy_s(write_ptr(), free_space(), data, n) != 0)
        return copy_error;
    m_write += n;
    return 0;
}

int buffer::advance_write(std::size_t n, const char* func)
{
    if (n > free_space())
        buffer_assert_failed(func, __LINE__, __FILE__);
    m_write += n;
    return 0;
}

int buffer::commit(std::size_t n) { return advance_write(n, "commit"); }

int buffer::update_write_index(std::size_t n) { return advance_write(n, "update_write_index"); }

int buffer::update_read_index(std::size_t n)
{
    if (n > readable())
        buffer_assert_failed("update_read_index", __LINE__, __FILE__);
    m_read += n;
    // Going back to 0 lets the next writes start at the front without a compaction.
    if (m_read == m_write)
        m_read = m_write = 0;
    return 0;
}

}  // namespace wj
