/*
 * Maps anonymous private pages for a block rounded up to whole pages, and unmaps them on Unmap, on
 * the next Map and on destruction.
 */
#include "MappedBlock.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

CMappedBlock::~CMappedBlock() { Unmap(); }

bool CMappedBlock::Map(size_t bytes)
{
    Unmap();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (bytes == 0 || bytes > SIZE_MAX - page)
        return false;
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes give 8192; the check above keeps
    // the sum from overflowing.
    const size_t size = (bytes + page - 1) / page * page;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    m_bytes = static_cast<uint8_t*>(p);
    m_size = size;
    return true;
}

void CMappedBlock::Unmap()
{
    if (m_bytes)
        munmap(m_bytes, m_size);
    m_bytes = nullptr;
    m_size = 0;
}
