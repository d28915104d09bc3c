/*
 * Wraps one stdio FILE with 0/1 results so the upgrade can open its firmware, measure the bytes
 * left and read them in pieces. Create replaces any open file, and the destructor closes it.
 */
#include "upgrade/CWJFile.h"

#include <sys/types.h>

int CWJFile::Create(const char* path, bool read)
{
    Close();
    if (!path)
        return 1;
    m_file = std::fopen(path, read ? "rb" : "wb");
    return m_file ? 0 : 1;
}

int CWJFile::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    return 0;
}

int CWJFile::Seek(int offset, int whence)
{
    if (!m_file)
        return 1;
    return std::fseek(m_file, offset, whence) == 0 ? 0 : 1;
}

int CWJFile::GetSize(uint64_t& size)
{
    if (!m_file)
        return 1;
    // Measures from the current position rather than the start, then seeks back, so a partly read
    // file reports only what remains.
    const off_t here = ftello(m_file);
    if (here < 0 || fseeko(m_file, 0, SEEK_END) != 0)
        return 1;
    const off_t end = ftello(m_file);
    if (fseeko(m_file, here, SEEK_SET) != 0 || end < here)
        return 1;
    size = static_cast<uint64_t>(end - here);
    return 0;
}

int CWJFile::Read(void* buffer, int length)
{
    if (!m_file || length < 0 || (!buffer && length > 0))
        return 1;
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(length), m_file);
    // A short read is failure only when the stream's error flag is set; reaching end of file
    // returns 0.
    if (got == static_cast<std::size_t>(length))
        return 0;
    return std::ferror(m_file) ? 1 : 0;
}
