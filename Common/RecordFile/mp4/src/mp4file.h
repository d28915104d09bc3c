#pragma once
// The buffered stdio file under the MP4 writer and reader. Writes go through
// a 512 KiB buffer (the stream itself buffers nothing when writing); reads
// bypass it. A failed write is remembered: every later write, flush and
// close then reports failure too, until the file is cut back.
#include <cstdint>
#include <cstdio>

class mp4file {
public:
    static constexpr int64_t kBufferBytes = 524288;

    explicit mp4file(const char* path = nullptr, bool read = true);
    ~mp4file();
    mp4file(const mp4file&) = delete;
    mp4file& operator=(const mp4file&) = delete;

    // 0; -1 (no path, other failures), -2 (no such file), -3 (permission denied).
    // new_only (writing): a name that is taken fails (-1, errno EEXIST).
    int open(const char* path, bool read, bool new_only = false);
    // 1 when all n bytes were read, 0 on a short read, -2 when not open.
    int read(void* buffer, int64_t n);
    // n when written or buffered, -1 when the file refused bytes (now or
    // earlier), -2 when not open.
    int64_t write(const void* data, int64_t n);
    // 0, -1 on a failed write, -2 when not open.
    int flush();
    // Logical position: the stream position plus the buffered bytes; -2 when not open.
    int64_t ftell();
    // Writes out buffered bytes first. 0, -1, -2 when not open.
    int fseek(int64_t offset, int whence);
    // Size of the file; leaves the file at position 0. Negative on failure.
    int64_t size();
    // Size of the file without moving the position; negative when unknown.
    int64_t length();
    // Flushes and closes: 0, or -1 when any write of this file failed.
    int close();
    // Writing: drops what is buffered, cuts the file to `at` bytes and goes
    // on writing there, its failed writes forgotten. 0, or -1 (the file
    // cannot be cut, `at` lies past its bytes on disk, or it is not open
    // for writing).
    int cut(int64_t at);

    bool is_open() const { return m_file != nullptr; }
    bool is_read() const { return m_read; }
    // Reading: whether a track read from this file builds its sample list at
    // once (the default) or only checks its tables' bounds, leaving the list
    // to a later build_chunks_read.
    void set_sample_lists(bool build) { m_sample_lists = build; }
    bool sample_lists() const { return m_sample_lists; }
    // A write to this file failed since it was opened.
    bool failed() const { return m_failed; }

private:
    int write_out();

    bool m_read = true;
    FILE* m_file = nullptr;
    uint8_t* m_buffer = nullptr;
    int64_t m_fill = 0;
    bool m_failed = false;
    bool m_sample_lists = true;
};
