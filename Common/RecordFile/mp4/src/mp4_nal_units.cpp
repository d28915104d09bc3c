/*
 * Turns H.264/H.265 NAL units stored behind big-endian length fields into start-code form.
 * mp4_param_sets_of walks an avcC or hvcC record's parameter-set lists through take_unit and
 * reports the width of the samples' length fields. mp4_units_to_annexb then uses that width to
 * rewrite each sample's units into a caller's buffer.
 */
#include "mp4_nal_units.h"

#include <cstring>

#include "mp4_bytes.h"

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// u16 length and the unit, appended behind a start code.
bool take_unit(mp4_payload& p, std::vector<uint8_t>& out)
{
    // Checked only after reading: a record cut before the length or before the unit's n bytes
    // fails, and a zero-length unit is skipped without writing a start code.
    const uint32_t n = p.u16();
    if (p.overrun() || !p.has(n))
        return false;
    if (n == 0)
        return true;
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), p.here(), p.here() + n);
    p.skip(n);
    return true;
}

}  // namespace

bool mp4_param_sets_of(const uint8_t* record, size_t size, bool hevc, std::vector<uint8_t>& annexb,
                       int& length_size)
{
    annexb.clear();
    length_size = 4;
    if (!record)
        return false;
    mp4_payload p(record, size);
    if (!hevc) {
        // version, profile, compatibility, level, 6 bits + length size - 1
        p.skip(4);
        // The low two bits give the length size minus one, so 0xFF gives 4.
        length_size = static_cast<int>(p.u8() & 3) + 1;
        const uint32_t sps = p.u8() & 0x1F;
        for (uint32_t i = 0; i < sps; ++i)
            if (!take_unit(p, annexb))
                return false;
        const uint32_t pps = p.u8();
        for (uint32_t i = 0; i < pps; ++i)
            if (!take_unit(p, annexb))
                return false;
    } else {
        p.skip(21);
        length_size = static_cast<int>(p.u8() & 3) + 1;
        const uint32_t arrays = p.u8();
        for (uint32_t a = 0; a < arrays; ++a) {
            p.u8();  // completeness, NAL unit type
            const uint32_t n = p.u16();
            for (uint32_t i = 0; i < n; ++i)
                if (!take_unit(p, annexb))
                    return false;
        }
    }
    // A width of 3 is refused like an overrun, and annexb is left empty.
    if (p.overrun() || length_size == 3) {
        annexb.clear();
        return false;
    }
    return true;
}

long long mp4_units_to_annexb(const uint8_t* in, size_t size, int length_size, uint8_t* out, size_t cap)
{
    if (!in || !out || length_size < 1 || length_size > 4)
        return -1;
    size_t pos = 0;
    size_t o = 0;
    const size_t ls = static_cast<size_t>(length_size);
    while (size - pos >= ls) {
        uint32_t n = 0;
        for (size_t i = 0; i < ls; ++i)
            n = (n << 8) | in[pos + i];
        // A length that runs past the sample stops the walk and keeps the units already written.
        // For example, width 4 with 00 00 00 02 AA BB gives 00 00 00 01 AA BB and returns 6.
        if (n > size - pos - ls)
            break;
        if (cap - o < 4 + static_cast<size_t>(n))
            return -1;
        std::memcpy(out + o, kStartCode, 4);
        std::memcpy(out + o + 4, in + pos + ls, n);
        o += 4 + n;
        pos += ls + n;
    }
    return static_cast<long long>(o);
}
