#pragma once
// The HEVC decoder configuration record ("hvcC") from the Annex-B bytes of a
// key frame (four-byte start codes), with parameter-set array completeness 1.
// *buffer_size: the buffer's capacity on entry, the record's length on return
// (0 when no record can be built).
#include <cstdint>

void wj_extra_data_h265(const uint8_t* data, int size, uint8_t* buffer, int* buffer_size);
