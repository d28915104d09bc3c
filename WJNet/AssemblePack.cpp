#include "AssemblePack.h"

#include <cstring>

#include "WJFrame.h"

namespace {

constexpr uint32_t kGrowStep = 65536;

bool is_key_type(uint8_t type) { return type == WJ_FRAME_I || type == WJ_FRAME_V; }

// Drops the frame under assembly; the next frame waits for a key frame.
bool drop_frame(FrameBuf& frame)
{
    frame.new_frame = true;
    frame.wait_key_frame = true;
    frame.frame_offset = 0;
    return false;
}

}  // namespace

bool PackOpensFrame(const PackBuf& packet)
{
    const PackHead h = packet.head();
    return h.type == 0 && h.size >= WJ_FRAME_HEAD_LEN && std::memcmp(packet.payload(), WJ_FRAME_MAGIC, 4) == 0;
}

bool AssemblePack(FrameBuf& frame, const PackBuf& packet, bool frame_check)
{
    const PackHead h = packet.head();
    if (h.type != 0)
        return drop_frame(frame);
    const uint32_t unit = PackUnit(h);
    if (h.frame_no != frame.frame_id || frame.new_frame) {
        // A frame of no packets, or one larger than the cap even in its
        // smallest form, is never started.
        if (h.count == 0 || static_cast<uint64_t>(h.count - 1) * unit >= kMaxAssembledFrame)
            return drop_frame(frame);
        if (frame.packs_missing != 0 && frame.data && frame.capacity >= WJ_FRAME_HEAD_LEN &&
            is_key_type(frame.data[4]))
            frame.wait_key_frame = true;
        const uint32_t needed = (static_cast<uint32_t>(h.count) * unit + kGrowStep - 1) & ~(kGrowStep - 1);
        if (needed > frame.capacity && !frame.reserve(needed))
            return false;
        frame.new_frame = false;
        frame.frame_id = h.frame_no;
        frame.pack_count = h.count;
        frame.packs_missing = h.count;
        frame.packs_arrived.assign((h.count + 63u) / 64u, 0);
        frame.pack_unit = unit;
        frame.bytes_received = 0;
        frame.frame_offset = 0;
    }
    if (!frame.data)
        return false;
    // Every packet of a frame must agree with its first one, and every one
    // but the last fills its unit (else the frame would have a hole); a
    // packet of a completed raw block (nothing missing) has no place left.
    if (h.count != frame.pack_count || unit != frame.pack_unit || h.index >= frame.pack_count || h.size > unit ||
        (h.size != unit && h.index + 1u != frame.pack_count) || frame.packs_missing == 0)
        return drop_frame(frame);
    // A packet that came before is not counted again: it must not stand in
    // for one that never comes.
    uint64_t& arrived = frame.packs_arrived[h.index / 64u];
    const uint64_t bit = uint64_t{1} << (h.index % 64u);
    if (arrived & bit)
        return false;
    arrived |= bit;
    std::memcpy(frame.data + static_cast<std::size_t>(unit) * h.index, packet.payload(), h.size);
    frame.bytes_received += h.size;
    if (--frame.packs_missing != 0)
        return false;
    if (!frame_check) {
        frame.frame_length = frame.bytes_received;
        return true;
    }
    frame.new_frame = true;
    const uint64_t needed_bytes = static_cast<uint64_t>(wjmsg::frame_payload_size(frame.data)) + WJ_FRAME_HEAD_LEN;
    if (frame.bytes_received > WJ_FRAME_HEAD_LEN && needed_bytes <= frame.bytes_received) {
        frame.frame_offset = 0;
        frame.frame_length = static_cast<uint32_t>(needed_bytes);
        if (!frame.wait_key_frame)
            return true;
        if (!is_key_type(frame.data[4]))
            return false;
        frame.wait_key_frame = false;
        frame.key_frame_no = wjmsg::frame_number(frame.data);
        return true;
    }
    return drop_frame(frame);
}
