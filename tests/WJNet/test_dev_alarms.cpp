// The alarm streams against the fake devices: the private stream (packets
// and frame envelopes), the HTTP-API polls with every kind of answer, the
// alarm-parameter session with its heartbeats, texts both ways, and the
// pauses after failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "service/AlarmRules.h"
#include "FakeBinaryDevice.h"
#include "FakeBytes.h"
#include "FakeHttpDevice.h"
#include "FakeStreamDevice.h"
#include "NetStartedTest.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "ServiceTestUtil.h"
#include "UnendingReplyUtil.h"
#include "WJNet.h"
#include "WJTiming.h"

using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;
using wjfake::FakeHttpDevice;
using wjfake::FakeStreamDevice;
using wjfake::HttpReply;
using wjfake::ScriptedReply;
using wjfake::StreamConnection;
using wjfake::StreamFrameSpec;
using wjnet_test::CodeLog;
using wjnet_test::kSessionId;
using wjnet_test::logged_in_device;
using Bytes = std::vector<uint8_t>;
using namespace wj::alarm;
using Clock = std::chrono::steady_clock;

namespace {

struct AlarmLog {
    CodeLog statuses;
    CodeLog data;  // code: kind (HTTP) or 0; bytes: the data; value: first byte of extra (stream)
    bool stream = true;
};

void on_info(const void* data, unsigned length, const void* extra, void* user)
{
    auto* log = static_cast<AlarmLog*>(user);
    const auto* d = static_cast<const uint8_t*>(data);
    if (log->stream) {
        const auto* e = static_cast<const uint8_t*>(extra);
        log->data.add(0, e[0] | (e[1] << 8) | (e[2] << 16) | (e[3] << 24), Bytes(d, d + length));
    } else {
        log->data.add(*static_cast<const uint32_t*>(extra), 0, Bytes(d, d + length));
    }
}

void on_param(const void* body, unsigned length, void* user)
{
    const auto* d = static_cast<const uint8_t*>(body);
    static_cast<AlarmLog*>(user)->data.add(0, 0, Bytes(d, d + length));
}

void on_status(unsigned code, void* user) { static_cast<AlarmLog*>(user)->statuses.add(code); }

// The block of either service, reporting into log.
WJNetAlarmInfoParam alarm_param(AlarmLog& log, bool parameters)
{
    WJNetAlarmInfoParam p{};
    if (parameters)
        p.data_callback.param = on_param;
    else
        p.data_callback.info = on_info;
    p.status_callback = on_status;
    p.user = &log;
    return p;
}

Bytes frame(char type, uint32_t no, std::size_t payload, uint16_t width = 1920, uint16_t height = 1080)
{
    StreamFrameSpec s;
    s.type = type;
    s.number = no;
    s.width = width;
    s.height = height;
    s.payload = wjnet_test::random_bytes(payload, no);
    return wjfake::make_stream_frame(s);
}


class DevAlarms : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wj_timing().alarm_backoff_ms = 150;
        wj_timing().alarm_retry_ms = 150;
    }
};

}  // namespace

TEST(AlarmRules, BodiesPiecesAndAnswers)
{
    EXPECT_EQ(stream_request(kSessionId), (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
    const Bytes p = param_request(kSessionId);
    ASSERT_EQ(p.size(), 264u);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{8, 1, 0, 0, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Bytes(p.begin() + 8, p.end()), Bytes(256, 0));

    const struct {
        bool p2p;
        std::size_t total;
        std::size_t piece;
    } pieces[] = {{true, 102401, 1024}, {true, 102400, 0}, {false, 500000, 0}, {true, 16, 0}};
    for (const auto& r : pieces)
        EXPECT_EQ(piece_size(r.p2p, r.total), r.piece) << r.p2p << " " << r.total;

    // Receive failures shrink the budget, in packets only when not a
    // time-out; stops, logouts and polling passes never do.
    const struct {
        bool receive_failed;
        bool whole;
        recv_fail why;
        bool counts;
    } ends[] = {
        {true, true, recv_fail::timed_out, true},   {true, true, recv_fail::closed, true},
        {true, false, recv_fail::timed_out, false}, {true, false, recv_fail::closed, true},
        {true, false, recv_fail::error, true},      {true, false, recv_fail::none, true},
        {false, true, recv_fail::none, false},      {false, false, recv_fail::none, false},
    };
    for (const auto& e : ends)
        EXPECT_EQ(counts_against_budget(e.receive_failed, e.whole, e.why), e.counts)
            << e.receive_failed << e.whole << static_cast<int>(e.why);

    const struct {
        const char* answer;
        bool go_on;
        uint32_t kind;
    } answers[] = {
        {R"({"result":"success","data":{"FaceInfo":[{"Id":3}]}})", true, kFace},
        {R"({"data":{"SnapedObjInfo":{"Type":"car"}}})", true, kSnapped},
        {R"({"data":{"FaceInfo":{"a":1},"SnapedObjInfo":{"b":2}}})", true, kFace},
        {R"({"data":{"FaceInfo":null,"SnapedObjInfo":{"b":2}}})", true, kSnapped},
        {R"({"data":{"Other":1}})", true, 0},
        {R"({"data":{}})", true, 0},
        {R"({"data":[1,2]})", true, 0},
        {R"({"data":null})", false, 0},
        {R"({"result":"success"})", false, 0},
        {R"([1,2])", false, 0},
        {"not json", false, 0},
        {"", false, 0},
    };
    for (const auto& a : answers) {
        uint32_t kind = 99;
        std::string text;
        EXPECT_EQ(read_answer(a.answer, kind, text), a.go_on) << a.answer;
        EXPECT_EQ(kind, a.kind) << a.answer;
        if (kind) {
            Json::Value got, whole;
            ASSERT_TRUE(Json::Reader().parse(text, got));
            ASSERT_TRUE(Json::Reader().parse(a.answer, whole));
            EXPECT_EQ(got, whole["data"]);
        }
    }
}

TEST_F(DevAlarms, StartsNeedADataCallback)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port());
    WJNetAlarmInfoParam p{};
    EXPECT_EQ(WJNetStartAlarmRequestInfo(dev.get(), &p), nullptr);
    EXPECT_EQ(WJNetStartAlarmParamInfo(dev.get(), &p), nullptr);
    p.data_callback.info = on_info;
    EXPECT_EQ(WJNetStartAlarmRequestInfo(nullptr, &p), nullptr);
    EXPECT_EQ(WJNetStartAlarmRequestInfo(dev.get(), nullptr), nullptr);
    EXPECT_EQ(WJNetStartAlarmParamInfo(nullptr, &p), nullptr);
    WJNetSendAlarmParamJson(nullptr, nullptr);
    EXPECT_EQ(fake.connections(), 0);
}

// 'I' frames longer than their head are alarms (packets or envelopes);
// a closed stream is opened again after the back-off. Envelopes come in
// protection mode 4 as the session reports it: the digest request type 4
// (with the socket's key exchange), the message protection mode left 0.
TEST_F(DevAlarms, PrivateStreamDeliversAlarmFramesAndReopensAfterAPause)
{
    for (uint8_t mode : {uint8_t(0), uint8_t(4)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const Bytes alarm1 = frame('I', 1, 3000, 1280, 720), alarm2 = frame('I', 4, 100);
        FakeBinaryConfig cfg;
        cfg.demand_mode = mode;
        FakeStreamDevice fake(cfg, {71});
        fake.set_script([&](StreamConnection& c) {
            c.answer(0);
            auto send = [&](const Bytes& f, uint32_t id) {
                return mode == 4 ? c.send_envelope(f, false) : c.send_frame(f, id);
            };
            send(frame('P', 2, 500), 1);
            send(frame('I', 3, 0), 2);  // exactly 40 bytes: nothing
            send(alarm1, 3);
            send(alarm2, 4);
        });
        auto dev = wjsvc_test::logged_in_device(fake.port(), "media", mode);
        AlarmLog log;
        WJNetAlarmInfoParam p = alarm_param(log, false);
        void* h = WJNetStartAlarmRequestInfo(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(log.data.wait_count(2));
        fake.stream(0)->close();
        ASSERT_TRUE(log.statuses.wait_count(3)) << "open, closed, open again";
        WJNetStopAlarmRequestInfo(&h);
        EXPECT_EQ(h, nullptr);
        const auto st = log.statuses.all();
        EXPECT_EQ(st[0].code, kOpen);
        EXPECT_EQ(st[1].code, kClosed);
        EXPECT_EQ(st[2].code, kOpen);
        // The event wait rounds to the millisecond.
        EXPECT_GE(st[2].at - st[1].at, std::chrono::milliseconds(149)) << "the back-off after a closed stream";
        const auto data = log.data.all();
        ASSERT_GE(data.size(), 2u);
        EXPECT_EQ(data[0].bytes, Bytes(alarm1.begin() + 40, alarm1.end()));
        EXPECT_EQ(data[0].value, 1280u | (720u << 16)) << "extra: width and height of the head";
        EXPECT_EQ(data[1].bytes, Bytes(alarm2.begin() + 40, alarm2.end()));
        const auto requests = fake.open_requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].body, stream_request(kSessionId));
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(DevAlarms, ARefusedStreamIsAskedAgainAfterTheRetryPause)
{
    FakeStreamDevice fake({}, {71});
    fake.set_open_status(50);
    auto dev = logged_in_device(fake.port());
    AlarmLog log;
    WJNetAlarmInfoParam p = alarm_param(log, false);
    void* h = WJNetStartAlarmRequestInfo(dev.get(), &p);
    ASSERT_TRUE(fake.wait_open_requests(3));
    WJNetStopAlarmRequestInfo(&h);
    EXPECT_TRUE(log.statuses.all().empty()) << "a refused stream never opened";
    const auto r = fake.open_requests();
    EXPECT_GE(r[1].received - r[0].received, std::chrono::milliseconds(149));
}

// Polls of the HTTP API: face and snapped-object answers are handed over,
// an answer with neither keeps the polling going, a failed answer ends the
// pass and a new one starts after the back-off.
TEST_F(DevAlarms, HttpPollsHandOverEachKindOfAnswer)
{
    auto json = [](const std::string& body) {
        HttpReply r;
        r.body = body;
        r.fields = {{"Content-Type", "application/json"}};
        return r;
    };
    HttpReply failed;
    failed.status = 500;
    FakeHttpDevice web;
    const std::string face = R"({"result":"success","data":{"FaceInfo":[{"Id":7}],"Time":1}})";
    const std::string snapped = R"({"result":"success","data":{"SnapedObjInfo":[{"Type":"car"}]}})";
    web.on_process_alarm({json(face), json(R"({"data":{"Other":2}})"), json(snapped), failed,
                          json(R"({"data":null})"), json(face)});
    auto dev = logged_in_device(web.port(), "http");
    AlarmLog log;
    log.stream = false;
    WJNetAlarmInfoParam p = alarm_param(log, false);
    void* h = WJNetStartAlarmRequestInfo(dev.get(), &p);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(log.data.wait_count(3));
    ASSERT_TRUE(web.wait_for_requests(7)) << "the last poll waits for an answer";
    WJNetStopAlarmRequestInfo(&h);
    EXPECT_EQ(h, nullptr);
    const auto data = log.data.all();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].code, kFace);
    EXPECT_EQ(data[1].code, kSnapped);
    EXPECT_EQ(data[2].code, kFace);
    Json::Value got, want;
    ASSERT_TRUE(Json::Reader().parse(std::string(data[0].bytes.begin(), data[0].bytes.end()), got));
    ASSERT_TRUE(Json::Reader().parse(face, want));
    EXPECT_EQ(got, want["data"]);
    // Passes: face, other, snapped, 500 | null | face, (unanswered).
    const auto st = log.statuses.all();
    ASSERT_GE(st.size(), 5u);
    const std::vector<unsigned> first5 = {st[0].code, st[1].code, st[2].code, st[3].code, st[4].code};
    EXPECT_EQ(first5, (std::vector<unsigned>{kOpen, kClosed, kOpen, kClosed, kOpen}));
    EXPECT_GE(st[2].at - st[1].at, std::chrono::milliseconds(149)) << "the back-off after a failed poll";
    EXPECT_EQ(web.alarm_errors(), 0);
    for (const auto& r : web.requests()) {
        EXPECT_EQ(r.field("cookie"), "sid=7");
        EXPECT_EQ(r.field("x-csrftoken"), "tok7");
    }
}

// A poll whose answer never ends, or comes just above the fair rate for
// longer than the whole bound of a blocking request, fails within the
// limits: the pass is closed and nothing is handed over.
TEST_F(DevAlarms, APollWhoseAnswerNeverEndsFails)
{
    wjnet_test::blocking_request_limits();
    const std::vector<wjnet_test::UnendingReply> rows =
        wjnet_test::blocking_unending_replies(R"({"result":"success","data":{"FaceInfo":[{"Id":7}],"Time":1}})");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHttpDevice web;
        web.on_process_alarm({r.reply});
        auto dev = logged_in_device(web.port(), "http");
        AlarmLog log;
        log.stream = false;
        WJNetAlarmInfoParam p = alarm_param(log, false);
        wj::http_pipe_buffer_peak_reset();
        void* h = WJNetStartAlarmRequestInfo(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(log.statuses.wait_code(kClosed));
        WJNetStopAlarmRequestInfo(&h);
        EXPECT_EQ(log.data.size(), 0u);
        EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
        EXPECT_EQ(web.alarm_errors(), 0);
    }
}

// A device reached by its ID through the local P2P service: the HTTPS
// polls pin the key under the ID, never under the tunnel's local address.
TEST_F(DevAlarms, HttpsPollsOfADeviceFoundByIdPinTheId)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    FakeHttpDevice web(o);
    ASSERT_TRUE(web.ok());
    HttpReply face;
    face.body = R"({"result":"success","data":{"FaceInfo":[{"Id":7}]}})";
    web.on_process_alarm({face});
    auto dev = wjnet_test::logged_in_by_id(web.port(), "https", "DEVID42");
    AlarmLog log;
    log.stream = false;
    WJNetAlarmInfoParam p = alarm_param(log, false);
    void* h = WJNetStartAlarmRequestInfo(dev.get(), &p);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(log.data.wait_count(1));
    WJNetStopAlarmRequestInfo(&h);
    EXPECT_EQ(web.alarm_errors(), 0);
    wj::tls_pins::flush();
    const std::string pins = wjnet_test::read_file(pin_file());
    EXPECT_NE(pins.find("id:DEVID42\t"), std::string::npos) << pins;
    EXPECT_EQ(pins.find("addr:127.0.0.1:"), std::string::npos) << pins;
}

// The parameter session: texts both ways (a long one intact), heartbeats
// at their spacing, the session ended after four unanswered heartbeats and
// opened again; texts while not connected are dropped.
TEST_F(DevAlarms, ParameterSessionTextsHeartbeatsAndSilence)
{
    wj_timing().alarm_heartbeat_ms = 60;
    wj_timing().alarm_param_recv_ms = 40;
    FakeBinaryConfig cfg;
    cfg.silent = {kCmdHeartbeat, kCmdParam};
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port(), "media", 1);
    AlarmLog log;
    WJNetAlarmInfoParam p = alarm_param(log, true);
    const Clock::time_point started = Clock::now();
    void* h = WJNetStartAlarmParamInfo(dev.get(), &p);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(log.statuses.wait_code(kOpen));
    const auto first = fake.messages();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].main, kCmdParamSession);
    EXPECT_EQ(first[0].body, param_request(kSessionId));

    // The device's parameters reach the callback.
    ASSERT_TRUE(fake.send_message(kCmdParam, 0, 0, {'{', '}'}, 9));
    ASSERT_TRUE(log.data.wait_count(1));
    EXPECT_EQ(log.data.all()[0].bytes, (Bytes{'{', '}'}));

    // Texts to the device, one far longer than a message body area.
    const std::string small = R"({"cmd":"get"})";
    std::string large(200000, 'x');
    large.front() = '"';
    large.back() = '"';
    for (const std::string* t : {&small, static_cast<const std::string*>(&large)}) {
        WJNetAlarmParamJsonInfo info{t->c_str(), static_cast<int>(t->size())};
        WJNetSendAlarmParamJson(h, &info);
    }
    WJNetAlarmParamJsonInfo empty{small.c_str(), 0};
    WJNetSendAlarmParamJson(h, &empty);
    ASSERT_TRUE(fake.wait_messages(1, wjkit::kEventLimitMs));
    ASSERT_TRUE(wjnet_test::wait_until(
        [&] {
            int n = 0;
            for (const auto& m : fake.messages())
                n += m.main == kCmdParam;
            return n == 2;
        },
        wjkit::kEventLimitMs));

    // Silence: heartbeats keep coming until four went unanswered, then the
    // session ends and a new one opens.
    ASSERT_TRUE(log.statuses.wait_count(3));
    WJNetStopAlarmParamInfo(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(log.statuses.codes()[1], kClosed);
    EXPECT_EQ(log.statuses.codes()[2], kOpen);

    const auto all = fake.messages();
    std::vector<BinaryMessage> texts, beats, all_beats;
    int sessions = 0;
    for (const auto& m : all) {
        if (m.main == kCmdParamSession)
            ++sessions;
        if (m.main == kCmdHeartbeat)
            all_beats.push_back(m);
        if (sessions == 1 && m.main == kCmdHeartbeat)
            beats.push_back(m);
        if (m.main == kCmdParam)
            texts.push_back(m);
        if (m.main == kCmdParam || m.main == kCmdHeartbeat) {
            EXPECT_EQ(m.wire_mode, 1) << "the login's protection";
            EXPECT_TRUE(m.body.size() == 0 || m.main == kCmdParam);
        }
    }
    EXPECT_GE(sessions, 2);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(std::string(texts[0].body.begin(), texts[0].body.end()), small);
    EXPECT_EQ(std::string(texts[1].body.begin(), texts[1].body.end()), large);
    ASSERT_GE(beats.size(), 4u) << "four unanswered heartbeats before the session ended";
    // Never more often than the setting: the k-th heartbeat (from 1) was
    // queued at least k periods after the start (a send may be held up by a
    // long text, so arrivals are compared with the start, not each other).
    for (std::size_t k = 0; k < all_beats.size(); ++k)
        EXPECT_GE(all_beats[k].received - started, std::chrono::milliseconds(60 * (k + 1) - 1)) << k;
    EXPECT_EQ(fake.errors(), 0);
}

// The session's receive tick (the silence check) is short, the device
// slow to answer the open request (as on a busy machine): the open reply is
// waited for with a time-out of its own, so the first request opens the
// session.
TEST_F(DevAlarms, ASlowAnswerOpensTheParameterSessionDespiteAShortReceiveTick)
{
    wj_timing().alarm_param_recv_ms = 40;
    FakeBinaryDevice fake;
    fake.set_responder([](const BinaryMessage& m, std::vector<ScriptedReply>& replies) {
        if (m.main != kCmdParamSession)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        replies.push_back({});
        return true;
    });
    auto dev = logged_in_device(fake.port());
    AlarmLog log;
    WJNetAlarmInfoParam p = alarm_param(log, true);
    void* h = WJNetStartAlarmParamInfo(dev.get(), &p);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.statuses.wait_code(kOpen));
    WJNetStopAlarmParamInfo(&h);
    int opens = 0;
    for (const auto& m : fake.messages())
        opens += m.main == kCmdParamSession;
    EXPECT_EQ(opens, 1) << "the first request opened the session";
    const auto codes = log.statuses.codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), kOpen);
}

TEST_F(DevAlarms, ARefusedParameterSessionDropsTextsAndIsAskedAgain)
{
    FakeBinaryDevice fake;
    fake.set_responder([](const BinaryMessage&, std::vector<ScriptedReply>& replies) {
        replies.push_back({-1, -1, 5, {}});
        return true;
    });
    auto dev = logged_in_device(fake.port());
    AlarmLog log;
    WJNetAlarmInfoParam p = alarm_param(log, true);
    void* h = WJNetStartAlarmParamInfo(dev.get(), &p);
    ASSERT_TRUE(fake.wait_messages(1));
    const std::string t = "{}";
    WJNetAlarmParamJsonInfo info{t.c_str(), 2};
    WJNetSendAlarmParamJson(h, &info);
    ASSERT_TRUE(fake.wait_messages(2));
    WJNetStopAlarmParamInfo(&h);
    for (const auto& m : fake.messages())
        EXPECT_EQ(m.main, kCmdParamSession);
    EXPECT_TRUE(log.statuses.all().empty());
}
