/*
 * Writes and parses the sample description of a track. On write, "stsd" puts out its count of one
 * entry and asks each child to serialize itself, so the audio or video sample entry follows and in
 * turn writes its own children: "esds", "avcC" or "hvcC". The configuration records are built from
 * the track's copy of its first key frame, through the H.264/H.265 extra-data builders or, for
 * AAC, from the ADTS header at that copy. On read, "stsd" walks its entries and fills the track
 * with codec kind, picture size or audio fields, keeps the visual configuration record and hands
 * "esds" payloads to parse(), which ends in mp4_parse_audio_config for AAC.
 */
#include "atom_sample_entries.h"

#include <cctype>
#include <cstring>

#include "atom_trak.h"
#include "mp4_bytes.h"
#include "wj_bit_reader.h"
#include "wj_extra_data_h264.h"
#include "wj_extra_data_h265.h"

// ------------------------------------------------------------------ stsd

void atom_stsd::write()
{
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.full_header("stsd", 0, 0);
    b.u32(1);
    set_own_bytes(std::move(out));
    // The entry's bytes follow the "stsd" header because children are written after the box's own
    // bytes.
    for (atom_basic* child : m_children)
        child->write();
}

namespace {

// The boxes inside a visual sample entry, after its 86 bytes of fields: the
// configuration record ("avcC" for "avc1", "hvcC" for the H.265 entries) is
// kept for the decoder; the "esds" of an "mp4v" entry tells Motion-JPEG
// from MPEG-4 Visual.
void read_visual_children(const uint8_t* e, size_t entry, atom_trak* track)
{
    constexpr size_t kVisualEntryBytes = 86;
    // Cleared first so a track whose entry holds no configuration box keeps none from an earlier
    // entry.
    track->m_config_record.clear();
    size_t at = kVisualEntryBytes;
    // Walks child boxes while a full 8-byte header fits; a size below 8 or past the entry's end
    // stops the walk instead of looping or reading outside.
    while (entry >= at + 8) {
        const uint32_t size = mp4_get_u32(e + at);
        if (size < 8 || size > entry - at)
            break;
        const uint8_t* type = e + at + 4;
        const uint8_t* body = e + at + 8;
        const size_t body_len = size - 8;
        if ((track->m_codec_kind == WJ_CODEC_KIND_H264 && std::memcmp(type, "avcC", 4) == 0) ||
            (track->m_codec_kind == WJ_CODEC_KIND_H265 && std::memcmp(type, "hvcC", 4) == 0)) {
            track->m_config_record.assign(body, body + body_len);
        } else if (track->m_codec_kind == WJ_CODEC_KIND_MPEG4 && std::memcmp(type, "esds", 4) == 0) {
            constexpr int kObjectTypeJpeg = 0x6C;
            // An "mp4v" entry whose decoder configuration names JPEG is turned into Motion-JPEG;
            // other object types keep MPEG-4 Visual.
            if (atom_esds::object_type_of(body, body_len) == kObjectTypeJpeg)
                track->m_codec_kind = WJ_CODEC_KIND_MJPEG;
        }
        at += size;
    }
}

}  // namespace

int atom_stsd::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    mp4_payload p(m_bytes.data(), m_bytes.size());
    // Version and flags.
    p.skip(4);
    const uint32_t count = p.u32();
    // Stops at the declared count or when fewer than 8 bytes remain for an entry header.
    for (uint32_t i = 0; i < count && p.has(8); ++i) {
        const size_t start = p.pos();
        const uint32_t size = p.u32();
        char code[5];
        p.fourcc(code);
        // An entry smaller than its own header could not advance the walk, so reading stops.
        if (size < 8)
            break;
        // Lowercased so a code like "AVC1" matches the same as "avc1".
        for (char& c : code)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t avail = m_bytes.size() - start;
        // An entry claiming more than the payload still holds is clipped: 200 claimed with 120
        // left is read as 120 bytes.
        const size_t entry = size < avail ? size : avail;
        const uint8_t* e = m_bytes.data() + start;
        // Past the 16 common bytes, visual entries have width at +16 and height at +18; audio
        // entries have channels at +8, sample size at +10 and the rate's integer part at +16.
        const size_t fields = entry >= 16 ? 16 : entry;  // header, reserved, data reference index
        const uint8_t* f = e + fields;
        const size_t f_len = entry - fields;
        if (track) {
            auto u16 = [&](size_t at) -> uint32_t {
                // A field past the entry's end reads as 0 rather than outside the buffer.
                return at + 2 <= f_len ? (uint32_t(f[at]) << 8) | f[at + 1] : 0;
            };
            if (!std::strcmp(code, "avc1") || !std::strcmp(code, "hev1") || !std::strcmp(code, "hevc") ||
                !std::strcmp(code, "mp4v")) {
                // The first letter picks the codec; "mp4v" stays MPEG-4 unless its "esds" names
                // JPEG.
                track->m_codec_kind = code[0] == 'a'   ? WJ_CODEC_KIND_H264
                                      : code[0] == 'h' ? WJ_CODEC_KIND_H265
                                                       : WJ_CODEC_KIND_MPEG4;
                track->m_read_width = u16(16);
                track->m_read_height = u16(18);
                read_visual_children(e, entry, track);
            } else if (!std::strcmp(code, "mp4a")) {
                track->m_read_channels = u16(8);
                track->m_sample_size_bits = u16(10);
                track->m_sample_rate = u16(16);
                // A box after the 20 bytes of sound fields: "esds" is parsed.
                if (f_len > 20 + 8) {
                    const uint8_t* box = f + 20;
                    const uint32_t box_size = mp4_get_u32(box);
                    if (std::memcmp(box + 4, "esds", 4) == 0 && box_size >= 8) {
                        // The body is clipped to what the entry holds after the box header.
                        const size_t body = box_size - 8 < f_len - 28 ? box_size - 8 : f_len - 28;
                        // The child records that an "esds" was present; its fields are parsed
                        // straight from the entry's bytes.
                        atom_esds* esds = new atom_esds(m_file);
                        add_child(esds);
                        atom_esds::parse(box + 8, body, track);
                    }
                }
            }
        }
        // After the 8 header bytes read here, the rest of the entry is skipped so the next entry
        // starts at start + entry.
        p.skip(entry - (p.pos() - start));
    }
    return 0;
}

// ----------------------------------------------------------- audio entry

void atom_audio::format_code(int codec, uint8_t out[4])
{
    static const uint8_t ms01[4] = {0x6D, 0x73, 0x00, 0x01};
    static const uint8_t ms61[4] = {0x6D, 0x73, 0x00, 0x61};
    const uint8_t* code = nullptr;
    // Codec values 0, 1, 2, 3 and 10 have a format code; any other value writes four zero bytes.
    switch (codec) {
    case 0: code = ms01; break;
    case 1: code = reinterpret_cast<const uint8_t*>("alaw"); break;
    case 2: code = reinterpret_cast<const uint8_t*>("ulaw"); break;
    case 3: code = ms61; break;
    case 10: code = reinterpret_cast<const uint8_t*>("mp4a"); break;
    default: break;
    }
    if (code)
        std::memcpy(out, code, 4);
    else
        std::memset(out, 0, 4);
}

void atom_audio::write()
{
    uint8_t code[4];
    format_code(m_trak->m_codec, code);
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    b.u32(0);
    b.bytes(code, 4);
    b.zeros(6);
    // Data reference index 1, then the entry version: 1 only for codec 3, 0 otherwise.
    b.u16(1);
    b.u16(m_trak->m_codec == 3 ? 1 : 0);
    b.u16(0);
    b.u32(0);
    b.u16(m_trak->m_channels);
    b.u16(m_trak->m_bits_per_sample);
    b.u16(0);
    b.u16(0);
    // The rate as 16.16 fixed point from the time scale: 8000 becomes 0x1F400000; a scale of 65536
    // or more cannot fit and writes 0.
    b.u32(m_trak->m_time_scale < 65536 ? m_trak->m_time_scale << 16 : 0);
    set_own_bytes(std::move(out));
    for (atom_basic* child : m_children)
        child->write();
}

// ----------------------------------------------------------- video entry

void atom_video::write()
{
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    // Header with the entry type chosen at construction ("avc1", "hvc1" or "mp4v").
    b.header(m_type);
    b.zeros(6);
    b.u16(1);
    b.zeros(16);
    b.u16(m_trak->m_width);
    b.u16(m_trak->m_height);
    b.u32(0x00480000);
    b.u32(0x00480000);
    b.u32(0);
    b.u16(1);
    b.zeros(32);
    b.u16(0x0018);
    b.u16(0xFFFF);
    set_own_bytes(std::move(out));
    for (atom_basic* child : m_children)
        child->write();
}

namespace {

using record_builder = void (*)(const uint8_t*, int, uint8_t*, int*);

void write_record(const atom_trak* trak, const char* type, record_builder build,
                  std::vector<uint8_t>& out)
{
    // Cleared first, so every failure leaves an empty vector that the callers test.
    out.clear();
    if (!trak || trak->m_first_key.empty())
        return;
    uint8_t record[atom_trak::kFirstKeyCapacity];
    // The builder gets the buffer's capacity in size and returns the record length there; zero or
    // less means no record.
    int size = sizeof(record);
    build(trak->m_first_key.data(), static_cast<int>(trak->m_first_key.size()), record, &size);
    if (size <= 0)
        return;
    mp4_bytes b(out);
    b.header(type);
    b.bytes(record, static_cast<size_t>(size));
}

}  // namespace

void atom_avcC::write()
{
    std::vector<uint8_t> out;
    write_record(m_trak, "avcC", &wj_extra_data_h264, out);
    // Without a record the box is left out rather than written empty.
    if (out.empty())
        return clear_own_bytes();
    set_own_bytes(std::move(out));
}

void atom_hvcC::write()
{
    std::vector<uint8_t> out;
    write_record(m_trak, "hvcC", &wj_extra_data_h265, out);
    if (out.empty())
        return clear_own_bytes();
    set_own_bytes(std::move(out));
}

// ------------------------------------------------------------------ esds

bool atom_esds::config_from_adts(const uint8_t* a, size_t n, uint8_t out[2])
{
    // Needs a full 7-byte header starting with the 12 sync bits.
    if (!a || n < 7 || a[0] != 0xFF || (a[1] & 0xF0) != 0xF0)
        return false;
    // Profile is 2 bits, sampling index 4 bits, channel configuration 3 bits split over bytes 2
    // and 3, frame length 13 bits over bytes 3 to 5.
    const uint32_t profile = a[2] >> 6;
    const uint32_t index = (a[2] >> 2) & 0x0F;
    const uint32_t chan = ((a[2] & 1) << 2) | (a[3] >> 6);
    const uint32_t length = ((a[3] & 3u) << 11) | (uint32_t(a[4]) << 3) | (a[5] >> 5);
    // Reserved sampling indexes and frames shorter than the header itself are refused.
    if (index >= 13 || length < 7)
        return false;
    const uint32_t object_type = profile + 1;
    // Packs 5 bits object type, 4 bits index, 4 bits channels, 3 zero bits; profile 1, index 4,
    // channels 2 give 0x1210, written as 0x12 0x10.
    const uint32_t v = (object_type << 11) | (index << 7) | (chan << 3);
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
    return true;
}

void atom_esds::write()
{
    const bool audio = m_object_type == kObjectAac;
    uint8_t asc[2];
    const bool has_asc =
        audio && m_trak && config_from_adts(m_trak->m_first_key.data(), m_trak->m_first_key.size(), asc);
    // Seven more bytes when a config is present: a 5-byte descriptor header plus 2 config bytes,
    // added to both enclosing lengths.
    const uint32_t x = has_asc ? 7 : 0;
    std::vector<uint8_t> out;
    mp4_bytes b(out);
    // Each length takes four bytes, three 0x80 continuation bytes then the value, so any length
    // must stay below 128.
    auto descr = [&b](uint32_t tag, uint32_t len) {
        b.u8(tag);
        b.u8(0x80);
        b.u8(0x80);
        b.u8(0x80);
        b.u8(len);
    };
    b.full_header("esds", 0, 0);
    // 27 = ES_ID 2 + flags 1 + decoder config (5 + 13) + SL config (5 + 1).
    descr(0x03, 27 + x);
    b.u16(m_trak ? m_trak->m_track_id : 0);
    b.u8(0);
    // 13 = object type 1 + stream type 1 + buffer size 3 + max bitrate 4 + average bitrate 4.
    descr(0x04, 13 + x);
    b.u8(m_object_type);
    b.u8(audio ? 0x15 : 0x11);  // audio or visual stream, upstream 0, reserved 1
    b.u24(0);
    b.u32(0);
    b.u32(0);
    if (has_asc) {
        descr(0x05, 2);
        b.bytes(asc, 2);
    }
    descr(0x06, 1);
    b.u8(0x02);
    set_own_bytes(std::move(out));
}

int atom_esds::read(int64_t payload_size, atom_trak* track)
{
    if (!read_payload(payload_size))
        return -1;
    return parse(m_bytes.data(), m_bytes.size(), track);
}

namespace {

// Descriptor tag and length (up to four bytes of seven bits).
bool read_descr(mp4_payload& p, uint32_t& tag, uint32_t& len)
{
    if (!p.has(2))
        return false;
    tag = p.u8();
    len = 0;
    // Up to four bytes of 7 bits each, stopping at the first byte without the high bit: 0x80 0x80
    // 0x80 0x1B gives 27.
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = p.u8();
        len = (len << 7) | (c & 0x7F);
        if (!(c & 0x80))
            break;
    }
    return !p.overrun();
}

// Moves past the ES_Descriptor to the DecoderConfigDescriptor and reads its
// object type; false when the payload holds none.
bool decoder_config(mp4_payload& p, uint32_t& object_type)
{
    // Skips version and flags.
    p.skip(4);
    uint32_t tag, len;
    if (!read_descr(p, tag, len))
        return false;
    if (tag == 0x03) {
        // ES_ID, then a flags byte whose high bits announce the optional depends-on ID, URL string
        // and OCR ID, skipped in that order.
        p.u16();
        const uint32_t flags = p.u8();
        if (flags & 0x80)
            p.skip(2);
        if (flags & 0x40)
            p.skip(p.u8());
        if (flags & 0x20)
            p.skip(2);
    } else {
        p.skip(2);
    }
    if (!read_descr(p, tag, len) || tag != 0x04)
        return false;
    object_type = p.u8();
    return !p.overrun();
}

}  // namespace

int atom_esds::object_type_of(const uint8_t* data, size_t size)
{
    mp4_payload p(data, size);
    uint32_t object_type = 0;
    return decoder_config(p, object_type) ? static_cast<int>(object_type) : -1;
}

int atom_esds::parse(const uint8_t* data, size_t size, atom_trak* track)
{
    mp4_payload p(data, size);
    uint32_t tag, len;
    uint32_t object_type = 0;
    if (!decoder_config(p, object_type))
        return 0;
    // Stream type, buffer size and maximum bitrate are skipped to reach the average bitrate.
    p.skip(1 + 3 + 4);
    const uint32_t avg = p.u32();
    if (p.overrun())
        return 0;
    if (track)
        track->m_avg_bitrate = avg;
    // For these two object types the parse ends after the bitrate.
    if (object_type == 0x69 || object_type == 0x6B)
        return 0;
    const bool aac = object_type == 0x40 || object_type == 0x66 || object_type == 0x67 || object_type == 0x68;
    if (!read_descr(p, tag, len) || tag != 0x05)
        return 0;
    // A zero or oversized config length is the one case reported as -1.
    if (len < 1 || len > 0x3FFFFFFF)
        return -1;
    if (!aac || !track)
        return 0;
    // The config is clipped to the bytes left, so a declared length past the payload reads only
    // what is there.
    const size_t n = len < p.left() ? len : p.left();
    mp4_audio_config c;
    if (mp4_parse_audio_config(p.here(), n, c) != 0)
        return 0;
    track->m_codec_kind = WJ_CODEC_KIND_AAC;
    track->m_read_channels = static_cast<uint32_t>(c.channels);
    track->m_sample_rate = static_cast<uint32_t>(c.sample_rate);
    // Stored as object type minus one, the inverse of the +1 in config_from_adts.
    track->m_aac_profile = static_cast<uint32_t>(c.object_type - 1);
    track->m_sampling_index = static_cast<uint32_t>(c.sampling_index);
    track->m_channel_config = static_cast<uint32_t>(c.chan_config);
    return 0;
}

// ------------------------------------------------- AudioSpecificConfig

namespace {

const int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};
const int kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 0, 8, 0};

enum { kAotAacLc = 2, kAotSbr = 5, kAotErBsac = 22, kAotPs = 29, kAotAls = 36 };

int object_type(wj_bit_reader& r)
{
    int t = static_cast<int>(r.bits(5));
    // The escape value 31 extends the type with 6 more bits, giving 32 and up.
    if (t == 31)
        t = 32 + static_cast<int>(r.bits(6));
    return t;
}

int sample_rate(wj_bit_reader& r, int* index)
{
    *index = static_cast<int>(r.bits(4));
    // Index 15 means an explicit 24-bit rate; indexes 13 and 14 map to 0.
    return *index == 0x0F ? static_cast<int>(r.bits(24)) : kSampleRates[*index];
}

}  // namespace

int mp4_parse_audio_config(const uint8_t* data, size_t size, mp4_audio_config& c)
{
    if (!data || size == 0)
        return -1;
    wj_bit_reader r(data, size);
    c = mp4_audio_config();
    c.object_type = object_type(r);
    c.sample_rate = sample_rate(r, &c.sampling_index);
    c.chan_config = static_cast<int>(r.bits(4));
    c.channels = kChannels[c.chan_config];
    // Explicit extension signalling: type 5, or type 29 unless the peeked bits pass that test; the
    // extension rate and the underlying object type follow.
    if (c.object_type == kAotSbr ||
        (c.object_type == kAotPs && !((r.peek(3) & 0x03) && !(r.peek(9) & 0x3F)))) {
        if (c.object_type == kAotPs)
            c.ps = 1;
        c.ext_object_type = kAotSbr;
        c.sbr = 1;
        c.ext_sample_rate = sample_rate(r, &c.ext_sampling_index);
        c.object_type = object_type(r);
        if (c.object_type == kAotErBsac)
            c.chan_config = static_cast<int>(r.bits(4));
    }
    if (c.object_type == kAotAls) {
        r.skip(5);
        // Up to 24 bits are skipped so the 32-bit check reads the marker from either alignment.
        if (r.peek(24) != 0x00414C53u)  // "\0ALS"
            r.skip(24);
        if (r.left() < 112 || r.bits(32) != 0x414C5300u)  // "ALS\0"
            return -1;
        c.sample_rate = static_cast<int>(r.bits(32));
        if (c.sample_rate <= 0)
            return -1;
        r.skip(32);
        c.chan_config = 0;
        c.channels = static_cast<int>(r.bits(16)) + 1;
    }
    // Without explicit signalling, the remaining bits are scanned one at a time for the 11-bit
    // value 0x2B7 while more than 15 bits are left.
    if (c.ext_object_type != kAotSbr) {
        while (r.left() > 15) {
            if (r.peek(11) == 0x2B7) {
                r.skip(11);
                c.ext_object_type = object_type(r);
                if (c.ext_object_type == kAotSbr && (c.sbr = static_cast<int>(r.bit())) == 1) {
                    c.ext_sample_rate = sample_rate(r, &c.ext_sampling_index);
                    // An extension rate equal to the core rate marks the extension as not present
                    // (-1).
                    if (c.ext_sample_rate == c.sample_rate)
                        c.sbr = -1;
                }
                if (r.left() > 11 && r.bits(11) == 0x548)
                    c.ps = static_cast<int>(r.bit());
                break;
            }
            r.skip(1);
        }
    }
    if (!c.sbr)
        c.ps = 0;
    // Parametric stereo is dropped when still undecided on a non-LC type, or when the channel
    // count is anything but 0 or 1.
    if ((c.ps == -1 && c.object_type != kAotAacLc) || (c.channels & ~0x01))
        c.ps = 0;
    // Reading past the end or a non-positive object type fails the whole parse even if fields were
    // filled.
    if (r.overrun() || c.object_type <= 0)
        return -1;
    return 0;
}
