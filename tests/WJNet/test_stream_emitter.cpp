// The fake device's stream emitter against the library's message socket and
// frame assembly: several streams at once from one port, frames in packets
// with drops and reordering, control packets, and frame envelopes plain and
// encrypted after the socket's exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AssemblePack.h"
#include "DevConnection.h"
#include "FakeStreamDevice.h"
#include "WJSyncSocketWrapper.h"
#include "WaitLimit.h"

using wjfake::FakeBinaryConfig;
using wjfake::FakeStreamDevice;
using wjfake::PacketPlan;
using wjfake::StreamFrameSpec;
using Bytes = std::vector<uint8_t>;

namespace {

// Connects to the device's port and sends command 71 with a 12-byte body whose byte 5 is content.
// It expects a reply with the same command, the same seq and status 0. dev may be nullptr when no
// login is needed.
std::unique_ptr<WJSyncSocketWrapper> open_stream(DevConnection* dev, uint16_t port, uint8_t content)
{
    auto s = std::make_unique<WJSyncSocketWrapper>(dev, "preview");
    EXPECT_TRUE(s->Socket("127.0.0.1", port, "[test]", true));
    EXPECT_TRUE(s->ConnectTimeout(wjkit::kEventLimitMs));
    s->SetRecvTimeout(wjkit::kEventLimitMs);
    uint8_t body[12] = {0};
    body[5] = content;
    MsgBuf reply;
    MsgHeadWrap h(71, 0, sizeof(body));
    EXPECT_TRUE(s->SendAndRecvMsg(h, body, reply, true));
    EXPECT_EQ(reply.head.main_cmd, 71);
    EXPECT_EQ(reply.head.seq, h.seq);
    EXPECT_EQ(reply.head.status, 0);
    return s;
}

Bytes frame(char type, uint32_t no, std::size_t payload)
{
    StreamFrameSpec s;
    s.type = type;
    s.number = no;
    // Every payload byte is the frame number's low byte, so frames of equal size still differ.
    s.payload.assign(payload, static_cast<uint8_t>(no));
    return wjfake::make_stream_frame(s);
}

// The next frame the socket's packets complete.
Bytes next_frame(WJSyncSocketWrapper& s, FrameBuf& fb)
{
    // Feeds packets into fb until one completes a frame. If RecvPack fails, it returns empty, so a
    // missing frame shows as a mismatch, bounded by the receive timeout set in open_stream.
    PackBuf pack;
    while (s.RecvPack(pack))
        if (AssemblePack(fb, pack, true))
            return Bytes(fb.frame(), fb.frame() + fb.frame_length);
    return {};
}

}  // namespace

TEST(StreamEmitter, PacketsFromTwoStreamsAtOnce)
{
    FakeStreamDevice device;
    auto a = open_stream(nullptr, device.port(), 1);
    auto b = open_stream(nullptr, device.port(), 2);
    ASSERT_TRUE(device.wait_streams(2));
    EXPECT_EQ(device.connections(), 2);
    ASSERT_EQ(device.open_requests().size(), 2u);
    EXPECT_EQ(device.open_requests()[1].body[5], 2);
    auto ca = device.stream(0), cb = device.stream(1);
    const Bytes i1 = frame('I', 1, 5000), p2 = frame('P', 2, 3000), v3 = frame('V', 3, 100);
    // Three plans: packets sent in reverse order, packet 1 dropped, and large units with 2
    // extension words.
    PacketPlan reverse;
    reverse.reverse = true;
    PacketPlan lossy;
    lossy.drop = {1};
    PacketPlan large;
    large.large_units = true;
    large.extension_words = 2;
    ASSERT_TRUE(cb->send_frame(i1, 1, large));
    ASSERT_TRUE(ca->send_frame(i1, 1, reverse));
    ASSERT_TRUE(ca->send_frame(p2, 2, lossy));           // lost
    ASSERT_TRUE(ca->send_raw(wjfake::control_packet(3, 9)));
    ASSERT_TRUE(ca->send_frame(p2, 4));                  // waits for a key frame
    ASSERT_TRUE(ca->send_frame(v3, 3));
    FrameBuf fa, fbuf;
    EXPECT_EQ(next_frame(*b, fbuf), i1);
    EXPECT_EQ(next_frame(*a, fa), i1);
    EXPECT_EQ(next_frame(*a, fa), v3);
    ca->close();
    ASSERT_TRUE(ca->wait_closed());
    PackBuf pack;
    recv_fail why = recv_fail::none;
    // Once the device closes a's connection, RecvPack fails and reports recv_fail::closed, while
    // b's connection stays live.
    EXPECT_FALSE(a->RecvPack(pack, &why));
    EXPECT_EQ(why, recv_fail::closed);
    EXPECT_EQ(device.live_connections(), 1);
    // Dropping b's wrapper closes its connection, which lets wait_all_closed finish.
    b.reset();
    ASSERT_TRUE(device.wait_all_closed());
    EXPECT_EQ(device.errors(), 0);
}

TEST(StreamEmitter, EnvelopesPlainAndEncryptedAfterTheExchange)
{
    FakeBinaryConfig cfg;
    cfg.demand_mode = 4;
    FakeStreamDevice device(cfg);
    DevConnection dev;
    session_param p;
    p.user = "admin";
    p.password = "secret";
    p.digest_request_type = 4;
    // The login is set on dev before open_stream, and the same dev is passed to it.
    dev.set_login(p, 0);
    auto s = open_stream(&dev, device.port(), 0);
    ASSERT_TRUE(device.wait_streams(1));
    const Bytes i1 = frame('I', 1, 3000);
    // The same socket takes a plain envelope first, then an encrypted one. enc must be non-zero
    // only for the encrypted one, and both must yield the original frame.
    for (bool encrypt : {false, true}) {
        ASSERT_TRUE(device.stream(0)->send_envelope(i1, encrypt));
        FrameBuf fb;
        MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
        uint32_t enc = 0;
        ASSERT_TRUE(s->RecvFrameV1(fb, &inner, enc));
        EXPECT_EQ(enc != 0, encrypt);
        EXPECT_EQ(Bytes(fb.frame(), fb.frame() + fb.frame_length), i1);
    }
    EXPECT_EQ(device.errors(), 0);
}
