#pragma once
// Container boxes: an 8-byte header on writing; on reading their payload is a
// list of child boxes walked with the current track passed on. "dinf" is
// written as a container but skipped unread.
#include "atom_basic.h"

// Walks a range of boxes starting at the current position (see atom_walk.cpp).
int read_atom_tag(atom_basic* parent, mp4file* file, int64_t range_size, atom_trak* track);

class atom_container : public atom_basic {
public:
    atom_container(mp4file* file, const char* type) : atom_basic(file, type) {}
    int read(int64_t payload_size, atom_trak* track) override
    {
        return read_atom_tag(this, m_file, payload_size, track);
    }
};

class atom_moov : public atom_container {
public:
    explicit atom_moov(mp4file* file) : atom_container(file, "moov") {}
};

class atom_edts : public atom_container {
public:
    explicit atom_edts(mp4file* file) : atom_container(file, "edts") {}
};

class atom_mdia : public atom_container {
public:
    explicit atom_mdia(mp4file* file) : atom_container(file, "mdia") {}
};

class atom_minf : public atom_container {
public:
    explicit atom_minf(mp4file* file) : atom_container(file, "minf") {}
};

class atom_stbl : public atom_container {
public:
    explicit atom_stbl(mp4file* file) : atom_container(file, "stbl") {}
};

class atom_mvex : public atom_container {
public:
    explicit atom_mvex(mp4file* file) : atom_container(file, "mvex") {}
};

class atom_dinf : public atom_basic {
public:
    explicit atom_dinf(mp4file* file) : atom_basic(file, "dinf") {}
};
