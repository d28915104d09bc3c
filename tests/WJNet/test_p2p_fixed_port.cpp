// The local P2P service control on the service's own port (59528): the only
// network test that binds it, under a lock of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "HttpAPI/P2P/CP2PServer.h"
#include "FakeP2PService.h"
#include "HttpAPI/P2P/p2p_service.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"
#include "Recorder.h"

namespace {

// The ports the lookup reported.
wjkit::Recorder<uint16_t> g_ports;

void on_result(uint16_t port, const _P2P_INFO_*) { g_ports.push(port); }

TEST(P2PFixedPort, TalksToTheServiceOnItsOwnPort)
{
    EXPECT_EQ(wjnet::p2p_service_port(), 59528);
    wjfake::FakeP2PService service(wjfake::FakeP2PService::kFixedPort);
    if (!service.ok())
        GTEST_SKIP() << "port 59528 is taken by another program";
    ASSERT_EQ(wj_net_init(), 0);
    P2PLookupParam p{};
    std::strcpy(p.address, "DEV9");
    p.kind = 24;
    p.callback = on_result;
    CP2PServerSingleton::instance()->StartGetIPAndPort(&p);
    ASSERT_TRUE(g_ports.wait_count(1));
    EXPECT_EQ(g_ports.at(0), 40001);
    wj_net_uninit();
    CP2PServerSingleton::destroy();
}

}  // namespace
