/*
 * Wraps a stdio stream with its own write buffer: write copies into m_buffer until it would
 * overflow, write_out empties it in one fwrite, and writes of a full buffer or more go straight to
 * the stream. Each call that moves or reads the stream (read, fseek, flush, close) empties the
 * buffer first, and ftell and length add m_fill to the stream's figures. A failed fwrite sets
 * m_failed, which makes later writes fail until cut or open clears it.
 */
#include "mp4file.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

mp4file::mp4file(const char* path, bool read) : m_read(read)
{
    m_buffer = static_cast<uint8_t*>(std::malloc(kBufferBytes));
    if (path)
        open(path, read);
}

mp4file::~mp4file()
{
    close();
    std::free(m_buffer);
}

int mp4file::open(const char* path, bool read, bool new_only)
{
    close();
    m_read = read;
    m_failed = false;
    if (!path || !*path || !m_buffer)
        return -1;
    errno = 0;
    // The "x" flag makes fopen fail when the name already exists; errno then maps to the return
    // codes below.
    m_file = std::fopen(path, read ? "rb" : new_only ? "wbx" : "wb");
    if (!m_file) {
        if (errno == ENOENT)
            return -2;
        if (errno == EACCES || errno == EPERM)
            return -3;
        return -1;
    }
    // The own buffer is the only one: what a failed write left behind is
    // then known, and a cut leaves no bytes waiting in the stream.
    if (!read)
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    return 0;
}

int mp4file::read(void* buffer, int64_t n)
{
    if (!m_file)
        return -2;
    if (n < 0 || (!buffer && n > 0))
        return 0;
    if (n == 0)
        return 1;
    // Buffered bytes reach the stream first, so the read starts at the position ftell reports.
    if (write_out() != 0)
        return 0;
    return std::fread(buffer, 1, static_cast<size_t>(n), m_file) == static_cast<size_t>(n) ? 1 : 0;
}

int mp4file::write_out()
{
    if (m_fill == 0)
        return 0;
    const int64_t n = m_fill;
    // m_fill is reset before the fwrite, so a failed write drops the buffered bytes instead of
    // retrying them; m_failed records the loss.
    m_fill = 0;
    if (m_failed)
        return -1;
    if (std::fwrite(m_buffer, 1, static_cast<size_t>(n), m_file) != static_cast<size_t>(n)) {
        m_failed = true;
        return -1;
    }
    return 0;
}

int64_t mp4file::write(const void* data, int64_t n)
{
    if (!m_file)
        return -2;
    if (n < 0 || (!data && n > 0))
        return -1;
    // Example: with m_fill 500000, a 30000-byte write (30000 >= 24288) empties the buffer, then is
    // copied into it from offset 0; only writes of 524288 bytes or more skip the buffer.
    if (n >= kBufferBytes - m_fill) {
        if (write_out() != 0)
            return -1;
        if (n >= kBufferBytes) {
            if (m_failed)
                return -1;
            if (std::fwrite(data, 1, static_cast<size_t>(n), m_file) != static_cast<size_t>(n)) {
                m_failed = true;
                return -1;
            }
            return n;
        }
    }
    if (m_failed)
        return -1;
    std::memcpy(m_buffer + m_fill, data, static_cast<size_t>(n));
    m_fill += n;
    return n;
}

int mp4file::flush()
{
    if (!m_file)
        return -2;
    if (write_out() != 0)
        return -1;
    if (std::fflush(m_file) != 0)
        m_failed = true;
    return m_failed ? -1 : 0;
}

int64_t mp4file::ftell()
{
    if (!m_file)
        return -2;
    const off_t at = ftello(m_file);
    if (at < 0)
        return -1;
    // Buffered bytes lie after the stream position, so they count toward it.
    return static_cast<int64_t>(at) + m_fill;
}

int mp4file::fseek(int64_t offset, int whence)
{
    if (!m_file)
        return -2;
    if (write_out() != 0)
        return -1;
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t mp4file::size()
{
    if (!m_file)
        return -2;
    // Seeking to the end and back to 0 loses the caller's position; length uses fstat to avoid
    // that.
    if (fseek(0, SEEK_END) != 0)
        return -1;
    const int64_t n = ftell();
    if (fseek(0, SEEK_SET) != 0)
        return -1;
    return n;
}

int64_t mp4file::length()
{
    if (!m_file)
        return -2;
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size) + m_fill;
}

int mp4file::close()
{
    if (!m_file)
        return 0;
    if (!m_read)
        flush();
    if (std::fclose(m_file) != 0 && !m_read)
        m_failed = true;
    m_file = nullptr;
    m_fill = 0;
    return m_failed && !m_read ? -1 : 0;
}

int mp4file::cut(int64_t at)
{
    if (!m_file || m_read || at < 0)
        return -1;
    // Bytes still buffered (their write failed, or was never tried) are
    // dropped: the file ends where its bytes on disk end, never past them,
    // where the cut would leave zeros in place of samples.
    m_fill = 0;
    // Discarding stdio's pending bytes and clearing its error flag lets the stream write again
    // after the truncation.
    __fpurge(m_file);
    std::clearerr(m_file);
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0 || at > static_cast<int64_t>(st.st_size))
        return -1;
    if (ftruncate(fileno(m_file), static_cast<off_t>(at)) != 0 || fseeko(m_file, static_cast<off_t>(at), SEEK_SET) != 0)
        return -1;
    m_failed = false;
    return 0;
}
