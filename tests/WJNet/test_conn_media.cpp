// The binary connection against the fake binary device: both login flows,
// the refusals, the watchdog, hostile lengths, a downgrade after a
// completed SRP login, and the pending requests with their replies. The
// session is a recording stub; every wait is for an event, with limits far
// above the normal case; ticks and time-outs are shortened through
// wj_timing().
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BinaryScript.h"
#include "FakeBinaryDevice.h"
#include "NetTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/message/conn_media.h"
#include "HttpAPI/Net/src/io/io_service.h"

using namespace WJNetNS;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;
using wjfake::ScriptedReply;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kWaitMs = 60000;  // far above any normal exchange

// Reads a little-endian 32-bit value. b[3] is widened before the shift by 24, so a top byte above
// 0x7F does not land in the sign bit of an int.
uint32_t get32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}
// Writes v little-endian at the given offset. It grows the vector when needed, so put32 on an
// empty vector yields 4 bytes; the builders below rely on that.
void put32(Bytes& b, std::size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The session stub: records every report in order.
class Recorder : public media_session {
public:
    struct report {
        unsigned code;
        std::string message;
    };
    // The error code is dropped. Tests check the text through last_message instead.
    void LoginStatusFunc(unsigned code, const boost::system::error_code&, const std::string& message) override
    {
        m_reports.push({code, message});
    }
    // Mode and body are stored before the report is pushed. A test that has waited for the code
    // therefore reads the mode of that same login.
    void LoginStatusFunc(unsigned code, const uint8_t* body, std::size_t length, uint32_t mode) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_mode = mode;
            m_login_body.assign(body, body + length);
        }
        m_reports.push({code, std::string()});
    }
    // Each alarm is kept as its (main, sub) command pair.
    void ProcessAlarmReport(const media_message& m) override { m_alarms.emplace(m.head.main_cmd, m.head.sub_cmd); }
    // This returns true once an SRP login has completed on this recorder. Reusing the same
    // recorder for a second connection thus models a device that already proved SRP.
    bool srp_login_required() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pinned;
    }
    void srp_login_completed() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pinned = true;
        ++m_srp_completed;
    }

    // Returns false after kWaitMs without a matching report, so an ASSERT fails instead of the
    // test hanging.
    bool wait_code(unsigned code)
    {
        return m_reports.wait_any([code](const report& r) { return r.code == code; }, kWaitMs);
    }
    std::vector<unsigned> codes() const
    {
        std::vector<unsigned> out;
        for (const report& r : m_reports.snapshot())
            out.push_back(r.code);
        return out;
    }
    // Gives the message of the latest report, or an empty text when there is none.
    std::string last_message() const { return m_reports.last_or(report{0, std::string()}).message; }
    uint32_t mode() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mode;
    }
    std::vector<std::pair<uint16_t, uint16_t>> alarms() const { return m_alarms.snapshot(); }
    bool wait_alarms(std::size_t n) { return m_alarms.wait_count(n, kWaitMs); }
    int srp_completed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_srp_completed;
    }

private:
    wjkit::Recorder<report> m_reports;
    wjkit::Recorder<std::pair<uint16_t, uint16_t>> m_alarms;
    mutable std::mutex m_mutex;  // guards the login's mode and body and the SRP state
    // The starting value 99 is not one of the modes the fake uses here (1, 2, 4), so an unset mode
    // cannot pass a mode check.
    uint32_t m_mode = 99;
    Bytes m_login_body;
    bool m_pinned = false;
    int m_srp_completed = 0;
};

// Collects what the request callbacks receive (on the io thread).
struct Collected : wjnet_test::Calls {
    // A null record marks the end of the records. A record's label is "record" and it is taken as
    // 28 bytes, the converted size the record tests expect.
    static void detail(const RecordDetailRsp* r, void* user)
    {
        static_cast<Collected*>(user)->add(r ? "record" : "end", r, 28);
    }
    // Outlines are taken as 12 bytes, and a null one is again the end mark.
    static void outline(const RecordDayOutlineRsp* r, void* user)
    {
        static_cast<Collected*>(user)->add(r ? "outline" : "end", r, 12);
    }
    static void param(const void* block, void* user, unsigned size)
    {
        static_cast<Collected*>(user)->add("block", block, size);
    }
    // Elements are taken as 16 bytes, matching the list_element_size the parameter tests request.
    static void element(const void* e, void* user) { static_cast<Collected*>(user)->add("element", e, 16); }
    static void json(const char* text, unsigned length, void* user)
    {
        static_cast<Collected*>(user)->add("json", text, length);
    }
    static void result(unsigned short type, const char* data, unsigned length, void* user)
    {
        static_cast<Collected*>(user)->add("result " + std::to_string(type), data, length);
    }
    static void no_permission(const void* block, void* user)
    {
        // The no-permission block is taken as 256 bytes, which the asynchronous test checks byte
        // by byte.
        static_cast<Collected*>(user)->add("no permission", block, 256);
    }
};

using Script = BinaryScript;

// Each test starts its own io service. The connection is created, started and stopped only on that
// io thread, through sync.
class ConnMediaTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_io.start());
        m_recorder = std::make_shared<Recorder>();
    }
    void TearDown() override
    {
        // The connection is stopped before the io service. Timing is then reset, so shortened
        // ticks and time-outs do not carry into later tests.
        stop();
        m_io.stop();
        wj_timing_reset();
    }

    // The login tests look for these values in the plain login body: user at byte 0, password at
    // 36, session value at 72 and the option byte at 79.
    session_param params(uint16_t port) const
    {
        session_param p;
        p.log_prefix = "[test]";
        p.real_address = "127.0.0.1";
        p.real_port = port;
        p.user = "admin";
        p.password = "secret";
        p.session_option = 0x5A;
        p.login_session_value = 0x01020304;
        return p;
    }
    void start(uint16_t port, const std::shared_ptr<Recorder>& recorder = nullptr)
    {
        start_with(params(port), recorder);
    }
    void start_with(const session_param& p, const std::shared_ptr<Recorder>& recorder = nullptr)
    {
        // With no recorder given, the fixture's current m_recorder is used. A test that replaces
        // m_recorder before start gets a clean record.
        const std::shared_ptr<Recorder> owner = recorder ? recorder : m_recorder;
        // sync returns only after start has run, so the reports start gives synchronously are
        // already recorded.
        m_io.sync([&] {
            m_conn = std::make_shared<conn_media>(owner, m_io);
            m_conn->start(p);
        });
    }
    void stop()
    {
        m_io.sync([&] {
            if (m_conn)
                m_conn->stop();
            m_conn.reset();
        });
    }
    // Runs f on the io thread and hands back its value, so connection state is read without racing
    // the io thread.
    uint32_t on_io(const std::function<uint32_t(conn_media&)>& f)
    {
        uint32_t v = 0;
        m_io.sync([&] { v = f(*m_conn); });
        return v;
    }
    // The request is posted to the io thread with a promise that the connection fulfils. If no
    // answer comes within kWaitMs, 0xDEAD is returned so the test goes on instead of blocking.
    unsigned query(const void* request, uint16_t main, timeout_task_type type, uint32_t extra = 0)
    {
        auto promise = std::make_shared<std::promise<unsigned>>();
        std::future<unsigned> answer = promise->get_future();
        m_io.post([this, promise, request, main, type, extra] { m_conn->query(promise, request, main, type, extra); });
        if (answer.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
            return 0xDEAD;
        return answer.get();
    }
    // A connection logged in to the fake, which answers by the script.
    void logged_in(FakeBinaryDevice& fake, Script* script = nullptr)
    {
        // The responder is set before connecting, so the script answers from the first request.
        if (script)
            fake.set_responder(script->responder());
        start(fake.port());
        // Report 101 is the one these tests take as a completed login.
        ASSERT_TRUE(m_recorder->wait_code(101));
    }

    wj::io_service m_io;
    std::shared_ptr<Recorder> m_recorder;
    std::shared_ptr<conn_media> m_conn;
};

FakeBinaryConfig accepting()
{
    FakeBinaryConfig c;
    c.login_body = wjfake::fake_login_body(0x12345678);
    return c;
}

// Checks the range [from, to) clipped to the body's size. Bytes past the end count as zero, so a
// shorter body still passes.
bool all_zero(const Bytes& b, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to && i < b.size(); ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// Keeps the fake's recorded messages with this main command, in the order they were recorded.
std::vector<BinaryMessage> of_main(const std::vector<BinaryMessage>& all, uint16_t main)
{
    std::vector<BinaryMessage> out;
    for (const auto& m : all)
        if (m.main == main)
            out.push_back(m);
    return out;
}

}  // namespace

TEST_F(ConnMediaTest, SrpLoginThenEnvelopedLoginAndHeartbeats)
{
    // A 10 ms tick and 60 ms heartbeat let three heartbeats arrive quickly.
    wj_timing().media_tick_ms = 10;
    wj_timing().media_heartbeat_ms = 60;
    for (uint32_t mode : {2u, 4u}) {
        SCOPED_TRACE(mode);
        // A fresh recorder per mode restarts the codes, the SRP count and the SRP-required state
        // for this run.
        m_recorder = std::make_shared<Recorder>();
        FakeBinaryConfig cfg = accepting();
        cfg.demand_mode = mode;
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        ASSERT_TRUE(m_recorder->wait_code(101));
        EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 101}));
        EXPECT_EQ(m_recorder->mode(), mode);
        EXPECT_EQ(m_recorder->srp_completed(), 1);
        EXPECT_EQ(fake.srp_exchanges(), 1);
        // Main command 31 carries the logins. The case expects exactly two: the scrambled first
        // request and the enveloped one after SRP.
        const auto logins = of_main(fake.messages(), 31);
        ASSERT_EQ(logins.size(), 2u);
        // First: scrambled, no credentials, long form with the trailer.
        EXPECT_EQ(logins[0].wire_mode, 1);
        EXPECT_EQ(logins[0].body.size(), 352u);
        EXPECT_TRUE(all_zero(logins[0].body, 0, 72));
        // Then: credentials, short form, in the demanded envelope.
        EXPECT_EQ(logins[1].wire_mode, static_cast<int>(mode));
        EXPECT_EQ(logins[1].body.size(), 80u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(logins[1].body.data())), "admin");
        // Heartbeats follow, answered, and the connection stays logged in.
        ASSERT_TRUE(wjnet_test::wait_until([&] { return of_main(fake.messages(), 32).size() >= 3; }, kWaitMs));
        EXPECT_EQ(on_io([](conn_media& c) { return c.state(); }), conn_media::state_logged_in);
        EXPECT_EQ(fake.errors(), 0);
        // Stopping inside the loop ends this connection before the iteration's fake is destroyed.
        stop();
    }
}

// The user is 40 characters and the password 47. Both exceed the login body's 36-byte fields,
// while SRP receives the full texts.
TEST_F(ConnMediaTest, LongUserAndPasswordAreCutOnlyInTheLoginMessage)
{
    // The SRP exchange proves the whole texts (the fake checks them); the
    // login message's 36-byte fields carry their first 35 bytes.
    const std::string user = std::string(30, 'u') + "-long-user";
    const std::string password = std::string(33, 'p') + "-long-password";
    FakeBinaryConfig cfg = accepting();
    cfg.demand_mode = 2;
    cfg.user = user;
    cfg.password = password;
    FakeBinaryDevice fake(cfg);
    session_param p = params(fake.port());
    p.user = user;
    p.password = password;
    start_with(p);
    ASSERT_TRUE(m_recorder->wait_code(101)) << "codes so far: " << m_recorder->codes().size();
    EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 101}));
    EXPECT_EQ(fake.srp_exchanges(), 1);
    const auto logins = of_main(fake.messages(), 31);
    ASSERT_EQ(logins.size(), 2u);
    const Bytes& b = logins[1].body;
    ASSERT_EQ(b.size(), 80u);
    // Bytes 0 to 34 hold the user's first 35 characters and byte 35 a terminator. Bytes 36 to 70
    // and 71 do the same for the password.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 35), user.substr(0, 35));
    EXPECT_EQ(b[35], 0);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 71), password.substr(0, 35));
    EXPECT_EQ(b[71], 0);
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(ConnMediaTest, DeviceWithoutSrpGetsPlainLoginAfterReconnect)
{
    // For refusal statuses 11 and 12 the fake refuses the first login. The case expects a second
    // connection, codes 0, 1, 0, 1, 100, 101, and a plain login carrying the credentials.
    for (uint16_t status : {11, 12}) {
        SCOPED_TRACE(status);
        m_recorder = std::make_shared<Recorder>();
        FakeBinaryConfig cfg = accepting();
        cfg.legacy_refusal = status;
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        ASSERT_TRUE(m_recorder->wait_code(101));
        EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 0, 1, 100, 101}));
        EXPECT_EQ(fake.connections(), 2);
        const auto logins = of_main(fake.messages(), 31);
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_TRUE(all_zero(logins[0].body, 0, 72));
        EXPECT_EQ(logins[1].body.size(), 80u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(logins[1].body.data())), "admin");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(logins[1].body.data()) + 36), "secret");
        // The session value and the session option's byte in the login word.
        EXPECT_EQ(get32(&logins[1].body[72]), 0x01020304u);
        EXPECT_EQ(logins[1].body[79], 0x5A);
        // The mode of the first reply: the fake answered scrambled.
        EXPECT_EQ(m_recorder->mode(), 1u);
        EXPECT_EQ(on_io([](conn_media& c) { return c.login_mode(); }), conn_media::login_plain);
        stop();
    }
}

TEST_F(ConnMediaTest, LoginRefusalTable)
{
    struct Row {
        uint16_t status;
        unsigned code;  // 0: passed on as an alarm
    };
    // Each status must map through conn_media_refusal_code to its code. Status 18 has code 0 here:
    // it is expected as alarm (31, 113), while the function still returns 105 for it.
    const Row rows[] = {{3, 150},  {10, 102}, {13, 107}, {14, 110}, {15, 111}, {16, 112},
                        {50, 106}, {66, 108}, {77, 105}, {18, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(conn_media_refusal_code(row.status), row.code ? row.code : 105u);
        m_recorder = std::make_shared<Recorder>();
        FakeBinaryConfig cfg;
        cfg.login_refusal = row.status;
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        // Every refusal ends with report 3 and "unpacker error" on the only connection; the
        // refusal is not retried.
        ASSERT_TRUE(m_recorder->wait_code(3));
        EXPECT_EQ(m_recorder->last_message(), "unpacker error");
        if (row.code) {
            EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, row.code, 3}));
            EXPECT_TRUE(m_recorder->alarms().empty());
        } else {
            EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 3}));
            EXPECT_EQ(m_recorder->alarms(), (std::vector<std::pair<uint16_t, uint16_t>>{{31, 113}}));
        }
        EXPECT_EQ(fake.connections(), 1);
        stop();
    }
    // The SRP statuses and a device proof that does not match.
    EXPECT_EQ(conn_media_refusal_code(10001), 104u);
    EXPECT_EQ(conn_media_refusal_code(10002), 104u);
    m_recorder = std::make_shared<Recorder>();
    FakeBinaryConfig cfg = accepting();
    cfg.demand_mode = 4;
    // tamper_m2 makes the device's proof mismatch. The expected codes are 0, 1, 104, 3, and
    // srp_completed stays 0, so the recorder never becomes pinned.
    cfg.tamper_m2 = true;
    FakeBinaryDevice fake(cfg);
    start(fake.port());
    ASSERT_TRUE(m_recorder->wait_code(3));
    EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 104, 3}));
    EXPECT_EQ(m_recorder->srp_completed(), 0);
}

TEST_F(ConnMediaTest, BadLoginRepliesEndTheConnectionWithoutLoginStatus)
{
    // The three bodies are: 2049 bytes long, the fake body with byte 6 cleared, and 5 bytes. Each
    // must end with report 3 and no login code.
    Bytes long_body = wjfake::fake_login_body();
    long_body.resize(2049);
    Bytes no_marker = wjfake::fake_login_body();
    no_marker[6] = 0;
    const Bytes short_body = {1, 2, 3, 4, 5};
    for (const Bytes& body : {long_body, no_marker, short_body}) {
        SCOPED_TRACE(body.size());
        m_recorder = std::make_shared<Recorder>();
        FakeBinaryConfig cfg;
        cfg.login_body = body;
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        ASSERT_TRUE(m_recorder->wait_code(3));
        EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 3}));
        EXPECT_EQ(m_recorder->last_message(), "unpacker error");
        stop();
    }
}

TEST_F(ConnMediaTest, HostileLengthsAreRefusedWithoutEndingTheProcess)
{
    // Builds a 16-byte head: flags in byte 0, the main command little-endian in bytes 4 and 5, and
    // the body length in bytes 8 to 11.
    const auto head = [](uint8_t flags, uint16_t main, uint32_t length) {
        Bytes h(16, 0);
        h[0] = flags;
        h[4] = static_cast<uint8_t>(main);
        h[5] = static_cast<uint8_t>(main >> 8);
        put32(h, 8, length);
        return h;
    };
    // A length of 0x7FFFFFF0 behind flags 2, with bytes 2 to 15 scrambled by the fake's own
    // routine.
    Bytes scrambled = head(2, 31, 0x7FFFFFF0);
    wjfake::fake_scramble(&scrambled[2], 14);
    Bytes envelope = head(0, 10003, 8);
    envelope.resize(24, 0);
    // The second length works out to 16776949. The envelope case is main command 10003 with an
    // 8-byte zero body.
    const Bytes cases[] = {head(0, 31, 16777216), head(0xFC, 31, 16777216 - 16 - 252 + 1), scrambled, envelope};
    for (const Bytes& bytes : cases) {
        m_recorder = std::make_shared<Recorder>();
        FakeBinaryConfig cfg;
        // The fake does not answer the login, so the raw bytes are the first thing the connection
        // reads.
        cfg.silent = {31};
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        // Waiting for the login request ensures the connection is connected and reading before the
        // raw bytes go out.
        ASSERT_TRUE(fake.wait_messages(1));
        ASSERT_TRUE(fake.send_raw(bytes));
        ASSERT_TRUE(m_recorder->wait_code(3));
        EXPECT_EQ(m_recorder->last_message(), "unpacker error");
        stop();
    }
}

TEST_F(ConnMediaTest, WatchdogEndsSilentAndUnansweringDevices)
{
    wj_timing().media_tick_ms = 10;
    wj_timing().media_heartbeat_ms = 60;
    // A 150 ms idle limit lets the watchdog fire after a few 60 ms heartbeat periods.
    wj_timing().media_idle_ms = 150;
    {
        // Silent after connecting: no heartbeat was sent yet.
        FakeBinaryConfig cfg;
        cfg.silent = {31};
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        ASSERT_TRUE(m_recorder->wait_code(3));
        EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 3}));
        EXPECT_EQ(m_recorder->last_message(), "read timer time out");
        stop();
    }
    {
        // Logged in, heartbeats unanswered.
        m_recorder = std::make_shared<Recorder>();
        FakeBinaryDevice fake(accepting());
        // The responder returns true for main command 32, and the case expects heartbeats to go
        // unanswered until the watchdog ends the connection.
        fake.set_responder([](const BinaryMessage& m, std::vector<ScriptedReply>&) { return m.main == 32; });
        logged_in(fake);
        ASSERT_TRUE(m_recorder->wait_code(3));
        EXPECT_EQ(m_recorder->last_message(), "read timer time out");
        // With a 60 ms heartbeat and a 150 ms idle limit, at least three heartbeats go out before
        // the time-out.
        EXPECT_GE(of_main(fake.messages(), 32).size(), 3u);
    }
}

TEST_F(ConnMediaTest, DowngradeAfterCompletedSrpLoginIsRefused)
{
    {
        FakeBinaryConfig cfg = accepting();
        cfg.demand_mode = 2;
        FakeBinaryDevice fake(cfg);
        start(fake.port());
        ASSERT_TRUE(m_recorder->wait_code(101));
        stop();
    }
    // The same device object later meets a device that asks for the old login.
    auto same_owner = m_recorder;
    m_recorder = std::make_shared<Recorder>();
    FakeBinaryConfig cfg = accepting();
    cfg.legacy_refusal = 11;
    FakeBinaryDevice fake(cfg);
    // same_owner is passed explicitly and then put back in m_recorder, so the checks below read
    // the pinned recorder.
    start(fake.port(), same_owner);
    m_recorder = same_owner;
    ASSERT_TRUE(m_recorder->wait_code(3));
    const auto codes = m_recorder->codes();
    // The first three codes (0, 1, 101) belong to the earlier SRP login. The refused downgrade
    // adds 0, 1, 103, 3 with no reconnect.
    EXPECT_EQ(std::vector<unsigned>(codes.begin() + 3, codes.end()), (std::vector<unsigned>{0, 1, 103, 3}));
    EXPECT_EQ(fake.connections(), 1);
    // No login sent to this device carried credentials in its first 72 bytes.
    for (const auto& m : of_main(fake.messages(), 31))
        EXPECT_TRUE(all_zero(m.body, 0, 72));
}

TEST_F(ConnMediaTest, AlarmsReachTheSessionUntilStopped)
{
    FakeBinaryDevice fake(accepting());
    logged_in(fake);
    // Main command 890, sub 7, must reach the session as an alarm after login.
    ASSERT_TRUE(fake.send_message(890, 7, 0, Bytes{1, 2, 3}, 0));
    ASSERT_TRUE(m_recorder->wait_alarms(1));
    EXPECT_EQ(m_recorder->alarms(), (std::vector<std::pair<uint16_t, uint16_t>>{{890, 7}}));
    stop();
    // Once stopped, neither this message nor the closed socket may add an alarm or a report.
    fake.send_message(891, 0, 0, Bytes{}, 0);
    fake.close_connection();
    // Whatever the closed socket completes runs on the io thread before this.
    m_io.sync([] {});
    EXPECT_EQ(m_recorder->alarms().size(), 1u);
    EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{0, 1, 101}));
}

TEST_F(ConnMediaTest, RefusedMediaProtocolReportsOnlyItsCode)
{
    // Port 1 is never connected to. With media_refused set, start must report only 160, and sync
    // guarantees it has already done so.
    session_param p = params(1);
    p.media_refused = 1;
    m_io.sync([&] {
        m_conn = std::make_shared<conn_media>(m_recorder, m_io);
        m_conn->start(p);
    });
    EXPECT_EQ(m_recorder->codes(), (std::vector<unsigned>{160}));
}

namespace {

// A parameter reply: {u32 d, block of n bytes, u32 list bytes, entries}.
Bytes param_reply(uint32_t n, int elements)
{
    // Layout: the first word is filled last with the byte count after it. Next comes the block,
    // 0x11 bytes whose first word is n. When elements > 0, a word with the list's byte count
    // follows, then per element a word 12 and 12 bytes of 0x20 + i starting with word 12. Example:
    // param_reply(8, 2) is 48 bytes with first word 44 and list count 32.
    Bytes b(4);
    Bytes block(n, 0x11);
    put32(block, 0, n);
    b.insert(b.end(), block.begin(), block.end());
    Bytes list;
    for (int i = 0; i < elements; ++i) {
        Bytes e(12, static_cast<uint8_t>(0x20 + i));
        put32(e, 0, 12);
        Bytes s;
        put32(s, 0, 12);
        list.insert(list.end(), s.begin(), s.end());
        list.insert(list.end(), e.begin(), e.end());
    }
    if (elements) {
        Bytes n_list;
        put32(n_list, 0, static_cast<uint32_t>(list.size()));
        b.insert(b.end(), n_list.begin(), n_list.end());
        b.insert(b.end(), list.begin(), list.end());
    }
    put32(b, 0, static_cast<uint32_t>(b.size() - 4));
    return b;
}

// Packs count records of size bytes each, filled with 0x50 + i and starting with the word size.
Bytes device_records(uint32_t size, int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) {
        Bytes r(size, static_cast<uint8_t>(0x50 + i));
        put32(r, 0, size);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

}  // namespace

TEST_F(ConnMediaTest, SynchronousRequestsDecodeTheirReplies)
{
    Script script;  // outlives the fake that calls it
    FakeBinaryDevice fake(accepting());
    logged_in(fake, &script);

    // Parameters: the block sized to the caller's size, each element.
    {
        Collected got;
        Bytes req(8, 0);
        put32(req, 0, 8);
        WJNetQueryParamParam q{};
        q.type = 5;
        q.request = req.data();
        q.size = 32;
        q.callback = &Collected::param;
        q.list_element_size = 16;
        q.list_callback = &Collected::element;
        q.user = &got;
        // One scripted reply with status 0 carrying a block of 8 bytes and two 12-byte elements.
        script.set(211, {{-1, -1, 0, param_reply(8, 2)}});
        EXPECT_EQ(query(&q, 211, task_query_param), 1u);
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"block", "element", "element"}));
        // The block is reported at the caller's 32 bytes and each element at 16, though the device
        // sent 8 and 12.
        EXPECT_EQ(get32(got.at(0).data()), 32u);
        EXPECT_EQ(get32(got.at(1).data()), 16u);
        // Broken reply: 0, and the connection goes on.
        script.set(211, {{-1, -1, 0, Bytes{9, 0, 0, 0, 1}}});
        EXPECT_EQ(query(&q, 211, task_query_param), 0u);
        EXPECT_EQ(on_io([](conn_media& c) { return c.state(); }), conn_media::state_logged_in);
    }
    // Extended parameters: into the caller's buffers, up to the capacity.
    {
        Bytes req(4, 0);
        put32(req, 0, 4);
        Bytes block(32, 0xFF), list(2 * 16, 0xFF);
        WJNetQueryParamParamEx q{};
        q.request = req.data();
        q.buffer = block.data();
        q.size = 32;
        q.list = list.data();
        q.list_element_size = 16;
        q.list_capacity = 2;
        // The reply has three elements but room for two. The block's first word must be the
        // caller's size 32, byte 8 zeroed past the device's 8 bytes, and each element's data
        // starting 4 bytes into its 16-byte slot.
        script.set(212, {{-1, -1, 0, param_reply(8, 3)}});
        EXPECT_EQ(query(&q, 212, task_query_param_ex), 1u);
        EXPECT_EQ(get32(block.data()), 32u);
        EXPECT_EQ(block[8], 0);
        EXPECT_EQ(get32(list.data()), 16u);
        EXPECT_EQ(list[4], 0x20);
        EXPECT_EQ(list[16 + 4], 0x21);
    }
    // Device statuses: 50 gives 2, any other refusal 0.
    {
        Bytes block(8, 0);
        put32(block, 0, 8);
        WJNetSetParamParam s{};
        s.block = block.data();
        // Device status 50 must give 2, status 7 must give 0, and status 0 must give 1.
        script.set(216, {{-1, -1, 50, {}}});
        EXPECT_EQ(query(&s, 216, task_set_param), 2u);
        script.set(216, {{-1, -1, 7, {}}});
        EXPECT_EQ(query(&s, 216, task_set_param), 0u);
        script.set(216, {{-1, -1, 0, {}}});
        EXPECT_EQ(query(&s, 216, task_set_param), 1u);
    }
    // Records: a 20-byte device record becomes 28 bytes; an empty answer
    // gives only the end mark.
    {
        Collected got;
        WJNetQueryRecordParam r{};
        r.kind = 101;
        r.detail_callback = &Collected::detail;
        r.user = &got;
        // Two 20-byte records must each reach the callback as 28 bytes: size word 28, byte 19
        // still 0x50 and bytes 20 to 27 zero.
        script.set(111, {{-1, -1, 0, device_records(20, 2)}});
        EXPECT_EQ(query(&r, 111, task_query_record), 1u);
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"record", "record", "end"}));
        const Bytes first = got.at(0);
        EXPECT_EQ(get32(first.data()), 28u);
        EXPECT_EQ(first[19], 0x50);
        EXPECT_TRUE(all_zero(first, 20, 28));
        Collected none;
        r.user = &none;
        script.set(111, {{-1, -1, 0, {}}});
        EXPECT_EQ(query(&r, 111, task_query_record), 1u);
        EXPECT_EQ(none.labels(), (std::vector<std::string>{"end"}));
    }
    // PTZ: a reply with sub command 52 writes back from the second word.
    {
        PTZControlReq ptz{};
        ptz.struct_size = 44;
        // The reply has sub command 52 and 40 bytes of 0xAB; the query's extra value is 3.
        // struct_size must keep 44, data[31] must be 0xAB and data[32] must stay zero.
        script.set(101, {{-1, 52, 0, Bytes(40, 0xAB)}});
        EXPECT_EQ(query(&ptz, 101, task_ptz, 3), 1u);
        EXPECT_EQ(ptz.struct_size, 44u);
        EXPECT_EQ(ptz.data[31], 0xAB);
        EXPECT_EQ(ptz.data[32], 0);
    }
    // Control request: the body cut to the caller's buffer; JSON text.
    {
        Bytes reply(6, 0);
        WJNetReqControlParam c{};
        c.reply = reply.data();
        c.reply_size = 4;
        // The six-byte body must fill only reply_size (4) bytes, leaving the last two bytes of
        // reply at zero.
        script.set(300, {{-1, -1, 0, Bytes{1, 2, 3, 4, 5, 6}}});
        EXPECT_EQ(query(&c, 300, task_req_control), 1u);
        EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 0, 0}));
        Collected got;
        WJNetParamJsonParam j{};
        j.callback = &Collected::json;
        j.user = &got;
        const std::string text = "{\"a\":1}";
        script.set(500, {{-1, -1, 0, Bytes(text.begin(), text.end())}});
        EXPECT_EQ(query(&j, 500, task_query_json), 1u);
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"json"}));
        EXPECT_EQ(got.at(0), Bytes(text.begin(), text.end()));
    }
    // A simple command is sent, not awaited.
    {
        // No scripted reply; the query still gives 1 because a simple command is not awaited.
        script.set(600, {});
        Bytes data(8, 0);
        put32(data, 0, 8);
        WJNetSimpleCmdParam s{};
        s.sub_cmd = 4;
        s.data = data.data();
        EXPECT_EQ(query(&s, 600, task_simple_cmd), 1u);
    }
    // Every synchronous request above must have been removed once answered.
    EXPECT_EQ(on_io([](conn_media& c) { return static_cast<uint32_t>(c.pending_sync()); }), 0u);
}

TEST_F(ConnMediaTest, SynchronousRequestsTimeOut)
{
    // The 100 ms standard time-out applies to the parameter query (its time-out is 0); the control
    // request sets its own 50 ms.
    wj_timing().media_request_ms = 100;
    Script script;  // outlives the fake that calls it
    FakeBinaryDevice fake(accepting());
    logged_in(fake, &script);
    script.set(211, {});
    Bytes req(4, 0);
    put32(req, 0, 4);
    WJNetQueryParamParam q{};
    q.request = req.data();
    EXPECT_EQ(query(&q, 211, task_query_param), 0u);  // time-out 0: the standard one
    WJNetReqControlParam c{};
    c.timeout_ms = 50;
    script.set(300, {});
    EXPECT_EQ(query(&c, 300, task_req_control), 0u);
    // Requests that timed out must no longer be pending.
    EXPECT_EQ(on_io([](conn_media& conn) { return static_cast<uint32_t>(conn.pending_sync()); }), 0u);
}

TEST_F(ConnMediaTest, QueriesBeforeLoginAndAfterStopAnswerZero)
{
    FakeBinaryConfig cfg;
    cfg.silent = {31};
    FakeBinaryDevice fake(cfg);
    start(fake.port());
    ASSERT_TRUE(fake.wait_messages(1));
    PTZControlReq ptz{};
    EXPECT_EQ(query(&ptz, 101, task_ptz), 0u);
    m_io.sync([&] { m_conn->stop(); });
    EXPECT_EQ(query(&ptz, 101, task_ptz), 0u);
    // The fake saw only the login request, so neither query was sent to the device.
    EXPECT_EQ(fake.messages().size(), 1u);
}

TEST_F(ConnMediaTest, AsynchronousRequestsStayOpenStopAndCancel)
{
    Script script;  // outlives the fake that calls it
    FakeBinaryDevice fake(accepting());
    logged_in(fake, &script);

    // Status 50: the no-permission callback, then the normal decoding.
    {
        Collected got;
        WJNetQueryRecordParamEx r{};
        r.kind = 102;
        r.outline_callback = &Collected::outline;
        r.no_permission = &Collected::no_permission;
        r.user = &got;
        script.set(111, {{-1, -1, 50, device_records(12, 1)}});
        // Asynchronous requests give a nonzero id instead of a status.
        const unsigned id = query(&r, 111, task_async_query_record_ex);
        EXPECT_GT(id, 0u);
        ASSERT_TRUE(got.wait(3));
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"no permission", "outline", "end"}));
        // The no-permission block must hold 1 in its first byte and zeros in the rest.
        EXPECT_EQ(got.at(0)[0], 1);
        EXPECT_TRUE(all_zero(got.at(0), 1, 256));
    }
    // Main command 309 keeps receiving replies until it is stopped; the stop
    // message carries the zero-filled body its head states.
    {
        Collected got;
        WJNetRemoteTestParam t{};
        t.type = 309;
        t.callback = &Collected::result;
        t.user = &got;
        script.set(309, {{-1, -1, 0, Bytes{1}}, {-1, -1, 0, Bytes{2}}});
        const unsigned id = query(&t, 309, task_remote_test);
        ASSERT_TRUE(got.wait(2));
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"result 309", "result 309"}));
        // Two replies have arrived but the request stays open until it is stopped.
        EXPECT_EQ(on_io([](conn_media& c) { return static_cast<uint32_t>(c.pending_async()); }), 1u);
        WJNetRemoteTestParam stop_request{};
        stop_request.type = 310;
        stop_request.length = 24;
        script.set(310, {});
        m_io.sync([&] { m_conn->remote_test_stop(id, &stop_request); });
        EXPECT_EQ(on_io([](conn_media& c) { return static_cast<uint32_t>(c.pending_async()); }), 0u);
        ASSERT_TRUE(wjnet_test::wait_until([&] { return !of_main(fake.messages(), 310).empty(); }, kWaitMs));
        const auto stop_message = of_main(fake.messages(), 310).front();
        // The stop request sets only type and length, and the message must carry 24 zero bytes.
        EXPECT_EQ(stop_message.body, Bytes(24, 0));
        EXPECT_EQ(fake.errors(), 0);
    }
    // Remote test 723: the chunks joined into one buffer.
    {
        Collected got;
        Bytes data(4, 0);
        put32(data, 0, 4);
        WJNetRemoteTestParam t{};
        t.type = 723;
        t.data = data.data();
        t.callback = &Collected::result;
        t.user = &got;
        // The reply body begins with 16 bytes: a zero word, 8, 0, 0. Each chunk that follows is a
        // word 16 and a word 4 + text length, then the text, zero-padded to 20 bytes.
        Bytes body(4);
        put32(body, 4, 8);
        put32(body, 8, 0);
        put32(body, 12, 0);
        for (const std::string s : {"abc", "defgh"}) {
            Bytes chunk;
            put32(chunk, 0, 16);
            put32(chunk, 4, static_cast<uint32_t>(4 + s.size()));
            chunk.insert(chunk.end(), s.begin(), s.end());
            chunk.resize(4 + 16, 0);
            body.insert(body.end(), chunk.begin(), chunk.end());
        }
        // The remote test's reply comes on main command 211 with sub command 723.
        script.set(211, {{-1, 723, 0, body}});
        EXPECT_GT(query(&t, 211, task_remote_test), 0u);
        ASSERT_TRUE(got.wait(1));
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"result 723"}));
        const Bytes joined = got.at(0);
        // The joined buffer takes from each chunk as many bytes as its second word gives, starting
        // at that word: 7 for "abc" and 9 for "defgh", so the texts sit at 4 to 6 and 11 to 15.
        ASSERT_EQ(joined.size(), 7u + 9u);
        EXPECT_EQ(std::string(joined.begin() + 4, joined.begin() + 7), "abc");
        EXPECT_EQ(std::string(joined.begin() + 11, joined.end()), "defgh");
    }
    // Command 429 stays open unless its keep byte is set.
    {
        Collected got;
        WJNetAsyncParamJsonParam j{};
        j.callback = &Collected::result;
        j.user = &got;
        script.set(429, {{-1, -1, 0, Bytes{'{', '}'}}});
        const unsigned open_id = query(&j, 429, task_async_query_json);
        EXPECT_GT(open_id, 0u);
        ASSERT_TRUE(got.wait(1));
        EXPECT_EQ(on_io([](conn_media& c) { return static_cast<uint32_t>(c.pending_async()); }), 1u);
        j.keep = 1;
        // With keep set, the count stays at 1 after this reply, so only the first request is still
        // open.
        EXPECT_GT(query(&j, 429, task_async_query_json), 0u);
        ASSERT_TRUE(got.wait(2));
        EXPECT_EQ(on_io([](conn_media& c) { return static_cast<uint32_t>(c.pending_async()); }), 1u);
        // A null stop request still closes the open request.
        m_io.sync([&] { m_conn->remote_test_stop(open_id, nullptr); });
        EXPECT_EQ(on_io([](conn_media& c) { return static_cast<uint32_t>(c.pending_async()); }), 0u);
    }
    // Stopping the connection cancels what is open: records get the end mark.
    {
        Collected got;
        WJNetQueryRecordParam r{};
        r.kind = 101;
        r.detail_callback = &Collected::detail;
        r.user = &got;
        script.set(111, {});
        // No reply is scripted, so the request is still open when the connection stops. Its
        // callback must then receive only the end mark, and sync makes that happen before stop
        // returns.
        EXPECT_GT(query(&r, 111, task_async_query_record), 0u);
        stop();
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"end"}));
    }
}
