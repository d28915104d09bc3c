/*
 * Fills the play list from one of three request forms. Each form first empties the list and resets
 * its index to 0, then copies every entry, in order, into a zeroed record. The V1 form is copied
 * whole and only has its two texts terminated.
 */
#include "PlayFileList.h"

#include <cstring>

namespace {

// Copies at most size - 1 bytes of a text that may lack its terminator.
template <size_t N>
void copy_text(char (&dst)[N], const char* src, size_t src_size)
{
    // Counts bytes up to the first zero, the end of the source array, or the last byte that leaves
    // room for the terminator. With N of 8 and a 20-byte source that has no zero, n stops at 7 and
    // dst[7] gets the zero.
    size_t n = 0;
    while (n < src_size && n + 1 < N && src[n])
        ++n;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

void CPlayFileList::Clear()
{
    m_records.clear();
    m_index = 0;
}

void CPlayFileList::Assign(const WJPlayFileListEntry* entries, unsigned long count)
{
    Clear();
    // A null entries pointer or a count of 0 leaves the list empty.
    for (unsigned long i = 0; entries && i < count; ++i) {
        WJPlayFileListRecord r;
        // Zeroing first leaves every field this form does not fill, aux among them, empty.
        std::memset(&r, 0, sizeof(r));
        copy_text(r.path, entries[i].path, sizeof(entries[i].path));
        r.begin = entries[i].begin;
        r.end = entries[i].end;
        m_records.push_back(r);
    }
}

void CPlayFileList::Assign(const WJPlayNewOpenPlayFileListExParam* param)
{
    Clear();
    // A null param, null entries or a count of 0 or below leaves the list empty.
    for (int i = 0; param && param->entries && i < param->count; ++i) {
        const WJPlayNewOpenPlayFileListExEntry& e = param->entries[i];
        WJPlayFileListRecord r;
        std::memset(&r, 0, sizeof(r));
        copy_text(r.path, e.path, sizeof(e.path));
        r.begin = e.begin;
        r.end = e.end;
        std::memcpy(r.carried, e.carried, sizeof(r.carried));
        m_records.push_back(r);
    }
}

void CPlayFileList::Assign(const WJPlayNewOpenPlayFileListExParamV1* param)
{
    Clear();
    for (int i = 0; param && param->entries && i < param->count; ++i) {
        // Every field comes from the caller as it stands, aux and carried included.
        WJPlayFileListRecord r = param->entries[i];
        // Texts from the caller end inside their arrays.
        r.path[sizeof(r.path) - 1] = '\0';
        r.aux[sizeof(r.aux) - 1] = '\0';
        m_records.push_back(r);
    }
}
