#pragma once
// Device objects logged in to the fake devices for the tests of the device
// services (the recorder of what their callbacks receive, Calls, is in
// NetTestUtil.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DevConnection.h"
#include "FakeBinaryDevice.h"
#include "FakeHttpDevice.h"
#include "NetTestUtil.h"
#include "WaitLimit.h"

namespace wjnet_test {

// The session values of script_http_device.
inline const char* http_cookie() { return "sid=c00k1e"; }
inline const char* http_token() { return "t0k3n"; }

// A device whose HTTP API logs in and names two channels, "Door" and "Yard".
inline void script_http_device(wjfake::FakeHttpDevice& dev)
{
    using wjfake::HttpReply;
    using wjfake::HttpRequestRecord;
    dev.on_json("/API/Login/Range", "{\"data\":{\"http_api_version\":\"2.0\",\"default_username\":\"admin\"}}");
    dev.on("/API/Web/Login", [](const HttpRequestRecord&) {
        HttpReply r;
        r.body = "{}";
        r.fields = {{"Set-Cookie", std::string(http_cookie()) + "; path=/"}, {"X-csrftoken", http_token()}};
        return r;
    });
    dev.on_json("/API/Login/DeviceInfo/Get",
                "{\"data\":{\"channel_num\":2,\"mac_addr\":\"00:11:22:33:44:55\",\"dev_type\":1}}");
    dev.on_json("/API/Login/ChannelInfo/Get",
                "{\"data\":{\"channel_param\":{\"items\":[{\"channel\":\"Door\"},{\"channel\":\"Yard\"}]}}}");
    dev.on_json("/API/Login/Heartbeat", "{}");
    dev.on("/API/Event/Check", [](const HttpRequestRecord&) {
        HttpReply r;
        r.action = HttpReply::withhold;
        return r;
    });
    dev.on_json("/API/Web/Logout", "{}");
}

// A device object logging in directly to 127.0.0.1:port over the binary
// protocol (protocol 1) or the HTTP API (2); waits until it is logged in.
inline std::unique_ptr<DevConnection> logged_in_device(uint16_t port, uint8_t protocol)
{
    auto dev = std::make_unique<DevConnection>();
    WJNetConnectionParamV1 b;
    std::memset(&b, 0, sizeof(b));
    b.address = "127.0.0.1";
    b.port = port;
    b.user = "admin";
    b.password = "secret";
    b.protocol = protocol;
    b.real_protocol = 1;
    dev->StartEx(&b, false);
    EXPECT_TRUE(wait_until([&] { return dev->logged_in(); }, wjkit::kEventLimitMs)) << "no login";
    return dev;
}

}  // namespace wjnet_test
