// A device service stopped on an io thread: from the connection's own status
// callback (run on either io thread), from another service's callback, and
// from a handler of either io thread while the service waits for its login
// or for the device's answer. The stop returns at once with the handle
// nulled, no callback of the service comes after it has returned, and the
// rest of its end follows once the thread is free: the stream client's or
// the service's own connection ends, the worker pool falls idle. Also the
// live preview's stop on the test's thread while the connection's callback
// starts a preview of the same connection on the stream client's io thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DevConnection.h"
#include "FakeBinaryDevice.h"
#include "FakeHttpDevice.h"
#include "FakeLoopback.h"
#include "FakeMediaStream.h"
#include "NetStartedTest.h"
#include "service/CTimingConn.h"
#include "servicekit/CallbackGate.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "WaitLimit.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"

namespace {

using wjsvc_test::InnerDevice;

// The callbacks of the service under test: how many came, and how many of
// them came once its stop had returned (none may).
struct Watch {
    // The preview's quiet field: no statuses (one of them could run on the
    // preview's task just when the stop is made, which refuses the stop).
    unsigned long long quiet = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> after{0};

    static void note(void* user)
    {
        auto* w = static_cast<Watch*>(user);
        ++w->calls;
        if (w->stopped.load())
            ++w->after;
    }
    static void status(unsigned, void* user) { note(user); }
    static void json(const char*, void* user) { note(user); }
    static void data(const char*, unsigned, void* user) { note(user); }
    static bool record(void*, unsigned, void* user)
    {
        note(user);
        return true;
    }
    static void download(unsigned, unsigned, unsigned, void* user) { note(user); }
    static void alarm(const void*, unsigned, const void*, void* user) { note(user); }
    static void timing(const void*, void* user) { note(user); }
    static void picture(const WJNetPictureInfo*, void* user) { note(user); }
    static void upgrade(unsigned, void*, void* user) { note(user); }
    static void thumbnail(const void*, void* user) { note(user); }
};

void no_status(unsigned, void*) {}

// The io thread running the calling code, or -1.
int this_io_thread()
{
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool.at(i).on_this_thread())
            return static_cast<int>(i);
    return -1;
}

// One service of the HTTP-API path: how it starts and stops, whether its
// running client shows as a connection of the fake media device (else as a
// poll of the fake HTTP device), and whether a stop from a preview callback
// of its own connection is refused (a preview's own rule).
struct ServiceCase {
    const char* name;
    std::function<void*(DevConnection* dev, const std::string& folder, Watch* watch)> start;
    std::function<void(DevConnection* dev, void** handle)> stop;
    bool media = true;
    bool refused_in_previews = false;
};

std::string row_name(const char* name)
{
    std::string out;
    for (const char* c = name; *c; ++c)
        out += *c == ' ' ? '_' : *c;
    return out;
}

// Rows are listed by their names, not by their bytes.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << row_name(c.name); }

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
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         WJNetPreviewParamV1 p;
                         std::memset(&p, 0, sizeof(p));
                         p.channel = 1;
                         p.data_callback = &Watch::data;
                         p.status_callback = &Watch::status;
                         p.json_status_callback = &Watch::json;
                         p.user_data = w;
                         return WJNetStartPreviewV1(dev, &p);
                     },
                     [](DevConnection* dev, void** h) { WJNetStopPreview(dev, h); }, true, true});
    cases.push_back({"playback",
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         WJNetRecordPlayParamEx p{};
                         p.channel = 1;
                         p.begin = at(10);
                         p.end = at(11);
                         p.data_callback = &Watch::record;
                         p.status_callback = &Watch::status;
                         p.json_status_callback = &Watch::json;
                         p.user_data = w;
                         return WJNetStartRecordPlayEx(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopRecordPlay(h); }});
    cases.push_back({"download by file",
                     [](DevConnection* dev, const std::string& folder, Watch* w) {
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
                         p.callback = &Watch::download;
                         p.json_callback = &Watch::json;
                         p.user = w;
                         return WJNetStartDownloadByFile(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopDownloadFile(h); }});
    cases.push_back({"download by time",
                     [](DevConnection* dev, const std::string& folder, Watch* w) {
                         WJNetDownloadByTimeParam p{};
                         p.channel = 1;
                         p.record_type = 2;
                         p.begin = at(10);
                         p.end = at(11);
                         const std::string file = folder + "/by_time.wf";
                         std::memcpy(p.file_name, file.data(), std::min<std::size_t>(file.size(), 255));
                         p.callback = &Watch::download;
                         p.json_callback = &Watch::json;
                         p.user = w;
                         return WJNetStartDownloadByTime(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopDownloadFile(h); }});
    cases.push_back({"talk",
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         WJNetDualtalkParam p{};
                         p.data_callback = &Watch::data;
                         p.status_callback = &Watch::status;
                         p.json_status_callback = &Watch::json;
                         p.user_data = w;
                         return WJNetStartDualtalk(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopDualtalk(h); }});
    cases.push_back({"alarm polls",
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         WJNetAlarmInfoParam p{};
                         p.data_callback.info = &Watch::alarm;
                         p.status_callback = &Watch::status;
                         p.user = w;
                         return WJNetStartAlarmRequestInfo(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopAlarmRequestInfo(h); }, false});
    return cases;
}

// What a callback does: stop the service of `handle` once, and tell
// whether the stop returned, what it left in the handle and on which io
// thread it ran; the watch hears of the stop's return at once.
struct StopInside {
    DevConnection* dev = nullptr;
    const ServiceCase* service = nullptr;
    Watch* watch = nullptr;
    std::atomic<void*> handle{nullptr};
    std::promise<void*> left;
    std::atomic<int> io{-1};

    void stop_once()
    {
        void* h = handle.exchange(nullptr);
        if (!h)
            return;
        io = this_io_thread();
        service->stop(dev, &h);
        if (!h)
            watch->stopped = true;
        left.set_value(h);
    }
    static void connection_status(unsigned, void* user) { static_cast<StopInside*>(user)->stop_once(); }
    static void json(const char*, void* user) { static_cast<StopInside*>(user)->stop_once(); }
};

// Whether the stop made inside the callback returned (within the limit) and
// what it left in the handle.
void* left_by(StopInside& inside, bool& returned)
{
    std::future<void*> f = inside.left.get_future();
    returned = f.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
    return returned ? f.get() : nullptr;
}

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
    void* start_running(InnerDevice& device, std::unique_ptr<wjfake::FakeStreamConn>& conn, Watch& watch)
    {
        void* h = GetParam().start(device.dev.get(), m_dir.path(), &watch);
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

    // After a stop that returned with the handle nulled: the rest of the
    // service's end follows (its stream client's connection ends, no task
    // is left) and no callback came after the stop.
    void expect_ended(std::unique_ptr<wjfake::FakeStreamConn>& conn, const Watch& watch)
    {
        if (GetParam().media && conn)
            EXPECT_TRUE(wjfake::wait_closed(conn->fd(), wjkit::kEventLimitMs))
                << GetParam().name << ": the stream client's connection stays";
        EXPECT_TRUE(wjnet_test::pool_idle()) << GetParam().name << ": a task of the service runs on";
        EXPECT_EQ(watch.after.load(), 0) << GetParam().name << ": a callback after the stop returned";
    }
};

}  // namespace

// The connection's status callback, made on each io thread in turn (the
// service's client's own and the other one), stops the service: it stops.
// A service of its own for each thread.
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
        Watch watch;
        void* h = start_running(device, conn, watch);
        ASSERT_NE(h, nullptr);
        StopInside inside;
        inside.dev = device.dev.get();
        inside.service = &GetParam();
        inside.watch = &watch;
        inside.handle = h;
        current = &inside;
        // A status the connection reports for a service: the user given is
        // the one its callback gets.
        DevConnection* dev = device.dev.get();
        pool.at(io).post([dev, &current] { dev->report_service_status(200, &current); });
        bool returned = false;
        void* left = left_by(inside, returned);
        ASSERT_TRUE(returned) << GetParam().name << ": the stop on io thread " << io << " hangs";
        EXPECT_EQ(inside.io.load(), static_cast<int>(io));
        EXPECT_EQ(left, nullptr) << GetParam().name << ": the stop on io thread " << io << " was refused";
        current = nullptr;
        if (left)
            GetParam().stop(device.dev.get(), &left);
        expect_ended(conn, watch);
    }
}

// Another service's callback on an io thread (a live preview's JSON status,
// on its stream client's io thread) stops the service: it stops, but for
// a preview of the same connection, whose stop from a preview callback of
// its connection is refused (the handle stays). Previews are started until
// their callbacks have come on both io threads.
TEST_P(StopsOnIoThreads, FromAnotherServicesCallbackOnEitherIoThread)
{
    InnerDevice device;
    device.http.on_process_alarm({});
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    std::vector<bool> covered(pool.size(), false);
    for (unsigned round = 0; round < 8 && std::count(covered.begin(), covered.end(), false) > 0; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<wjfake::FakeStreamConn> conn;
        Watch watch;
        void* h = start_running(device, conn, watch);
        ASSERT_NE(h, nullptr);
        StopInside inside;
        inside.dev = device.dev.get();
        inside.service = &GetParam();
        inside.watch = &watch;
        inside.handle = h;
        WJNetPreviewParamV1 p;
        std::memset(&p, 0, sizeof(p));
        p.channel = 2 + round;
        p.status_callback = &no_status;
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
        const int io = inside.io.load();
        ASSERT_GE(io, 0) << "the preview's callback came on an io thread";
        covered[static_cast<std::size_t>(io)] = true;
        if (GetParam().refused_in_previews) {
            EXPECT_EQ(left, h) << "refused inside a preview callback of the same connection: the handle stays";
            GetParam().stop(device.dev.get(), &left);
            EXPECT_EQ(left, nullptr);
        } else {
            EXPECT_EQ(left, nullptr) << GetParam().name << ": the stop on io thread " << io << " was refused";
            if (left)
                GetParam().stop(device.dev.get(), &left);
        }
        WJNetStopPreview(device.dev.get(), &preview);
        EXPECT_EQ(preview, nullptr);
        expect_ended(conn, watch);
        // The pool hands its services out in turn: a turn taken here every
        // other round makes the rounds' turns add up to an odd count, so
        // the previews' clients come to both threads.
        if (round % 2 == 0)
            pool.get_io_service();
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0) << "a stop on each io thread";
}

INSTANTIATE_TEST_SUITE_P(EachService, StopsOnIoThreads, testing::ValuesIn(service_cases()),
                         [](const testing::TestParamInfo<ServiceCase>& info) { return row_name(info.param.name); });

namespace {

// One service of the private protocol (and the live preview on a private
// login): how it starts and stops, the main command of its request, which
// the fake device leaves unanswered, and whether it waits for the login
// (the upgrade ends at once without one, with its code 390).
struct PrivateCase {
    const char* name;
    uint16_t request;
    std::function<void*(DevConnection* dev, const std::string& folder, Watch* watch)> start;
    std::function<void(DevConnection* dev, void** handle)> stop;
    bool waits_for_login = true;
};

void PrintTo(const PrivateCase& c, std::ostream* os) { *os << row_name(c.name); }

std::vector<PrivateCase> private_cases()
{
    std::vector<PrivateCase> cases;
    cases.push_back({"preview", 71,
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         WJNetPreviewParamV1 p;
                         std::memset(&p, 0, sizeof(p));
                         p.channel = 1;
                         p.data_callback = &Watch::data;
                         p.status_callback = &Watch::status;
                         p.quiet = w->quiet;
                         p.user_data = w;
                         return WJNetStartPreviewV1(dev, &p);
                     },
                     [](DevConnection* dev, void** h) { WJNetStopPreview(dev, h); }});
    cases.push_back({"playback thumbnails", 811,
                     [](DevConnection* dev, const std::string& folder, Watch* w) {
                         static NewRecordDetailRsp entry{};
                         entry.struct_size = 48;
                         const std::string to = folder + "/thumbnails";
                         const WJNetThumbnailsParam p{&entry, 1, &Watch::thumbnail, w, to.c_str(), 0};
                         return WJNetStartGetPlaybackThumbnails(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopGetPlaybackThumbnails(h); }});
    cases.push_back({"channel thumbnails", 812,
                     [](DevConnection* dev, const std::string& folder, Watch* w) {
                         static uint8_t entry[56] = {56};
                         const std::string to = folder + "/channel_thumbnails";
                         const WJNetThumbnailsParam p{entry, 1, &Watch::thumbnail, w, to.c_str(), 0};
                         return WJNetStartGetChannelThumbnails(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopGetChannelThumbnails(h); }});
    cases.push_back({"timing", 721,
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         static uint8_t block[8] = {8};
                         const WJNetTimingParam p{&Watch::timing, w, block};
                         return WJNetStartTiming(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopTiming(h); }});
    cases.push_back({"device pictures", 277,
                     [](DevConnection* dev, const std::string&, Watch* w) {
                         static uint8_t block[36] = {36};
                         const WJNetGetPictureParam p{block, &Watch::picture, &Watch::status, w};
                         return WJNetStartGetPicture(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopGetPicture(h); }});
    cases.push_back({"capture", 306,
                     [](DevConnection* dev, const std::string& folder, Watch*) {
                         WJNetCaptureParam p{};
                         std::snprintf(p.path, sizeof(p.path), "%s/capture.jpg", folder.c_str());
                         return WJNetAsyncCapture(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopCapture(h); }});
    cases.push_back({"upgrade", 730,
                     [](DevConnection* dev, const std::string& folder, Watch* w) {
                         const std::string file = folder + "/firmware.bin";
                         wjnet_test::write_file(file, std::string(5000, 'f'));
                         const WJNetRemoteUpgradeParam p{file.c_str(), &Watch::upgrade, w, 7};
                         return WJNetStartRemoteUpgrade(dev, &p);
                     },
                     [](DevConnection*, void** h) { WJNetStopRemoteUpgrade(h); }, false});
    return cases;
}

class PrivateStopsOnIoThreads : public NetStartedTest, public testing::WithParamInterface<PrivateCase> {
protected:
    // The service's stop made on io thread io; what it left in the handle,
    // or the handle itself when the stop did not return within the limit
    // (returned false). The watch hears of the stop's return at once.
    void* stop_on(std::size_t io, DevConnection* dev, void* handle, Watch& watch, bool& returned)
    {
        auto done = std::make_shared<std::promise<void*>>();
        std::future<void*> left = done->get_future();
        const PrivateCase& c = GetParam();
        wj::io_service_pool::instance().at(io).post([&c, dev, handle, &watch, done] {
            void* h = handle;
            c.stop(dev, &h);
            if (!h)
                watch.stopped = true;
            done->set_value(h);
        });
        returned = left.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
        return returned ? left.get() : handle;
    }
};

}  // namespace

// Stopped on either io thread while it waits for the connection's login:
// the stop returns with the handle nulled, nothing is called back after it
// and the service's task ends. (The upgrade, which does not wait, is
// stopped once it has ended by itself.)
TEST_P(PrivateStopsOnIoThreads, WhileWaitingForTheLogin)
{
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    for (std::size_t io = 0; io < pool.size(); ++io) {
        SCOPED_TRACE(io);
        wjfake::FakeBinaryDevice fake;
        auto dev = wjnet_test::logged_in_device(fake.port(), "media", 0, false);
        Watch watch;
        watch.quiet = 1;
        void* h = GetParam().start(dev.get(), m_dir.path(), &watch);
        ASSERT_NE(h, nullptr);
        if (!GetParam().waits_for_login) {
            ASSERT_TRUE(wjnet_test::wait_until([&] { return watch.calls.load() > 0; }, wjkit::kEventLimitMs));
            ASSERT_TRUE(wjnet_test::pool_idle());
        }
        bool returned = false;
        void* left = stop_on(io, dev.get(), h, watch, returned);
        ASSERT_TRUE(returned) << GetParam().name << ": the stop on io thread " << io << " hangs";
        EXPECT_EQ(left, nullptr) << GetParam().name << ": the stop on io thread " << io << " was refused";
        if (left)
            GetParam().stop(dev.get(), &left);
        EXPECT_TRUE(wjnet_test::pool_idle()) << GetParam().name << ": a task of the service runs on";
        EXPECT_EQ(watch.after.load(), 0) << GetParam().name << ": a callback after the stop returned";
        EXPECT_EQ(fake.connections(), 0);
    }
}

// Stopped on either io thread while its request waits for the device's
// answer: the stop returns with the handle nulled, the device sees the
// connection end, nothing is called back after the stop and the service's
// task ends.
TEST_P(PrivateStopsOnIoThreads, WhileItsRequestWaitsForTheDevice)
{
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    for (std::size_t io = 0; io < pool.size(); ++io) {
        SCOPED_TRACE(io);
        wjfake::FakeBinaryConfig config;
        config.silent = {GetParam().request};
        wjfake::FakeBinaryDevice fake(config);
        auto dev = wjnet_test::logged_in_device(fake.port());
        Watch watch;
        void* h = GetParam().start(dev.get(), m_dir.path(), &watch);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(fake.wait_messages(1)) << GetParam().name << ": no request";
        EXPECT_EQ(fake.messages().at(0).main, GetParam().request);
        bool returned = false;
        void* left = stop_on(io, dev.get(), h, watch, returned);
        ASSERT_TRUE(returned) << GetParam().name << ": the stop on io thread " << io << " hangs";
        EXPECT_EQ(left, nullptr) << GetParam().name << ": the stop on io thread " << io << " was refused";
        if (left)
            GetParam().stop(dev.get(), &left);
        EXPECT_TRUE(fake.wait_client_closes(1)) << GetParam().name << ": the connection to the device stays";
        EXPECT_TRUE(wjnet_test::pool_idle()) << GetParam().name << ": a task of the service runs on";
        EXPECT_EQ(watch.after.load(), 0) << GetParam().name << ": a callback after the stop returned";
        EXPECT_EQ(fake.errors(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EachService, PrivateStopsOnIoThreads, testing::ValuesIn(private_cases()),
                         [](const testing::TestParamInfo<PrivateCase>& info) { return row_name(info.param.name); });

// The rows of both tables are listed by their names, so the names of the
// tests stay the same from one listing to the next.
TEST(StopsOnIoThreadsRows, AreListedByTheirNames)
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    int rows = 0;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        const std::string suite_name = suite.name();
        if (suite_name != "EachService/StopsOnIoThreads" && suite_name != "EachService/PrivateStopsOnIoThreads")
            continue;
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            const std::string name = test.name();
            ASSERT_NE(test.value_param(), nullptr) << name;
            EXPECT_EQ(std::string(test.value_param()), name.substr(name.rfind('/') + 1)) << suite_name << "." << name;
            ++rows;
        }
    }
    EXPECT_GT(rows, 0);
}

namespace {

// A live preview's stop crossing a start: the first preview's JSON statuses
// tell where its stream client runs; the connection's status callback,
// once the stop's thread says go, starts a preview of the same connection.
struct Crossing {
    DevConnection* dev = nullptr;
    std::mutex mutex;
    std::condition_variable cond;
    int client_io = -1;        // the first preview's stream client's io thread
    bool in_callback = false;  // once: the posted call only
    bool go = false;
    bool started = false;
    void* second = nullptr;

    static void json(const char*, void* user)
    {
        auto* self = static_cast<Crossing*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->client_io < 0)
            self->client_io = this_io_thread();
        self->cond.notify_all();
    }
    static void status(unsigned, void* user)
    {
        auto* self = static_cast<Crossing*>(user);
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            if (self->in_callback)
                return;
            self->in_callback = true;
            self->cond.notify_all();
            self->cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [self] { return self->go; });
        }
        WJNetPreviewParamV1 p;
        std::memset(&p, 0, sizeof(p));
        p.channel = 2;
        p.status_callback = &no_status;
        void* second = WJNetStartPreviewV1(self->dev, &p);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->second = second;
        self->started = true;
        self->cond.notify_all();
    }
    template <class Predicate>
    bool wait(Predicate done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), done);
    }
};

class PreviewStops : public NetStartedTest {};

}  // namespace

// The last subscriber of an HTTP-API preview stopped on the test's thread
// while the connection's callback starts a preview of the same connection,
// on the preview client's io thread and on the other one: neither waits for
// the other. The preview's end (its stream client's end, its key request's)
// waits for the io threads, whose callback waits for the connection's
// previews; so the stop must not hold them meanwhile.
TEST_F(PreviewStops, AStopWhileTheConnectionsCallbackStartsAPreview)
{
    wj_timing().preview_inner_wait_ms = 20;
    wj::io_service_pool& pool = wj::io_service_pool::instance();
    for (std::size_t shift = 0; shift < pool.size(); ++shift) {
        SCOPED_TRACE(shift);
        Crossing crossing;
        InnerDevice device;
        device.dev = wjsvc_test::logged_in_device(device.http.port(), "http", 0, true, &Crossing::status, &crossing,
                                                  true);
        DevConnection* dev = device.dev.get();
        crossing.dev = dev;
        WJNetPreviewParamV1 p;
        std::memset(&p, 0, sizeof(p));
        p.channel = 1;
        p.status_callback = &no_status;  // not through the connection's callback
        p.json_status_callback = &Crossing::json;
        p.user_data = &crossing;
        void* first = WJNetStartPreviewV1(dev, &p);
        ASSERT_NE(first, nullptr);
        auto conn = device.media.accept();
        ASSERT_TRUE(conn && conn->ok());
        wjfake::StreamMessage open;
        ASSERT_TRUE(conn->answer_handshake(open)) << conn->error();
        ASSERT_TRUE(conn->reply_open(open.msg_type(), 200));
        ASSERT_TRUE(crossing.wait([&] { return crossing.client_io >= 0; }));
        const std::size_t io = (static_cast<std::size_t>(crossing.client_io) + shift) % pool.size();
        // The connection's callback holds its io thread until the stop is
        // under way: the stop's thread lets it go on right before it stops
        // the first preview.
        auto stopped = std::async(std::launch::async, [dev, &first, &crossing] {
            if (!crossing.wait([&] { return crossing.in_callback; }))
                return first;
            {
                std::lock_guard<std::mutex> lock(crossing.mutex);
                crossing.go = true;
            }
            crossing.cond.notify_all();
            WJNetStopPreview(dev, &first);
            return first;
        });
        pool.at(io).post([dev, &crossing] { dev->report_service_status(200, &crossing); });
        ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready)
            << "the stop and the callback's start on io thread " << io << " wait for each other";
        EXPECT_EQ(stopped.get(), nullptr);
        ASSERT_TRUE(crossing.wait([&] { return crossing.started; }));
        void* second = crossing.second;
        EXPECT_NE(second, nullptr) << "the callback's start";
        EXPECT_TRUE(wjfake::wait_closed(conn->fd(), wjkit::kEventLimitMs)) << "the first preview's client ends";
        WJNetStopPreview(dev, &second);
        EXPECT_EQ(second, nullptr);
        EXPECT_TRUE(wjnet_test::pool_idle());
    }
}

namespace {

class ReleaseAfterStops : public NetStartedTest {};

// A device that holds the timing's request (it never answers it), and the
// library's device logged in to it.
struct HeldTimings {
    static wjfake::FakeBinaryConfig holding()
    {
        wjfake::FakeBinaryConfig config;
        config.silent = {721};  // the timing's request waits
        return config;
    }
    // Starts a timing into *h and waits for its request, the device's
    // `n`th message.
    void start(std::size_t n, void** h)
    {
        static uint8_t block[8] = {8};
        const WJNetTimingParam p{[](const void*, void*) {}, nullptr, block};
        *h = WJNetStartTiming(dev.get(), &p);
        ASSERT_NE(*h, nullptr);
        ASSERT_TRUE(fake.wait_messages(n));
    }
    // For each io thread in turn, `test(io, h)` with a new timing h, the
    // device's (io + 1)th request; the first fatal failure ends the turns.
    template <typename Test>
    void on_each_io_thread(Test test)
    {
        for (std::size_t io = 0; io < wj::io_service_pool::instance().size(); ++io) {
            SCOPED_TRACE(io);
            void* h = nullptr;
            ASSERT_NO_FATAL_FAILURE(start(io + 1, &h));
            ASSERT_NO_FATAL_FAILURE(test(io, h));
        }
    }

    wjfake::FakeBinaryDevice fake{holding()};
    std::unique_ptr<DevConnection> dev = wjnet_test::logged_in_device(fake.port());
};

// Stops the timing `h` on io thread `io`, that thread allowed to wait where
// `may_wait`: what the stop left of the handle.
std::future<void*> stop_timing_on_io_thread(std::size_t io, void* h, bool may_wait)
{
    auto left = std::make_shared<std::promise<void*>>();
    wj::io_service_pool::instance().at(io).post([h, may_wait, left] {
        const int before = may_wait ? WJNetStopsWaitOnIoThreads(1) : 0;
        void* mine = h;
        WJNetStopTiming(&mine);
        if (may_wait)
            WJNetStopsWaitOnIoThreads(before);
        left->set_value(mine);
    });
    return left->get_future();
}

}  // namespace

// A service stopped on either io thread ends on a worker; the library's
// release waits for that end, and once it has returned nothing of the end
// touches the library any more, so the program may end at once (under
// ThreadSanitizer the end's last signal raced with its condition's
// destruction at the exit).
TEST_F(ReleaseAfterStops, ReturnsOnceTheEndsOfStopsOnIoThreadsAreOver)
{
    HeldTimings device;
    ASSERT_NO_FATAL_FAILURE(device.on_each_io_thread([](std::size_t io, void* h) {
        std::future<void*> stopped = stop_timing_on_io_thread(io, h, false);
        ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
        EXPECT_EQ(stopped.get(), nullptr) << "the stop on io thread " << io << " was refused";
    }));
    WJNetRelease();
    EXPECT_TRUE(device.fake.wait_client_closes(static_cast<int>(wj::io_service_pool::instance().size())))
        << "a stopped timing runs on";
}

// A stop on either io thread whose thread allows it to wait, made while a
// callback of the service is held on another thread: it shuts the
// service's callbacks off and waits for that one, goes once it has
// returned, and the service ends. The service is freed only once that
// thread has let go of it for good (under ThreadSanitizer the leaving
// callback's last signal raced with the service's deletion).
TEST_F(ReleaseAfterStops, AStopAllowedToWaitWaitsForACallbackHeldOnAnotherThread)
{
    HeldTimings device;
    ASSERT_NO_FATAL_FAILURE(device.on_each_io_thread([&device](std::size_t io, void* h) {
        wj::service::callback_gate& gate = static_cast<CTimingConn*>(h)->callbacks();
        std::promise<void> let_go;
        std::promise<bool> inside;
        std::thread holder([&gate, &inside, done = let_go.get_future()]() mutable {
            const wj::service::callback_gate::pass in = gate.enter();
            inside.set_value(static_cast<bool>(in));
            done.wait();
        });
        ASSERT_TRUE(inside.get_future().get());
        std::future<void*> stopped = stop_timing_on_io_thread(io, h, true);
        EXPECT_TRUE(wjnet_test::wait_until([&] { return gate.shut(); }, wjkit::kEventLimitMs))
            << "the stop shuts the callbacks off";
        EXPECT_NE(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
            << "the stop returned while the callback ran";
        let_go.set_value();
        holder.join();
        ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
        EXPECT_EQ(stopped.get(), nullptr);
        EXPECT_TRUE(device.fake.wait_client_closes(static_cast<int>(io) + 1)) << "the timing runs on";
        EXPECT_TRUE(wjnet_test::pool_idle());
    }));
}

namespace {

using Bytes = std::vector<uint8_t>;

// 2026-12-13 23:59:58 UTC.
constexpr uint64_t kBase = 1797206398ull * 1000000ull;
constexpr uint32_t kPayload = 1000;
constexpr uint32_t kFrameBytes = kPayload + 40;

// Frame n of a recording, a key frame first, 40 ms apart.
Bytes frame_no(uint32_t n) { return wjfake::make_frame(n == 0 ? 'I' : 'P', n + 1, kBase + n * 40000ull, kPayload); }

// What a folder holds: each name with its bytes.
using Listing = std::map<std::string, std::string>;

Listing listing_of(const std::string& folder)
{
    Listing out;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                out[e->d_name] = wjnet_test::read_file(folder + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

std::string names_in(const Listing& l)
{
    std::string out;
    for (const auto& entry : l)
        out += entry.first + " (" + std::to_string(entry.second.size()) + " bytes) ";
    return out.empty() ? "nothing" : out;
}

// The frames a download took: its progress statuses (one per frame here),
// or its frame callback (called before a frame is written).
struct Taken {
    wjkit::Recorder<unsigned> frames;
    RecordDetailRsp entry28{};
    DownloadFileInfo file{};
    NewRecordDetailRsp entry48{};
    std::vector<char> names;

    static void plain(unsigned code, unsigned, void* self)
    {
        if (code == 295)
            static_cast<Taken*>(self)->frames.push(code);
    }
    static int frame(const void*, unsigned, void* self)
    {
        static_cast<Taken*>(self)->frames.push(0);
        return 1;
    }
};

// One download export, on the private protocol or on the inner path (an
// HTTP login), writing one recording into path.
struct DownloadRow {
    const char* name;
    bool inner;
    void* (*start)(DevConnection* dev, const std::string& path, Taken& taken);
    void (*stop)(void** handle);
    // Every frame taken has been written once it is counted (else the one
    // counted last may still be on its way to the file).
    bool counted_when_written;
};

void* start_record(DevConnection* dev, const std::string& path, Taken& t)
{
    t.entry28.struct_size = 28;
    t.entry28.begin = wjsvc_test::date_of(kBase);
    t.entry28.end = wjsvc_test::date_of(kBase + 10000000);
    t.entry28.size = 10 * kFrameBytes;  // a progress status for every frame
    std::snprintf(t.file.name, sizeof(t.file.name), "%s", path.c_str());
    const WJNetDownloadRecordParam p{0, &t.entry28, &t.file, &Taken::plain, &t};
    return WJNetStartDownloadRecord(dev, &p);
}

void* start_by_file(DevConnection* dev, const std::string& path, Taken& t)
{
    t.entry48.struct_size = 48;
    t.entry48.begin = wjsvc_test::date_of(kBase);
    t.entry48.end = wjsvc_test::date_of(kBase + 10000000);
    t.entry48.size = 10 * kFrameBytes;
    t.names = wjsvc_test::names_of({path});
    WJNetDownloadByFileParam p = wjsvc_test::by_file(&t.entry48, 1, t.names, nullptr, nullptr);
    p.frame_callback = &Taken::frame;
    p.user = &t;
    return WJNetStartDownloadByFile(dev, &p);
}

void* start_by_time(DevConnection* dev, const std::string& path, Taken& t)
{
    WJNetDownloadByTimeParam p{};
    p.begin = wjsvc_test::date_of(kBase);
    p.end = wjsvc_test::date_of(kBase + 10000000);
    std::snprintf(p.file_name, sizeof(p.file_name), "%s", path.c_str());
    p.end_marks = 1;
    p.frame_callback = &Taken::frame;
    p.user = &t;
    return WJNetStartDownloadByTime(dev, &p);
}

const DownloadRow kDownloadRows[] = {
    {"record", false, &start_record, &WJNetStopDownloadRecord, true},
    {"by file", false, &start_by_file, &WJNetStopDownloadFile, false},
    {"by time", false, &start_by_time, &WJNetStopDownloadFile, false},
    {"inner by file", true, &start_by_file, &WJNetStopDownloadFile, false},
    {"inner by time", true, &start_by_time, &WJNetStopDownloadFile, false},
};

// The device's side of one download: the private protocol's fake device
// or the inner path's media stream.
struct DownloadPeer {
    std::unique_ptr<wjfake::FakeBinaryDevice> binary;
    std::unique_ptr<InnerDevice> inner;
    std::unique_ptr<wjfake::FakeStreamConn> conn;
    std::unique_ptr<DevConnection> dev;

    // The first `first` frames follow the stream's open.
    DownloadPeer(bool on_inner_path, uint32_t first) : m_first(first)
    {
        if (on_inner_path) {
            inner = std::make_unique<InnerDevice>();
            return;
        }
        wjfake::FakeBinaryConfig config;
        // In order after the reply, on the serving thread.
        config.after_reply = [first](const wjfake::BinaryMessage&, wjfake::FakeBinaryDevice& d) {
            for (uint32_t n = 0; n < first; ++n)
                d.send_packets(frame_no(n), n + 1);
        };
        binary = std::make_unique<wjfake::FakeBinaryDevice>(config);
        dev = wjsvc_test::logged_in_device(binary->port());
    }
    DevConnection* device() { return inner ? inner->dev.get() : dev.get(); }
    // The download's stream is open and the first frames are on their way.
    bool opened()
    {
        if (!inner)
            return binary->wait_messages(1);
        conn = inner->media.accept();
        return conn && conn->ok() && conn->open_session(3) && send(0, m_first);
    }
    // Frames from..to-1 sent (false when the download's side has gone).
    bool send(uint32_t from, uint32_t to)
    {
        for (uint32_t n = from; n < to; ++n) {
            const Bytes f = frame_no(n);
            if (!(inner ? conn->send_frame(f) : binary->send_packets(f, n + 1)))
                return false;
        }
        return true;
    }
    // The download's connection has ended.
    bool closed()
    {
        return inner ? wjfake::wait_closed(conn->fd(), wjkit::kEventLimitMs) : binary->wait_client_closes(1);
    }

private:
    uint32_t m_first;
};

class DownloadStops : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        wj_timing().download_progress_ms = 0;
        wj_timing().service_inner_wait_ms = 20;
    }
};

}  // namespace

// A download stopped on either io thread, or on the test's thread, while
// it writes a recording: when the stop returns, the file is finished (set
// aside with its index under its partial name, holding the frames taken),
// and nothing of the folder changes afterwards, though more frames arrive
// and the download's end follows on a worker. Before, a stop on an io
// thread returned with the file still open under its own name, to be put
// aside a moment later.
TEST_F(DownloadStops, LeaveTheirFileFinishedWhenTheyReturn)
{
    const std::size_t threads = wj::io_service_pool::instance().size();
    int run = 0;
    for (const DownloadRow& row : kDownloadRows) {
        for (const char* ext : {".wf", ".avi"}) {
            // Where the stop is made: each io thread, then the test's.
            for (std::size_t where = 0; where <= threads; ++where) {
                const bool on_io = where < threads;
                SCOPED_TRACE(std::string(row.name) + " " + ext + (on_io ? " io " + std::to_string(where) : " test"));
                const std::string folder = m_dir.file("run" + std::to_string(run++));
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                DownloadPeer peer(row.inner, 4);
                Taken taken;
                void* h = row.start(peer.device(), folder + "/x" + ext, taken);
                ASSERT_NE(h, nullptr);
                ASSERT_TRUE(peer.opened());
                ASSERT_TRUE(taken.frames.wait_count(4));

                Listing at_return;
                if (on_io) {
                    // A callback of the download may still be on its way out
                    // on another thread: the stop waits for it.
                    std::promise<void*> left;
                    wj::io_service_pool::instance().at(where).post([&] {
                        const int before = WJNetStopsWaitOnIoThreads(1);
                        void* mine = h;
                        row.stop(&mine);
                        WJNetStopsWaitOnIoThreads(before);
                        at_return = listing_of(folder);
                        left.set_value(mine);
                    });
                    std::future<void*> stopped = left.get_future();
                    ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)),
                              std::future_status::ready);
                    ASSERT_EQ(stopped.get(), nullptr);
                } else {
                    row.stop(&h);
                    ASSERT_EQ(h, nullptr);
                    at_return = listing_of(folder);
                }
                // Frames after the stop, while its connection lasts.
                peer.send(4, 8);
                EXPECT_TRUE(peer.closed());
                EXPECT_TRUE(wjnet_test::pool_idle());

                const std::string partial = std::string("x.partial") + ext;
                const Listing later = listing_of(folder);
                EXPECT_EQ(names_in(later), names_in(at_return)) << "the folder changed after the stop";
                EXPECT_TRUE(later == at_return) << "the file's bytes changed after the stop";
                if (at_return.size() != 1 || at_return.count(partial) != 1) {
                    ADD_FAILURE() << "as the stop returned: " << names_in(at_return);
                    continue;
                }
                const std::vector<Bytes> back = wjsvc_test::read_back(folder + "/" + partial);
                const std::size_t least = row.counted_when_written ? 4 : 3;
                EXPECT_GE(back.size(), least) << "the frames taken, read back through the index";
                EXPECT_LE(back.size(), 4u) << "no frame after the stop";
                for (std::size_t i = 0; i < back.size(); ++i)
                    EXPECT_EQ(back[i], frame_no(static_cast<uint32_t>(i))) << "frame " << i;
            }
        }
    }
}
