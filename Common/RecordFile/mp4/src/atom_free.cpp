/*
 * Reads and writes the "free" box that carries each track's private frame heads. The box holds a
 * track count and a zero word, then one fixed record per track. Each record has the track id, the
 * head count, a 64-bit data size split into two halves and a file position, and that many bytes of
 * heads follow it.
 */
#include "atom_free.h"

#include "atom_trak.h"
#include "mp4_bytes.h"

int atom_free::read(int64_t payload_size, atom_trak*)
{
    m_records.clear();
    // A payload shorter than kMinPayload yields no records and no error.
    if (payload_size < kMinPayload)
        return 0;
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    const uint32_t n = p.u32();
    p.skip(4);
    // The loop stops at the stated count or at the last whole record, whichever comes first.
    for (uint32_t i = 0; i < n && p.has(kRecordBytes); ++i) {
        record r;
        r.track_id = p.u32();
        p.skip(4);  // sample count
        const uint64_t low = p.u32();
        const uint64_t high = p.u32();
        p.skip(8);  // position
        r.data_size = low | (high << 32);
        // The data must lie within the box.
        if (r.data_size > p.left())
            break;
        r.data.assign(p.here(), p.here() + r.data_size);
        p.skip(static_cast<size_t>(r.data_size));
        m_records.push_back(std::move(r));
    }
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    return 0;
}

int atom_free::write_private_heads(mp4file* file, const std::vector<const atom_trak*>& tracks)
{
    std::vector<const atom_trak*> listed;
    uint64_t data = 0;
    for (const atom_trak* t : tracks)
        if (t && !t->m_heads.empty()) {
            listed.push_back(t);
            data += t->m_heads.size();
        }
    // When no track has heads, no box is written.
    if (listed.empty())
        return 0;
    // 8 bytes of header plus 8 of count and zero word, then the records and heads: for example,
    // two tracks with 100 and 50 bytes of heads give 16 + 2 * kRecordBytes + 150.
    const uint64_t small = 16 + kRecordBytes * listed.size() + data;
    // Past 32 bits the size field is 1 and a 64-bit size follows the type, which adds 8 bytes.
    const bool wide = small > 0xFFFFFFFFull;
    std::vector<uint8_t> head;
    mp4_bytes b(head);
    if (wide) {
        b.u32(1);
        b.fourcc("free");
        b.u64(small + 8);
    } else {
        b.u32(static_cast<uint32_t>(small));
        b.fourcc("free");
    }
    b.u32(static_cast<uint32_t>(listed.size()));
    b.u32(0);
    if (file->write(head.data(), static_cast<int64_t>(head.size())) < 0)
        return -1;
    for (const atom_trak* t : listed) {
        const int64_t at = file->ftell();
        if (at < 0)
            return -1;
        const uint64_t size = t->m_heads.size();
        uint8_t rec[kRecordBytes];
        mp4_put_u32(rec, t->m_track_id);
        mp4_put_u32(rec + 4, static_cast<uint32_t>(size / atom_trak::kHeadRecordBytes));
        mp4_put_u32(rec + 8, static_cast<uint32_t>(size));
        mp4_put_u32(rec + 12, static_cast<uint32_t>(size >> 32));
        // The stored position is where this record itself starts.
        mp4_put_u64(rec + 16, static_cast<uint64_t>(at));
        if (file->write(rec, kRecordBytes) < 0 ||
            file->write(t->m_heads.data(), static_cast<int64_t>(size)) < 0)
            return -1;
    }
    return 0;
}
