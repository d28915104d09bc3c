// The input queue: copies, byte counts and the drop rule.
#include <gtest/gtest.h>

#include <string>

#include "FrameBuilder.h"
#include "FrameQueue.h"

namespace {

// Builds a frame of the given type and number with the frame builder and returns the queue's own
// copy of it. Video payloads begin with a three-byte start code; audio payloads are plain bytes.
// Each frame number is one second of time.
__WJ_FRAME_S__* make(char type, uint32_t no, size_t payload = 16)
{
    wjkit::VideoFrameSpec spec;
    spec.type = type;
    spec.frame_no = no;
    spec.time = 1000000ull * no;
    std::vector<uint8_t> bytes;
    if (type == 'A') {
        wjkit::AudioFrameSpec a;
        a.frame_no = no;
        a.time = 1000000ull * no;
        std::vector<uint8_t> coded(payload, 0x55);
        bytes = wjkit::MakeAudioFrame(a, coded.data(), coded.size());
    } else {
        std::vector<uint8_t> p(payload, 0x11);
        p[0] = p[1] = p[2] = 0;
        p[3] = 1;
        bytes = wjkit::MakeVideoFrame(spec, p);
    }
    return CFrameQueue::Copy(reinterpret_cast<const __WJ_FRAME_S__*>(bytes.data()));
}

// Empties the queue into a string of frame types, with '-' for each end marker and '*' after a
// decode-only frame, and frees every frame it pops.
std::string shape(CFrameQueue& q)
{
    std::string s;
    while (!q.Empty()) {
        bool marker = false;
        __WJ_FRAME_S__* f = q.PopFront(&marker);
        if (marker) {
            s += '-';
            continue;
        }
        s += static_cast<char>(f->FrameType);
        if (f->Flags & WJ_FLAG_DECODE_ONLY)
            s += '*';
        CFrameQueue::Free(f);
    }
    return s;
}

struct DropCase {
    const char* name;
    const char* queue;    // frame types in order, '-' the end marker
    size_t limit;
    const char* after;    // what is left, '*' marks decode-only
};

TEST(FrameQueue, DropTable)
{
    const DropCase cases[] = {
        {"below the limit nothing goes", "IPPP", 5, "IPPP"},
        {"half goes, then up to a key frame", "IPPPIPPP", 8, "IPPP"},
        {"stops at V: the last dropped I comes back decode-only", "IPPPPVPP", 8, "I*VPP"},
        {"only the last dropped I comes back", "IPIPPVPPPP", 10, "I*VPPPP"},
        {"audio, P and markers go up to the key frame", "IPPPPA-PA-IPP", 13, "IPP"},
        {"no key frame left: everything goes", "IPPPPPPP", 8, ""},
    };
    for (const DropCase& c : cases) {
        CFrameQueue q;
        uint32_t no = 0;
        // Markers take no frame number, so the numbers stay consecutive across the frames.
        for (const char* t = c.queue; *t; ++t)
            q.Push(*t == '-' ? nullptr : make(*t, no++));
        CFrameQueue::DropReport r = q.DropOverflow(c.limit);
        // A drop is expected once the entry count, markers included, reaches the limit: "IPPPIPPP"
        // has 8 entries against a limit of 8.
        EXPECT_EQ(r.dropped, std::string(c.queue).size() >= c.limit) << c.name;
        EXPECT_EQ(shape(q), c.after) << c.name;
    }
}

TEST(FrameQueue, BytesCountAndLimit)
{
    CFrameQueue q;
    q.Push(make('I', 0, 100));
    q.Push(make('P', 1, 60));
    q.Push(nullptr);
    EXPECT_EQ(q.Bytes(), 140 + 100);
    bool marker;
    CFrameQueue::Free(q.PopFront(&marker));
    EXPECT_EQ(q.Bytes(), 100);
    q.Clear();
    EXPECT_EQ(q.Bytes(), 0);

    // Past 200 MiB the queue drops even below its count limit.
    CFrameQueue big;
    for (uint32_t i = 0; i < 5; ++i)
        big.Push(make(i == 3 ? 'I' : 'P', i, 60 * 1024 * 1024));
    EXPECT_GT(big.Bytes(), CFrameQueue::kMaxBytes);
    CFrameQueue::DropReport r = big.DropOverflow(1000);
    EXPECT_TRUE(r.dropped);
    EXPECT_EQ(shape(big), "IP");
}

TEST(FrameQueue, CopyRewritesStartCodesAndPadsWithZeros)
{
    wjkit::VideoFrameSpec spec;
    // Ten bytes hold two three-byte start codes; each grows to four bytes, so the copy holds 12.
    std::vector<uint8_t> bytes = wjkit::MakeVideoFrame(spec, {0, 0, 1, 0x65, 7, 0, 0, 1, 0x41, 8});
    // The 0xEE tail lies past FrameSize, so only FrameSize bytes may be copied.
    bytes.resize(bytes.size() + 8, 0xEE);  // a padded length: only the frame is copied
    __WJ_FRAME_S__* c = CFrameQueue::Copy(reinterpret_cast<const __WJ_FRAME_S__*>(bytes.data()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->FrameSize, 12u);
    const uint8_t* p = wj_frame_payload(c);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 12), (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 7, 0, 0, 0, 1, 0x41, 8}));
    // Bytes 12 to 63 are zero, which pads the copy to 64 bytes from its payload start.
    for (int i = 12; i < 12 + 52; ++i)
        ASSERT_EQ(p[i], 0) << i;
    CFrameQueue::Free(c);

    // Audio is copied as it is, with 64 zero bytes behind it.
    __WJ_FRAME_S__* a = make('A', 0, 160);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(wj_frame_payload(a)[a->FrameSize + i], 0);
    CFrameQueue::Free(a);
}

}  // namespace
