/*
 * Builds the byte images of the fixed header boxes of the file and of each track, and reads back
 * the few fields the reader needs. Each write() serializes its fields into a local vector through
 * mp4_bytes and hands it over with set_own_bytes. Track-level boxes take their values from the
 * atom_trak they were built with and clear their own bytes when they have none. Durations are
 * rescaled from each track's time scale to the movie scale of 1000, and a box moves to version 1
 * with 64-bit times once a value no longer fits 32 bits. The read() methods pull out only the
 * track ID, the media time scale and the handler kind, and quietly accept payloads too short to
 * hold them.
 */
#include "atom_header_boxes.h"

#include <algorithm>

#include "atom_trak.h"
#include "mp4_bytes.h"

void mp4_write_matrix(std::vector<uint8_t>& out)
{
    // Nine 32-bit values written in order; "mvhd" and "tkhd" both call this so they carry the same
    // matrix.
    static const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    mp4_bytes b(out);
    for (uint32_t v : matrix)
        b.u32(v);
}

atom_ftyp::atom_ftyp(mp4file* file, bool avc1_brand) : atom_basic(file, "ftyp")
{
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    // Layout: header, major brand, minor version, then the compatible brands.
    b.header("ftyp");
    b.fourcc("isom");
    b.u32(0x200);
    b.fourcc("isom");
    b.fourcc("iso2");
    if (avc1_brand)
        b.fourcc("avc1");
    b.fourcc("mp41");
    // The size is patched in after all brands are appended because the optional brand changes it:
    // 8 + 4 + 4 + 3 * 4 = 28 bytes without "avc1", 32 with it.
    mp4_put_u32(out.data(), static_cast<uint32_t>(out.size()));
    set_own_bytes(std::move(out));
}

atom_mdat::atom_mdat(mp4file* file, bool writing) : atom_basic(file, "mdat")
{
    // A box built for reading keeps no bytes; only the writer needs the placeholder.
    if (!writing)
        return;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    // 16 bytes in all, matching kHeaderBytes: a complete 8-byte "free" box, then an "mdat" header
    // whose size is still 0.
    b.u32(8);
    b.fourcc("free");
    b.u32(0);
    b.fourcc("mdat");
    set_own_bytes(std::move(out));
}

void atom_mvhd::write()
{
    int64_t duration = 0;
    uint32_t tracks = 0;
    // Walks the sibling "trak" boxes: the count sets the next track ID and the longest rescaled
    // duration becomes the movie duration.
    if (m_parent) {
        for (atom_basic* child : m_parent->children()) {
            if (!child->is_type("trak"))
                continue;
            const atom_trak* t = static_cast<const atom_trak*>(child);
            ++tracks;
            // Track units become movie units, e.g. 900000 ticks of a 90000 scale give 10000
            // thousandths.
            duration = std::max(duration, mp4_rescale_up(t->shown_duration(), kTimeScale, t->m_time_scale));
        }
    }
    // In version 1 the creation time, modification time and duration are 64-bit; the time scale
    // stays 32-bit in both layouts.
    const bool v1 = duration >= 0xFFFFFFFFll;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("mvhd", v1 ? 1 : 0, 0);
    if (v1) {
        b.u64(0);
        b.u64(0);
        b.u32(kTimeScale);
        b.u64(static_cast<uint64_t>(duration));
    } else {
        b.u32(0);
        b.u32(0);
        b.u32(kTimeScale);
        b.u32(static_cast<uint32_t>(duration));
    }
    // Preferred rate and volume, then 10 reserved bytes.
    b.u32(0x00010000);
    b.u16(0x0100);
    b.zeros(10);
    mp4_write_matrix(out);
    b.zeros(24);
    // With two tracks the next track ID written is 3.
    b.u32(tracks + 1);
    set_own_bytes(std::move(out));
}

void atom_tkhd::write()
{
    if (!m_trak)
        return clear_own_bytes();
    const bool audio = m_trak->m_kind == WJ_TRAK_AUDIO;
    // A track with no samples gets duration 0 even if it has a shown duration.
    const int64_t d = m_trak->m_sample_count > 0
                          ? mp4_rescale_up(m_trak->shown_duration(), atom_mvhd::kTimeScale, m_trak->m_time_scale)
                          : 0;
    const bool v1 = d >= 0x7FFFFFFFll;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    // The version follows the duration, which must fit a signed 32-bit value for version 0.
    b.full_header("tkhd", v1 ? 1 : 0, 3);
    if (v1) {
        b.u64(0);
        b.u64(0);
    } else {
        b.u32(0);
        b.u32(0);
    }
    b.u32(m_trak->m_track_id);
    // Reserved word between the track ID and the duration.
    b.u32(0);
    if (v1)
        b.u64(static_cast<uint64_t>(d));
    else
        b.u32(static_cast<uint32_t>(d));
    b.zeros(8);
    b.u16(0);
    b.u16(0);
    // Volume is set only for audio; video tracks get 0.
    b.u16(audio ? 0x0100 : 0);
    b.u16(0);
    mp4_write_matrix(out);
    // Width and height as 16.16 fixed point, e.g. 1920 is written as 1920 * 65536; audio tracks
    // write 0 for both.
    b.u32(audio ? 0 : m_trak->m_width * 65536u);
    b.u32(audio ? 0 : m_trak->m_height * 65536u);
    set_own_bytes(std::move(out));
}

void atom_elst::write()
{
    if (!m_trak || !m_trak->has_edit())
        return clear_own_bytes();
    struct edit {
        int64_t duration;  // movie units
        int64_t start;     // track units, -1 empty
    };
    std::vector<edit> edits;
    const uint32_t scale = m_trak->m_time_scale;
    // A lead becomes an empty edit placed first, with media start -1 in either field width.
    if (m_trak->m_edit_lead > 0)
        edits.push_back({mp4_rescale_up(m_trak->m_edit_lead, atom_mvhd::kTimeScale, scale), -1});
    // The track's edit duration is rescaled into movie units; its start stays in track units.
    edits.push_back({mp4_rescale_up(m_trak->m_edit_duration, atom_mvhd::kTimeScale, scale), m_trak->m_edit_start});
    bool v1 = false;
    // One oversized edit moves all entries to 64-bit fields, since the version applies to the
    // whole box.
    for (const edit& e : edits)
        v1 = v1 || e.duration > 0xFFFFFFFFll || e.start > 0x7FFFFFFFll;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("elst", v1 ? 1 : 0, 0);
    b.u32(static_cast<uint32_t>(edits.size()));
    for (const edit& e : edits) {
        if (v1) {
            b.u64(static_cast<uint64_t>(e.duration));
            b.u64(static_cast<uint64_t>(e.start));
        } else {
            b.u32(static_cast<uint32_t>(e.duration));
            b.u32(static_cast<uint32_t>(e.start));
        }
        b.u16(1);  // rate 1.0
        b.u16(0);
    }
    set_own_bytes(std::move(out));
}

namespace {

// Skips version/flags and the two times; false when the payload is too short.
bool skip_times(mp4_payload& p)
{
    // Version 1 boxes hold 64-bit creation and modification times, 16 bytes instead of 8; "tkhd"
    // and "mdhd" then both have their wanted word next.
    const uint32_t version = p.u8();
    p.skip(3);
    p.skip(version == 1 ? 16 : 8);
    return !p.overrun();
}

}  // namespace

int atom_tkhd::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    // A payload too short for the track ID is not an error; the track keeps its ID.
    if (!skip_times(p) || !p.has(4))
        return 0;
    const uint32_t id = p.u32();
    if (track)
        track->m_track_id = id;
    return 0;
}

void atom_mdhd::write()
{
    if (!m_trak)
        return clear_own_bytes();
    // The media duration stays in the track's own units, unlike "tkhd" and "mvhd".
    const int64_t total = m_trak->m_sample_count > 0 ? m_trak->m_total_duration : 0;
    const bool v1 = total >= 0x7FFFFFFFll;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("mdhd", v1 ? 1 : 0, 0);
    if (v1) {
        b.u64(0);
        b.u64(0);
        b.u32(m_trak->m_time_scale);
        b.u64(static_cast<uint64_t>(total));
    } else {
        b.u32(0);
        b.u32(0);
        b.u32(m_trak->m_time_scale);
        b.u32(static_cast<uint32_t>(total));
    }
    // Language code, then a 16-bit zero field.
    b.u16(m_trak->m_language);
    b.u16(0);
    set_own_bytes(std::move(out));
}

int atom_mdhd::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    if (!skip_times(p) || !p.has(4))
        return 0;
    const uint32_t scale = p.u32();
    if (track)
        track->m_media_time_scale = scale;
    return 0;
}

void atom_hdlr::write()
{
    // Only video and audio tracks get a handler; other kinds write nothing of their own.
    if (!m_trak || (m_trak->m_kind != WJ_TRAK_VIDEO && m_trak->m_kind != WJ_TRAK_AUDIO))
        return clear_own_bytes();
    const bool video = m_trak->m_kind == WJ_TRAK_VIDEO;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("hdlr", 0, 0);
    b.u32(0);
    b.fourcc(video ? "vide" : "soun");
    b.zeros(12);
    const char* name = video ? "VideoHandler" : "SoundHandler";
    // The 12 name characters followed by a terminating zero byte.
    b.bytes(name, 12);
    b.u8(0);
    set_own_bytes(std::move(out));
}

int atom_hdlr::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    if (!track || m_bytes.size() < 12)
        return 0;
    // The handler type sits after 4 bytes of version/flags and a 4-byte zero field; any type other
    // than these two leaves the track's kind as it was.
    const uint8_t* h = m_bytes.data() + 8;
    if (std::equal(h, h + 4, reinterpret_cast<const uint8_t*>("vide")))
        track->m_kind = WJ_TRAK_VIDEO;
    else if (std::equal(h, h + 4, reinterpret_cast<const uint8_t*>("soun")))
        track->m_kind = WJ_TRAK_AUDIO;
    return 0;
}

void atom_vmhd::write()
{
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    // Flags 1, then 8 zero bytes for graphics mode and colour.
    b.full_header("vmhd", 0, 1);
    b.zeros(8);
    set_own_bytes(std::move(out));
}

void atom_smhd::write()
{
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("smhd", 0, 0);
    b.u16(0);
    b.u16(0);
    set_own_bytes(std::move(out));
}

void atom_dref::write()
{
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("dref", 0, 0);
    // One entry: a 12-byte "url " box with flags 1 and no location.
    b.u32(1);
    b.u32(12);
    b.fourcc("url ");
    b.u8(0);
    b.u24(1);
    set_own_bytes(std::move(out));
}
