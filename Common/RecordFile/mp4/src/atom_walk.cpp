// The box walk shared by the reader's open and the container boxes' read().
#include <cstring>

#include "atom_containers.h"
#include "atom_free.h"
#include "atom_header_boxes.h"
#include "atom_sample_entries.h"
#include "atom_sample_tables.h"
#include "atom_trak.h"
#include "mp4_bytes.h"

namespace {

// Containers nested deeper than this are skipped (a hostile file could
// otherwise nest boxes until the stack runs out).
constexpr int kMaxDepth = 16;

int depth_of(const atom_basic* box)
{
    int depth = 0;
    for (; box; box = box->parent())
        ++depth;
    return depth;
}

bool is(const char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The box of a type, or null for types that are skipped.
atom_basic* create_atom(const char* type, mp4file* file)
{
    if (is(type, "moov")) return new atom_moov(file);
    if (is(type, "trak")) return new atom_trak(file, WJ_TRAK_UNKNOWN, 0, 0, 0, 0);
    if (is(type, "mdia")) return new atom_mdia(file);
    if (is(type, "minf")) return new atom_minf(file);
    if (is(type, "stbl")) return new atom_stbl(file);
    if (is(type, "mvex")) return new atom_mvex(file);
    if (is(type, "tkhd")) return new atom_tkhd(file);
    if (is(type, "mdhd")) return new atom_mdhd(file);
    if (is(type, "hdlr")) return new atom_hdlr(file);
    if (is(type, "stsd")) return new atom_stsd(file);
    if (is(type, "stts")) return new atom_stts(file);
    if (is(type, "stss")) return new atom_stss(file);
    if (is(type, "stsc")) return new atom_stsc(file);
    if (is(type, "stsz")) return new atom_stsz(file);
    if (is(type, "stco")) return new atom_stco(file, nullptr, "stco");
    if (is(type, "co64")) return new atom_stco(file, nullptr, "co64");
    if (is(type, "trex")) return new atom_trex(file);
    if (is(type, "free")) return new atom_free(file);
    if (is(type, "ftyp")) return new atom_basic(file, "ftyp");
    if (is(type, "mvhd")) return new atom_basic(file, "mvhd");
    if (is(type, "vmhd")) return new atom_basic(file, "vmhd");
    if (is(type, "smhd")) return new atom_basic(file, "smhd");
    if (is(type, "mdat")) return new atom_mdat(file);
    if (is(type, "dinf")) return new atom_dinf(file);
    return nullptr;
}

}  // namespace

int read_atom_tag(atom_basic* parent, mp4file* file, int64_t range_size, atom_trak* track)
{
    if (!parent || !file || range_size < 8)
        return 0;
    if (depth_of(parent) > kMaxDepth)
        return 0;
    const int64_t start = file->ftell();
    if (start < 0)
        return -1;
    const int64_t end = start + range_size;
    for (;;) {
        const int64_t at = file->ftell();
        if (at < 0 || end - at < 8)
            return 0;
        uint8_t head[16];
        if (file->read(head, 8) != 1)
            return 0;  // the end of the file
        uint64_t size = mp4_get_u32(head);
        int64_t header = 8;
        if (size == 1) {
            if (end - at < 16 || file->read(head + 8, 8) != 1)
                return -1;
            size = mp4_get_u64(head + 8);
            header = 16;
        }
        // A top-level media-data box of size 0 runs to the end of the file
        // (the header a writer killed before its close leaves).
        if (size == 0 && header == 8 && !parent->parent() && std::memcmp(head + 4, "mdat", 4) == 0)
            size = static_cast<uint64_t>(end - at);
        if (size < 8 || size < static_cast<uint64_t>(header))
            return -1;
        // A box that claims more than its range is read as far as the range goes.
        if (size > static_cast<uint64_t>(end - at))
            size = static_cast<uint64_t>(end - at);
        const int64_t payload_pos = at + header;
        const int64_t payload = static_cast<int64_t>(size) - header;
        const char* type = reinterpret_cast<const char*>(head + 4);

        if (size > 8) {
            if (is(type, "moof")) {
                if (!parent->parent()) {
                    parent->set_fragmented(true);
                    return file->fseek(at, SEEK_SET) == 0 ? 0 : -1;
                }
            } else if (atom_basic* box = create_atom(type, file)) {
                parent->add_child(box);
                box->set_position(payload_pos);
                if (box->read(payload, track) != 0)
                    return -1;
            }
        }
        if (file->fseek(payload_pos + payload, SEEK_SET) != 0)
            return -1;
    }
}
