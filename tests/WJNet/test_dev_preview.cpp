// Live preview against the fake stream device: sharing by key, the open
// request, late joiners, lost-frame lines, the 4K notice, the decode-only
// mark, refusals and retries, time-outs, stops while waiting for the
// login, a subscriber joining an ended stream, frames in mode 4 plain and
// encrypted, and the inner path through the live stream client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevConnection.h"
#include "preview/DevPreview.h"
#include "FakeHttpDevice.h"
#include "FakeMediaStream.h"
#include "FakeStreamDevice.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "ServiceTestUtil.h"
#include "StreamTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "WaitLimit.h"

using wjfake::FakeBinaryConfig;
using wjfake::FakeStreamDevice;
using wjfake::PacketPlan;
using wjfake::StreamFrameSpec;
using Bytes = std::vector<uint8_t>;

namespace {

using wjnet_test::kSessionId;

// A device object logged in (or not) to a fake at 127.0.0.1:port, with an
// HTTP session and stream encryption on.
std::unique_ptr<DevConnection> device_on(uint16_t port, uint32_t digest_type = 0, bool logged_in = true,
                                         const char* protocol = "media")
{
    return wjsvc_test::logged_in_device(port, protocol, digest_type, logged_in, nullptr, nullptr, true);
}

Bytes frame(char type, uint32_t number, uint16_t width = 0, uint16_t height = 0, std::size_t payload = 300)
{
    StreamFrameSpec s;
    s.type = type;
    s.number = number;
    s.width = width;
    s.height = height;
    s.payload.assign(payload, static_cast<uint8_t>(number));
    return wjfake::make_stream_frame(s);
}

struct Got {
    char type;
    uint32_t number;
    uint8_t flags;
    std::size_t length;
};

// One subscriber's callbacks.
class Sub {
public:
    explicit Sub(uint8_t content = 0, uint8_t autoreconnect = 0)
    {
        std::memset(&param, 0, sizeof(param));
        param.channel = 2;
        param.type = 1;
        param.content = content;
        param.timepos = 3;
        param.autoreconnect = autoreconnect;
        param.user_data = this;
        param.data_callback = &Sub::on_data;
        param.status_callback = &Sub::on_status;
        param.json_status_callback = &Sub::on_json;
    }
    static void on_data(const char* data, unsigned length, void* user)
    {
        const auto* f = reinterpret_cast<const uint8_t*>(data);
        Event e{};
        e.kind = Event::Kind::frame;
        e.got = {static_cast<char>(f[4]), wjmsg::frame_number(f), f[7], length};
        static_cast<Sub*>(user)->m_events.push(e);
    }
    static void on_status(unsigned code, void* user)
    {
        Event e{};
        e.kind = Event::Kind::code;
        e.code = code;
        static_cast<Sub*>(user)->m_events.push(e);
    }
    static void on_json(const char* text, void* user)
    {
        Event e{};
        e.kind = Event::Kind::json;
        e.json = text;
        static_cast<Sub*>(user)->m_events.push(e);
    }
    bool wait_frames(std::size_t n)
    {
        return m_events.wait([n](const std::vector<Event>& es) { return count_of(es, Event::Kind::frame) >= n; });
    }
    bool wait_code(unsigned code, std::size_t times = 1)
    {
        return m_events.wait([code, times](const std::vector<Event>& es) {
            std::size_t n = 0;
            for (const Event& e : es)
                n += e.kind == Event::Kind::code && e.code == code;
            return n >= times;
        });
    }
    // Until a JSON status came (any, or that text).
    bool wait_json(const std::string& text = std::string())
    {
        return m_events.wait_any(
            [&](const Event& e) { return e.kind == Event::Kind::json && (text.empty() || e.json == text); });
    }
    std::vector<Got> frames()
    {
        std::vector<Got> out;
        for (const Event& e : m_events.snapshot())
            if (e.kind == Event::Kind::frame)
                out.push_back(e.got);
        return out;
    }
    std::vector<unsigned> codes() { return codes_of(m_events.snapshot()); }
    // Until the codes so far satisfy done.
    bool wait_codes(const std::function<bool(const std::vector<unsigned>&)>& done)
    {
        return m_events.wait([&](const std::vector<Event>& es) { return done(codes_of(es)); });
    }
    // Frames and codes in the order they came ("frame" or the code).
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const Event& e : m_events.snapshot())
            if (e.kind != Event::Kind::json)
                out.push_back(e.kind == Event::Kind::frame ? "frame" : std::to_string(e.code));
        return out;
    }
    std::vector<std::string> jsons()
    {
        std::vector<std::string> out;
        for (const Event& e : m_events.snapshot())
            if (e.kind == Event::Kind::json)
                out.push_back(e.json);
        return out;
    }
    std::vector<uint32_t> numbers()
    {
        std::vector<uint32_t> n;
        for (const Got& g : frames())
            n.push_back(g.number);
        return n;
    }

    WJNetPreviewParamV1 param;

private:
    // What one callback handed over.
    struct Event {
        enum class Kind { frame, code, json } kind = Kind::frame;
        Got got{};
        unsigned code = 0;
        std::string json;
    };
    static std::size_t count_of(const std::vector<Event>& es, Event::Kind kind)
    {
        std::size_t n = 0;
        for (const Event& e : es)
            n += e.kind == kind;
        return n;
    }
    static std::vector<unsigned> codes_of(const std::vector<Event>& es)
    {
        std::vector<unsigned> out;
        for (const Event& e : es)
            if (e.kind == Event::Kind::code)
                out.push_back(e.code);
        return out;
    }
    wjkit::Recorder<Event> m_events;
};

// A subscription, stopped at the end of its scope (declared after its Sub
// and device object, so that it ends first).
struct Started {
    Started(DevConnection* dev, Sub& sub) : m_dev(dev), handle(WJNetStartPreviewV1(dev, &sub.param)) {}
    ~Started() { stop(); }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    // Stops within the common limit.
    void stop()
    {
        if (!handle)
            return;
        wjnet_test::bounded([this] {
            WJNetStopPreview(m_dev, &handle);
            return 0;
        });
        EXPECT_EQ(handle, nullptr);
    }
    DevConnection* m_dev;
    void* handle;
};

class DevPreviewTest : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wj_timing().preview_retry_ms = 20;
        wj_timing().preview_refusal_ms = 20;
        wj_timing().preview_login_poll_ms = 10;
    }
    void TearDown() override
    {
        DevPreview::set_inner_port_for_tests(0);
        NetStartedTest::TearDown();
    }
};

}  // namespace

// Equal subscriptions share one device stream; one that differs in content
// gets a stream of its own. The open request carries the key fields and the
// session id; frames reach every subscriber from its first key frame on.
TEST_F(DevPreviewTest, EqualSubscriptionsShareOneStream)
{
    FakeStreamDevice device;
    auto dev = device_on(device.port());
    Sub a, b, c(7);
    Started ha(dev.get(), a);
    Started hb(dev.get(), b);
    ASSERT_NE(ha.handle, nullptr);
    ASSERT_NE(hb.handle, nullptr);
    ASSERT_TRUE(device.wait_streams(1));
    ASSERT_TRUE(a.wait_code(202));
    auto s = device.stream(0);
    ASSERT_TRUE(s->send_frame(frame('P', 1), 1));  // before any key frame: nobody gets it
    ASSERT_TRUE(s->send_frame(frame('I', 2), 2));
    ASSERT_TRUE(s->send_frame(frame('P', 3), 3));
    ASSERT_TRUE(s->send_frame(frame('P', 4), 4));
    ASSERT_TRUE(a.wait_frames(2));
    ASSERT_TRUE(b.wait_frames(2));
    EXPECT_EQ(a.numbers(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(a.frames()[0].length, 340u);
    Started hc(dev.get(), c);
    ASSERT_NE(hc.handle, nullptr);
    ASSERT_TRUE(device.wait_streams(2));
    EXPECT_EQ(device.connections(), 2);
    EXPECT_EQ(dev->preview_count(), 3u);
    const auto opens = device.open_requests();
    ASSERT_EQ(opens.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Bytes& body = opens[i].body;
        ASSERT_EQ(body.size(), 12u);
        EXPECT_EQ(opens[i].main, 71);
        EXPECT_EQ(wjmsg::get_u32(body.data()), 2u);
        EXPECT_EQ(body[4], 1);
        EXPECT_EQ(body[5], i == 0 ? 0 : 7);
        EXPECT_EQ(body[6], 3);
        EXPECT_EQ(body[7], 0);
        EXPECT_EQ(wjmsg::get_u32(body.data() + 8), kSessionId);
    }
    ha.stop();
    EXPECT_EQ(device.live_connections(), 2);  // b still holds the shared stream
    hb.stop();
    hc.stop();
    EXPECT_TRUE(device.wait_all_closed());
    EXPECT_EQ(dev->preview_count(), 0u);
    EXPECT_EQ(dev->preview_entries(), 0u);
    EXPECT_EQ(device.errors(), 0);
}

// A subscriber joining a running stream gets 202 and 209 with the next
// frame, then frames from the next key frame on; a quiet one only frames.
// A status report before the next frame takes the pair's place.
TEST_F(DevPreviewTest, LateJoinersGetTheOpenAndFirstFrameStatusesThenKeyFrames)
{
    FakeStreamDevice device;
    auto dev = device_on(device.port(), 0, true);
    Sub first, late, quiet;
    quiet.param.quiet = 1;
    Started h1(dev.get(), first);
    ASSERT_TRUE(device.wait_streams(1));
    auto s = device.stream(0);
    ASSERT_TRUE(s->send_frame(frame('I', 1), 1));
    ASSERT_TRUE(s->send_frame(frame('P', 2), 2));
    ASSERT_TRUE(first.wait_frames(1));
    Started h2(dev.get(), late);
    Started h3(dev.get(), quiet);
    ASSERT_TRUE(s->send_frame(frame('P', 3), 3));  // delivers 2
    ASSERT_TRUE(s->send_frame(frame('I', 4), 4));  // delivers 3
    ASSERT_TRUE(s->send_frame(frame('P', 5), 5));  // delivers 4
    ASSERT_TRUE(first.wait_frames(4));
    ASSERT_TRUE(late.wait_frames(1));
    ASSERT_TRUE(quiet.wait_frames(1));
    EXPECT_EQ(late.events(), (std::vector<std::string>{"202", "209", "frame"}));
    EXPECT_EQ(late.numbers(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(quiet.codes(), (std::vector<unsigned>{}));
    EXPECT_EQ(quiet.numbers(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(first.numbers(), (std::vector<uint32_t>{1, 2, 3, 4}));
    h3.stop();
    h2.stop();
    h1.stop();
    EXPECT_EQ(device.errors(), 0);
}

// Breaks in the frame numbers are logged from the first break to the next
// key frame; every frame is delivered.
TEST_F(DevPreviewTest, LostFramesAreLoggedUntilTheNextKeyFrame)
{
    wjstream_test::StreamLog log;
    FakeStreamDevice device;
    auto dev = device_on(device.port());
    Sub sub;
    Started h(dev.get(), sub);
    ASSERT_TRUE(device.wait_streams(1));
    auto s = device.stream(0);
    const std::vector<std::pair<char, uint32_t>> seq = {{'I', 9}, {'P', 10}, {'P', 11}, {'P', 13},
                                                        {'P', 14}, {'I', 15}, {'P', 16}, {'P', 17}};
    for (const auto& [type, no] : seq)
        ASSERT_TRUE(s->send_frame(frame(type, no), no));
    ASSERT_TRUE(sub.wait_frames(seq.size() - 1));
    EXPECT_EQ(sub.numbers(), (std::vector<uint32_t>{9, 10, 11, 13, 14, 15, 16}));
    const std::string text = log.text();
    for (uint32_t no : {10u, 11u, 13u, 14u, 15u, 16u}) {
        const bool lost = no == 13 || no == 14;
        EXPECT_EQ(text.find("======lost frame: preview=") != std::string::npos &&
                      text.find("channel:2 FrameNo:" + std::to_string(no)) != std::string::npos,
                  lost)
            << no;
    }
    EXPECT_NE(text.find("WJNetMsgPreviewOpenStreamSuccess"), std::string::npos);
    h.stop();
}

// A key frame that reaches 3840 x 2160 from a smaller size gives 326 once;
// the size is kept over a reconnection and forgotten by the last stop. A
// key frame followed by a 'V' frame two or more numbers on is decode-only.
TEST_F(DevPreviewTest, LargePictureNoticeAndDecodeOnlyMark)
{
    FakeStreamDevice device;
    auto dev = device_on(device.port());
    Sub sub(0, 1);
    Started h(dev.get(), sub);
    ASSERT_TRUE(device.wait_streams(1));
    auto s = device.stream(0);
    ASSERT_TRUE(s->send_frame(frame('I', 1, 1920, 1080), 1));
    ASSERT_TRUE(s->send_frame(frame('I', 2, 3840, 2160), 2));
    ASSERT_TRUE(s->send_frame(frame('I', 3, 3840, 2160), 3));
    ASSERT_TRUE(s->send_frame(frame('I', 20, 3840, 2160), 20));
    ASSERT_TRUE(s->send_frame(frame('V', 25), 25));  // 20 is decode-only
    ASSERT_TRUE(s->send_frame(frame('I', 30), 30));  // delivers 25
    ASSERT_TRUE(sub.wait_frames(5));
    // The device ends the stream: the preview opens it again.
    s->close();
    ASSERT_TRUE(device.wait_streams(2));
    s = device.stream(1);
    ASSERT_TRUE(s->send_frame(frame('I', 40, 3840, 2160), 40));
    ASSERT_TRUE(s->send_frame(frame('V', 41), 41));  // 40 is shown
    ASSERT_TRUE(s->send_frame(frame('P', 42), 42));
    ASSERT_TRUE(sub.wait_frames(7));
    const auto got = sub.frames();
    std::vector<std::pair<uint32_t, uint8_t>> flags;
    for (const Got& g : got)
        flags.emplace_back(g.number, g.flags);
    EXPECT_EQ(flags, (std::vector<std::pair<uint32_t, uint8_t>>{
                         {1, 0}, {2, 0}, {3, 0}, {20, 1}, {25, 0}, {40, 0}, {41, 0}}));
    const auto codes = sub.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 326u), 1);
    EXPECT_GE(std::count(codes.begin(), codes.end(), 204u), 1);
    h.stop();

    // After the last stop the size is forgotten.
    Sub again;
    Started h_again(dev.get(), again);
    ASSERT_TRUE(device.wait_streams(3));
    s = device.stream(2);
    ASSERT_TRUE(s->send_frame(frame('I', 1, 3840, 2160), 1));
    ASSERT_TRUE(s->send_frame(frame('P', 2), 2));
    ASSERT_TRUE(again.wait_code(326));
    h_again.stop();
    EXPECT_EQ(device.errors(), 0);
}

// Each refusal status of the open gives its code, then 203; with
// autoreconnect the open is tried again.
TEST_F(DevPreviewTest, RefusalsGiveTheirCodeThenTheOpenFailsAndIsRetried)
{
    const struct {
        uint16_t status;
        unsigned code;  // 0: none
    } rows[] = {{65, 208}, {322, 306}, {68, 308}, {408, 309}, {50, 309}, {409, 323}, {77, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        FakeStreamDevice device;
        device.set_open_status(r.status);
        auto dev = device_on(device.port());
        Sub sub(0, 1);
        Started h(dev.get(), sub);
        ASSERT_TRUE(sub.wait_code(203, 2));
        const auto codes = sub.codes();
        std::vector<unsigned> want = {201};
        if (r.code)
            want.push_back(r.code);
        want.push_back(203);
        want.push_back(201);
        ASSERT_GE(codes.size(), want.size());
        EXPECT_EQ(std::vector<unsigned>(codes.begin(), codes.begin() + static_cast<long>(want.size())), want);
        EXPECT_GE(device.open_requests().size(), 2u);
        h.stop();
    }
}

// Without autoreconnect one attempt is made; the datagram request never
// opens a stream.
TEST_F(DevPreviewTest, SingleAttemptsAndTheDatagramRequest)
{
    FakeStreamDevice device;
    device.set_open_status(50);
    auto dev = device_on(device.port());
    Sub sub;
    Started h(dev.get(), sub);
    ASSERT_TRUE(sub.wait_code(203));
    Sub datagram(0, 1);
    datagram.param.protocol = 1;
    Started hd(dev.get(), datagram);
    ASSERT_TRUE(datagram.wait_code(203, 2));
    hd.stop();
    h.stop();
    EXPECT_EQ(sub.codes(), (std::vector<unsigned>{201, 309, 203}));
    for (unsigned code : datagram.codes())
        EXPECT_TRUE(code == 201 || code == 203) << code;
    EXPECT_EQ(device.open_requests().size(), 1u);
}

// A silent stream ends at the receive time-out with 204 (the longer one
// while the local P2P service's type is 9); the next attempt opens it again.
// The one receive time-out of a preview also bounds the open reply: on a
// loaded machine a short one may cut an open off (203, tried again), so
// the test waits for an attempt whose stream opened and then fell silent.
TEST_F(DevPreviewTest, ASilentStreamEndsAtTheReceiveTimeOut)
{
    const unsigned char kept = gP2PServerInfo.p2p_type;
    for (const unsigned char p2p_type : {0, 9}) {
        SCOPED_TRACE(static_cast<int>(p2p_type));
        gP2PServerInfo.p2p_type = p2p_type;
        // The time-out that does not apply is far beyond the test's limits.
        wj_timing().preview_recv_ms = p2p_type == 9 ? 600000 : 200;
        wj_timing().preview_recv_p2p_ms = p2p_type == 9 ? 200 : 600000;
        FakeStreamDevice device;
        auto dev = device_on(device.port());
        Sub sub(0, 1);
        Started h(dev.get(), sub);
        // The codes up to the attempt after the first open answered in time.
        const auto through_next_attempt = [](std::vector<unsigned> codes) {
            const auto at = std::find(codes.begin(), codes.end(), 202u);
            codes.erase(codes.end() - at < 3 ? codes.begin() : at + 3, codes.end());
            return codes;
        };
        ASSERT_TRUE(sub.wait_codes([&](const std::vector<unsigned>& c) { return !through_next_attempt(c).empty(); }));
        h.stop();
        const std::vector<unsigned> codes = through_next_attempt(sub.codes());
        // Opens cut off by the time-out, then an open, its end at the
        // time-out and the next attempt.
        std::vector<unsigned> expected;
        for (std::size_t i = 0; i + 4 < codes.size(); i += 2)
            expected.insert(expected.end(), {201u, 203u});
        expected.insert(expected.end(), {201u, 202u, 204u, 201u});
        EXPECT_EQ(codes, expected);
    }
    gP2PServerInfo.p2p_type = kept;
}

// Stopping while the stream waits for the login returns at its next look
// at the stop event; statuses reach a subscriber without a callback of its
// own only while the connection is logged in.
TEST_F(DevPreviewTest, StopWhileWaitingForTheLogin)
{
    wj_timing().preview_login_poll_ms = 100;
    FakeStreamDevice device;
    auto dev = device_on(device.port(), 0, false);
    Sub sub(0, 1), silent(0, 1);
    silent.param.status_callback = nullptr;
    Started h(dev.get(), sub);
    Started hs(dev.get(), silent);
    ASSERT_TRUE(sub.wait_code(200));
    hs.stop();
    h.stop();
    EXPECT_EQ(sub.codes(), (std::vector<unsigned>{200}));
    EXPECT_TRUE(silent.codes().empty());
    EXPECT_EQ(device.connections(), 0);
}

// A subscriber joining a stream whose single attempt has ended starts it
// again, and the stops that follow end the new attempt.
TEST_F(DevPreviewTest, ASubscriberJoiningAnEndedStreamStartsItAgain)
{
    FakeStreamDevice device;
    auto dev = device_on(device.port());
    Sub first, joiner;
    Started h1(dev.get(), first);
    ASSERT_TRUE(first.wait_code(202));
    // The stream is known to the device once it has read the request, which
    // can come after the client reported its connection.
    ASSERT_TRUE(device.wait_streams(1));
    device.stream(0)->close();
    ASSERT_TRUE(first.wait_code(204));
    Started h2(dev.get(), joiner);
    ASSERT_NE(h2.handle, nullptr);
    ASSERT_TRUE(device.wait_streams(2));
    auto s = device.stream(1);
    ASSERT_TRUE(s->send_frame(frame('I', 1), 1));
    ASSERT_TRUE(s->send_frame(frame('P', 2), 2));
    ASSERT_TRUE(joiner.wait_frames(1));
    EXPECT_EQ(dev->preview_entries(), 1u);
    h1.stop();
    h2.stop();
    EXPECT_TRUE(device.wait_all_closed());
}

// Protection mode 4: whole frames, plain or encrypted, after the socket's
// key exchange; a message other than a frame is skipped.
TEST_F(DevPreviewTest, ModeFourFramesPlainAndEncrypted)
{
    FakeBinaryConfig cfg;
    cfg.demand_mode = 4;
    FakeStreamDevice device(cfg);
    auto dev = device_on(device.port(), 4);
    Sub sub;
    Started h(dev.get(), sub);
    ASSERT_TRUE(device.wait_streams(1));
    auto s = device.stream(0);
    EXPECT_EQ(s->device().srp_exchanges(), 1);
    ASSERT_TRUE(s->send_envelope(frame('I', 1, 1920, 1080), false));
    ASSERT_TRUE(s->send_envelope(frame('P', 2), true));
    ASSERT_TRUE(s->send_envelope(frame('P', 3), false));
    ASSERT_TRUE(sub.wait_frames(3));
    EXPECT_EQ(sub.numbers(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_NE(WJNetGetPreviewBitRate(dev.get(), h.handle), 0u);
    h.stop();
    EXPECT_EQ(device.errors(), 0);
}

// Packets in large units with extensions, reordered and lost: only whole,
// consistent frames are delivered, none mixing two frames.
TEST_F(DevPreviewTest, PacketsReorderedAndLost)
{
    FakeStreamDevice device;
    auto dev = device_on(device.port());
    Sub sub;
    Started h(dev.get(), sub);
    ASSERT_TRUE(device.wait_streams(1));
    auto s = device.stream(0);
    PacketPlan reverse, lossy, large;
    reverse.reverse = true;
    lossy.drop = {0};
    large.large_units = true;
    large.extension_words = 3;
    ASSERT_TRUE(s->send_frame(frame('I', 1, 0, 0, 5000), 1, reverse));
    ASSERT_TRUE(s->send_frame(frame('P', 2, 0, 0, 5000), 2, lossy));  // its tail follows the pending frame
    ASSERT_TRUE(s->send_frame(frame('P', 3, 0, 0, 3000), 3));         // waits for a key frame
    ASSERT_TRUE(s->send_frame(frame('V', 4, 0, 0, 20000), 4, large));
    ASSERT_TRUE(s->send_frame(frame('P', 5), 5));
    ASSERT_TRUE(s->send_frame(frame('P', 6), 6));
    ASSERT_TRUE(sub.wait_frames(3));
    EXPECT_EQ(sub.numbers(), (std::vector<uint32_t>{1, 4, 5}));
    EXPECT_EQ(sub.frames()[1].length, 20040u);
    h.stop();
}

// The inner path: the stream key over the HTTP API, then the live client;
// frames and JSON statuses reach every subscriber, quiet ones included.
// When the login drops the attempt ends; the next one updates the client,
// whose "network closed" of the older session changes nothing.
TEST_F(DevPreviewTest, InnerPathThroughTheLiveClient)
{
    wj_timing().preview_inner_wait_ms = 10;
    wjfake::FakeHttpDevice http;
    wjstream_test::serve_stream_key(http);
    wjfake::FakeMediaDevice media(wjstream_test::stream_key());
    DevPreview::set_inner_port_for_tests(media.port());
    auto dev = device_on(http.port(), 0, true, "http");
    Sub sub(0, 1), quiet(0, 1);
    quiet.param.quiet = 1;
    Started h(dev.get(), sub);
    Started hq(dev.get(), quiet);
    auto conn = media.accept();
    ASSERT_TRUE(conn->ok());
    wjfake::StreamMessage open;
    ASSERT_TRUE(conn->answer_handshake(open)) << conn->error();
    EXPECT_EQ(open.body.get("channel", -1).asInt(), 2);
    ASSERT_TRUE(conn->reply_open(open.msg_type(), 200));
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('I', 1, 1000, 500)));
    ASSERT_TRUE(sub.wait_frames(1));
    ASSERT_TRUE(quiet.wait_frames(1));
    ASSERT_TRUE(quiet.wait_json());
    EXPECT_EQ(http.requests().size(), 1u);

    const session_param block = dev->login_block();
    dev->update_login(DevConnection::login_lost, block);
    ASSERT_TRUE(sub.wait_code(200));
    dev->update_login(DevConnection::login_done, block);
    auto again = media.accept();
    ASSERT_TRUE(again->ok());
    ASSERT_TRUE(again->answer_handshake(open)) << again->error();
    ASSERT_TRUE(again->reply_open(open.msg_type(), 200));
    ASSERT_TRUE(again->send_frame(wjfake::make_frame('I', 2, 2000, 500)));
    ASSERT_TRUE(sub.wait_frames(2));
    EXPECT_EQ(sub.numbers(), (std::vector<uint32_t>{1, 2}));
    const std::string old_close = "{\"status\":\"network closed\",\"session_index\":1}";
    ASSERT_TRUE(quiet.wait_json(old_close));
    const auto codes = sub.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 204u), 1);
    EXPECT_EQ(http.requests().size(), 2u);
    hq.stop();
    h.stop();
}

// A stop of the preview from inside its own callbacks (its status and its
// frames, on the preview's task) is refused instead of waiting for the
// subscriber lock that the callback holds: the handle stays, and so does
// a start of another preview of the connection. Outside, both work.
TEST_F(DevPreviewTest, StartAndStopFromInsideItsOwnCallbackAreRefused)
{
    struct Inside {
        DevConnection* dev = nullptr;
        std::promise<void*> handle;
        std::shared_future<void*> given = handle.get_future().share();
        Sub other{5};
        std::atomic<int> calls{0};
        std::atomic<bool> handle_kept{true};
        std::atomic<bool> start_refused{true};
        std::atomic<int> returned{0};
        void stop_and_start_inside()
        {
            if (given.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) != std::future_status::ready)
                return;
            void* h = given.get();
            void* const before = h;
            WJNetStopPreview(dev, &h);
            if (h != before)
                handle_kept = false;
            if (void* started = WJNetStartPreviewV1(dev, &other.param)) {
                start_refused = false;
                WJNetStopPreview(dev, &started);
            }
            ++returned;
        }
        static void on_status(unsigned, void* user) { static_cast<Inside*>(user)->stop_and_start_inside(); }
        static void on_data(const char*, unsigned, void* user) { static_cast<Inside*>(user)->stop_and_start_inside(); }
    };
    FakeStreamDevice device;
    auto dev = device_on(device.port());
    Inside inside;
    inside.dev = dev.get();
    Sub sub;
    sub.param.status_callback = &Inside::on_status;
    sub.param.data_callback = &Inside::on_data;
    sub.param.user_data = &inside;
    Started h(dev.get(), sub);
    ASSERT_NE(h.handle, nullptr);
    inside.handle.set_value(h.handle);
    ASSERT_TRUE(device.wait_streams(1));
    ASSERT_TRUE(device.stream(0)->send_frame(frame('I', 1), 1));
    ASSERT_TRUE(device.stream(0)->send_frame(frame('P', 2), 2));
    // The open's status and the key frame each came with a refused stop.
    wjnet_test::bounded([&] {
        while (inside.returned < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    EXPECT_TRUE(inside.handle_kept);
    EXPECT_TRUE(inside.start_refused);
    EXPECT_EQ(dev->preview_count(), 1u);
    h.stop();
    EXPECT_EQ(dev->preview_count(), 0u);
    EXPECT_TRUE(device.wait_all_closed());
}
