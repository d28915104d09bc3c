// A device service stopped on an io thread: from the connection's own status
// callback (run on either io thread) and from another service's callback.
// A service's stop waits for its task, and on the HTTP-API path that task
// ends its stream client by waiting for the client's io thread: made there,
// the stop would wait for itself. Each is refused instead (the handle
// stays, the service runs on) and stops from another thread afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DevConnection.h"
#include "FakeHttpDevice.h"
#include "FakeMediaStream.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "WaitLimit.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"

namespace {

using wjsvc_test::InnerDevice;

void on_status(unsigned, void*) {}
void on_json(const char*, void*) {}
void on_data(const char*, unsigned, void*) {}
bool on_record(void*, unsigned, void*) { return true; }
void on_download(unsigned, unsigned, unsigned, void*) {}
void on_alarm(const void*, unsigned, const void*, void*) {}

// One service of the HTTP-API path: how it starts and stops, and whether
// its running client shows as a connection of the fake media device (else
// as a poll of the fake HTTP device).
struct ServiceCase {
    const char* name;
    std::function<void*(DevConnection* dev, const std::string& folder)> start;
    std::function<void(DevConnection* dev, void** handle)> stop;
    bool media = true;
};

std::vector<char> one_name(const std::string& path)
{
    std::vector<char> names(512, '\0');
    std::memcpy(names.data(), path.data(), std::min<std::size_t>(path.size(), 511));
    return names;
}

DateTime at(unsigned char hour)
{
    DateTime d{};
    d.year = 2026;
    d.month = 3;
    d.day = 4;
    d.hour = hour;
    return d;
}

std::vector<ServiceCase> service_cases()
{
    std::vector<ServiceCase> cases;
    cases.push_back({"preview",
                     [](DevConnection* dev, const std::string&) {
                         WJNetPreviewParamV1 p;
                         std::memset(&p, 0, sizeof(p));
                         p.channel = 1;
                         p.data_callback = on_data;
                         p.status_callback = on_status;
                         p.json_status_callback = on_json;
                         return WJNetStartPreviewV1(dev, &p);
                     },
                     [](DevConnection* dev, void** h) { WJNetStopPreview(dev, h); }});
    cases.push_back({"playback",
                     [](DevConnection* dev, const std::string&) {
                         WJNetRecordPlayParamEx p{};
                         p.channel = 1;
                         p.begin = at(10);
                         p.end = at(11);
                         p.data_callback = on_record;
                         p.status_callback = on_status;
                         p.json_status_callback = on_json;
                         return WJNetStartRecordPlayEx(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopRecordPlay(h); }});
    cases.push_back({"download by file",
                     [](DevConnection* dev, const std::string& folder) {
                         static NewRecordDetailRsp entry{};
                         entry.struct_size = 48;
                         entry.begin = at(10);
                         entry.end = at(11);
                         entry.record_type = 2;
                         entry.record_id = 7;
                         entry.size = 5000;
                         const std::vector<char> names = one_name(folder + "/by_file.wf");
                         WJNetDownloadByFileParam p{};
                         p.channel = 1;
                         p.entry_kind = 2;
                         p.entries = &entry;
                         p.names = names.data();
                         p.count = 1;
                         p.callback = on_download;
                         p.json_callback = on_json;
                         return WJNetStartDownloadByFile(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopDownloadFile(h); }});
    cases.push_back({"download by time",
                     [](DevConnection* dev, const std::string& folder) {
                         WJNetDownloadByTimeParam p{};
                         p.channel = 1;
                         p.record_type = 2;
                         p.begin = at(10);
                         p.end = at(11);
                         const std::string file = folder + "/by_time.wf";
                         std::memcpy(p.file_name, file.data(), std::min<std::size_t>(file.size(), 255));
                         p.callback = on_download;
                         p.json_callback = on_json;
                         return WJNetStartDownloadByTime(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopDownloadFile(h); }});
    cases.push_back({"talk",
                     [](DevConnection* dev, const std::string&) {
                         WJNetDualtalkParam p{};
                         p.data_callback = on_data;
                         p.status_callback = on_status;
                         p.json_status_callback = on_json;
                         return WJNetStartDualtalk(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopDualtalk(h); }});
    cases.push_back({"alarm polls",
                     [](DevConnection* dev, const std::string&) {
                         WJNetAlarmInfoParam p{};
                         p.data_callback.info = on_alarm;
                         p.status_callback = on_status;
                         return WJNetStartAlarmRequestInfo(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopAlarmRequestInfo(h); },
                     false});
    return cases;
}

// What a callback does: stop the service of `handle` once, and tell
// whether the stop returned and what it left in the handle.
struct StopInside {
    DevConnection* dev = nullptr;
    const ServiceCase* service = nullptr;
    std::atomic<void*> handle{nullptr};
    std::promise<void*> left;
    std::atomic<int> io{-1};  // the io thread of the stop, if any

    void stop_once()
    {
        void* h = handle.exchange(nullptr);
        if (!h)
            return;
        wj::io_service_pool& pool = wj::io_service_pool::instance();
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (pool.at(i).on_this_thread())
                io = static_cast<int>(i);
        service->stop(dev, &h);
        left.set_value(h);
    }
    static void connection_status(unsigned, void* user) { static_cast<StopInside*>(user)->stop_once(); }
    static void json(const char*, void* user) { static_cast<StopInside*>(user)->stop_once(); }
};

class StopsOnIoThreads : public NetStartedTest, public testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wj_timing().service_inner_wait_ms = 20;
        wj_timing().service_retry_ms = 20;
        wj_timing().preview_inner_wait_ms = 20;
        wj_timing().playback_inner_wait_ms = 20;
        wj_timing().playback_login_poll_ms = 20;
    }

    // The service started on device's connection, its client running.
    void* start_running(InnerDevice& device, std::unique_ptr<wjfake::FakeStreamConn>& conn)
    {
        void* h = GetParam().start(device.dev.get(), m_dir.path());
        if (!h)
            return nullptr;
        if (GetParam().media) {
            conn = device.media.accept();
            EXPECT_TRUE(conn && conn->ok()) << GetParam().name << ": no stream client connected";
        } else {
            EXPECT_TRUE(device.http.wait_for_requests(1)) << GetParam().name << ": no poll";
        }
        return h;
    }
};

// Whether the stop made inside the callback returned (within the limit) and
// what it left in the handle.
void* left_by(StopInside& inside, bool& returned)
{
    std::future<void*> f = inside.left.get_future();
    returned = f.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
    return returned ? f.get() : nullptr;
}

}  // namespace

// The connection's status callback, made on each io thread in turn (the
// service's client's own and the other one), stops the service: refused,
// the handle stays. A service of its own for each thread.
TEST_P(StopsOnIoThreads, FromTheConnectionsStatusCallbackOnEitherIoThread)
{
    // The connection's callbacks reach the StopInside of the turn.
    struct Route {
        static void status(unsigned code, void* user)
        {
            auto* route = static_cast<std::atomic<StopInside*>*>(user);
            if (StopInside* s = route ? route->load() : nullptr)
                StopInside::connection_status(code, s);
        }
    };
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    for (std::size_t io = 0; io < pool.size(); ++io) {
        SCOPED_TRACE(io);
        InnerDevice device;
        device.http.on_process_alarm({});
        std::atomic<StopInside*> current{nullptr};
        device.dev =
            wjsvc_test::logged_in_device(device.http.port(), "http", 0, true, &Route::status, &current, true);
        std::unique_ptr<wjfake::FakeStreamConn> conn;
        void* h = start_running(device, conn);
        ASSERT_NE(h, nullptr);
        StopInside inside;
        inside.dev = device.dev.get();
        inside.service = &GetParam();
        inside.handle = h;
        current = &inside;
        // A status the connection reports for a service: the user given is
        // the one its callback gets.
        DevConnection* dev = device.dev.get();
        pool.at(io).post([dev, &current] { dev->report_service_status(200, &current); });
        bool returned = false;
        void* left = left_by(inside, returned);
        ASSERT_TRUE(returned) << GetParam().name << ": the stop on io thread " << io << " hangs";
        EXPECT_EQ(left, h) << "refused: the handle stays";
        h = left;
        current = nullptr;
        GetParam().stop(device.dev.get(), &h);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(wjnet_test::pool_idle());
    }
}

// Another service's callback on an io thread (a live preview's JSON status,
// on its stream client's io thread) stops the service: refused as well.
// Previews are started until their callbacks have come on both io threads.
TEST_P(StopsOnIoThreads, FromAnotherServicesCallbackOnEitherIoThread)
{
    InnerDevice device;
    device.http.on_process_alarm({});
    std::unique_ptr<wjfake::FakeStreamConn> conn;
    void* h = start_running(device, conn);
    ASSERT_NE(h, nullptr);
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    std::vector<bool> covered(pool.size(), false);
    for (unsigned round = 0; round < 8 && std::count(covered.begin(), covered.end(), false) > 0; ++round) {
        SCOPED_TRACE(round);
        StopInside inside;
        inside.dev = device.dev.get();
        inside.service = &GetParam();
        inside.handle = h;
        WJNetPreviewParamV1 p;
        std::memset(&p, 0, sizeof(p));
        p.channel = 2 + round;
        p.status_callback = on_status;
        p.json_status_callback = &StopInside::json;
        p.user_data = &inside;
        void* preview = WJNetStartPreviewV1(device.dev.get(), &p);
        ASSERT_NE(preview, nullptr);
        auto preview_conn = device.media.accept();
        ASSERT_TRUE(preview_conn && preview_conn->ok());
        wjfake::StreamMessage open;
        ASSERT_TRUE(preview_conn->answer_handshake(open)) << preview_conn->error();
        ASSERT_TRUE(preview_conn->reply_open(open.msg_type(), 200));
        bool returned = false;
        void* left = left_by(inside, returned);
        ASSERT_TRUE(returned) << GetParam().name << ": the stop in the preview's callback hangs";
        EXPECT_EQ(left, h) << "refused: the handle stays";
        h = left;
        const int io = inside.io.load();
        ASSERT_GE(io, 0) << "the preview's callback came on an io thread";
        covered[static_cast<std::size_t>(io)] = true;
        WJNetStopPreview(device.dev.get(), &preview);
        EXPECT_EQ(preview, nullptr);
        if (!h)
            break;
        // The pool hands its services out in turn: a turn taken here every
        // other round makes the rounds' turns add up to an odd count, so
        // the previews' clients come to both threads.
        if (round % 2 == 0)
            pool.get_io_service();
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0) << "a stop on each io thread";
    GetParam().stop(device.dev.get(), &h);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(wjnet_test::pool_idle());
}

INSTANTIATE_TEST_SUITE_P(EachService, StopsOnIoThreads, testing::ValuesIn(service_cases()),
                         [](const testing::TestParamInfo<ServiceCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += *c == ' ' ? '_' : *c;
                             return name;
                         });
