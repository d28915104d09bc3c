#pragma once
// The AVC decoder configuration record ("avcC") from the Annex-B bytes of a
// key frame (four-byte start codes). *buffer_size: the buffer's capacity on
// entry, the record's length on return (0 when no record can be built: no
// SPS or PPS, bad lengths, bad arguments, or data not beginning with
// 00 00 00 01).
#include <cstdint>

#include "wj_extra_data.h"

void wj_extra_data_h264(const uint8_t* data, int size, uint8_t* buffer, int* buffer_size);

// Calls fn(unit, length) for every NAL unit between four-byte start codes.
template <typename Fn>
void wj_for_each_nal_unit(const uint8_t* data, int size, Fn fn)
{
    const uint8_t* const end = data + size;
    const uint8_t* p = kmp_avc_find_startcode(data, end);
    while (p < end) {
        while (p < end && *p == 0)
            ++p;
        if (p < end)
            ++p;  // the 01 ending the start code
        if (p >= end)
            break;
        const uint8_t* next = kmp_avc_find_startcode(p, end);
        if (next > p)
            fn(p, static_cast<int>(next - p));
        p = next;
    }
}
