#pragma once
// The receive side of one stream connection: the socket is read in bulk
// (each read takes what the socket holds, up to the free room) and the
// messages are cut from these bytes, so that a message costs no system call
// of its own. Bytes leave in the order they came, each exactly once.
//
// Before a read, prepare() makes room by the owner's rule: when no more
// than low_water bytes are free behind the data, room for growth more bytes
// is made (the data moved to the front, or the storage grown). A reader that
// empties the buffer before each read (the blocking message socket) keeps
// one block of growth bytes; one that parses in place (the stream client)
// grows as far as its messages need.
//
// Threads: used by one thread at a time (the connection's reader); no lock.
#include <cstddef>
#include <cstdint>

#include "HttpAPI/Net/src/io/buffer.h"

namespace wj {

class recv_buffer {
public:
    recv_buffer(std::size_t low_water, std::size_t growth) : m_low_water(low_water), m_growth(growth) {}

    // Room for the next read by the rule above: 0, or the buffer's code
    // (buffer::alloc_error, buffer::copy_error) with the data untouched.
    int prepare();
    // Where the next read goes, and how much it may take.
    std::uint8_t* write_ptr() const { return m_bytes.write_ptr(); }
    std::size_t free_space() const { return m_bytes.free_space(); }
    // After a read of n bytes into write_ptr() (n <= free_space()).
    void commit(std::size_t n) { m_bytes.commit(n); }

    std::size_t readable() const { return m_bytes.readable(); }
    // Copies up to n of the bytes held to out and drops them; the count copied.
    std::size_t take(void* out, std::size_t n);
    // The bytes held, for a parser that cuts its messages in place.
    buffer& bytes() { return m_bytes; }
    // Drops the bytes held (a new connection) and gives the storage back.
    void reset() { m_bytes = buffer(); }

private:
    buffer m_bytes;
    const std::size_t m_low_water;
    const std::size_t m_growth;
};

}  // namespace wj
