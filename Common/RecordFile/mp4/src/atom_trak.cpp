/*
 * Holds one track's sample records and turns them into, or rebuilds them from, the sample-table
 * boxes. When writing, update_samle_info appends one record per sample, and set_timeline can swap
 * in decode durations and composition offsets. At close, build_chunks_write groups byte-contiguous
 * samples into chunks, then build_atoms creates the child boxes, whose sample tables write
 * themselves from m_samples. When reading, read walks the children with this track as the current
 * track, then build_chunks_read merges "stts", "stss", "stsc", "stsz" and "stco"/"co64" into
 * m_read_samples, bounded by the file length. keep_first_samples drops the built children and
 * resets m_chunk_count so the boxes can be built again.
 */
#include "atom_trak.h"

#include <cstring>

#include "WJFrame.h"
#include "atom_containers.h"
#include "atom_header_boxes.h"
#include "atom_sample_entries.h"
#include "atom_sample_tables.h"
#include "mp4_timeline.h"

atom_trak::atom_trak(mp4file* file, WJTrakType kind, int codec, uint32_t time_scale, uint32_t a, uint32_t b,
                     mp4_muxer* writer, uint32_t track_id)
    : atom_basic(file, "trak"), m_kind(kind), m_track_id(track_id), m_codec(codec), m_time_scale(time_scale),
      m_writer(writer)
{
    // a and b are read according to the kind; an unknown kind, as the reader creates, keeps the
    // default size and channel fields.
    if (kind == WJ_TRAK_VIDEO) {
        m_width = a;
        m_height = b;
    } else if (kind == WJ_TRAK_AUDIO) {
        m_channels = a;
        m_bits_per_sample = b;
    }
    // The first-key buffer is reserved only for a writer on a file opened for writing.
    if (writer && file && !file->is_read())
        m_first_key.reserve(kFirstKeyCapacity);
}

void atom_trak::update_samle_info(uint64_t offset, uint32_t size, int64_t duration, bool key)
{
    // Capacity grows to twice the size plus 2048: 0 becomes 2048, and a full 2048 becomes 6144.
    if (m_samples.size() == m_samples.capacity())
        m_samples.reserve(m_samples.size() * 2 + 2048);
    // A negative duration repeats the previous sample's duration; on the first sample it becomes
    // 0.
    if (duration < 0)
        duration = m_samples.empty() ? 0 : m_samples.back().duration;
    mp4_sample_write s;
    s.offset = offset;
    s.duration = duration;
    s.size = size;
    s.sync = key ? 1 : 2;
    m_samples.push_back(s);
    if (key)
        ++m_has_keyframes;
    ++m_sample_count;
    ++m_stsz_samples;
    m_total_data_bytes += size;
    m_total_duration += duration;
}

void atom_trak::set_last_duration(int64_t duration)
{
    if (m_samples.empty())
        return;
    const size_t n = m_samples.size();
    // With three samples and a negative duration, the last sample takes the second one's duration;
    // the total moves by the difference only.
    if (duration < 0)
        duration = n >= 2 ? m_samples[n - 2].duration : 0;
    m_total_duration += duration - m_samples.back().duration;
    m_samples.back().duration = duration;
}

void atom_trak::set_timeline(const mp4_timeline& timeline)
{
    clear_timeline();
    // Both vectors must hold exactly one entry per sample; otherwise the track stays without a
    // timeline, because clear_timeline already ran.
    if (timeline.durations.size() != m_samples.size() || timeline.offsets.size() != m_samples.size())
        return;
    // The written durations are kept so that clear_timeline can restore them and recompute the
    // total.
    m_written_durations.resize(m_samples.size());
    m_total_duration = 0;
    for (size_t i = 0; i < m_samples.size(); ++i) {
        m_written_durations[i] = m_samples[i].duration;
        m_samples[i].duration = timeline.durations[i];
        m_total_duration += timeline.durations[i];
    }
    m_offsets = timeline.offsets;
    m_has_edit = true;
    m_edit_lead = timeline.edit_lead;
    m_edit_start = timeline.edit_start;
    m_edit_duration = timeline.edit_duration;
}

void atom_trak::clear_timeline()
{
    // Durations are restored only while a timeline is set; without one, the running total is left
    // as it stands.
    if (!m_written_durations.empty()) {
        m_total_duration = 0;
        for (size_t i = 0; i < m_samples.size() && i < m_written_durations.size(); ++i) {
            m_samples[i].duration = m_written_durations[i];
            m_total_duration += m_samples[i].duration;
        }
    }
    m_written_durations.clear();
    m_offsets.clear();
    m_has_edit = false;
    m_edit_lead = m_edit_start = m_edit_duration = 0;
}

void atom_trak::keep_first_samples(size_t n)
{
    clear_timeline();
    // Built children and the chunk count are reset even when nothing is cut, so build_chunks_write
    // and build_atoms run again.
    delete_child_atom();
    m_chunk_count = 0;
    if (n >= m_samples.size())
        return;
    m_samples.resize(n);
    // Heads hold 48 bytes per sample, so n samples keep n*48 bytes.
    if (m_heads.size() > n * kHeadRecordBytes)
        m_heads.resize(n * kHeadRecordBytes);
    if (n >= 2)
        m_samples[n - 1].duration = m_samples[n - 2].duration;
    m_sample_count = static_cast<int32_t>(n);
    m_stsz_samples = n;
    m_has_keyframes = 0;
    m_total_data_bytes = 0;
    m_total_duration = 0;
    // Chunk fields are reset for build_chunks_write, and the key count, byte total and duration
    // are recounted over the kept samples.
    for (mp4_sample_write& s : m_samples) {
        s.chunk_samples = 1;
        s.chunk_number = 0;
        m_has_keyframes += s.sync == 1;
        m_total_data_bytes += s.size;
        m_total_duration += s.duration;
    }
}

void atom_trak::add_extra_data(const uint8_t* bytes, size_t n)
{
    if (!bytes || n == 0)
        return;
    // Capacity grows in whole multiples of n: with n = 48 and 96 bytes held, it becomes
    // (2*2+2048)*48 = 98496.
    if (m_heads.capacity() - m_heads.size() < n)
        m_heads.reserve((m_heads.size() / n * 2 + 2048) * n);
    m_heads.insert(m_heads.end(), bytes, bytes + n);
}

void atom_trak::set_first_key_frame(const uint8_t* bytes, size_t n)
{
    // Only the first call with data is kept, and it is cut to kFirstKeyCapacity bytes.
    if (!m_first_key.empty() || !bytes || n == 0)
        return;
    if (n > kFirstKeyCapacity)
        n = kFirstKeyCapacity;
    m_first_key.assign(bytes, bytes + n);
}

void atom_trak::build_chunks_write()
{
    // A nonzero m_chunk_count means the chunks are already built, so this runs once per build.
    if (m_chunk_count != 0 || m_samples.empty())
        return;
    int32_t chunk = 1;
    mp4_sample_write* first = &m_samples[0];
    first->chunk_number = 1;
    first->chunk_samples = 1;
    uint64_t chunk_bytes = first->size;
    for (size_t i = 1; i < m_samples.size(); ++i) {
        mp4_sample_write& s = m_samples[i];
        // A sample joins the open chunk when it starts right where the chunk's bytes end and the
        // chunk stays within kMaxChunkBytes. For example, samples at 1000 (100 bytes) and 1100 (50
        // bytes) share chunk 1 of 150 bytes, while a sample at 1200 opens chunk 2.
        if (s.offset == first->offset + chunk_bytes && chunk_bytes + s.size <= kMaxChunkBytes) {
            ++first->chunk_samples;
            chunk_bytes += s.size;
            s.chunk_number = 0;
        } else {
            first = &s;
            s.chunk_number = ++chunk;
            s.chunk_samples = 1;
            chunk_bytes = s.size;
        }
    }
    m_chunk_count = static_cast<uint64_t>(chunk);
}

void atom_trak::build_atoms()
{
    // A track with no samples gets no children.
    if (m_sample_count <= 0)
        return;
    add_child(new atom_tkhd(m_file, this));
    // The edit list exists only after set_timeline has set an edit.
    if (m_has_edit) {
        atom_basic* edts = new atom_edts(m_file);
        add_child(edts);
        edts->add_child(new atom_elst(m_file, this));
    }
    atom_basic* mdia = new atom_mdia(m_file);
    add_child(mdia);
    mdia->add_child(new atom_mdhd(m_file, this));
    mdia->add_child(new atom_hdlr(m_file, this));
    atom_basic* minf = new atom_minf(m_file);
    mdia->add_child(minf);
    if (m_kind == WJ_TRAK_AUDIO)
        minf->add_child(new atom_smhd(m_file));
    else
        minf->add_child(new atom_vmhd(m_file));
    atom_basic* dinf = new atom_dinf(m_file);
    minf->add_child(dinf);
    dinf->add_child(new atom_dref(m_file));
    build_stbl_tag(minf);
}

void atom_trak::build_stbl_tag(atom_basic* minf)
{
    atom_basic* stbl = new atom_stbl(m_file);
    minf->add_child(stbl);
    atom_basic* stsd = new atom_stsd(m_file);
    stbl->add_child(stsd);
    if (m_kind == WJ_TRAK_AUDIO) {
        atom_basic* entry = new atom_audio(m_file, this);
        stsd->add_child(entry);
        if (m_codec == 10)
            entry->add_child(new atom_esds(m_file, this));
    } else if (wj_is_mjpeg_codec(static_cast<uint8_t>(m_codec))) {
        atom_basic* entry = new atom_video(m_file, this, "mp4v");
        stsd->add_child(entry);
        entry->add_child(new atom_esds(m_file, this, atom_esds::kObjectJpeg));
    } else {
        atom_basic* entry = new atom_video(m_file, this, m_h264 ? "avc1" : "hvc1");
        stsd->add_child(entry);
        if (m_h264)
            entry->add_child(new atom_avcC(m_file, this));
        else
            entry->add_child(new atom_hvcC(m_file, this));
    }
    stbl->add_child(new atom_stts(m_file, this));
    // "ctts" is added once, and only if some composition offset is nonzero.
    for (int64_t offset : m_offsets)
        if (offset != 0) {
            stbl->add_child(new atom_ctts(m_file, this));
            break;
        }
    // "stss" is written only for video whose samples are partly key; the reader marks every sample
    // 'I' when "stss" is absent.
    if (m_kind == WJ_TRAK_VIDEO && m_has_keyframes > 0 && m_has_keyframes < m_sample_count)
        stbl->add_child(new atom_stss(m_file, this));
    stbl->add_child(new atom_stsc(m_file, this));
    stbl->add_child(new atom_stsz(m_file, this));
    stbl->add_child(new atom_stco(m_file, this));
}

int atom_trak::read(int64_t payload_size, atom_trak*)
{
    const int r = read_atom_tag(this, m_file, payload_size, this);
    if (r != 0)
        return r;
    // With no file, records are requested, but build_chunks_read then returns -1 because the
    // length is unknown.
    return build_chunks_read(!m_file || m_file->sample_lists());
}

int atom_trak::build_chunks_read(bool records)
{
    m_read_samples.clear();
    const atom_stts* stts = static_cast<const atom_stts*>(find_child_atom("stts"));
    const atom_stss* stss = static_cast<const atom_stss*>(find_child_atom("stss"));
    const atom_stsc* stsc = static_cast<const atom_stsc*>(find_child_atom("stsc"));
    const atom_stsz* stsz = static_cast<const atom_stsz*>(find_child_atom("stsz"));
    const atom_stco* stco = static_cast<const atom_stco*>(find_child_atom("stco"));
    if (!stco)
        stco = static_cast<const atom_stco*>(find_child_atom("co64"));
    // A missing table or an empty "stsc" yields no samples and is not an error.
    if (!stts || !stsc || !stsz || !stco || stsc->m_entries.empty())
        return 0;

    const uint64_t count = stsz->m_count;
    // Samples must lie in the file; this also bounds what a hostile table can make us allocate.
    const int64_t file_len = m_file ? m_file->length() : -1;
    if (file_len < 0)
        return -1;
    // Chunk offsets may repeat, so each sample lying in the file is not
    // enough: samples never share bytes, so together they fit in the file.
    const uint64_t byte_cap = static_cast<uint64_t>(file_len);
    uint64_t bytes = 0;
    // If the first sync number is nonzero, the numbers are taken as 1-based and compared with
    // index+1; otherwise they are 0-based.
    const uint32_t stss_base = stss && !stss->m_numbers.empty() && stss->m_numbers[0] > 0 ? 1 : 0;
    size_t next_sync = 0;
    size_t stsc_at = 0;
    size_t stts_at = 0;
    uint64_t stts_used = 0;

    uint64_t listed = 0;  // samples passed so far
    for (size_t chunk = 0; chunk < stco->m_offsets.size() && listed < count; ++chunk) {
        // first_chunk is 1-based. Entries {1,4},{3,2} give chunks 0 and 1 four samples each, and
        // chunk 2 onward two.
        while (stsc_at + 1 < stsc->m_entries.size() && stsc->m_entries[stsc_at + 1].first_chunk == chunk + 1)
            ++stsc_at;
        const uint32_t n = stsc->m_entries[stsc_at].samples_per_chunk;
        uint64_t offset = stco->m_offsets[chunk];
        for (uint32_t k = 0; k < n && listed < count; ++k) {
            const size_t index = static_cast<size_t>(listed);
            const uint32_t size = stsz->m_constant_size ? stsz->m_constant_size : stsz->m_sizes[index];
            // A sample that runs past the file end stops the walk with 0, keeping the samples
            // already listed.
            if (offset > byte_cap || size > byte_cap - offset)
                return 0;
            // Every sample counts at least one byte: empty ones cannot multiply either.
            bytes += size ? size : 1;
            if (bytes > byte_cap) {
                m_over_file = true;
                m_read_samples.clear();
                m_read_samples.shrink_to_fit();
                return -1;
            }
            ++listed;
            if (!records) {
                offset += size;
                continue;
            }
            mp4_sample_read s;
            // Sizes above INT32_MAX are clamped to fit the signed field.
            s.size = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
            s.offset = offset;
            offset += size;
            if (!stss)
                s.frame_type = 'I';
            else if (m_kind == WJ_TRAK_AUDIO)
                s.frame_type = 'A';
            else if (next_sync < stss->m_numbers.size() && stss->m_numbers[next_sync] == index + stss_base) {
                s.frame_type = 'I';
                ++next_sync;
            } else {
                s.frame_type = 'P';
            }
            // "stts" is walked as runs: {2,40},{1,20} gives 40, 40, 20, and the last delta carries
            // on for any samples beyond its count.
            if (stts_at < stts->m_entries.size()) {
                s.duration = stts->m_entries[stts_at].delta;
                if (++stts_used >= stts->m_entries[stts_at].count && stts_at + 1 < stts->m_entries.size()) {
                    ++stts_at;
                    stts_used = 0;
                }
            }
            m_read_samples.push_back(s);
        }
    }
    return 0;
}
