#pragma once
// What the file-reader fuzz targets share: the input as a file the readers
// open by path (an anonymous memory file, gone with the object), and a
// bounded read loop.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace wjfuzz {

class InputFile {
public:
    InputFile(const uint8_t* data, size_t size) : m_fd(memfd_create("wjfuzz", 0))
    {
        if (m_fd >= 0 && size && write(m_fd, data, size) != static_cast<ssize_t>(size)) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0)
            std::snprintf(m_path, sizeof(m_path), "/proc/self/fd/%d", m_fd);
    }
    ~InputFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    const char* path() const { return m_path; }

private:
    int m_fd;
    char m_path[64] = {0};
};

// Sends what the code under test prints to standard output nowhere (the
// fuzzer reports on standard error).
inline void QuietStdout()
{
    if (!std::freopen("/dev/null", "w", stdout))
        return;
}

// Reads up to max_frames frames into buf; stops at the first failure.
template <typename Reader>
void ReadSome(Reader& reader, std::vector<uint8_t>& buf, int max_frames)
{
    for (int i = 0; i < max_frames; ++i) {
        int len = static_cast<int>(buf.size());
        if (reader.ReadFrame(buf.data(), len) != 0)
            break;
    }
}

// One read into a buffer too small for any frame (the frame stays next),
// then a few into buf.
template <typename Reader>
void ReadPastSmallBuffer(Reader& reader, std::vector<uint8_t>& buf)
{
    std::vector<uint8_t> small(64);
    int len = static_cast<int>(small.size());
    reader.ReadFrame(small.data(), len);
    ReadSome(reader, buf, 5);
}

// Hands each stored frame of the input (a 40-byte head, the payload,
// padding to 8) to `take`, at most max_frames of them: the head as the
// input has it (a short tail padded with zeros), cut to the length its head
// claims or to what is left of the input, in a buffer of its own (aligned
// for the head).
template <typename Take>
void ForEachStoredFrame(const uint8_t* data, size_t size, int max_frames, Take take)
{
    std::vector<uint8_t> frame;
    size_t at = 0;
    for (int n = 0; n < max_frames && at < size; ++n) {
        frame.assign(data + at, data + size);
        if (frame.size() < 40)
            frame.resize(40, 0);
        uint32_t claimed;
        std::memcpy(&claimed, frame.data() + 12, 4);
        const size_t whole = 40 + static_cast<size_t>(claimed);
        const size_t length = whole < frame.size() ? whole : frame.size();
        frame.resize(length);
        take(frame);
        at += (length + 7) & ~size_t(7);
    }
}

// Reads every byte of a range handed out (nothing for null), so that a
// range reaching past its buffer shows.
inline volatile uint8_t g_touch_sink;
inline void Touch(const void* p, size_t n)
{
    if (!p)
        return;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= b[i];
    g_touch_sink = x;
}

}  // namespace wjfuzz
