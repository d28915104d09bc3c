/*
 * Walks the NAL units with wj_for_each_nal_unit, keeping the last SPS (type 7) and the last PPS
 * (type 8) seen. It then writes the record: version 1, the three SPS bytes after its header, 0xFF
 * for four-byte lengths, and 0xE1 for one SPS. Each parameter set follows with a 16-bit big-endian
 * length.
 */
#include "wj_extra_data_h264.h"

#include <cstring>
#include <vector>

void wj_extra_data_h264(const uint8_t* data, int size, uint8_t* buffer, int* buffer_size)
{
    if (!buffer_size)
        return;
    const int capacity = *buffer_size;
    *buffer_size = 0;
    if (!data || size < 4 || !buffer || capacity <= 0)
        return;
    if (!(data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1))
        return;
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    int sps_len = 0, pps_len = 0;
    wj_for_each_nal_unit(data, size, [&](const uint8_t* unit, int len) {
        // The type is the low five bits of the first byte, and a later unit of the same type
        // replaces an earlier one.
        const int type = unit[0] & 0x1F;
        if (type == 7) {
            sps = unit;
            sps_len = len;
        } else if (type == 8) {
            pps = unit;
            pps_len = len;
        }
    });
    // sps_len must be at least 4 because bytes 1 to 3 are copied into the header.
    if (!sps || !pps || sps_len < 4 || sps_len > 65535 || pps_len > 65535)
        return;
    // 11 is 6 header bytes, plus 2 for the SPS length, 1 for the PPS count and 2 for the PPS
    // length. A 20-byte SPS and 4-byte PPS give 35.
    const int total = 11 + sps_len + pps_len;
    if (total > 1024 || total > capacity)
        return;
    uint8_t* o = buffer;
    *o++ = 1;
    *o++ = sps[1];
    *o++ = sps[2];
    *o++ = sps[3];
    *o++ = 0xFF;
    *o++ = 0xE1;
    *o++ = static_cast<uint8_t>(sps_len >> 8);
    *o++ = static_cast<uint8_t>(sps_len);
    std::memcpy(o, sps, static_cast<size_t>(sps_len));
    o += sps_len;
    *o++ = 1;
    *o++ = static_cast<uint8_t>(pps_len >> 8);
    *o++ = static_cast<uint8_t>(pps_len);
    std::memcpy(o, pps, static_cast<size_t>(pps_len));
    *buffer_size = total;
}
