// The stream key request against the fake device: the session headers, the
// reply forms, two requests in a row, the P2P preamble, HTTPS and a stop
// from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "DevConnection.h"
#include "FakeHttpDevice.h"
#include "HttpAPI/GetPrivateKey.h"
#include "NetStartedTest.h"
#include "UnendingReplyUtil.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/tls_pins.h"

using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjfake::HttpRequestRecord;

namespace {

// The stream key path; serve_keys answers only here.
const char kTarget[] = "/API/Web/Get_Private_Key";

// The fields start at values get_private_key would not produce, so the checks can see which
// outputs it wrote, even on failure.
struct Fetched {
    bool ok = false;
    std::string id = "before";
    std::string key = "before";
    bool encryption = false;
    int login_type = -1;
};

Fetched fetch(GetPrivateKey& getter)
{
    Fetched f;
    // get_private_key fills the four outputs and returns whether a key was obtained.
    f.ok = getter.get_private_key(f.id, f.key, f.encryption, f.login_type);
    return f;
}

class PrivateKey : public NetStartedTest {
protected:
    // A device that hands out keys only within its login session.
    static void serve_keys(FakeHttpDevice& dev, const std::string& body)
    {
        // The body is captured by value, so the handler keeps its own copy for as long as the fake
        // holds it.
        dev.on(kTarget, [body](const HttpRequestRecord& r) {
            HttpReply reply;
            // Anything other than a POST of {"number":1} with cookie session=1 and CSRF token
            // "tok" gets a 401.
            if (r.method != "POST" || r.body != "{\"number\":1}" || r.field("cookie") != "session=1" ||
                r.field("x-csrftoken") != "tok") {
                reply.status = 401;
                return reply;
            }
            reply.body = body;
            return reply;
        });
    }

    static void log_in(DevConnection& dev, uint16_t port, bool https, unsigned login_type, bool with_session = true)
    {
        session_param p;
        // A nonzero login type means the device is reached by its ID. The connection itself always
        // goes to the loopback address and the fake's port.
        p.address = login_type ? "DEVID42" : "127.0.0.1";
        if (login_type)
            p.tls_pin_id = p.address;  // as the session leaves it for a device found by its ID
        p.real_address = "127.0.0.1";
        p.real_port = port;
        p.log_prefix = "[test:0]";
        p.protocol = https ? "https" : "http";
        // When with_session is false, no cookie or CSRF token is set, and serve_keys answers 401.
        if (with_session) {
            p.cookie = "session=1";
            p.csrf_token = "tok";
        }
        // With encryption enabled, the getter reports encryption as true.
        p.encryption_enabled = 1;
        dev.set_login(p, login_type);
    }
};

TEST_F(PrivateKey, KeysTwiceOverHttpAndHttps)
{
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        FakeHttpDevice::Options o;
        o.tls = https;
        FakeHttpDevice dev(o);
        serve_keys(dev, "{\"id_keys\":[{\"id\":\"k1\",\"key\":\"0123456789abcdef\"},{\"id\":\"k2\",\"key\":\"x\"}]}");
        DevConnection conn;
        log_in(conn, dev.port(), https, 0);
        GetPrivateKey getter(&conn);
        getter.set_channel(3);
        // Two rounds on one getter: each round sends its own request, and the first entry of
        // id_keys wins, so k2 is never returned.
        for (int round = 0; round < 2; ++round) {
            const Fetched f = fetch(getter);
            EXPECT_TRUE(f.ok) << round;
            EXPECT_EQ(f.id, "k1");
            EXPECT_EQ(f.key, "0123456789abcdef");
            EXPECT_TRUE(f.encryption);
            EXPECT_EQ(f.login_type, 0);
        }
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), 2u);
        // Login type 0 sends no preamble, and the Host field names the real address.
        EXPECT_TRUE(reqs[0].preamble.empty());
        EXPECT_EQ(reqs[0].field("host"), "127.0.0.1");
    }
}

TEST_F(PrivateKey, RepliesWithoutAKey)
{
    struct Case {
        const char* name;
        std::string body;
        unsigned status;
    } cases[] = {
        {"empty key list", "{\"id_keys\":[]}", 200},
        {"no key member", "{\"id_keys\":[{\"id\":\"k1\"}]}", 200},
        {"empty key", "{\"id_keys\":[{\"id\":\"k1\",\"key\":\"\"}]}", 200},
        {"key list not an array", "{\"id_keys\":{\"id\":\"k1\",\"key\":\"v\"}}", 200},
        {"element not an object", "{\"id_keys\":[\"k1\"]}", 200},
        {"not JSON", "id_keys", 200},
        {"empty body", "", 200},
        {"refused", "{\"id_keys\":[{\"id\":\"k1\",\"key\":\"v\"}]}", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpDevice dev;
        // The fields are copied so the handler captures plain values rather than the loop's
        // reference.
        const std::string body = c.body;
        const unsigned status = c.status;
        dev.on(kTarget, [body, status](const HttpRequestRecord&) {
            HttpReply r;
            r.status = status;
            r.body = body;
            return r;
        });
        DevConnection conn;
        log_in(conn, dev.port(), false, 0);
        GetPrivateKey getter(&conn);
        getter.set_channel(0);
        const Fetched f = fetch(getter);
        EXPECT_FALSE(f.ok);
        EXPECT_TRUE(f.encryption) << "written in any case";
        EXPECT_EQ(f.login_type, 0);
    }
}

// A reply that never ends, or one just above the fair rate for longer
// than the whole bound of a blocking request: no key, within the limits.
TEST_F(PrivateKey, AReplyThatNeverEndsGivesNoKey)
{
    wjnet_test::blocking_request_limits();
    const std::vector<wjnet_test::UnendingReply> rows =
        wjnet_test::blocking_unending_replies("{\"id_keys\":[{\"id\":\"k1\",\"key\":\"v\"}]}");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHttpDevice dev;
        const HttpReply reply = r.reply;
        dev.on(kTarget, [reply](const HttpRequestRecord&) { return reply; });
        DevConnection conn;
        log_in(conn, dev.port(), false, 0);
        GetPrivateKey getter(&conn);
        getter.set_channel(0);
        wj::http_pipe_buffer_peak_reset();
        EXPECT_FALSE(wjnet_test::bounded([&] { return fetch(getter).ok; }));
        // The never-ending reply is not accumulated; the buffer stays within one header limit plus
        // one read block.
        EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
    }
}

TEST_F(PrivateKey, WithoutSessionTheDeviceRefuses)
{
    FakeHttpDevice dev;
    serve_keys(dev, "{\"id_keys\":[{\"id\":\"k1\",\"key\":\"v\"}]}");
    DevConnection conn;
    // This login has no cookie and no CSRF token.
    log_in(conn, dev.port(), false, 0, false);
    GetPrivateKey getter(&conn);
    getter.set_channel(1);
    EXPECT_FALSE(fetch(getter).ok);
    ASSERT_EQ(dev.requests().size(), 1u);
    // Without a session, no cookie field is sent at all.
    EXPECT_FALSE(dev.requests()[0].has("cookie"));
    EXPECT_FALSE(dev.requests()[0].has("authorization")) << "no account: a 401 is not answered";
}

TEST_F(PrivateKey, OwnP2PLoginSendsThePreambleWithTheChannelTag)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    FakeHttpDevice dev(o);
    serve_keys(dev, "{\"id_keys\":[{\"id\":\"k1\",\"key\":\"v\"}]}");
    DevConnection conn;
    // Login type 24 over TLS sends a preamble, and the device is known by the ID "DEVID42".
    log_in(conn, dev.port(), true, 24);
    GetPrivateKey getter(&conn);
    getter.set_channel(3);
    const Fetched f = fetch(getter);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.login_type, 24);
    ASSERT_EQ(dev.requests().size(), 1u);
    // The preamble names the path followed by a tag built from set_channel(3).
    EXPECT_EQ(dev.requests()[0].preamble, "/API/Web/Get_Private_Key, dgb_msg:preview_ch_3");
    // Pins are written to the pin file only when flushed, so the read below sees this handshake's
    // entry.
    wj::tls_pins::flush();
    EXPECT_NE(wjnet_test::read_file(pin_file()).find("id:DEVID42\t"), std::string::npos)
        << "a device found by ID is pinned by its ID";
}

TEST_F(PrivateKey, StopFromAnotherThreadEndsABlockedRequest)
{
    FakeHttpDevice dev;
    // The device never answers, so the request can only end through the stop.
    dev.on(kTarget, [](const HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::silence;
        return r;
    });
    DevConnection conn;
    log_in(conn, dev.port(), false, 0);
    GetPrivateKey getter(&conn);
    getter.set_channel(2);
    std::thread stopper([&] {
        // The stop is made only once the request has reached the device, so it cuts a request that
        // is under way.
        if (dev.wait_for_requests(1))
            getter.stop();
    });
    const bool ok = wjnet_test::bounded([&] { return fetch(getter).ok; });
    // Joining before the check keeps the stopper from outliving getter and dev.
    stopper.join();
    EXPECT_FALSE(ok);
}

// A stop that lands before the request is made (the owning service stops
// while its worker is on its way to ask) is kept: nothing is asked until
// the next set_channel.
TEST_F(PrivateKey, StopBeforeTheRequestIsKept)
{
    FakeHttpDevice dev;
    serve_keys(dev, "{\"id_keys\":[{\"id\":\"7\",\"key\":\"k\"}]}");
    DevConnection conn;
    log_in(conn, dev.port(), false, 0);
    GetPrivateKey getter(&conn);
    getter.set_channel(1);
    // This stop comes before any request is made.
    getter.stop();
    EXPECT_FALSE(wjnet_test::bounded([&] { return fetch(getter).ok; }));
    // The kept stop meant nothing was sent.
    EXPECT_TRUE(dev.requests().empty());
    // set_channel clears the kept stop, so the next fetch asks the device.
    getter.set_channel(1);
    EXPECT_TRUE(wjnet_test::bounded([&] { return fetch(getter).ok; })) << "a new stream asks again";
    EXPECT_EQ(dev.requests().size(), 1u);
}

}  // namespace
