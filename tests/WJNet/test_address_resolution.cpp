// Address resolution against loopback fakes (ID servers over HTTP and TCP,
// a dynamic-DNS server, the local P2P service, devices) with a session stub
// that records what resolution reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeHttpDevice.h"
#include "FakeLoopback.h"
#include "FakeP2PService.h"
#include "FakeTcpLookup.h"
#include "NetStartedTest.h"
#include "ProbeTestUtil.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/P2P/p2p_service.h"
#include "HttpAPI/Net/src/message/probe_message.h"
#include "HttpAPI/Net/src/session/resolve_config.h"
#include "HttpAPI/Net/src/session/session_p2p.h"

using namespace WJNetNS;
using wjnet_test::RecordingSession;
namespace rc = wj::resolve_config;

namespace {

// Builds a reply with the given status and body and leaves its other members at their defaults.
wjfake::HttpReply reply(unsigned status, const std::string& body = std::string())
{
    wjfake::HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

// The listener lives only inside this function; the tests use its port as one that nothing answers
// on.
uint16_t closed_port()
{
    wjfake::LoopbackListener l;
    return l.port();
}

}  // namespace

class ResolutionTest : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        // The I/O service must be running before run() queues work on it.
        ASSERT_TRUE(m_io.start());
    }
    void TearDown() override
    {
        // Resolutions are stopped before the I/O service. Then every test override of ports and
        // lookup hosts is reset to 0 or empty, so the next test starts from the defaults.
        stop_all();
        m_io.stop();
        rc::set_port_for_tests(rc::http_lookup_port, 0);
        rc::set_port_for_tests(rc::tcp_lookup_port, 0);
        rc::set_tcp_lookup_hosts("");
        wjnet::set_p2p_service_port_for_tests(0);
        NetStartedTest::TearDown();
    }
    void stop_all()
    {
        // stop() runs on the I/O thread through sync, the same thread that created and started the
        // resolutions.
        m_io.sync([this] {
            for (auto& r : m_resolutions)
                r->stop();
        });
        m_resolutions.clear();
    }
    // A resolution of the parameters, started when they were accepted.
    std::shared_ptr<session_p2p> run(const std::string& json, bool start = true)
    {
        // A fresh recording session on each call means only_report sees only this resolution's
        // reports.
        m_session = std::make_shared<RecordingSession>();
        std::shared_ptr<session_p2p> r;
        m_io.sync([&] {
            r = session_p2p::create(m_session, json, m_io);
            // Passing false lets a test inspect what parsing the parameters decided, with no
            // network traffic.
            if (start)
                r->start();
        });
        // Kept so that stop_all and TearDown can stop it even when the test drops the returned
        // pointer.
        m_resolutions.push_back(r);
        return r;
    }
    RecordingSession::report only_report()
    {
        // Waits for one report and expects exactly one. When none arrived it returns an empty
        // report, so the caller's checks fail instead of indexing out of range.
        EXPECT_TRUE(m_session->wait_for(1));
        auto r = m_session->reports();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? RecordingSession::report{} : r[0];
    }

    wj::io_service m_io;
    std::shared_ptr<RecordingSession> m_session;
    std::vector<std::shared_ptr<session_p2p>> m_resolutions;
};

TEST_F(ResolutionTest, LoginParameterTable)
{
    // Only names in this list, once the spaces are trimmed, are accepted as server addresses for
    // norvik and A02: ddns-b.test passes, while ddns-c.test and a missing address fail.
    rc::set_tcp_lookup_hosts(" ddns-a.test , ddns-b.test");
    struct row {
        const char* json;
        const char* failure;  // empty: accepted
        const char* type;
        unsigned port;
        const char* protocol;
        int decision;  // -1 undecided, 0 HTTP API, 1 media
    };
    // The rejections cover bad JSON, port 70000, no address, the uppercase type IP, no type, an ID
    // with a space, and an ID type with no server. Among accepted rows, an unknown protocol
    // becomes auto, vemo is reported as vv, wj gets port 0 and type ip keeps port 81.
    const row rows[] = {
        {"not json", "{\"error_code\":\"parse json failed\"}", "", 0, "", -1},
        {R"({"ip or id":"1.2.3.4","port":70000,"p2p type":"ip"})", "{\"error_code\":\"parameter error\"}", "", 0,
         "", -1},
        {R"({"port":80,"p2p type":"ip"})", "{\"error_code\":\"parameter error\"}", "", 0, "", -1},
        {R"({"ip or id":"1.2.3.4","port":80,"p2p type":"IP"})", "{\"error_code\":\"parameter error\"}", "", 0, "",
         -1},
        {R"({"ip or id":"1.2.3.4","port":80})", "{\"error_code\":\"parameter error\"}", "", 0, "", -1},
        {R"({"ip or id":"ab c","port":80,"p2p type":"id","ddns id server addr":"s"})",
         "{\"error_code\":\"parameter error\"}", "", 0, "", -1},
        {R"({"ip or id":"ABC","port":80,"p2p type":"id"})", "{\"error_code\":\"ddns_id_server_addr empty\"}", "", 0,
         "", -1},
        {R"({"ip or id":"ABC","port":80,"p2p type":"norvik","ddns id server addr":"ddns-c.test"})",
         "{\"error_code\":\"norvik ddns error\"}", "", 0, "", -1},
        {R"({"ip or id":"ABC","port":80,"p2p type":"A02"})", "{\"error_code\":\"norvik ddns error\"}", "", 0, "", -1},
        {R"({"ip or id":"ABC","port":80,"p2p type":"A02","ddns id server addr":"ddns-b.test"})", "", "A02", 0,
         "auto", -1},
        {R"({"ip or id":"ABC","port":80,"p2p type":"id","ddns id server addr":"s","protocol":"ftp",
            "has_real_protocol":1})",
         "", "id", 0, "auto", -1},
        {R"({"ip or id":"ABC","port":81,"p2p type":"vemo","protocol":"media","has_real_protocol":1})", "", "vv", 81,
         "media", 1},
        {R"({"ip or id":"ABC","port":81,"p2p type":"wj","protocol":"https","has_real_protocol":1})", "", "wj", 0,
         "https", 0},
        {R"({"ip or id":"1.2.3.4","port":81,"p2p type":"ip","protocol":"http"})", "", "ip", 81, "http", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.json);
        // Not started: rejections are reported during create, so the reports can be read
        // immediately.
        auto res = run(r.json, false);
        const auto reports = m_session->reports();
        // A non-empty failure text means the row must be rejected with exactly that message.
        if (*r.failure) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_FALSE(reports[0].success);
            EXPECT_EQ(reports[0].message, r.failure);
            EXPECT_FALSE(res->accepted());
            continue;
        }
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(res->accepted());
        EXPECT_EQ(res->p2p_type(), r.type);
        EXPECT_EQ(res->port(), r.port);
        EXPECT_EQ(res->protocol(), r.protocol);
        // A missing decision maps to -1 so it can be compared with the table.
        EXPECT_EQ(res->decision().has_value() ? int(*res->decision()) : -1, r.decision);
    }
}

TEST_F(ResolutionTest, TcpLookupNamesComeFromTheIniFile)
{
    // The host list is read from the WJNetResolve section at init.
    wjnet_test::write_file(m_dir.file("WJNet.ini"), "[WJNetResolve]\ntcp_lookup_hosts = one.test,two.test\n");
    ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
    EXPECT_TRUE(rc::tcp_lookup_host_accepted("two.test"));
    EXPECT_FALSE(rc::tcp_lookup_host_accepted("three.test"));
    EXPECT_FALSE(rc::tcp_lookup_host_accepted(""));
    // A second init with a file that lacks the section leaves no accepted host, so the earlier
    // list does not carry over.
    wjnet_test::write_file(m_dir.file("WJNet.ini"), "[WJNetTls]\npin_file=" + pin_file() + "\n");
    ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
    EXPECT_FALSE(rc::tcp_lookup_host_accepted("two.test"));
}

TEST_F(ResolutionTest, HttpIdLookupAndTheConnectionRace)
{
    wj_timing().probe_step_ms = 500;
    wjfake::FakeHttpDevice device;  // only its port is connected to
    const std::string P = std::to_string(device.port());
    struct row {
        const char* name;
        const char* type;
        std::string body;
        wjfake::HttpReply::Action action;
        const char* address;  // empty: resolution fails
        const char* target;
    };
    const row rows[] = {
        {"local wins", "id",
         "<RemoteIP>127.0.0.2</RemoteIP><LocalIP>127.0.0.1</LocalIP><HttpPort>" + P + "</HttpPort>",
         wjfake::HttpReply::respond, "127.0.0.1", "/queryinfo.php?DevID=dev%231%2Fx"},
        {"remote wins", "zendo zd",
         "<RemoteIP>127.0.0.1</RemoteIP><LocalIP>127.0.0.3</LocalIP><HttpPort>" + P + "</HttpPort>",
         wjfake::HttpReply::respond, "127.0.0.1", "/get_info?dev_id=dev%231%2Fx"},
        {"neither connects", "id",
         "<RemoteIP>127.0.0.2</RemoteIP><LocalIP>127.0.0.3</LocalIP><HttpPort>" + P + "</HttpPort>",
         wjfake::HttpReply::respond, "", nullptr},
        {"media port only", "id", "<RemoteIP>127.0.0.1</RemoteIP><MediaPort>" + P + "</MediaPort>",
         wjfake::HttpReply::respond, "", nullptr},
        {"a remote that is no address fails its attempt", "id",
         "<RemoteIP>evil host</RemoteIP><LocalIP>127.0.0.1</LocalIP><HttpPort>" + P + "</HttpPort>",
         wjfake::HttpReply::respond, "127.0.0.1", nullptr},
        {"not an address", "id", "<RemoteIP>evil host</RemoteIP><HttpPort>" + P + "</HttpPort>",
         wjfake::HttpReply::respond, "", nullptr},
        {"port out of range", "id", "<RemoteIP>127.0.0.1</RemoteIP><HttpPort>70000</HttpPort>",
         wjfake::HttpReply::respond, "", nullptr},
        {"garbage", "id", "\x01\x02<RemoteIP>", wjfake::HttpReply::respond, "", nullptr},
        {"silence", "id", "", wjfake::HttpReply::silence, "", nullptr},
        {"early close", "BO3", "", wjfake::HttpReply::close_early, "", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        wjfake::FakeHttpDevice server;
        wjfake::HttpReply answer = reply(200, r.body);
        answer.action = r.action;
        // Both lookup paths share one answer: type id asks /queryinfo.php and type zendo zd asks
        // /get_info, as the target column shows.
        server.on("/queryinfo.php", [&](const wjfake::HttpRequestRecord&) { return answer; });
        server.on("/get_info", [&](const wjfake::HttpRequestRecord&) { return answer; });
        rc::set_port_for_tests(rc::http_lookup_port, server.port());
        // The ID dev#1/x goes out percent-encoded, with # as %23 and / as %2F.
        run(std::string(R"({"ip or id":"dev#1/x","port":81,"ddns id server addr":"127.0.0.1","protocol":"http",)") +
            R"("has_real_protocol":1,"p2p type":")" + r.type + "\"}");
        const auto rep = only_report();
        if (*r.address) {
            EXPECT_TRUE(rep.success);
            EXPECT_EQ(rep.message, "unsupport cgi");
            EXPECT_EQ(rep.info.address, r.address);
            EXPECT_EQ(rep.info.port, device.port());
            EXPECT_EQ(rep.info.protocol, "http");
            EXPECT_EQ(rep.info.keep_port, 0u);
            EXPECT_EQ(rep.info.pin_id, "dev#1/x") << "the key is pinned under the ID";
        } else {
            EXPECT_FALSE(rep.success);
            EXPECT_EQ(rep.message, "handle_ip_callback fail");
        }
        // Rows without a target skip the request checks.
        if (r.target) {
            ASSERT_TRUE(server.wait_for_requests(1));
            const auto req = server.requests()[0];
            EXPECT_EQ(req.method, "GET");
            EXPECT_EQ(req.target, r.target);
            EXPECT_EQ(req.field("host"), "127.0.0.1");
            EXPECT_EQ(req.field("user-agent"), "Boost.Beast/266");
        }
        stop_all();
    }
}

TEST_F(ResolutionTest, TcpIdLookup)
{
    wj_timing().probe_step_ms = 500;
    rc::set_tcp_lookup_hosts("127.0.0.1");
    using A = wjfake::FakeTcpLookup::Action;
    struct row {
        const char* name;
        A action;
        std::string reply;
        bool found;
    };
    const row rows[] = {
        {"answer", A::respond, "IP: 127.0.0.1\r\nWEB_PORT: 8080\r\nSTREAM_PORT: 9000\r\n\r\n", true},
        {"silence", A::silence, "", false},
        {"early close", A::close_early, "", false},
        {"garbage", A::respond, "\xff\xfe IP: \r\n\r\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The fake rejects any request that does not start with this text, so errors() staying
        // empty shows every request matched.
        wjfake::FakeTcpLookup server("DIRGETSVRINFO BMSP/0.3\r\nID:");
        server.set_reply(r.action, r.reply);
        rc::set_port_for_tests(rc::tcp_lookup_port, server.port());
        // Type norvik resolves through the TCP lookup on the overridden port.
        run(R"({"ip or id":"DEV9","port":81,"ddns id server addr":"127.0.0.1","protocol":"media",)"
            R"("has_real_protocol":1,"p2p type":"norvik"})");
        const auto rep = only_report();
        if (r.found) {
            EXPECT_TRUE(rep.success);
            EXPECT_EQ(rep.info.address, "127.0.0.1");
            EXPECT_EQ(rep.info.port, 9000u);  // the media port after an ID lookup
            EXPECT_EQ(rep.info.protocol, "media");
            EXPECT_EQ(rep.info.pin_id, "DEV9");
        } else {
            EXPECT_FALSE(rep.success);
            EXPECT_EQ(rep.message, "handle_ip_callback fail");
        }
        // serve records the exchange before acting, so even silence and early close show the
        // request: the prefix, the ID and a blank line.
        ASSERT_TRUE(server.wait_for_exchanges(1));
        EXPECT_EQ(server.exchanges()[0].request, "DIRGETSVRINFO BMSP/0.3\r\nID:DEV9\r\n\r\n");
        EXPECT_TRUE(server.errors().empty());
        stop_all();
    }
}

TEST_F(ResolutionTest, DynamicDnsRedirect)
{
    struct row {
        const char* name;
        unsigned status;
        std::string location_field;
        std::string body;
        const char* host;  // empty: fails
    };
    // Taking sizeof minus one below keeps the inner zero byte in the body and drops only the
    // array's closing terminator.
    static const char kZeroCut[] = "Location: http://[::1\0\\x]/\r\n";
    // A Location value from the field or from the body gives the host, and its port and path are
    // ignored. https, the cut literal and a missing location fail, and a 200 takes the address of
    // the server itself.
    const row rows[] = {
        {"ipv4 with port and path", 302, "http://127.0.0.1:9999/a:b/c", "", "127.0.0.1"},
        {"colon only in the path", 302, "http://127.0.0.1/x:y", "", "127.0.0.1"},
        {"ipv6 literal", 302, "http://[::1]:9999/x", "", "::1"},
        {"https", 302, "https://127.0.0.1:9999/", "", ""},
        {"in the body", 302, "", "moved\r\nlocation: http://127.0.0.1/\r\n", "127.0.0.1"},
        // The address check reads up to the zero byte; the bytes behind it
        // must not go on with the host.
        {"ipv6 literal cut by a zero byte", 302, "", std::string(kZeroCut, sizeof(kZeroCut) - 1), ""},
        {"no location", 302, "", "", ""},
        {"200 takes the peer", 200, "", "", "127.0.0.1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        wjfake::FakeHttpDevice server;
        wjfake::HttpReply answer = reply(r.status, r.body);
        // Rows with an empty value put no Location field on the reply.
        if (!r.location_field.empty())
            answer.fields.push_back({"Location", r.location_field});
        server.on("/", [&](const wjfake::HttpRequestRecord&) { return answer; });
        rc::set_port_for_tests(rc::http_lookup_port, server.port());
        // Type ddns sends GET / to the lookup port and keeps port 8123 from the parameters.
        run(R"({"ip or id":"127.0.0.1","port":8123,"protocol":"http","has_real_protocol":1,"p2p type":"ddns"})");
        const auto rep = only_report();
        if (*r.host) {
            EXPECT_TRUE(rep.success);
            EXPECT_EQ(rep.info.address, r.host);
            EXPECT_EQ(rep.info.port, 8123u);  // never the port of the Location value
            EXPECT_EQ(rep.info.pin_id, "127.0.0.1:8123") << "the key is pinned under the name and the port";
        } else {
            EXPECT_FALSE(rep.success);
            EXPECT_EQ(rep.message, "handle_ip_callback fail");
        }
        ASSERT_TRUE(server.wait_for_requests(1));
        EXPECT_EQ(server.requests()[0].target, "/");
        EXPECT_EQ(server.requests()[0].field("user-agent"), "Boost.Beast/266");
        stop_all();
    }
}

TEST_F(ResolutionTest, LocalP2PServiceAnswerDecidesWithoutProbing)
{
    wjfake::FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    // relay in the answer is reported as mode 1, and the answer's port replaces 81.
    service.set_start_reply(reply(200, R"({"p2p_seq":7,"port":20001,"protocol":"media","p2p_mode":"relay"})"));
    // p2p alone makes the service's answer final, so no probe runs and cgi stays false.
    auto res = run(R"({"ip or id":"DEVWJ","port":81,"p2p type":"wj","p2p alone":1})");
    const auto rep = only_report();
    EXPECT_TRUE(rep.success);
    EXPECT_EQ(rep.info.address, "127.0.0.1");
    EXPECT_EQ(rep.info.port, 20001u);
    EXPECT_EQ(rep.info.protocol, "media");
    EXPECT_EQ(rep.info.mode, 1);
    EXPECT_TRUE(rep.info.p2p_service);
    EXPECT_EQ(rep.info.pin_id, "DEVWJ");
    EXPECT_FALSE(rep.cgi);
    ASSERT_EQ(service.starts().size(), 1u);
    const Json::Value start = service.starts()[0];
    // The start request carries web port 0 and protocol auto for this wj resolution, which gave no
    // protocol.
    EXPECT_EQ(start["ip or id"].asString(), "DEVWJ");
    EXPECT_EQ(start["web port"].asInt(), 0);
    EXPECT_TRUE(start["p2p alone"].asBool());
    EXPECT_EQ(start["log_msg"].asString(), "empty");
    EXPECT_EQ(start["p2p type"].asString(), "wj");
    EXPECT_EQ(start["protocol"].asString(), "auto");
    // Every stop sends the kept sequence number again.
    m_io.sync([&] { res->stop(); });
    ASSERT_TRUE(service.wait_for_stops(1));
    m_io.sync([&] { res->stop(); });
    ASSERT_TRUE(service.wait_for_stops(2));
    // Both stops repeat the sequence number 7 taken from the start answer.
    for (const Json::Value& s : service.stops()) {
        EXPECT_EQ(s["p2p_seq"].asInt(), 7);
        EXPECT_EQ(s["p2p_type"].asString(), "wj");
    }
    EXPECT_TRUE(service.errors().empty());
}

TEST_F(ResolutionTest, VemoGoesToTheServiceAsVv)
{
    wjfake::FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    // No start reply is set, so port 40001 is what the fake service answers by default; the login
    // port 81 is kept in keep_port and sent as web port.
    run(R"({"ip or id":"DEVV","port":81,"p2p type":"vemo","protocol":"https","has_real_protocol":1})");
    const auto rep = only_report();
    EXPECT_TRUE(rep.success);
    EXPECT_EQ(rep.info.port, 40001u);
    EXPECT_EQ(rep.info.protocol, "https");
    EXPECT_EQ(rep.info.keep_port, 81u);
    ASSERT_EQ(service.starts().size(), 1u);
    EXPECT_EQ(service.starts()[0]["p2p type"].asString(), "vv");
    EXPECT_EQ(service.starts()[0]["web port"].asInt(), 81);
}

TEST_F(ResolutionTest, CgiProbesDecideTheProtocol)
{
    wj_timing().probe_step_ms = 2000;
    struct row {
        const char* name;
        int new_cgi_check;
        unsigned cgi, new_cgi;  // statuses of the two paths
        const char* protocol;   // empty: fails
    };
    // With enable_new_cgi_check both paths must return 404 to decide http. Without it, a 404 on
    // /cgi-bin decides on its own, and no 404 fails.
    const row rows[] = {
        {"both 404 with the new check", 1, 404, 404, "http"},
        {"one 404 with the new check", 1, 404, 500, ""},
        {"first 404 decides without it", 0, 404, 500, "http"},
        {"nothing useful", 0, 500, 500, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        wjfake::FakeHttpDevice device;
        device.on("/cgi-bin/mediaport.cgi", [&](const wjfake::HttpRequestRecord&) { return reply(r.cgi); });
        device.on("/new-cgi-bin/mediaport.cgi", [&](const wjfake::HttpRequestRecord&) { return reply(r.new_cgi); });
        run(R"({"ip or id":"127.0.0.1","p2p type":"ip","protocol":"auto","port":)" + std::to_string(device.port()) +
            R"(,"enable_new_cgi_check":)" + std::to_string(r.new_cgi_check) + "}");
        const auto rep = only_report();
        if (*r.protocol) {
            EXPECT_TRUE(rep.success);
            EXPECT_EQ(rep.message, "unsupport cgi");
            EXPECT_EQ(rep.info.protocol, r.protocol);
            EXPECT_EQ(rep.info.port, device.port());
            EXPECT_EQ(rep.info.pin_id, "") << "a device reached by its address: the pin of address and port";
        } else {
            EXPECT_FALSE(rep.success);
            EXPECT_EQ(rep.message, "handle_cgi_callback failed");
        }
        stop_all();
    }
}

TEST_F(ResolutionTest, HttpAnswerToTheBinaryProbeIsNotMedia)
{
    wj_timing().probe_step_ms = 500;
    // Answers every 368 bytes with an HTTP status line; shorter requests
    // (the CGI probes) get no answer.
    wjfake::FakeTcpLookup device(std::string(), 368);
    // An answer that starts with an HTTP status line is not taken as media; with no CGI answers
    // either, the resolution fails.
    device.set_reply(wjfake::FakeTcpLookup::Action::respond, "HTTP/1.1 400 Bad Request\r\n\r\n");
    run(R"({"ip or id":"127.0.0.1","p2p type":"ip","port":)" + std::to_string(device.port()) + "}");
    const auto rep = only_report();
    EXPECT_FALSE(rep.success);
    EXPECT_EQ(rep.message, "handle_cgi_callback failed");
}

TEST_F(ResolutionTest, BinaryAnswerDecidesMedia)
{
    // oem type int 3 must match build_media_probe(3), which the loop below looks for among the
    // 368-byte requests.
    wjfake::FakeTcpLookup device(std::string(), 368);
    device.set_reply(wjfake::FakeTcpLookup::Action::respond, std::string("\x02\x00\x00\x00", 4));
    run(R"({"ip or id":"127.0.0.1","p2p type":"ip","oem type int":3,"port":)" + std::to_string(device.port()) +
        "}");
    const auto rep = only_report();
    EXPECT_TRUE(rep.success);
    // A binary answer is reported as support cgi, with protocol media on the probed port.
    EXPECT_EQ(rep.message, "support cgi");
    EXPECT_TRUE(rep.cgi);
    EXPECT_EQ(rep.info.protocol, "media");
    EXPECT_EQ(rep.info.port, device.port());
    // The HTTPS probe's hello may arrive there too.
    ASSERT_TRUE(device.wait_for_exchanges(1));
    bool probe_seen = false;
    for (const auto& e : device.exchanges())
        probe_seen = probe_seen || e.request == wjprobe::build_media_probe(3);
    EXPECT_TRUE(probe_seen);
}

TEST_F(ResolutionTest, CgiMediaPortRestartsTheServiceRequest)
{
    // The service's first answer points at the device, whose CGI names 5555 as the media port.
    // That starts a second service request with web port 5555.
    wjfake::FakeHttpDevice device;
    device.on("/cgi-bin/mediaport.cgi",
              [](const wjfake::HttpRequestRecord&) { return reply(200, "<port>5555</port>"); });
    wjfake::FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    service.set_start_reply(reply(200, "{\"p2p_seq\":7,\"port\":" + std::to_string(device.port()) + "}"));
    run(R"({"ip or id":"DEVT","port":80,"p2p type":"tutk"})");
    const auto rep = only_report();
    EXPECT_TRUE(rep.success);
    EXPECT_EQ(rep.info.protocol, "media");
    EXPECT_EQ(rep.info.port, device.port());
    EXPECT_EQ(rep.info.keep_port, 5555u);
    ASSERT_EQ(service.starts().size(), 2u);
    EXPECT_EQ(service.starts()[0]["web port"].asInt(), 80);
    EXPECT_EQ(service.starts()[1]["web port"].asInt(), 5555);
    // The first service session is stopped with its sequence number 7, and only one report is
    // made.
    ASSERT_TRUE(service.wait_for_stops(1));
    EXPECT_EQ(service.stops()[0]["p2p_seq"].asInt(), 7);
    EXPECT_EQ(m_session->reports().size(), 1u);
}

TEST_F(ResolutionTest, StoppedResolutionReportsNothing)
{
    wjfake::FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    // Start requests are held unanswered, so stop() arrives while the service request is still
    // pending.
    service.hold_starts(true);
    auto res = run(R"({"ip or id":"DEVS","port":80,"p2p type":"tivan"})");
    ASSERT_TRUE(service.wait_for_starts(1));
    m_io.sync([&] { res->stop(); });
    ASSERT_TRUE(service.device().wait_for_connections(1));
    // The empty sync lets handlers already queued on the I/O thread run before the reports are
    // checked.
    m_io.sync([] {});
    EXPECT_TRUE(m_session->reports().empty());
    EXPECT_TRUE(service.stops().empty());  // no sequence number was known
}

TEST_F(ResolutionTest, NoProbeAnswersFailsOnceTheLastEnded)
{
    // Nothing listens on closed_port, so every probe fails, and the single failure is reported
    // once the last probe ends.
    run(R"({"ip or id":"127.0.0.1","p2p type":"ip","enable_new_cgi_check":1,"port":)" +
        std::to_string(closed_port()) + "}");
    const auto rep = only_report();
    EXPECT_FALSE(rep.success);
    EXPECT_EQ(rep.message, "handle_cgi_callback failed");
}

TEST_F(ResolutionTest, LoginRangeVerifiesAnHttpApiDeviceFoundById)
{
    struct row {
        const char* name;
        std::string range_body;
        const char* protocol;  // empty: fails
        bool media_port;
    };
    // A 404 from mediaport.cgi leaves an HTTP API candidate that /API/Login/Range must confirm. A
    // version gives http on the device port, and a lookup media port gives media on 9001. Neither
    // of these, or a body that is not JSON, fails.
    const row rows[] = {
        {"version present", R"({"data":{"http_api_version":"1.0"}})", "http", false},
        {"version absent with a media port", R"({"data":{}})", "media", true},
        {"version absent without one", R"({"data":{}})", "", false},
        {"not JSON", "<html>", "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        wjfake::FakeHttpDevice device;
        device.on("/cgi-bin/mediaport.cgi", [](const wjfake::HttpRequestRecord&) { return reply(404); });
        device.on("/API/Login/Range", [&](const wjfake::HttpRequestRecord&) { return reply(200, r.range_body); });
        const std::string P = std::to_string(device.port());
        wjfake::FakeHttpDevice server;
        server.on("/queryinfo.php", [&](const wjfake::HttpRequestRecord&) {
            return reply(200, "<RemoteIP>127.0.0.1</RemoteIP><HttpPort>" + P + "</HttpPort>" +
                                  (r.media_port ? "<MediaPort>9001</MediaPort>" : ""));
        });
        rc::set_port_for_tests(rc::http_lookup_port, server.port());
        run(R"({"ip or id":"DEVR","port":80,"p2p type":"id","ddns id server addr":"127.0.0.1",)"
            R"("enable_http_api_version_check":1})");
        const auto rep = only_report();
        if (*r.protocol) {
            EXPECT_TRUE(rep.success);
            EXPECT_EQ(rep.info.protocol, r.protocol);
            EXPECT_EQ(rep.info.port, r.media_port ? 9001u : device.port());
        } else {
            EXPECT_FALSE(rep.success);
            EXPECT_EQ(rep.message, "handle_cgi_callback failed");
        }
        // Every row, the failing ones included, must have asked /API/Login/Range.
        bool range_asked = false;
        for (const auto& q : device.requests())
            range_asked = range_asked || q.target == "/API/Login/Range";
        EXPECT_TRUE(range_asked);
        stop_all();
    }
}
