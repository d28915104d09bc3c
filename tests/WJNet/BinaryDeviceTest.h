#pragma once
// A test of a device service over the binary protocol: the library
// started, a fake binary device answering by a script, and a device object
// logged in to it; the requests the fake took by main command.
#include <memory>
#include <vector>

#include "BinaryScript.h"
#include "DeviceTestUtil.h"
#include "FakeBinaryDevice.h"
#include "NetStartedTest.h"

class BinaryDeviceTest : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wjfake::FakeBinaryConfig config;
        config.login_body = wjfake::fake_login_body(0x1234);
        m_fake = std::make_unique<wjfake::FakeBinaryDevice>(config);
        m_fake->set_responder(m_script.responder());
        m_dev = wjnet_test::logged_in_device(m_fake->port(), 1);
    }
    void TearDown() override
    {
        if (m_dev)
            m_dev->Stop(false);
        m_dev.reset();
        m_fake.reset();
        NetStartedTest::TearDown();
    }
    std::vector<wjfake::BinaryMessage> requests_of(uint16_t main) const
    {
        std::vector<wjfake::BinaryMessage> out;
        for (const wjfake::BinaryMessage& m : m_fake->messages())
            if (m.main == main)
                out.push_back(m);
        return out;
    }
    // The last request of that main command the fake took.
    wjfake::BinaryMessage last(uint16_t main) const
    {
        const auto all = requests_of(main);
        return all.empty() ? wjfake::BinaryMessage() : all.back();
    }

    BinaryScript m_script;  // outlives the fake that calls it
    std::unique_ptr<wjfake::FakeBinaryDevice> m_fake;
    std::unique_ptr<DevConnection> m_dev;
};
