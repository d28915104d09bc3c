#pragma once
// A small wrapper of one stdio file, as the upgrade reads its firmware.
// Results: 0 success, 1 failure (also when no file is open).
//
// Threads: one owner at a time; no lock.
#include <cstdint>
#include <cstdio>

class CWJFile {
public:
    CWJFile() = default;
    ~CWJFile() { Close(); }
    CWJFile(const CWJFile&) = delete;
    CWJFile& operator=(const CWJFile&) = delete;

    // "rb" when read is true, else "wb"; a file already open is closed first.
    int Create(const char* path, bool read);
    int Close();
    int Seek(int offset, int whence);
    // The bytes from the current position to the end; the position is kept.
    int GetSize(uint64_t& size);
    // Exactly length bytes; the end of the file counts as success (the
    // caller knows the size), a read error as failure.
    int Read(void* buffer, int length);
    bool is_open() const { return m_file != nullptr; }

private:
    FILE* m_file = nullptr;
};
