#pragma once
// A block of memory mapped from the system for a buffer of the library's
// own that may be large (a frame of a record file, the scratch frame): it
// goes back to the system as soon as it is let go, whatever the host's
// allocator settings, and its size never moves the allocator's bounds.
// From the heap, a block freed would raise glibc's bound for blocks mapped
// on their own, and later blocks of the host and of the decoders would then
// stay in its arenas. Only the pages written are taken.
//
// Threads: none of its own; one thread at a time uses an object.
#include <cstddef>
#include <cstdint>

class CMappedBlock {
public:
    CMappedBlock() = default;
    ~CMappedBlock();
    CMappedBlock(const CMappedBlock&) = delete;
    CMappedBlock& operator=(const CMappedBlock&) = delete;

    // A new block of at least `bytes` (its pages zero) in place of the one
    // held; false when there is no memory (the block is then empty).
    bool Map(size_t bytes);
    // Lets the block go.
    void Unmap();

    uint8_t* Bytes() const { return m_bytes; }
    // Bytes the block holds (whole pages), 0 when empty.
    size_t Size() const { return m_size; }

private:
    uint8_t* m_bytes = nullptr;
    size_t m_size = 0;
};
