/*
 * Builds and reads the sample tables of a track. On write, each box compresses the track's
 * per-sample list (m_samples, or m_offsets for "ctts") into its table: runs of equal durations,
 * runs of equal composition offsets, key-frame numbers, chunk layout, sizes and absolute chunk
 * offsets. The member tables (m_entries, m_numbers, m_offsets, m_sizes) hold the result after
 * either write or read. On read, table_count clips each declared entry count to what the payload
 * can hold, and some boxes also report totals to the track.
 */
#include "atom_sample_tables.h"

#include "atom_trak.h"
#include "mp4_bytes.h"

namespace {

// Version/flags and the entry count; the count is limited to what the payload holds.
uint32_t table_count(mp4_payload& p, size_t entry_bytes)
{
    p.skip(4);
    const uint32_t count = p.u32();
    // A count of 1000 with 80 bytes left and 8-byte entries gives 10; an entry size of 0 gives 0.
    const size_t fits = entry_bytes ? p.left() / entry_bytes : 0;
    return count < fits ? count : static_cast<uint32_t>(fits);
}

}  // namespace

// ------------------------------------------------------------------ stts

void atom_stts::write()
{
    m_entries.clear();
    for (const mp4_sample_write& s : m_trak->m_samples) {
        // Durations are truncated to 32 bits; equal neighbours merge, so 40, 40, 40, 41 become {3,
        // 40} and {1, 41}.
        const uint32_t delta = static_cast<uint32_t>(s.duration);
        if (!m_entries.empty() && m_entries.back().delta == delta)
            ++m_entries.back().count;
        else
            m_entries.push_back({1, delta});
    }
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("stts", 0, 0);
    b.u32(static_cast<uint32_t>(m_entries.size()));
    for (const entry& e : m_entries) {
        b.u32(e.count);
        b.u32(e.delta);
    }
    set_own_bytes(std::move(out));
}

int atom_stts::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    const uint32_t n = table_count(p, 8);
    m_entries.clear();
    m_entries.reserve(n);
    uint64_t samples = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t count = p.u32();
        const uint32_t delta = p.u32();
        m_entries.push_back({count, delta});
        // A long run closed by one sample far longer than the average counts
        // that sample at the average.
        uint64_t d = delta;
        // Only the last entry can be replaced: after 200 samples totalling 8000, a final single
        // delta of 3000 has 40 < 300, so it counts as 40.
        if (i + 1 == n && samples > 100 && count == 1 && static_cast<double>(total) / static_cast<double>(samples) < delta / 10.0)
            d = total / samples;
        samples += count;
        total += static_cast<uint64_t>(count) * d;
    }
    if (track) {
        // Totals are clamped to the track's signed field widths.
        track->m_sample_count = static_cast<int32_t>(samples > INT32_MAX ? INT32_MAX : samples);
        track->m_total_duration = static_cast<int64_t>(total > INT64_MAX ? INT64_MAX : total);
    }
    return 0;
}

// ------------------------------------------------------------------ ctts

void atom_ctts::write()
{
    struct run {
        uint32_t count;
        uint32_t offset;
    };
    std::vector<run> runs;
    for (int64_t o : m_trak->m_offsets) {
        // Offsets are truncated to 32 bits and equal neighbours merged into runs, as in "stts".
        const uint32_t offset = static_cast<uint32_t>(o);
        if (!runs.empty() && runs.back().offset == offset)
            ++runs.back().count;
        else
            runs.push_back({1, offset});
    }
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("ctts", 0, 0);
    b.u32(static_cast<uint32_t>(runs.size()));
    for (const run& r : runs) {
        b.u32(r.count);
        b.u32(r.offset);
    }
    set_own_bytes(std::move(out));
}

// ------------------------------------------------------------------ stss

void atom_stss::write()
{
    m_numbers.clear();
    // Sample numbers are 1-based: sync samples at indexes 0 and 30 are written as 1 and 31.
    for (size_t i = 0; i < m_trak->m_samples.size(); ++i)
        if (m_trak->m_samples[i].sync == 1)
            m_numbers.push_back(static_cast<uint32_t>(i + 1));
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("stss", 0, 0);
    b.u32(static_cast<uint32_t>(m_numbers.size()));
    for (uint32_t n : m_numbers)
        b.u32(n);
    set_own_bytes(std::move(out));
}

int atom_stss::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    const uint32_t n = table_count(p, 4);
    m_numbers.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        m_numbers[i] = p.u32();
    // The track gets the number of key-frame entries, clamped to INT32_MAX.
    if (track)
        track->m_has_keyframes = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n);
    return 0;
}

// ------------------------------------------------------------------ stsc

void atom_stsc::write()
{
    m_entries.clear();
    for (const mp4_sample_write& s : m_trak->m_samples) {
        // Only samples with a chunk number start a chunk; an entry is added only when the samples
        // per chunk change, so chunks 1, 2, 3 holding 10, 10, 5 give {1, 10} and {3, 5}.
        if (s.chunk_number == 0)
            continue;
        const uint32_t per = static_cast<uint32_t>(s.chunk_samples);
        if (m_entries.empty() || m_entries.back().samples_per_chunk != per)
            m_entries.push_back({static_cast<uint32_t>(s.chunk_number), per});
    }
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("stsc", 0, 0);
    b.u32(static_cast<uint32_t>(m_entries.size()));
    for (const entry& e : m_entries) {
        b.u32(e.first_chunk);
        b.u32(e.samples_per_chunk);
        // Every entry uses sample description 1, the single entry of "stsd".
        b.u32(1);
    }
    set_own_bytes(std::move(out));
}

int atom_stsc::read(int64_t payload_size, atom_trak*)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    const uint32_t n = table_count(p, 12);
    m_entries.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        m_entries[i].first_chunk = p.u32();
        m_entries[i].samples_per_chunk = p.u32();
        // The sample description index is read past and not kept.
        p.skip(4);
    }
    return 0;
}

// ------------------------------------------------------------------ stsz

void atom_stsz::write()
{
    const std::vector<mp4_sample_write>& samples = m_trak->m_samples;
    // An empty track is written in table form with count 0.
    bool same = !samples.empty();
    for (const mp4_sample_write& s : samples)
        if (s.size != samples.front().size) {
            same = false;
            break;
        }
    m_count = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("stsz", 0, 0);
    if (same) {
        // A constant size of 0 would mean a per-sample table follows, so it is written as 1.
        m_constant_size = samples.front().size ? samples.front().size : 1;
        b.u32(m_constant_size);
        b.u32(m_count);
    } else {
        m_constant_size = 0;
        b.u32(0);
        b.u32(m_count);
        for (const mp4_sample_write& s : samples)
            b.u32(s.size);
    }
    set_own_bytes(std::move(out));
}

int atom_stsz::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    p.skip(4);
    m_constant_size = p.u32();
    m_count = p.u32();
    // A payload too short for the header leaves no samples.
    if (p.overrun()) {
        m_count = 0;
        return 0;
    }
    m_sizes.clear();
    if (m_constant_size == 0 && m_count > 0) {
        // A table shorter than the count is read as far as it goes.
        const size_t fits = p.left() / 4;
        if (m_count > fits)
            m_count = static_cast<uint32_t>(fits);
        m_sizes.resize(m_count);
        for (uint32_t i = 0; i < m_count; ++i)
            m_sizes[i] = p.u32();
    }
    if (track)
        track->m_stsz_samples = m_count;
    return 0;
}

// ------------------------------------------------------------- stco/co64

void atom_stco::write()
{
    const std::vector<mp4_sample_write>& samples = m_trak->m_samples;
    // Only the last sample is tested: its absolute offset at or past 4 GiB switches the whole
    // table to 64-bit "co64".
    const bool wide = !samples.empty() && samples.back().offset + m_trak->m_data_offset >= 0x100000000ull;
    set_type(wide ? "co64" : "stco");
    m_offsets.clear();
    for (const mp4_sample_write& s : samples)
        if (s.chunk_number != 0)
            m_offsets.push_back(s.offset + m_trak->m_data_offset);
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header(m_type, 0, 0);
    b.u32(static_cast<uint32_t>(m_offsets.size()));
    for (uint64_t o : m_offsets) {
        if (wide)
            b.u64(o);
        else
            b.u32(static_cast<uint32_t>(o));
    }
    set_own_bytes(std::move(out));
}

int atom_stco::read(int64_t payload_size, atom_trak*)
{
    if (!read_payload(payload_size))
        return -1;
    // The entry width follows the box type read from the file: 8 bytes for "co64", 4 for "stco".
    const bool wide = is_type("co64");
    mp4_payload p(m_bytes.data(), m_bytes.size());
    const uint32_t n = table_count(p, wide ? 8 : 4);
    m_offsets.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        m_offsets[i] = wide ? p.u64() : p.u32();
    return 0;
}

// ------------------------------------------------------------------ trex

int atom_trex::read(int64_t payload_size, atom_trak*)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    // Version and flags, then the five 32-bit defaults in file order.
    p.skip(4);
    m_track_id = p.u32();
    m_sample_description_index = p.u32();
    m_default_duration = p.u32();
    m_default_size = p.u32();
    m_default_flags = p.u32();
    return 0;
}
