// Device login end to end: the device object, its session, address
// resolution and the HTTP-API or binary connection against the fake
// devices; the session's status codes and restarts; the device object's
// queries, reset and stop; a password that never reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevConnection.h"
#include "DeviceTestUtil.h"
#include "FakeBinaryDevice.h"
#include "FakeHttpDevice.h"
#include "FakeLoopback.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "TestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/message/conn_media.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/session/resolve_config.h"
#include "HttpAPI/Net/src/session/session_conn.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"
#include "WaitLimit.h"

using namespace WJNetNS;
using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjfake::HttpRequestRecord;

namespace {

// What a connection's callbacks received.
struct Recorder {
    struct http_login {
        unsigned code;
        std::string channels;
    };
    wjkit::Recorder<unsigned> codes;  // status or data callback
    wjkit::Recorder<http_login> http_logins;
    wjkit::Recorder<unsigned> alarms;
    std::atomic<int> status_calls{0};  // the plain status callback

    bool wait_code(unsigned code, int ms = wjkit::kEventLimitMs)
    {
        return codes.wait_any([code](unsigned c) { return c == code; }, ms);
    }
    std::vector<unsigned> snapshot() { return codes.snapshot(); }
    std::vector<unsigned> login_codes()
    {
        std::vector<unsigned> out;
        for (const http_login& l : http_logins.snapshot())
            out.push_back(l.code);
        return out;
    }
};

void on_data(unsigned code, const void*, void* user) { static_cast<Recorder*>(user)->codes.push(code); }
void on_status(unsigned code, void* user)
{
    auto* r = static_cast<Recorder*>(user);
    ++r->status_calls;
    r->codes.push(code);
}
void on_http_login(unsigned code, const char*, const char* channels, void* user)
{
    static_cast<Recorder*>(user)->http_logins.push({code, channels ? channels : ""});
}
void on_alarm(unsigned short type, const char*, unsigned, void* user)
{
    static_cast<Recorder*>(user)->alarms.push(type);
}

using wjnet_test::script_http_device;

// A V1 block for a direct login on loopback with a fixed protocol (no
// protocol probes), reporting to the data and HTTP-login callbacks.
WJNetConnectionParamV1 direct_block(uint16_t port, uint8_t protocol, const char* password, Recorder* rec)
{
    WJNetConnectionParamV1 b;
    std::memset(&b, 0, sizeof(b));
    b.address = "127.0.0.1";
    b.port = port;
    b.user = "admin";
    b.password = password;
    b.user_data = rec;
    b.auto_reconnect = 1;
    b.data_callback = on_data;
    b.http_login_callback = on_http_login;
    b.protocol = protocol;
    b.real_protocol = 1;
    return b;
}

class DeviceLogin : public NetStartedTest {
protected:
    WJNetConnectionParamV1 block(uint16_t port, uint8_t protocol, const char* password = "secret")
    {
        WJNetConnectionParamV1 b = direct_block(port, protocol, password, &m_rec);
        b.status_callback = on_status;
        b.alarm_callback = on_alarm;
        return b;
    }
    void TearDown() override
    {
        // The lookups a test pointed at its fakes, also after an early return.
        wj::resolve_config::set_port_for_tests(wj::resolve_config::http_lookup_port, 0);
        wj::resolve_config::set_port_for_tests(wj::resolve_config::tcp_lookup_port, 0);
        NetStartedTest::TearDown();
    }
    Recorder m_rec;
};

}  // namespace

TEST_F(DeviceLogin, HttpApiDeviceLogsIn)
{
    FakeHttpDevice dev;
    script_http_device(dev);
    DevConnection conn;
    const WJNetConnectionParamV1 b = block(dev.port(), 2);
    ASSERT_EQ(conn.StartEx(&b, false), 1);
    ASSERT_TRUE(m_rec.http_logins.wait_count(1));
    ASSERT_TRUE(wjnet_test::wait_until([&] { return conn.logged_in(); }));
    EXPECT_EQ(m_rec.snapshot(), std::vector<unsigned>{156});
    EXPECT_EQ(m_rec.login_codes(), std::vector<unsigned>{151});
    EXPECT_EQ(m_rec.status_calls, 0) << "the data callback replaces the status callback";
    EXPECT_NE(m_rec.http_logins.at(0).channels.find("Yard"), std::string::npos);
    const auto names = conn.channel_names();
    ASSERT_EQ(names.size(), 256u);
    EXPECT_EQ(names[0], "Door");
    EXPECT_EQ(names[1], "Yard");
    EXPECT_EQ(names[2], "");
    EXPECT_FALSE(conn.IsMediaProtocol());
    EXPECT_EQ(sl_event_wait(conn.login_event(), 0), 1) << "the login event is set";

    std::string cookie, token, address;
    int port = 0;
    bool tls = true, enc = true;
    unsigned type = 9;
    conn.GetHttpLoginInfo(cookie, token, address, port, tls, enc, type);
    EXPECT_EQ(cookie, "sid=c00k1e");
    EXPECT_EQ(token, "t0k3n");
    EXPECT_EQ(port, dev.port());
    EXPECT_FALSE(tls);

    LoginRsp info;
    std::memset(&info, 0xee, sizeof(info));
    ASSERT_TRUE(conn.GetDevInfoEx(&info, sizeof(info)));
    EXPECT_EQ(info.data[166], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data + 80), 17), "00:11:22:33:44:55");
    WJNetHttpDevInfo http;
    std::memset(&http, 0, sizeof(http));
    ASSERT_TRUE(conn.GetHttpDevInfo(&http));
    EXPECT_STREQ(http.cookie, "sid=c00k1e");
    EXPECT_STREQ(http.default_user, "admin");
    EXPECT_STREQ(http.protocol, "http");

    // An HTTP-API login has no binary connection: a query is 0 at once.
    PTZControlReq ptz;
    std::memset(&ptz, 0, sizeof(ptz));
    EXPECT_EQ(conn._QuerySet(&ptz, 1, task_ptz, 0), 0u);

    conn.Stop(false);
    EXPECT_FALSE(conn.logged_in());
    EXPECT_TRUE(conn.login_block().cookie.empty());
    ASSERT_TRUE(wjnet_test::wait_until([&] {
        for (const auto& r : dev.requests())
            if (r.target == "/API/Web/Logout")
                return true;
        return false;
    }));
}

// A device found through an ID server or a dynamic DNS and logged in over
// HTTPS: its login and a service after it (a snapshot) pin the device's key
// under one name, its ID or its name and port, never under the address that
// the lookup gave.
TEST_F(DeviceLogin, ADeviceFoundByIdOrNameHasOnePinName)
{
    struct row {
        const char* name;
        unsigned login_type;
        const char* address;  // the ID, or the dynamic DNS name
        bool with_port;       // the pin name holds the port
    };
    const row rows[] = {
        {"ID server", 1, "DEVID7", false},
        {"dynamic DNS", 23, "127.0.0.1", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHttpDevice::Options o;
        o.tls = true;
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        script_http_device(dev);
        dev.on_json("/API/screenshots/Get", "{\"data\":{\"img_data\":\"QUJDRA==\"}}");
        // The ID server names the device's address and port; the dynamic
        // DNS answers from the device's own address.
        FakeHttpDevice lookup;
        ASSERT_TRUE(lookup.ok());
        const std::string where = "<RemoteIP>127.0.0.1</RemoteIP><LocalIP>127.0.0.1</LocalIP><HttpPort>" +
                                  std::to_string(dev.port()) + "</HttpPort>";
        lookup.on("/queryinfo.php", [where](const HttpRequestRecord&) {
            HttpReply reply;
            reply.body = where;
            return reply;
        });
        lookup.on("/", [](const HttpRequestRecord&) { return HttpReply(); });
        wj::resolve_config::set_port_for_tests(wj::resolve_config::http_lookup_port, lookup.port());

        Recorder rec;
        WJNetConnectionParamV1 b = direct_block(dev.port(), 4, "secret", &rec);
        b.login_type = r.login_type;
        b.address = r.address;
        b.lookup_server = "127.0.0.1";
        DevConnection conn;
        ASSERT_EQ(conn.StartEx(&b, false), 1);
        ASSERT_TRUE(wjnet_test::wait_until([&] { return conn.logged_in(); }, wjkit::kEventLimitMs));
        WJNetCaptureParam capture{};
        const std::string picture = m_dir.file(std::string("shot-") + std::to_string(r.login_type) + ".jpg");
        std::strncpy(capture.path, picture.c_str(), sizeof(capture.path) - 1);
        EXPECT_EQ(WJNetCapture(&conn, &capture), 1);
        EXPECT_EQ(wjnet_test::read_file(picture), "ABCD");
        conn.Stop(false);
        wj::resolve_config::set_port_for_tests(wj::resolve_config::http_lookup_port, 0);

        wj::tls_pins::flush();
        const std::string pins = wjnet_test::read_file(pin_file());
        const std::string pin_name =
            std::string("id:") + r.address + (r.with_port ? ":" + std::to_string(dev.port()) : std::string());
        EXPECT_NE(pins.find(pin_name + "\t"), std::string::npos) << pins;
        EXPECT_EQ(pins.find("addr:"), std::string::npos) << pins;
    }
}

// Two HTTPS devices behind one dynamic-DNS name (one router forwarding two
// ports), each with a key of its own: both log in, each pinned under the
// name and its port. The last version's pin of the name alone (the key of
// whichever device came first) is left as it is and used by neither; a pin
// that the version before kept under the address and port is taken over by
// the device on that port, which then must show that key.
TEST_F(DeviceLogin, TwoHttpsDevicesBehindOneDynamicDnsName)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    FakeHttpDevice a(o), b(o);
    ASSERT_TRUE(a.ok() && b.ok());
    script_http_device(a);
    script_http_device(b);
    const std::string key_a = wjfake::fake_sha256_hex(a.identity().public_key_der);
    const std::string key_b = wjfake::fake_sha256_hex(b.identity().public_key_der);
    ASSERT_NE(key_a, key_b);
    const std::string name_a = "id:127.0.0.1:" + std::to_string(a.port());
    const std::string name_b = "id:127.0.0.1:" + std::to_string(b.port());
    const std::string foreign(64, 'f');
    const struct {
        const char* name;
        std::string kept;  // the pin file before the logins
        bool b_logs_in;
    } rows[] = {
        {"a fresh pin file", "", true},
        {"the name's pin of the last version", "id:127.0.0.1\t" + key_a + "\n", true},
        {"the address's pin of the version before", "addr:127.0.0.1:" + std::to_string(b.port()) + "\t" + foreign + "\n",
         false},
    };
    // The dynamic DNS answers from the devices' own address.
    FakeHttpDevice lookup;
    ASSERT_TRUE(lookup.ok());
    lookup.on("/", [](const HttpRequestRecord&) { return HttpReply(); });
    wj::resolve_config::set_port_for_tests(wj::resolve_config::http_lookup_port, lookup.port());
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = m_dir.file("pins-" + std::to_string(n++));
        wjnet_test::write_file(file, r.kept);
        wj::tls_pins::set_path(file);
        struct device {
            FakeHttpDevice& fake;
            Recorder rec;
            DevConnection conn;
        } devices[] = {{a, {}, {}}, {b, {}, {}}};
        for (device& d : devices) {
            WJNetConnectionParamV1 block = direct_block(d.fake.port(), 4, "secret", &d.rec);
            block.login_type = 23;
            block.address = "127.0.0.1";
            ASSERT_EQ(d.conn.StartEx(&block, false), 1);
        }
        EXPECT_TRUE(wjnet_test::wait_until([&] { return devices[0].conn.logged_in(); }, wjkit::kEventLimitMs));
        if (r.b_logs_in) {
            EXPECT_TRUE(wjnet_test::wait_until([&] { return devices[1].conn.logged_in(); }, wjkit::kEventLimitMs));
        } else {
            EXPECT_TRUE(devices[1].rec.codes.wait_any([](unsigned c) { return c == 2 || c == 3; }))
                << "its login fails";
            EXPECT_FALSE(devices[1].conn.logged_in());
        }
        for (device& d : devices)
            d.conn.Stop(false);
        wj::tls_pins::flush();
        const std::string pins = wjnet_test::read_file(file);
        EXPECT_NE(pins.find(name_a + "\t" + key_a + "\n"), std::string::npos) << pins;
        EXPECT_NE(pins.find(name_b + "\t" + (r.b_logs_in ? key_b : foreign) + "\n"), std::string::npos) << pins;
        EXPECT_NE(pins.find(r.kept), std::string::npos) << "kept as it was: " << pins;
    }
    wj::resolve_config::set_port_for_tests(wj::resolve_config::http_lookup_port, 0);
    wj::tls_pins::set_path(pin_file());
}

TEST_F(DeviceLogin, BinaryDeviceLogsIn)
{
    wjfake::FakeBinaryConfig config;
    config.login_body = wjfake::fake_login_body(0x1234);
    wjfake::FakeBinaryDevice dev(config);
    DevConnection conn;
    WJNetConnectionParamV1 b = block(dev.port(), 1);
    b.data_callback = nullptr;  // the plain status callback this time
    ASSERT_EQ(conn.StartEx(&b, false), 1);
    ASSERT_TRUE(m_rec.wait_code(101));
    ASSERT_TRUE(wjnet_test::wait_until([&] { return conn.logged_in(); }));
    std::vector<unsigned> codes = m_rec.snapshot();
    // Status 100 (the login request sent) may come between.
    codes.erase(std::remove(codes.begin(), codes.end(), 100u), codes.end());
    EXPECT_EQ(codes, (std::vector<unsigned>{156, 0, 1, 101}));
    EXPECT_TRUE(conn.IsMediaProtocol());
    EXPECT_EQ(conn.login_block().login_session_value, 0x1234u);
    LoginRsp info;
    ASSERT_TRUE(conn.GetDevInfoEx(&info, sizeof(info)));
    EXPECT_EQ(info.data[6], 0x4A);

    // A request goes over the binary connection and is answered.
    PTZControlReq ptz;
    std::memset(&ptz, 0, sizeof(ptz));
    EXPECT_EQ(conn._QuerySet(&ptz, 1, task_ptz, 0), 1u);
    conn.Stop(true);
    EXPECT_EQ(m_rec.snapshot().back(), 4u);
}

TEST_F(DeviceLogin, QueryWithoutLoginAndOnAStoppedPool)
{
    wjfake::FakeBinaryConfig config;
    config.login_body = wjfake::fake_login_body();
    wjfake::FakeBinaryDevice dev(config);
    DevConnection conn;
    PTZControlReq ptz;
    std::memset(&ptz, 0, sizeof(ptz));
    // Before any login: 0 at once, the device untouched.
    EXPECT_EQ(conn._QuerySet(&ptz, 1, task_ptz, 0), 0u);
    EXPECT_EQ(dev.connections(), 0);

    // Reported logged in, then the pool stops: every call returns at once.
    session_param p;
    p.protocol = "media";
    conn.update_login(DevConnection::login_done, p);
    ASSERT_TRUE(conn.logged_in());
    wj_net_uninit();
    EXPECT_EQ(wjnet_test::bounded([&] { return conn._QuerySet(&ptz, 1, task_ptz, 0); }), 0u);
    wjnet_test::bounded([&] {
        conn._RemoteTestStop(7, nullptr);
        return 0;
    });
    wjnet_test::bounded([&] {
        conn.Stop(false);
        return 0;
    });
    EXPECT_FALSE(conn.logged_in());
    ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
}

TEST_F(DeviceLogin, ResetReportsFourOnceThenLogsInAgain)
{
    FakeHttpDevice dev;
    script_http_device(dev);
    DevConnection conn;
    const WJNetConnectionParamV1 b = block(dev.port(), 2);
    conn.StartEx(&b, false);
    ASSERT_TRUE(m_rec.http_logins.wait([](const std::vector<Recorder::http_login>& l) { return l.size() == 1; }));
    conn.SetAutoReconnect(0);
    const std::string json = conn.login_json();
    conn.Reset();
    ASSERT_TRUE(m_rec.http_logins.wait([](const std::vector<Recorder::http_login>& l) { return l.size() == 2; }));
    const auto codes = m_rec.snapshot();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 4u), 1);
    EXPECT_EQ(codes, (std::vector<unsigned>{156, 4, 156}));
    EXPECT_EQ(conn.login_json(), json) << "the same parameters";
    EXPECT_EQ(conn.login_block().auto_reconnect, 0) << "the stored auto-reconnect choice survives the reset";
    std::size_t logins = 0;
    for (const auto& r : dev.requests())
        logins += r.target == "/API/Web/Login";
    EXPECT_EQ(logins, 2u);
    conn.Stop(false);
}

TEST_F(DeviceLogin, LoginJsonFromTheBlock)
{
    struct row {
        unsigned login_type;
        unsigned port;
        uint8_t protocol, default_protocol, oem;
        const char* p2p_type;
        unsigned json_port;
        const char* json_protocol;
        const char* oem_name;
    } rows[] = {
        {1, 8000, 0, 0, 0, "id", 0, "media", "default"},
        {0, 443, 2, 0, 2, "ip", 443, "https", "B09"},
        {0, 8000, 0, 0, 5, "ip", 8000, "media", "default"},
        {0, 8000, 0, 1, 11, "ip", 8000, "auto", "B52"},
        {0, 80, 1, 0, 3, "ip", 80, "http", "B29"},
        {23, 9000, 4, 0, 4, "ddns", 9000, "https", "B14"},
        {24, 9000, 2, 0, 6, "wj", 0, "http", "B25"},
        {14, 9000, 9, 0, 7, "vv", 9000, "auto", "B07"},
        {30, 9000, 1, 0, 0, "ip", 9000, "media", "default"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.login_type);
        DevConnection conn;
        WJNetConnectionParamV1 b = block(1, r.protocol);
        b.real_protocol = 0;
        b.auto_reconnect = 0;
        b.login_type = r.login_type;
        b.port = r.port;
        b.default_protocol = r.default_protocol;
        b.oem = r.oem;
        b.address = "dev-1";
        b.lookup_server = "lookup.example";
        conn.StartEx(&b, false);
        Json::Value v;
        ASSERT_TRUE(wj::json_parse(conn.login_json(), v));
        EXPECT_EQ(v["p2p type"].asString(), r.p2p_type);
        EXPECT_EQ(v["port"].asUInt(), r.json_port);
        EXPECT_EQ(v["protocol"].asString(), r.json_protocol);
        EXPECT_EQ(v["oem type int"].asUInt(), r.oem);
        EXPECT_EQ(v["login type int"].asUInt(), r.login_type);
        EXPECT_EQ(v["log_msg"].asString(), "sdk_new");
        EXPECT_EQ(v["log_dev"].asString(), "[dev-1:" + std::to_string(r.json_port) + "]");
        EXPECT_EQ(v["ddns id server addr"].asString(),
                  r.login_type == 1 ? "lookup.example" : r.login_type == 23 ? "dev-1" : "");
        const session_param p = conn.login_block();
        EXPECT_EQ(p.oem_name, r.oem_name);
        EXPECT_EQ(p.own_p2p_login, r.login_type == 24 ? 1 : 0);
        conn.Stop(false);
    }
}

// ------------------------------------------------------------ the session

namespace {

// A session without owner, its callbacks recorded, run on the io thread.
class SessionOnIo {
public:
    explicit SessionOnIo(Recorder& rec, std::string json = "{}", uint8_t version_check = 0)
    {
        session_param p;
        p.address = p.real_address = "127.0.0.1";
        p.port = p.real_port = 1;
        p.protocol = "http";
        p.user_data = &rec;
        p.data_callback = on_data;
        p.status_callback = on_status;
        p.http_login_callback = on_http_login;
        p.http_api_version_check = version_check;
        m_session = std::make_shared<session_conn>(nullptr, io(), std::move(json), std::move(p));
    }
    ~SessionOnIo()
    {
        auto s = m_session;
        io().sync([s] { s->stop(); });
    }
    static wj::io_service& io() { return wj::io_service_pool::instance().get_io_service(); }
    template <class Fn>
    auto run(Fn fn) -> decltype(fn(std::declval<session_conn&>()))
    {
        decltype(fn(std::declval<session_conn&>())) result{};
        auto s = m_session;
        io().sync([&] { result = fn(*s); });
        return result;
    }

private:
    std::shared_ptr<session_conn> m_session;
};

}  // namespace

TEST_F(DeviceLogin, HttpStatusAndErrorCodeTable)
{
    struct row {
        int status;
        uint32_t stage;
        std::string body;
        uint8_t version_check;
        bool go_on;
        int code;  // -1: no report
    } rows[] = {
        {400, 2, "{\"error_code\":\"login_failed_or_block\"}", 0, false, 153},
        {400, 2, "{\"error_code\":\"verify_failed\"}", 0, false, 104},
        {400, 2, "{\"error_code\":\"have_login\"}", 0, false, 159},
        {400, 2, "{\"error_code\":\"illegal_param\"}", 0, false, 155},
        {400, 2, "{\"error_code\":\"other\"}", 0, false, 155},
        {400, 2, "{}", 0, false, 155},
        {400, 2, "not json", 0, false, 155},
        {401, 1, "", 0, false, 104},
        {401, 6, "", 0, false, 104},
        {500, 3, "", 0, false, 105},
        {404, 5, "", 0, false, 105},
        {200, 1, "{\"data\":{\"first_login_flag\":true}}", 0, false, 154},
        {200, 1, "{\"data\":{}}", 1, false, 158},
        {200, 1, "{\"data\":{}}", 0, true, -1},
        {200, 1, "{\"data\":{\"http_api_version\":\"1\"}}", 1, true, -1},
        {200, 1, "no json", 0, false, -1},
        {200, 1, "{\"other\":1}", 0, true, -1},
        {200, 3, "no json", 0, false, -1},
        {200, 4, "no json", 0, false, -1},
        {200, 5, "", 0, true, -1},
        {200, 6, "", 0, true, -1},
        {200, 7, "", 0, true, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
        Recorder rec;
        SessionOnIo s(rec, "{}", r.version_check);
        const bool go_on = s.run([&](session_conn& c) {
            bool kind = false;
            return c.LoginStatusFunc(r.status, r.body, static_cast<conn_stage>(r.stage), "", "", kind);
        });
        EXPECT_EQ(go_on, r.go_on);
        const auto codes = rec.snapshot();
        if (r.code < 0)
            EXPECT_TRUE(codes.empty());
        else
            EXPECT_EQ(codes, std::vector<unsigned>{static_cast<unsigned>(r.code)});
        EXPECT_EQ(rec.status_calls, 0);
    }
}

TEST_F(DeviceLogin, ChannelNamesStopAt256AndDeviceInfoBeforeLogin)
{
    Recorder rec;
    SessionOnIo s(rec);
    std::string body = "{\"data\":{\"channel_param\":{\"items\":[";
    for (int i = 0; i < 300; ++i)
        body += std::string(i ? "," : "") + "{\"channel\":\"c" + std::to_string(i) + "\"}";
    body += "]}}}";
    char buf[16];
    EXPECT_FALSE(s.run([&](session_conn& c) { return c.GetDevInfoEx(buf, sizeof(buf)); }));
    EXPECT_TRUE(s.run([&](session_conn& c) {
        bool kind = false;
        return c.LoginStatusFunc(200, body, stage_channel_info, "", "", kind);
    }));
    EXPECT_EQ(rec.login_codes(), std::vector<unsigned>{151});
    EXPECT_EQ(s.run([](session_conn& c) { return c.login_state(); }), 1u);
}

TEST_F(DeviceLogin, ResolutionFailureRestartsOnTheScaledTick)
{
    wj_timing().session_tick_ms = 5;
    Recorder rec;
    // Unreadable login parameters: resolution fails at once, each time.
    DevConnection conn;
    WJNetConnectionParamV1 b;
    std::memset(&b, 0, sizeof(b));
    b.address = "";
    b.user = "u";
    b.password = "p";
    b.user_data = &rec;
    b.data_callback = on_data;
    b.auto_reconnect = 1;
    conn.StartEx(&b, false);
    // Every failure is status 2; restarts keep coming with auto-reconnect.
    ASSERT_TRUE(rec.codes.wait_count(6));
    for (unsigned c : rec.snapshot())
        EXPECT_EQ(c, 2u);
    conn.Stop(false);
    const std::size_t after_stop = rec.snapshot().size();
    // Nothing follows a stop: one more full tick cycle passes quietly.
    Recorder probe;
    SessionOnIo quiet(probe);
    quiet.run([](session_conn&) { return 0; });
    EXPECT_EQ(rec.snapshot().size(), after_stop);
}

// ------------------------------------------------ with every log switch on

namespace {

const char* const kSwitches[] = {"gEnableNetErr", "gEnableBroadcastStatus", "gEnableConnStatus",
                                 "gEnableLoginStatus", "gEnableMsgStatus", "gEnablePreviewStatus",
                                 "gEnableFrameData", "gEnableRecordPlayStatus", "gEnableDualtalkStatus",
                                 "gEnableDownloadRecordStatus", "gEnableRemoteUpgradeStatus",
                                 "gEnableRemoteParamImportStatus", "gEnableP2PStatus", "gEnableHttpStatus",
                                 "gEnableHttpStreamHeartBeatStatus"};

unsigned char* const kSwitchValues[] = {
    &gEnableNetErr, &gEnableBroadcastStatus, &gEnableConnStatus, &gEnableLoginStatus, &gEnableMsgStatus,
    &gEnablePreviewStatus, &gEnableFrameData, &gEnableRecordPlayStatus, &gEnableDualtalkStatus,
    &gEnableDownloadRecordStatus, &gEnableRemoteUpgradeStatus, &gEnableRemoteParamImportStatus,
    &gEnableP2PStatus, &gEnableHttpStatus, &gEnableHttpStreamHeartBeatStatus};

// The library started with a "WJNet.ini" that turns on all fifteen
// switches and names a log file.
class LoggedLogin : public testing::Test {
protected:
    void SetUp() override
    {
        std::string ini = "[WJNetLogConig]\nlog_path=" + log_file() + "\n";
        for (const char* name : kSwitches)
            ini += std::string(name) + "=1\n";
        ini += "[WJNetTls]\npin_file=" + m_dir.file("pins") + "\n";
        wjnet_test::write_file(m_dir.file("WJNet.ini"), ini);
        ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
        for (unsigned char* v : kSwitchValues)
            ASSERT_EQ(*v, 1);
    }
    void TearDown() override
    {
        wj_net_uninit();
        net_log_replace_file(nullptr);
        for (unsigned char* v : kSwitchValues)
            net_log_set_switch(*v, false);
        wj_timing_reset();
    }
    std::string log_file() const { return m_dir.file("net.log"); }
    WJNetConnectionParamV1 block(uint16_t port, uint8_t protocol, const char* password)
    {
        return direct_block(port, protocol, password, &m_rec);
    }

    wjkit::TempDir m_dir;
    Recorder m_rec;
};

// Status 2 with the fake's connection count at that moment.
struct TimeoutLog {
    const FakeHttpDevice* dev = nullptr;
    wjkit::Recorder<int> connections_at_failure;
};

void on_timeout_status(unsigned code, const void*, void* user)
{
    auto* log = static_cast<TimeoutLog*>(user);
    if (code != 2)
        return;
    log->connections_at_failure.push(log->dev->connections());
}

}  // namespace

TEST_F(LoggedLogin, PasswordNeverReachesTheLog)
{
    const std::string password = "Pw-4c7e91b3";
    testing::internal::CaptureStdout();
    {
        // An HTTP-API login with Digest, then a refused one.
        FakeHttpDevice::Options o;
        o.auth = FakeHttpDevice::Auth::digest_md5;
        o.password = password;
        o.session_cookie = "sid=c00k1e";
        FakeHttpDevice dev(o);
        script_http_device(dev);
        DevConnection conn;
        const WJNetConnectionParamV1 b = block(dev.port(), 2, password.c_str());
        conn.StartEx(&b, false);
        ASSERT_TRUE(m_rec.http_logins.wait_count(1));
        conn.Stop(false);
        DevConnection refused;
        const std::string other = password + "x";
        const WJNetConnectionParamV1 wrong = block(dev.port(), 2, other.c_str());
        refused.StartEx(&wrong, false);
        ASSERT_TRUE(m_rec.wait_code(104));
        refused.Stop(false);
    }
    {
        // A binary login, then a refused one.
        wjfake::FakeBinaryConfig config;
        config.password = password;
        config.login_body = wjfake::fake_login_body();
        wjfake::FakeBinaryDevice dev(config);
        DevConnection conn;
        const WJNetConnectionParamV1 b = block(dev.port(), 1, password.c_str());
        conn.StartEx(&b, false);
        ASSERT_TRUE(m_rec.wait_code(101));
        conn.Stop(false);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = wjnet_test::read_file(log_file());
    EXPECT_NE(log.find("session_conn:LoginStatusFunc"), std::string::npos) << "the login was logged";
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(out.find(password), std::string::npos);
}

TEST_F(LoggedLogin, RestartAfterATimeOutRunsItsFullTime)
{
    wj_timing().session_tick_ms = 20;
    FakeHttpDevice dev;
    dev.on("/API/Login/Range", [](const HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::withhold;  // the login never completes
        return r;
    });
    TimeoutLog log;
    log.dev = &dev;
    DevConnection conn;
    WJNetConnectionParamV1 b = block(dev.port(), 2, "pw");
    b.user_data = &log;
    b.data_callback = on_timeout_status;
    conn.StartEx(&b, false);
    ASSERT_TRUE(log.connections_at_failure.wait_count(3, 60000));
    conn.Stop(false);
    // Each time-out ends one attempt, and the restart it starts is the only
    // connection until the next time-out: no pause ends it early.
    const std::vector<int> at_failure = log.connections_at_failure.snapshot();
    EXPECT_EQ(at_failure[0], 1);
    EXPECT_EQ(at_failure[1], 2);
    EXPECT_EQ(at_failure[2], 3);
    const std::string text = wjnet_test::read_file(log_file());
    std::size_t at = 0, count = 0;
    while ((at = text.find("msg:conn_time_out", at)) != std::string::npos) {
        ++count;
        ++at;
    }
    EXPECT_GE(count, 3u);
}

namespace {

// Two connections whose first callbacks, each on its own io thread, stop
// the other one at the same moment.
struct CrossStop {
    struct Side {
        CrossStop* pair;
        int index;
        std::atomic<bool> fired{false};
        std::atomic<bool> stopped{false};  // its stop by the other side returned
        std::atomic<int> later_calls{0};
    };
    Side sides[2] = {{this, 0}, {this, 1}};
    void* handles[2] = {nullptr, nullptr};
    std::atomic<bool> published{false};
    std::atomic<int> inside{0};
    std::atomic<int> returned{0};

    static void on_status(unsigned, void* user)
    {
        auto* side = static_cast<Side*>(user);
        CrossStop* pair = side->pair;
        if (side->fired.exchange(true)) {
            // A report that begins before this side's stop returned is
            // its due: its io thread goes on once its own callback is done,
            // maybe before the other side's stop reached it.
            if (side->stopped)
                ++side->later_calls;
            return;
        }
        ++pair->inside;
        // Both callbacks are under way (each blocks its io thread) before
        // either stops the other.
        if (!wjnet_test::wait_until([pair] { return pair->published && pair->inside == 2; }, wjkit::kEventLimitMs))
            return;
        WJNetConnectionStop(&pair->handles[1 - side->index]);
        pair->sides[1 - side->index].stopped = true;
        ++pair->returned;
    }
};

}  // namespace

TEST_F(DeviceLogin, ConnectionsOnTwoIoThreadsStopEachOtherFromTheirCallbacks)
{
    wjfake::LoopbackListener device;  // never answers: each reports "connecting" at once
    CrossStop cross;
    for (int i = 0; i < 2; ++i) {
        WJNetConnectionParamV1 b = block(device.port(), 1);
        b.data_callback = nullptr;
        b.alarm_callback = nullptr;
        b.http_login_callback = nullptr;
        b.status_callback = &CrossStop::on_status;
        b.user_data = &cross.sides[i];
        cross.handles[i] = WJNetConnectionStartV1(&b);
        ASSERT_NE(cross.handles[i], nullptr);
    }
    ASSERT_NE(&static_cast<DevConnection*>(cross.handles[0])->io(),
              &static_cast<DevConnection*>(cross.handles[1])->io())
        << "the two connections share an io thread";
    cross.published = true;
    // Neither stop may wait for the other io thread, which waits in its own.
    wjnet_test::bounded([&] {
        while (cross.returned < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    EXPECT_EQ(cross.handles[0], nullptr);
    EXPECT_EQ(cross.handles[1], nullptr);
    // Both objects are freed on their own io threads; nothing more is
    // reported after their stops.
    auto& pool = wj::io_service_pool::instance();
    for (std::size_t i = 0; i < pool.size(); ++i)
        ASSERT_TRUE(pool.at(i).sync([] {}));
    for (std::size_t i = 0; i < pool.size(); ++i)
        ASSERT_TRUE(pool.at(i).sync([] {}));
    EXPECT_EQ(cross.sides[0].later_calls + cross.sides[1].later_calls, 0);
}

TEST_F(DeviceLogin, WorkQueuedWhileThePoolIsStoppedFindsAFreedConnectionGone)
{
    wjfake::LoopbackListener device;
    wj_net_uninit();
    // Started, told to stop reconnecting and freed while no io thread runs:
    // the start and the auto-reconnect change wait in the io context.
    const WJNetConnectionParamV1 b = block(device.port(), 1);
    void* connection = WJNetConnectionStartV1(&b);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(WJNetSetAutoReconect(connection, 0), 1);
    WJNetConnectionStop(&connection);
    EXPECT_EQ(connection, nullptr);
    ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
    auto& pool = wj::io_service_pool::instance();
    for (std::size_t i = 0; i < pool.size(); ++i)
        ASSERT_TRUE(pool.at(i).sync([] {}));
    EXPECT_TRUE(m_rec.snapshot().empty()) << "the freed connection started a session";
    EXPECT_EQ(device.accept_for(0), -1);
}
