#pragma once
// The reader's conversions of length-prefixed H.264/H.265 samples and of the
// parameter sets in a sample entry's configuration record to the four-byte
// start-code form of the private frames.
#include <cstddef>
#include <cstdint>
#include <vector>

// The parameter sets of an "avcC" (hevc false) or "hvcC" record, each behind
// 00 00 00 01, and the byte count of the samples' NAL lengths. False when
// the record is malformed; a record without parameter sets gives true and no
// bytes.
bool mp4_param_sets_of(const uint8_t* record, size_t size, bool hevc, std::vector<uint8_t>& annexb,
                       int& length_size);

// Rewrites the NAL units of a sample (each behind a big-endian length of
// length_size bytes) as 00 00 00 01 and the unit, into out (capacity cap).
// Stops at the first length that runs past the sample. The bytes written,
// or -1 when they would not fit.
long long mp4_units_to_annexb(const uint8_t* in, size_t size, int length_size, uint8_t* out, size_t cap);
