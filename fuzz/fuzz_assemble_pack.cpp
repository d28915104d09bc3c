// Frame assembly from stream packets. The first input byte sets the frame
// check (bit 0); the rest is a run of packets, each a u16 length followed
// by that many bytes of packet (head, extension, payload), as a hostile
// device may send them. Every frame handed out must lie within the buffer
// and, with the check on, within the bytes that arrived and match its head.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AssemblePack.h"

namespace {

volatile uint8_t g_sink;

void touch(const uint8_t* p, std::size_t n)
{
    uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i)
        x ^= p[i];
    g_sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool frame_check = data[0] & 1;
    FrameBuf fb;
    static PackBuf pack;
    std::size_t at = 1;
    while (at + 2 <= size) {
        std::size_t n = data[at] | (data[at + 1] << 8);
        at += 2;
        if (n > size - at)
            n = size - at;
        // The receiving socket checks the length fields before assembly.
        if (n < wjmsg::kPackHeadLength || n > sizeof(pack.raw))
            break;
        std::memset(pack.raw, 0, sizeof(pack.raw));
        std::memcpy(pack.raw, data + at, n);
        at += n;
        const PackHead h = pack.head();
        if (wjmsg::kPackHeadLength + h.extension_length() + h.size > n)
            continue;
        (void)PackOpensFrame(pack);
        if (!AssemblePack(fb, pack, frame_check))
            continue;
        if (fb.frame_offset != 0 || fb.frame_length > fb.capacity || fb.frame_length > fb.bytes_received)
            std::abort();
        if (frame_check && (fb.frame_length < 40 || wjmsg::frame_payload_size(fb.data) + 40ull != fb.frame_length))
            std::abort();
        touch(fb.frame(), fb.frame_length);
    }
    return 0;
}
