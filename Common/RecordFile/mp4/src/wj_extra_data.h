#pragma once
// Start-code search and rewriting shared by the record files, the MP4 reader
// and writer, the decoder and the play engine.
#include <cstdint>

#include "../../WJFrame.h"

class CBaseRecordFile;

// First three-byte start code 00 00 01 that begins before end - 3, or end.
const uint8_t* avc_find_startcode(const uint8_t* p, const uint8_t* end);

// First four-byte start code 00 00 00 01 in [p, end), or end.
const uint8_t* kmp_avc_find_startcode(const uint8_t* p, const uint8_t* end);

// Copies src into dst (dst_length bytes, head included) with every start code
// in four-byte form and zeroes the rest of dst. 0 on success; non-zero when an
// argument is missing or the result would not fit.
int convert_to_standard_frame(__WJ_FRAME_S__* dst, int dst_length, const __WJ_FRAME_S__* src);

// As above with the capacity and the end of the zero fill given apart.
int convert_to_standard_frame_bounded(__WJ_FRAME_S__* dst, long long capacity, long long zero_fill_end,
                                      const __WJ_FRAME_S__* src);

// As convert_to_standard_frame_bounded, where that gives a payload longer
// than max_payload (the largest a play takes) from one that is not: only the
// payload's first start code is made four bytes long (one byte more at
// most), the units behind it are kept as they came (three-byte start codes
// are as good to the decoders and the writers). 0 on success.
int convert_to_standard_frame_within(__WJ_FRAME_S__* dst, long long capacity, long long zero_fill_end,
                                     const __WJ_FRAME_S__* src, long long max_payload);

// Writes a frame to a record file, rewriting its start codes to four bytes
// first when it is an Annex-B video frame that does not already begin with
// one (only the first, where all of them would make a frame that fits the
// largest a play reads larger than that). len is the frame's length on entry and the written length afterwards.
// Returns the file's WriteFrame result, or -1.
int write_standard_frame(CBaseRecordFile* file, __WJ_FRAME_S__* frame, int& len);

// Four-byte start codes -> four-byte big-endian NAL lengths, in place.
// 0 on success; -1 when data does not begin with 00 00 00 01 (nothing changed).
int wj_write_annexb_to_mp4(uint8_t* data, int size);

// Four-byte big-endian NAL lengths -> four-byte start codes, in place.
// Data that already begins with 00 00 00 01 is left as it is (0). -1 when the
// lengths do not add up to size; the data is then left unchanged.
int wj_write_mp4_to_annexb(uint8_t* data, int size);
