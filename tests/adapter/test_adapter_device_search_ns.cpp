// The device search and the network-settings change through the adapter on
// the network library's own paths, nothing replaced: the search broadcasts
// to 255.255.255.255 on the devices' well-known port, the settings go out
// from the addresses of the interfaces that are up. The test runs again in
// a child with a network of its own (a veth interface and loopback; see
// PrivateNetwork.h), where fake devices answer on that port. Where no such
// network can be made (user namespaces not allowed) it is skipped.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "search/DevSearchConfig.h"
#include "DeviceHarness.h"
#include "FakeSearchDevices.h"
#include "PrivateNetwork.h"

namespace {

using namespace wjadapter;

constexpr uint16_t kSearchCommand = 11;  // the adapter searches with kind 0

class AdapterPrivateNetwork : public DeviceTest {
protected:
    // Runs the current test again in a child inside a private network: the
    // child's exit status, kNoPrivateNetwork with the reason in *why.
    static int RunInChild(std::string* why)
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        return wjkit::RunInPrivateNetwork(std::string(test->test_suite_name()) + "." + test->name(), why);
    }
};

TEST_F(AdapterPrivateNetwork, SearchAndSettingsReachTheDevicesByBroadcast)
{
    if (!wjkit::InPrivateNetwork()) {
        std::string why;
        const int status = RunInChild(&why);
        if (status == wjkit::kNoPrivateNetwork)
            GTEST_SKIP() << "no network namespace can be made here: " << why;
        EXPECT_EQ(status, 0) << why << " (the child's report is above)";
        return;
    }
    const wj::dev_search::config defaults;
    ASSERT_EQ(wj::dev_search::current_config().broadcast_address, defaults.broadcast_address)
        << "nothing replaced: " << defaults.broadcast_address;
    wjfake::FakeSearchDevices fake({SearchDevice("127.0.0.2", "DEV-A"), SearchDevice("127.0.0.3", "DEV-B")}, true,
                                   static_cast<uint16_t>(defaults.port));
    ASSERT_TRUE(fake.ok());

    // The search, at its full-length timings: each device once, then the end.
    EventLog log;
    int ctx = 0;
    const QWJUserParam user{&log, &ctx};
    ASSERT_EQ(QWJAdapterSearchDev(0, &user), 0);
    ASSERT_TRUE(WaitUntil([&] {
        return std::any_of(log.events.begin(), log.events.end(),
                           [](const Received& e) { return e.type == QWJ_EVENT_SEARCH && e.data.empty(); });
    }));
    std::vector<std::string> found;
    for (const Received& e : log.events)
        if (e.type == QWJ_EVENT_SEARCH && !e.data.empty())
            found.emplace_back(e.data.c_str() + 240);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"DEV-A", "DEV-B"}));
    EXPECT_EQ(QWJAdapterStopSearch(0), 0);
    // One broadcast, which left through the interface (its address is the
    // sender's).
    std::vector<wjfake::SearchDatagram> got = fake.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at, "broadcast");
    EXPECT_EQ(got[0].main, kSearchCommand);
    EXPECT_EQ(got[0].from, wjkit::kPrivateAddress);

    // The settings change, confirmed by the device it names, went out from
    // the interface's address (loopback is not among the senders).
    _NewNetMDevInfoReq_ request{};
    std::strcpy(request.identity, "DEV-B");
    std::strcpy(request.text1, "cam");
    EXPECT_EQ(QWJAdapterSetNewDevInfo(&request), 1);
    got = fake.received();
    ASSERT_GT(got.size(), 1u);
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].main == 12 || got[i].main == 13) << got[i].main;
        EXPECT_EQ(got[i].at, "broadcast");
        EXPECT_EQ(got[i].from, wjkit::kPrivateAddress);
    }
    EXPECT_EQ(fake.errors(), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // First, while the program has a single thread.
    if (!wjkit::EnterPrivateNetworkWhenAsked())
        return wjkit::kNoPrivateNetwork;
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
