// The synchronous request interface against the fake binary device,
// through its exports: what each export sends, how the answers reach the
// caller, the device's refusals, silence ended by the time-outs (shortened
// through wj_timing()), and the asynchronous requests that stay open until
// stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BinaryDeviceTest.h"
#include "FakeBytes.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"

using wjfake::BinaryMessage;
using wjfake::ScriptedReply;
using wjnet_test::Calls;
using Bytes = std::vector<uint8_t>;

namespace {

// A record of n bytes that begins with its own size, the rest filled.
Bytes sized(uint32_t n, uint8_t fill)
{
    Bytes b(n, fill);
    wjfake::put32(b.data(), n);
    return b;
}
Bytes cat(std::vector<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes le32(uint32_t v)
{
    Bytes b(4);
    wjfake::put32(b.data(), v);
    return b;
}
// A parameter answer: {u32 rest, block, u32 list bytes, {u32 size, element}...}.
Bytes param_reply(const Bytes& block, const std::vector<Bytes>& elements)
{
    Bytes list;
    for (const Bytes& e : elements)
        list = cat({list, le32(static_cast<uint32_t>(e.size())), e});
    Bytes rest = elements.empty() ? block : cat({block, le32(static_cast<uint32_t>(list.size())), list});
    return cat({le32(static_cast<uint32_t>(rest.size())), rest});
}

Calls* calls_of(void* user) { return static_cast<Calls*>(user); }
void on_block(const void* b, void* user, unsigned size) { calls_of(user)->add("block", b, size); }
void on_element(const void* e, void* user) { calls_of(user)->add("element", e, 16); }
void on_json(const char* text, unsigned length, void* user) { calls_of(user)->add("json", text, length); }
void on_result(unsigned short type, const char* data, unsigned length, void* user)
{
    calls_of(user)->add("result " + std::to_string(type), data, length);
}
void on_detail(const RecordDetailRsp* r, void* user) { calls_of(user)->add(r ? "record" : "end", r, 28); }

class SyncRequests : public BinaryDeviceTest {
protected:
    // Every reply that the device sent before this returns has been handled:
    // the connection hands replies over in order.
    void settle()
    {
        m_script.set(216, {{-1, -1, 0, {}}});
        WJNetSetParamParam s{};
        ASSERT_EQ(WJNetSetParam(m_dev.get(), &s), 1);
    }
};

}  // namespace

TEST_F(SyncRequests, EachExportSendsItsRequestAndHandsTheAnswerOver)
{
    void* dev = m_dev.get();
    const Bytes record = sized(12, 0x33);
    // Parameter queries: a main record shorter than the caller's size comes
    // zero-padded to it with its size word set; list elements likewise.
    {
        Calls got;
        WJNetQueryParamParam q{};
        q.type = 5;
        q.request = record.data();
        q.size = 32;
        q.callback = on_block;
        q.list_element_size = 16;
        q.list_callback = on_element;
        q.user = &got;
        m_script.set(211, {{-1, -1, 0, param_reply(sized(8, 0x11), {sized(12, 0x21)})}});
        EXPECT_EQ(WJNetQueryParam(dev, &q), 1);
        EXPECT_EQ(last(211).sub, 5);
        EXPECT_EQ(last(211).body, cat({le32(12), record}));
        ASSERT_EQ(got.labels(), (std::vector<std::string>{"block", "element"}));
        EXPECT_EQ(got.at(0), cat({le32(32), Bytes(4, 0x11), Bytes(24, 0)}));
        EXPECT_EQ(got.at(1), cat({le32(16), Bytes(8, 0x21), Bytes(4, 0)}));
        // The same through the default-parameter request the caller names.
        m_script.set(217, {{-1, -1, 0, param_reply(sized(8, 0x11), {})}});
        EXPECT_EQ(WJNetQueryDefaultParam(dev, &q, 217), 1);
        EXPECT_EQ(last(217).sub, 5);
        // A broken answer is 0.
        m_script.set(211, {{-1, -1, 0, Bytes{9, 0, 0, 0, 1}}});
        EXPECT_EQ(WJNetQueryParam(dev, &q), 0);
    }
    // Into the caller's buffers, up to the list capacity.
    {
        Bytes block(32, 0xFF), list(2 * 16, 0xFF);
        WJNetQueryParamParamEx q{};
        q.type = 6;
        q.buffer = block.data();
        q.size = 32;
        q.list = list.data();
        q.list_element_size = 16;
        q.list_capacity = 2;
        m_script.set(211, {{-1, -1, 0, param_reply(sized(8, 0x11), {sized(12, 0x21), sized(12, 0x22), sized(12, 0x23)})}});
        EXPECT_EQ(WJNetQueryParamEx(dev, &q), 1);
        EXPECT_EQ(block, cat({le32(32), Bytes(4, 0x11), Bytes(24, 0)}));
        EXPECT_EQ(list, cat({le32(16), Bytes(8, 0x21), Bytes(4, 0), le32(16), Bytes(8, 0x22), Bytes(4, 0)}));
        m_script.set(217, {{-1, -1, 0, param_reply(sized(8, 0x44), {})}});
        EXPECT_EQ(WJNetQueryDefaultParamEx(dev, &q, 217), 1);
        EXPECT_EQ(block[4], 0x44);
    }
    // Temporary parameters: the caller's request and sub type; a raw answer
    // cut to the reply size.
    {
        Bytes reply(4, 0);
        const Bytes data = {1, 2, 3};
        WJNetQueryTemporaryParamParam t{};
        t.main_type = 330;
        t.sub_type = 9;
        t.data = data.data();
        t.length = 3;
        t.reply = reply.data();
        t.reply_size = 4;
        t.raw = 1;
        m_script.set(330, {{-1, -1, 0, Bytes{7, 7, 7, 7, 7, 7}}});
        EXPECT_EQ(WJNetQueryTemporaryParam(dev, &t), 1);
        EXPECT_EQ(last(330).sub, 9);
        EXPECT_EQ(last(330).body, data);
        EXPECT_EQ(reply, Bytes(4, 7));
    }
    // Setting parameters: the body of block and list; the device's refusals.
    {
        const Bytes element = sized(8, 0x55);
        const Bytes elements = cat({element, element});
        WJNetSetParamParam s{};
        s.sub_cmd = 77;
        s.block = record.data();
        s.list = elements.data();
        s.count = 2;
        const struct {
            uint16_t status;
            int result;
        } statuses[] = {{0, 1}, {50, 2}, {7, 0}};
        for (const auto& row : statuses) {
            m_script.set(216, {{-1, -1, row.status, {}}});
            EXPECT_EQ(WJNetSetParam(dev, &s), row.result) << "status " << row.status;
        }
        EXPECT_EQ(last(216).sub, 77);
        EXPECT_EQ(last(216).body, cat({le32(12 + 4 + 24), record, le32(24), le32(8), element, le32(8), element}));
        const Bytes plain = {9, 8, 7};
        WJNetSetParamParamEx e{};
        e.request = 340;
        e.sub_cmd = 3;
        e.data = plain.data();
        e.length = 3;
        m_script.set(340, {{-1, -1, 50, {}}});
        EXPECT_EQ(WJNetSetParamEx(dev, &e), 2);
        EXPECT_EQ(last(340).body, plain);
    }
    // PTZ: the channel as sub command, the block as body; an answer with
    // sub command 52 is written back behind the first word.
    {
        PTZControlReq ptz{};
        ptz.struct_size = 44;
        m_script.set(101, {{-1, 52, 0, Bytes(40, 0xAB)}});
        EXPECT_EQ(WJNetPTZControl(dev, 3, &ptz), 1);
        EXPECT_EQ(last(101).sub, 3);
        EXPECT_EQ(last(101).body.size(), 44u);
        EXPECT_EQ(ptz.struct_size, 44u);
        EXPECT_EQ(ptz.data[31], 0xAB);
        EXPECT_EQ(ptz.data[32], 0);
    }
    // A control request: the answer cut to the reply buffer.
    {
        Bytes reply(6, 0);
        WJNetReqControlParam c{};
        c.request = 350;
        c.sub_cmd = 4;
        c.data = record.data();
        c.length = 12;
        c.reply = reply.data();
        c.reply_size = 4;
        m_script.set(350, {{-1, -1, 0, Bytes{1, 2, 3, 4, 5, 6}}});
        EXPECT_EQ(WJNetReqControl(dev, &c), 1);
        EXPECT_EQ(last(350).body, record);
        EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 0, 0}));
    }
    // JSON: the text as body, the answer text to the callback; a set
    // succeeds on status 0.
    {
        Calls got;
        const std::string ask = "{\"ask\":1}", answer = "{\"a\":1}";
        WJNetParamJsonParam j{};
        j.request = 360;
        j.data = ask.c_str();
        j.length = static_cast<unsigned>(ask.size());
        j.callback = on_json;
        j.user = &got;
        m_script.set(360, {{-1, -1, 0, Bytes(answer.begin(), answer.end())}});
        EXPECT_EQ(WJNetQueryParamJson(dev, &j), 1);
        EXPECT_EQ(last(360).body, Bytes(ask.begin(), ask.end()));
        EXPECT_EQ(last(360).sub, 0);
        ASSERT_EQ(got.labels(), std::vector<std::string>{"json"});
        EXPECT_EQ(got.at(0), Bytes(answer.begin(), answer.end()));
        m_script.set(360, {{-1, -1, 0, {}}});
        EXPECT_EQ(WJNetSetParamJson(dev, &j), 1);
    }
    // A simple command is only sent: 1 though the device never answers.
    {
        m_script.set(370, {});
        WJNetSimpleCmdParam s{};
        s.request = 370;
        s.sub_cmd = 2;
        s.data = record.data();
        EXPECT_EQ(WJNetSimpleCmd(dev, &s), 1);
        ASSERT_TRUE(wjnet_test::wait_until([&] { return !requests_of(370).empty(); }, wjkit::kEventLimitMs));
        EXPECT_EQ(last(370).body, cat({le32(12), record}));
    }
    // Null handles and blocks: 0, nothing sent.
    const std::size_t before = m_fake->messages().size();
    EXPECT_EQ(WJNetQueryParam(nullptr, nullptr), 0);
    EXPECT_EQ(WJNetQueryParam(dev, nullptr), 0);
    EXPECT_EQ(WJNetSetParam(dev, nullptr), 0);
    EXPECT_EQ(WJNetPTZControl(nullptr, 1, nullptr), 0);
    EXPECT_EQ(WJNetRemoteTestEx(dev, nullptr), 0u);
    WJNetAsyncStopQueryParamJson(dev, 0);
    WJNetAsyncStopSetParamJson(nullptr, 5);
    EXPECT_EQ(m_fake->messages().size(), before);
    EXPECT_EQ(m_fake->errors(), 0);
}

TEST_F(SyncRequests, SilenceEndsWithZeroAfterTheRequestsTimeOut)
{
    // The fixed time-outs (25 s and 30 s) and the default of a block that
    // gives none, shortened; a block's own time-out holds as it is.
    wj_timing().media_request_ms = 100;
    wj_timing().media_long_request_ms = 150;
    const Bytes record = sized(4, 0);
    WJNetQueryParamParam own{};
    own.request = record.data();
    own.timeout_ms = 400;
    WJNetQueryParamParam standard = own;
    standard.timeout_ms = 0;
    WJNetQueryTemporaryParamParam temporary{};
    temporary.main_type = 211;
    WJNetParamJsonParam json{};
    json.request = 211;
    WJNetSetParamParamEx set{};
    set.request = 211;
    PTZControlReq ptz{};
    const struct Row {
        const char* what;
        std::function<int()> call;
        unsigned at_least_ms;
    } rows[] = {
        {"block's own", [&] { return WJNetQueryParam(m_dev.get(), &own); }, 400},
        {"block's zero", [&] { return WJNetQueryParam(m_dev.get(), &standard); }, 100},
        {"temporary, 30 s", [&] { return WJNetQueryTemporaryParam(m_dev.get(), &temporary); }, 150},
        {"JSON query, 30 s", [&] { return WJNetQueryParamJson(m_dev.get(), &json); }, 150},
        {"set, 25 s", [&] { return WJNetSetParamEx(m_dev.get(), &set); }, 100},
        {"PTZ, 25 s", [&] { return WJNetPTZControl(m_dev.get(), 1, &ptz); }, 100},
    };
    m_script.set(211, {});
    m_script.set(101, {});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.call(), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(took.count(), row.at_least_ms) << "never before its time-out";
        // The unshortened fixed time-out would be 25 s at least.
        EXPECT_LT(took.count(), 20000) << "the shortened time-out applies";
    }
    // The connection goes on serving.
    m_script.set(211, {{-1, -1, 0, param_reply(sized(8, 0), {})}});
    Calls got;
    standard.callback = on_block;
    standard.user = &got;
    EXPECT_EQ(WJNetQueryParam(m_dev.get(), &standard), 1);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(SyncRequests, AsynchronousRequestsEndAsTheirKindSays)
{
    void* dev = m_dev.get();
    // Test 723 goes as request 211 with sub command 723; its chunks are
    // joined into one buffer.
    {
        Calls got;
        const Bytes data = sized(8, 0x61);
        WJNetRemoteTestParam t{};
        t.type = 723;
        t.data = data.data();
        t.callback = on_result;
        t.user = &got;
        Bytes body = cat({le32(0), le32(8), le32(0), le32(0)});
        for (const std::string s : {"abc", "defgh"}) {
            Bytes chunk = cat({le32(16), le32(static_cast<uint32_t>(4 + s.size())), Bytes(s.begin(), s.end())});
            chunk.resize(4 + 16, 0);
            body = cat({body, chunk});
        }
        m_script.set(211, {{-1, 723, 0, body}});
        EXPECT_EQ(WJNetRemoteTest(dev, &t), 1);
        ASSERT_TRUE(got.wait(1));
        EXPECT_EQ(last(211).sub, 723);
        EXPECT_EQ(last(211).body, cat({le32(8), data}));
        ASSERT_EQ(got.labels(), std::vector<std::string>{"result 723"});
        const Bytes joined = got.at(0);
        ASSERT_EQ(joined.size(), 16u);
        EXPECT_EQ(std::string(joined.begin() + 4, joined.begin() + 7), "abc");
        EXPECT_EQ(std::string(joined.begin() + 11, joined.end()), "defgh");
    }
    // Request 429 with keep byte 0 hands every answer over until it is
    // stopped; with keep byte 1 its first answer ends it.
    for (const uint8_t keep : {0, 1}) {
        SCOPED_TRACE(int(keep));
        Calls got;
        const std::string ask = "{\"sub\":1}";
        WJNetAsyncParamJsonParam j{};
        j.request = 429;
        j.data = ask.c_str();
        j.length = static_cast<unsigned>(ask.size());
        j.callback = on_result;
        j.user = &got;
        j.keep = keep;
        m_script.set(429, {{-1, -1, 0, Bytes{'{', '}'}}, {-1, -1, 0, Bytes{'[', ']'}}});
        const unsigned id = WJNetAsyncStartQueryParamJson(dev, &j);
        ASSERT_NE(id, 0u);
        settle();
        EXPECT_EQ(got.size(), keep ? 1u : 2u);
        // One more answer under the same number.
        ASSERT_TRUE(m_fake->send_message(429, 0, 0, Bytes{'1'}, id));
        settle();
        EXPECT_EQ(got.size(), keep ? 1u : 3u);
        WJNetAsyncStopQueryParamJson(dev, id);
        ASSERT_TRUE(m_fake->send_message(429, 0, 0, Bytes{'2'}, id));
        settle();
        EXPECT_EQ(got.size(), keep ? 1u : 3u) << "nothing after the stop";
        for (const std::string& label : got.labels())
            EXPECT_EQ(label, "result 429");
    }
    // An asynchronous set reports its status; a remote test that stays open
    // (309) ends with its stop message, whose body is as long as its head says.
    {
        Calls got;
        WJNetAsyncParamJsonParam j{};
        j.request = 403;  // a request whose answers the connection hands to asynchronous requests
        j.callback = on_result;
        j.user = &got;
        m_script.set(403, {{-1, -1, 0, {}}});
        EXPECT_NE(WJNetAsyncStartSetParamJson(dev, &j), 0u);
        ASSERT_TRUE(got.wait(1));
        Calls tests;
        WJNetRemoteTestParam t{};
        t.type = 309;
        t.callback = on_result;
        t.user = &tests;
        m_script.set(309, {{-1, -1, 0, Bytes{1}}, {-1, -1, 0, Bytes{2}}});
        const unsigned id = WJNetRemoteTestEx(dev, &t);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(tests.wait(2));
        WJNetRemoteTestParam stop{};
        stop.type = 310;
        stop.length = 24;
        m_script.set(310, {});
        WJNetRemoteTestStopEx(dev, &stop, id);
        ASSERT_TRUE(wjnet_test::wait_until([&] { return !requests_of(310).empty(); }, wjkit::kEventLimitMs));
        EXPECT_EQ(last(310).body, Bytes(24, 0));
    }
    // A picture query: records handed out at 28 bytes, then null.
    {
        Calls got;
        WJNetQueryOrDelPictureParam p{};
        p.sub_cmd = 104;
        p.query[0] = 0x5A;
        p.list_callback = on_detail;
        p.user = &got;
        m_script.set(111, {{-1, -1, 0, cat({sized(20, 0x71), sized(20, 0x72)})}});
        const unsigned id = WJNetQueryOrDelPicture(dev, &p);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(got.wait(3));
        EXPECT_EQ(got.labels(), (std::vector<std::string>{"record", "record", "end"}));
        EXPECT_EQ(got.at(1), cat({le32(28), Bytes(16, 0x72), Bytes(8, 0)}));
        EXPECT_EQ(last(111).body.size(), 136u);
        EXPECT_EQ(last(111).sub, 104);
        WJNetQueryOrDelPictureStop(dev, id);  // already ended: nothing
    }
    EXPECT_EQ(m_fake->errors(), 0);
}

TEST_F(SyncRequests, NothingGoesOverAnHttpApiLoginOrBeforeLogin)
{
    wjfake::FakeHttpDevice http;
    wjnet_test::script_http_device(http);
    auto dev = wjnet_test::logged_in_device(http.port(), 2);
    WJNetSetParamParam s{};
    EXPECT_EQ(WJNetSetParam(dev.get(), &s), 0);
    WJNetAsyncParamJsonParam j{};
    j.request = 429;
    EXPECT_EQ(WJNetAsyncStartQueryParamJson(dev.get(), &j), 0u);
    dev->Stop(false);
    EXPECT_EQ(WJNetSetParam(dev.get(), &s), 0) << "not logged in";
}

TEST_F(SyncRequests, ACallerThatGaveUpIsNeverReachedByItsLateReply)
{
    // The reply comes while the connection's io thread is busy, so the
    // request's own time-out cannot end it either: the caller gives up after
    // its time-out and the margin and returns. When the io thread reads the
    // reply afterwards, nothing of the caller's block may be used.
    wj_timing().query_margin_ms = 100;
    struct Caller {
        std::atomic<bool> returned{false};
        std::atomic<int> after_return{0};
        std::atomic<int> before_return{0};
    };
    static const auto on_late_block = [](const void*, void* user, unsigned) {
        auto* c = static_cast<Caller*>(user);
        ++(c->returned ? c->after_return : c->before_return);
    };
    auto caller = std::make_unique<Caller>();
    const Bytes record = sized(4, 0);
    auto block = std::make_unique<WJNetQueryParamParam>();
    block->request = record.data();
    block->size = 8;
    block->callback = on_late_block;
    block->user = caller.get();
    block->timeout_ms = 50;

    std::promise<void> asked, answer_now;
    std::shared_future<void> go = answer_now.get_future().share();
    m_fake->set_responder([&asked, go, responder = m_script.responder()](
                              const wjfake::BinaryMessage& m, std::vector<ScriptedReply>& out) mutable {
        if (m.main != 211)
            return responder(m, out);
        asked.set_value();
        go.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs));
        out = {{-1, -1, 0, param_reply(sized(8, 0x11), {})}};
        return true;
    });
    auto result = std::async(std::launch::async, [&] { return WJNetQueryParam(m_dev.get(), block.get()); });
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)),
              std::future_status::ready);
    std::promise<void> busy, release;
    std::shared_future<void> released = release.get_future().share();
    m_dev->io().post([&busy, released] {
        busy.set_value();
        released.wait();
    });
    busy.get_future().wait();
    answer_now.set_value();  // the reply goes out while the io thread is busy
    const bool gave_up =
        result.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
    caller->returned = true;
    release.set_value();
    ASSERT_TRUE(gave_up);
    EXPECT_EQ(result.get(), 0);
    m_fake->set_responder(m_script.responder());
    settle();  // the late reply has been read
    EXPECT_EQ(caller->after_return.load(), 0) << "the reply reached the block of a caller that had returned";
    EXPECT_EQ(caller->before_return.load(), 0);
}
