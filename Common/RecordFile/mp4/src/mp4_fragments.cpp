#include "mp4_fragments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "atom_sample_tables.h"
#include "atom_trak.h"
#include "mp4_bytes.h"
#include "mp4file.h"

namespace {

// Largest "tfhd", "tfdt" or "trun" payload read into memory (a run of
// sixteen million samples with every field given).
constexpr int64_t kMaxBoxPayload = 256ll * 1024 * 1024;

enum : uint32_t {
    kTfhdBaseOffset = 0x000001,
    kTfhdDescription = 0x000002,
    kTfhdDuration = 0x000008,
    kTfhdSize = 0x000010,
    kTfhdFlags = 0x000020,
    kTfhdBaseIsMoof = 0x020000,
    kTrunDataOffset = 0x000001,
    kTrunFirstFlags = 0x000004,
    kTrunDuration = 0x000100,
    kTrunSize = 0x000200,
    kTrunFlags = 0x000400,
    kTrunCompositionOffset = 0x000800,
    // Sample flags: depends on others, non-sync sample.
    kSampleNotKey = 0x01010000,
};

bool is(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

}  // namespace

void mp4_fragments::clear()
{
    m_video.clear();
    m_audio.clear();
    m_video.shrink_to_fit();
    m_audio.shrink_to_fit();
    m_over_file = false;
}

mp4_fragments::track_state* mp4_fragments::state_of(uint32_t track_id)
{
    for (track_state& t : m_tracks)
        if (t.trak && t.trex && t.trak->m_track_id == track_id)
            return &t;
    return nullptr;
}

int mp4_fragments::parse(mp4file* file, int64_t start, int64_t size, const atom_trak* video,
                         const atom_trex* video_trex, const atom_trak* audio, const atom_trex* audio_trex)
{
    clear();
    if (!file || !video || !video_trex || start < 0 || size < start)
        return -1;
    m_file = file;
    m_file_size = size;
    m_tracks[0] = track_state();
    m_tracks[0].trak = video;
    m_tracks[0].trex = video_trex;
    m_tracks[0].list = &m_video;
    m_tracks[1] = track_state();
    m_tracks[1].trak = audio;
    m_tracks[1].trex = audio ? audio_trex : nullptr;
    m_tracks[1].list = &m_audio;
    m_tracks[1].audio = true;
    m_current = nullptr;
    m_moof_start = start;
    m_data_end = static_cast<uint64_t>(start);
    m_indexed_bytes = 0;
    m_over_file = false;
    m_damaged = 0;
    const int r = walk(start, size, 0);
    if (r != 0) {
        const bool over = m_over_file;
        clear();
        m_over_file = over;
    }
    return r;
}

int mp4_fragments::walk(int64_t start, int64_t end, int depth)
{
    int64_t at = start;
    while (end - at >= 8) {
        uint8_t head[16];
        if (m_file->fseek(at, SEEK_SET) != 0 || m_file->read(head, 8) != 1)
            return depth == 0 ? 0 : -1;
        uint64_t box = mp4_get_u32(head);
        int64_t header = 8;
        if (box == 1) {
            if (end - at < 16 || m_file->read(head + 8, 8) != 1)
                return -1;
            box = mp4_get_u64(head + 8);
            header = 16;
        }
        if (box < static_cast<uint64_t>(header)) {
            if (depth != 0)
                return -1;
            // A damaged header between fragments: on at the next one.
            ++m_damaged;
            at = next_moof(at + 1, end);
            if (at < 0)
                return 0;
            continue;
        }
        // A box that claims more than its range (a cut file) ends with the range.
        if (box > static_cast<uint64_t>(end - at))
            box = static_cast<uint64_t>(end - at);
        const int64_t payload = at + header;
        const int64_t payload_end = at + static_cast<int64_t>(box);
        const uint8_t* type = head + 4;

        int r = 0;
        if (depth == 0 && is(type, "moof")) {
            m_moof_start = at;
            m_data_end = static_cast<uint64_t>(at);
            m_current = nullptr;
            const size_t videos = m_video.size(), audios = m_audio.size();
            const uint64_t bytes = m_indexed_bytes;
            r = walk(payload, payload_end, 1);
            if (r != 0 && !m_over_file) {
                // A fragment that cannot be parsed is left out whole; the
                // next one is looked for from inside it (its size may be
                // the damaged part).
                m_video.resize(videos);
                m_audio.resize(audios);
                m_indexed_bytes = bytes;
                ++m_damaged;
                at = next_moof(at + 8, end);
                if (at < 0)
                    return 0;
                continue;
            }
        } else if (depth == 1 && is(type, "traf")) {
            m_current = nullptr;
            m_run_done = false;
            r = walk(payload, payload_end, 2);
            m_current = nullptr;
        } else if (depth == 2 && (is(type, "tfhd") || is(type, "tfdt") || is(type, "trun"))) {
            const int64_t n = payload_end - payload;
            if (n > kMaxBoxPayload)
                return -1;
            std::vector<uint8_t> b(static_cast<size_t>(n));
            if (n > 0 && m_file->read(b.data(), n) != 1)
                return -1;
            r = is(type, "tfhd") ? read_tfhd(b) : is(type, "tfdt") ? read_tfdt(b) : read_trun(b);
        }
        if (r != 0)
            return r;
        at = payload_end;
    }
    return 0;
}

int64_t mp4_fragments::next_moof(int64_t from, int64_t end)
{
    constexpr int64_t kBlock = 64 * 1024;
    std::vector<uint8_t> block(static_cast<size_t>(kBlock) + 8);
    for (int64_t at = from < 4 ? 4 : from; at + 4 <= end; at += kBlock) {
        const int64_t n = std::min<int64_t>(kBlock + 8, end - (at - 4));
        if (m_file->fseek(at - 4, SEEK_SET) != 0 || m_file->read(block.data(), n) != 1)
            return -1;
        for (int64_t i = 4; i + 4 <= n && i - 4 < kBlock; ++i) {
            if (!is(block.data() + i, "moof"))
                continue;
            const int64_t box_at = at - 4 + i - 4;
            const uint64_t size = mp4_get_u32(block.data() + i - 4);
            if (size >= 16 && size <= static_cast<uint64_t>(end - box_at))
                return box_at;
        }
    }
    return -1;
}

int mp4_fragments::read_tfhd(const std::vector<uint8_t>& b)
{
    mp4_payload p(b.data(), b.size());
    const uint32_t flags = p.u32() & 0xFFFFFF;
    const uint32_t track_id = p.u32();
    track_state* t = p.overrun() ? nullptr : state_of(track_id);
    if (!t)
        return -1;
    m_current = t;
    if (flags & kTfhdBaseOffset)
        m_base_offset = p.u64();
    else if (flags & kTfhdBaseIsMoof)
        m_base_offset = static_cast<uint64_t>(m_moof_start);
    else
        m_base_offset = m_data_end;
    // The first run without a data offset starts at the base.
    m_data_end = m_base_offset;
    if (flags & kTfhdDescription)
        p.u32();
    m_default_duration = (flags & kTfhdDuration) ? p.u32() : t->trex->m_default_duration;
    m_default_size = (flags & kTfhdSize) ? p.u32() : t->trex->m_default_size;
    m_default_flags = (flags & kTfhdFlags) ? p.u32() : t->trex->m_default_flags;
    return p.overrun() ? -1 : 0;
}

int mp4_fragments::read_tfdt(const std::vector<uint8_t>& b)
{
    mp4_payload p(b.data(), b.size());
    const uint32_t version = p.u8();
    p.skip(3);
    const uint64_t time = version == 1 ? p.u64() : p.u32();
    if (p.overrun())
        return -1;
    if (m_current)
        m_current->decode_time = time;
    return 0;
}

int mp4_fragments::read_trun(const std::vector<uint8_t>& b)
{
    if (!m_current)
        return -1;
    if (m_run_done)
        return 0;
    mp4_payload p(b.data(), b.size());
    // Composition offsets are read signed whatever the run's version (only
    // version 1 says they are; writers put negative ones in version 0 too,
    // and players read them so).
    const uint32_t flags = p.u32() & 0xFFFFFF;
    uint32_t count = p.u32();
    const int32_t data_offset = (flags & kTrunDataOffset) ? static_cast<int32_t>(p.u32()) : 0;
    const bool has_first = (flags & kTrunFirstFlags) != 0;
    const uint32_t first_flags = has_first ? (p.u32() & 0xFFFF0000u) : 0;
    if (p.overrun())
        return -1;
    size_t per_sample = 0;
    for (uint32_t f : {kTrunDuration, kTrunSize, kTrunFlags, kTrunCompositionOffset})
        per_sample += (flags & f) ? 4 : 0;
    if (per_sample && count > p.left() / per_sample)
        count = static_cast<uint32_t>(p.left() / per_sample);
    if (count == 0) {
        m_run_done = true;
        return 0;
    }

    track_state& t = *m_current;
    // Offsets in signed 64 bits: a hostile base cannot wrap into the file.
    auto bounded = [](uint64_t v) {
        return v > static_cast<uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<int64_t>(v);
    };
    // A run without a data offset follows the data of the run before it.
    int64_t offset = (flags & kTrunDataOffset) ? bounded(m_base_offset) + data_offset : bounded(m_data_end);
    uint64_t time = t.decode_time;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t duration = (flags & kTrunDuration) ? p.u32() : m_default_duration;
        const uint32_t size = (flags & kTrunSize) ? p.u32() : m_default_size;
        uint32_t sflags = m_default_flags;
        if (flags & kTrunFlags)
            sflags = p.u32() & 0xFFFF0000u;
        else if (i == 0 && has_first)
            sflags = first_flags;
        // A sample is shown at its decode time plus its composition offset
        // (B-frames come before the pictures they are shown after).
        uint64_t shown = time;
        if (flags & kTrunCompositionOffset) {
            const uint32_t v = p.u32();
            if (v & 0x80000000u) {
                const uint64_t back = 0x100000000ull - v;
                shown = time > back ? time - back : 0;
            } else {
                shown = time > UINT64_MAX - v ? UINT64_MAX : time + v;
            }
        }
        // Samples not wholly inside the file, and empty ones, are not indexed.
        const bool inside = offset >= 0 && offset < m_file_size && size <= m_file_size - offset;
        if (inside && size > 0) {
            // Samples never share bytes: all of them together fit in the file.
            m_indexed_bytes += size;
            if (m_indexed_bytes > static_cast<uint64_t>(m_file_size) || t.list->size() >= kMaxSamples) {
                m_over_file = true;
                return -1;
            }
            mp4_fragment_sample s;
            s.offset = static_cast<uint64_t>(offset);
            s.time = shown;
            s.size = size;
            s.key = t.audio || !(sflags & kSampleNotKey);
            t.list->push_back(s);
        } else if (!per_sample) {
            break;  // every further sample of the run is the same
        }
        offset += size;
        time += duration;
        if (offset > INT64_MAX / 2)
            break;
    }
    m_data_end = offset > 0 ? static_cast<uint64_t>(offset) : 0;
    t.decode_time = time;
    return 0;
}
