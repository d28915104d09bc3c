// The live and talk stream clients against the fake media device: the
// handshake and open request, status texts, refusals, pause and resume,
// the preamble of a P2P login, reconnection, heartbeats, time-outs, the
// stop reasons with their one "network closed", held-back messages, talk
// audio with and without protection, and stops from odd places.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "StreamTestUtil.h"
#include "HttpAPI/Net/src/stream/base_client_wrapper.h"
#include "HttpAPI/Net/src/stream/stream_client.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

namespace {

using namespace wjstream_test;
using wjfake::FakeMediaDevice;
using wjfake::FakeStreamConn;
using wjfake::StreamMessage;

// The text of a good reply. The stop-reason rows pair it with a broken head or body so that only
// the other half is at fault.
constexpr char kResult200[] = "{\"result\":200}";

// A JSON text of objects nested depth deep: {"a":{"a":...1...}}.
std::string nested_json(std::size_t depth)
{
    // Builds depth openers, then "1", then depth closers. For depth 2 the loop gives {"a":{"a":
    // and the return adds 1}} to make {"a":{"a":1}}. Depth 0 gives just "1".
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// The tests use the fixture's fake device, its sink of statuses and frames, and start_json for the
// start text. The preamble test sets wj_timing values directly.
class StreamClient : public StreamFixture {
protected:
    // Start extras with "auto connect" set to 0. Tests that use them expect one "network closed"
    // and no second connection, unlike starts where the key is absent.
    Json::Value no_reconnect() const
    {
        Json::Value extra(Json::objectValue);
        extra["auto connect"] = 0;
        return extra;
    }
};

TEST_F(StreamClient, LiveHandshakeOpenFramesAndStop)
{
    // "sub stream" here must come out as "Substream" in the open request. With no stream type the
    // mode stays "Mainstream" (see the update test).
    Json::Value extra = no_reconnect();
    extra["stream type"] = "sub stream";
    const wj_net_stream_request request = sink.request(start_json(device.port(), extra));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->ok());

    StreamMessage hello;
    ASSERT_TRUE(conn->read_message(hello)) << conn->error();
    // Only a P2P login puts a preamble before the first message, so a plain start has none.
    EXPECT_FALSE(hello.had_preamble);
    EXPECT_EQ(hello.msg_type(), 10);
    EXPECT_EQ(hello.head["key_id"].asString(), "key-1");
    // A fresh start identifies itself by key_id alone. After a pause or an update the handshake
    // carries a session id instead.
    EXPECT_FALSE(hello.head.isMember("session_id"));
    ASSERT_TRUE(hello.body["seq"].isUInt());
    ASSERT_TRUE(conn->reply_handshake("sid-9", "chk-9"));

    StreamMessage open;
    ASSERT_TRUE(conn->read_message(open)) << conn->error();
    EXPECT_EQ(open.msg_type(), 1);
    EXPECT_EQ(open.head["session_id"].asString(), "sid-9");
    EXPECT_EQ(open.body["check_id"].asString(), "chk-9");
    EXPECT_EQ(open.body["channel"].asInt(), 1);
    EXPECT_EQ(open.body["stream_mode"].asString(), "Substream");
    // The open request reuses the handshake's counter plus one. A handshake with seq 7 must be
    // followed by an open with seq 8.
    EXPECT_EQ(open.body["seq"].asUInt(), hello.body["seq"].asUInt() + 1);
    ASSERT_TRUE(conn->reply_open(1, 200));

    // Plain, a protected leading block, and a frame protected whole.
    std::vector<Bytes> sent;
    for (uint32_t n = 1; n <= 3; ++n) {
        // Frame n is 'I' for n=1 and 'P' otherwise. Its third argument is 1614834367000000 plus
        // n·40000 and its last is 300·n, so the last argument runs 300, 600, 900.
        sent.push_back(wjfake::make_frame(n == 1 ? 'I' : 'P', n, 1614834367000000ull + n * 40000, 300 * n));
        // The protected length per frame: n=1 gives 0, n=2 gives 64, n=3 gives the full size of
        // that frame.
        const uint32_t protect = n == 1 ? 0 : (n == 2 ? 64 : static_cast<uint32_t>(sent.back().size()));
        ASSERT_TRUE(conn->send_frame(sent.back(), protect));
    }
    ASSERT_TRUE(sink.wait_frames(3));
    // Byte equality means the client undoes both kinds of protection before handing frames to the
    // sink.
    EXPECT_EQ(sink.frames(), sent);

    EXPECT_EQ(wj_net_stop_preview(live), 0);
    // The stop itself closes the client's socket. The device sees the close within the wait.
    EXPECT_TRUE(wjfake::wait_closed(conn->fd(), 10000));
    // Three frames yield a single "network frame arrieved" status, spelled as the client reports
    // it. The stop adds exactly one "network closed".
    const std::vector<std::string> expected = {
        "{\"status\":\"start open stream\"}", "{\"status\":\"open stream success\"}",
        "{\"status\":\"network frame arrieved\"}", "{\"status\":\"network closed\"}"};
    EXPECT_EQ(sink.statuses(), expected);
}

TEST_F(StreamClient, RefusedOpenReportsItsTextThenOneClose)
{
    // Each refused result code with the statuses it must produce. Codes 408 and 411 add a text of
    // their own; 407 adds none.
    struct Row {
        int result;
        std::vector<std::string> statuses;
    };
    const Row rows[] = {
        {408, {"start open stream", "open stream failed", "no authority", "network closed"}},
        {411, {"start open stream", "open stream failed", "talk busy", "network closed"}},
        {407, {"start open stream", "open stream failed", "network closed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        // A fresh Sink per row keeps one row's statuses out of the next row's expected list.
        Sink local;
        Json::Value extra = no_reconnect();
        // Every status of the session must echo this index, as the expected texts built below
        // show.
        extra["session_index"] = 3;
        const wj_net_stream_request request = local.request(start_json(device.port(), extra));
        wj_net_handle live = wj_net_start_preview(&request);
        ASSERT_NE(live, nullptr);
        auto conn = device.accept();
        StreamMessage msg;
        ASSERT_TRUE(conn->answer_handshake(msg)) << conn->error();
        ASSERT_TRUE(conn->reply_open(1, row.result));
        // The client must close by itself on a refusal. Stopping afterwards must not add a second
        // "network closed".
        ASSERT_TRUE(local.wait_status("network closed"));
        EXPECT_TRUE(wjfake::wait_closed(conn->fd(), 10000));
        EXPECT_EQ(wj_net_stop_preview(live), 0);
        std::vector<std::string> expected;
        for (const std::string& s : row.statuses)
            expected.push_back("{\"status\":\"" + s + "\",\"session_index\":3}");
        EXPECT_EQ(local.statuses(), expected);
    }
}

TEST_F(StreamClient, PauseAndResumeCarryTheSessionId)
{
    const wj_net_stream_request request = sink.request(start_json(device.port(), no_reconnect()));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    auto conn = device.accept();
    // open_session runs the full handshake and open. The later checks expect it to hand out
    // "sid-1" and "chk-1".
    ASSERT_TRUE(conn->open_session(1));
    EXPECT_EQ(wj_net_pause_preview(live), 0);
    // A pause closes the connection. The handle stays usable for a resume.
    EXPECT_TRUE(wjfake::wait_closed(conn->fd(), 10000));
    EXPECT_EQ(wj_net_pause_preview(live), -1);  // nothing runs any more

    EXPECT_EQ(wj_net_resume_preview(live, &request), 0);
    auto again = device.accept();
    StreamMessage hello;
    ASSERT_TRUE(again->read_message(hello)) << again->error();
    // The resumed handshake reuses the session id from the first open and drops key_id, the
    // reverse of a fresh start.
    EXPECT_EQ(hello.head["session_id"].asString(), "sid-1");
    EXPECT_FALSE(hello.head.isMember("key_id"));

    // A resume while the client runs stops that client first.
    EXPECT_EQ(wj_net_resume_preview(live, &request), 0);
    EXPECT_TRUE(wjfake::wait_closed(again->fd(), 10000));
    auto third = device.accept();
    ASSERT_TRUE(third->read_message(hello));
    EXPECT_EQ(hello.head["session_id"].asString(), "sid-1");
    EXPECT_EQ(wj_net_stop_preview(live), 0);

    // A null handle is refused with -5 by each of the three calls.
    EXPECT_EQ(wj_net_pause_preview(nullptr), -5);
    EXPECT_EQ(wj_net_resume_preview(nullptr, &request), -5);
    EXPECT_EQ(wj_net_stop_preview(nullptr), -5);
}

TEST_F(StreamClient, PreambleOnTheFirstMessageOfEveryConnection)
{
    // The reconnect delay is cut to 20 so the second round comes quickly.
    wj_timing().stream_reconnect_delay_ms = 20;
    Json::Value extra(Json::objectValue);  // "auto connect" absent: reconnects
    extra["login_type_wj_p2p"] = true;
    extra["channel"] = 4;
    const wj_net_stream_request request = sink.request(start_json(device.port(), extra));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto conn = device.accept();
        ASSERT_TRUE(conn->ok());
        StreamMessage msg;
        ASSERT_TRUE(conn->read_message(msg)) << conn->error();
        EXPECT_TRUE(msg.had_preamble);
        // The tag is built from the request's channel: channel 4 gives "preview_ch_4".
        EXPECT_EQ(msg.preamble_tag, "preview_ch_4");
        // The handshake after a reconnect carries the session id it was given.
        EXPECT_EQ(msg.head.isMember("session_id"), round == 1);
        ASSERT_TRUE(conn->reply_handshake());
        ASSERT_TRUE(conn->read_message(msg)) << conn->error();
        EXPECT_FALSE(msg.had_preamble);
        EXPECT_EQ(msg.msg_type(), 1);
        conn->close();  // the device drops the link: the client comes back
        // Round 0 waits for the first close and round 1 for the second. Each drop is reported once
        // before the client connects again.
        ASSERT_TRUE(sink.wait_status("network closed", round + 1));
    }
    EXPECT_EQ(wj_net_stop_preview(live), 0);
}

// A head the JSON reader gives up on (nested beyond its limit) ends the
// connection like any unreadable head: the client connects again and
// reads the next connection's heads as before.
TEST_F(StreamClient, ANestedHeadEndsTheConnectionAndTheClientComesBack)
{
    wj_timing().stream_reconnect_delay_ms = 20;
    const wj_net_stream_request request = sink.request(start_json(device.port()));  // reconnects
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    auto first = device.accept();
    StreamMessage msg;
    ASSERT_TRUE(first->answer_handshake(msg)) << first->error();
    // pack_texts takes a head and a body. Here the 1000-deep text is the head and kResult200 is
    // the body.
    ASSERT_TRUE(first->send_raw(first->pack_texts(nested_json(1000), kResult200)));
    ASSERT_TRUE(sink.wait_status("network closed"));
    EXPECT_TRUE(wjfake::wait_closed(first->fd(), 10000));
    auto second = device.accept();
    ASSERT_TRUE(second->open_session(1)) << second->error();
    const Bytes frame = wjfake::make_frame('I', 1, 1614834367000000ull, 300);
    ASSERT_TRUE(second->send_frame(frame));
    ASSERT_TRUE(sink.wait_frames(1));
    EXPECT_EQ(wj_net_stop_preview(live), 0);
    // Two closes: one for the dropped first connection, one for the final stop.
    EXPECT_EQ(sink.count("network closed"), 2);
}

TEST_F(StreamClient, TalkFramesWaitForTheOpenReplyAndFollowItsProtection)
{
    // Each pass runs first with protection asked for in the open reply (1), then without (0).
    for (const int encrypt : {1, 0}) {
        SCOPED_TRACE(encrypt);
        Sink local;
        const wj_net_stream_request request = local.request(start_json(device.port()));
        wj_net_handle talk = wj_net_start_talk_to_channel(&request);
        ASSERT_NE(talk, nullptr);
        auto conn = device.accept();
        StreamMessage msg;
        ASSERT_TRUE(conn->answer_handshake(msg)) << conn->error();
        // Talk uses message type 11 for its open, where preview uses 1.
        EXPECT_EQ(msg.msg_type(), 11);
        EXPECT_EQ(msg.body["channel"].asInt(), 1);
        // Before the open reply: accepted, but nothing goes out.
        const Bytes early = wjfake::make_frame('A', 1, 1000, 160);
        // A talk frame sent before the open reply returns 0 but is dropped, not queued.
        EXPECT_EQ(wj_net_send_talk_data(talk, reinterpret_cast<const char*>(early.data()),
                                        static_cast<int>(early.size())),
                  0);
        Json::Value extra(Json::objectValue);
        extra["encrypt_length"] = encrypt;
        ASSERT_TRUE(conn->reply_open(11, 200, extra));
        ASSERT_TRUE(local.wait_status("open stream success"));
        const Bytes audio = wjfake::make_frame('A', 2, 2000, 320);
        EXPECT_EQ(wj_net_send_talk_data(talk, reinterpret_cast<const char*>(audio.data()),
                                        static_cast<int>(audio.size())),
                  0);
        // Skips the device's view ahead to the first type-8 message, the talk audio.
        ASSERT_TRUE(conn->read_until(8, msg)) << conn->error();
        EXPECT_EQ(msg.frame, audio);  // the early frame never went out
        // With protection on, the reported protected length is the frame size plus 28. With it
        // off, the length is 0.
        EXPECT_EQ(msg.encrypt_length, encrypt ? audio.size() + 28 : 0u);
        EXPECT_EQ(msg.head["session_id"].asString(), "sid-1");
        // Null data is refused with -2 while the handle is live. A null handle is refused with -5.
        EXPECT_EQ(wj_net_send_talk_data(talk, nullptr, 10), -2);
        EXPECT_EQ(wj_net_stop_talk(talk), 0);
        EXPECT_EQ(wj_net_send_talk_data(nullptr, nullptr, 0), -5);
    }
}

TEST_F(StreamClient, TalkToTheDeviceLeavesTheChannelOut)
{
    const wj_net_stream_request request = sink.request(start_json(device.port()));
    wj_net_handle talk = wj_net_start_talk_to_device(&request);
    ASSERT_NE(talk, nullptr);
    auto conn = device.accept();
    StreamMessage msg;
    ASSERT_TRUE(conn->answer_handshake(msg)) << conn->error();
    EXPECT_EQ(msg.msg_type(), 11);
    // Unlike talk to a channel, the open body carries no channel member at all.
    EXPECT_FALSE(msg.body.isMember("channel"));
    EXPECT_EQ(wj_net_stop_talk(talk), 0);
}

TEST_F(StreamClient, HeartbeatsKeepTheLinkAndSilenceDropsIt)
{
    const StreamLog log;
    WJTimingSettings& t = wj_timing();
    // A 20 ms tick, a heartbeat every 40 ms and a 400 ms read time-out. Twenty answered beats span
    // about 800 ms, twice the time-out.
    t.stream_tick_ms = 20;
    t.stream_heartbeat_interval_ms = 40;
    t.stream_read_timeout_ms = 400;
    const wj_net_stream_request request = sink.request(start_json(device.port(), no_reconnect()));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(1));
    // Answered heartbeats: many read time-outs' worth, and the link stays.
    for (int i = 0; i < 20; ++i) {
        StreamMessage beat;
        ASSERT_TRUE(conn->read_until(9, beat)) << conn->error();
        // Each heartbeat carries the check id from the open, "chk-1".
        EXPECT_EQ(beat.body["check_id"].asString(), "chk-1");
        ASSERT_TRUE(conn->send_simple(9));
    }
    EXPECT_EQ(sink.count("network closed"), 0);
    // Silence: the client gives up.
    ASSERT_TRUE(sink.wait_status("network closed", 1, 20000));
    // The device stops answering, so the read timer ends the session, and the log names it.
    EXPECT_TRUE(log.contains("<stop_in_loop>, message:read timer time out"));
    EXPECT_EQ(wj_net_stop_preview(live), 0);
    EXPECT_EQ(sink.count("network closed"), 1);
}

TEST_F(StreamClient, AStalledReaderGivesTheWriteTimeOut)
{
    const StreamLog log;
    WJTimingSettings& t = wj_timing();
    t.stream_tick_ms = 20;
    t.stream_write_timeout_ms = 200;
    const wj_net_stream_request request = sink.request(start_json(device.port()));
    wj_net_handle talk = wj_net_start_talk_to_channel(&request);
    ASSERT_NE(talk, nullptr);
    auto conn = device.accept();
    // A small receive buffer on the device side makes the client's writes stall soon after the
    // device stops reading.
    const int small = 4096;
    ::setsockopt(conn->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(conn->open_session(11));
    ASSERT_TRUE(sink.wait_status("open stream success"));
    // The device reads nothing more; the frames pile up behind one write.
    const Bytes audio = wjfake::make_frame('A', 1, 1000, 256 * 1024);
    int sent = 0;
    // Stops sending at the first close, the first non-zero result, or 64 frames, whichever comes
    // first, so the loop ends even if no time-out fires.
    while (sink.count("network closed") == 0 && sent < 64) {
        const int r = wj_net_send_talk_data(talk, reinterpret_cast<const char*>(audio.data()),
                                            static_cast<int>(audio.size()));
        if (r != 0)
            break;
        ++sent;
    }
    ASSERT_TRUE(sink.wait_status("network closed", 1, 20000));
    EXPECT_TRUE(log.contains("<stop_in_loop>, message:write timer time out"));
    // Once the write time-out has closed the session, a send is refused with -1 rather than
    // accepted.
    EXPECT_EQ(wj_net_send_talk_data(talk, reinterpret_cast<const char*>(audio.data()), 100), -1);
    EXPECT_EQ(wj_net_stop_talk(talk), 0);
    EXPECT_EQ(sink.count("network closed"), 1);
}

// Each way a session ends, with the reason in the log and one close.
TEST_F(StreamClient, StopReasonsEachReportOneClose)
{
    struct Row {
        const char* name;
        // What the fake device does after the handshake to end the session in this row.
        std::function<void(FakeStreamConn&)> device;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"peer closes", [](FakeStreamConn& c) { c.close(); }, "<--->start session error"},
        {"bad head", [](FakeStreamConn& c) { c.send_raw(Bytes(16, 0)); }, "message:unpacker error"},
        {"head not JSON", [](FakeStreamConn& c) { c.send_raw(c.pack_texts("{\"msg_type\":", kResult200)); },
         "message:unpacker error"},
        {"head nested too deep", [](FakeStreamConn& c) { c.send_raw(c.pack_texts(nested_json(1000), kResult200)); },
         "message:unpacker error"},
        {"body nested too deep", [](FakeStreamConn& c) { c.send_raw(c.pack_texts(kResult200, nested_json(1000))); },
         "message:unpacker error"},
        {"refused", [](FakeStreamConn& c) { c.reply_open(1, 409); }, "message:unpacker error"},
        {"owner stops", [](FakeStreamConn&) {}, "message:null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const StreamLog log;
        Sink local;
        const wj_net_stream_request request = local.request(start_json(device.port(), no_reconnect()));
        wj_net_handle live = wj_net_start_preview(&request);
        ASSERT_NE(live, nullptr);
        auto conn = device.accept();
        StreamMessage msg;
        ASSERT_TRUE(conn->answer_handshake(msg)) << conn->error();
        row.device(*conn);
        // "owner stops" has nothing to wait for. The stop below produces the single close.
        if (std::string(row.name) != "owner stops")
            ASSERT_TRUE(local.wait_status("network closed"));
        EXPECT_EQ(wj_net_stop_preview(live), 0);
        EXPECT_EQ(local.count("network closed"), 1);
        EXPECT_TRUE(log.contains(row.reason)) << log.text();
    }
    // Nobody listens: the connect fails.
    {
        const StreamLog log;
        Sink local;
        // A port held by a socket that does not listen: refused, and no
        // other test's device can take it meanwhile.
        const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        // getsockname reads back the port the kernel chose, because the sockaddr was bound with
        // port 0.
        ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        const wj_net_stream_request request = local.request(start_json(ntohs(sa.sin_port), no_reconnect()));
        wj_net_handle live = wj_net_start_preview(&request);
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(local.wait_status("network closed"));
        EXPECT_EQ(wj_net_stop_preview(live), 0);
        EXPECT_EQ(local.count("network closed"), 1);
        EXPECT_TRUE(log.contains("<--->start session error"));
        ::close(held);
    }
}

TEST_F(StreamClient, AConnectThatHangsTimesOutAndIsTriedAgain)
{
    const StreamLog log;
    // A 200 ms connect time-out with a 20 ms reconnect delay lets two failed attempts fit in the
    // 20000 wait.
    wj_timing().stream_connect_timeout_ms = 200;
    wj_timing().stream_reconnect_delay_ms = 20;
    // A listener whose accept queue is full drops every further SYN: the
    // connect hangs.
    wjfake::LoopbackListener full;
    std::vector<int> fillers;
    for (int i = 0; i < 80; ++i) {
        // The 80 filler connects are non-blocking, so filling the queue never blocks the test.
        // They are closed only at the end, so the queue stays full throughout.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(full.port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        fillers.push_back(fd);
    }
    const wj_net_stream_request request = sink.request(start_json(full.port()));  // reconnects
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    // Two closes prove the first hung connect timed out and the reconnect attempt also ended.
    ASSERT_TRUE(sink.wait_status("network closed", 2, 20000));
    // At least two "start open stream" statuses show a second attempt really began after the
    // time-out.
    EXPECT_GE(sink.count("start open stream"), 2);  // the second attempt began
    EXPECT_TRUE(log.contains("<stop_in_loop>, message:handle_async_timer time_out"));
    EXPECT_TRUE(log.contains("<handle_reconnect>"));
    EXPECT_EQ(wj_net_stop_preview(live), 0);
    for (int fd : fillers)
        ::close(fd);
}

TEST_F(StreamClient, AStopDuringTheFullReconnectDelayEndsIt)
{
    const StreamLog log;
    // Without the shortened delay the client waits its full reconnect delay, so the stop lands
    // inside that wait.
    const wj_net_stream_request request = sink.request(start_json(device.port()));  // reconnects after 5 s
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(1));
    conn->close();
    ASSERT_TRUE(sink.wait_status("network closed"));
    // The handler that reported the close goes on to start the wait; once
    // the io thread ran something after it, the wait is pending.
    ASSERT_TRUE(static_cast<wj::base_client_wrapper*>(live)->client()->io().sync([] {}));
    // The stop must return 0 while the reconnect wait is pending.
    EXPECT_EQ(wjnet_test::bounded([live] { return wj_net_stop_preview(live); }), 0);
    // Either log text counts, depending on whether the stop reached the timer itself or its
    // handler.
    EXPECT_TRUE(log.contains("reconnect timer stopped") || log.contains("handle_reconnect canceled"));
    // No new connection within 200 ms: the cancelled wait never reconnected.
    EXPECT_FALSE(device.accept(200)->ok());
    EXPECT_EQ(sink.count("network closed"), 1);
}

TEST_F(StreamClient, StopSyncReturnsOnAStoppedPool)
{
    // The pool is shut down first, so the start has no running pool behind it.
    ASSERT_EQ(wj_net_uninit(), 0);
    const wj_net_stream_request request = sink.request(start_json(device.port(), no_reconnect()));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    // The stop on a stopped pool must still return, with 0 and one close.
    EXPECT_EQ(wjnet_test::bounded([live] { return wj_net_stop_preview(live); }), 0);
    EXPECT_EQ(sink.count("network closed"), 1);
    // The pool is restarted so that the start waiting for it can run and find the stop already
    // done.
    ASSERT_EQ(wj_net_init(), 0);
    // The start that waited for the pool finds the stop and does nothing.
    auto conn = device.accept(300);
    EXPECT_FALSE(conn->ok());
}

TEST_F(StreamClient, StopSyncOnTheClientsOwnThreadStopsAsynchronously)
{
    const wj_net_stream_request request = sink.request(start_json(device.port(), no_reconnect()));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    // The test keeps its own reference to the client to call stop_sync from inside a callback.
    std::shared_ptr<wj::stream_client> client = static_cast<wj::base_client_wrapper*>(live)->client();
    std::atomic<bool> returned{false};
    // The hook runs inside the sink's callbacks, on the client's own thread. stop_sync there must
    // return instead of waiting on itself.
    sink.set_hook([&](const char*, int) {
        client->stop_sync("from its own thread");
        returned = true;
    });
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(1));
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('I', 1, 1000, 100)));
    ASSERT_TRUE(sink.wait_status("network closed"));
    EXPECT_TRUE(returned);
    // The hook is removed and the test's reference dropped before the stop, so the stop's own
    // close does not call stop_sync again.
    sink.set_hook(nullptr);
    client.reset();
    EXPECT_EQ(wj_net_stop_preview(live), 0);
    EXPECT_EQ(sink.count("network closed"), 1);
}

TEST_F(StreamClient, UpdateSessionInfoRefusesBadTextAndReplacesTheClient)
{
    const wj_net_stream_request request = sink.request(start_json(device.port(), no_reconnect()));
    wj_net_handle live = wj_net_start_preview(&request);
    ASSERT_NE(live, nullptr);
    auto conn = device.accept();
    ASSERT_TRUE(conn->open_session(1));
    // Invalid text and over-deep JSON are both refused with -3, leaving the running client
    // untouched.
    EXPECT_EQ(wj_net_update_session_info(live, "not json"), -3);
    EXPECT_EQ(wj_net_update_session_info(live, nested_json(1000).c_str()), -3);
    EXPECT_EQ(wj_net_update_session_info(nullptr, "{}"), -5);
    const Bytes frame = wjfake::make_frame('I', 1, 1000, 100);
    // After the refusals the first connection must still deliver frames.
    ASSERT_TRUE(conn->send_frame(frame));  // the old client still streams
    ASSERT_TRUE(sink.wait_frames(1));

    Json::Value update(Json::objectValue);
    update["id"] = "key-2";
    update["ip"] = "127.0.0.1";
    update["media port"] = device.port();
    // A valid update replaces the client: the old connection closes and a new one connects to the
    // "media port" given.
    EXPECT_EQ(wj_net_update_session_info(live, wjfake::json_text(update).c_str()), 0);
    EXPECT_TRUE(wjfake::wait_closed(conn->fd(), 10000));
    auto fresh = device.accept();
    StreamMessage hello;
    ASSERT_TRUE(fresh->read_message(hello)) << fresh->error();
    EXPECT_EQ(hello.head["key_id"].asString(), "key-2");  // the ids were cleared
    ASSERT_TRUE(fresh->reply_handshake());
    ASSERT_TRUE(fresh->read_message(hello));
    EXPECT_EQ(hello.body["stream_mode"].asString(), "Mainstream");  // kept from the start
    EXPECT_EQ(wj_net_stop_preview(live), 0);
}

TEST_F(StreamClient, StartRefusals)
{
    EXPECT_EQ(wj_net_start_preview(nullptr), nullptr);
    // A request with only the JSON text and every other field null.
    wj_net_stream_request no_data{"{}", nullptr, nullptr, nullptr};
    EXPECT_EQ(wj_net_start_preview(&no_data), nullptr);
    const wj_net_stream_request bad = sink.request("{not json");
    EXPECT_EQ(wj_net_start_preview(&bad), nullptr);
    EXPECT_EQ(wj_net_start_talk_to_device(&bad), nullptr);
    // The 1000-deep text is kept in a named string while the request made from it is used.
    const std::string nested = nested_json(1000);
    const wj_net_stream_request deep = sink.request(nested);
    EXPECT_EQ(wj_net_start_preview(&deep), nullptr);
    // Device search is refused with -1 here.
    EXPECT_EQ(wj_net_search_device(), -1);
}

}  // namespace
