/*
 * prepare grows the buffer only when storage is absent or the free room has fallen to low water;
 * take copies bytes from the front, then consumes them.
 */
#include "HttpAPI/Net/src/io/recv_buffer.h"

#include <cstring>

namespace wj {

int recv_buffer::prepare()
{
    if (m_bytes.data() && m_bytes.free_space() > m_low_water)
        return 0;
    return m_bytes.reserve(m_growth);
}

std::size_t recv_buffer::take(void* out, std::size_t n)
{
    const std::size_t count = n < m_bytes.readable() ? n : m_bytes.readable();
    if (count == 0)
        return 0;
    std::memcpy(out, m_bytes.read_ptr(), count);
    m_bytes.update_read_index(count);
    return count;
}

}  // namespace wj
