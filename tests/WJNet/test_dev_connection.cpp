// The device object's login state: what the session's reports change and
// what an HTTP-API request reads; the device link it hands its services.
#include <gtest/gtest.h>

#include <json/value.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>

#include "DevConnection.h"
#include "TestUtil.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "link/DeviceLink.h"
#include "link/InnerLink.h"
#include "link/LinkStream.h"

namespace {

session_param block_for(const std::string& protocol)
{
    session_param p;
    p.address = "dev-7";
    p.real_address = "192.0.2.5";
    p.real_port = 8443;
    p.log_prefix = "[dev-7:0]";
    p.user = "admin";
    p.password = "secret";
    p.protocol = protocol;
    p.cookie = "session=1";
    p.csrf_token = "tok";
    p.encryption_enabled = 1;
    p.message_protection_mode = 2;
    p.digest_request_type = 1;
    return p;
}

TEST(DevConnection, DefaultsMatchAFreshLoginBlock)
{
    const session_param p;
    EXPECT_EQ(p.auto_reconnect, 1);
    EXPECT_EQ(p.port, 0u);
    EXPECT_TRUE(p.protocol.empty());
    EXPECT_EQ(p.data_callback, nullptr);
    EXPECT_EQ(sizeof(session_info_record), 288u);
}

TEST(DevConnection, HttpLoginInfoReadsTheBlock)
{
    struct Case {
        const char* protocol;
        bool tls;
    } cases[] = {{"https", true}, {"http", false}, {"HTTPS", false}, {"https ", false}, {"media", false}};
    for (const Case& c : cases) {
        DevConnection dev;
        dev.set_login(block_for(c.protocol), 24);
        std::string cookie, token, address;
        int port = 0;
        bool tls = !c.tls, enc = false;
        unsigned type = 0;
        dev.GetHttpLoginInfo(cookie, token, address, port, tls, enc, type);
        EXPECT_EQ(tls, c.tls) << c.protocol;
        EXPECT_EQ(cookie, "session=1");
        EXPECT_EQ(token, "tok");
        EXPECT_EQ(address, "192.0.2.5");
        EXPECT_EQ(port, 8443);
        EXPECT_TRUE(enc);
        EXPECT_EQ(type, 24u);
        EXPECT_EQ(dev.log_prefix(), "[dev-7:0]");
        EXPECT_EQ(dev.user(), "admin");
        EXPECT_EQ(dev.password(), "secret");
    }
}

TEST(DevConnection, LoginReportsDriveFlagAndEvent)
{
    DevConnection dev;
    EXPECT_FALSE(dev.logged_in());
    EXPECT_EQ(sl_event_wait(dev.login_event(), 0), 0);

    session_param done = block_for("media");
    dev.update_login(DevConnection::login_done, done);
    EXPECT_TRUE(dev.logged_in());
    EXPECT_EQ(sl_event_wait(dev.login_event(), 0), 1);
    EXPECT_EQ(sl_event_wait(dev.login_event(), 0), 1) << "manual reset";
    EXPECT_EQ(dev.message_protection_mode(), 2);
    EXPECT_EQ(dev.digest_request_type(), 1u);

    dev.clear_login();
    EXPECT_FALSE(dev.logged_in());
    EXPECT_EQ(sl_event_wait(dev.login_event(), 0), 0);
    EXPECT_EQ(dev.login_block().cookie, "session=1") << "a lost login keeps the block";

    session_param failed = done;
    failed.cookie.clear();
    dev.update_login(DevConnection::login_done, done);
    dev.update_login(DevConnection::login_failed, failed);
    EXPECT_FALSE(dev.logged_in());
    EXPECT_EQ(sl_event_wait(dev.login_event(), 0), 0);
    EXPECT_TRUE(dev.login_block().cookie.empty());

    dev.update_login(DevConnection::login_done, done);
    dev.set_login(block_for("http"), 0);
    EXPECT_FALSE(dev.logged_in()) << "a new start clears the login";
    EXPECT_EQ(sl_event_wait(dev.login_event(), 0), 0);
}

}  // namespace

TEST(DevConnection, CompletedSrpLoginIsRememberedAcrossObjectsUntilReset)
{
    wjkit::TempDir dir;
    wj::tls_pins::set_path(dir.file("pins"));
    session_param p = block_for("media");
    p.address = "192.0.2.9";
    p.port = 9000;
    {
        DevConnection device;
        device.set_login(p, 0);
        EXPECT_FALSE(device.srp_login_seen());
        device.mark_srp_login();
        EXPECT_TRUE(device.srp_login_seen());
        // A new login block of the same device keeps the mark.
        device.set_login(p, 0);
        EXPECT_TRUE(device.srp_login_seen());
    }
    // A later program run: a new device object of the same address.
    DevConnection again;
    again.set_login(p, 0);
    EXPECT_EQ(again.srp_pin_name(), "srp:addr:192.0.2.9:9000");
    EXPECT_TRUE(again.srp_login_seen());
    DevConnection other;
    p.port = 9001;
    other.set_login(p, 0);
    EXPECT_FALSE(other.srp_login_seen());
    // The documented reset: forget the name.
    EXPECT_TRUE(wj::tls_pins::forget("srp:addr:192.0.2.9:9000"));
    DevConnection reset;
    p.port = 9000;
    reset.set_login(p, 0);
    EXPECT_FALSE(reset.srp_login_seen());
    wj::tls_pins::set_path("");
}

// The SRP mark of a device keyed as its login names it: a device ID (every
// login type that finds the device by its ID) stays an ID, compared as it
// stands ("0123" is neither the ID "83" nor the address 0.0.0.83); an
// address is one device in every spelling, a dynamic-DNS name one in every
// case. A mark an earlier version kept for an ID ("srp:addr:<ID>:<port>")
// is taken over by that ID alone. Before, the IDs "0123" and "83" shared
// one mark.
TEST(DevConnection, AnSrpMarkIsKeptForTheDeviceItsLoginNames)
{
    struct Device {
        unsigned login_type;  // 0: an address, 23: a dynamic-DNS name, 1 and 10: an ID
        const char* address;
        uint32_t port;
    };
    const struct {
        const char* what;
        const char* file;  // the pin file's lines at the start
        Device marked;     // login_type 99: none marked
        Device asked;
        bool seen;
        const char* line;  // a line the file then holds (nullptr: none asked for)
    } rows[] = {
        {"another ID of the same number", "", {1, "0123", 0}, {1, "83", 0}, false, "srp:id:0123\t1\n"},
        {"the same ID", "", {1, "0123", 0}, {1, "0123", 0}, true, nullptr},
        {"the same ID of another ID service", "", {1, "0123", 0}, {10, "0123", 0}, true, nullptr},
        {"an ID in another case", "", {1, "AB12", 0}, {1, "ab12", 0}, false, nullptr},
        {"an address its digits read as", "", {1, "0123", 0}, {0, "0.0.0.83", 0}, false, nullptr},
        {"an ID and an address of its text", "", {0, "0123", 80}, {1, "0123", 0}, false, nullptr},
        {"two spellings of one address", "", {0, "0123", 80}, {0, "83", 80}, true, "srp:addr:0123:80\t1\n"},
        {"a dynamic-DNS name in another case", "", {23, "cam.test.", 80}, {23, "CAM.test", 80}, true, nullptr},
        {"an earlier version's mark of the ID", "srp:addr:0123:0\t1\n", {99, "", 0}, {1, "0123", 0}, true,
         "srp:id:0123\t1\n"},
        {"an earlier version's mark of another ID", "srp:addr:0123:0\t1\n", {99, "", 0}, {1, "83", 0}, false,
         "srp:addr:0123:0\t1\n"},
        {"an earlier version's mark of another ID's number", "srp:addr:83:0\t1\n", {99, "", 0}, {1, "0123", 0},
         false, nullptr},
    };
    const auto block = [](const Device& d) {
        session_param p = block_for("media");
        p.address = d.address;
        p.port = d.port;
        return p;
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        wjkit::TempDir dir;
        const std::string file = dir.file("pins-" + std::to_string(n++));
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(r.file, f);
        std::fclose(f);
        wj::tls_pins::set_path(file);
        if (r.marked.login_type != 99) {
            DevConnection device;
            device.set_login(block(r.marked), r.marked.login_type);
            device.mark_srp_login();
        }
        DevConnection asked;
        asked.set_login(block(r.asked), r.asked.login_type);
        EXPECT_EQ(asked.srp_login_seen(), r.seen) << asked.srp_pin_name();
        wj::tls_pins::flush();
        if (r.line) {
            std::ifstream in(file);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(("\n" + text).find("\n" + std::string(r.line)), std::string::npos) << text;
        }
        wj::tls_pins::set_path("");
    }
}

// The device link a connection hands its services, and the one rule by
// which an inner stream client's status ends a service's current session.
TEST(DeviceLink, ChosenByTheProtocolAndKeptWhileItKeepsToIt)
{
    DevConnection dev;
    dev.set_login(block_for("media"), 0);
    const auto message = dev.link();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->message_path());
    EXPECT_EQ(dev.link(), message);

    // Every other protocol ("http", "https", a misspelt "Media") runs the
    // inner clients.
    for (const char* protocol : {"http", "https", "Media", ""}) {
        dev.set_login(block_for(protocol), 0);
        const auto inner = dev.link();
        ASSERT_TRUE(inner) << protocol;
        EXPECT_FALSE(inner->message_path()) << protocol;
        EXPECT_EQ(dev.link(), inner) << protocol;
    }
    dev.set_login(block_for("media"), 0);
    EXPECT_TRUE(dev.link()->message_path());
}

// A service's stream follows the connection's link: kept while the
// protocol keeps to that link, made again (the old one finished) when it
// changes; a stop that came while a stream was made stops it at once.
TEST(DeviceLink, AServiceStreamFollowsTheLink)
{
    struct Calls {
        bool message = false;
        int prepared = 0, stopped = 0, finished = 0;
    };
    struct Stub : wj::link::MediaStream {
        explicit Stub(Calls& c) : calls(c) {}
        void prepare() override { ++calls.prepared; }
        void attempt() override {}
        void stop() override { ++calls.stopped; }
        bool send_frame(const uint8_t*, uint32_t, bool) override { return false; }
        bool send_heartbeat() override { return false; }
        bool send_message(uint16_t, uint16_t, const std::vector<uint8_t>&) override { return false; }
        void request_more() override {}
        void finish() override { ++calls.finished; }
        Calls& calls;
    };
    std::deque<Calls> made;
    const wj::link::LinkStream::maker make = [&made](wj::link::DeviceLink& link) {
        made.emplace_back();
        made.back().message = link.message_path();
        return std::make_unique<Stub>(made.back());
    };
    bool stopping = false;
    const auto stopped = [&stopping] { return stopping; };

    DevConnection dev;
    dev.set_login(block_for("media"), 0);
    wj::link::LinkStream stream;
    EXPECT_FALSE(stream.get());
    stream.stop();  // nothing to stop yet
    const auto first = stream.current(dev, make, stopped);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].message);
    EXPECT_EQ(made[0].prepared, 1);
    EXPECT_EQ(stream.current(dev, make, stopped), first);
    dev.set_login(block_for("https"), 0);
    stopping = true;
    const auto second = stream.current(dev, make, stopped);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(made[1].message);
    EXPECT_EQ(made[0].finished, 1) << "the stream of the old link ends";
    EXPECT_EQ(made[1].prepared, 1);
    EXPECT_EQ(made[1].stopped, 1) << "made after a stop: stopped at once";

    stream.prepare();
    stream.stop();
    stream.finish();
    EXPECT_EQ(made[1].prepared, 2);
    EXPECT_EQ(made[1].stopped, 2);
    EXPECT_EQ(made[1].finished, 1);
    EXPECT_EQ(made[0].stopped, 0);
    EXPECT_EQ(stream.get(), second);
    EXPECT_EQ(stream.current(dev, make, nullptr), second) << "kept after its finish";
    stream.reset();
    EXPECT_FALSE(stream.get());
}

TEST(DeviceLink, StalenessRuleOfTheInnerClients)
{
    struct Case {
        const char* status;
        unsigned current;
        bool ends;
    };
    const Case cases[] = {
        {R"({"status":"network closed","session_index":3})", 3, true},
        {R"({"status":"network closed","session_index":4})", 3, true},
        // A late report of an older session leaves the current one running.
        {R"({"status":"network closed","session_index":2})", 3, false},
        {R"({"status":"network closed","session_index":"3"})", 3, true},
        {R"({"status":"network closed","session_index":"2"})", 3, false},
        // Without an index (or with one that is no unsigned number) the
        // report belongs to no session of the service.
        {R"({"status":"network closed"})", 1, false},
        {R"({"status":"network closed","session_index":-1})", 1, false},
        {R"({"status":"network closed","session_index":true})", 1, false},
        {R"({"status":"network closed","session_index":4294967296})", 1, false},
        // Other statuses never end a session.
        {R"({"status":"network frame arrieved","session_index":3})", 3, false},
        {R"({"status":"open stream failed","session_index":3})", 3, false},
        {R"({"status":"Network Closed","session_index":3})", 3, false},
        {R"({"session_index":3})", 3, false},
    };
    for (const Case& c : cases) {
        Json::Value v;
        ASSERT_TRUE(wj::json_parse(c.status, v)) << c.status;
        EXPECT_EQ(wj::link::InnerLink::ends_session(v, c.current), c.ends) << c.status << " at " << c.current;
    }
}
