#pragma once
// Whether an H.264 or H.265 stream holds B pictures, told from the slice
// headers of the NAL units the writer stores. Only such a stream stores
// pictures before others that are shown earlier; in any other stream a time
// that goes back is a clock set back, never a picture stored out of turn.
#include <cstdint>

class mp4_b_pictures {
public:
    // One NAL unit (its header first, no start code) of a video frame.
    void unit(const uint8_t* data, uint32_t size, bool h265);
    bool found() const { return m_found; }
    void reset();

private:
    void h264_slice(const uint8_t* rbsp, uint32_t size);
    void h265_slice(const uint8_t* rbsp, uint32_t size, unsigned type);
    void h265_pps(const uint8_t* rbsp, uint32_t size);

    bool m_found = false;
    // H.265: the extra slice header bits each picture parameter set announces.
    static constexpr unsigned kMaxPps = 64;
    uint8_t m_extra_bits[kMaxPps] = {0};
};
