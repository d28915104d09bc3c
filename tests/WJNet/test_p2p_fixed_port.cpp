// The local P2P service control on the service's own port (59528): the only
// network test that binds it, under a lock of its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "HttpAPI/P2P/CP2PServer.h"
#include "FakeP2PService.h"
#include "HttpAPI/P2P/p2p_service.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"
#include "WaitLimit.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cond;
int g_port = -1;

void on_result(uint16_t port, const _P2P_INFO_*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_port = port;
    g_cond.notify_all();
}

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
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(g_cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [] { return g_port >= 0; }));
    EXPECT_EQ(g_port, 40001);
    lock.unlock();
    wj_net_uninit();
    CP2PServerSingleton::destroy();
}

}  // namespace
