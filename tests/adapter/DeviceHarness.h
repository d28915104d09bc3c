#pragma once
// What the adapter's device tests share: their fixture, a device to log in
// to (binary fakes behind a router), a logged-in connection handle, and a
// marker event that shows every event posted before it has been delivered.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "AdapterHarness.h"
#include "FakeBinaryDevice.h"
#include "FakeRouter.h"
#include "FakeSearchDevices.h"
#include "sl_task.h"
#include "QWJWin.h"
#include "QWJwinFactory.h"
#include "TestUtil.h"
#include "WJTiming.h"

namespace wjadapter {

// Commands the device's service side leaves to the test to answer.
constexpr uint16_t kCmdCapture = 306;
constexpr uint16_t kCmdQueryLog = 328;

// The libraries start with a suite's first test and stop after its last;
// the timings every test shortens go back to their defaults.
class DeviceTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Pins and login marks of the network library stay in the test's folder.
        static wjkit::TempDir config;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    static void TearDownTestSuite() { QWJAdapterRelease(); }
    void TearDown() override
    {
        sl_task_fail_reset();  // a task failure a test armed and nothing used up
        wj_timing_reset();
    }
};

// A marker posted behind the events under test: once it arrives, every
// event posted before it has been delivered.
constexpr int kMarker = QEvent::User + 500;
inline void PostMarker(QObject* receiver) { QCoreApplication::postEvent(receiver, new QEvent(QEvent::Type(kMarker))); }
inline bool WaitMarker(EventLog& log, size_t n = 1)
{
    return WaitUntil([&] { return log.Count(kMarker) >= n; });
}

inline QWJWin* AdapterOf(void* handle)
{
    return static_cast<QWJWin*>(static_cast<QWJwinFactory*>(handle)->m_adapter);
}

// A fake search device: its address (127.0.0.N) and identity.
inline wjfake::SearchDeviceConfig SearchDevice(const char* address, const char* identity)
{
    wjfake::SearchDeviceConfig d;
    d.address = address;
    d.identity = identity;
    return d;
}

// A login through the adapter to a binary fake behind a router: until the
// login is done connections (the login's probes and the login itself) go
// to `login`, afterwards (the services' own) to `service`, or to
// `services_port` when that is set.
class Device {
public:
    Device()
        : service(ServiceConfig()), login(LoginConfig()),
          router([this](int) {
              return !logged_in ? login.port() : services_port ? services_port.load() : service.port();
          })
    {
    }
    static wjfake::FakeBinaryConfig LoginConfig()
    {
        wjfake::FakeBinaryConfig c;
        c.login_body = wjfake::fake_login_body(0x5566);
        return c;
    }
    static wjfake::FakeBinaryConfig ServiceConfig()
    {
        wjfake::FakeBinaryConfig c;
        c.silent = {kCmdCapture, kCmdQueryLog};  // the test answers
        return c;
    }
    QWJNetConnectionParam Param(EventLog* receiver, void* context)
    {
        QWJNetConnectionParam p{};
        p.address = "127.0.0.1";
        p.port = router.port();
        p.user = "admin";
        p.password = "secret";
        p.auto_reconnect = 1;
        p.context = context;
        p.receiver = receiver;
        return p;
    }
    // A logged-in connection handle (event 1000 with status 101 seen), or null.
    void* Connect(EventLog& log, void* context)
    {
        const QWJNetConnectionParam p = Param(&log, context);
        void* handle = QWJAdapterConnectionStart(0, &p);
        if (!handle)
            return nullptr;
        if (!WaitUntil([&] { return log.Count(QWJ_EVENT_CONNECTION, 101) > 0; })) {
            QWJAdapterConnectionStop(handle);
            return nullptr;
        }
        logged_in = true;
        return handle;
    }

    wjfake::FakeBinaryDevice service;
    wjfake::FakeBinaryDevice login;
    std::atomic<bool> logged_in{false};
    std::atomic<uint16_t> services_port{0};  // not 0: the services' connections go there
    wjfake::FakeRouter router;
};

}  // namespace wjadapter
