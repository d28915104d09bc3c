// The device link of a login: which link a connection hands its services,
// and the one rule by which an inner stream client's status ends the
// service's current session.
#include <gtest/gtest.h>

#include <json/value.h>

#include "DevConnection.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "link/DeviceLink.h"
#include "link/InnerLink.h"

namespace {

session_param block_for(const std::string& protocol)
{
    session_param p;
    p.address = "dev-7";
    p.real_address = "192.0.2.5";
    p.real_port = 8443;
    p.protocol = protocol;
    return p;
}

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

}  // namespace
