#pragma once
// The base of every MP4 box of the writer's and the reader's box trees. A box
// serialises its own bytes (header included) in write(), its children follow
// it in the file; the tree owns its children.
#include <cstdint>
#include <vector>

#include "mp4file.h"

class atom_trak;

class atom_basic {
public:
    // Largest payload a box reads into memory (the private heads of a very
    // long recording stay far below it).
    static constexpr int64_t kMaxReadPayload = 1ll << 30;

    explicit atom_basic(mp4file* file, const char* type = nullptr);
    virtual ~atom_basic();
    atom_basic(const atom_basic&) = delete;
    atom_basic& operator=(const atom_basic&) = delete;

    // Prepares the own bytes. Containers: an 8-byte header when typed, then
    // write() of every child.
    virtual void write();
    // Parses the payload at the current file position. 0, or -1 when the
    // payload cannot be used. Default: nothing (the caller skips the payload).
    virtual int read(int64_t payload_size, atom_trak* track);

    void set_type(const char* type);
    const char* type() const { return m_type; }
    bool is_type(const char* type) const;

    // Takes ownership of child.
    void add_child(atom_basic* child);
    // Depth-first in child order; null when absent.
    atom_basic* find_child_atom(const char* type) const;
    void find_all_child_atom(const char* type, std::vector<atom_basic*>& list) const;
    // Destroys every box below this one.
    void delete_child_atom();
    // Destroys one child and what is below it.
    void delete_child(atom_basic* child);
    const std::vector<atom_basic*>& children() const { return m_children; }
    atom_basic* parent() const { return m_parent; }

    // Total size = own length plus the children's totals; patched into the
    // first four bytes of the own bytes. A total above 32 bits cannot be
    // written: the box is then marked oversized.
    int64_t update_size();
    // Writes the box and its subtree once: 0, or -1 on a failed write or an
    // oversized box.
    int write_to_file();
    // The box and its subtree are to be written again (at another place).
    void clear_written();

    mp4file* file() const { return m_file; }
    const std::vector<uint8_t>& own_bytes() const { return m_bytes; }
    uint32_t own_length() const { return m_own_length; }
    int64_t total_size() const { return m_total_size; }
    int64_t position() const { return m_position; }
    void set_position(int64_t pos) { m_position = pos; }
    bool written() const { return m_written; }
    bool fragmented() const { return m_fragmented; }
    void set_fragmented(bool f) { m_fragmented = f; }

protected:
    // The bytes of a box: own length follows them.
    void set_own_bytes(std::vector<uint8_t> bytes);
    void clear_own_bytes();
    // Reads the whole payload into m_bytes; false when it is too large or short.
    bool read_payload(int64_t payload_size);

    mp4file* m_file;
    char m_type[5] = {0};
    std::vector<uint8_t> m_bytes;
    uint32_t m_own_length = 0;
    int64_t m_position = 0;
    bool m_fragmented = false;
    bool m_written = false;
    bool m_oversized = false;
    int64_t m_total_size = 0;
    atom_basic* m_parent = nullptr;
    std::vector<atom_basic*> m_children;
};

// Rescales a non-negative duration to another time scale, rounding up.
int64_t mp4_rescale_up(int64_t value, uint32_t to_scale, uint32_t from_scale);
