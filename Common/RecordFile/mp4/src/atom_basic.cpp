/*
 * Implements the box tree that the writer and the reader share. write() prepares each box's own
 * bytes from the top down, then update_size() sums the sizes from the bottom up and patches each
 * total into its box. write_to_file() then writes a box and after it each child in order, once per
 * clear_written(). Lookups walk the tree depth-first, and the tree deletes the children it owns.
 * The file also holds a time-scale conversion that rounds up.
 */
#include "atom_basic.h"

#include <cstring>

#include "mp4_bytes.h"

atom_basic::atom_basic(mp4file* file, const char* type) : m_file(file)
{
    set_type(type);
}

atom_basic::~atom_basic()
{
    delete_child_atom();
}

void atom_basic::set_type(const char* type)
{
    std::memset(m_type, 0, sizeof(m_type));
    if (type)
        std::strncpy(m_type, type, 4);
}

bool atom_basic::is_type(const char* type) const
{
    // strncmp looks at four bytes at most, so the length check stops a longer name such as "moovx"
    // from matching "moov".
    return type && std::strncmp(m_type, type, 4) == 0 && std::strlen(type) == std::strlen(m_type);
}

void atom_basic::write()
{
    // An untyped box, such as a root, gets no own length, so it adds nothing to sizes and writes
    // no header. A typed container restarts at 8 bytes, and write_to_file builds that header from
    // m_total_size.
    if (m_type[0]) {
        m_bytes.clear();
        m_own_length = 8;
    }
    for (atom_basic* child : m_children)
        child->write();
}

int atom_basic::read(int64_t, atom_trak*)
{
    return 0;
}

void atom_basic::add_child(atom_basic* child)
{
    if (!child)
        return;
    child->m_parent = this;
    m_children.push_back(child);
}

atom_basic* atom_basic::find_child_atom(const char* type) const
{
    for (atom_basic* child : m_children) {
        if (child->is_type(type))
            return child;
        if (atom_basic* found = child->find_child_atom(type))
            return found;
    }
    return nullptr;
}

void atom_basic::find_all_child_atom(const char* type, std::vector<atom_basic*>& list) const
{
    for (atom_basic* child : m_children) {
        if (child->is_type(type))
            list.push_back(child);
        child->find_all_child_atom(type, list);
    }
}

void atom_basic::delete_child_atom()
{
    for (atom_basic* child : m_children)
        delete child;
    m_children.clear();
}

void atom_basic::delete_child(atom_basic* child)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        if (*it == child) {
            m_children.erase(it);
            delete child;
            return;
        }
}

void atom_basic::clear_written()
{
    m_written = false;
    for (atom_basic* child : m_children)
        child->clear_written();
}

int64_t atom_basic::update_size()
{
    int64_t total = m_own_length;
    for (atom_basic* child : m_children)
        total += child->update_size();
    m_total_size = total;
    // Only a box with a header can be oversized; an untyped root may pass 32 bits because it
    // writes nothing of its own.
    m_oversized = m_own_length != 0 && total > 0xFFFFFFFFll;
    // Only serialised own bytes get patched; header-only containers take m_total_size when they
    // are written.
    if (m_bytes.size() >= 4)
        mp4_put_u32(m_bytes.data(), static_cast<uint32_t>(total));
    return total;
}

int atom_basic::write_to_file()
{
    if (m_written)
        return 0;
    if (!m_file)
        return -1;
    if (m_oversized)
        return -1;
    // A box without an own length is never marked, so a later call walks its children again and
    // writes only those not yet written.
    if (m_own_length != 0)
        m_written = true;
    m_position = m_file->ftell();
    if (!m_bytes.empty()) {
        if (m_file->write(m_bytes.data(), static_cast<int64_t>(m_bytes.size())) < 0)
            return -1;
    } else if (m_own_length != 0) {
        uint8_t head[8];
        mp4_put_u32(head, static_cast<uint32_t>(m_total_size));
        std::memcpy(head + 4, m_type, 4);
        if (m_file->write(head, 8) < 0)
            return -1;
    }
    int result = 0;
    // Every child is tried even after one fails; the result is -1 if any of them failed.
    for (atom_basic* child : m_children)
        if (child->write_to_file() != 0)
            result = -1;
    return result;
}

void atom_basic::set_own_bytes(std::vector<uint8_t> bytes)
{
    m_bytes = std::move(bytes);
    m_own_length = static_cast<uint32_t>(m_bytes.size());
}

void atom_basic::clear_own_bytes()
{
    m_bytes.clear();
    m_own_length = 0;
}

bool atom_basic::read_payload(int64_t payload_size)
{
    m_bytes.clear();
    if (!m_file || payload_size < 0 || payload_size > kMaxReadPayload)
        return false;
    m_bytes.resize(static_cast<size_t>(payload_size));
    // Any result from read other than 1 counts as a short read and leaves m_bytes empty.
    if (payload_size > 0 && m_file->read(m_bytes.data(), payload_size) != 1) {
        m_bytes.clear();
        return false;
    }
    return true;
}

int64_t mp4_rescale_up(int64_t value, uint32_t to_scale, uint32_t from_scale)
{
    // Zero or negative values and a zero source scale give 0.
    if (value <= 0 || from_scale == 0)
        return 0;
    // The 128-bit product cannot overflow. For example, 1 tick at 90000 to scale 1000 gives (1000
    // + 89999) / 90000 = 1 rather than 0, and the result is clamped to INT64_MAX.
    const unsigned __int128 num = static_cast<unsigned __int128>(value) * to_scale + (from_scale - 1);
    const unsigned __int128 r = num / from_scale;
    return r > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(r);
}
