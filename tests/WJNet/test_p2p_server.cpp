// The local P2P service control against the fake service: the requests it
// sends, the results it hands on, tunnels nobody wants, stops while a request
// is pending and the release of the library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "HttpAPI/P2P/CP2PServer.h"
#include "FakeP2PService.h"
#include "UnendingReplyUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/P2P/p2p_service.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"
#include "Recorder.h"
#include "WaitLimit.h"

using wjfake::FakeP2PService;
using wjfake::HttpReply;

namespace {

// One callback's result: the port and a copy of the info record, taken by value so it can still be
// read after the callback has returned.
struct Got {
    uint16_t port;
    _P2P_INFO_ info;
};

// Results of the callbacks, in order.
struct Results : wjkit::Recorder<Got> {
    // Returns true once at least n results have been pushed. Returns false when ms runs out first,
    // which by default is the shared event limit.
    bool wait_for(std::size_t n, int ms = wjkit::kEventLimitMs) { return wait_count(n, ms); }
};

// Set in SetUp to the running fixture's m_results.
Results* g_results = nullptr;

// The target Results object is found through info->user, which carries the lookup's p.user.
// Because of this, lookup_once can record into a local Results while other lookups record into the
// fixture's.
void on_result(uint16_t port, const _P2P_INFO_* info) { static_cast<Results*>(info->user)->push({port, *info}); }

class P2PServer : public testing::Test {
protected:
    void SetUp() override
    {
        // The network layer must start cleanly, or the test is aborted before any lookup is made.
        ASSERT_EQ(wj_net_init(), 0);
        g_results = &m_results;
    }
    void TearDown() override
    {
        // Teardown runs in this order: the port override is cleared, the network layer is shut
        // down, and the singleton is destroyed, so the next test gets a fresh control whose first
        // sequence number is 1 again. Timing values changed by a test, such as p2p_request_ms, are
        // then reset.
        wjnet::set_p2p_service_port_for_tests(0);
        wj_net_uninit();
        CP2PServerSingleton::destroy();
        wj_timing_reset();
    }

    // The defaults are id "DEV001", kind 24 and protocol 8. Results go to the fixture's m_results
    // through on_result.
    P2PLookupParam param(const char* id = "DEV001", int8_t kind = 24, uint32_t protocol = 8)
    {
        P2PLookupParam p{};
        // p{} zeroed the buffer and strncpy writes at most size-1 bytes, so the last byte stays
        // zero and an overlong id is cut rather than left unterminated.
        std::strncpy(p.address, id, sizeof(p.address) - 1);
        p.web_port = 80;
        p.kind = kind;
        p.p2p_alone = 1;
        p.user = &m_results;
        p.callback = on_result;
        p.protocol = protocol;
        return p;
    }
    // One lookup with results of its own; false when no callback came.
    bool lookup_once(P2PLookupParam p, Got& got)
    {
        // The local recorder keeps earlier results of the same test out of at(0).
        Results results;
        p.user = &results;
        // The start's sequence number is dropped, because the lookup only waits for its callback.
        CP2PServerSingleton::instance()->StartGetIPAndPort(&p);
        if (!results.wait_for(1))
            return false;
        got = results.at(0);
        return true;
    }

    Results m_results;
};

TEST_F(P2PServer, StartReplyReachesTheCallerAndStopEndsTheTunnel)
{
    FakeP2PService service;
    ASSERT_TRUE(service.ok());
    wjnet::set_p2p_service_port_for_tests(service.port());
    CP2PServer* server = CP2PServerSingleton::instance();
    P2PLookupParam p = param();
    // The sequence number is 1 because TearDown destroyed the singleton left by any earlier test.
    const long seq = server->StartGetIPAndPort(&p);
    EXPECT_EQ(seq, 1);
    ASSERT_TRUE(m_results.wait_for(1));
    const Got g = m_results.at(0);
    // These values come from the fake service's default start answer.
    EXPECT_EQ(g.port, 40001);
    EXPECT_EQ(g.info.mode, 1);
    EXPECT_EQ(g.info.protocol, 8u);
    EXPECT_EQ(g.info.vid, 1);
    EXPECT_EQ(g.info.pid, 2);
    EXPECT_EQ(g.info.gid, 3);
    // The stop below carries the service's p2p_seq 7, but the info handed to the caller carries 0.
    EXPECT_EQ(g.info.p2p_seq, 0);

    const auto starts = service.starts();
    ASSERT_EQ(starts.size(), 1u);
    // The request is built from param(): address, web port 80 and p2p alone 1. Kind 24 is sent as
    // "wj" and protocol 8 as "https".
    EXPECT_EQ(starts[0]["ip or id"].asString(), "DEV001");
    EXPECT_EQ(starts[0]["web port"].asInt(), 80);
    EXPECT_EQ(starts[0]["p2p alone"].asInt(), 1);
    EXPECT_EQ(starts[0]["log_msg"].asString(), "sdk");
    EXPECT_EQ(starts[0]["p2p type"].asString(), "wj");
    EXPECT_EQ(starts[0]["protocol"].asString(), "https");

    // A known sequence number is stopped with result 1, and the tunnel's "/StopP2P" carries the
    // service's seq 7.
    EXPECT_EQ(server->StopGetIPAndPort(seq), 1);
    ASSERT_TRUE(service.wait_for_stops(1));
    const Json::Value stop = service.stops()[0];
    EXPECT_EQ(stop["p2p_seq"].asInt(), 7);
    EXPECT_EQ(stop["p2p_type"].asString(), "wj");
    EXPECT_EQ(stop["log_msg"].asString(), "sdk");
    // gtest evaluates the streamed errors()[0] only when the expectation fails, so an empty list
    // is never indexed.
    EXPECT_TRUE(service.errors().empty()) << service.errors()[0];

    P2PLookupParam q = param();
    // After the stop, the control still serves new requests, and numbering goes on at 2.
    EXPECT_EQ(server->StartGetIPAndPort(&q), 2);
    ASSERT_TRUE(m_results.wait_for(2));
}

// RFC 9110 15.2: interim replies before the service's answer are read and
// skipped; the answer itself reaches the caller.
TEST_F(P2PServer, InterimRepliesBeforeTheAnswerAreSkipped)
{
    // There are two passes: a single 100, then 100, 102 and 103 in a row before the final answer.
    for (const std::vector<unsigned>& interim : {std::vector<unsigned>{100}, std::vector<unsigned>{100, 102, 103}}) {
        SCOPED_TRACE(interim.size());
        FakeP2PService service(0, interim);
        wjnet::set_p2p_service_port_for_tests(service.port());
        Got got{};
        // lookup_once is used so the second pass's result is not confused with the first one's.
        ASSERT_TRUE(lookup_once(param(), got));
        EXPECT_EQ(got.port, 40001);
        EXPECT_EQ(got.info.protocol, 8u);
        EXPECT_EQ(got.info.vid, 1);
    }
}

// An answer of the service that never ends reaches the caller as a
// failure (port 0) at once, within the limits.
TEST_F(P2PServer, AnAnswerThatNeverEndsIsAFailure)
{
    wj_timing().p2p_request_ms = 5000;  // the silence after the peer's last byte
    for (const wjnet_test::UnendingReply& r : wjnet_test::unending_replies()) {
        SCOPED_TRACE(r.name);
        FakeP2PService service;
        wjnet::set_p2p_service_port_for_tests(service.port());
        service.set_start_reply(r.reply);
        // The peak is reset on each pass so the bound below covers only this reply.
        wj::http_pipe_buffer_peak_reset();
        Got got{};
        ASSERT_TRUE(lookup_once(param(), got));
        EXPECT_EQ(got.port, 0);
        // However long the reply runs, the buffer never grows beyond one header limit plus one
        // read block.
        EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
    }
}

TEST_F(P2PServer, KindsAndProtocols)
{
    FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    // Each case pairs a kind and protocol bits with the "p2p type" and "protocol" sent to the
    // service. For example, kind 24 with bits 2 asks for "http", kind 24 with 0x10 asks for
    // "auto", and kind 24 with 8 in param() asks for "https".
    struct Case {
        int8_t kind;
        uint32_t bits;
        const char* kind_name;
        const char* protocol;
    } cases[] = {
        {2, 0x0A, "tutk", "auto"}, {5, 0x40, "vv", "media"}, {7, 0, "wjvv", "auto"},
        {24, 2, "wj", "http"},     {24, 0x10, "wj", "auto"},
    };
    CP2PServer* server = CP2PServerSingleton::instance();
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        P2PLookupParam p = param("X", cases[i].kind, cases[i].bits);
        server->StartGetIPAndPort(&p);
        // All starts go to the one service, so case i's request is starts()[i] once i+1 have
        // arrived.
        ASSERT_TRUE(service.wait_for_starts(i + 1));
        const Json::Value s = service.starts()[i];
        EXPECT_EQ(s["p2p type"].asString(), cases[i].kind_name);
        EXPECT_EQ(s["protocol"].asString(), cases[i].protocol);
    }
    // Every case also ends in a callback into the fixture's recorder.
    EXPECT_TRUE(m_results.wait_for(sizeof(cases) / sizeof(cases[0])));
}

TEST_F(P2PServer, FailuresReachTheCallerAsPortZero)
{
    struct Case {
        const char* name;
        int8_t kind;
        unsigned status;
        const char* body;
    } cases[] = {
        {"unknown kind: reply not read", 3, 200, nullptr},
        {"status 500", 24, 500, "{\"p2p_seq\":7,\"port\":40001}"},
        {"empty body", 24, 200, ""},
        {"not JSON", 24, 200, "p2p_seq=7"},
        {"members of other kinds", 24, 200, "{\"p2p_seq\":\"7\",\"port\":[1],\"protocol\":8}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeP2PService service;
        wjnet::set_p2p_service_port_for_tests(service.port());
        if (c.body) {
            HttpReply r;
            r.status = c.status;
            r.body = c.body;
            service.set_start_reply(r);
        }
        Got got{};
        ASSERT_TRUE(lookup_once(param("X", c.kind, 8), got));
        EXPECT_EQ(got.port, 0);
        // On failure the protocol and mode are also zero, not just the port.
        EXPECT_EQ(got.info.protocol, 0u);
        EXPECT_EQ(got.info.mode, 0);
    }
    // No service at all.
    uint16_t closed_port = 0;
    {
        // The listener closes at the end of this block, so its port has nothing listening when the
        // lookup connects.
        wjfake::LoopbackListener l;
        closed_port = l.port();
    }
    wjnet::set_p2p_service_port_for_tests(closed_port);
    Got got{};
    ASSERT_TRUE(lookup_once(param(), got));
    EXPECT_EQ(got.port, 0);
    // A null parameter block gets no sequence number, and 0 comes back.
    EXPECT_EQ(CP2PServerSingleton::instance()->StartGetIPAndPort(nullptr), 0);
}

TEST_F(P2PServer, UnwantedTunnelIsStoppedAtOnce)
{
    FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    P2PLookupParam p = param();
    // With no callback the result has nowhere to go, so the control stops the tunnel itself with
    // the service's seq 7.
    p.callback = nullptr;
    CP2PServerSingleton::instance()->StartGetIPAndPort(&p);
    ASSERT_TRUE(service.wait_for_stops(1));
    EXPECT_EQ(service.stops()[0]["p2p_seq"].asInt(), 7);
    EXPECT_EQ(m_results.size(), 0u);
}

TEST_F(P2PServer, StopWhileTheReplyIsPending)
{
    FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    // The fake withholds its start answers until they are released below.
    service.hold_starts(true);
    CP2PServer* server = CP2PServerSingleton::instance();
    P2PLookupParam p = param();
    const long seq = server->StartGetIPAndPort(&p);
    // This wait makes sure the request is at the service, so the stop hits a pending request and
    // not one that was never sent.
    ASSERT_TRUE(service.wait_for_starts(1));
    // The stop of a pending request still reports 1.
    EXPECT_EQ(server->StopGetIPAndPort(seq), 1);
    EXPECT_EQ(m_results.size(), 0u) << "no callback after the stop";
    // A later request's result comes after the cut-off one was handled on
    // the same io service's queue or the other; in either case the cut one
    // never reaches the callback and sends no "/StopP2P".
    service.hold_starts(false);
    P2PLookupParam q = param();
    server->StartGetIPAndPort(&q);
    ASSERT_TRUE(m_results.wait_for(1));
    service.device().stop();
    // Only the later request's result was delivered.
    EXPECT_EQ(m_results.size(), 1u);
    EXPECT_TRUE(service.stops().empty());
}

// The callback needs the sequence number returned by StartGetIPAndPort, and the callback may run
// before that call returns, so the number is handed over through a promise.
struct Reentrant {
    std::promise<long> seq;  // known once the start returned
    // Members are initialised in declaration order, so seq exists before its future is taken here.
    std::shared_future<long> given = seq.get_future().share();
    std::atomic<int> calls{0};
    // Records that the callback has finished, including the stop made inside it.
    wjkit::Recorder<bool> done;
};

void stop_from_callback(uint16_t, const _P2P_INFO_* info)
{
    Reentrant* r = static_cast<Reentrant*>(info->user);
    ++r->calls;
    long seq = 0;
    // If the number never arrives within the limit, seq stays 0 and the stop is made with 0.
    if (r->given.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready)
        seq = r->given.get();
    // The stop is called from inside the control's own callback for the same request; the callback
    // must return from it for done to be pushed.
    CP2PServerSingleton::instance()->StopGetIPAndPort(seq);
    r->done.push(true);
}

TEST_F(P2PServer, CallbackMayStopItsOwnRequest)
{
    FakeP2PService service;
    wjnet::set_p2p_service_port_for_tests(service.port());
    Reentrant r;
    P2PLookupParam p = param();
    p.user = &r;
    p.callback = stop_from_callback;
    const long seq = CP2PServerSingleton::instance()->StartGetIPAndPort(&p);
    // The callback is released only after the start has returned its number.
    r.seq.set_value(seq);
    ASSERT_TRUE(r.done.wait_count(1));
    // The request produced exactly one callback, even though it was stopped from within it.
    EXPECT_EQ(r.calls, 1);
    ASSERT_TRUE(service.wait_for_stops(1)) << "the stop from the callback ends the tunnel";
}

TEST_F(P2PServer, ReleaseDestroysTheControl)
{
    // instance() creates the control if there is none.
    ASSERT_NE(CP2PServerSingleton::instance(), nullptr);
    WJNetRelease();
    // peek() reports the current control without creating one, so null shows that the release
    // destroyed it.
    EXPECT_EQ(CP2PServerSingleton::peek(), nullptr);
    WJNetRelease();  // nothing left to destroy
}

}  // namespace
