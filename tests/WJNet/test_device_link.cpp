// The device link's HTTP-API request (HttpAPI/HttpApiRequest.h) as a service
// that posts more than once keeps it: one begun request serves repeated
// posts with the login's session, a stop ends a running post and refuses
// a later begin, and the one-shot post makes no request for a login
// without a session.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "HttpDeviceTest.h"
#include "HttpAPI/HttpApiRequest.h"

using wj::api_answer;
using wj::api_post;
using wj::HttpApiRequest;
using wjfake::HttpReply;

namespace {

const char kEcho[] = "/API/Test/Echo";
const char kSilent[] = "/API/Test/Silent";

api_post post_to(const char* target, const std::string& body)
{
    api_post p;
    p.target = target;
    p.body = body;
    p.tag = "link test";
    return p;
}

class LinkHttpApi : public HttpDeviceTest {
protected:
    void SetUp() override
    {
        HttpDeviceTest::SetUp();
        // Answers the "n" of the body.
        on_session_json(kEcho, [](const Json::Value& body) {
            HttpReply r;
            r.status = 201;
            r.body = "{\"n\":" + std::to_string(body["n"].asInt()) + "}";
            return r;
        });
        m_http.on(kSilent, [](const wjfake::HttpRequestRecord&) {
            HttpReply r;
            r.action = HttpReply::withhold;
            return r;
        });
    }
    // The requests the device got for a target.
    std::vector<wjfake::HttpRequestRecord> asked(const std::string& target) const
    {
        std::vector<wjfake::HttpRequestRecord> out;
        for (const auto& r : m_http.requests())
            if (r.target == target)
                out.push_back(r);
        return out;
    }
};

}  // namespace

TEST_F(LinkHttpApi, OneBegunRequestServesRepeatedPostsWithTheLoginsSession)
{
    HttpApiRequest api(*m_dev);
    ASSERT_TRUE(api.begin());
    for (int n = 1; n <= 3; ++n) {
        api_answer a;
        ASSERT_TRUE(api.post(post_to(kEcho, "{\"n\":" + std::to_string(n) + "}"), a)) << n;
        EXPECT_EQ(a.status, 201u);
        EXPECT_EQ(a.body, "{\"n\":" + std::to_string(n) + "}");
    }
    api.end();
    const auto posts = asked(kEcho);
    ASSERT_EQ(posts.size(), 3u);
    // Each with the login's cookie and token (else the device refuses it,
    // which TearDown counts).
    for (const auto& r : posts)
        EXPECT_EQ(r.method, "POST");
    // Ended, the request may begin again.
    ASSERT_TRUE(api.begin());
    api_answer a;
    EXPECT_TRUE(api.post(post_to(kEcho, "{\"n\":4}"), a));
    api.end();
}

TEST_F(LinkHttpApi, AStopEndsARunningPostAndRefusesTheNextBegin)
{
    HttpApiRequest api(*m_dev);
    ASSERT_TRUE(api.begin());
    std::promise<bool> posted;
    std::thread poster([&] {
        api_answer a;
        posted.set_value(api.post(post_to(kSilent, "{}"), a));
    });
    ASSERT_TRUE(wjnet_test::wait_until([&] { return !asked(kSilent).empty(); }, wjkit::kEventLimitMs));
    api.stop();
    auto result = posted.get_future();
    EXPECT_FALSE(wjnet_test::bounded([&] { return result.get(); }));
    poster.join();
    EXPECT_TRUE(api.stopped());
    EXPECT_FALSE(api.begin());
}

TEST_F(LinkHttpApi, NoRequestWithoutASession)
{
    DevConnection idle;
    api_answer a;
    EXPECT_FALSE(wj::http_api_post(idle, post_to(kEcho, "{\"n\":1}"), a));
    HttpApiRequest api(idle);
    EXPECT_FALSE(api.begin());
    EXPECT_TRUE(asked(kEcho).empty());
}
