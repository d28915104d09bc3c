// Frame assembly from stream packets: whole frames in any packet order, the
// refused packets (no frame, index beyond the count, payload beyond the
// unit, a short packet before the last, a count or unit that changes
// within a frame, frames beyond the cap), packets that come twice, the
// wait for a key frame after a loss, and raw blocks. Packets are
// built here from the packet and frame head layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AssemblePack.h"
#include "NetTestUtil.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A private frame: 40-byte head (magic, type, number, payload size) and payload.
Bytes make_frame(char type, uint32_t no, std::size_t payload, uint32_t claimed_size = UINT32_MAX)
{
    Bytes f(40 + payload);
    std::memcpy(f.data(), "WJFm", 4);
    f[4] = static_cast<uint8_t>(type);
    const uint32_t size = claimed_size == UINT32_MAX ? static_cast<uint32_t>(payload) : claimed_size;
    std::memcpy(f.data() + 8, &no, 4);
    std::memcpy(f.data() + 12, &size, 4);
    const Bytes r = wjnet_test::random_bytes(payload, no + 11);
    std::copy(r.begin(), r.end(), f.begin() + 40);
    return f;
}

struct Pack {
    uint8_t flags = 0;
    uint8_t type = 0;
    uint16_t count = 0;
    uint32_t id = 0;
    uint16_t index = 0;
    Bytes payload;
};

PackBuf to_buf(const Pack& p)
{
    PackBuf b;
    std::memset(b.raw, 0, sizeof(b.raw));
    const PackHead h{p.flags, p.type, p.count, p.id, p.index, static_cast<uint16_t>(p.payload.size())};
    h.store(b.raw);
    std::size_t ext = p.flags & 0xFCu;
    std::memset(b.raw + 12, 0xEE, ext);
    if (!p.payload.empty())
        std::memcpy(b.raw + 12 + ext, p.payload.data(), p.payload.size());
    return b;
}

// The packets of one frame, cut into units; id = frame number.
std::vector<Pack> cut(const Bytes& frame, uint32_t id, bool large = false, uint8_t ext_words = 0)
{
    const std::size_t unit = large ? 8192 : 1400;
    const std::size_t count = (frame.size() + unit - 1) / unit;
    std::vector<Pack> out;
    for (std::size_t i = 0; i < count; ++i) {
        Pack p;
        p.flags = static_cast<uint8_t>((large ? 1 : 0) | (ext_words << 2));
        p.count = static_cast<uint16_t>(count);
        p.id = id;
        p.index = static_cast<uint16_t>(i);
        const std::size_t n = std::min(unit, frame.size() - i * unit);
        p.payload.assign(frame.begin() + static_cast<long>(i * unit), frame.begin() + static_cast<long>(i * unit + n));
        out.push_back(p);
    }
    return out;
}

struct Step {
    Pack pack;
    bool complete;
    Bytes expect;  // the frame delivered when complete (empty: not checked)
};

struct Case {
    const char* name;
    bool frame_check;
    std::vector<Step> steps;
};

void add(std::vector<Step>& steps, const std::vector<Pack>& packs, const Bytes& frame, bool delivered,
         std::vector<std::size_t> order = {})
{
    if (order.empty())
        for (std::size_t i = 0; i < packs.size(); ++i)
            order.push_back(i);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const bool last = k + 1 == order.size();
        steps.push_back({packs[order[k]], last && delivered, last && delivered ? frame : Bytes{}});
    }
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    const Bytes i1 = make_frame('I', 1, 3000), p2 = make_frame('P', 2, 100), p3 = make_frame('P', 3, 2000);
    const Bytes v4 = make_frame('V', 4, 500), i5 = make_frame('I', 5, 1400 * 3 - 40);
    {
        Case c{"in order, out of order, large units, extension", true, {}};
        add(c.steps, cut(i1, 1), i1, true);
        add(c.steps, cut(p2, 2), p2, true);
        add(c.steps, cut(p3, 3, true, 3), p3, true, {0});
        add(c.steps, cut(i5, 5), i5, true, {2, 0, 1});
        all.push_back(c);
    }
    {
        // Packets of a frame of no packets, beyond the count or the unit, or
        // changing count or unit are never written; the frame is dropped and
        // the next one waits for a key frame.
        Case c{"refused packets drop the frame", true, {}};
        Pack zero = cut(p2, 2)[0];
        zero.count = 0;
        c.steps.push_back({zero, false, {}});
        std::vector<Pack> p3s = cut(p3, 3);
        add(c.steps, {p3s[0]}, p3, false);
        Pack beyond = p3s[1];
        beyond.index = 2;
        c.steps.push_back({beyond, false, {}});
        add(c.steps, cut(p2, 2), p2, false);  // waits for a key frame
        add(c.steps, cut(v4, 4), v4, true);
        std::vector<Pack> i1s = cut(i1, 11);
        Pack oversize = i1s[1];
        oversize.payload.push_back(0);  // 1401 bytes in a 1400-byte unit
        c.steps.push_back({i1s[0], false, {}});
        c.steps.push_back({oversize, false, {}});
        add(c.steps, cut(p2, 12), p2, false);
        add(c.steps, cut(i1, 13), i1, true);
        std::vector<Pack> a = cut(i1, 14);
        Pack recount = a[1];
        recount.count = 60000;
        recount.index = 59999;
        c.steps.push_back({a[0], false, {}});
        c.steps.push_back({recount, false, {}});
        add(c.steps, cut(v4, 15), v4, true);
        std::vector<Pack> b = cut(i1, 16);
        Pack reunit = b[2];
        reunit.flags = 1;  // 8192-byte unit in a frame of 1400-byte units
        c.steps.push_back({b[0], false, {}});
        c.steps.push_back({b[1], false, {}});
        c.steps.push_back({reunit, false, {}});
        add(c.steps, cut(i1, 17), i1, true);
        Pack huge = cut(p2, 18)[0];
        huge.flags = 1;
        huge.count = 65535;
        c.steps.push_back({huge, false, {}});
        add(c.steps, cut(i1, 19), i1, true);
        all.push_back(c);
    }
    {
        Case c{"head larger than what arrived, control packet, lost key packet", true, {}};
        const Bytes liar = make_frame('I', 6, 100, 101);
        add(c.steps, cut(liar, 6), liar, false);
        add(c.steps, cut(p2, 7), p2, false);
        add(c.steps, cut(i1, 8), i1, true);
        const Bytes empty_head = make_frame('P', 9, 0);
        add(c.steps, cut(empty_head, 9), empty_head, false);  // no more than a head
        add(c.steps, cut(v4, 10), v4, true);
        std::vector<Pack> p3s = cut(p3, 20);
        c.steps.push_back({p3s[0], false, {}});
        Pack control;
        control.type = 3;
        c.steps.push_back({control, false, {}});
        c.steps.push_back({p3s[1], false, {}});  // starts anew, never completes
        add(c.steps, cut(p2, 21), p2, false);
        add(c.steps, cut(i1, 22), i1, true);
        std::vector<Pack> i1s = cut(i1, 23);  // the key frame loses a packet
        c.steps.push_back({i1s[0], false, {}});
        add(c.steps, cut(p2, 24), p2, false);
        add(c.steps, cut(v4, 25), v4, true);
        add(c.steps, cut(p3, 26), p3, true);
        all.push_back(c);
    }
    {
        // A packet that comes twice fills no other packet's place: a frame
        // with a hole never completes, neither the first frame of a fresh
        // buffer (which would hand out memory never written) nor one after a
        // whole frame (which would hand out that frame's bytes); it counts
        // as lost, so after a key frame with a hole the next frames wait for
        // a key frame.
        Case c{"packets that come twice", true, {}};
        const std::vector<Pack> first = cut(p3, 30);
        c.steps.push_back({first[0], false, {}});
        c.steps.push_back({first[0], false, {}});  // packet 1 never comes
        add(c.steps, cut(i1, 31), i1, true);
        add(c.steps, cut(p3, 32), p3, true);
        const std::vector<Pack> after = cut(make_frame('P', 33, 2000), 33);
        c.steps.push_back({after[0], false, {}});
        c.steps.push_back({after[0], false, {}});  // packet 1 never comes
        add(c.steps, cut(i5, 34), i5, true, {0, 1, 1, 2});  // a copy of a packet of a whole frame
        const std::vector<Pack> key = cut(i1, 35);
        c.steps.push_back({key[0], false, {}});
        c.steps.push_back({key[2], false, {}});
        c.steps.push_back({key[0], false, {}});  // the key frame lacks packet 1
        add(c.steps, cut(p2, 36), p2, false);
        add(c.steps, cut(v4, 37), v4, true);
        all.push_back(c);
    }
    {
        // Every packet but the last fills its unit: a shorter one would
        // leave a hole within the bytes that the head claims, so it is
        // refused (the frame is dropped and the next one waits for a key
        // frame).
        Case c{"short packet within a frame", true, {}};
        const Bytes claims_less = make_frame('I', 38, 3000, 2000);
        std::vector<Pack> packs = cut(claims_less, 38);
        packs[1].payload.resize(500);
        add(c.steps, packs, claims_less, false);
        add(c.steps, cut(p2, 39), p2, false);
        add(c.steps, cut(i1, 40), i1, true);
        all.push_back(c);
    }
    {
        // Raw blocks: complete once every packet arrived, whatever they hold.
        Case c{"raw blocks", false, {}};
        const Bytes block = wjnet_test::random_bytes(3 * 1400 - 7, 5);
        add(c.steps, cut(block, 40), block, true, {1, 2, 0});
        Pack again = cut(block, 40)[1];
        c.steps.push_back({again, false, {}});  // nothing left to fill
        const Bytes liar = make_frame('P', 41, 10, 5000);
        add(c.steps, cut(liar, 41), liar, true);
        Pack beyond = cut(block, 42)[0];
        beyond.index = 3;
        c.steps.push_back({beyond, false, {}});
        const Bytes big = wjnet_test::random_bytes(20000, 6);
        add(c.steps, cut(big, 43, true), big, true);
        const std::vector<Pack> twice = cut(block, 44);
        add(c.steps, twice, block, false, {2, 2, 0});  // packet 1 never comes
        add(c.steps, cut(block, 45), block, true, {0, 0, 1, 2});
        std::vector<Pack> short_first = cut(block, 46);
        short_first[0].payload.resize(700);
        add(c.steps, short_first, block, false);
        add(c.steps, cut(block, 47), block, true);
        all.push_back(c);
    }
    return all;
}

}  // namespace

TEST(AssemblePack, Sequences)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        FrameBuf fb;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            const PackBuf buf = to_buf(s.pack);
            ASSERT_EQ(AssemblePack(fb, buf, c.frame_check), s.complete);
            if (s.complete && !s.expect.empty()) {
                ASSERT_EQ(fb.frame_offset, 0u);
                ASSERT_EQ(fb.frame_length, s.expect.size());
                ASSERT_EQ(0, std::memcmp(fb.frame(), s.expect.data(), s.expect.size()));
            }
        }
    }
}

// The largest accepted frame has a 16 MiB payload; the buffer grows in
// 64 KiB steps and is kept.
TEST(AssemblePack, LargestFrameAndGrowth)
{
    FrameBuf fb;
    const Bytes small = make_frame('I', 1, 100);
    for (const Pack& p : cut(small, 1))
        ASSERT_TRUE(AssemblePack(fb, to_buf(p), true));
    EXPECT_EQ(fb.capacity, 65536u);
    const Bytes big = make_frame('I', 2, 16u * 1024 * 1024);
    const std::vector<Pack> packs = cut(big, 2, true);
    for (std::size_t i = 0; i < packs.size(); ++i)
        ASSERT_EQ(AssemblePack(fb, to_buf(packs[i]), true), i + 1 == packs.size());
    EXPECT_EQ(fb.frame_length, big.size());
    EXPECT_EQ(fb.capacity % 65536, 0u);
    EXPECT_EQ(0, std::memcmp(fb.frame(), big.data(), big.size()));
    const uint32_t kept = fb.capacity;
    for (const Pack& p : cut(small, 3))
        ASSERT_TRUE(AssemblePack(fb, to_buf(p), true));
    EXPECT_EQ(fb.capacity, kept);
}

TEST(AssemblePack, PackOpensFrame)
{
    const Bytes f = make_frame('P', 1, 10);
    EXPECT_TRUE(PackOpensFrame(to_buf(cut(f, 1)[0])));
    Pack short_head = cut(f, 1)[0];
    short_head.payload.resize(39);
    EXPECT_FALSE(PackOpensFrame(to_buf(short_head)));
    Pack control = cut(f, 1)[0];
    control.type = 1;
    EXPECT_FALSE(PackOpensFrame(to_buf(control)));
    Pack middle = cut(wjnet_test::random_bytes(3000, 1), 2)[1];
    EXPECT_FALSE(PackOpensFrame(to_buf(middle)));
}
