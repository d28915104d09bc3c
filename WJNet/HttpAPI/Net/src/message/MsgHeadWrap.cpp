/*
 * Serializes the 16-byte message head to and from little-endian bytes and hands out sequence
 * numbers from two process-wide atomic counters. The default and command constructors each draw
 * the next head sequence. load starts from the zero constructor, so parsing a received head never
 * advances the counter.
 */
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

#include <atomic>

namespace wjmsg {

namespace {
std::atomic<uint32_t> g_head_counter{0};
std::atomic<uint32_t> g_frame_counter{0};
}  // namespace

// fetch_add returns the value before the increment, so adding 1 makes the first call return 1.
// Relaxed ordering is enough because only distinct values are needed, not ordering against other
// memory.
uint32_t next_head_sequence() { return g_head_counter.fetch_add(1, std::memory_order_relaxed) + 1; }
uint32_t next_frame_sequence() { return g_frame_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace wjmsg

MsgHeadWrap::MsgHeadWrap() : seq(wjmsg::next_head_sequence()) {}

MsgHeadWrap::MsgHeadWrap(uint16_t main, uint16_t sub, uint32_t body_length)
    : main_cmd(main), sub_cmd(sub), length(body_length), seq(wjmsg::next_head_sequence())
{
}

void MsgHeadWrap::store(uint8_t* out) const
{
    out[0] = flags;
    out[1] = second;
    wjmsg::put_u16(out + 2, status);
    wjmsg::put_u16(out + 4, main_cmd);
    wjmsg::put_u16(out + 6, sub_cmd);
    wjmsg::put_u32(out + 8, length);
    wjmsg::put_u32(out + 12, seq);
}

MsgHeadWrap MsgHeadWrap::load(const uint8_t* in)
{
    MsgHeadWrap h{zero_t{}};
    h.flags = in[0];
    h.second = in[1];
    h.status = wjmsg::get_u16(in + 2);
    h.main_cmd = wjmsg::get_u16(in + 4);
    h.sub_cmd = wjmsg::get_u16(in + 6);
    h.length = wjmsg::get_u32(in + 8);
    h.seq = wjmsg::get_u32(in + 12);
    return h;
}
