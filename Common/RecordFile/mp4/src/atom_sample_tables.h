#pragma once
// The sample tables: "stts", "ctts", "stss", "stsc", "stsz", "stco"/"co64", and the
// fragment defaults "trex". Each writes itself from its track's write-side
// sample list and keeps what it read for the read-side sample table.
#include <vector>

#include "atom_basic.h"

class atom_trak;

class atom_stts : public atom_basic {
public:
    struct entry {
        uint32_t count;
        uint32_t delta;
    };
    atom_stts(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "stts"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;
    std::vector<entry> m_entries;

private:
    atom_trak* m_trak;
};

// Composition offsets (version 0: none negative), written for a track with
// a timeline (atom_trak::m_offsets).
class atom_ctts : public atom_basic {
public:
    atom_ctts(mp4file* file, atom_trak* trak) : atom_basic(file, "ctts"), m_trak(trak) {}
    void write() override;

private:
    atom_trak* m_trak;
};

class atom_stss : public atom_basic {
public:
    atom_stss(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "stss"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;
    std::vector<uint32_t> m_numbers;

private:
    atom_trak* m_trak;
};

class atom_stsc : public atom_basic {
public:
    struct entry {
        uint32_t first_chunk;
        uint32_t samples_per_chunk;
    };
    atom_stsc(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "stsc"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;
    std::vector<entry> m_entries;

private:
    atom_trak* m_trak;
};

class atom_stsz : public atom_basic {
public:
    atom_stsz(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "stsz"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;
    uint32_t m_constant_size = 0;
    uint32_t m_count = 0;
    std::vector<uint32_t> m_sizes;  // only when the constant size is 0

private:
    atom_trak* m_trak;
};

// "stco" with 32-bit offsets, or "co64" when the last sample lies at 4 GiB or beyond.
class atom_stco : public atom_basic {
public:
    atom_stco(mp4file* file, atom_trak* trak = nullptr, const char* type = "stco")
        : atom_basic(file, type), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;
    std::vector<uint64_t> m_offsets;

private:
    atom_trak* m_trak;
};

class atom_trex : public atom_basic {
public:
    explicit atom_trex(mp4file* file) : atom_basic(file, "trex") {}
    int read(int64_t payload_size, atom_trak* track) override;
    uint32_t m_track_id = 0;
    uint32_t m_sample_description_index = 0;
    uint32_t m_default_duration = 0;
    uint32_t m_default_size = 0;
    uint32_t m_default_flags = 0;
};
