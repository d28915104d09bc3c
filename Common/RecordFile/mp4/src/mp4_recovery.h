#pragma once
// The sample records of the writer's media data. Every sample in the "mdat"
// box follows a record of its own: the tag "WJsr", the sample's byte count
// (u32, big-endian) and the 48-byte private-heads item of its frame. No
// sample table points at the records, so other readers skip them; they let
// the system's own reader rebuild the sample lists of a file whose writer
// was killed before it wrote the tables (the "moov" and the trailing "free"
// box).
#include <cstdint>

class atom_trak;
class mp4file;

constexpr int kMp4SampleRecordBytes = 8 + 48;

// The record ahead of a sample of size bytes whose private-heads item is item.
void mp4_put_sample_record(uint8_t* out, uint32_t size, const uint8_t* item);

// True when a sample record starts at offset.
bool mp4_sample_record_at(mp4file* file, int64_t offset);

// Walks the records from start (the "mdat" payload) to end and fills the
// tracks' read-side sample lists and private heads: one video sample per
// 'I', 'P' and 'V' frame, one audio sample per 'A' frame. Stops at the
// first place that holds no record or whose sample is cut short by end.
// Returns the number of samples found.
uint64_t mp4_recover_samples(mp4file* file, int64_t start, int64_t end, atom_trak* video, atom_trak* audio);
