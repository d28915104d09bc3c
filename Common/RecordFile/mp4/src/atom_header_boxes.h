#pragma once
// Boxes of the file and track headers: "ftyp", the "mdat" header, "mvhd",
// "tkhd", "elst", "mdhd", "hdlr", "vmhd", "smhd" and "dref".
#include "atom_basic.h"

class atom_trak;

// Built with its bytes when the writer builds the tree; write() does nothing.
class atom_ftyp : public atom_basic {
public:
    atom_ftyp(mp4file* file, bool avc1_brand);
    void write() override {}
};

// A {size 8, "free"} placeholder followed by the media-data header {0, "mdat"};
// the writer fixes the size at close.
class atom_mdat : public atom_basic {
public:
    static constexpr int kHeaderBytes = 16;
    explicit atom_mdat(mp4file* file, bool writing = false);
    void write() override {}
};

// Movie header: the duration is the longest track, in thousandths of a second.
class atom_mvhd : public atom_basic {
public:
    static constexpr uint32_t kTimeScale = 1000;
    explicit atom_mvhd(mp4file* file) : atom_basic(file, "mvhd") {}
    void write() override;
};

class atom_tkhd : public atom_basic {
public:
    atom_tkhd(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "tkhd"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;

private:
    atom_trak* m_trak;
};

// The edit list of a track with an edit (atom_trak::has_edit): an empty
// edit for its lead, if any, then the edit that shows its media.
class atom_elst : public atom_basic {
public:
    atom_elst(mp4file* file, atom_trak* trak) : atom_basic(file, "elst"), m_trak(trak) {}
    void write() override;

private:
    atom_trak* m_trak;
};

class atom_mdhd : public atom_basic {
public:
    atom_mdhd(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "mdhd"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;

private:
    atom_trak* m_trak;
};

class atom_hdlr : public atom_basic {
public:
    atom_hdlr(mp4file* file, atom_trak* trak = nullptr) : atom_basic(file, "hdlr"), m_trak(trak) {}
    void write() override;
    int read(int64_t payload_size, atom_trak* track) override;

private:
    atom_trak* m_trak;
};

class atom_vmhd : public atom_basic {
public:
    explicit atom_vmhd(mp4file* file) : atom_basic(file, "vmhd") {}
    void write() override;
};

class atom_smhd : public atom_basic {
public:
    explicit atom_smhd(mp4file* file) : atom_basic(file, "smhd") {}
    void write() override;
};

class atom_dref : public atom_basic {
public:
    explicit atom_dref(mp4file* file) : atom_basic(file, "dref") {}
    void write() override;
};

// The unity matrix of "mvhd" and "tkhd".
void mp4_write_matrix(std::vector<uint8_t>& out);
