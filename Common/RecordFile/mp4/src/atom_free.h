#pragma once
// The trailing "free" box of the writer: the 48-byte private-heads items of
// every track (the 40-byte frame head and the first 8 payload bytes of each
// frame), so that the system's own reader gives back the very frames that
// were written.
//
// Layout (big-endian counts and sizes): box header (16 bytes with a 64-bit
// size when the box outgrows 32 bits); u32 track records; u32 0; then per
// track {u32 track ID, u32 sample count, u32 data size (low word), u32 data
// size (high word, 0 below 4 GiB), u64 position of this record} followed by
// its data.
#include <vector>

#include "atom_basic.h"

class atom_trak;

class atom_free : public atom_basic {
public:
    static constexpr int kRecordBytes = 24;
    // A payload shorter than this holds no private heads.
    static constexpr int64_t kMinPayload = 80;

    struct record {
        uint32_t track_id = 0;
        uint64_t data_size = 0;
        std::vector<uint8_t> data;
    };

    explicit atom_free(mp4file* file) : atom_basic(file, "free") {}
    int read(int64_t payload_size, atom_trak* track) override;

    // Writes the box of the tracks' private heads (tracks without heads are
    // left out; nothing is written when none has heads) at the file's
    // logical end. 0, or -1 on a failed write.
    static int write_private_heads(mp4file* file, const std::vector<const atom_trak*>& tracks);

    std::vector<record> m_records;
};
