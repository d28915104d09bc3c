// Two-way talk against the fake binary device: the open requests byte for
// byte, frames both ways (packets and envelopes), heartbeats in both forms,
// a busy device, the status fallback, stops and a task that cannot start;
// on an HTTP login, the inner path through the stream key and the talk
// stream client against the fake media device.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "FakeBinaryDevice.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "sl_task.h"

using namespace wjsvc_test;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;

namespace {

// What one talk hands to the application.
struct TalkSink {
    Recorder statuses;
    wjkit::Recorder<Bytes> frames;
    wjkit::Recorder<std::string> jsons;

    static void json(const char* text, void* self) { static_cast<TalkSink*>(self)->jsons.emplace(text); }
    // Until a JSON status holding this status text came.
    bool wait_json(const std::string& status)
    {
        const std::string member = "\"" + status + "\"";
        return jsons.wait_any([&](const std::string& j) { return j.find(member) != std::string::npos; });
    }
    static void data(const char* d, unsigned n, void* self) { static_cast<TalkSink*>(self)->frames.emplace(d, d + n); }
    static void status(unsigned code, void* self) { static_cast<TalkSink*>(self)->statuses.add(code); }
    bool wait_frames(std::size_t n) { return frames.wait_count(n); }
    std::size_t frame_count() { return frames.size(); }
};

WJNetDualtalkParam talk_param(TalkSink& sink, uint8_t to_channel, uint8_t with_audio, uint8_t r145, uint32_t channel)
{
    WJNetDualtalkParam p{};
    p.data_callback = &TalkSink::data;
    p.user_data = &sink;
    p.to_channel = to_channel;
    p.with_audio = with_audio;
    p.request_145 = r145;
    p.channel = channel;
    p.status_callback = &TalkSink::status;
    return p;
}

Bytes expected_body(uint16_t main, uint32_t channel)
{
    Bytes b(main == 141 ? 4 : 16, 0);
    if (main == 141) {
        put32(b.data(), kSessionId);
    } else {
        put32(b.data(), 16);
        put32(b.data() + 4, kSessionId);
        put32(b.data() + 8, channel);
    }
    return b;
}

FakeBinaryConfig talk_device(uint32_t demand = 0)
{
    FakeBinaryConfig c;
    c.packets_after = {141, 142, 143, 145};
    c.demand_mode = demand;
    return c;
}

class Dualtalk : public NetStartedTest {};

}  // namespace

TEST_F(Dualtalk, OpenRequestsFollowTheFlags)
{
    const struct {
        uint8_t to_channel, with_audio, r145;
        uint16_t main;
    } rows[] = {
        {0, 0, 0, 141}, {0, 1, 0, 141}, {1, 0, 0, 142}, {1, 1, 0, 143}, {0, 0, 1, 145}, {1, 0, 1, 145}, {1, 1, 1, 145},
    };
    for (const auto& r : rows) {
        FakeBinaryDevice fake(talk_device());
        auto dev = logged_in_device(fake.port());
        TalkSink sink;
        const WJNetDualtalkParam p = talk_param(sink, r.to_channel, r.with_audio, r.r145, 5);
        void* talk = WJNetStartDualtalk(dev.get(), &p);
        ASSERT_NE(talk, nullptr);
        ASSERT_TRUE(fake.wait_messages(1));
        const BinaryMessage m = fake.messages()[0];
        EXPECT_EQ(m.main, r.main) << int(r.to_channel) << int(r.with_audio) << int(r.r145);
        EXPECT_EQ(m.sub, 0);
        EXPECT_EQ(m.body, expected_body(r.main, 5)) << r.main;
        WJNetStopDualtalk(&talk);
        EXPECT_EQ(talk, nullptr);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(Dualtalk, FramesTravelWholeBothWays)
{
    for (const uint32_t demand : {0u, 4u}) {
        FakeBinaryConfig cfg = talk_device(demand);
        cfg.last_part = true;  // the device asks for encrypted talk frames
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port(), "media", demand);
        TalkSink sink;
        const WJNetDualtalkParam p = talk_param(sink, 0, 0, 0, 2);
        void* talk = WJNetStartDualtalk(dev.get(), &p);
        ASSERT_NE(talk, nullptr);
        // Stopped on every way out, before the sink goes.
        const std::unique_ptr<void*, void (*)(void**)> stop_talk(&talk, [](void** t) {
            if (*t)
                WJNetStopDualtalk(t);
        });
        ASSERT_TRUE(fake.wait_messages(1));
        // Frames are queued once the device accepted the talk.
        const std::vector<Bytes> out = {wjfake::make_frame('A', 1, 0, 320), wjfake::make_frame('A', 2, 0, 3000), wjfake::make_frame('A', 3, 0, 1360)};
        std::size_t sent = 0;
        ASSERT_TRUE(wjnet_test::wait_until(
            [&] {
                WJNetSendDualtalkData(talk, out[0].data(), static_cast<unsigned>(out[0].size()));
                return fake.wait_frames(1, 50);
            },
            wjkit::kEventLimitMs));
        ++sent;
        // A buffer shorter than its frame's head says is refused; a longer
        // one (the length given bounds the frame, it is not the frame's)
        // sends the frame alone.
        WJNetSendDualtalkData(talk, out[1].data(), static_cast<unsigned>(out[1].size() - 1));
        WJNetSendDualtalkData(talk, out[1].data(), 20);
        Bytes padded = out[1];
        padded.resize(out[1].size() + 24, 0xEE);
        WJNetSendDualtalkData(talk, padded.data(), static_cast<unsigned>(padded.size()));
        ++sent;
        for (; sent < out.size(); ++sent)
            WJNetSendDualtalkData(talk, out[sent].data(), static_cast<unsigned>(out[sent].size()));
        // The first frame may have gone several times while the device was
        // slow to show it: the last one sent is what ends the wait.
        ASSERT_TRUE(wjnet_test::wait_until(
            [&] {
                const auto f = fake.frames();
                return !f.empty() && f.back().frame == out[2];
            },
            wjkit::kEventLimitMs));
        const auto got = fake.frames();
        std::vector<Bytes> firsts;
        for (const auto& f : got)
            if (firsts.empty() || f.frame != firsts.back())
                firsts.push_back(f.frame);
        ASSERT_GE(firsts.size(), 3u);
        EXPECT_EQ(firsts[firsts.size() - 2], out[1]) << demand;
        EXPECT_EQ(firsts.back(), out[2]) << demand;
        if (demand == 4)
            EXPECT_TRUE(got.back().enveloped && got.back().encrypted);

        const std::vector<Bytes> in = {wjfake::make_frame('A', 10, 0, 500), wjfake::make_frame('A', 11, 0, 4000)};
        // A heartbeat of the device in between is taken and passed over.
        if (demand == 4)
            ASSERT_TRUE(fake.send_message(6, 0, 0, {}, 0));
        for (const Bytes& f : in)
            ASSERT_TRUE(demand == 4 ? fake.send_frame_envelope(f, true, 4) : fake.send_packets(f, wjsvc_test::get32(&f[8])));
        ASSERT_TRUE(sink.wait_frames(2));
        EXPECT_EQ(sink.frames.at(0), in[0]);
        EXPECT_EQ(sink.frames.at(1), in[1]);
        EXPECT_TRUE(fake.heartbeats().empty()) << "no heartbeat for a talk to the device";
        WJNetStopDualtalk(&talk);
        EXPECT_TRUE(sink.statuses.codes().empty() || sink.statuses.codes() == std::vector<unsigned>{350});
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(Dualtalk, AChannelWithoutAudioGetsHeartbeatsAndNoAudio)
{
    const unsigned interval = 150;
    wj_timing().talk_heartbeat_ms = interval;
    FakeBinaryDevice fake(talk_device());
    auto dev = logged_in_device(fake.port());
    TalkSink sink;
    const WJNetDualtalkParam p = talk_param(sink, 1, 0, 0, 1);
    void* talk = WJNetStartDualtalk(dev.get(), &p);
    ASSERT_NE(talk, nullptr);
    ASSERT_TRUE(fake.wait_heartbeats(4));
    const auto beats = fake.heartbeats();
    for (std::size_t i = 1; i < beats.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(beats[i] - beats[i - 1]).count(),
                  interval / 2)
            << "heartbeats come at the interval, not faster";
    // Audio of the device is not delivered on such a talk.
    const Bytes audio = wjfake::make_frame('A', 1, 0, 200);
    ASSERT_TRUE(fake.send_packets(audio, 1));
    const std::size_t before = fake.heartbeats().size();
    ASSERT_TRUE(fake.wait_heartbeats(before + 2));
    EXPECT_EQ(sink.frame_count(), 0u);
    WJNetStopDualtalk(&talk);
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(Dualtalk, ABusyDeviceReportsBusyThenClosed)
{
    FakeBinaryConfig cfg = talk_device();
    cfg.reply_status = 20;
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    TalkSink sink;
    const WJNetDualtalkParam p = talk_param(sink, 0, 0, 0, 0);
    void* talk = WJNetStartDualtalk(dev.get(), &p);
    ASSERT_TRUE(sink.statuses.wait_code(350));
    EXPECT_EQ(sink.statuses.codes(), (std::vector<unsigned>{WJNET_E_DUALTALK_BUSY, 350}));
    // The talk is not connected: frames are dropped.
    const Bytes f = wjfake::make_frame('A', 1, 0, 100);
    WJNetSendDualtalkData(talk, f.data(), static_cast<unsigned>(f.size()));
    WJNetStopDualtalk(&talk);
    EXPECT_TRUE(fake.frames().empty());
}

TEST_F(Dualtalk, WithoutItsOwnCallbackTheConnectionHearsTheEnd)
{
    FakeBinaryDevice fake(talk_device());
    Recorder conn;
    auto dev = logged_in_device(fake.port(), "media", 0, true, &Recorder::status, &conn);
    TalkSink sink;
    WJNetDualtalkParam p = talk_param(sink, 0, 0, 0, 0);
    p.status_callback = nullptr;
    p.user_data = &conn;
    p.data_callback = nullptr;
    void* talk = WJNetStartDualtalk(dev.get(), &p);
    ASSERT_TRUE(fake.wait_messages(1));
    fake.close_connection();
    ASSERT_TRUE(conn.wait_code(350));
    WJNetStopDualtalk(&talk);
    // quiet keeps the connection's callbacks out of it.
    FakeBinaryDevice fake2(talk_device());
    Recorder conn2;
    auto dev2 = logged_in_device(fake2.port(), "media", 0, true, &Recorder::status, &conn2);
    p.user_data = &conn2;
    p.quiet = 1;
    talk = WJNetStartDualtalk(dev2.get(), &p);
    ASSERT_TRUE(fake2.wait_messages(1));
    fake2.close_connection();
    WJNetStopDualtalk(&talk);
    EXPECT_TRUE(conn2.codes().empty());
}

TEST_F(Dualtalk, StopsEndBothTasksWhereverTheyAre)
{
    // While waiting for the login, while connected, and after a failed
    // second task start (the first task is stopped before the start returns).
    FakeBinaryDevice fake(talk_device());
    auto waiting = logged_in_device(fake.port(), "media", 0, false);
    TalkSink sink;
    const WJNetDualtalkParam p = talk_param(sink, 1, 0, 0, 0);
    void* talk = WJNetStartDualtalk(waiting.get(), &p);
    ASSERT_NE(talk, nullptr);
    wjnet_test::bounded([&] {
        WJNetStopDualtalk(&talk);
        return 0;
    });
    EXPECT_TRUE(sink.statuses.codes().empty()) << "a talk that never opened reports nothing";

    auto dev = logged_in_device(fake.port());
    talk = WJNetStartDualtalk(dev.get(), &p);
    ASSERT_TRUE(fake.wait_messages(1));
    wjnet_test::bounded([&] {
        WJNetStopDualtalk(&talk);
        return 0;
    });

    // The send task's start fails, or the receive task's after it: then the
    // send task (waking every few milliseconds here) has ended before the
    // start returns, and the seam is spent for the next start.
    wj_timing().talk_heartbeat_ms = 5;
    for (int failing : {1, 2}) {
        sl_task_fail_nth(failing);
        EXPECT_EQ(WJNetStartDualtalk(dev.get(), &p), nullptr) << failing;
        EXPECT_TRUE(wjnet_test::pool_idle()) << failing;
        talk = WJNetStartDualtalk(dev.get(), &p);
        EXPECT_NE(talk, nullptr) << failing;
        WJNetStopDualtalk(&talk);
    }
    EXPECT_EQ(WJNetStartDualtalk(nullptr, &p), nullptr);
    EXPECT_EQ(WJNetStartDualtalk(dev.get(), nullptr), nullptr);
    void* none = nullptr;
    WJNetStopDualtalk(&none);
    WJNetStopDualtalk(nullptr);
}

TEST_F(Dualtalk, EnvelopedHeartbeatsAreMessagesOfType6WithoutFlags)
{
    wj_timing().talk_heartbeat_ms = 100;
    FakeBinaryDevice fake(talk_device(4));
    // The device takes heartbeats without an answer.
    fake.set_responder([](const BinaryMessage& m, std::vector<wjfake::ScriptedReply>&) { return m.main == 6; });
    auto dev = logged_in_device(fake.port(), "media", 4);
    TalkSink sink;
    const WJNetDualtalkParam p = talk_param(sink, 1, 0, 0, 3);
    void* talk = WJNetStartDualtalk(dev.get(), &p);
    ASSERT_NE(talk, nullptr);
    const StopAtExit<&WJNetStopDualtalk> stop{talk};
    const auto beats = [&] {
        std::vector<BinaryMessage> out;
        for (const BinaryMessage& m : fake.messages())
            if (m.main == 6)
                out.push_back(m);
        return out;
    };
    ASSERT_TRUE(wjnet_test::wait_until([&] { return beats().size() >= 3; }, wjkit::kEventLimitMs));
    for (const BinaryMessage& m : beats()) {
        EXPECT_EQ(m.wire_mode, 4);
        EXPECT_EQ(m.flags, 0);
        EXPECT_EQ(m.sub, 0);
        EXPECT_TRUE(m.body.empty());
    }
    EXPECT_TRUE(fake.heartbeats().empty()) << "no bare packet heads in envelope mode";
    WJNetStopDualtalk(&talk);
    EXPECT_EQ(fake.errors(), 0);
}

// On an HTTP login the talk fetches the stream key, then runs the talk
// stream client on the media port: the open carries the channel only for a
// talk to a channel, frames travel whole both ways (a frame whose length
// disagrees with its head is refused), statuses arrive as JSON, and the
// device's close ends the talk with 350.
TEST_F(Dualtalk, InnerPathFetchesTheKeyAndTalksThroughTheStreamClient)
{
    wj_timing().service_inner_wait_ms = 20;
    for (const uint8_t to_channel : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(int(to_channel));
        InnerDevice device;
        TalkSink sink;
        WJNetDualtalkParam p = talk_param(sink, to_channel, 1, 0, 3);
        p.json_status_callback = &TalkSink::json;
        void* talk = WJNetStartDualtalk(device.dev.get(), &p);
        ASSERT_NE(talk, nullptr);
        const StopAtExit<&WJNetStopDualtalk> stop{talk};
        auto conn = device.media.accept();
        ASSERT_TRUE(conn->ok());
        wjfake::StreamMessage open;
        ASSERT_TRUE(conn->answer_handshake(open)) << conn->error();
        EXPECT_EQ(open.msg_type(), 11);
        if (to_channel)
            EXPECT_EQ(open.body.get("channel", -1).asInt(), 3);
        else
            EXPECT_FALSE(open.body.isMember("channel"));
        ASSERT_TRUE(conn->reply_open(11, 200));
        ASSERT_TRUE(sink.wait_json("open stream success"));

        const Bytes in = wjfake::make_frame('A', 1, 1000, 320);
        ASSERT_TRUE(conn->send_frame(in));
        ASSERT_TRUE(sink.wait_frames(1));
        EXPECT_EQ(sink.frames.at(0), in);
        // Frames go out once the device's first frame came.
        ASSERT_TRUE(sink.wait_json("network frame arrieved"));
        const Bytes out = wjfake::make_frame('A', 2, 2000, 500);
        WJNetSendDualtalkData(talk, out.data(), static_cast<unsigned>(out.size() - 1));
        WJNetSendDualtalkData(talk, out.data(), static_cast<unsigned>(out.size()));
        wjfake::StreamMessage msg;
        ASSERT_TRUE(conn->read_until(8, msg)) << conn->error();
        EXPECT_EQ(msg.frame, out);
        // From a longer buffer the frame alone goes.
        Bytes padded = out;
        padded.resize(out.size() + 40, 0xEE);
        WJNetSendDualtalkData(talk, padded.data(), static_cast<unsigned>(padded.size()));
        ASSERT_TRUE(conn->read_until(8, msg)) << conn->error();
        EXPECT_EQ(msg.frame, out);

        conn->close();
        ASSERT_TRUE(sink.statuses.wait_code(350));
        ASSERT_TRUE(sink.wait_json("network closed"));
        WJNetStopDualtalk(&talk);
        EXPECT_EQ(sink.statuses.codes(), std::vector<unsigned>{350});
        EXPECT_EQ(device.key_requests().size(), 1u);
    }
}

// The talk client's first frame, which lets the talk send, may come before
// the client's start has handed back its handle (the starting thread held
// there by the link's seam): a frame handed over then goes out once the
// handle is kept, rather than being dropped.
TEST_F(Dualtalk, InnerPathAFrameHandedOverBeforeTheClientsHandleIsKeptGoesOut)
{
    HeldInnerStart start;
    InnerDevice device;
    TalkSink sink;
    WJNetDualtalkParam p = talk_param(sink, 1, 1, 0, 3);
    p.json_status_callback = &TalkSink::json;
    void* talk = WJNetStartDualtalk(device.dev.get(), &p);
    ASSERT_NE(talk, nullptr);
    const StopAtExit<&WJNetStopDualtalk> stop{talk};
    auto conn = device.media.accept();
    ASSERT_TRUE(conn->ok());
    wjfake::StreamMessage open;
    ASSERT_TRUE(conn->answer_handshake(open)) << conn->error();
    ASSERT_TRUE(conn->reply_open(11, 200));
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('A', 1, 1000, 320)));
    ASSERT_TRUE(sink.wait_json("network frame arrieved"));
    ASSERT_TRUE(start.wait_held()) << "the client's frames came before its start returned";
    const Bytes out = wjfake::make_frame('A', 2, 2000, 500);
    WJNetSendDualtalkData(talk, out.data(), static_cast<unsigned>(out.size()));
    // Nothing goes out while the start is held; the talk's sending task has
    // had the frame meanwhile.
    wjfake::StreamMessage msg;
    EXPECT_FALSE(conn->read_until(8, msg, 300));
    start.let_go();
    ASSERT_TRUE(conn->read_until(8, msg)) << conn->error();
    EXPECT_EQ(msg.frame, out);
    WJNetStopDualtalk(&talk);
}

// A stream key that cannot be fetched ends the talk with 350 before any
// connection to the media port; frames handed over meanwhile are dropped.
TEST_F(Dualtalk, InnerPathWithoutAKeyEndsWith350)
{
    InnerDevice device([] { return false; });
    TalkSink sink;
    const WJNetDualtalkParam p = talk_param(sink, 1, 1, 0, 0);
    void* talk = WJNetStartDualtalk(device.dev.get(), &p);
    ASSERT_NE(talk, nullptr);
    const StopAtExit<&WJNetStopDualtalk> stop{talk};
    const Bytes f = wjfake::make_frame('A', 1, 0, 100);
    WJNetSendDualtalkData(talk, f.data(), static_cast<unsigned>(f.size()));
    ASSERT_TRUE(sink.statuses.wait_code(350));
    WJNetStopDualtalk(&talk);
    EXPECT_EQ(device.key_requests().size(), 1u);
    EXPECT_FALSE(device.media.accept(0)->ok()) << "no connection without a key";
}
