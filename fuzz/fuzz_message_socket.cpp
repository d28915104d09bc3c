// The message socket's receive side over a local socket pair, as a device
// service reads it: the first input byte picks the reading (and the kind of
// socket), the rest is what the device sent. Over a stream: messages (head,
// extension, body, plain or scrambled), media packets or frame envelopes,
// one after another until the bytes run out. Over datagrams (each a u16
// length and its bytes): the device search's replies, taken into the list
// of found devices, and the settings change's confirmations; or media
// packets. Every message handed out must fit its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "WJSyncSocketWrapper.h"
#include "search/DevSearchRules.h"

namespace {

// A service's socket on one end of a connected pair.
class PairSocket : public WJSyncSocketWrapper {
public:
    PairSocket(int fd, bool tcp) : WJSyncSocketWrapper(nullptr, "fuzz")
    {
        m_fd = fd;
        m_tcp = tcp;
    }
};

enum pick : uint8_t { tcp_messages, tcp_packs, tcp_frames, search_replies, udp_packs, pick_count };

// The most of one kind that a reader takes from one input (each message
// read clears its 100 KiB buffer first).
constexpr int kMaxReads = 16;

void check_message(const MsgBuf& buf)
{
    const std::size_t ext = buf.head.extension_length();
    if (buf.external_body ? buf.external_body_size < buf.head.length
                          : ext + buf.head.length > MsgBuf::kBodyArea)
        std::abort();
    wjfuzz::Touch(buf.body(), buf.head.length);
}

void read_stream(PairSocket& s, uint8_t p)
{
    static MsgBuf msg;
    static PackBuf pack;
    FrameBuf frame;
    for (int i = 0; i < kMaxReads; ++i) {
        recv_fail why = recv_fail::none;
        if (p == tcp_messages) {
            bool last = false;
            if (!s.RecvMsg(msg, &last, &why))
                break;
            check_message(msg);
            msg.free_external();
        } else if (p == tcp_packs) {
            if (!s.RecvPack(pack, &why))
                break;
            wjfuzz::Touch(pack.payload(), pack.head().size);
        } else {
            MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
            uint32_t encrypted = 0;
            if (!s.RecvFrameV1(frame, &inner, encrypted, &why))
                break;
            if (static_cast<uint64_t>(frame.frame_offset) + frame.frame_length > frame.capacity)
                std::abort();
            wjfuzz::Touch(frame.data + frame.frame_offset, frame.frame_length);
        }
    }
}

void read_datagrams(PairSocket& s, uint8_t p, int count)
{
    static MsgBuf msg;
    static PackBuf pack;
    wj::dev_search::found_devices found(8);
    const char identity[16] = {'W', 'J', '0', '1'};
    for (int i = 0; i < count; ++i) {
        recv_fail why = recv_fail::none;
        if (p == udp_packs) {
            if (s.RecvPack(pack, &why))
                wjfuzz::Touch(pack.payload(), pack.head().size);
            continue;
        }
        if (!s.RecvMsg(msg, nullptr, &why))
            continue;
        check_message(msg);
        // As the search and the settings change take a reply.
        const SearchDevRsp device = wj::dev_search::device_from_reply(msg.body(), msg.head.length);
        found.add(device);
        (void)wj::dev_search::device_identity(device);
        (void)wj::dev_search::confirms_identity(identity, msg.body(), msg.head.length);
        msg.free_external();
    }
    for (const SearchDevRsp& d : found.records())
        (void)wj::dev_search::device_identity(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wjfuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Beyond this the pair's own buffer would have to be drained while writing.
    if (size < 1 || size > 64 * 1024)
        return 0;
    const uint8_t p = data[0] % pick_count;
    const bool tcp = p <= tcp_frames;
    int fds[2];
    if (::socketpair(AF_UNIX, tcp ? SOCK_STREAM : SOCK_DGRAM, 0, fds) != 0)
        return 0;
    int count = 0;
    if (tcp) {
        if (size > 1 && ::write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
            ::close(fds[0]);
            ::close(fds[1]);
            return 0;
        }
    } else {
        for (size_t at = 1; at + 2 <= size && count < kMaxReads; ++count) {
            size_t n = data[at] | (data[at + 1] << 8);
            at += 2;
            if (n > size - at)
                n = size - at;
            if (::send(fds[1], data + at, n, 0) != static_cast<ssize_t>(n))
                break;
            at += n;
        }
    }
    // The device's end is closed: a stream reads to its end, and every
    // datagram sent is there to read.
    ::shutdown(fds[1], SHUT_WR);
    {
        PairSocket s(fds[0], tcp);
        if (tcp)
            read_stream(s, p);
        else
            read_datagrams(s, p, count);
    }
    ::close(fds[1]);
    return 0;
}
