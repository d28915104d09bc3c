#include "mp4_b_pictures.h"

#include <cstring>

#include "wj_bit_reader.h"

namespace {

// The fields looked at all lie in the first bytes of a unit.
constexpr uint32_t kHeadBytes = 32;

// The first bytes of a unit's payload without its emulation prevention
// bytes (00 00 03 stands for 00 00); the count taken.
uint32_t rbsp_head(const uint8_t* in, uint32_t size, uint8_t* out)
{
    uint32_t n = 0;
    int zeros = 0;
    for (uint32_t i = 0; i < size && n < kHeadBytes; ++i) {
        if (zeros >= 2 && in[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = in[i] == 0 ? zeros + 1 : 0;
        out[n++] = in[i];
    }
    return n;
}

}  // namespace

void mp4_b_pictures::reset()
{
    m_found = false;
    std::memset(m_extra_bits, 0, sizeof(m_extra_bits));
}

void mp4_b_pictures::unit(const uint8_t* data, uint32_t size, bool h265)
{
    if (m_found || !data)
        return;
    const uint32_t header = h265 ? 2 : 1;
    if (size <= header)
        return;
    uint8_t rbsp[kHeadBytes];
    const uint32_t n = rbsp_head(data + header, size - header, rbsp);
    if (!h265) {
        const unsigned type = data[0] & 0x1F;
        if (type == 1 || type == 5)
            h264_slice(rbsp, n);
        return;
    }
    const unsigned type = (data[0] >> 1) & 0x3F;
    if (type <= 21)
        h265_slice(rbsp, n, type);
    else if (type == 34)
        h265_pps(rbsp, n);
}

void mp4_b_pictures::h264_slice(const uint8_t* rbsp, uint32_t size)
{
    wj_bit_reader r(rbsp, size);
    r.ue();  // first_mb_in_slice
    const uint32_t slice_type = r.ue();
    if (!r.overrun() && slice_type % 5 == 1)
        m_found = true;
}

void mp4_b_pictures::h265_slice(const uint8_t* rbsp, uint32_t size, unsigned type)
{
    wj_bit_reader r(rbsp, size);
    // Only a picture's first slice segment is read: the others need the
    // sequence parameter set to find their type.
    if (r.bit() == 0)
        return;
    if (type >= 16 && type <= 23)
        r.bit();  // no_output_of_prior_pics_flag
    const uint32_t pps = r.ue();
    if (pps >= kMaxPps)
        return;
    r.skip(m_extra_bits[pps]);
    const uint32_t slice_type = r.ue();
    if (!r.overrun() && slice_type == 0)
        m_found = true;
}

void mp4_b_pictures::h265_pps(const uint8_t* rbsp, uint32_t size)
{
    wj_bit_reader r(rbsp, size);
    const uint32_t pps = r.ue();
    r.ue();   // pps_seq_parameter_set_id
    r.bit();  // dependent_slice_segments_enabled_flag
    r.bit();  // output_flag_present_flag
    const uint32_t extra = r.bits(3);
    if (!r.overrun() && pps < kMaxPps)
        m_extra_bits[pps] = static_cast<uint8_t>(extra);
}
