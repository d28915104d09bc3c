// The P2P tunnel against the fake local P2P service: what the tunnel asks
// the service, the loopback port and the statuses it reports, a second start
// replacing the first, stops from the tunnel's own io thread, from another
// io thread and on a stopped pool, the failures it reports with their
// reasons, and no traffic to the device itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakeLoopback.h"
#include "FakeP2PService.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/session/WJP2PTunnel.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/P2P/p2p_service.h"

namespace {

using wjfake::HttpReply;

HttpReply reply(unsigned status, const std::string& body)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

std::string start_answer(int seq, uint16_t port)
{
    return "{\"p2p_seq\":" + std::to_string(seq) + ",\"port\":" + std::to_string(port) +
           ",\"protocol\":\"https\",\"p2p_mode\":\"relay\",\"vid\":1,\"pid\":2,\"gid\":3}";
}

// What the information callback received, and on which thread.
struct Infos {
    struct call {
        session_info_record record;
        std::thread::id thread;
    };
    wjkit::Recorder<call> calls;
    // Set by the test: the next callback stops the handle that the test
    // hands over from inside itself.
    std::atomic<bool> stop_wanted{false};
    std::promise<void*> handle;
    std::atomic<bool> stopped_inside{false};

    static void on_info(const session_info_record* r)
    {
        auto* self = static_cast<Infos*>(r->user);
        if (self->stop_wanted.exchange(false)) {
            auto given = self->handle.get_future();
            if (given.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready) {
                void* h = given.get();
                WJNetStopP2PTunnel(&h);  // returns: the stop runs inline here
                self->stopped_inside = h == nullptr;
            }
        }
        self->calls.push({*r, std::this_thread::get_id()});
    }
    bool wait_for(std::size_t n) { return calls.wait_count(n); }
    std::vector<session_info_record> all()
    {
        std::vector<session_info_record> out;
        for (const call& c : calls.snapshot())
            out.push_back(c.record);
        return out;
    }
};

class P2PTunnel : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        ASSERT_TRUE(m_service.ok());
        ASSERT_TRUE(m_device.ok());
        wjnet::set_p2p_service_port_for_tests(m_service.port());
        m_service.set_start_reply(reply(200, start_answer(7, m_device.port())));
    }
    void TearDown() override
    {
        // Nothing ever went to the device behind the tunnel.
        EXPECT_EQ(m_device.accept_for(0), -1);
        EXPECT_TRUE(m_service.errors().empty());
        wjnet::set_p2p_service_port_for_tests(0);
        NetStartedTest::TearDown();
    }
    WJNetP2PTunnelParam block(const char* id = "WJ0123456789", unsigned login_type = 24)
    {
        WJNetP2PTunnelParam p{};
        p.address = id;
        p.login_type = login_type;
        p.info_callback = &Infos::on_info;
        p.user = &m_infos;
        return p;
    }
    // Every handler posted to the pool before this has run.
    static void settle()
    {
        auto& pool = wj::io_service_pool::instance();
        for (std::size_t i = 0; i < pool.size(); ++i)
            ASSERT_TRUE(pool.at(i).sync([] {}));
    }

    wjfake::FakeP2PService m_service;
    wjfake::LoopbackListener m_device;  // where the tunnel leads
    Infos m_infos;
};

}  // namespace

TEST_F(P2PTunnel, AsksTheServiceReportsTheLoopbackPortAndClosesTheTunnelAtTheStop)
{
    const WJNetP2PTunnelParam p = block();
    void* tunnel = WJNetStartP2PTunnel(&p);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(m_infos.wait_for(1));
    const session_info_record r = m_infos.all()[0];
    EXPECT_EQ(r.code, 122u);  // relay
    EXPECT_EQ(r.port, m_device.port());
    EXPECT_EQ(r.vid, 1);
    EXPECT_EQ(r.pid, 2);
    EXPECT_EQ(r.gid, 3);
    EXPECT_EQ(r.user, &m_infos);
    EXPECT_STREQ(r.message, "");

    ASSERT_EQ(m_service.starts().size(), 1u);
    const Json::Value start = m_service.starts()[0];
    EXPECT_EQ(start["ip or id"].asString(), "WJ0123456789");
    EXPECT_EQ(start["web port"].asInt(), 0);
    EXPECT_EQ(start["p2p type"].asString(), "wj");
    EXPECT_EQ(start["protocol"].asString(), "media");
    EXPECT_EQ(start["log_msg"].asString(), "sdk_new");
    // The service keeps the tunnel until the stop.
    settle();
    EXPECT_TRUE(m_service.stops().empty());

    WJNetStopP2PTunnel(&tunnel);
    EXPECT_EQ(tunnel, nullptr);
    ASSERT_TRUE(m_service.wait_for_stops(1));
    const Json::Value stop = m_service.stops()[0];
    EXPECT_EQ(stop["p2p_seq"].asInt(), 7);
    EXPECT_EQ(stop["p2p_type"].asString(), "wj");
    EXPECT_EQ(stop["log_msg"].asString(), "sdk_new");
    settle();
    EXPECT_EQ(m_infos.all().size(), 1u) << "no callback after the stop";
    WJNetStopP2PTunnel(&tunnel);
    WJNetStopP2PTunnel(nullptr);
}

TEST_F(P2PTunnel, TheProtocolAskedFollowsPortAndProtocolByte)
{
    struct Row {
        unsigned port;
        unsigned char protocol;
        unsigned login_type;
        const char* asked;
        int web_port;
    };
    const Row rows[] = {
        {8000, 0, 2, "media", 8000}, {8000, 1, 2, "media", 8000}, {8000, 2, 2, "http", 8000},
        {8000, 3, 2, "auto", 8000},  {8000, 4, 2, "https", 8000}, {80, 4, 2, "http", 80},
        {443, 0, 5, "https", 443},   {443, 0, 24, "media", 0},    // the own P2P login zeroes the port
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.port) + "/" + std::to_string(row.protocol));
        WJNetP2PTunnelParam p = block("DEV", row.login_type);
        p.port = row.port;
        p.protocol = row.protocol;
        const std::size_t before = m_service.starts().size();
        void* tunnel = WJNetStartP2PTunnel(&p);
        ASSERT_NE(tunnel, nullptr);
        ASSERT_TRUE(m_service.wait_for_starts(before + 1));
        const Json::Value start = m_service.starts()[before];
        EXPECT_EQ(start["protocol"].asString(), row.asked);
        EXPECT_EQ(start["web port"].asInt(), row.web_port);
        WJNetStopP2PTunnel(&tunnel);
    }
}

TEST_F(P2PTunnel, ASecondStartClosesTheFirstTunnel)
{
    WJP2PTunnel tunnel;
    tunnel.param().info_callback = &Infos::on_info;
    tunnel.param().user_data = &m_infos;
    tunnel.set_running(true);
    const std::string json = R"({"ip or id":"DEVT","port":80,"p2p type":"tutk","protocol":"http"})";
    tunnel.Start(json);
    ASSERT_TRUE(m_infos.wait_for(1));
    m_service.set_start_reply(reply(200, start_answer(8, m_device.port())));
    tunnel.Start(json);
    ASSERT_TRUE(m_infos.wait_for(2));
    ASSERT_TRUE(m_service.wait_for_stops(1));
    EXPECT_EQ(m_service.starts().size(), 2u);
    EXPECT_EQ(m_service.stops()[0]["p2p_seq"].asInt(), 7);
    tunnel.set_running(false);
    tunnel.Stop();
    ASSERT_TRUE(m_service.wait_for_stops(2));
    EXPECT_EQ(m_service.stops()[1]["p2p_seq"].asInt(), 8);
    EXPECT_EQ(m_service.stops()[1]["p2p_type"].asString(), "tutk");
    // A start while the flag is clear does nothing.
    tunnel.Start(json);
    settle();
    EXPECT_EQ(m_service.starts().size(), 2u);
}

TEST_F(P2PTunnel, StopsFromItsOwnIoThreadInlineAndFromTheOtherWithoutWaiting)
{
    // From inside its information callback, on its own io thread.
    m_infos.stop_wanted = true;
    const WJNetP2PTunnelParam p = block();
    void* first = WJNetStartP2PTunnel(&p);
    ASSERT_NE(first, nullptr);
    m_infos.handle.set_value(first);
    ASSERT_TRUE(m_infos.wait_for(1));
    EXPECT_TRUE(m_infos.stopped_inside);
    EXPECT_NE(m_infos.calls.at(0).thread, std::this_thread::get_id());
    ASSERT_TRUE(m_service.wait_for_stops(1));
    settle();
    EXPECT_EQ(m_infos.all().size(), 1u);

    // From the other io thread, while the tunnel's own is busy: the stop
    // returns at once, and the tunnel is closed once that thread is free.
    void* tunnel = WJNetStartP2PTunnel(&p);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(m_infos.wait_for(2));
    wj::io_service& own = static_cast<WJP2PTunnel*>(tunnel)->io();
    auto& pool = wj::io_service_pool::instance();
    wj::io_service& other = &pool.at(0) == &own ? pool.at(1) : pool.at(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    own.post([released] { released.wait(); });
    const std::size_t stops = m_service.stops().size();
    std::promise<bool> stopped;
    other.post([&] {
        WJNetStopP2PTunnel(&tunnel);
        stopped.set_value(tunnel == nullptr);
    });
    auto result = stopped.get_future();
    const bool returned =
        result.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(returned) << "a stop on another io thread waited for the tunnel's own";
    EXPECT_TRUE(result.get());
    ASSERT_TRUE(m_service.wait_for_stops(stops + 1));
    settle();
    EXPECT_EQ(m_infos.all().size(), 2u);
}

TEST_F(P2PTunnel, FailuresReachTheCallbackWithTheirReason)
{
    wjfake::LoopbackListener closed;
    const uint16_t closed_port = closed.port();
    closed.close();
    struct Row {
        const char* name;
        const char* address;
        unsigned login_type;
        bool service_up;
        HttpReply answer;
        const char* reason;
        bool asked;
    };
    const Row rows[] = {
        {"no service", "DEV", 24, false, {}, "p2p service unreachable: connect err", false},
        {"refused", "DEV", 24, true, reply(500, ""), "p2p service answered 500", true},
        {"no port", "DEV", 24, true, reply(200, "{\"p2p_seq\":3}"), "p2p service gave no port", true},
        {"not json", "DEV", 24, true, reply(200, "port 5"), "p2p service answer unreadable", true},
        {"direct address", "192.0.2.1", 0, true, {}, "no local P2P service for p2p type ip", false},
        {"no address", nullptr, 24, true, {}, "parameter error", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wjnet::set_p2p_service_port_for_tests(row.service_up ? m_service.port() : closed_port);
        m_service.set_start_reply(row.answer);
        const std::size_t seen = m_infos.all().size();
        const std::size_t asked = m_service.starts().size();
        const WJNetP2PTunnelParam p = block(row.address, row.login_type);
        void* tunnel = WJNetStartP2PTunnel(&p);
        ASSERT_NE(tunnel, nullptr) << "a handle comes back whatever happens";
        ASSERT_TRUE(m_infos.wait_for(seen + 1));
        const session_info_record r = m_infos.all()[seen];
        EXPECT_EQ(r.code, 2u);
        EXPECT_EQ(r.port, 0u);
        EXPECT_NE(std::string(r.message).find(row.reason), std::string::npos) << r.message;
        EXPECT_EQ(m_service.starts().size(), asked + (row.asked ? 1 : 0));
        WJNetStopP2PTunnel(&tunnel);
    }
    // A refusing service is asked again once the resolution time-out ran out.
    wjnet::set_p2p_service_port_for_tests(m_service.port());
    m_service.set_start_reply(reply(503, ""));
    wj_timing().session_tick_ms = 20;
    const std::size_t asked = m_service.starts().size();
    const WJNetP2PTunnelParam p = block();
    void* tunnel = WJNetStartP2PTunnel(&p);
    ASSERT_TRUE(m_service.wait_for_starts(asked + 2));
    WJNetStopP2PTunnel(&tunnel);
    EXPECT_EQ(WJNetStartP2PTunnel(nullptr), nullptr);
}

TEST_F(P2PTunnel, OnAStoppedPoolTheStopWorksAndAQueuedStartOfAGoneTunnelDoesNothing)
{
    const WJNetP2PTunnelParam p = block();
    void* tunnel = WJNetStartP2PTunnel(&p);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(m_infos.wait_for(1));
    wj_net_uninit();
    wjnet_test::bounded([&] {
        WJNetStopP2PTunnel(&tunnel);
        return 0;
    });
    EXPECT_EQ(tunnel, nullptr);
    // Started and stopped while no io thread runs: its start step waits in
    // the io context and finds the tunnel gone when the pool starts again.
    void* queued = WJNetStartP2PTunnel(&p);
    ASSERT_NE(queued, nullptr);
    WJNetStopP2PTunnel(&queued);
    ASSERT_EQ(wj_net_init_in(m_dir.path().c_str()), 1);
    settle();
    EXPECT_EQ(m_service.starts().size(), 1u);
    EXPECT_EQ(m_infos.all().size(), 1u);
    // The tunnel's "/StopP2P" of the stop on the stopped pool went out once
    // the pool ran again.
    ASSERT_TRUE(m_service.wait_for_stops(1));
}
