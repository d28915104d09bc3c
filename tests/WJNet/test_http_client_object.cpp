// The HTTP client object behind WJNetStartHttpClient: the URL split, the
// result text, and whole requests against the fake device (headers,
// answers with and without a body, the session cookie, a Digest retry,
// transport failures, and a stop before the answer); the TLS peer check by
// the certificate authorities, and how a host is named to a TLS peer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <openssl/ssl.h>

#include "HttpAPI/CHttpClient.h"
#include "HttpAPI/HttpResultText.h"
#include "FakeTls.h"
#include "FakeHttpDevice.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "UnendingReplyUtil.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "WJTiming.h"

using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjfake::HttpRequestRecord;

namespace {

constexpr int kLimitMs = 60000;

struct Results {
    wjkit::Recorder<std::string> texts;

    static void callback(const WJNetHttpClientResult* result)
    {
        auto* self = static_cast<Results*>(result->user);
        for (unsigned char b : result->reserved)
            EXPECT_EQ(b, 0);
        self->texts.emplace(result->json);
    }
    // The first result, parsed; a null value when none came in time.
    Json::Value wait_one()
    {
        if (!texts.wait_count(1, kLimitMs))
            return Json::Value();
        Json::Value v;
        Json::CharReaderBuilder b;
        std::string errors;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        const std::string t = texts.at(0);
        EXPECT_TRUE(r->parse(t.data(), t.data() + t.size(), &v, &errors)) << t;
        return v;
    }
};

class HttpClientObject : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wj_timing().http_object_ms = 20000;
    }
};

_WJNetHttpClientInfo_ info_for(const std::string& url, Results& out, unsigned method = 1, const char* body = nullptr)
{
    _WJNetHttpClientInfo_ info{};
    info.url = url.c_str();
    info.body = body;
    info.method = method;
    info.callback = &Results::callback;
    info.user = &out;
    return info;
}

std::string url_of(const FakeHttpDevice& dev, const std::string& path, bool tls = false)
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(dev.port()) + path;
}

// The result of one GET of url; a null value when none came in time.
Json::Value get_once(const std::string& url)
{
    Results out;
    const _WJNetHttpClientInfo_ info = info_for(url, out, 0);
    void* h = WJNetStartHttpClient(&info);
    EXPECT_NE(h, nullptr);
    const Json::Value v = out.wait_one();
    WJNetStopHttpClient(&h);
    return v;
}

// The client object's TLS peers checked against an authority made by the
// test (the client's trust store pointed at it).
class HttpClientAuthorities : public HttpClientObject {
protected:
    void SetUp() override
    {
        HttpClientObject::SetUp();
        m_authority = wjfake::make_tls_authority();
        ASSERT_FALSE(m_authority.cert_pem.empty());
        wjnet_test::write_file(m_dir.file("authority.pem"), m_authority.cert_pem);
        wj::tls_set_authorities(m_dir.file("authority.pem"));
    }
    void TearDown() override
    {
        wj::tls_set_authorities("");
        HttpClientObject::TearDown();
    }
    // One GET of https://<host>:<port>/API/A from a device with identity;
    // the result's "status".
    static std::string ask(const wjfake::TlsIdentity& identity, uint16_t port, const std::string& host)
    {
        FakeHttpDevice::Options o;
        o.tls = true;
        o.port = port;
        o.identity = identity;
        FakeHttpDevice dev(o);
        EXPECT_TRUE(dev.ok());
        dev.on_json("/API/A", "{}");
        return get_once("https://" + host + ":" + std::to_string(port) + "/API/A")["status"].asString();
    }
    // Whether a key is pinned for a host at port (marks not counted).
    bool pinned(uint16_t port) const
    {
        wj::tls_pins::flush();
        std::istringstream lines(wjnet_test::read_file(pin_file()));
        const std::string end = ":" + std::to_string(port);
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find('\t'));
            if (name.rfind("addr:", 0) == 0 && name.size() > end.size() &&
                name.compare(name.size() - end.size(), end.size(), end) == 0)
                return true;
        }
        return false;
    }
    static uint16_t free_port()
    {
        wjfake::LoopbackListener l;
        return l.port();
    }
    // The TLS handshake of a pipe connected to dev at its address, naming
    // the peer host (as every HTTPS path of the library names the host it
    // resolved), the authorities asked first: "accepted", "refused" (by the
    // peer check after the handshake) or the step that failed.
    static std::string handshake_naming(const FakeHttpDevice& dev, const std::string& address,
                                        const std::string& host)
    {
        namespace asio = boost::asio;
        using tcp = asio::ip::tcp;
        asio::io_context io;
        wj::http_pipe pipe(io, &WJNetNS::ssl_context_manager::context());
        tcp::resolver resolver(io);
        boost::system::error_code ec;
        const auto endpoints = resolver.resolve(address, std::to_string(dev.port()),
                                                tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
        if (ec)
            return "resolve: " + ec.message();
        std::string outcome = "no outcome in time";
        pipe.expires_after(std::chrono::milliseconds(kLimitMs));
        pipe.connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) {
            if (e) {
                outcome = "connect: " + e.message();
                return;
            }
            wj::tls_peer_check peer;
            peer.host = host;
            peer.pin_name = wj::tls_pin_name("", host, dev.port());
            peer.authority_first = true;
            pipe.handshake(peer, [&](const boost::system::error_code& h) {
                outcome = !h ? "accepted" : pipe.handshaken() ? "refused" : "handshake: " + h.message();
                pipe.close();
            });
        });
        io.run_for(std::chrono::milliseconds(kLimitMs));
        return outcome;
    }

    wjfake::TlsAuthority m_authority;
};

}  // namespace

TEST(HttpClientUrl, SplitsSchemeHostPortAndTarget)
{
    const struct {
        const char* url;
        const char* host;
        int port;
        bool tls;
        const char* target;
    } rows[] = {
        {"http://dev.example/API/Get", "dev.example", 80, false, "/API/Get"},
        {"https://dev.example", "dev.example", 443, true, "/"},
        {"HTTP://dev.example/x", "dev.example", 443, true, "/x"},  // only "http" exactly is plain
        {"ftp://10.0.0.2:2121/a?b=1&c=2", "10.0.0.2", 2121, true, "/a?b=1&c=2"},
        {"http://[::1]:8080/a%20b?q", "::1", 8080, false, "/a%20b?q"},
        {"http://user:pw@10.1.1.1:81/p", "10.1.1.1", 81, false, "/p"},
    };
    for (const auto& r : rows) {
        CHttpClient::url_parts p;
        ASSERT_TRUE(CHttpClient::split_url(r.url, p)) << r.url;
        EXPECT_EQ(p.host, r.host) << r.url;
        EXPECT_EQ(p.port, r.port) << r.url;
        EXPECT_EQ(p.tls, r.tls) << r.url;
        EXPECT_EQ(p.target, r.target) << r.url;
    }
    for (const char* bad : {"", "no url at all", "http://", "/relative/path", "http://h:99999/", "http://h:0/",
                            "http://h:80x/", "http://a b/"}) {
        CHttpClient::url_parts p;
        EXPECT_FALSE(CHttpClient::split_url(bad, p)) << bad;
    }
}

TEST(HttpClientUrl, StartRefusesWhatItCannotAsk)
{
    Results out;
    const std::string good = "http://127.0.0.1:1/";
    _WJNetHttpClientInfo_ info = info_for(good, out);
    info.callback = nullptr;
    EXPECT_EQ(WJNetStartHttpClient(&info), nullptr);
    const std::string bad = "http://";
    info = info_for(bad, out);
    EXPECT_EQ(WJNetStartHttpClient(&info), nullptr);
    info.url = nullptr;
    EXPECT_EQ(WJNetStartHttpClient(&info), nullptr);
    EXPECT_EQ(WJNetStartHttpClient(nullptr), nullptr);
    void* none = nullptr;
    WJNetStopHttpClient(&none);
    WJNetStopHttpClient(nullptr);
}

TEST(HttpClientResult, TextOfEveryOutcome)
{
    const std::string cookie = "sid=1", token = "t0k";
    const struct {
        int code;
        unsigned http;
        const char* body;
        bool session;
        const char* status;
        unsigned http_code;
        const char* http_body;
        bool has_session;
    } rows[] = {
        {0, 200, "{\"a\":1}", false, "success", 200, "{\"a\":1}", false},
        {0, 200, "", false, "unknown error", 200, "", false},
        {0, 200, "x", true, "success", 200, "x", true},
        {0, 404, "not here", true, "fail", 404, "", false},
        {static_cast<int>(wj::http_err::connect_err), 0, "", false, "connect_err", 0, "", false},
    };
    for (const auto& r : rows) {
        const std::string text = CHttpClient::result_json(r.code, r.status, r.http, r.body,
                                                          r.session ? &cookie : nullptr, r.session ? &token : nullptr);
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(text, v)) << text;
        EXPECT_EQ(v["status"].asString(), r.status);
        EXPECT_TRUE(v["http_code"].isUInt());
        EXPECT_EQ(v["http_code"].asUInt(), r.http_code);
        EXPECT_EQ(v["http_body"].asString(), r.http_body);
        EXPECT_EQ(v.isMember("cookie"), r.has_session);
        EXPECT_EQ(v.isMember("token"), r.has_session);
        if (r.has_session) {
            EXPECT_EQ(v["cookie"].asString(), cookie);
            EXPECT_EQ(v["token"].asString(), token);
        }
    }
}

TEST_F(HttpClientObject, AnswersWithAndWithoutBodyOrSession)
{
    FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    const struct {
        HttpReply reply;
        const char* status;
        const char* body;
        bool session;
    } rows[] = {
        {{HttpReply::respond, 200, "{\"ok\":1}", {}, true}, "success", "{\"ok\":1}", false},
        {{HttpReply::respond, 200, "", {}, true}, "unknown error", "", false},
        {{HttpReply::respond, 200, "b", {{"Set-Cookie", "sid=9"}}, true}, "success", "b", false},
        {{HttpReply::respond, 200, "b", {{"Set-Cookie", "sid=9"}, {"X-csrftoken", "tk"}}, true}, "success", "b", true},
        {{HttpReply::respond, 500, "oops", {}, true}, "fail", "", false},
    };
    for (const auto& r : rows) {
        const HttpReply reply = r.reply;
        dev.on("/API/Thing", [reply](const HttpRequestRecord&) { return reply; });
        Results out;
        const std::string url = url_of(dev, "/API/Thing?x=1");
        const _WJNetHttpClientInfo_ info = info_for(url, out, 1, "{\"q\":2}");
        void* h = WJNetStartHttpClient(&info);
        ASSERT_NE(h, nullptr);
        const Json::Value v = out.wait_one();
        EXPECT_EQ(v["status"].asString(), r.status);
        EXPECT_EQ(v["http_code"].asUInt(), r.reply.status);
        EXPECT_EQ(v["http_body"].asString(), r.body);
        EXPECT_EQ(v.isMember("cookie"), r.session);
        if (r.session) {
            EXPECT_EQ(v["cookie"].asString(), "sid=9");
            EXPECT_EQ(v["token"].asString(), "tk");
        }
        WJNetStopHttpClient(&h);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(out.texts.size(), 1u);
    }
    const auto reqs = dev.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/API/Thing?x=1");
    EXPECT_EQ(reqs[0].body, "{\"q\":2}");
    EXPECT_EQ(reqs[0].field("user-agent"), "Boost.Beast/266");
    EXPECT_EQ(reqs[0].field("content-type"), "application/json");
}

TEST_F(HttpClientObject, GetWithSessionHeadersAndPostWithDigest)
{
    // GET with cookie and token: they replace the credentials.
    {
        FakeHttpDevice dev;
        ASSERT_TRUE(dev.ok());
        dev.on_json("/API/Get", "{\"v\":1}");
        Results out;
        const std::string url = url_of(dev, "/API/Get");
        _WJNetHttpClientInfo_ info = info_for(url, out, 0, "ignored");
        info.user_name = "admin";
        info.password = "secret";
        info.cookie = "sid=5";
        info.token = "tok5";
        info.burn_token = "burn";
        info.order_device_id = 77;
        void* h = WJNetStartHttpClient(&info);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(out.wait_one()["status"].asString(), "success");
        WJNetStopHttpClient(&h);
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_TRUE(reqs[0].body.empty());
        EXPECT_EQ(reqs[0].field("cookie"), "sid=5");
        EXPECT_EQ(reqs[0].field("x-csrftoken"), "tok5");
        EXPECT_EQ(reqs[0].field("x-burn-token"), "burn");
        EXPECT_EQ(reqs[0].field("x_order_device_id"), "77");
    }
    // POST over HTTPS behind Digest: one 401, then the answer.
    {
        FakeHttpDevice::Options o;
        o.tls = true;
        o.auth = FakeHttpDevice::Auth::digest_sha256;
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        dev.on_json("/API/Set", "{\"done\":true}");
        Results out;
        const std::string url = url_of(dev, "/API/Set", true);
        _WJNetHttpClientInfo_ info = info_for(url, out, 1, "{}");
        info.user_name = "admin";
        info.password = "secret";
        void* h = WJNetStartHttpClient(&info);
        ASSERT_NE(h, nullptr);
        const Json::Value v = out.wait_one();
        EXPECT_EQ(v["status"].asString(), "success") << out.texts.at(0);
        EXPECT_EQ(v["http_body"].asString(), "{\"done\":true}");
        WJNetStopHttpClient(&h);
        const auto reqs = dev.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].answered, 401u);
        EXPECT_TRUE(reqs[0].tls);
        EXPECT_NE(reqs[1].field("authorization").find("Digest "), std::string::npos);
    }
}

TEST_F(HttpClientObject, TransportFailureAndStopBeforeTheAnswer)
{
    // Nothing listens: the transport's error text and code 0.
    {
        wjfake::LoopbackListener gone;
        const uint16_t port = gone.port();
        gone.close();
        Results out;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        const _WJNetHttpClientInfo_ info = info_for(url, out);
        void* h = WJNetStartHttpClient(&info);
        ASSERT_NE(h, nullptr);
        const Json::Value v = out.wait_one();
        EXPECT_EQ(v["status"].asString(), "connect_err");
        EXPECT_EQ(v["http_code"].asUInt(), 0u);
        WJNetStopHttpClient(&h);
    }
    // A device that never answers: stopped after the request arrived, no
    // callback at all.
    {
        FakeHttpDevice dev;
        ASSERT_TRUE(dev.ok());
        dev.on("/API/Slow", [](const HttpRequestRecord&) {
            HttpReply r;
            r.action = HttpReply::silence;
            return r;
        });
        Results out;
        const std::string url = url_of(dev, "/API/Slow");
        const _WJNetHttpClientInfo_ info = info_for(url, out, 0);
        void* h = WJNetStartHttpClient(&info);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(dev.wait_for_requests(1, kLimitMs));
        WJNetStopHttpClient(&h);
        EXPECT_EQ(h, nullptr);
        dev.stop();
        EXPECT_TRUE(out.texts.empty());
    }
}

// A client stopped on the other io thread while its own callback runs there:
// the stop returns at once (an io thread waits for no other one), even when
// the callback under way waits for it; it is refused, the handle kept, since
// the callback would run on after it returned. No callback runs once a stop
// that nulled the handle has returned. Stopped again from the test's thread
// once the callback has returned, the handle goes.
TEST_F(HttpClientObject, AStopOnTheOtherIoThreadWhileTheCallbackRunsReturns)
{
    FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    dev.on_json("/API/A", "{}");
    const std::string url = url_of(dev, "/API/A");
    struct Shared {
        std::mutex mutex;
        std::condition_variable cond;
        std::thread::id first_thread;
        bool first_in = false;
        bool stop_returned = false;
        bool first_released = false;
        bool first_done = false;
        void* first = nullptr;
        void* left = nullptr;  // what the stop left in the handle
        int after_stop = 0;    // callbacks running once a stop that nulled the handle had returned
    } shared;
    struct First {
        static void callback(const WJNetHttpClientResult* r)
        {
            auto* s = static_cast<Shared*>(r->user);
            std::unique_lock<std::mutex> lock(s->mutex);
            s->first_thread = std::this_thread::get_id();
            s->first_in = true;
            s->cond.notify_all();
            s->first_released = s->cond.wait_for(lock, std::chrono::milliseconds(kLimitMs),
                                                 [s] { return s->stop_returned; });
            if (s->stop_returned && !s->left)
                ++s->after_stop;
            s->first_done = true;
            s->cond.notify_all();
        }
    };
    struct Other {
        static void callback(const WJNetHttpClientResult* r)
        {
            auto* s = static_cast<Shared*>(r->user);
            void* first;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                if (std::this_thread::get_id() == s->first_thread || !s->first)
                    return;  // the first client's own io thread
                first = s->first;
                s->first = nullptr;
            }
            WJNetStopHttpClient(&first);
            std::lock_guard<std::mutex> lock(s->mutex);
            s->stop_returned = true;
            s->left = first;
            s->cond.notify_all();
        }
    };
    _WJNetHttpClientInfo_ info{};
    info.url = url.c_str();
    info.method = 0;
    info.callback = &First::callback;
    info.user = &shared;
    void* first = WJNetStartHttpClient(&info);
    ASSERT_NE(first, nullptr);
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.first = first;
        ASSERT_TRUE(shared.cond.wait_for(lock, std::chrono::milliseconds(kLimitMs), [&] { return shared.first_in; }));
    }
    // Clients take the io threads in turn: one of the next two runs on the other.
    info.callback = &Other::callback;
    std::vector<void*> others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(WJNetStartHttpClient(&info));
        ASSERT_NE(others.back(), nullptr);
    }
    void* left = nullptr;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        EXPECT_TRUE(shared.cond.wait_for(lock, std::chrono::milliseconds(kLimitMs),
                                         [&] { return shared.stop_returned && shared.first_done; }));
        EXPECT_TRUE(shared.first_released) << "the stop waited for the callback that waited for it";
        EXPECT_EQ(shared.after_stop, 0) << "the callback ran on after the stop had returned";
        EXPECT_EQ(shared.left, first) << "refused while the callback runs on the other io thread: the handle stays";
        left = shared.left;
    }
    for (void*& h : others)
        WJNetStopHttpClient(&h);
    WJNetStopHttpClient(&left);
    EXPECT_EQ(left, nullptr);
}

// A reply beyond a size limit: the status names the limit. A header block
// of 100 KiB is beyond the 64 KiB the client reads; 20 KiB arrive.
TEST_F(HttpClientObject, AReplyBeyondALimitSaysWhichLimit)
{
    for (const std::size_t header : {20u << 10, 100u << 10}) {
        SCOPED_TRACE(header);
        FakeHttpDevice dev;
        ASSERT_TRUE(dev.ok());
        dev.on("/API/Big", [header](const HttpRequestRecord&) {
            HttpReply r;
            r.body = "{}";
            for (std::size_t n = 0; n * (10u << 10) < header; ++n)
                r.fields.emplace_back("X-Large-" + std::to_string(n), std::string(10u << 10, 'f'));
            return r;
        });
        EXPECT_EQ(get_once(url_of(dev, "/API/Big"))["status"].asString(),
                  header < wj::kHeaderLimit ? "success" : "read_err: header limit exceeded");
    }
}

// A reply that never ends (a head, a chunk-size line, an extension or a
// trailer without its end, interim replies back to back, at full speed)
// fails at once, holding no more than the header limit of it unparsed
// beside one receive; the status names a size limit where one was hit.
TEST_F(HttpClientObject, AReplyThatNeverEndsFailsWithinTheLimits)
{
    // One key for every device of the test: a device may find the port
    // of an earlier one, whose key is pinned.
    const wjfake::TlsIdentity identity = wjfake::make_tls_identity();
    // The silence after the peer's last byte, far beyond a loopback
    // connect and handshake.
    wj_timing().http_object_ms = 5000;
    for (const bool tls : {false, true}) {
        for (const wjnet_test::UnendingReply& r : wjnet_test::unending_replies()) {
            SCOPED_TRACE(std::string(r.name) + (tls ? " https" : " http"));
            FakeHttpDevice::Options o;
            o.tls = tls;
            o.identity = identity;
            FakeHttpDevice dev(o);
            ASSERT_TRUE(dev.ok());
            const HttpReply reply = r.reply;
            dev.on("/API/Endless", [reply](const HttpRequestRecord&) { return reply; });
            wj::http_pipe_buffer_peak_reset();
            const std::string status = get_once(url_of(dev, "/API/Endless", tls))["status"].asString();
            EXPECT_EQ(status, r.error == boost::beast::http::error::header_limit ? "read_err: header limit exceeded"
                                                                                 : "read_err");
            EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
        }
    }
}

// Chunks of one byte of data, each with an extension of 30,000 bytes, for
// ever at full speed: the request ends at its body limit (256 MiB of what
// the device sent beside the chunks' sizes and line ends; the HTTP
// client's test holds the rule over HTTP and HTTPS at a smaller limit).
// Before, it was read for ever.
TEST_F(HttpClientObject, EndlessChunkExtensionsEndAtTheBodyLimit)
{
    FakeHttpDevice dev;
    ASSERT_TRUE(dev.ok());
    HttpReply reply;
    reply.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    reply.unending = "1;x=" + std::string(30000, 'a') + "\r\nd\r\n";
    reply.unending_bytes = std::numeric_limits<std::size_t>::max();
    dev.on("/API/Endless", [reply](const HttpRequestRecord&) { return reply; });
    EXPECT_EQ(get_once(url_of(dev, "/API/Endless"))["status"].asString(), "read_err: body limit exceeded");
}

// A certificate that the authority signed for the URL's host passes by the
// authority and is never pinned, so a new key behind the same name passes
// too (by address and by name); one signed for another name is refused.
TEST_F(HttpClientAuthorities, SignedForTheHostPassesWithoutAPin)
{
    const uint16_t port = free_port();
    const std::vector<std::string> names = {"127.0.0.1", "localhost"};
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(m_authority, names), port, "127.0.0.1"), "success");
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(m_authority, names), port, "127.0.0.1"), "success")
        << "a new key behind a signed name";
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(m_authority, names), port, "localhost"), "success");
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(m_authority, {"other.example"}), port, "127.0.0.1"),
              "handshake_err")
        << "signed for another name";
    EXPECT_FALSE(pinned(port));
}

// A host that once showed a certificate signed for it is marked in the pin
// file: a certificate that no authority signs is refused for it afterwards
// (a stranger in the middle), not taken as a first contact and pinned. A
// host name never vouched for is pinned as before, and deleting the mark
// lets the host's own certificate be pinned.
TEST_F(HttpClientAuthorities, AHostOnceSignedRefusesAnUnsignedCertificate)
{
    const uint16_t port = free_port();
    const std::string mark = "ca:addr:127.0.0.1:" + std::to_string(port) + "\t1\n";
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(m_authority, {"127.0.0.1"}), port, "127.0.0.1"), "success");
    wj::tls_pins::flush();
    EXPECT_NE(wjnet_test::read_file(pin_file()).find(mark), std::string::npos);
    const wjfake::TlsAuthority stranger = wjfake::make_tls_authority("unknown-authority");
    EXPECT_EQ(ask(wjfake::make_tls_identity("127.0.0.1"), port, "127.0.0.1"), "handshake_err") << "self-signed";
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(stranger, {"127.0.0.1"}), port, "127.0.0.1"), "handshake_err")
        << "an unknown authority";
    EXPECT_FALSE(pinned(port));
    EXPECT_EQ(ask(wjfake::make_tls_identity_signed(m_authority, {"127.0.0.1"}), port, "127.0.0.1"), "success")
        << "signed again";
    EXPECT_EQ(ask(wjfake::make_tls_identity("localhost"), port, "localhost"), "success") << "another host name";
    EXPECT_TRUE(wj::tls_pins::forget("ca:addr:127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(ask(wjfake::make_tls_identity("127.0.0.1"), port, "127.0.0.1"), "success") << "mark deleted";
    EXPECT_TRUE(pinned(port));
}

// A host once vouched for by an authority under ::1 is that host under
// every zone the connection ignores: a certificate that no authority signs
// is refused under each, never pinned as a first contact of another host.
TEST_F(HttpClientAuthorities, AZoneTheConnectionIgnoresKeepsTheAuthoritysMark)
{
    wjfake::LoopbackListener probe("::1");
    if (!probe.ok())
        GTEST_SKIP() << "no IPv6 loopback address (::1) can be listened on here";
    const uint16_t port = probe.port();
    probe.close();
    const auto device = [&](const wjfake::TlsIdentity& identity) {
        FakeHttpDevice::Options o;
        o.tls = true;
        o.address = "::1";
        o.port = port;
        o.identity = identity;
        return std::make_unique<FakeHttpDevice>(o);
    };
    auto vouched = device(wjfake::make_tls_identity_signed(m_authority, {"::1"}));
    ASSERT_TRUE(vouched->ok());
    ASSERT_EQ(handshake_naming(*vouched, "::1", "::1"), "accepted");
    vouched.reset();
    auto stranger = device(wjfake::make_tls_identity("::1"));
    ASSERT_TRUE(stranger->ok());
    for (const char* zoned : {"::1%1", "::1%99", "0::1%1", "0:0:0:0:0:0:0:1%7", "[::1%2]"})
        EXPECT_EQ(handshake_naming(*stranger, "::1", zoned), "refused") << zoned;
    EXPECT_FALSE(pinned(port));
}

// One address is named to a TLS peer as that address however the resolver
// reads its spelling: never as the server name (no SNI), and checked
// against the IP addresses of the peer's certificate as its canonical text
// (an IPv4-mapped address as its IPv4 address, a zone left out), so a
// certificate signed for the address passes under every spelling, one for
// another address under none, and a DNS name spelt like the address does
// not stand for it. A name goes out and is checked without the dot that
// may end it, in the case it is written.
TEST_F(HttpClientAuthorities, EverySpellingOfAnAddressIsNamedAsTheAddress)
{
    const std::string v4 = "127.0.0.1";
    const std::string v6 = "::1";
    const char* const no_sni = nullptr;
    const struct {
        const char* host;
        std::string device;                    // the address the device listens on
        std::vector<std::string> certificate;  // the names the authority signed (IP or DNS)
        const char* server_name;               // the SNI the device receives
        bool accepted;
    } rows[] = {
        // IPv4, in the forms of inet_aton.
        {"127.0.0.1", v4, {"127.0.0.1"}, no_sni, true},
        {"127.1", v4, {"127.0.0.1"}, no_sni, true},
        {"127.0.1", v4, {"127.0.0.1"}, no_sni, true},
        {"0x7f.0.0.1", v4, {"127.0.0.1"}, no_sni, true},
        {"0X7F.0.0.1", v4, {"127.0.0.1"}, no_sni, true},
        {"2130706433", v4, {"127.0.0.1"}, no_sni, true},
        {"0x7f000001", v4, {"127.0.0.1"}, no_sni, true},
        {"0177.0.0.1", v4, {"127.0.0.1"}, no_sni, true},
        {"127.000.000.001", v4, {"127.0.0.1"}, no_sni, true},
        {"127.2", v4, {"127.0.0.1"}, no_sni, false},
        {"0x7f.0.0.2", v4, {"127.0.0.1"}, no_sni, false},
        {"0x7f.0.0.1", v4, {"0x7f.0.0.1"}, no_sni, false},  // a DNS name, not the address
        // IPv4-mapped: the IPv4 address.
        {"::ffff:127.0.0.1", v4, {"127.0.0.1"}, no_sni, true},
        {"::FFFF:7f00:1", v4, {"127.0.0.1"}, no_sni, true},
        {"[::ffff:127.0.0.1]", v4, {"127.0.0.1"}, no_sni, true},
        {"::ffff:127.0.0.1", v4, {"::ffff:127.0.0.1"}, no_sni, false},  // as 127.0.0.1 is checked
        // IPv6, also between brackets and with a zone.
        {"::1", v6, {"::1"}, no_sni, true},
        {"0::1", v6, {"::1"}, no_sni, true},
        {"0:0:0:0:0:0:0:1", v6, {"::1"}, no_sni, true},
        {"::0001", v6, {"::1"}, no_sni, true},
        {"[::1]", v6, {"::1"}, no_sni, true},
        {"::1%1", v6, {"::1"}, no_sni, true},
        {"0::1%99", v6, {"::1"}, no_sni, true},
        {"fe80::1%lo", v6, {"fe80::1"}, no_sni, true},
        {"::2", v6, {"::1"}, no_sni, false},
        // Names.
        {"localhost", v4, {"localhost"}, "localhost", true},
        {"LocalHost", v4, {"localhost"}, "LocalHost", true},
        {"localhost.", v4, {"localhost"}, "localhost", true},
        // A name that would read as an address without its final dot is a
        // name: neither the address nor a server name that is one.
        {"127.0.0.1.", v4, {"127.0.0.1"}, no_sni, false},
        {"0x7f.1.", v4, {"127.0.0.1"}, no_sni, false},
        {"other.test", v4, {"localhost"}, "other.test", false},
    };
    const bool ipv6 = wjfake::LoopbackListener(v6).ok();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " at " + r.device);
        if (r.device == v6 && !ipv6)
            continue;
        FakeHttpDevice::Options o;
        o.tls = true;
        o.address = r.device;
        o.identity = wjfake::make_tls_identity_signed(m_authority, r.certificate);
        ASSERT_FALSE(o.identity.cert_pem.empty());
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        EXPECT_EQ(handshake_naming(dev, r.device, r.host), r.accepted ? "accepted" : "refused");
        ASSERT_TRUE(dev.wait_for_hellos(1));
        for (const wjfake::TlsHelloRecord& hello : dev.hellos()) {
            EXPECT_TRUE(hello.well_formed);
            EXPECT_EQ(hello.server_name_sent, r.server_name != nullptr) << hello.server_name;
            if (r.server_name)
                EXPECT_EQ(hello.server_name, r.server_name);
        }
    }
    if (!ipv6)
        GTEST_SKIP() << "the IPv6 rows need the IPv6 loopback address (::1), which cannot be listened on here";
}

// A certificate that no trusted authority signs (the device's own, or one of
// an authority the client does not know) is pinned at first contact, and a
// changed key behind it refused.
TEST_F(HttpClientAuthorities, UnsignedCertificatesArePinned)
{
    const wjfake::TlsAuthority stranger = wjfake::make_tls_authority("unknown-authority");
    const struct {
        const char* name;
        std::function<wjfake::TlsIdentity()> make;
    } rows[] = {
        {"self-signed", [] { return wjfake::make_tls_identity("127.0.0.1"); }},
        {"unknown authority",
         [&] { return wjfake::make_tls_identity_signed(stranger, {"127.0.0.1"}); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const uint16_t port = free_port();
        const wjfake::TlsIdentity first = r.make();
        EXPECT_EQ(ask(first, port, "127.0.0.1"), "success");
        EXPECT_EQ(ask(first, port, "127.0.0.1"), "success") << "the pinned key";
        EXPECT_TRUE(pinned(port));
        EXPECT_EQ(ask(r.make(), port, "127.0.0.1"), "handshake_err") << "a changed key";
    }
}

// The result text is jsoncpp's default writer's, byte for byte, whatever
// the body holds (UTF-8, bad sequences, control bytes, zeros), built in
// slices of any size; its memory is reserved once, at its final size.
TEST(HttpClientResult, TextBuiltInSlicesIsTheWritersText)
{
    const auto writer_text = [](const std::string& body, const std::string* cookie, const std::string* token) {
        Json::Value v(Json::objectValue);
        v["status"] = "success";
        v["http_code"] = 200u;
        v["http_body"] = body;
        if (cookie && token) {
            v["token"] = *token;
            v["cookie"] = *cookie;
        }
        return Json::writeString(Json::StreamWriterBuilder(), v);
    };
    std::vector<std::string> bodies = {
        "{\"a\":1}",
        "plain text, nothing to escape",
        std::string("quote \" backslash \\ controls \b\f\n\r\t\x01\x1f zero ") + std::string(1, '\0') + "end",
        "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f",                // UTF-8 of 2, 3 and 4 bytes, DEL
        "\x80z \xe2\x41\x42 \xff \xf8 \xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80",  // bad sequences
        "cut at the end \xe2\x82",
        "\xf0\x9f",
    };
    std::mt19937 random(7);
    for (int n = 0; n < 20; ++n) {
        std::string b(1 + random() % 3000, '\0');
        for (char& c : b)
            c = static_cast<char>(random());
        bodies.push_back(b);
    }
    const std::string cookie = "sid=\"1\"", token = "t\x01k";
    for (const std::string& body : bodies) {
        for (const bool session : {false, true}) {
            const std::string want = writer_text(body, session ? &cookie : nullptr, session ? &token : nullptr);
            EXPECT_EQ(CHttpClient::result_json(0, "", 200, body, session ? &cookie : nullptr,
                                               session ? &token : nullptr),
                      want);
            for (const std::size_t slice : {1u, 2u, 3u, 5u, 4096u}) {
                HttpResultText text(0, "", 200, body, session ? &cookie : nullptr, session ? &token : nullptr);
                std::size_t steps = 0;
                while (!text.step(slice))
                    ASSERT_LT(++steps, 3 * body.size() + 10);
                EXPECT_EQ(text.text(), want) << slice;
                EXPECT_LE(text.text().capacity(), std::max<std::size_t>(want.size(), 30))
                    << "reserved once, at its size";
            }
        }
    }
}

// TLS 1.3 alone, and 1.2 alone (a device's), both answer.
TEST_F(HttpClientObject, TlsOneTwoAndOneThree)
{
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        FakeHttpDevice::Options o;
        o.tls = true;
        o.tls_version = version;
        FakeHttpDevice dev(o);
        ASSERT_TRUE(dev.ok());
        dev.on_json("/API/A", "{}");
        EXPECT_EQ(get_once(url_of(dev, "/API/A", true))["status"].asString(), "success");
    }
}
