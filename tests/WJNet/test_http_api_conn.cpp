// The HTTP-API connection against the fake HTTP(S) device: the login stages,
// authorisation, the heart-beat stream, the event check, failures and the
// logout; and its pure pieces (login body, event-check body, cookie).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FakeHttpDevice.h"
#include "NetStartedTest.h"
#include "UnendingReplyUtil.h"
#include "WJTiming.h"
#include "HttpAPI/conn_http_or_https.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "Recorder.h"
#include "WaitLimit.h"

using namespace WJNetNS;
using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjfake::HttpRequestRecord;

namespace {

// Records what the connection reports; accepts every 200 reply unless told
// otherwise.
class RecordingReporter : public http_conn_reporter {
public:
    struct report {
        bool failure;  // status 3
        int status;
        uint32_t stage;
        std::string message;
        std::string cookie;
        std::string token;
        std::string body;  // of the reply
    };
    void LoginStatusFunc(unsigned code, const boost::system::error_code&, const char* message,
                         const void*) override
    {
        add({true, static_cast<int>(code), 0, message ? message : "", "", "", ""});
    }
    bool LoginStatusFunc(int status, const std::string& body, conn_stage stage, const std::string& cookie,
                         const std::string& token, bool&) override
    {
        add({false, status, stage, "", cookie, token, body});
        return status == 200 && !going;
    }
    bool Going() const override { return going; }
    std::atomic<bool> going{false};  // the session is being stopped
    bool wait_failure(int ms = wjkit::kEventLimitMs)
    {
        return m_reports.wait([](const std::vector<report>& r) { return !r.empty() && r.back().failure; }, ms);
    }
    void clear() { m_reports.clear(); }
    std::vector<report> reports() { return m_reports.snapshot(); }

private:
    void add(const report& r) { m_reports.push(r); }
    wjkit::Recorder<report> m_reports;
};

std::size_t count_target(const std::vector<HttpRequestRecord>& reqs, const std::string& target)
{
    std::size_t n = 0;
    for (const auto& r : reqs)
        n += r.target == target;
    return n;
}

// The device and channel information of script_login's device.
const char kDeviceInfo[] = "{\"data\":{\"dev_type\":1,\"channel_num\":1}}";
const char kChannelInfo[] = "{\"data\":{\"channel_param\":{\"items\":[{\"channel\":\"Door\"}]}}}";

// A device that logs in: every stage answers 200 with JSON, the login with
// a cookie (with attributes) and a token.
void script_login(FakeHttpDevice& dev, bool keep_alive = true)
{
    auto json = [keep_alive](const std::string& body) {
        return [body, keep_alive](const HttpRequestRecord&) {
            HttpReply r;
            r.body = body;
            r.keep_alive = keep_alive;
            return r;
        };
    };
    dev.on("/API/Login/Range", json("{\"data\":{\"http_api_version\":\"1.0\"}}"));
    dev.on("/API/Web/Login", [keep_alive](const HttpRequestRecord&) {
        HttpReply r;
        r.body = "{}";
        r.keep_alive = keep_alive;
        r.fields = {{"Set-Cookie", "session=abc123; path=/; HttpOnly"}, {"X-csrftoken", "tok456"}};
        return r;
    });
    dev.on("/API/Login/DeviceInfo/Get", json(kDeviceInfo));
    dev.on("/API/Login/ChannelInfo/Get", json(kChannelInfo));
    dev.on("/API/Login/Heartbeat", json("{}"));
    dev.on("/API/Event/Check",
           json("{\"result\":\"success\",\"data\":{\"reader_id\":5,\"sequence\":9,\"lap_number\":2}}"));
}

// The device holds each event check while nothing happens.
void hold_event_checks(FakeHttpDevice& dev)
{
    dev.on("/API/Event/Check", [](const HttpRequestRecord&) {
        HttpReply held;
        held.action = HttpReply::withhold;
        return held;
    });
}

class HttpApiConn : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        // Heart beats and reads shortened; steps stay far above the normal case.
        wj_timing().http_api_heart_beat_ms = 50;
    }
    void TearDown() override
    {
        if (m_conn)
            stop();
        NetStartedTest::TearDown();
    }
    // The reports but the heart beats', none a failure, the first four the
    // login's stages in turn.
    void login_stages(std::vector<RecordingReporter::report>& reports)
    {
        for (const auto& r : m_reporter.reports()) {
            EXPECT_FALSE(r.failure) << r.message;
            if (!r.failure && r.stage != stage_heart_beat)
                reports.push_back(r);
        }
        ASSERT_GE(reports.size(), 4u);
        for (uint32_t s = 1; s <= 4; ++s)
            EXPECT_EQ(reports[s - 1].stage, s);
    }
    // The io service of the connection (the pool hands its services out in
    // turn: each call of get_io_service may give another one, and so may
    // every client made meanwhile), taken at start.
    wj::io_service& io() { return *m_io; }
    void start(uint16_t port, bool tls, void (*edit)(session_param&) = nullptr)
    {
        m_io = &wj::io_service_pool::instance().get_io_service();
        session_param p;
        p.address = p.real_address = "127.0.0.1";
        p.port = p.real_port = port;
        p.user = "admin";
        p.password = "secret";
        p.protocol = tls ? "https" : "http";
        p.oem_name = "B09";
        if (edit)
            edit(p);
        m_conn = std::make_shared<conn_http_or_https>(&m_reporter, io(), tls);
        auto conn = m_conn;
        ASSERT_TRUE(io().sync([conn, p] { conn->start(p); }));
    }
    void stop()
    {
        auto conn = m_conn;
        io().sync([conn] { conn->stop(); });
        m_conn.reset();
    }

    // Logs in through a web server that closes every connection (keep-
    // alive off) and counts the heart beats over window_tenths tenths of
    // the heart-beat interval (tick_ms, 0: the setting's own) from the
    // first one: a heart beat at each tick at most (the first one, one per
    // tick, one at the window's edge), never one after another; each on a
    // new connection, and the login stays.
    void heart_beats_behind_a_closing_server(bool tls, unsigned tick_ms, unsigned window_tenths);

    RecordingReporter m_reporter;
    wj::io_service* m_io = nullptr;
    std::shared_ptr<conn_http_or_https> m_conn;
};

void HttpApiConn::heart_beats_behind_a_closing_server(bool tls, unsigned tick_ms, unsigned window_tenths)
{
    wj_timing_reset();
    if (tick_ms)
        wj_timing().http_api_heart_beat_ms = tick_ms;
    wj_timing().http_api_read_ms = wjkit::kEventLimitMs;
    const unsigned tick = wj_timing().http_api_heart_beat_ms.load();
    m_reporter.clear();
    FakeHttpDevice::Options o;
    o.tls = tls;
    FakeHttpDevice dev(o);
    ASSERT_TRUE(dev.ok());
    script_login(dev, false);  // every answer, the heart beats' too, closes its connection
    hold_event_checks(dev);
    const auto beats = [&] {
        std::vector<HttpRequestRecord> found;
        for (const auto& q : dev.requests())
            if (q.target == "/API/Login/Heartbeat")
                found.push_back(q);
        return found;
    };
    const auto failed = [&] {
        const auto reports = m_reporter.reports();
        return !reports.empty() && reports.back().failure;
    };
    start(dev.port(), tls);
    ASSERT_TRUE(wjnet_test::wait_until([&] { return failed() || !beats().empty(); }));
    const auto first = std::chrono::steady_clock::now();
    const unsigned window_ms = tick * window_tenths / 10;
    const std::size_t allowed = window_ms / tick + 2;
    // Ends early only when heart beats come faster than the ticks.
    wjnet_test::wait_until([&] { return failed() || beats().size() > allowed; }, static_cast<int>(window_ms));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first).count();
    const std::size_t counted = beats().size();
    EXPECT_LE(counted, static_cast<std::size_t>(elapsed) / tick + 2)
        << counted << " heart beats in " << elapsed << " ms at a tick of " << tick << " ms";
    // The timer's heart beat comes (a busy machine may make it late).
    EXPECT_TRUE(wjnet_test::wait_until([&] { return failed() || beats().size() >= 2; },
                                       wjkit::kEventLimitMs + static_cast<int>(tick)));
    stop();
    for (const auto& report : m_reporter.reports())
        EXPECT_FALSE(report.failure) << report.message;
    const auto all = beats();
    EXPECT_GE(all.size(), 2u);
    for (std::size_t i = 1; i < all.size() && i < 50; ++i)
        EXPECT_NE(all[i].connection, all[i - 1].connection) << "each heart beat on a new connection";
}

}  // namespace

TEST(HttpApiPieces, LoginBodyByOemName)
{
    struct row {
        const char* oem;
        const char* terminal;
        const char* expected_data;  // compact JSON of "data"
    } rows[] = {
        {"B09", "", "{\"oem_type\":116}"},
        {"B14", "", "{\"oem_type\":144}"},
        {"B25", "", "{\"oem_type\":148}"},
        {"B07", "", "{\"oem_type\":221}"},
        {"B52", "pc-1", "{\"oem_type\":313,\"remote_terminal_info\":\"pc-1\"}"},
        {"B29", "", "null"},
        {"default", "", "null"},
        {"default", "pc-2", "{\"remote_terminal_info\":\"pc-2\"}"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.oem) + "/" + r.terminal);
        session_param p;
        p.oem_name = r.oem;
        p.remote_terminal_info = r.terminal;
        const std::string body = http_login_body(p);
        EXPECT_NE(body.find('\t'), std::string::npos) << "the default writer indents with tabs";
        Json::Value v, expected;
        ASSERT_TRUE(wj::json_parse(body, v));
        ASSERT_TRUE(wj::json_parse(r.expected_data, expected));
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(v["data"], expected);
    }
}

TEST(HttpApiPieces, EventCheckBodyCarriesTheReaderPosition)
{
    const std::string start = "{\"version\":\"1.0\",\"data\":{}}";
    struct row {
        std::string reply;
        std::string expected;  // empty: unchanged
    } rows[] = {
        {"{\"data\":{\"x\":1,\"reader_id\":5,\"sequence\":9,\"lap_number\":2},\"result\":\"success\"}",
         "{\"version\":\"1.0\",\"data\":{\"reader_id\":5,\"sequence\":9,\"lap_number\":2,"
         "\"subscribe_record_sign\":true,\"subscribe_intelligence\":true}}"},
        // The last reader position counts.
        {"{\"a\":{\"reader_id\":1,\"sequence\":1,\"lap_number\":1},\"b\":{\"reader_id\":7,\"sequence\":8,"
         "\"lap_number\":3}}",
         "{\"version\":\"1.0\",\"data\":{\"reader_id\":7,\"sequence\":8,\"lap_number\":3,"
         "\"subscribe_record_sign\":true,\"subscribe_intelligence\":true}}"},
        {"{\"data\":{\"reader_id\":5,\"sequence\":9}}", ""},
        {"{\"data\":{\"lap_number\":2,\"reader_id\":5,\"sequence\":9}}", ""},
        {"reader_id\":5,\"sequence\":9,\"lap_number\":2}", ""},  // no quote before reader_id
        {"{\"reader_id\":5,\"sequence\":9,\"lap_number\":2", ""},  // no closing brace
        // A long member between would be cut into invalid JSON: kept as it was.
        {"{\"reader_id\":5,\"sequence\":9,\"pad\":\"" + std::string(300, 'x') + "\",\"lap_number\":2}", ""},
        // Pieces that are no plain run of members are refused.
        {"{\"reader_id\":5,\"sequence\":[9,\"lap_number\":2}", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.reply.substr(0, 80));
        const std::string next = next_event_check_body(start, r.reply);
        EXPECT_EQ(next, r.expected.empty() ? start : r.expected);
    }
}

TEST(HttpApiPieces, CookieNameAndValueOnly)
{
    EXPECT_EQ(cookie_pair("session=abc; path=/; HttpOnly"), "session=abc");
    EXPECT_EQ(cookie_pair(" session=abc "), "session=abc");
    EXPECT_EQ(cookie_pair("; path=/"), "");
    EXPECT_EQ(cookie_pair(""), "");
    EXPECT_STREQ(conn_stage_name(1), "stage_login_range");
    EXPECT_STREQ(conn_stage_name(6), "stage_heart_beat");
    EXPECT_STREQ(conn_stage_name(7), "stage_private_key");
    EXPECT_STREQ(conn_stage_name(0), "stage_unknown");
    EXPECT_STREQ(conn_stage_name(8), "stage_unknown");
}

TEST_F(HttpApiConn, LoginStagesHeartBeatsAndEventChecks)
{
    for (const bool keep_alive : {true, false}) {
        SCOPED_TRACE(keep_alive ? "keep-alive" : "a connection per request");
        m_reporter.clear();
        FakeHttpDevice dev;
        ASSERT_TRUE(dev.ok());
        script_login(dev, keep_alive);
        start(dev.port(), false);
        // Two event checks and two heart beats (the second from the timer).
        ASSERT_TRUE(wjnet_test::wait_until(
            [&] {
                const auto reqs = dev.requests();
                return count_target(reqs, "/API/Event/Check") >= 2 && count_target(reqs, "/API/Login/Heartbeat") >= 2;
            },
            20000));
        stop();
        const auto reqs = dev.requests();
        const char* order[] = {"/API/Login/Range", "/API/Web/Login", "/API/Login/DeviceInfo/Get",
                               "/API/Login/ChannelInfo/Get", "/API/Event/Check"};
        std::vector<HttpRequestRecord> main;
        for (const auto& r : reqs)
            if (r.target != "/API/Login/Heartbeat" && r.target != "/API/Web/Logout")
                main.push_back(r);
        ASSERT_GE(main.size(), 6u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(main[i].target, order[i]);
        for (const auto& r : reqs) {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.field("user-agent"), "Boost.Beast/266");
            EXPECT_EQ(r.field("content-type"), "application/json");
            EXPECT_EQ(r.field("host"), "127.0.0.1");
            EXPECT_EQ(r.field("content-length"), std::to_string(r.body.size()));
        }
        EXPECT_FALSE(main[0].has("cookie"));
        EXPECT_FALSE(main[1].has("cookie"));
        for (std::size_t i = 2; i < main.size(); ++i) {
            EXPECT_EQ(main[i].field("cookie"), "session=abc123") << "only the name and value go back";
            EXPECT_EQ(main[i].field("x-csrftoken"), "tok456");
        }
        Json::Value login;
        ASSERT_TRUE(wj::json_parse(main[1].body, login));
        EXPECT_EQ(login["data"]["oem_type"].asInt(), 116);
        EXPECT_EQ(main[4].body, "{\"version\":\"1.0\",\"data\":{}}");
        EXPECT_EQ(main[5].body, "{\"version\":\"1.0\",\"data\":{\"reader_id\":5,\"sequence\":9,\"lap_number\":2,"
                                "\"subscribe_record_sign\":true,\"subscribe_intelligence\":true}}");
        for (const auto& r : reqs)
            if (r.target == "/API/Login/Heartbeat") {
                EXPECT_EQ(r.body, "{\"data\":{\"keep_alive\":true}}");
                EXPECT_EQ(r.field("cookie"), "session=abc123");
            }
        if (keep_alive) {
            EXPECT_EQ(main[0].connection, main[4].connection) << "one main stream while replies keep it";
        } else {
            for (std::size_t i = 1; i < main.size(); ++i)
                EXPECT_NE(main[i].connection, main[i - 1].connection) << "each request on a new connection";
        }
        // The session saw each login stage with its number, the cookie and token from the login on.
        std::vector<RecordingReporter::report> reports;
        for (const auto& r : m_reporter.reports())
            if (r.stage != stage_heart_beat)
                reports.push_back(r);
        ASSERT_GE(reports.size(), 5u);
        for (uint32_t stage = 1; stage <= 4; ++stage)
            EXPECT_EQ(reports[stage - 1].stage, stage);
        EXPECT_EQ(reports[1].cookie, "session=abc123");
        EXPECT_EQ(reports[1].token, "tok456");
        for (const auto& r : reports)
            EXPECT_FALSE(r.failure) << r.message;
    }
}

// A device that answers a login stage twice: the second answer is not
// taken for the next stage's, which goes out on a new connection, and the
// login completes, over HTTP and HTTPS. Before, the login stage read the
// second answer to the login range (no cookie) and the login failed.
TEST_F(HttpApiConn, AStageAnsweredTwiceIsNotTheNextStagesAnswer)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        m_reporter.clear();
        FakeHttpDevice::Options o;
        o.tls = tls;
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        script_login(dev);
        dev.on("/API/Login/Range", [](const HttpRequestRecord&) {
            const std::string body = "{\"data\":{\"http_api_version\":\"1.0\"}}";
            const std::string range =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            HttpReply r;
            r.raw = range + range;
            r.unending = " ";
            r.unending_bytes = 0;  // then silence: the connection is not read on
            return r;
        });
        start(dev.port(), tls);
        ASSERT_TRUE(dev.wait_for_requests(5)) << "the login stages";
        ASSERT_TRUE(wjnet_test::wait_until(
            [&] { return count_target(dev.requests(), "/API/Event/Check") >= 1; }));
        stop();
        std::vector<RecordingReporter::report> reports;
        for (const auto& r : m_reporter.reports())
            if (r.stage != stage_heart_beat)
                reports.push_back(r);
        ASSERT_GE(reports.size(), 4u);
        for (uint32_t stage = 1; stage <= 4; ++stage)
            EXPECT_EQ(reports[stage - 1].stage, stage);
        EXPECT_EQ(reports[1].cookie, "session=abc123");
        for (const auto& r : reports)
            EXPECT_FALSE(r.failure) << r.message;
        const auto reqs = dev.requests();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].target, "/API/Web/Login");
        EXPECT_NE(reqs[1].connection, reqs[0].connection) << "a new connection after the second answer";
    }
}

// The heart beats of the device that went out on connections carrying
// one heart beat each, in the order they came.
std::vector<HttpRequestRecord> heart_beats_alone(const FakeHttpDevice& dev)
{
    std::map<int, int> per_connection;
    const auto reqs = dev.requests();
    for (const auto& q : reqs)
        per_connection[q.connection] += q.target == "/API/Login/Heartbeat";
    std::vector<HttpRequestRecord> alone;
    for (const auto& q : reqs)
        if (q.target == "/API/Login/Heartbeat" && per_connection[q.connection] == 1)
            alone.push_back(q);
    return alone;
}

// A device that answers a login stage twice, the second answer in the same
// write or late (once the next stage's request has come on the kept
// connection, where HTTP/1.1 cannot tell it from that stage's own): the
// next stage gets its own answer (a second answer that does not hold what
// the stage asks for is dropped and the stage asked again on a new
// connection), the login completes with the device's own device and
// channel information, and the device is one whose connections carry one
// request each: the heart beats go out each on a connection of its own.
// Over HTTP and HTTPS. Before, a late second answer to the device
// information was taken for the channel list, one to the login range for
// the login's (which failed), one to the channel information for the
// first event check's (the application got the channel list as an alarm,
// and every event after it one event check late), and the heart beats
// stayed on their kept connection.
TEST_F(HttpApiConn, ALoginStageAnsweredTwiceLeavesTheNextStagesTheirOwnAnswers)
{
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    const struct {
        const char* name;
        const char* target;  // the stage answered twice
        std::string answer;
    } stages[] = {
        {"the login range", "/API/Login/Range", "{\"data\":{\"http_api_version\":\"1.0\"}}"},
        {"the device information", "/API/Login/DeviceInfo/Get", kDeviceInfo},
        {"the channel information", "/API/Login/ChannelInfo/Get", kChannelInfo},
    };
    for (const auto& stage : stages) {
        for (const bool late : {false, true}) {
            for (const bool tls : {false, true}) {
                SCOPED_TRACE(std::string(stage.name) + (late ? ", late" : ", at once") + (tls ? ", HTTPS" : ", HTTP"));
                m_reporter.clear();
                FakeHttpDevice::Options o;
                o.tls = tls;
                o.identity = identity;
                FakeHttpDevice dev(o);
                ASSERT_TRUE(dev.ok());
                script_login(dev);
                const std::string answer = stage.answer;
                dev.on(stage.target, [answer, late](const HttpRequestRecord&) {
                    HttpReply r;
                    r.body = answer;
                    r.unasked = wjfake::fake_ok_answer(answer);
                    r.unasked_late_ms = late ? wjkit::kEventLimitMs : -1;
                    return r;
                });
                hold_event_checks(dev);
                start(dev.port(), tls);
                ASSERT_TRUE(wjnet_test::wait_until([&] {
                    const auto reports = m_reporter.reports();
                    return (!reports.empty() && reports.back().failure) || heart_beats_alone(dev).size() >= 3;
                })) << "heart beats each on a connection of its own";
                stop();
                std::vector<RecordingReporter::report> reports;
                ASSERT_NO_FATAL_FAILURE(login_stages(reports));
                EXPECT_EQ(reports[1].cookie, "session=abc123");
                EXPECT_EQ(reports[2].body, kDeviceInfo);
                EXPECT_EQ(reports[3].body, kChannelInfo) << "the channel list is the device's own";
                for (std::size_t i = 4; i < reports.size(); ++i)
                    EXPECT_NE(reports[i].body, kChannelInfo) << "the channel list taken for an event";
            }
        }
    }
}

// A login stage whose answer on the kept connection does not hold what the
// stage asks for (a device information without the device's type, a
// channel information without a channel list) is asked once more on a new
// connection, where the answer is taken as it comes: the login completes
// as before, the device's connections carrying one request each.
TEST_F(HttpApiConn, ALoginStageAnswerWithoutWhatItAsksForIsAskedOnceMoreOnANewConnection)
{
    FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    script_login(dev);
    dev.on_json("/API/Login/DeviceInfo/Get", "{\"data\":{}}");
    dev.on_json("/API/Login/ChannelInfo/Get", "{\"data\":{}}");
    hold_event_checks(dev);
    start(dev.port(), false);
    ASSERT_TRUE(wjnet_test::wait_until([&] {
        const auto reports = m_reporter.reports();
        return (!reports.empty() && reports.back().failure) || count_target(dev.requests(), "/API/Event/Check") >= 1;
    }));
    stop();
    std::vector<RecordingReporter::report> reports;
    ASSERT_NO_FATAL_FAILURE(login_stages(reports));
    std::vector<HttpRequestRecord> info;
    for (const auto& q : dev.requests())
        if (q.target == "/API/Login/DeviceInfo/Get" || q.target == "/API/Login/ChannelInfo/Get")
            info.push_back(q);
    ASSERT_EQ(info.size(), 3u) << "the device information twice, then the channel information";
    EXPECT_EQ(info[0].target, "/API/Login/DeviceInfo/Get");
    EXPECT_EQ(info[1].target, "/API/Login/DeviceInfo/Get");
    EXPECT_NE(info[1].connection, info[0].connection);
    EXPECT_EQ(info[2].target, "/API/Login/ChannelInfo/Get");
    EXPECT_NE(info[2].connection, info[1].connection);
}

// A device that answers a heart beat twice, the second answer in the same
// write or late (once the next heart beat has come on the kept connection,
// where HTTP/1.1 cannot tell it from that heart beat's own): the heart
// beats go out each on a connection of its own from then on, each getting
// its own answer, and so do the requests of an HTTP client to the device.
// Over HTTP and HTTPS. Before, the heart beats stayed on their kept
// connection, each taking the answer of the one before once a second
// answer came late.
TEST_F(HttpApiConn, AHeartBeatAnsweredTwiceLeavesTheNextHeartBeatsTheirOwnAnswers)
{
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    for (const bool late : {false, true}) {
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(std::string(late ? "late" : "at once") + (tls ? ", HTTPS" : ", HTTP"));
            m_reporter.clear();
            FakeHttpDevice::Options o;
            o.tls = tls;
            o.identity = identity;
            FakeHttpDevice dev(o);
            ASSERT_TRUE(dev.ok());
            script_login(dev);
            hold_event_checks(dev);
            // Each heart beat's answer names it by its number; the second
            // is answered twice, and so is every one after it in the late
            // case. The numbers of each connection's heart beats are kept.
            struct Beats {
                std::mutex mutex;
                int count = 0;
                std::map<int, std::vector<int>> of_connection;
            };
            auto beats = std::make_shared<Beats>();
            dev.on("/API/Login/Heartbeat", [beats, late](const HttpRequestRecord& q) {
                std::lock_guard<std::mutex> lock(beats->mutex);
                const int n = ++beats->count;
                beats->of_connection[q.connection].push_back(n);
                HttpReply r;
                r.body = "{\"beat\":" + std::to_string(n) + "}";
                if (n == 2 || (late && n > 2)) {
                    r.unasked = wjfake::fake_ok_answer(r.body);
                    r.unasked_late_ms = late ? wjkit::kEventLimitMs : -1;
                }
                return r;
            });
            // The numbers of the heart beats alone on their connections.
            const auto alone = [beats] {
                std::lock_guard<std::mutex> lock(beats->mutex);
                std::vector<int> numbers;
                for (const auto& c : beats->of_connection)
                    if (c.second.size() == 1)
                        numbers.push_back(c.second[0]);
                std::sort(numbers.begin(), numbers.end());
                return numbers;
            };
            dev.on_json("/API/Other", "{}");
            start(dev.port(), tls);
            ASSERT_TRUE(wjnet_test::wait_until([&] {
                const auto reports = m_reporter.reports();
                return (!reports.empty() && reports.back().failure) || alone().size() >= 4;
            })) << "heart beats each on a connection of its own";
            // Another client of the device: a connection a request.
            auto client = wj::http_client::create();
            wj::login_param login;
            login.ip = "127.0.0.1";
            login.port = dev.port();
            ASSERT_TRUE(client->set_login_param(login));
            for (int i = 0; i < 2; ++i) {
                wj::client_info info;
                info.target = "/API/Other";
                info.https = tls;
                const unsigned status = wjnet_test::bounded([&] {
                    unsigned got = 0;
                    client->post(info, [&](boost::system::error_code, boost::system::error_code,
                                           const wj::http_response& res) { got = res.result_int(); });
                    return got;
                });
                EXPECT_EQ(status, 200u);
            }
            client->stop();
            stop();
            std::set<int> client_connections;
            for (const auto& q : dev.requests())
                if (q.target == "/API/Other")
                    client_connections.insert(q.connection);
            EXPECT_EQ(client_connections.size(), 2u) << "each request of the client on a connection of its own";
            // From the first heart beat alone on its connection on, the
            // heart beats' answers are their own, in order.
            std::vector<int> answered;
            for (const auto& r : m_reporter.reports()) {
                EXPECT_FALSE(r.failure) << r.message;
                Json::Value v;
                if (!r.failure && r.stage == stage_heart_beat && wj::json_parse(r.body, v))
                    answered.push_back(v["beat"].asInt());
            }
            const std::vector<int> own = alone();
            ASSERT_FALSE(own.empty());
            const auto from = std::find(answered.begin(), answered.end(), own[0]);
            ASSERT_NE(from, answered.end()) << "the answer of heart beat " << own[0];
            const std::vector<int> after(from, answered.end());
            ASSERT_GE(after.size(), 2u);
            EXPECT_EQ(after, std::vector<int>(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(std::min(own.size(), after.size()))));
        }
    }
}

TEST_F(HttpApiConn, DigestAtTheFirstStageKeepsTheLoginRangeChecks)
{
    FakeHttpDevice::Options o;
    o.auth = FakeHttpDevice::Auth::digest_md5;
    o.session_cookie = "session=abc123";
    FakeHttpDevice dev(o);
    script_login(dev);
    start(dev.port(), false);
    ASSERT_TRUE(dev.wait_for_requests(6));
    const auto reqs = dev.requests();
    EXPECT_EQ(reqs[0].target, "/API/Login/Range");
    EXPECT_EQ(reqs[0].answered, 401u);
    // The login range is asked again with the answer, so its checks still run.
    EXPECT_EQ(reqs[1].target, "/API/Login/Range");
    EXPECT_TRUE(reqs[1].has("authorization"));
    EXPECT_NE(reqs[1].connection, reqs[0].connection) << "reconnected after the 401";
    EXPECT_EQ(reqs[1].answered, 200u);
    EXPECT_EQ(reqs[2].target, "/API/Web/Login");
    EXPECT_TRUE(reqs[2].has("authorization"));
    // Each answer is the request's own (RFC 7616 3.4.6: the fake refuses
    // another target's uri with 400), under one nonce, counted up.
    EXPECT_EQ(reqs[2].answered, 200u);
    std::map<std::string, std::string> range, login;
    ASSERT_TRUE(wjfake::fake_parse_auth_params(reqs[1].field("authorization").substr(7), range));
    ASSERT_TRUE(wjfake::fake_parse_auth_params(reqs[2].field("authorization").substr(7), login));
    EXPECT_EQ(range["uri"], "/API/Login/Range");
    EXPECT_EQ(login["uri"], "/API/Web/Login");
    EXPECT_EQ(login["nonce"], range["nonce"]);
    EXPECT_GT(login["nc"], range["nc"]);
    const auto reports = m_reporter.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].stage, 1u) << "the refused 401 was not reported";
    EXPECT_EQ(reports[0].status, 200);
}

TEST_F(HttpApiConn, RefusalsEndTheConnectionWithStatus3)
{
    struct row {
        const char* name;
        void (*script)(FakeHttpDevice&);
        bool digest;
        const char* message;
        int reported_status;  // the last reply the session saw, 0 for none
    } rows[] = {
        {"a second 401", [](FakeHttpDevice& d) { script_login(d); }, true, "", 401},
        {"login without token",
         [](FakeHttpDevice& d) {
             script_login(d);
             d.on("/API/Web/Login", [](const HttpRequestRecord&) {
                 HttpReply r;
                 r.body = "{}";
                 r.fields = {{"Set-Cookie", "session=abc"}};
                 return r;
             });
         },
         false, "cookie or token empty", 200},
        {"empty event check",
         [](FakeHttpDevice& d) {
             script_login(d);
             d.on("/API/Event/Check", [](const HttpRequestRecord&) { return HttpReply{}; });
         },
         false, "event_check empty", 200},
        {"server error", [](FakeHttpDevice& d) {
             script_login(d);
             d.on_json("/API/Login/Range", "{}");
             d.on("/API/Login/DeviceInfo/Get", [](const HttpRequestRecord&) {
                 HttpReply r;
                 r.status = 500;
                 return r;
             });
         },
         false, "", 500},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        m_reporter.clear();
        FakeHttpDevice::Options o;
        if (r.digest) {
            o.auth = FakeHttpDevice::Auth::digest_md5;
            o.password = "another";  // every answer is refused
        }
        FakeHttpDevice dev(o);
        r.script(dev);
        start(dev.port(), false);
        ASSERT_TRUE(m_reporter.wait_failure());
        stop();
        const auto reports = m_reporter.reports();
        EXPECT_EQ(reports.back().status, 3);
        EXPECT_EQ(reports.back().message, r.message);
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[reports.size() - 2].status, r.reported_status);
        if (std::string(r.message) == "cookie or token empty")
            EXPECT_NE(reports[reports.size() - 2].stage, uint32_t(stage_login))
                << "the session is not asked about a login without token";
        EXPECT_EQ(count_target(dev.requests(), "/API/Web/Logout"), 0u) << "no logout after a failure";
    }
}

TEST_F(HttpApiConn, HeartBeat404FallsBackOnceThenFails)
{
    FakeHttpDevice dev;
    script_login(dev);
    dev.on("/API/Login/Heartbeat", [](const HttpRequestRecord&) {
        HttpReply r;
        r.status = 404;
        return r;
    });
    dev.on("/API/SystemConfig/General/Get", [](const HttpRequestRecord&) {
        HttpReply r;
        r.status = 404;
        return r;
    });
    start(dev.port(), false);
    ASSERT_TRUE(m_reporter.wait_failure());
    stop();
    const auto reqs = dev.requests();
    EXPECT_EQ(count_target(reqs, "/API/Login/Heartbeat"), 1u);
    EXPECT_EQ(count_target(reqs, "/API/SystemConfig/General/Get"), 1u);
    const auto reports = m_reporter.reports();
    EXPECT_EQ(reports[reports.size() - 2].status, 404);
    EXPECT_EQ(reports[reports.size() - 2].stage, uint32_t(stage_heart_beat));
}

// A web server in front of the device whose keep-alive time is shorter
// than the heart-beat interval (Apache's and lighttpd's 5 s, nginx with
// keepalive_timeout 5s) ends the kept heart-beat connection between two
// heart beats, or resets it: that is no lost login, and each heart beat
// goes on a new connection. (The device holds its event check, as it does
// while nothing happens, and its login stages close their connections, so
// the main stream is never idle.)
TEST_F(HttpApiConn, AServersIdleCloseBetweenHeartBeatsKeepsTheLogin)
{
    const struct {
        const char* name;
        bool tls;
        bool reset;
        int heart_beat_ms;  // 0: the setting's own (10 s)
        int idle_limit_ms;
        std::size_t beats;  // heart beats waited for (the login held that long)
    } rows[] = {
        {"http", false, false, 400, 100, 5},
        {"https", true, false, 400, 100, 5},
        {"http, reset", false, true, 400, 100, 5},
        // At full length: a web server's 5 s in front of the device, the
        // login held 30 s.
        {"https, full length", true, false, 0, 5000, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wj_timing_reset();
        if (r.heart_beat_ms)
            wj_timing().http_api_heart_beat_ms = r.heart_beat_ms;
        wj_timing().http_api_read_ms = wjkit::kEventLimitMs;
        m_reporter.clear();
        FakeHttpDevice::Options o;
        o.tls = r.tls;
        o.idle_limit_ms = r.idle_limit_ms;
        o.idle_reset = r.reset;
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        script_login(dev, false);
        dev.on_json("/API/Login/Heartbeat", "{}");  // kept alive
        hold_event_checks(dev);
        start(dev.port(), r.tls);
        const auto heart_beats = [&] {
            std::vector<HttpRequestRecord> beats;
            for (const auto& q : dev.requests())
                if (q.target == "/API/Login/Heartbeat")
                    beats.push_back(q);
            return beats;
        };
        ASSERT_TRUE(wjnet_test::wait_until(
            [&] {
                const auto reports = m_reporter.reports();
                const bool failed = !reports.empty() && reports.back().failure;
                return failed || (heart_beats().size() >= r.beats && dev.wait_for_idle_closes(static_cast<int>(r.beats) - 1, 0));
            },
            wjkit::kEventLimitMs + static_cast<int>(r.beats) * wj_timing().http_api_heart_beat_ms.load()));
        stop();
        for (const auto& report : m_reporter.reports())
            EXPECT_FALSE(report.failure) << report.message;
        // The beats went on after the server's closes, on new connections.
        // Which beat met a closed connection is up to the machine's pace: a
        // reply that comes late leaves the next beat within the idle limit,
        // and that beat rightly takes the connection still kept.
        std::set<int> connections;
        for (const auto& beat : heart_beats())
            connections.insert(beat.connection);
        EXPECT_GE(connections.size(), 2u) << "heart beats after an idle close on a new connection";
    }
}

// A web server that closes every connection (keep-alive off, as many web
// servers and cameras' own are set) answers each heart beat with the end
// of its connection: the next one goes out at the next tick on a new
// connection, never at once.
TEST_F(HttpApiConn, HeartBeatsBehindAServerThatClosesEveryConnectionKeepTheirInterval)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        heart_beats_behind_a_closing_server(tls, 300, 50);
    }
}

// The same at full length: the heart beats of twelve seconds at the
// interval of ten.
TEST_F(HttpApiConn, HeartBeatsBehindAServerThatClosesEveryConnectionAtFullLength)
{
    heart_beats_behind_a_closing_server(true, 0, 12);
}

// A heart beat that goes out on a kept connection just as the server ends
// it (its keep-alive time and the heart-beat interval meet) and comes back
// without any byte of an answer goes once more on a new connection; one
// that a new connection drops too ends the login as before.
TEST_F(HttpApiConn, AHeartBeatThatAKeptConnectionDropsGoesOnceMoreOnANewOne)
{
    wj_timing().http_api_heart_beat_ms = 200;
    wj_timing().http_api_read_ms = wjkit::kEventLimitMs;
    const struct {
        const char* name;
        bool only_the_first;  // the device answers only the first heart beat ever
        bool fails;
    } rows[] = {
        {"dropped on a kept connection", false, false},
        {"dropped on the new connection too", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        m_reporter.clear();
        FakeHttpDevice dev;
        ASSERT_TRUE(dev.ok());
        script_login(dev, false);
        hold_event_checks(dev);
        // The first heart beat on each connection is answered and keeps it,
        // the next one on it is dropped without an answer.
        auto seen = std::make_shared<std::map<int, int>>();
        auto mutex = std::make_shared<std::mutex>();
        const bool only_the_first = r.only_the_first;
        dev.on("/API/Login/Heartbeat", [seen, mutex, only_the_first](const HttpRequestRecord& q) {
            std::lock_guard<std::mutex> lock(*mutex);
            const bool first_ever = seen->empty();
            HttpReply reply;
            reply.body = "{}";
            if (++(*seen)[q.connection] > 1 || (only_the_first && !first_ever))
                reply.action = HttpReply::close_early;
            return reply;
        });
        start(dev.port(), false);
        const auto dropped = [&] {
            std::size_t n = 0;
            for (const auto& q : dev.requests())
                n += q.target == "/API/Login/Heartbeat" && q.answered == 0;
            return n;
        };
        ASSERT_TRUE(wjnet_test::wait_until(
            [&] {
                const auto reports = m_reporter.reports();
                return (!reports.empty() && reports.back().failure) || dropped() >= 3;
            },
            wjkit::kEventLimitMs));
        stop();
        const auto reports = m_reporter.reports();
        if (r.fails) {
            ASSERT_FALSE(reports.empty());
            EXPECT_TRUE(reports.back().failure);
            EXPECT_EQ(reports.back().message, "on_read err");
            EXPECT_EQ(dropped(), 2u) << "once more, not again and again";
        } else {
            for (const auto& report : reports)
                EXPECT_FALSE(report.failure) << report.message;
        }
    }
}

TEST_F(HttpApiConn, SilentEventCheckIsAReadError)
{
    wj_timing().http_api_read_ms = 300;
    FakeHttpDevice dev;
    script_login(dev);
    dev.on("/API/Event/Check", [](const HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::silence;
        return r;
    });
    wj_timing().http_api_heart_beat_ms = 60000;
    start(dev.port(), false);
    ASSERT_TRUE(m_reporter.wait_failure());
    EXPECT_EQ(m_reporter.reports().back().message, "on_read err");
}

// An event check whose reply never ends is a read error at once, within
// the limits.
TEST_F(HttpApiConn, AnEventCheckThatNeverEndsIsAReadError)
{
    wj_timing().http_api_read_ms = 5000;  // the silence after the peer's last byte
    wj_timing().http_api_heart_beat_ms = 60000;
    for (const wjnet_test::UnendingReply& r : wjnet_test::unending_replies()) {
        SCOPED_TRACE(r.name);
        m_reporter.clear();
        FakeHttpDevice dev;
        script_login(dev);
        const HttpReply reply = r.reply;
        dev.on("/API/Event/Check", [reply](const HttpRequestRecord&) { return reply; });
        wj::http_pipe_buffer_peak_reset();
        start(dev.port(), false);
        ASSERT_TRUE(m_reporter.wait_failure());
        stop();
        EXPECT_EQ(m_reporter.reports().back().message, "on_read err");
        EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
    }
}

TEST_F(HttpApiConn, StopSendsTheLogoutOnce)
{
    FakeHttpDevice dev;
    script_login(dev);
    hold_event_checks(dev);
    dev.on_json("/API/Web/Logout", "{}");
    start(dev.port(), false);
    ASSERT_TRUE(wjnet_test::wait_until([&] { return count_target(dev.requests(), "/API/Event/Check") == 1; }, 20000));
    auto conn = m_conn;
    io().sync([conn] {
        conn->stop();
        conn->stop();
        conn->logout();
    });
    m_conn.reset();
    ASSERT_TRUE(wjnet_test::wait_until([&] { return count_target(dev.requests(), "/API/Web/Logout") == 1; }, 20000));
    const auto reqs = dev.requests();
    for (const auto& r : reqs)
        if (r.target == "/API/Web/Logout") {
            EXPECT_EQ(r.field("cookie"), "session=abc123");
            EXPECT_EQ(r.body, "");
        }
    // Nothing more is reported after the stop.
    for (const auto& r : m_reporter.reports())
        EXPECT_FALSE(r.failure);
    EXPECT_EQ(count_target(dev.requests(), "/API/Web/Logout"), 1u);
}

TEST_F(HttpApiConn, AReplyWhileTheSessionIsStoppingEndsWithTheLogout)
{
    // The session turns the reply down because it is being stopped, not
    // because the device refused: the connection still logs out.
    FakeHttpDevice dev;
    script_login(dev);
    dev.on_json("/API/Web/Logout", "{}");
    start(dev.port(), false);
    ASSERT_TRUE(wjnet_test::wait_until([&] { return count_target(dev.requests(), "/API/Login/Heartbeat") >= 1; },
                                       wjkit::kEventLimitMs));
    m_reporter.going = true;
    ASSERT_TRUE(wjnet_test::wait_until([&] { return count_target(dev.requests(), "/API/Web/Logout") == 1; },
                                       wjkit::kEventLimitMs));
    for (const auto& r : m_reporter.reports())
        EXPECT_FALSE(r.failure);
}

TEST_F(HttpApiConn, HttpsPinsTheDeviceKey)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    FakeHttpDevice dev(o);
    script_login(dev);
    start(dev.port(), true);
    ASSERT_TRUE(wjnet_test::wait_until([&] { return count_target(dev.requests(), "/API/Event/Check") >= 1; }, 20000));
    stop();
    for (const auto& r : dev.requests())
        EXPECT_TRUE(r.tls);

    // Another key on the same address is refused before any request.
    m_reporter.clear();
    o.port = dev.port();
    dev.stop();
    o.identity = wjfake::TlsIdentity();
    FakeHttpDevice changed(o);
    ASSERT_TRUE(changed.ok());
    script_login(changed);
    start(changed.port(), true);
    ASSERT_TRUE(m_reporter.wait_failure());
    EXPECT_EQ(m_reporter.reports().back().message, "on_handshake err");
    EXPECT_TRUE(changed.requests().empty());
}

TEST_F(HttpApiConn, OwnP2PLoginOpensEachStreamWithTheDebugMessage)
{
    FakeHttpDevice dev;
    script_login(dev, false);
    start(dev.port(), false, [](session_param& p) { p.own_p2p_login = 1; });
    ASSERT_TRUE(wjnet_test::wait_until([&] { return count_target(dev.requests(), "/API/Event/Check") >= 1; }, 20000));
    stop();
    for (const auto& r : dev.requests()) {
        if (r.target == "/API/Login/Heartbeat")
            EXPECT_EQ(r.preamble, "conn_http, dgb_msg:stage_heart_beat");
        else if (r.target == "/API/Login/Range")
            EXPECT_EQ(r.preamble, "conn_http, dgb_msg:stage_login_range");
        else if (r.target == "/API/Event/Check")
            EXPECT_EQ(r.preamble, "conn_http, dgb_msg:stage_event_check");
    }
}
