#pragma once
// A test of a device service over the HTTP API: the library started, a
// fake HTTP device that logs in (script_http_device) and a device object
// logged in to it; endpoints that check the session's cookie and token,
// whose refusals the test's end counts as failures.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "DeviceTestUtil.h"
#include "FakeHttpDevice.h"
#include "NetStartedTest.h"

class HttpDeviceTest : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wjnet_test::script_http_device(m_http);
        m_dev = wjnet_test::logged_in_device(m_http.port(), 2);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_refused->load(), 0) << "the fake refused a request";
        if (m_dev)
            m_dev->Stop(false);
        m_dev.reset();
        m_http.stop();
        NetStartedTest::TearDown();
    }
    // A POST endpoint of the session (wjfake::fake_json_endpoint) answered
    // by answer.
    void on_session_json(const std::string& target, std::function<wjfake::HttpReply(const Json::Value&)> answer)
    {
        m_http.on(target, wjfake::fake_json_endpoint(wjnet_test::http_cookie(), wjnet_test::http_token(),
                                                     std::move(answer), m_refused));
    }

    wjfake::FakeHttpDevice m_http;
    std::shared_ptr<std::atomic<int>> m_refused = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<DevConnection> m_dev;
};
