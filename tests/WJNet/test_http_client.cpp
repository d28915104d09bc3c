// The HTTP client against the fake device: headers, keep-alive, the 401
// answer over HTTP and HTTPS, every failing step, pinned TLS keys, the P2P
// preamble, stop during a request and requests on a stopped pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <openssl/ssl.h>

#include "FakeHttpDevice.h"
#include "NetStartedTest.h"
#include "UnendingReplyUtil.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/http/reply_pace.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/http/unasked_answers.h"
#include "WJNetLifecycle.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

using wjfake::FakeHttpDevice;
using wjfake::HttpReply;

namespace {

struct Result {
    wj::http_err code = wj::http_err::unknown_err;
    boost::system::error_code net;
    unsigned status = 0;
    std::string body;
    int calls = 0;
};

class HttpClient : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wj_timing().http_connect_ms = 2000;
        wj_timing().http_read_ms = 2000;
    }

    static std::shared_ptr<wj::http_client> client_for(uint16_t port, const std::string& user = "admin",
                                                        const std::string& password = "secret")
    {
        auto c = wj::http_client::create();
        wj::login_param login;
        login.ip = "127.0.0.1";
        login.port = port;
        login.user = user;
        login.password = password;
        EXPECT_TRUE(c->set_login_param(login));
        return c;
    }

    static wj::client_info info_for(const std::string& target, bool https = false)
    {
        wj::client_info info;
        info.target = target;
        info.body = "{\"number\":1}";
        info.https = https;
        info.set_tag("test");
        return info;
    }

    // One async request, waited for with a generous limit; also counts calls
    // that come later.
    static Result run(const std::shared_ptr<wj::http_client>& c, wj::client_info info, bool get = false)
    {
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        auto cb = [calls, promise](boost::system::error_code code, boost::system::error_code net,
                                   const wj::http_client::response& res) {
            if (calls->fetch_add(1) == 0) {
                Result r;
                r.code = static_cast<wj::http_err>(code.value());
                r.net = net;
                r.status = res.result_int();
                r.body = res.body();
                promise->set_value(r);
            }
        };
        if (get)
            c->async_get(std::move(info), cb);
        else
            c->async_post(std::move(info), cb);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            Result none;
            none.calls = -1;
            return none;
        }
        Result r = future.get();
        r.calls = calls->load();
        return r;
    }

    // Each spelling of the address of an HTTPS device that the resolver reads
    // (and connects to the device): the device's own key pinned under the
    // address's canonical text serves it; a key that changed, pinned there,
    // refuses it before anything is sent; and no spelling gets a pin of its
    // own.
    void expect_every_spelling_holds_the_pin(FakeHttpDevice& dev, const std::string& canonical,
                                             const std::vector<std::string>& spellings)
    {
        const std::string port = std::to_string(dev.port());
        const std::string pinned = "addr:" + canonical + ":" + port;
        const std::string own = wjfake::fake_sha256_hex(dev.identity().public_key_der);
        for (const std::string& spelling : spellings) {
            SCOPED_TRACE(spelling);
            const auto client = [&] {
                auto c = wj::http_client::create();
                wj::login_param login;
                login.ip = spelling;
                login.port = dev.port();
                EXPECT_TRUE(c->set_login_param(login));
                return c;
            };
            ASSERT_EQ(wj::tls_pins::check(pinned, own), wj::tls_pins::pinned_now);
            auto c = client();
            EXPECT_EQ(run(c, info_for("/API/A", true)).code, wj::http_err::operation_success) << "its own key";
            c->stop();
            ASSERT_TRUE(wj::tls_pins::forget(pinned));
            ASSERT_EQ(wj::tls_pins::check(pinned, std::string(64, 'e')), wj::tls_pins::pinned_now);
            const std::size_t sent = dev.requests().size();
            c = client();
            EXPECT_EQ(run(c, info_for("/API/A", true)).code, wj::http_err::handshake_err) << "a key that changed";
            EXPECT_EQ(dev.requests().size(), sent) << "nothing is sent to a changed key";
            c->stop();
            EXPECT_TRUE(wj::tls_pins::forget(pinned));
            EXPECT_FALSE(wj::tls_pins::marked("addr:" + spelling + ":" + port)) << "no pin of its own";
        }
    }

    // A device, over TLS where `tls`, whose /API/Slow answers with `size`
    // bytes in pieces of `piece`, `gap_ms` apart.
    static std::unique_ptr<FakeHttpDevice> slow_device(bool tls, std::size_t size, std::size_t piece, int gap_ms)
    {
        FakeHttpDevice::Options o;
        o.tls = tls;
        auto dev = std::make_unique<FakeHttpDevice>(o);
        HttpReply reply;
        reply.body.assign(size, 's');
        reply.piece = piece;
        reply.gap_ms = gap_ms;
        dev->on("/API/Slow", [reply](const wjfake::HttpRequestRecord&) { return reply; });
        return dev;
    }

    // One blocking post from a thread of its own.
    static Result post_blocking(const std::shared_ptr<wj::http_client>& c, wj::client_info info)
    {
        return wjnet_test::bounded([c, info]() mutable {
            Result got;
            c->post(std::move(info), [&got](boost::system::error_code e, boost::system::error_code net,
                                            const wj::http_client::response& res) {
                got.code = static_cast<wj::http_err>(e.value());
                got.net = net;
                got.status = res.result_int();
                got.body = res.body();
                ++got.calls;
            });
            return got;
        });
    }
};

TEST_F(HttpClient, RequestBeforeLoginParamIsAppStopped)
{
    auto c = wj::http_client::create();
    const Result r = run(c, info_for("/API/Any"));
    EXPECT_EQ(r.code, wj::http_err::app_stopped);
    EXPECT_FALSE(r.net);
    EXPECT_EQ(r.status, 200u) << "the empty response";
    EXPECT_EQ(wj::make_error_code(wj::http_err::handshake_err).message(), "handshake_err");
    EXPECT_EQ(boost::system::error_code(-16, wj::http_err_category()).message(), "unknown_err");
    EXPECT_STREQ(wj::http_err_category().name(), "http_err_category");
}

TEST_F(HttpClient, HeadersKeepAliveAndReconnect)
{
    FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.on_json("/API/A", "{\"a\":1}");
    dev.on("/API/Close", [](const wjfake::HttpRequestRecord&) {
        HttpReply r;
        r.body = "bye";
        r.keep_alive = false;
        return r;
    });
    auto c = client_for(dev.port());
    Result r = run(c, info_for("/API/A"));
    EXPECT_EQ(r.code, wj::http_err::operation_success);
    EXPECT_EQ(r.body, "{\"a\":1}");
    c->cookie_ = "session=abc";
    c->token_ = "tok";
    c->burn_token_ = "burn";
    c->order_device_id_ = 42;
    r = run(c, info_for("/API/A"));
    EXPECT_EQ(r.code, wj::http_err::operation_success);
    EXPECT_EQ(dev.connections(), 1) << "the second request reuses the connection";

    r = run(c, info_for("/API/Close"));
    EXPECT_EQ(r.body, "bye");
    r = run(c, info_for("/API/A"), true);
    EXPECT_EQ(r.code, wj::http_err::operation_success);
    EXPECT_EQ(dev.connections(), 2) << "a closed connection is made anew";
    EXPECT_EQ(r.calls, 1);

    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].field("host"), "127.0.0.1");
    EXPECT_EQ(reqs[0].field("user-agent"), "Boost.Beast/266");
    EXPECT_EQ(reqs[0].field("content-type"), "application/json");
    EXPECT_EQ(reqs[0].body, "{\"number\":1}");
    EXPECT_FALSE(reqs[0].has("cookie"));
    EXPECT_FALSE(reqs[0].has("x-csrftoken"));
    EXPECT_FALSE(reqs[0].has("x-burn-token"));
    EXPECT_EQ(reqs[1].field("cookie"), "session=abc");
    EXPECT_EQ(reqs[1].field("x-csrftoken"), "tok");
    EXPECT_EQ(reqs[1].field("x-burn-token"), "burn");
    EXPECT_EQ(reqs[1].field("x_order_device_id"), "42");
    EXPECT_EQ(reqs[3].method, "GET");
    EXPECT_EQ(reqs[3].field("content-type"), "application/json");
    EXPECT_TRUE(reqs[3].body.empty());
    EXPECT_EQ(reqs[3].connection, 2);
    c->stop();
}

// A device that answers one request twice: the second answer is never
// taken for the answer to the next request, which goes out on a new
// connection (a blocking post's and an asynchronous one's alike, over HTTP
// and HTTPS, the second answer in the same write as the first or ahead of
// a 401's second try). Before, the next request on the kept connection got
// the second answer of the one before.
TEST_F(HttpClient, ASecondAnswerToOneRequestIsNotTheNextRequestsAnswer)
{
    const std::string twice = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"
                              "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
    const std::string challenged_twice = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                         "Content-Length: 0\r\n\r\n"
                                         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
    struct Row {
        const char* name;
        bool tls;
        bool blocking;
        std::string reply;  // of /API/Twice
        const char* first;  // the body its request ends with
    };
    const Row rows[] = {
        {"HTTP, blocking", false, true, twice, "first"},
        {"HTTP, asynchronous", false, false, twice, "first"},
        {"HTTPS, blocking", true, true, twice, "first"},
        {"HTTPS, asynchronous", true, false, twice, "first"},
        {"HTTPS, a 401 then an answer unasked", true, true, challenged_twice, "next"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpDevice::Options o;
        o.tls = row.tls;
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        const std::string raw = row.reply;
        dev.on("/API/Twice", [raw](const wjfake::HttpRequestRecord& req) {
            HttpReply r;
            if (req.has("authorization")) {
                r.body = "next";
                return r;
            }
            r.raw = raw;
            r.unending = " ";
            r.unending_bytes = 0;  // then silence: the connection is not read on
            return r;
        });
        dev.on_json("/API/Next", "next");
        auto c = client_for(dev.port());
        const auto ask = [&](const char* target) {
            return row.blocking ? post_blocking(c, info_for(target, row.tls)) : run(c, info_for(target, row.tls));
        };
        Result r = ask("/API/Twice");
        EXPECT_EQ(r.code, wj::http_err::operation_success);
        EXPECT_EQ(r.body, row.first);
        r = ask("/API/Next");
        EXPECT_EQ(r.code, wj::http_err::operation_success);
        EXPECT_EQ(r.body, "next") << "the answer of the request before";
        c->stop();
    }
}

// A device that answered a request twice, the second answer in the same
// write as the first or late (while the connection waited for the next
// request), is one whose connections carry one request each: every later
// request, of this client and of another one to the device, goes out on a
// new connection and gets its own answer, also where the device answers
// twice again, late, once the next request has come (a second answer that
// HTTP/1.1 cannot tell from that request's own). Over HTTP and HTTPS,
// blocking and asynchronous. Before, the next request on the kept
// connection took the late second answer for its own.
TEST_F(HttpClient, ADeviceThatAnsweredTwiceGetsEachLaterRequestOnANewConnection)
{
    // One key for every device of the test: a device may find the port
    // of an earlier one, whose key is pinned.
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    for (const bool tls : {false, true}) {
        for (const bool blocking : {false, true}) {
            for (const bool late : {false, true}) {
                SCOPED_TRACE(std::string(tls ? "HTTPS" : "HTTP") + (blocking ? ", blocking" : ", asynchronous") +
                             (late ? ", the first second answer late" : ", the first second answer at once"));
                FakeHttpDevice::Options o;
                o.tls = tls;
                o.identity = identity;
                FakeHttpDevice dev(o);
                ASSERT_TRUE(dev.ok());
                // Every answer names its request by its number; /API/Twice
                // answers twice: the first time at once or 300 ms late
                // (the client waits for its connection to end before it
                // asks again), then once the next request has come.
                auto asked = std::make_shared<std::atomic<int>>(0);
                const bool first_late = late;
                dev.on("/API/Twice", [asked, first_late](const wjfake::HttpRequestRecord&) {
                    const int n = ++*asked;
                    HttpReply r;
                    r.body = "answer " + std::to_string(n);
                    r.unasked = wjfake::fake_ok_answer("again " + std::to_string(n));
                    r.unasked_late_ms = n > 1 ? wjkit::kEventLimitMs : first_late ? 300 : -1;
                    return r;
                });
                dev.on("/API/Once", [asked](const wjfake::HttpRequestRecord&) {
                    HttpReply r;
                    r.body = "answer " + std::to_string(++*asked);
                    return r;
                });
                auto c = client_for(dev.port());
                const auto ask = [&](const std::shared_ptr<wj::http_client>& client, const char* target) {
                    return blocking ? post_blocking(client, info_for(target, tls)) : run(client, info_for(target, tls));
                };
                Result r = ask(c, "/API/Twice");
                EXPECT_EQ(r.body, "answer 1");
                // The client ends the connection that brought an answer
                // nobody asked for.
                ASSERT_TRUE(dev.wait_for_unasked(1));
                ASSERT_TRUE(dev.wait_for_ended(1)) << "the connection of the second answer ends";
                int n = 1;
                for (const char* target : {"/API/Twice", "/API/Once", "/API/Twice", "/API/Twice", "/API/Once"}) {
                    r = ask(c, target);
                    EXPECT_EQ(r.code, wj::http_err::operation_success) << target;
                    EXPECT_EQ(r.body, "answer " + std::to_string(++n)) << target;
                }
                c->stop();
                // Another client to the device: a connection a request.
                auto other = client_for(dev.port());
                for (const char* target : {"/API/Once", "/API/Once"}) {
                    r = ask(other, target);
                    EXPECT_EQ(r.body, "answer " + std::to_string(++n)) << target;
                }
                other->stop();
                const auto reqs = dev.requests();
                ASSERT_EQ(reqs.size(), static_cast<std::size_t>(n));
                std::set<int> connections;
                for (const auto& q : reqs)
                    EXPECT_TRUE(connections.insert(q.connection).second)
                        << q.target << " on connection " << q.connection << " of a request before";
            }
        }
    }
}

// The peer whose answers no request asked for is the one a connection
// reaches: an IPv4-mapped address is its IPv4 address, a zone counts only
// on a link-local address or a multicast group of interface-local or
// link-local scope (the kernel ignores it elsewhere), and another port is
// another peer. The marks end with the library's release.
TEST_F(HttpClient, APeerThatAnswersUnaskedIsWhatAConnectionReaches)
{
    using boost::asio::ip::make_address;
    using boost::asio::ip::tcp;
    const auto at = [](const char* address, unsigned short port) { return tcp::endpoint(make_address(address), port); };
    const struct {
        tcp::endpoint marked;
        tcp::endpoint other;
        bool same;
    } rows[] = {
        {at("127.0.0.1", 80), at("::ffff:127.0.0.1", 80), true},
        // The unspecified address reaches the loopback address of its family.
        {at("127.0.0.1", 80), at("0.0.0.0", 80), true},
        {at("127.0.0.1", 80), at("::ffff:0.0.0.0", 80), true},
        {at("::1", 80), at("::", 80), true},
        {at("::1", 80), at("0.0.0.0", 80), false},
        {at("::1", 80), at("::1%1", 80), true},
        {at("::1%7", 80), at("0:0:0:0:0:0:0:1%3", 80), true},
        {at("2001:db8::1%2", 443), at("2001:db8::1", 443), true},
        {at("fe80::1%1", 80), at("fe80::1%1", 80), true},
        {at("fe80::1%1", 80), at("fe80::1%2", 80), false},
        {at("ff02::1%1", 80), at("ff02::1%2", 80), false},
        {at("ff01::1%1", 80), at("ff01::1%2", 80), false},
        {at("ff05::1%1", 80), at("ff05::1%2", 80), true},
        {at("127.0.0.1", 80), at("127.0.0.1", 81), false},
        {at("127.0.0.1", 80), at("127.0.0.2", 80), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.marked.address().to_string() + " and " + r.other.address().to_string());
        wj::forget_unasked_answers();
        EXPECT_TRUE(wj::mark_unasked_answer(r.marked));
        EXPECT_FALSE(wj::mark_unasked_answer(r.marked)) << "marked once";
        EXPECT_EQ(wj::sends_unasked_answers(r.other), r.same);
        EXPECT_EQ(wj::mark_unasked_answer(r.other), !r.same);
    }
    wj::forget_unasked_answers();
    wj::mark_unasked_answer(at("127.0.0.1", 80));
    wj_net_uninit();
    EXPECT_FALSE(wj::sends_unasked_answers(at("127.0.0.1", 80))) << "forgotten at the release";
    ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
}

TEST(HttpHost, Ipv6AddressesAreBracketed)
{
    EXPECT_EQ(wj::host_field("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(wj::host_field("cam.example"), "cam.example");
    EXPECT_EQ(wj::host_field("::1"), "[::1]");
    EXPECT_EQ(wj::host_field("fe80::1%eth0"), "[fe80::1%eth0]");
    EXPECT_EQ(wj::host_field("[::1]"), "[::1]");
}

TEST_F(HttpClient, NotFoundIsAResponse)
{
    FakeHttpDevice dev;
    auto c = client_for(dev.port());
    const Result r = run(c, info_for("/API/Missing"));
    EXPECT_EQ(r.code, wj::http_err::operation_success);
    EXPECT_EQ(r.status, 404u);
    c->stop();
}

// The Digest forms real servers send (the fake checks RFC 7616 as they do:
// a qop of its list, the opaque value returned, RFC 2069 without qop).
TEST_F(HttpClient, AnswersOne401OverHttpAndHttps)
{
    using Auth = FakeHttpDevice::Auth;
    struct Case {
        const char* name;
        bool tls;
        Auth auth;
        std::string qop;
        bool keep_alive_401;
        wj::http_err want;
        bool say_not_stale = false;
    } cases[] = {
        {"digest md5 http", false, Auth::digest_md5, "auth", true, wj::http_err::operation_success},
        {"digest sha256 https", true, Auth::digest_sha256, "auth", true, wj::http_err::operation_success},
        {"digest qop list", false, Auth::digest_md5, "auth,auth-int", true, wj::http_err::operation_success},
        {"digest qop list, auth last", false, Auth::digest_md5, "auth-int, auth", true,
         wj::http_err::operation_success},
        {"digest without qop (RFC 2069)", false, Auth::digest_md5, "", true, wj::http_err::operation_success},
        {"digest without qop, sha256 https", true, Auth::digest_sha256, "", true, wj::http_err::operation_success},
        {"digest stale=false", false, Auth::digest_md5, "auth", true, wj::http_err::operation_success, true},
        {"digest 401 closes", false, Auth::digest_md5, "auth", false, wj::http_err::operation_success},
        {"digest 401 closes https", true, Auth::digest_md5, "auth", false, wj::http_err::operation_success},
        {"basic https", true, Auth::basic, "", true, wj::http_err::operation_success},
        {"basic refused over http", false, Auth::basic, "", true, wj::http_err::generate_auth_err},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeHttpDevice::Options o;
        o.tls = k.tls;
        o.auth = k.auth;
        o.qop = k.qop;
        o.keep_alive_401 = k.keep_alive_401;
        o.say_not_stale = k.say_not_stale;
        FakeHttpDevice dev(o);
        dev.on_json("/API/Login", "{}");
        auto c = client_for(dev.port());
        const Result r = run(c, info_for("/API/Login", k.tls));
        EXPECT_EQ(r.code, k.want);
        if (k.want == wj::http_err::operation_success) {
            EXPECT_EQ(r.status, 200u);
            const auto reqs = dev.requests();
            ASSERT_EQ(reqs.size(), 2u);
            EXPECT_EQ(reqs[0].answered, 401u);
            EXPECT_EQ(reqs[1].answered, 200u);
            EXPECT_EQ(dev.connections(), k.keep_alive_401 ? 1 : 2);
        }
        // Later requests are answered under the same challenge at once.
        if (k.want == wj::http_err::operation_success) {
            EXPECT_EQ(run(c, info_for("/API/Login", k.tls)).status, 200u);
            EXPECT_EQ(dev.requests().size(), 3u);
        }
        c->stop();
    }
}

TEST_F(HttpClient, UnanswerableChallenges)
{
    FakeHttpDevice::Options o;
    o.auth = FakeHttpDevice::Auth::digest_md5;
    FakeHttpDevice dev(o);
    // No account: no answer at all.
    auto anonymous = client_for(dev.port(), "", "");
    EXPECT_EQ(run(anonymous, info_for("/API/A")).code, wj::http_err::generate_auth_err);
    anonymous->stop();
    // A wrong password: the second 401 is not answered again.
    auto wrong = client_for(dev.port(), "admin", "wrong");
    EXPECT_EQ(run(wrong, info_for("/API/A")).code, wj::http_err::generate_auth_err);
    wrong->stop();
    EXPECT_EQ(dev.requests().size(), 3u);
}

// RFC 7616: on a kept connection each request is answered for its own
// target under the nonce of the last challenge, the nonce count going up
// (the fake answers 400 to a uri that is not the request's, 401 to a
// count that does not grow).
TEST_F(HttpClient, DigestAnswersEachRequestForItsOwnTarget)
{
    for (const bool keep_alive_401 : {true, false}) {
        SCOPED_TRACE(keep_alive_401 ? "401 keeps the connection" : "401 closes");
        FakeHttpDevice::Options o;
        o.auth = FakeHttpDevice::Auth::digest_md5;
        o.keep_alive_401 = keep_alive_401;
        FakeHttpDevice dev(o);
        dev.on_json("/API/A", "\"a\"");
        dev.on_json("/API/B", "\"b\"");
        auto c = client_for(dev.port());
        for (const char* target : {"/API/A", "/API/B", "/API/B", "/API/A"}) {
            const Result r = run(c, info_for(target));
            EXPECT_EQ(r.code, wj::http_err::operation_success) << target;
            EXPECT_EQ(r.status, 200u) << target << " " << r.body;
        }
        c->stop();
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), 5u) << "one 401, then every request answered at once";
        EXPECT_EQ(reqs[0].answered, 401u);
        const char* counts[] = {"", "00000001", "00000002", "00000003", "00000004"};
        for (std::size_t i = 1; i < reqs.size(); ++i) {
            std::map<std::string, std::string> p;
            ASSERT_TRUE(wjfake::fake_parse_auth_params(reqs[i].field("authorization").substr(7), p)) << i;
            EXPECT_EQ(p["uri"], reqs[i].target) << i;
            EXPECT_EQ(p["nc"], counts[i]) << i;
            EXPECT_EQ(reqs[i].answered, 200u) << i;
        }
        EXPECT_EQ(reqs[4].connection, reqs[1].connection) << "the answered connection is kept";
    }
}

// RFC 7616 3.3: a 401 with stale=true to an answered request is answered
// once more with the new nonce (its count from 1); a second stale 401 to
// the same request is not.
TEST_F(HttpClient, StaleNonceIsAnsweredOnceWithTheNewNonce)
{
    {
        FakeHttpDevice::Options o;
        o.auth = FakeHttpDevice::Auth::digest_md5;
        o.nonce_uses = 2;
        FakeHttpDevice dev(o);
        dev.on_json("/API/A", "{}");
        auto c = client_for(dev.port());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(run(c, info_for("/API/A")).status, 200u) << i;
        c->stop();
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), 6u);
        const unsigned answered[] = {401, 200, 200, 401, 200, 200};
        for (std::size_t i = 0; i < reqs.size(); ++i)
            EXPECT_EQ(reqs[i].answered, answered[i]) << i;
        std::map<std::string, std::string> p;
        ASSERT_TRUE(wjfake::fake_parse_auth_params(reqs[4].field("authorization").substr(7), p));
        EXPECT_EQ(p["nonce"], "f4k3n0nc3-1");
        EXPECT_EQ(p["nc"], "00000001");
    }
    {
        FakeHttpDevice::Options o;
        o.auth = FakeHttpDevice::Auth::digest_md5;
        o.nonce_uses = 0;  // every nonce is stale at once
        FakeHttpDevice dev(o);
        dev.on_json("/API/A", "{}");
        auto c = client_for(dev.port());
        EXPECT_EQ(run(c, info_for("/API/A")).code, wj::http_err::generate_auth_err);
        c->stop();
        EXPECT_EQ(dev.requests().size(), 3u) << "the first answer, then one stale retry";
    }
}

// RFC 9110 15.2: interim replies before the final one are read and
// skipped; 101 (a protocol switch that was never asked for) fails.
TEST_F(HttpClient, InterimRepliesAreSkipped)
{
    namespace http = boost::beast::http;
    const std::vector<unsigned> most(wj::kInterimLimit, 100);
    std::vector<unsigned> too_many = most;
    too_many.push_back(103);
    std::vector<unsigned> then_101(wj::kInterimLimit - 1, 100);
    then_101.push_back(101);
    const struct {
        std::vector<unsigned> interim;
        wj::http_err want;
        http::error net = {};
    } rows[] = {
        {{100}, wj::http_err::operation_success},
        {{100, 103, 102}, wj::http_err::operation_success},
        {{101}, wj::http_err::read_err, http::error::bad_status},
        // A few at most; a 101 is no interim reply, counted or not.
        {most, wj::http_err::operation_success},
        {too_many, wj::http_err::read_err, http::error::bad_status},
        {then_101, wj::http_err::read_err, http::error::bad_status},
    };
    for (const bool tls : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::to_string(r.interim.size()) + (tls ? " https" : " http"));
            FakeHttpDevice::Options o;
            o.tls = tls;
            o.interim = r.interim;
            FakeHttpDevice dev(o);
            dev.on_json("/API/A", "{\"final\":1}");
            auto c = client_for(dev.port());
            const Result got = run(c, info_for("/API/A", tls));
            EXPECT_EQ(got.code, r.want);
            if (r.want == wj::http_err::operation_success) {
                EXPECT_EQ(got.status, 200u);
                EXPECT_EQ(got.body, "{\"final\":1}");
            } else {
                EXPECT_EQ(got.net, boost::system::error_code(r.net)) << got.net.message();
            }
            c->stop();
        }
    }
}

// Bodies beyond the HTTP library's default 8 MiB and header blocks beyond
// its 8 KiB arrive; a reply beyond the request's body limit or the 64 KiB
// header limit fails with read_err, the network error naming the limit.
TEST_F(HttpClient, LargeRepliesUpToTheLimitsAndWhichLimitWasHit)
{
    namespace http = boost::beast::http;
    // Megabytes through TLS on a slow (sanitised, busy) machine.
    wj_timing().http_read_ms = wjkit::kEventLimitMs;
    const struct {
        const char* name;
        std::size_t body;
        std::size_t field;
        std::size_t limit;  // 0: the default
        wj::http_err want;
        http::error net;
        std::size_t piece = 0;  // the reply sent in pieces of this size
    } rows[] = {
        {"9 MiB body", 9u << 20, 0, 0, wj::http_err::operation_success, http::error{}},
        {"20 KiB header", 10, 20u << 10, 0, wj::http_err::operation_success, http::error{}},
        {"body over the limit", 2u << 20, 0, 1u << 20, wj::http_err::read_err, http::error::body_limit},
        {"body at the limit", 1u << 20, 0, 1u << 20, wj::http_err::operation_success, http::error{}},
        {"70 KiB header", 10, 70u << 10, 0, wj::http_err::read_err, http::error::header_limit},
        // Each receive below the limit, the header as a whole beyond it.
        {"100 KiB header in 52 KiB pieces", 10, 100u << 10, 0, wj::http_err::read_err, http::error::header_limit,
         52u << 10},
    };
    for (const bool tls : {false, true}) {
        FakeHttpDevice::Options o;
        o.tls = tls;
        FakeHttpDevice dev(o);
        auto c = client_for(dev.port());
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (tls ? " https" : " http"));
            HttpReply reply;
            reply.body.assign(r.body, 'b');
            // Fields of at most 16 KiB each (the HTTP library keeps a field
            // below 64 KiB).
            for (std::size_t left = r.field, n = 0; left > 0; ++n) {
                const std::size_t size = std::min<std::size_t>(left, 16u << 10);
                reply.fields.emplace_back("X-Large-" + std::to_string(n), std::string(size, 'f'));
                left -= size;
            }
            reply.piece = r.piece;
            reply.gap_ms = r.piece ? 50 : 0;
            dev.on("/API/Big", [reply](const wjfake::HttpRequestRecord&) { return reply; });
            wj::client_info info = info_for("/API/Big", tls);
            if (r.limit)
                info.body_limit = r.limit;
            const Result got = run(c, std::move(info));
            EXPECT_EQ(got.code, r.want);
            if (r.want == wj::http_err::operation_success)
                EXPECT_EQ(got.body.size(), r.body);
            else
                EXPECT_EQ(got.net, boost::system::error_code(r.net)) << got.net.message();
        }
        c->stop();
    }
}

// A reply that never ends: a part that must be held whole before it can
// be parsed (a head, a chunk-size line, a chunk extension, a trailer)
// without its end, or interim replies back to back, each at full speed.
// Whatever the request (blocking or not), the read holds no more than the
// header limit of it unparsed beside one receive, and ends at once with
// the error that names the limit, not at the silence after the peer's
// last byte.
TEST_F(HttpClient, AReplyThatNeverEndsIsHeldWithinTheLimitsAndFails)
{
    // One key for every device of the test: a device may find the port
    // of an earlier one, whose key is pinned.
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    const std::size_t most_held = wj::kHeaderLimit + wj::kReadBlock;
    for (const bool tls : {false, true}) {
        for (const wjnet_test::UnendingReply& r : wjnet_test::unending_replies()) {
            for (const bool blocking : {false, true}) {
                SCOPED_TRACE(std::string(r.name) + (tls ? " https" : " http") + (blocking ? " blocking" : ""));
                FakeHttpDevice::Options o;
                o.tls = tls;
                o.identity = identity;
                FakeHttpDevice dev(o);
                const HttpReply reply = r.reply;
                dev.on("/API/Endless", [reply](const wjfake::HttpRequestRecord&) { return reply; });
                auto c = client_for(dev.port());
                wj::http_pipe_buffer_peak_reset();
                const wj::client_info info = info_for("/API/Endless", tls);
                const Result got = blocking ? post_blocking(c, info) : run(c, info);
                EXPECT_EQ(got.code, wj::http_err::read_err) << got.net.message();
                EXPECT_EQ(got.net, boost::system::error_code(r.error)) << got.net.message();
                EXPECT_LE(wj::http_pipe_buffer_peak(), most_held);
                c->stop();
            }
        }
    }
}

// Past its head, every byte of a chunked body counts against the body
// limit but each chunk's size and line ends (wj::kChunkFraming bytes a
// chunk): a body of the limit in chunks of one byte, or with sizes spelt
// in 16 digits, or with a short extension on each chunk, is read whole; a
// chunked body whose extensions bring more than the limit beside its data
// fails, and chunks of one byte that go on for ever, with extensions of
// 30,000 bytes, with sizes spelt in 30,000 digits or bare, end at the
// limit (blocking and asynchronous, over HTTP and HTTPS). Before,
// extensions and long sizes counted against no limit: such a reply was
// read for ever (a blocking request until its whole bound).
TEST_F(HttpClient, EveryByteOfAChunkedBodyButItsSizesAndLineEndsCountsAgainstTheBodyLimit)
{
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    wj_timing().http_blocking_ms = 30000;  // far beyond the normal case; before, the end of such a reply
    const std::size_t limit = 64u * 1024u;
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto chunks = [](std::size_t count, const std::string& one) {
        std::string all;
        for (std::size_t i = 0; i < count; ++i)
            all += one;
        return all;
    };
    const std::string ever;  // a row's chunk repeated for ever, in place of an end
    const struct {
        const char* name;
        std::size_t count;   // of chunk, before the last chunk; 0 with ever
        std::string chunk;
        bool whole;          // read whole (limit bytes of data), else the body limit ends it
    } rows[] = {
        {"a body of the limit in chunks of one byte", limit, "1\r\nd\r\n", true},
        {"a body of the limit in chunks of 1 KiB, sizes in 16 digits", limit / 1024,
         "0000000000000400\r\n" + std::string(1024, 'd') + "\r\n", true},
        {"a body of the limit in chunks of one byte with an extension each", limit, "1;part=x\r\nd\r\n", true},
        {"a body of a hundredth of the limit whose extensions bring ten times the limit", limit / 100,
         "1;x=" + std::string(1000, 'a') + "\r\nd\r\n", false},
        {"chunks of one byte with extensions of 30,000 bytes, for ever", 0,
         "1;x=" + std::string(30000, 'a') + "\r\nd\r\n", false},
        {"chunks of one byte with sizes in 30,000 digits, for ever", 0, std::string(29999, '0') + "1\r\nd\r\n",
         false},
        {"chunks of one byte, for ever", 0, "1\r\nd\r\n", false},
    };
    for (const bool tls : {false, true}) {
        for (const auto& row : rows) {
            for (const bool blocking : {false, true}) {
                SCOPED_TRACE(std::string(row.name) + (tls ? ", HTTPS" : ", HTTP") +
                             (blocking ? ", blocking" : ", asynchronous"));
                FakeHttpDevice::Options o;
                o.tls = tls;
                o.identity = identity;
                FakeHttpDevice dev(o);
                ASSERT_TRUE(dev.ok());
                HttpReply reply;
                if (row.count != 0) {
                    reply.raw = head + chunks(row.count, row.chunk) + "0\r\n\r\n";
                    reply.unending = " ";
                    reply.unending_bytes = 0;
                } else {
                    reply.raw = head;
                    reply.unending = row.chunk;
                    reply.unending_bytes = std::numeric_limits<std::size_t>::max();
                }
                dev.on("/API/Chunks", [reply](const wjfake::HttpRequestRecord&) { return reply; });
                auto c = client_for(dev.port());
                wj::client_info info = info_for("/API/Chunks", tls);
                info.body_limit = limit;
                const Result got = blocking ? post_blocking(c, info) : run(c, info);
                if (row.whole) {
                    EXPECT_EQ(got.code, wj::http_err::operation_success) << got.net.message();
                    EXPECT_EQ(got.body.size(), limit);
                } else {
                    EXPECT_EQ(got.code, wj::http_err::read_err) << got.net.message();
                    EXPECT_EQ(got.net, boost::system::error_code(boost::beast::http::error::body_limit))
                        << got.net.message();
                }
                c->stop();
            }
        }
    }
}

// A resolution still pending when the client is stopped must not serve a
// request of the next login: its result is dropped, the new login is
// resolved and asked. The client's io thread is held while the first
// request starts its resolution and the stop, the new login and the second
// request are queued behind it, so the first resolution ends after all of
// them.
TEST_F(HttpClient, AResolveLeftByStopNeverServesTheNextLogin)
{
    FakeHttpDevice old_dev;
    FakeHttpDevice new_dev;
    old_dev.on_json("/API/A", "\"old\"");
    new_dev.on_json("/API/A", "\"new\"");
    auto c = client_for(old_dev.port());
    std::promise<void> go;
    std::shared_future<void> hold = go.get_future().share();
    c->io().post([hold] { hold.wait(); });
    auto first = std::make_shared<std::promise<int>>();
    c->async_post(info_for("/API/A"), [first](boost::system::error_code e, boost::system::error_code,
                                              const wj::http_client::response&) { first->set_value(e.value()); });
    auto second = std::make_shared<std::promise<Result>>();
    const uint16_t new_port = new_dev.port();
    c->io().post([c, second, new_port] {
        c->stop();  // inline: this is the client's io thread
        wj::login_param login;
        login.ip = "127.0.0.1";
        login.port = new_port;
        c->set_login_param(login);
        c->async_post(info_for("/API/A"), [second](boost::system::error_code e, boost::system::error_code,
                                                   const wj::http_client::response& res) {
            Result r;
            r.code = static_cast<wj::http_err>(e.value());
            r.body = res.body();
            second->set_value(r);
        });
    });
    go.set_value();
    auto first_done = first->get_future();
    auto second_done = second->get_future();
    ASSERT_EQ(first_done.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
    EXPECT_EQ(first_done.get(), static_cast<int>(wj::http_err::app_stopped));
    ASSERT_EQ(second_done.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
    const Result r = second_done.get();
    EXPECT_EQ(r.code, wj::http_err::operation_success);
    EXPECT_EQ(r.body, "\"new\"");
    c->stop();
    EXPECT_EQ(old_dev.connections(), 0) << "the stopped login's address is never connected to";
    EXPECT_EQ(new_dev.requests().size(), 1u);
}

TEST_F(HttpClient, EachFailingStep)
{
    // Short where the step is meant to time out, far above the normal case
    // where it is meant to succeed (a TLS handshake on a busy machine).
    wj_timing().http_connect_ms = 20000;
    wj_timing().http_read_ms = 1000;
    const auto silent = [](const wjfake::HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::silence;
        return r;
    };
    const auto drop = [](const wjfake::HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::close_early;
        return r;
    };
    struct Case {
        const char* name;
        bool tls;
        std::function<HttpReply(const wjfake::HttpRequestRecord&)> handler;
        bool garbage;
        wj::http_err want;
    } cases[] = {
        {"silence", false, silent, false, wj::http_err::read_timeout},
        {"silence tls", true, silent, false, wj::http_err::read_timeout},
        {"early close", false, drop, false, wj::http_err::read_err},
        {"tls close without close_notify", true, drop, false, wj::http_err::read_err},
        {"broken handshake", true, nullptr, true, wj::http_err::handshake_err},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeHttpDevice::Options o;
        o.tls = k.tls;
        o.handshake_garbage = k.garbage;
        FakeHttpDevice dev(o);
        if (k.handler)
            dev.on("/API/A", k.handler);
        auto c = client_for(dev.port());
        const Result r = run(c, info_for("/API/A", k.tls));
        EXPECT_EQ(r.code, k.want);
        EXPECT_EQ(r.calls, 1);
        c->stop();
    }
    // A peer that never reads: the request cannot be written in time.
    {
        FakeHttpDevice::Options o;
        o.accept_silently = true;
        FakeHttpDevice dev(o);
        auto c = client_for(dev.port());
        wj::client_info big = info_for("/API/A");
        big.body.assign(24u << 20, 'x');  // far beyond what the socket buffers hold
        const Result r = run(c, std::move(big));
        EXPECT_EQ(r.code, wj::http_err::write_timeout);
        c->stop();
    }
    // Refused: a port that nothing listens on any more.
    uint16_t closed_port = 0;
    {
        wjfake::LoopbackListener l;
        closed_port = l.port();
    }
    auto c = client_for(closed_port);
    const Result refused = run(c, info_for("/API/A"));
    EXPECT_EQ(refused.code, wj::http_err::connect_err);
    EXPECT_TRUE(refused.net);
    c->stop();
    // No answer to the connect.
    wjfake::UnansweringListener hole;
    if (hole.ok()) {
        wj_timing().http_connect_ms = 500;
        auto h = client_for(hole.port());
        EXPECT_EQ(run(h, info_for("/API/A")).code, wj::http_err::connect_timeout);
        h->stop();
    }
    // A host that does not resolve.
    auto n = wj::http_client::create();
    wj::login_param login;
    login.ip = "no-such-host.invalid";
    login.port = 80;
    n->set_login_param(login);
    EXPECT_EQ(run(n, info_for("/API/A")).code, wj::http_err::resolve_err);
    n->stop();
}

TEST_F(HttpClient, FullLengthConnectTimeout)
{
    wj_timing_reset();
    wjfake::UnansweringListener hole;
    if (!hole.ok())
        GTEST_SKIP() << "the accept queue could not be filled";
    auto c = client_for(hole.port());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(run(c, info_for("/API/A")).code, wj::http_err::connect_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4900));
    c->stop();
}

TEST_F(HttpClient, CallerTimeoutsOutOfRangeAreRefused)
{
    FakeHttpDevice dev;
    auto c = client_for(dev.port());
    for (int seconds : {-1, 3600}) {
        wj::client_info info = info_for("/API/A");
        info.read_seconds = seconds;
        EXPECT_EQ(run(c, info).code, wj::http_err::operation_fail) << seconds;
        info = info_for("/API/A");
        info.reply_seconds = seconds;
        EXPECT_EQ(run(c, info).code, wj::http_err::operation_fail) << "whole reply " << seconds;
    }
    wj::client_info info = info_for("/API/A");
    info.connect_seconds = 3599;
    info.read_seconds = 1;
    EXPECT_EQ(run(c, info).code, wj::http_err::operation_success);
    EXPECT_EQ(run(c, info_for("/API/A\r\nX: y")).code, wj::http_err::operation_fail);
    c->stop();
}

TEST_F(HttpClient, PinnedKeyChangeIsRefused)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    auto first = std::make_unique<FakeHttpDevice>(o);
    const uint16_t port = first->port();
    first->on_json("/API/A", "{}");
    auto c = client_for(port);
    EXPECT_EQ(run(c, info_for("/API/A", true)).code, wj::http_err::operation_success) << "pinned at first contact";
    c->stop();
    first.reset();
    wj::tls_pins::flush();
    EXPECT_NE(wjnet_test::read_file(pin_file()).find("addr:127.0.0.1:" + std::to_string(port) + "\t"),
              std::string::npos);

    o.port = port;
    o.identity = wjfake::TlsIdentity();  // a new key on the same address
    FakeHttpDevice second(o);
    ASSERT_TRUE(second.ok());
    second.on_json("/API/A", "{}");
    c = client_for(port);
    const Result r = run(c, info_for("/API/A", true));
    EXPECT_EQ(r.code, wj::http_err::handshake_err);
    EXPECT_TRUE(second.requests().empty()) << "nothing is sent to a changed key";
    c->stop();

    EXPECT_TRUE(wj::tls_pins::forget("addr:127.0.0.1:" + std::to_string(port)));
    c = client_for(port);
    EXPECT_EQ(run(c, info_for("/API/A", true)).code, wj::http_err::operation_success) << "forgotten, pinned anew";
    c->stop();

    // A device reached by ID is pinned by its ID, whatever its address.
    auto byid = wj::http_client::create();
    wj::login_param login;
    login.ip = "127.0.0.1";
    login.port = port;
    login.pin_id = "DEV123";
    byid->set_login_param(login);
    EXPECT_EQ(run(byid, info_for("/API/A", true)).code, wj::http_err::operation_success);
    byid->stop();
    EXPECT_EQ(wj::tls_pins::check("id:DEV123", "other"), wj::tls_pins::changed);
}

// A pin holds whatever case the host part of its name is spelt in: the
// device behind a dynamic-DNS name that the program now writes otherwise,
// showing another key, is refused. A device ID spelt otherwise names
// another device.
TEST_F(HttpClient, APinNameSpeltInAnotherCaseHoldsItsKey)
{
    const struct {
        const char* first;
        const char* then;
        bool with_port;  // a dynamic-DNS name ("id:<name>:<port>"), else a device ID
        bool refused;
    } rows[] = {
        {"mycams.test", "MYCAMS.TEST", true, true},
        {"MyCams.Test", "mycams.test", true, true},
        {"CAMID7", "camid7", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.first) + " / " + r.then);
        FakeHttpDevice::Options o;
        o.tls = true;
        auto first = std::make_unique<FakeHttpDevice>(o);
        ASSERT_TRUE(first->ok());
        const uint16_t port = first->port();
        first->on_json("/API/A", "{}");
        const auto client = [port, &r](const char* name) {
            auto c = wj::http_client::create();
            wj::login_param login;
            login.ip = "127.0.0.1";
            login.port = port;
            login.pin_id = r.with_port ? std::string(name) + ":" + std::to_string(port) : std::string(name);
            c->set_login_param(login);
            return c;
        };
        auto c = client(r.first);
        EXPECT_EQ(run(c, info_for("/API/A", true)).code, wj::http_err::operation_success) << "pinned at first contact";
        c->stop();
        first.reset();

        o.port = port;
        o.identity = wjfake::TlsIdentity();  // a new key on the same address
        FakeHttpDevice second(o);
        ASSERT_TRUE(second.ok());
        second.on_json("/API/A", "{}");
        c = client(r.then);
        EXPECT_EQ(run(c, info_for("/API/A", true)).code,
                  r.refused ? wj::http_err::handshake_err : wj::http_err::operation_success);
        EXPECT_EQ(second.requests().empty(), r.refused);
        c->stop();
    }
}

// A numeric address has one pin whatever its spelling: a device pinned
// under its address whose key changed is refused under every other form of
// that address (before, each was pinned anew at first contact). Forms of
// IPv4 (the resolver's numbers, octal and hexadecimal parts), of IPv6
// (leading zeros in a group, the run of zero groups written out or
// shortened elsewhere), an IPv4-mapped IPv6 address (which reaches the IPv4
// device), a zone on an address the kernel connects without one (any but a
// link-local address: the resolver keeps a numeric zone on every IPv6
// address, the connection ignores it), and the unspecified address, which
// reaches the loopback address of its family (the kernel connects 0.0.0.0
// to 127.0.0.1 and :: to ::1).
TEST_F(HttpClient, EverySpellingOfAnAddressHoldsItsPin)
{
    const struct {
        const char* what;
        const char* device;  // the address the device listens on
        std::vector<std::string> spellings;
    } rows[] = {
        {"IPv4", "127.0.0.1",
         {"127.0.0.1", "127.1", "127.0.1", "0x7f.0.0.1", "0X7F.0.0.1", "2130706433", "0x7f000001", "017700000001",
          "127.000.000.001", "0177.0.0.1", "0177.0x0.00.0x01"}},
        {"IPv6", "::1",
         {"::1", "0:0:0:0:0:0:0:1", "0::1", "::0:1", "::0001", "0000:0000:0000:0000:0000:0000:0000:0001",
          "0:0::0:1"}},
        {"IPv4-mapped", "127.0.0.1", {"::ffff:127.0.0.1", "::FFFF:7f00:1", "0:0:0:0:0:ffff:127.0.0.1"}},
        {"a zone the connection ignores", "::1",
         {"::1%1", "::1%99", "0::1%1", "0:0:0:0:0:0:0:1%7", "::1%01", "::1%4294967295", "::1%0"}},
        {"IPv4-mapped with a zone", "127.0.0.1", {"::ffff:127.0.0.1%3", "::FFFF:7f00:1%1"}},
        {"the unspecified IPv4 address", "127.0.0.1", {"0.0.0.0", "0", "0x0", "0.0", "::ffff:0.0.0.0"}},
        {"the unspecified IPv6 address", "::1", {"::", "0::0", "0:0:0:0:0:0:0:0", "::%1"}},
    };
    bool ipv6 = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeHttpDevice::Options o;
        o.tls = true;
        o.address = row.device;
        FakeHttpDevice dev(o);
        if (!dev.ok() && std::string(row.device) == "::1") {
            ipv6 = false;  // no IPv6 loopback address here
            continue;
        }
        ASSERT_TRUE(dev.ok());
        dev.on_json("/API/A", "{}");
        expect_every_spelling_holds_the_pin(dev, row.device, row.spellings);
    }
    if (!ipv6)
        GTEST_SKIP() << "the IPv6 rows: no IPv6 loopback address (::1) can be listened on here";
}

TEST_F(HttpClient, P2PPreambleOpensEachConnection)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        FakeHttpDevice::Options o;
        o.tls = tls;
        FakeHttpDevice dev(o);
        dev.on_json("/API/Web/Get_Private_Key", "{}");
        auto c = wj::http_client::create();
        wj::login_param login;
        login.ip = "127.0.0.1";
        login.port = dev.port();
        login.options[0] = 1;
        c->set_login_param(login);
        wj::client_info info = info_for("/API/Web/Get_Private_Key", tls);
        info.set_tag("preview_ch_3");
        EXPECT_EQ(run(c, info).code, wj::http_err::operation_success);
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].preamble, "/API/Web/Get_Private_Key, dgb_msg:preview_ch_3");
        c->stop();
    }
}

TEST_F(HttpClient, StopDuringARequestCallsBackOnce)
{
    FakeHttpDevice dev;
    dev.on("/API/A", [](const wjfake::HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::silence;
        return r;
    });
    auto c = client_for(dev.port());
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto code = std::make_shared<std::atomic<int>>(1);
    c->async_post(info_for("/API/A"), [calls, code](boost::system::error_code e, boost::system::error_code,
                                                    const wj::http_client::response&) {
        code->store(e.value());
        calls->fetch_add(1);
    });
    ASSERT_TRUE(dev.wait_for_requests(1));
    c->stop();
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(code->load(), static_cast<int>(wj::http_err::app_stopped));
    // The aborted read has run by the time a later request on the io thread
    // completes; it called nothing.
    EXPECT_EQ(run(c, info_for("/API/A")).code, wj::http_err::app_stopped);
    EXPECT_EQ(calls->load(), 1);
    // Started again, the client works.
    wj::login_param login;
    login.ip = "127.0.0.1";
    login.port = dev.port();
    EXPECT_TRUE(c->set_login_param(login));
    EXPECT_FALSE(c->set_login_param(login)) << "already running";
    dev.on_json("/API/A", "{}");
    EXPECT_EQ(run(c, info_for("/API/A")).code, wj::http_err::operation_success);
    c->stop();
}

TEST_F(HttpClient, LogLinesUnderTheHttpSwitch)
{
    const std::string log = m_dir.file("net.log");
    net_log_replace_file(std::fopen(log.c_str(), "a"));
    net_log_set_switch(gEnableHttpStatus, true);
    testing::internal::CaptureStdout();
    {
        FakeHttpDevice dev;
        dev.on_json("/API/A", "{\"a\":1}");
        dev.on_json("/API/Event/Check", "{}");
        dev.on("/API/Bad", [](const wjfake::HttpRequestRecord&) {
            HttpReply r;
            r.status = 500;
            r.body = "bad\r\n[1970-01-01 00:00:00] forged";
            return r;
        });
        auto c = client_for(dev.port());
        c->cookie_ = "secretcookie";
        c->token_ = "secrettoken";
        run(c, info_for("/API/A"));
        run(c, info_for("/API/Event/Check"));
        run(c, info_for("/API/Bad"));
        c->stop();
    }
    testing::internal::GetCapturedStdout();
    net_log_set_switch(gEnableHttpStatus, false);
    net_log_replace_file(nullptr);
    const std::string text = wjnet_test::read_file(log);
    const auto has = [&](const std::string& s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has("[info] [http cli] ===[ip:null, this:0x")) << text;
    EXPECT_TRUE(has("create http_client"));
    EXPECT_TRUE(has("start post(0):/API/A, dbg_msg:test, async_resolve"));
    EXPECT_TRUE(has("stop post:/API/A, callback data:200===<7>, send_to_app:1"));
    EXPECT_FALSE(has("start post(0):/API/Event/Check")) << "the long poll's start line is left out";
    EXPECT_FALSE(has("stop post:/API/Event/Check, callback data:200"));
    EXPECT_TRUE(has("start post(0):/API/Bad, dbg_msg:test, send_request"));
    EXPECT_TRUE(has("[err ] [http cli] ===[ip:127.0.0.1, this:0x"));
    EXPECT_TRUE(has("stop post:/API/Bad, callback data:500===<bad\\x0d\\x0a[1970-01-01 00:00:00] forged>"));
    EXPECT_FALSE(has("\n[1970-01-01 00:00:00] forged")) << "device text cannot start a line";
    EXPECT_TRUE(has("stop post:null, callback fail:app_stopped===<0-Success>, send_to_app:0"));
    EXPECT_FALSE(has("secretcookie"));
    EXPECT_FALSE(has("secrettoken"));
}

TEST_F(HttpClient, BlockingPost)
{
    FakeHttpDevice dev;
    dev.on_json("/API/A", "{\"k\":2}");
    auto c = client_for(dev.port());
    std::string body;
    bool called = false;
    wjnet_test::bounded([&] {
        c->post(info_for("/API/A"), [&](boost::system::error_code e, boost::system::error_code,
                                        const wj::http_client::response& res) {
            called = true;
            if (!e && res.result_int() == 200)
                body = res.body();
        });
        return 0;
    });
    EXPECT_TRUE(called) << "post returns after its completion";
    EXPECT_EQ(body, "{\"k\":2}");
    wjnet_test::bounded([&] {
        c->post(info_for("/API/A"), [&](boost::system::error_code, boost::system::error_code,
                                        const wj::http_client::response& res) { body = res.body() + "#"; },
                true);
        return 0;
    });
    EXPECT_EQ(body, "{\"k\":2}#");
    c->stop();
}

TEST_F(HttpClient, OnAStoppedPoolPostFailsAtOnce)
{
    FakeHttpDevice dev;
    dev.on_json("/API/A", "{}");
    auto c = client_for(dev.port());
    wj_net_uninit();
    const int code = wjnet_test::bounded([&] {
        int v = 1;
        c->post(info_for("/API/A"), [&](boost::system::error_code e, boost::system::error_code,
                                        const wj::http_client::response&) { v = e.value(); });
        return v;
    });
    EXPECT_EQ(code, static_cast<int>(wj::http_err::app_stopped));
    wjnet_test::bounded([&] {
        c->stop();
        return 0;
    });
    EXPECT_TRUE(dev.requests().empty());
}

// A server ends a kept connection once it was idle for its keep-alive time
// (nginx's keepalive_timeout, lighttpd's idle time-out), or resets it (a
// server or a middle box that dropped it), over TLS with its close_notify
// first or without. The next request fails on it before any byte of an
// answer (a reset already at its write), or finds it ended, and goes out
// once more on a new connection; the server sees it once, and every
// connection carries the requests the server keeps it for: the server's
// close is no answer that no request asked for. Before, a close_notify
// that came while the connection was idle was taken for one: the device
// was marked, and each later request went out on a connection of its own.
TEST_F(HttpClient, AKeptConnectionClosedWhileIdleIsAskedAgainOnANewOne)
{
    const struct {
        const char* name;
        bool tls;
        bool get;
        bool reset;
        bool close_notify;
        int kept;  // the replies a connection is kept for
    } rows[] = {
        {"http get", false, true, false, false, 1},
        {"http post", false, false, false, false, 1},
        {"https post", true, false, false, false, 1},
        {"http post, reset", false, false, true, false, 1},
        {"https post, reset", true, false, true, false, 1},
        {"http post, two replies a connection", false, false, false, false, 2},
        {"https post, two replies a connection", true, false, false, false, 2},
        {"https post, closed with its close_notify", true, false, false, true, 1},
        {"https get, two replies a connection, closed with its close_notify", true, true, false, true, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHttpDevice::Options o;
        o.tls = r.tls;
        o.idle_close_after = r.kept;
        o.idle_reset = r.reset;
        o.idle_close_notify = r.close_notify;
        FakeHttpDevice dev(o);
        dev.on_json("/API/A", "{\"a\":1}");
        auto c = client_for(dev.port());
        const int requests = 3 * r.kept;
        for (int i = 1; i <= requests; ++i) {
            const Result got = run(c, info_for("/API/A", r.tls), r.get);
            EXPECT_EQ(got.code, wj::http_err::operation_success) << i << " " << got.net.message();
            EXPECT_EQ(got.body, "{\"a\":1}") << i;
            EXPECT_EQ(got.calls, 1);
            if (i % r.kept == 0)
                ASSERT_TRUE(dev.wait_for_idle_closes(i / r.kept)) << i;
        }
        c->stop();
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), static_cast<std::size_t>(requests)) << "each request reached the server once";
        for (std::size_t i = 0; i < reqs.size(); ++i)
            EXPECT_EQ(reqs[i].connection, static_cast<int>(i) / r.kept + 1) << "request " << i + 1;
        const boost::asio::ip::tcp::endpoint device(boost::asio::ip::address_v4::loopback(), dev.port());
        EXPECT_FALSE(wj::sends_unasked_answers(device)) << "taken for a device that answers unasked";
    }
}

// A request that fails on a new connection, or on a kept one after bytes of
// its answer came, is not sent again.
TEST_F(HttpClient, NoSecondTryOnANewConnectionOrAfterAnAnswerBegan)
{
    FakeHttpDevice dev;
    std::atomic<int> calls{0};
    dev.on("/API/A", [&](const wjfake::HttpRequestRecord&) {
        HttpReply r;
        r.body = "{}";
        if (++calls == 2)
            r.cut_after = 20;  // part of the head of an answer, then the connection ends
        return r;
    });
    dev.on("/API/Drop", [](const wjfake::HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::close_early;
        return r;
    });
    auto c = client_for(dev.port());
    EXPECT_EQ(run(c, info_for("/API/Drop")).code, wj::http_err::read_err) << "a new connection";
    EXPECT_EQ(run(c, info_for("/API/A")).code, wj::http_err::operation_success);
    EXPECT_EQ(run(c, info_for("/API/A")).code, wj::http_err::read_err) << "the answer began";
    c->stop();
    EXPECT_EQ(dev.requests().size(), 3u);
}

// The read time-out is one of silence: a reply that keeps coming is read
// to its end however long it takes; a pause in it longer than the time-out
// ends it, and so does a limit on the whole reply where the caller sets one.
TEST_F(HttpClient, TheReadTimeoutIsATimeoutOfSilence)
{
    wj_timing().http_connect_ms = wjkit::kEventLimitMs;
    wj_timing().http_read_ms = 2000;
    const struct {
        const char* name;
        std::size_t pieces;
        int gap_ms;
        int reply_seconds;
        wj::http_err want;
    } rows[] = {
        // About three seconds in all, each pause far below the time-out.
        {"flowing", 60, 50, 0, wj::http_err::operation_success},
        {"a pause beyond the time-out", 2, 6000, 0, wj::http_err::read_timeout},
        {"flowing beyond the caller's whole-reply limit", 60, 50, 1, wj::http_err::read_timeout},
    };
    for (const bool tls : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (tls ? " https" : " http"));
            const auto dev = slow_device(tls, r.pieces * 4096, 4096, r.gap_ms);
            auto c = client_for(dev->port());
            wj::client_info info = info_for("/API/Slow", tls);
            info.reply_seconds = r.reply_seconds;
            const Result got = run(c, std::move(info));
            EXPECT_EQ(got.code, r.want) << got.net.message();
            if (r.want == wj::http_err::operation_success) {
                EXPECT_EQ(got.body.size(), r.pieces * 4096);
            }
            c->stop();
        }
    }
}

// A blocking post, whose caller waits for it, is bounded by its reply's
// progress: a reply that keeps the fair rate is read to its end however
// long it takes, while a trickle (each byte far within the read time-out
// of silence) ends one span of the whole-reply limit after it began. An
// asynchronous request reads a flowing reply to its end as well.
TEST_F(HttpClient, ABlockingPostIsBoundedByItsProgress)
{
    wj_timing().http_reply_ms = 1000;   // the span
    wj_timing().http_reply_rate = 4096;  // a share of 4 KiB a span
    const struct {
        const char* name;
        std::size_t size;
        std::size_t piece;
        int gap_ms;
        wj::http_err blocking;
        bool async;  // also read by an asynchronous request
    } rows[] = {
        // About three spans, twenty times the fair rate.
        {"flowing", 60 * 4096, 4096, 50, wj::http_err::operation_success, true},
        // Ten bytes a second: a minute to its end.
        {"a trickle", 600, 1, 100, wj::http_err::read_timeout, false},
    };
    for (const bool tls : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (tls ? " https" : " http"));
            const auto dev = slow_device(tls, r.size, r.piece, r.gap_ms);
            auto c = client_for(dev->port());
            const Result got = post_blocking(c, info_for("/API/Slow", tls));
            EXPECT_EQ(got.code, r.blocking) << got.net.message();
            EXPECT_EQ(got.body.size(), r.blocking == wj::http_err::operation_success ? r.size : 0u);
            if (r.async) {
                const Result async = run(c, info_for("/API/Slow", tls));
                EXPECT_EQ(async.code, wj::http_err::operation_success) << async.net.message();
                EXPECT_EQ(async.body.size(), r.size);
            }
            c->stop();
        }
    }
}

// A blocking post as a whole ends at the bound of the timing setting's
// http_blocking_ms after it was asked, however its reply keeps the fair
// rate: also when each of its replies (a 401, then the answer) keeps
// within the bound, and when the reply comes at full speed for ever (a
// chunked body of one-byte chunks, far within its body limit: before, a
// receive that found bytes waiting ended before the expired deadline was
// seen, and such a reply was read on until the body limit, 1.5 GB of it);
// an asynchronous request reads a reply at the fair rate to its end.
TEST_F(HttpClient, ABlockingPostEndsWithinItsWholeBound)
{
    // One key for every device of the test: a device may find the port
    // of an earlier one, whose key is pinned.
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    wj_timing().http_reply_ms = 1000;
    wj_timing().http_reply_rate = 4096;
    wj_timing().http_blocking_ms = 4000;
    const struct {
        const char* name;
        int challenge_seconds;  // a 401 that takes so long first (0: none)
        int seconds;            // the answer's length (0: at once; -1: at full speed for ever)
        wj::http_err blocking;
        bool async;  // also read by an asynchronous request
    } rows[] = {
        {"at once", 0, 0, wj::http_err::operation_success, false},
        {"just above the fair rate, far beyond the bound", 0, 10, wj::http_err::read_timeout, true},
        {"a 401 and the answer, each within the bound, together beyond it", 3, 3, wj::http_err::read_timeout,
         false},
        {"at full speed for ever", 0, -1, wj::http_err::read_timeout, false},
    };
    HttpReply flood;
    flood.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    flood.unending = "1\r\nd\r\n";
    flood.unending_bytes = std::numeric_limits<std::size_t>::max();
    for (const bool tls : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (tls ? " https" : " http"));
            FakeHttpDevice::Options o;
            o.tls = tls;
            o.identity = identity;
            FakeHttpDevice dev(o);
            const HttpReply answer = r.seconds < 0 ? flood
                                     : r.seconds ? wjnet_test::paced_reply("", 4096, r.seconds)
                                                 : wjfake::HttpReply{HttpReply::respond, 200, "{}", {}, true};
            HttpReply challenge = wjnet_test::paced_reply("", 4096, r.challenge_seconds);
            challenge.status = 401;
            challenge.fields.emplace_back("WWW-Authenticate", "Digest realm=\"fake\", nonce=\"n0\", qop=\"auth\"");
            const bool challenged = r.challenge_seconds != 0;
            dev.on("/API/Slow", [=](const wjfake::HttpRequestRecord& q) {
                return challenged && !q.has("authorization") ? challenge : answer;
            });
            auto c = client_for(dev.port());
            const Result got = post_blocking(c, info_for("/API/Slow", tls));
            EXPECT_EQ(got.code, r.blocking) << got.net.message();
            EXPECT_EQ(got.body.size(), r.blocking == wj::http_err::operation_success ? answer.body.size() : 0u);
            if (r.async) {
                const Result async = run(c, info_for("/API/Slow", tls));
                EXPECT_EQ(async.code, wj::http_err::operation_success) << async.net.message();
                EXPECT_EQ(async.body.size(), answer.body.size());
            }
            c->stop();
        }
    }
}

// The bounds as the README names them: a blocking request ends within
// 10 min, which carries 9.4 MiB at the fair rate of 16 KiB a second (a
// span of 15 s that brings less ends it sooner); a head, a chunk-size
// line or a trailer is held up to 64 KiB, and 8 interim replies are
// skipped. A full-length run of the whole bound would take 10 min.
TEST(HttpBounds, TheDefaultsAreTheReadmes)
{
    const WJTimingSettings defaults;
    EXPECT_EQ(defaults.http_blocking_ms.load(), 600000u);
    EXPECT_EQ(defaults.http_reply_ms.load(), 15000u);
    EXPECT_EQ(defaults.http_reply_rate.load(), 16384u);
    EXPECT_EQ(defaults.http_read_ms.load(), 15000u);
    EXPECT_EQ(defaults.http_object_ms.load(), 15000u);
    EXPECT_EQ(std::uint64_t(defaults.http_blocking_ms.load()) / 1000u * defaults.http_reply_rate.load(),
              9600u * 1024u);
    EXPECT_EQ(wj::kHeaderLimit, 64u * 1024u);
    EXPECT_EQ(wj::kInterimLimit, 8u);
    EXPECT_EQ(wj::kDefaultBodyLimit, 256u * 1024u * 1024u);
}

// The same at full length: a 2 MiB picture at 125 KB/s (a device behind a
// link of 1 Mbit/s) takes longer than the 15 s span and is read whole.
TEST_F(HttpClient, ABlockingPostOfASteadyPictureAtFullLength)
{
    FakeHttpDevice dev;
    HttpReply reply;
    reply.body.assign(2u * 1024u * 1024u, 'p');
    reply.piece = 12500;
    reply.gap_ms = 100;
    dev.on("/API/Picture", [reply](const wjfake::HttpRequestRecord&) { return reply; });
    auto c = client_for(dev.port());
    const Result got = post_blocking(c, info_for("/API/Picture"));
    EXPECT_EQ(got.code, wj::http_err::operation_success) << got.net.message();
    EXPECT_EQ(got.body.size(), reply.body.size());
    c->stop();
}

// The bound of a reply by its progress as a table: receives (at a time
// since the reply began, with so many bytes) and where the reply's end
// stands afterwards.
TEST(ReplyPace, AReplyEndsOneSpanAfterItLastBroughtItsShare)
{
    using ms = std::chrono::milliseconds;
    const auto begin = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    struct receive {
        int at_ms;
        std::uint64_t bytes;
    };
    const wj::reply_pace full{ms(15000), 16384};  // a share of 240 KiB
    const struct {
        const char* name;
        wj::reply_pace pace;
        std::vector<receive> receives;
        long long end_ms;  // -1: no end
    } rows[] = {
        {"nothing came", full, {}, 15000},
        {"a trickle: a byte every three seconds", full, {{3000, 1}, {6000, 1}, {9000, 1}, {12000, 1}, {14900, 1}},
         15000},
        {"less than the share, however it comes", full, {{1000, 200000}, {14000, 45759}}, 15000},
        {"the share completed at 14 s", full, {{1000, 200000}, {14000, 45760}}, 29000},
        {"125 KB/s: each share within two seconds",
         full,
         {{1000, 125000}, {2000, 125000}, {3000, 125000}, {4000, 125000}, {5000, 125000}},
         19000},
        {"fast, then a trickle: one span after the last share", full, {{500, 1000000}, {3000, 1}, {9000, 1}}, 15500},
        {"a receive beyond the share begins one span at it", full, {{2000, 10u * 245760u}}, 17000},
        {"no fair rate: the span bounds the reply as a whole", {ms(15000), 0}, {{1000, 1000000}}, 15000},
        {"no span: no end", {ms(0), 16384}, {{1000, 1}}, -1},
        {"a share below a byte is one byte", {ms(10), 1}, {{5, 1}}, 15},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wj::reply_progress p{begin, 0};
        for (const receive& x : r.receives)
            p = wj::reply_progressed(r.pace, p, x.bytes, begin + ms(x.at_ms));
        const auto end = wj::reply_deadline(r.pace, p);
        if (r.end_ms < 0)
            EXPECT_EQ(end, std::chrono::steady_clock::time_point::max());
        else
            EXPECT_EQ(std::chrono::duration_cast<ms>(end - begin).count(), r.end_ms);
    }
    EXPECT_EQ(wj::reply_share(full), 245760u);
    EXPECT_EQ(wj::reply_share({ms(15000), 0}), 0u);
}

// TLS 1.2 and 1.3 are both spoken: a server of either version alone.
TEST_F(HttpClient, TlsOneTwoAndOneThree)
{
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        FakeHttpDevice::Options o;
        o.tls = true;
        o.tls_version = version;
        FakeHttpDevice dev(o);
        dev.on_json("/API/A", "{}");
        auto c = client_for(dev.port());
        const Result r = run(c, info_for("/API/A", true));
        EXPECT_EQ(r.code, wj::http_err::operation_success) << r.net.message();
        // What the handshake leaves behind (TLS 1.3's session tickets) is
        // no answer that nothing asked for: the connection is kept.
        EXPECT_EQ(post_blocking(c, info_for("/API/A", true)).code, wj::http_err::operation_success);
        EXPECT_EQ(run(c, info_for("/API/A", true)).code, wj::http_err::operation_success);
        EXPECT_EQ(dev.connections(), 1) << "one kept connection";
        c->stop();
    }
}

}  // namespace
