#pragma once
// A growable byte buffer of one connection or client, used by one thread at a
// time. The readable bytes lie between the read and the write index, the free
// tail between the write index and the capacity; when the reader catches up
// with the writer both indexes go back to 0. Storage comes from the buffer
// pool and goes back to it with the buffer. Moved, never copied.
#include <cstddef>
#include <cstdint>

namespace wj {

class buffer {
public:
    enum : int {
        copy_error = -1,
        alloc_error = -10,
    };

    buffer() = default;
    ~buffer();
    buffer(buffer&& other) noexcept;
    buffer& operator=(buffer&& other) noexcept;
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;

    // Makes room for n more bytes behind the write index: the first call
    // takes storage of the capacity class of n; later calls compact (move
    // the readable bytes to the front) when that makes room, else grow to
    // the class of readable + n. 0, copy_error or alloc_error; on failure
    // storage and contents stay as they were.
    int reserve(std::size_t n);
    // Copies n bytes to the write index. 0 (doing nothing) for null data or
    // n = 0, otherwise the result of reserve or of the copy.
    int append(const void* data, std::size_t n);
    // Advance the write index after n bytes were written into the free tail
    // directly (a socket read, an in-place encryption); 0. More than the free
    // tail ends the process.
    int commit(std::size_t n);
    int update_write_index(std::size_t n);
    // Advances the read index after n readable bytes were consumed; 0. More
    // than the readable bytes ends the process.
    int update_read_index(std::size_t n);

    std::uint8_t* data() const { return m_data; }
    std::uint8_t* read_ptr() const { return m_data + m_read; }
    std::uint8_t* write_ptr() const { return m_data + m_write; }
    std::size_t read_index() const { return static_cast<std::size_t>(m_read); }
    std::size_t write_index() const { return static_cast<std::size_t>(m_write); }
    std::size_t capacity() const { return static_cast<std::size_t>(m_capacity); }
    std::size_t readable() const { return static_cast<std::size_t>(m_write - m_read); }
    std::size_t free_space() const { return static_cast<std::size_t>(m_capacity - m_write); }

    // A mark of the owner's (a heartbeat message, for the stream clients).
    std::uint8_t flag() const { return m_flag; }
    void set_flag(std::uint8_t flag) { m_flag = flag; }

private:
    int advance_write(std::size_t n, const char* func);
    void release();

    std::uint8_t* m_data = nullptr;
    std::uint64_t m_read = 0;
    std::uint64_t m_write = 0;
    std::uint64_t m_capacity = 0;
    std::uint8_t m_flag = 0;
};

}  // namespace wj
