// The message socket against the fake binary device: every protection
// mode, the SRP exchange before logins and secure requests with its
// refusals, chunked sends, time-outs told from closed connections, media
// packets and frame envelopes, UDP, and receives cut from bulk reads
// (splits at every byte boundary, many packets in one read, closes inside
// a message, a new connection).
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DevConnection.h"
#include "FakeBinaryDevice.h"
#include "FakeBytes.h"
#include "FakeLoopback.h"
#include "FakeStreamDevice.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "NetTestUtil.h"
#include "HttpAPI/Net/src/message/MsgScrambler.h"
#include "WJSyncSocketWrapper.h"

using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;
using Bytes = std::vector<uint8_t>;

namespace {

// Far above any normal reply on a loopback socket.
constexpr int kReplyLimitMs = 20000;

using wjnet_test::random_bytes;

std::unique_ptr<WJSyncSocketWrapper> connect_to(DevConnection* dev, uint16_t port, bool tcp = true)
{
    auto s = std::make_unique<WJSyncSocketWrapper>(dev, "preview");
    EXPECT_TRUE(s->Socket("127.0.0.1", port, "[test]", tcp));
    if (tcp)
        EXPECT_TRUE(s->ConnectTimeout(kReplyLimitMs));
    s->SetRecvTimeout(kReplyLimitMs);
    return s;
}

struct Device {
    std::unique_ptr<DevConnection> dev = std::make_unique<DevConnection>();
    explicit Device(uint32_t digest_type, const char* user = "admin", const char* password = "secret")
    {
        session_param p;
        p.user = user;
        p.password = password;
        p.digest_request_type = digest_type;
        dev->set_login(p, 0);
    }
};

MsgHeadWrap head_of(uint16_t main, uint16_t sub, std::size_t body, uint8_t flags = 0)
{
    MsgHeadWrap h(main, sub, static_cast<uint32_t>(body));
    h.flags = flags;
    return h;
}

Bytes body_of(const MsgBuf& m) { return Bytes(m.body(), m.body() + m.head.length); }

// A login body: credentials in its first 72 bytes, more behind them.
Bytes login_body()
{
    Bytes b = random_bytes(200, 31);
    std::memcpy(b.data(), "admin", 6);
    std::memcpy(b.data() + 36, "secret", 7);
    return b;
}

Bytes frame(uint32_t payload, uint32_t number)
{
    Bytes f = random_bytes(40 + payload, payload);
    std::memcpy(f.data(), "WJFm", 4);
    wjmsg::put_u32(&f[8], number);
    wjmsg::put_u32(&f[12], payload);
    return f;
}

}  // namespace

// Plain and scrambled: the first message decides the socket's mode, the
// first reply confirms it, and a scrambling socket scrambles every later
// message too (marking it so).
TEST(SyncSocket, PlainAndScrambledMessagesRoundTrip)
{
    for (uint8_t flags : {0, 2}) {
        FakeBinaryDevice device;
        auto s = connect_to(nullptr, device.port());
        Bytes data = random_bytes(8 + 300, flags);  // extension of 8, body of 300
        MsgBuf reply;
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(500, 3, 300, static_cast<uint8_t>(flags | 8)), data.data(), reply, false));
        EXPECT_EQ(s->protection_mode(), flags ? 1 : 0);
        EXPECT_EQ(reply.head.main_cmd, 500);
        ASSERT_EQ(reply.head.extension_length(), 8u);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8, reply.extension()));
        EXPECT_EQ(body_of(reply), Bytes(data.begin() + 8, data.end()));
        // A later head without the scrambling bits.
        Bytes more = random_bytes(40, 3);
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(501, 0, 40), more.data(), reply, false));
        EXPECT_EQ(body_of(reply), more);
        ASSERT_TRUE(device.wait_messages(2));
        const auto got = device.messages();
        EXPECT_EQ(got[0].wire_mode, flags ? 1 : 0);
        EXPECT_EQ(got[1].wire_mode, flags ? 1 : 0);
        EXPECT_EQ(got[1].body, more);
        EXPECT_EQ(device.errors(), 0);
    }
}

// A login to a device that demands an SRP exchange: the first try carries
// no credentials (and the capability trailer), the exchange runs, and the
// login as given goes out enveloped in the demanded mode; later messages
// stay in that mode.
TEST(SyncSocket, LoginWithTheExchangeInModes2And4)
{
    for (uint32_t mode : {2u, 4u}) {
        FakeBinaryConfig cfg;
        cfg.demand_mode = mode;
        cfg.last_part = true;
        FakeBinaryDevice device(cfg);
        Device d(0);
        auto s = connect_to(d.dev.get(), device.port());
        const Bytes login = login_body();
        MsgBuf reply;
        bool last = false;
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(31, 0, login.size(), 2), login.data(), reply, true, false, nullptr, &last))
            << mode;
        EXPECT_EQ(reply.head.status, 0);
        EXPECT_EQ(body_of(reply), login);
        EXPECT_EQ(s->protection_mode(), static_cast<int>(mode));
        EXPECT_EQ(last, mode == 4);
        ASSERT_TRUE(device.wait_messages(4));
        const auto got = device.messages();
        ASSERT_EQ(got.size(), 4u);
        // The blanked first try with the trailer behind the body.
        EXPECT_EQ(got[0].main, 31);
        ASSERT_EQ(got[0].body.size(), login.size() + 272);
        EXPECT_TRUE(std::all_of(got[0].body.begin(), got[0].body.begin() + 72, [](uint8_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(login.begin() + 72, login.end(), got[0].body.begin() + 72));
        EXPECT_EQ(std::memcmp(&got[0].body[login.size() + 4], "TEDD", 4), 0);
        EXPECT_EQ(got[1].sub, 10001);
        EXPECT_EQ(got[2].sub, 10002);
        EXPECT_EQ(got[3].main, 31);
        EXPECT_EQ(got[3].wire_mode, static_cast<int>(mode));
        EXPECT_EQ(got[3].flags & 3, 0);
        EXPECT_EQ(got[3].body, login);
        EXPECT_EQ(got[3].envelope_seq, s->counter());

        const Bytes big = random_bytes(150000, 5);  // beyond the body area
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(600, 1, big.size()), big.data(), reply, false));
        ASSERT_NE(reply.external_body, nullptr);
        EXPECT_EQ(body_of(reply), big);
        reply.free_external();
        EXPECT_EQ(device.errors(), 0);
    }
}

// Secure requests after a login whose digest request type demands
// envelopes run a full exchange before each request.
TEST(SyncSocket, SecureRequestRunsTheExchangeEveryTime)
{
    for (uint32_t mode : {2u, 4u}) {
        FakeBinaryConfig cfg;
        cfg.demand_mode = mode;
        FakeBinaryDevice device(cfg);
        Device d(mode);
        auto s = connect_to(d.dev.get(), device.port());
        for (int i = 0; i < 2; ++i) {
            const Bytes body = random_bytes(64, static_cast<unsigned>(i));
            MsgBuf reply;
            recv_fail why = recv_fail::none;
            ASSERT_TRUE(s->SendAndRecvMsg(head_of(700, 2, body.size()), body.data(), reply, true, false, nullptr,
                                          nullptr, &why))
                << mode << " " << i << " why " << int(why) << " status " << reply.head.status << " errors "
                << device.errors() << " exchanges " << device.srp_exchanges();
            EXPECT_EQ(body_of(reply), body);
        }
        EXPECT_EQ(device.srp_exchanges(), 2);
        EXPECT_EQ(s->protection_mode(), static_cast<int>(mode));
        EXPECT_EQ(device.errors(), 0);
    }
    // A digest request type without envelopes: no exchange.
    FakeBinaryDevice device;
    Device d(1);
    auto s = connect_to(d.dev.get(), device.port());
    MsgBuf reply;
    const Bytes body(10, 1);
    ASSERT_TRUE(s->SendAndRecvMsg(head_of(700, 2, body.size()), body.data(), reply, true));
    EXPECT_EQ(device.srp_exchanges(), 0);
}

// The salt travels as hexadecimal text and counts as the number it spells:
// one that begins with zero bytes (one time in 256 when drawn) must not
// break the exchange.
TEST(SyncSocket, ExchangeWithSaltsThatBeginWithZeroBytes)
{
    for (std::size_t zeros : {0u, 1u, 2u}) {
        FakeBinaryConfig cfg;
        cfg.demand_mode = 4;
        cfg.srp_salt = random_bytes(16, static_cast<unsigned>(zeros) + 7);
        for (std::size_t i = 0; i < 16; ++i)
            cfg.srp_salt[i] = i < zeros ? 0 : static_cast<uint8_t>(cfg.srp_salt[i] | 1);
        FakeBinaryDevice device(cfg);
        Device d(4);
        auto s = connect_to(d.dev.get(), device.port());
        const Bytes body = random_bytes(64, 3);
        MsgBuf reply;
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(700, 2, body.size()), body.data(), reply, true)) << zeros;
        EXPECT_EQ(reply.head.status, 0) << zeros;
        EXPECT_EQ(body_of(reply), body) << zeros;
        EXPECT_EQ(device.srp_exchanges(), 1) << zeros;
        EXPECT_EQ(device.errors(), 0) << zeros;
    }
}

// Refusals during or after the exchange, and the statuses they leave.
TEST(SyncSocket, ExchangeRefusalsAndStatuses)
{
    struct Case {
        const char* what;
        const char* password;
        uint16_t srp_start_status, proof_refusal, reply_status;
        bool tamper_m2;
        bool result;
        uint16_t status;
        int requests_after;  // messages the device got after the exchange began
    };
    const Case cases[] = {
        {"wrong password", "wrong", 0, 10002, 0, false, true, 10002, 2},
        {"wrong password refused with 11", "wrong", 0, 11, 0, false, true, 10004, 2},
        {"step one refused with 12", "secret", 12, 10002, 0, false, true, 10005, 1},
        {"tampered device proof", "secret", 0, 10002, 0, true, false, 10002, 2},
        {"request refused with 11 after the exchange", "secret", 0, 10002, 11, false, true, 10004, 3},
        {"request refused with 12 after the exchange", "secret", 0, 10002, 12, false, true, 10005, 3},
    };
    for (const Case& t : cases) {
        FakeBinaryConfig cfg;
        cfg.demand_mode = 4;
        cfg.srp_start_status = t.srp_start_status;
        cfg.proof_refusal = t.proof_refusal;
        cfg.reply_status = t.reply_status;
        cfg.tamper_m2 = t.tamper_m2;
        FakeBinaryDevice device(cfg);
        Device d(4, "admin", t.password);
        auto s = connect_to(d.dev.get(), device.port());
        MsgBuf reply;
        const Bytes body(16, 7);
        EXPECT_EQ(s->SendAndRecvMsg(head_of(700, 2, body.size()), body.data(), reply, true), t.result) << t.what;
        EXPECT_EQ(reply.head.status, t.status) << t.what;
        ASSERT_TRUE(device.wait_messages(static_cast<std::size_t>(t.requests_after))) << t.what;
        EXPECT_EQ(device.messages().size(), static_cast<std::size_t>(t.requests_after)) << t.what;
        EXPECT_EQ(device.errors(), 0) << t.what;
    }
}

// A device that does not demand the exchange answers the blanked login;
// one that demands a mode without envelopes never sees the credentials.
TEST(SyncSocket, LoginWithoutExchangeOrWithABogusDemand)
{
    {
        FakeBinaryDevice device;
        Device d(0);
        auto s = connect_to(d.dev.get(), device.port());
        const Bytes login = login_body();
        MsgBuf reply;
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(617, 0, login.size()), login.data(), reply, true));
        const Bytes echoed = body_of(reply);
        ASSERT_EQ(echoed.size(), login.size() + 272);
        EXPECT_TRUE(std::all_of(echoed.begin(), echoed.begin() + 72, [](uint8_t v) { return v == 0; }));
        EXPECT_EQ(s->protection_mode(), 0);
    }
    FakeBinaryConfig cfg;
    cfg.demand_mode = 3;
    FakeBinaryDevice device(cfg);
    Device d(0);
    auto s = connect_to(d.dev.get(), device.port());
    const Bytes login = login_body();
    MsgBuf reply;
    recv_fail why = recv_fail::none;
    EXPECT_FALSE(s->SendAndRecvMsg(head_of(31, 0, login.size()), login.data(), reply, true, false, nullptr, nullptr, &why));
    EXPECT_EQ(why, recv_fail::refused);
    ASSERT_TRUE(device.wait_messages(1));
    EXPECT_EQ(device.messages().size(), 1u);
}

// Chunks of 1000 bytes with a pause after each but the last arrive as one
// intact message; the debug preamble precedes the first message only when
// its text fits.
TEST(SyncSocket, ChunkedSendAndDebugPreamble)
{
    for (std::size_t text_length : {20u, 67u, 68u}) {
        FakeBinaryDevice device;
        auto s = connect_to(nullptr, device.port());
        const std::string text(text_length, 'd');
        const Bytes body = random_bytes(2500 - 16, 9);
        ASSERT_TRUE(s->SendMsg(head_of(800, 0, body.size()), body.data(), false, 1000, 1, true, text.c_str()));
        ASSERT_TRUE(s->SendMsg(head_of(801, 0, body.size()), body.data(), false, 1000, 1, true, text.c_str()));
        ASSERT_TRUE(device.wait_messages(2));
        EXPECT_EQ(device.messages()[0].body, body);
        EXPECT_EQ(device.messages()[1].body, body);
        const Bytes first = device.first_bytes();
        const bool preamble = text_length <= 67;
        ASSERT_GE(first.size(), 12u);
        EXPECT_EQ(std::memcmp(first.data(), "WJP2PMSG", 8) == 0, preamble) << text_length;
        EXPECT_EQ(first.size(), 2500 + (preamble ? 12 + text_length + 1 : 0));
        EXPECT_EQ(device.errors(), 0);
    }
}

// A silent device is a time-out; a closed one is a closed connection.
TEST(SyncSocket, ReceiveTimeOutIsToldFromAClosedConnection)
{
    FakeBinaryConfig cfg;
    cfg.silent = {900};
    FakeBinaryDevice device(cfg);
    auto s = connect_to(nullptr, device.port());
    s->SetRecvTimeout(100);
    MsgBuf reply;
    recv_fail why = recv_fail::none;
    ASSERT_TRUE(s->SendMsg(head_of(900, 0, 0), nullptr));
    EXPECT_FALSE(s->RecvMsg(reply, nullptr, &why));
    EXPECT_EQ(why, recv_fail::timed_out);
    for (auto* pack_or_frame : {"pack", "frame"}) {
        PackBuf pack;
        FrameBuf fb;
        uint32_t enc = 0;
        why = recv_fail::none;
        if (std::string(pack_or_frame) == "pack")
            EXPECT_FALSE(s->RecvPack(pack, &why));
        else
            EXPECT_FALSE(s->RecvFrameV1(fb, nullptr, enc, &why));
        EXPECT_EQ(why, recv_fail::timed_out) << pack_or_frame;
    }
    device.close_connection();
    s->SetRecvTimeout(kReplyLimitMs);
    EXPECT_FALSE(s->RecvMsg(reply, nullptr, &why));
    EXPECT_EQ(why, recv_fail::closed);
}

// Hostile sizes from the device fail the receive without reading on.
TEST(SyncSocket, OversizedAndBrokenRepliesAreRefused)
{
    FakeBinaryDevice device;
    auto s = connect_to(nullptr, device.port());
    ASSERT_TRUE(device.wait_connected());
    MsgBuf reply;
    recv_fail why = recv_fail::none;
    uint8_t h[16] = {0};
    wjmsg::put_u32(h + 8, 16u * 1024u * 1024u + 1);
    ASSERT_TRUE(device.send_raw(Bytes(h, h + 16)));
    EXPECT_FALSE(s->RecvMsg(reply, nullptr, &why));
    EXPECT_EQ(why, recv_fail::refused);

    // Packets whose index is not below their count, or too long.
    PackBuf pack;
    for (auto [count, index, size] : {std::tuple<int, int, int>{2, 2, 10}, {0, 0, 10}, {1, 0, 8193}}) {
        FakeBinaryDevice d2;
        auto s2 = connect_to(nullptr, d2.port());
        ASSERT_TRUE(d2.wait_connected());
        uint8_t p[12] = {0};
        wjmsg::put_u16(p + 2, static_cast<uint16_t>(count));
        wjmsg::put_u16(p + 8, static_cast<uint16_t>(index));
        wjmsg::put_u16(p + 10, static_cast<uint16_t>(size));
        Bytes bytes(p, p + 12);
        bytes.resize(12 + std::min(size, 8192));
        ASSERT_TRUE(d2.send_raw(bytes));
        EXPECT_FALSE(s2->RecvPack(pack, &why)) << count << " " << index << " " << size;
        EXPECT_EQ(why, recv_fail::refused);
    }
    // A frame envelope whose main command is not 10003.
    uint8_t f[16] = {0};
    wjmsg::put_u16(f + 4, 10004);
    ASSERT_TRUE(device.send_raw(Bytes(f, f + 16)));
    FrameBuf fb;
    uint32_t enc = 0;
    EXPECT_FALSE(s->RecvFrameV1(fb, nullptr, enc, &why));
    EXPECT_EQ(why, recv_fail::refused);
}

// Frames in packets of 1400 bytes, both ways.
TEST(SyncSocket, FramesInMediaPackets)
{
    FakeBinaryConfig cfg;
    cfg.packet_stream = true;
    FakeBinaryDevice device(cfg);
    auto s = connect_to(nullptr, device.port());
    const uint32_t payloads[] = {1360, 1361, 5000, 0};
    for (uint32_t p : payloads)
        ASSERT_TRUE(s->SendFrame(frame(p, p + 1).data()));
    ASSERT_TRUE(device.wait_frames(4));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(device.frames()[i].frame, frame(payloads[i], payloads[i] + 1)) << payloads[i];
    EXPECT_EQ(device.errors(), 0);

    const Bytes f = frame(3000, 77);
    ASSERT_TRUE(device.send_packets(f, 77));
    Bytes got;
    PackBuf pack;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s->RecvPack(pack)) << i;
        const auto h = pack.head();
        EXPECT_EQ(h.count, 3);
        EXPECT_EQ(h.index, i);
        EXPECT_EQ(h.frame_no, 77u);
        got.insert(got.end(), pack.payload(), pack.payload() + h.size);
    }
    EXPECT_EQ(got, f);
}

// Frame envelopes, plain before any exchange and encrypted after one.
TEST(SyncSocket, FrameEnvelopesPlainAndEncrypted)
{
    FakeBinaryConfig cfg;
    cfg.demand_mode = 4;
    FakeBinaryDevice device(cfg);
    Device d(4);
    auto s = connect_to(d.dev.get(), device.port());
    const Bytes f = frame(2000, 5);
    ASSERT_TRUE(s->SendFrameV1(f.data(), false));
    ASSERT_TRUE(device.wait_frames(1));
    ASSERT_TRUE(device.send_frame_envelope(f, false, 0));
    FrameBuf fb;
    MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
    inner.main_cmd = 99;
    uint32_t enc = 1;
    ASSERT_TRUE(s->RecvFrameV1(fb, &inner, enc));
    EXPECT_EQ(enc, 0u);
    EXPECT_EQ(inner.main_cmd, 0);
    EXPECT_EQ(fb.frame_offset, 272u + 16);
    EXPECT_EQ(Bytes(fb.frame(), fb.frame() + fb.frame_length), f);

    // An exchange gives both sides the key.
    MsgBuf reply;
    const Bytes body(8, 1);
    ASSERT_TRUE(s->SendAndRecvMsg(head_of(700, 0, body.size()), body.data(), reply, true));
    ASSERT_TRUE(s->SendFrameV1(f.data(), true));
    ASSERT_TRUE(device.wait_frames(2));
    const auto frames = device.frames();
    EXPECT_FALSE(frames[0].encrypted);
    EXPECT_TRUE(frames[1].encrypted);
    EXPECT_EQ(frames[1].mode_word, 4u);
    EXPECT_EQ(frames[1].frame, f);
    ASSERT_TRUE(device.send_frame_envelope(f, true, 4));
    ASSERT_TRUE(s->RecvFrameV1(fb, nullptr, enc));
    EXPECT_EQ(enc, 16 + f.size() + 28);
    EXPECT_EQ(fb.frame_offset, 272u + 16 + 28);
    EXPECT_EQ(Bytes(fb.frame(), fb.frame() + fb.frame_length), f);
    EXPECT_EQ(device.errors(), 0);
}

TEST(SyncSocket, UdpMessagesPlainAndScrambled)
{
    wjfake::FakeUdpDevice device;
    for (uint8_t flags : {0, 2}) {
        auto s = connect_to(nullptr, device.port(), false);
        const Bytes body = random_bytes(500, flags);
        MsgBuf reply;
        ASSERT_TRUE(s->SendAndRecvMsg(head_of(1000, 1, body.size(), flags), body.data(), reply, false));
        EXPECT_EQ(body_of(reply), body);
        EXPECT_EQ(s->protection_mode(), flags ? 1 : 0);
    }
    ASSERT_TRUE(device.wait_messages(2));
    EXPECT_EQ(device.messages()[0].wire_mode, 0);
    EXPECT_EQ(device.messages()[1].wire_mode, 1);
}

TEST(SyncSocket, ByteCountsPortsAndConnects)
{
    SyncSocket s;
    uint8_t b[4];
    EXPECT_TRUE(s.Recv(b, 0));
    recv_fail why = recv_fail::none;
    EXPECT_FALSE(s.Recv(b, 16u * 1024u * 1024u + 1, &why));
    EXPECT_EQ(why, recv_fail::error);

    const int port = SyncSocket::GetFreeUdpPort();
    ASSERT_GT(port, 0);
    SyncSocket u;
    ASSERT_TRUE(u.Socket("127.0.0.1", port, "[udp]", false));
    EXPECT_TRUE(u.Bind("127.0.0.1", port));

    // Nothing listens on a port just freed: the connect fails.
    wjfake::LoopbackListener gone;
    const uint16_t closed_port = gone.port();
    gone.close();
    SyncSocket t;
    ASSERT_TRUE(t.Socket("127.0.0.1", closed_port, "[tcp]", true));
    EXPECT_FALSE(t.ConnectTimeout(kReplyLimitMs));
    EXPECT_FALSE(t.Socket("no such host.invalid", 1, "[x]", true));
}

// The fake's scrambler (a bit table) and the library's agree.
TEST(SyncSocket, FakeScramblerMatchesTheLibrary)
{
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 14u, 100u}) {
        const Bytes orig = random_bytes(n, static_cast<unsigned>(n));
        Bytes a = orig, b = orig;
        scramble(a.data(), n);
        wjfake::fake_scramble(b.data(), n);
        EXPECT_EQ(a, b) << n;
        wjfake::fake_unscramble(a.data(), n);
        EXPECT_EQ(a, orig) << n;
    }
}

// ---------------------------------------------------------------- bulk reads

namespace {

// A peer of raw bytes on loopback: the test decides where its writes end.
struct RawPeer {
    wjfake::LoopbackListener listener;
    std::unique_ptr<WJSyncSocketWrapper> socket = connect_to(nullptr, listener.port());
    int fd = listener.accept_for(kReplyLimitMs);

    ~RawPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool write(const Bytes& b, std::size_t from, std::size_t n) const { return wjfake::write_all(fd, &b[from], n); }
    bool write(const Bytes& b) const { return write(b, 0, b.size()); }
};

// Bytes that arrived on fd and were not read yet.
int unread(int fd)
{
    int n = -1;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the reader of fd took every byte that arrived.
bool wait_all_read(int fd)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (unread(fd) != 0) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A plain message: head (extension length in the flags), extension, body.
Bytes message_bytes(uint16_t main, uint32_t seq, const Bytes& extension, const Bytes& body)
{
    Bytes m(16, 0);
    m[0] = static_cast<uint8_t>(extension.size());
    wjfake::put16(&m[4], main);
    wjfake::put16(&m[6], 1);
    wjfake::put32(&m[8], static_cast<uint32_t>(body.size()));
    wjfake::put32(&m[12], seq);
    m.insert(m.end(), extension.begin(), extension.end());
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Received {
    bool ok = false;
    recv_fail why = recv_fail::none;
    Bytes bytes;  // the body of a message, the payload of a packet
};

Received recv_message(WJSyncSocketWrapper& s)
{
    MsgBuf m;
    Received r;
    r.ok = s.RecvMsg(m, nullptr, &r.why);
    if (r.ok)
        r.bytes = body_of(m);
    return r;
}

Received recv_packet(WJSyncSocketWrapper& s)
{
    PackBuf p;
    Received r;
    r.ok = s.RecvPack(p, &r.why);
    if (r.ok)
        r.bytes.assign(p.payload(), p.payload() + p.head().size);
    return r;
}

}  // namespace

// A message and a packet split at every byte boundary across two reads:
// each comes out whole, once, in order.
TEST(SyncSocket, ReceivesSplitAtEveryByteBoundary)
{
    const Bytes body = random_bytes(20, 1);
    const Bytes payload = frame(60, 9);
    wjfake::PacketPlan plan;
    plan.extension_words = 1;
    const Bytes msg = message_bytes(1000, 7, random_bytes(8, 2), body);
    const Bytes stream = joined({msg, wjfake::stream_packets(payload, 9, plan)});
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(peer.write(stream, 0, cut));
        auto reader = std::async(std::launch::async, [&] {
            // The message first, then the packet: two statements, since the
            // order of a call's arguments is left open.
            Received message = recv_message(*peer.socket);
            Received packet = recv_packet(*peer.socket);
            return std::make_pair(std::move(message), std::move(packet));
        });
        // The first part is read before the second is written.
        ASSERT_TRUE(wait_all_read(peer.socket->descriptor()));
        ASSERT_TRUE(peer.write(stream, cut, stream.size() - cut));
        const auto got = reader.get();
        ASSERT_TRUE(got.first.ok);
        EXPECT_EQ(got.first.bytes, body);
        ASSERT_TRUE(got.second.ok);
        EXPECT_EQ(got.second.bytes, payload);
    }
}

// Many packets in one write are taken by one read and cut from it; after
// the last, the peer's close is seen. Buffered bytes count as readable.
TEST(SyncSocket, ManyPacketsInOneReadThenTheClose)
{
    std::vector<Bytes> frames;
    Bytes stream;
    for (uint32_t i = 0; i < 40; ++i) {
        frames.push_back(frame(i * 30, i));
        const Bytes p = wjfake::stream_packets(frames.back(), i);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    ASSERT_LT(stream.size(), 64u * 1024u);
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(peer.write(stream));
    ::shutdown(peer.fd, SHUT_WR);
    const int fd = peer.socket->descriptor();
    // Every byte is on its way before the first receive.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    while (unread(fd) < static_cast<int>(stream.size()) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(unread(fd), static_cast<int>(stream.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Received r = recv_packet(*peer.socket);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, frames[i]);
        EXPECT_EQ(unread(fd), 0);
        EXPECT_TRUE(peer.socket->Select(false, 0));
    }
    const Received end = recv_packet(*peer.socket);
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.why, recv_fail::closed);
}

// A peer that closes inside a message: the message fails as closed, also
// when its head came in the same read as a whole message before it.
TEST(SyncSocket, PeerClosingInsideAMessage)
{
    const Bytes whole = message_bytes(1000, 1, {}, random_bytes(100, 3));
    const Bytes cut = message_bytes(1000, 2, random_bytes(4, 4), random_bytes(300, 5));
    for (std::size_t keep : {std::size_t{5}, std::size_t{16}, std::size_t{19}, cut.size() - 1}) {
        SCOPED_TRACE(keep);
        RawPeer peer;
        ASSERT_GE(peer.fd, 0);
        ASSERT_TRUE(peer.write(joined({whole, Bytes(cut.begin(), cut.begin() + keep)})));
        ::shutdown(peer.fd, SHUT_WR);
        EXPECT_TRUE(recv_message(*peer.socket).ok);
        const Received r = recv_message(*peer.socket);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.why, recv_fail::closed);
    }
}

// A raw receive larger than one read right behind a message (a picture
// after its reply), then the next message: the bytes as sent.
TEST(SyncSocket, LargeRawReceiveBetweenMessages)
{
    const Bytes picture = random_bytes(300000, 6);
    const Bytes first = message_bytes(1001, 1, {}, random_bytes(40, 7));
    const Bytes last = message_bytes(1002, 2, {}, random_bytes(50, 8));
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    std::thread writer([&] { peer.write(joined({first, picture, last})); });
    EXPECT_TRUE(recv_message(*peer.socket).ok);
    Bytes got(picture.size());
    EXPECT_TRUE(peer.socket->Recv(got.data(), got.size()));
    EXPECT_EQ(got, picture);
    const Received r = recv_message(*peer.socket);
    writer.join();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, Bytes(last.begin() + 16, last.end()));
}

// A new connection starts clean: what the old one had sent beyond the last
// message received is not read from the new one.
TEST(SyncSocket, NewConnectionDropsTheOldBytes)
{
    const Bytes old_body = random_bytes(30, 9), new_body = random_bytes(30, 10);
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(peer.write(joined({message_bytes(1000, 1, {}, old_body), message_bytes(1000, 2, {}, old_body)})));
    ASSERT_TRUE(recv_message(*peer.socket).ok);

    wjfake::LoopbackListener second;
    ASSERT_TRUE(peer.socket->Socket("127.0.0.1", second.port(), "[test]", true));
    ASSERT_TRUE(peer.socket->ConnectTimeout(kReplyLimitMs));
    const int fd = second.accept_for(kReplyLimitMs);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wjfake::write_all(fd, message_bytes(1000, 3, {}, new_body).data(), 16 + new_body.size()));
    const Received r = recv_message(*peer.socket);
    ::close(fd);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, new_body);
}
