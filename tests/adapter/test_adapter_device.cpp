// The adapter's device half against the fake devices: connection events
// and their status mapping, the failed start, alarms, device snapshots and
// log queries, a live preview drawn into a widget on the virtual display,
// recordings downloaded and read back, the device search with its context,
// the remote-test registry, the ID-lookup reply, pictures to files, the
// text helpers and the system record play.
//
// The network library is linked statically here, so the test reaches its
// search seam and shortens its timings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AdapterHarness.h"
#include "DeviceHarness.h"
#include "AnnexB.h"
#include "BinaryScript.h"
#include "search/DevSearchConfig.h"
#include "FakeBinaryDevice.h"
#include "FakePlaybackDevice.h"
#include "FakeRouter.h"
#include "FakeSearchDevices.h"
#include "FakeStreamDevice.h"
#include "FileSizeLimit.h"
#include "FrameBuilder.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "playback/DevRecordPlay.h"
#include "service/DevDownloadRecord.h"
#include "service/DevDualtalk.h"
#include "servicekit/CallbackGate.h"
#include "upgrade/DevRemoteUpgrade.h"
#include "NetTestUtil.h"
#include "QWJAdapterCallbacks.h"
#include "QWJWin.h"
#include "QWJwinFactory.h"
#include "ServiceTestUtil.h"
#include "TestUtil.h"
#include "WJFrame.h"
#include "WJTiming.h"
#include "sl_task.h"
// After Qt: the X headers define names Qt uses.
#include "ScreenPixel.h"

namespace {

using namespace wjadapter;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;
using Bytes = std::vector<uint8_t>;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Runs at the end of its scope, also when an assertion returns early: a
// stream or thread is stopped before what it uses goes (run() may come
// earlier; it is run again, so it must do nothing the second time).
struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
};

// A connection through the adapter to a Device whose services' connections
// go to `services_port` (0: its binary service fake), stopped at the end of
// its scope (also when an assertion returns early) before what its
// callbacks use goes.
struct Session {
    explicit Session(uint16_t services_port = 0) { device.services_port = services_port; }
    ~Session()
    {
        if (handle)
            QWJAdapterConnectionStop(handle);
    }
    Device device;
    EventLog log;
    int ctx = 0;
    void* handle = nullptr;
};

class AdapterDevice : public DeviceTest {
protected:
    // A logged-in connection handle: event 1000 with status 101 seen.
    void* Connect(Device& device, EventLog& log, void* context) { return device.Connect(log, context); }
    bool Open(Session& session)
    {
        session.handle = Connect(session.device, session.log, &session.ctx);
        return session.handle != nullptr;
    }

    wjkit::TempDir m_dir;
};

TEST_F(AdapterDevice, ConnectionStatusesBecomeTheirEvents)
{
    Device device;
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);
    for (const Received& e : log.events)
        EXPECT_EQ(e.context, &ctx);

    LoginRsp info;
    EXPECT_EQ(QWJAdapterGetDevInfo(handle, &info, sizeof(info)), 0);
    EXPECT_EQ(info.data[6], 0x4A) << "the login reply's body";
    EXPECT_EQ(QWJAdapterGetDevInfo(handle, nullptr, 0), 1);

    // The mapping, both for the connection's own statuses and for a
    // stream's, which come with the stream's record.
    QWJWin* adapter = AdapterOf(handle);
    _WJ_PREVIEW_ stream{};
    stream.adapter = adapter;
    const struct {
        unsigned status;
        int type;  // 0: dropped
    } rows[] = {{0, QWJ_EVENT_CONNECTION},  {105, QWJ_EVENT_CONNECTION}, {109, QWJ_EVENT_CONNECTION},
                {110, 0},                   {199, 0},                    {200, QWJ_EVENT_PREVIEW},
                {204, QWJ_EVENT_PREVIEW},   {207, QWJ_EVENT_PREVIEW},    {208, 0},
                {300, 0},                   {303, QWJ_EVENT_PLAYBACK},   {306, QWJ_EVENT_PLAYBACK},
                {307, QWJ_EVENT_PLAYBACK},  {309, 0},                    {0xFFFFFFFFu, 0}};
    for (const bool from_stream : {false, true}) {
        for (const auto& r : rows) {
            log.events.clear();
            if (from_stream)
                StreamStatusCallback(r.status, &stream);
            else
                ConnectionCallback(r.status, adapter);
            PostMarker(&log);
            ASSERT_TRUE(WaitMarker(log));
            ASSERT_EQ(log.events.size(), r.type ? 2u : 1u) << r.status << " stream " << from_stream;
            if (r.type) {
                EXPECT_EQ(log.events[0].type, r.type) << r.status;
                EXPECT_EQ(log.events[0].status, static_cast<int>(r.status));
                EXPECT_EQ(log.events[0].context, &ctx);
            }
        }
    }
    // A record without an adapter (local plays) and a null one are ignored.
    _WJ_PREVIEW_ local{};
    StreamStatusCallback(105, &local);
    StreamStatusCallback(105, nullptr);
    ConnectionCallback(105, nullptr);

    QWJAdapterConnectionStop(handle);
}

TEST_F(AdapterDevice, AFailedConnectionStartLeavesNothing)
{
    EventLog log;
    QWJNetConnectionParam p{};
    p.address = nullptr;  // the network library refuses the block
    p.user = "admin";
    p.password = "secret";
    p.receiver = &log;
    EXPECT_EQ(QWJAdapterConnectionStart(0, &p), nullptr);
    EXPECT_EQ(QWJAdapterConnectionStart(1, &p), nullptr);
    EXPECT_EQ(QWJAdapterConnectionStart(0, nullptr), nullptr);
    QWJNetConnectionParamEx ex{};
    ex.address = "127.0.0.1";
    ex.user = "admin";
    ex.password = "secret";
    ex.login_type = 1;  // by device ID, without a lookup server
    EXPECT_EQ(QWJAdapterConnectionStartEx(0, &ex), nullptr);
    // Calls on no connection fail their guards.
    LoginRsp info;
    EXPECT_EQ(QWJAdapterGetDevInfo(nullptr, &info, sizeof(info)), 1);
    QWJNetDevCaptureParam capture{};
    EXPECT_EQ(QWJAdapterCapture(nullptr, &capture, 0, 0), 1);
    EXPECT_EQ(QWJAdapterGetRemoteTestNotify(nullptr, &log, &log, 1), 0);
    QWJAdapterConnectionStop(nullptr);
    // Nothing was posted (a failed start reports nothing).
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    EXPECT_EQ(log.events.size(), 1u);
}

TEST_F(AdapterDevice, AlarmsAndAnalysisAlarms)
{
    Device device;
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);
    log.events.clear();
    const std::string data = "alarm body";
    for (const unsigned short type : {566, 567, 568, 113})
        AlarmRptCallback(type, data.data(), static_cast<unsigned>(data.size()), AdapterOf(handle));
    AlarmRptCallback(1, data.data(), 4, nullptr);
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    ASSERT_EQ(log.events.size(), 5u);
    const int want[] = {QWJ_EVENT_ANALYSIS, QWJ_EVENT_ALARM, QWJ_EVENT_ANALYSIS, QWJ_EVENT_ALARM};
    const int types[] = {566, 567, 568, 113};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log.events[i].type, want[i]);
        EXPECT_EQ(log.events[i].status, types[i]);
        EXPECT_EQ(log.events[i].context, &ctx);
        EXPECT_EQ(log.events[i].data, data);
    }
    // The subscription has no effect and sends nothing.
    const int before = device.router.connections();
    QWJAdapterAlarmSubscribe(handle, 0x1FF);
    QWJAdapterAlarmSubscribe(nullptr, 1);
    EXPECT_EQ(device.router.connections(), before);
    QWJAdapterConnectionStop(handle);
}

TEST_F(AdapterDevice, DeviceSnapshotAndLogQueryGoToTheDevice)
{
    Device device;
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);

    // Snapshot (type 0): the picture the device sends is the file.
    const Bytes picture = wjnet_test::random_bytes(200000, 3);
    QWJNetDevCaptureParam capture{};
    capture.channel = 2;
    const std::string path = m_dir.file("device.jpg");
    std::strncpy(capture.path, path.c_str(), sizeof(capture.path) - 1);
    auto shot = std::async(std::launch::async, [&] { return QWJAdapterCapture(handle, &capture, 0, 0); });
    ASSERT_TRUE(device.service.wait_messages(1));
    const BinaryMessage m = device.service.messages()[0];
    EXPECT_EQ(m.main, kCmdCapture);
    device.service.send_message(kCmdCapture, 0, 0, le32(static_cast<uint32_t>(picture.size())), m.seq);
    device.service.send_raw(picture);
    EXPECT_EQ(shot.get(), 0);
    EXPECT_EQ(wjnet_test::read_file(path), std::string(picture.begin(), picture.end()));

    // A refused snapshot is a failure and writes nothing.
    const std::string refused_path = m_dir.file("refused.jpg");
    std::strncpy(capture.path, refused_path.c_str(), sizeof(capture.path) - 1);
    auto refused = std::async(std::launch::async, [&] { return QWJAdapterCapture(handle, &capture, 0, 0); });
    ASSERT_TRUE(device.service.wait_messages(2));
    device.service.send_message(kCmdCapture, 0, 5, le32(0), device.service.messages()[1].seq);
    EXPECT_EQ(refused.get(), 1);
    EXPECT_FALSE(wjnet_test::file_exists(refused_path));

    // Log query: event 1017 at the request's receiver, carrying it as context.
    EventLog logs;
    Bytes query(20, 7);
    const QWJNetQueryLogParam lp{query.data(), nullptr, &logs};
    const std::string text = "2026-12-14 07:00:00 power on\n";
    auto sent = std::async(std::launch::async, [&] { return QWJAdapterQueryLog(handle, &lp); });
    ASSERT_TRUE(device.service.wait_messages(3));
    const BinaryMessage q = device.service.messages()[2];
    EXPECT_EQ(q.main, kCmdQueryLog);
    device.service.send_message(kCmdQueryLog, 0, 0, Bytes(text.begin(), text.end()), q.seq);
    EXPECT_EQ(sent.get(), 1);
    ASSERT_TRUE(WaitUntil([&] { return logs.Count(QWJ_EVENT_QUERY_LOG) == 1; }));
    EXPECT_EQ(logs.events[0].data, text);
    EXPECT_EQ(logs.events[0].context, &logs);
    EXPECT_EQ(QWJAdapterQueryLog(handle, nullptr), 0);

    QWJAdapterConnectionStop(handle);
    EXPECT_EQ(device.service.errors(), 0);
}

// A firmware upgrade: its codes reach the upgrade receiver as events 1007
// with the upgrade's context; a file whose check value does not fit is
// refused (393) before anything is sent, and the stop clears the handle.
TEST_F(AdapterDevice, UpgradeCodesComeToTheUpgradeReceiver)
{
    Device device;
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);

    // A sectioned file (type 3) of nothing but a head whose check value is wrong.
    const std::string path = m_dir.file("firmware.bin");
    {
        std::ofstream out(path, std::ios::binary);
        const std::string head(300, '\x5a');
        out << head;
    }
    EventLog upgrades;
    int upgrade_ctx = 0;
    const QWJNetRemoteUpgradeParam p{path.c_str(), 3, &upgrade_ctx, &upgrades};
    EXPECT_EQ(QWJAdapterStartRemoteUpgrade(nullptr, &p), nullptr);
    EXPECT_EQ(QWJAdapterStartRemoteUpgrade(handle, nullptr), nullptr);
    void* upgrade = QWJAdapterStartRemoteUpgrade(handle, &p);
    ASSERT_NE(upgrade, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return upgrades.Count(QWJ_EVENT_UPGRADE) > 0; }));
    QWJAdapterStopRemoteUpgrade(handle, &upgrade);
    EXPECT_EQ(upgrade, nullptr);
    const auto& e = upgrades.events[0];
    EXPECT_EQ(e.status, 393);
    EXPECT_EQ(e.second, -1);
    EXPECT_EQ(e.context, &upgrade_ctx);
    EXPECT_EQ(log.Count(QWJ_EVENT_UPGRADE), 0u);
    EXPECT_TRUE(device.service.messages().empty());
    QWJAdapterStopRemoteUpgrade(handle, &upgrade);  // a cleared handle does nothing

    QWJAdapterConnectionStop(handle);
}

// Two upgrades on one handle: each reports to its own receiver with its own
// context, also when the first reports after the second has started
// (before, the second's receiver took the first's reports).
TEST_F(AdapterDevice, EveryUpgradeReportsToItsOwnReceiver)
{
    wjfake::FakeBinaryConfig silent;
    silent.silent = {5140};  // the camera upgrade's request waits for the test
    wjfake::FakeBinaryDevice upgrades_device(silent);
    Session session(upgrades_device.port());
    ASSERT_TRUE(Open(session));
    const std::string camera_file = m_dir.file("camera.bin");
    const std::string bad_file = m_dir.file("bad.bin");
    {
        std::ofstream(camera_file, std::ios::binary) << std::string(5000, '\x11');
        std::ofstream(bad_file, std::ios::binary) << std::string(300, '\x5a');
    }
    EventLog first_log, second_log;
    int first_ctx = 0, second_ctx = 0;
    const QWJNetRemoteUpgradeParam first_param{camera_file.c_str(), 4, &first_ctx, &first_log};
    void* first = QWJAdapterStartRemoteUpgrade(session.handle, &first_param);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(upgrades_device.wait_messages(1));
    // The second (a sectioned file whose check value is wrong) ends at once.
    const QWJNetRemoteUpgradeParam second_param{bad_file.c_str(), 3, &second_ctx, &second_log};
    void* second = QWJAdapterStartRemoteUpgrade(session.handle, &second_param);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return second_log.Count(QWJ_EVENT_UPGRADE, 393) == 1; }));
    // Now the device refuses the first: an upgrade already runs (396).
    const BinaryMessage request = upgrades_device.messages()[0];
    EXPECT_EQ(request.main, 5140);
    ASSERT_TRUE(upgrades_device.send_message(5140, 0, 60, {}, request.seq));
    ASSERT_TRUE(WaitUntil([&] { return first_log.Count(QWJ_EVENT_UPGRADE, 396) == 1; }));
    QWJAdapterStopRemoteUpgrade(session.handle, &first);
    QWJAdapterStopRemoteUpgrade(session.handle, &second);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    PostMarker(&first_log);
    PostMarker(&second_log);
    ASSERT_TRUE(WaitMarker(first_log));
    ASSERT_TRUE(WaitMarker(second_log));
    for (const Received& e : first_log.events)
        if (e.type == QWJ_EVENT_UPGRADE)
            EXPECT_EQ(e.context, &first_ctx);
    for (const Received& e : second_log.events)
        if (e.type == QWJ_EVENT_UPGRADE)
            EXPECT_EQ(e.context, &second_ctx);
    EXPECT_EQ(second_log.Count(QWJ_EVENT_UPGRADE, 396), 0u) << "the first's verdict at the second's receiver";
    EXPECT_EQ(session.log.Count(QWJ_EVENT_UPGRADE), 0u);
}

// An upgrade stopped through the adapter on an io thread whose network stop
// finds no worker for its end at first: the adapter keeps the upgrade's
// record until the stop goes, so the upgrade ends (the device sees its
// connection close) and nothing reaches the record afterwards.
TEST_F(AdapterDevice, AStopRefusedOnAnIoThreadKeepsTheRecordUntilItGoes)
{
    wjfake::FakeBinaryConfig silent;
    silent.silent = {730};  // the stream upgrade's request waits
    wjfake::FakeBinaryDevice upgrades_device(silent);
    Session session(upgrades_device.port());
    ASSERT_TRUE(Open(session));
    const std::string file = m_dir.file("stream.bin");
    std::ofstream(file, std::ios::binary) << std::string(5000, '\x22');
    EventLog upgrade_log;
    int upgrade_ctx = 0;
    const QWJNetRemoteUpgradeParam param{file.c_str(), 7, &upgrade_ctx, &upgrade_log};
    void* upgrade = QWJAdapterStartRemoteUpgrade(session.handle, &param);
    ASSERT_NE(upgrade, nullptr);
    ASSERT_TRUE(upgrades_device.wait_messages(1));
    EXPECT_EQ(upgrades_device.messages()[0].main, 730);
    std::promise<void*> left;
    void* handle = session.handle;
    wj::io_service_pool::instance().at(0).post([handle, &upgrade, &left] {
        sl_task_fail_next(1);
        QWJAdapterStopRemoteUpgrade(handle, &upgrade);
        left.set_value(upgrade);
    });
    std::future<void*> stopped = left.get_future();
    ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), nullptr);
    EXPECT_TRUE(upgrades_device.wait_client_closes(1)) << "the upgrade runs on";
    EXPECT_TRUE(wjnet_test::pool_idle());
    PostMarker(&upgrade_log);
    ASSERT_TRUE(WaitMarker(upgrade_log));
    EXPECT_EQ(upgrade_log.Count(QWJ_EVENT_UPGRADE), 0u);
}

namespace {

// One of the adapter's device streams, stopped on an io thread while its
// request waits for the device: how it starts on a session and is stopped,
// and the door its callbacks pass (none for a preview, whose deliveries
// are not held here).
struct HeldStopRow {
    const char* name;
    uint16_t request;  // left unanswered by the device
    std::function<void*(void* handle, const std::string& folder, EventLog* log)> start;
    std::function<wj::service::callback_gate*(void* record)> gate;
    std::function<void(void* handle, void* record)> stop;
};

std::vector<HeldStopRow> HeldStopRows()
{
    std::vector<HeldStopRow> rows;
    rows.push_back({"download", 131,
                    [](void* handle, const std::string& folder, EventLog* log) -> void* {
                        static RecordDetailRsp entry{};
                        entry.struct_size = 28;
                        static DownloadFileInfo file{};
                        std::snprintf(file.name, sizeof(file.name), "%s/held.wf", folder.c_str());
                        const QWJNetDownloadRecordParam p{1, &entry, &file, nullptr, log};
                        return QWJAdapterStartDownloadRecord(handle, &p);
                    },
                    [](void* record) {
                        return &static_cast<DevDownloadRecord*>(static_cast<_WJ_DOWNLOAD_*>(record)->net_handle)
                                    ->callbacks();
                    },
                    [](void* handle, void* record) {
                        QWJAdapterStopDownloadRecord(handle, static_cast<_WJ_DOWNLOAD_*>(record));
                    }});
    rows.push_back({"playback", 121,
                    [](void* handle, const std::string&, EventLog* log) -> void* {
                        QWJNetRecordPlayParam p{};
                        p.channel = 1;
                        p.begin = DateTime{2026, 3, 4, 10, 0, 0, 0};
                        p.end = DateTime{2026, 3, 4, 11, 0, 0, 0};
                        p.receiver = log;
                        const PlayPreviewParam display{nullptr, nullptr, 0};
                        return QWJAdapterStartNetRecordPlay(handle, &p, &display);
                    },
                    [](void* record) {
                        return &static_cast<DevRecordPlay*>(static_cast<_WJ_PREVIEW_*>(record)->net_handle)
                                    ->callbacks();
                    },
                    [](void* handle, void* record) {
                        QWJAdapterStopNetRecordPlay(handle, static_cast<_WJ_PREVIEW_*>(record), 0);
                    }});
    rows.push_back({"talk", 141,
                    [](void* handle, const std::string&, EventLog* log) -> void* {
                        const QWJUserParam user{log, nullptr};
                        return QWJAdapterStartDualtalk(handle, &user);
                    },
                    [](void* record) {
                        return &static_cast<DevDualtalk*>(static_cast<_WJ_DUALTALk_*>(record)->net_handle)
                                    ->callbacks();
                    },
                    [](void* handle, void* record) {
                        QWJAdapterStopDualtalk(handle, static_cast<_WJ_DUALTALk_*>(record));
                    }});
    rows.push_back({"upgrade", 730,
                    [](void* handle, const std::string& folder, EventLog* log) -> void* {
                        const std::string file = folder + "/stream.bin";
                        std::ofstream(file, std::ios::binary) << std::string(5000, '\x22');
                        const QWJNetRemoteUpgradeParam p{file.c_str(), 7, nullptr, log};
                        return QWJAdapterStartRemoteUpgrade(handle, &p);
                    },
                    [](void* record) {
                        return &static_cast<DevRemoteUpgrade*>(static_cast<_WJ_UPGRADE_*>(record)->net_handle)
                                    ->callbacks();
                    },
                    [](void* handle, void* record) { QWJAdapterStopRemoteUpgrade(handle, &record); }});
    rows.push_back({"preview", 71,
                    [](void* handle, const std::string&, EventLog* log) -> void* {
                        QWJNetPreviewParam p{};
                        p.channel = 1;
                        p.receiver = log;
                        p.cushion_level = 9;
                        const PlayPreviewParam display{nullptr, nullptr, 0};
                        return QWJAdapterStartPreview(handle, &p, &display);
                    },
                    [](void*) -> wj::service::callback_gate* { return nullptr; },
                    [](void* handle, void* record) {
                        QWJAdapterStopPreview(handle, static_cast<_WJ_PREVIEW_*>(record));
                    }});
    return rows;
}

// The network library's log lines go to a file of the test while it lives.
class NetLogFile {
public:
    explicit NetLogFile(const std::string& path) : m_path(path) { net_log_replace_file(std::fopen(path.c_str(), "w")); }
    ~NetLogFile() { net_log_replace_file(nullptr); }
    // Lines holding text.
    size_t Count(const std::string& text) const
    {
        std::ifstream in(m_path);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    std::string m_path;
};

long long ThreadCpuMicroseconds()
{
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

}  // namespace

// A device stream stopped through the adapter on an io thread while no
// worker can be had for its end and one of its callbacks is held on
// another thread (each for a tenth of a second): the stop waits for both
// and goes, with the handle's record freed; it says once in the network
// log that it waits, and its thread spends next to no time on it
// meanwhile; the stream ends (the device sees its connection close) and
// nothing reaches the record afterwards. Before, the stop was made again
// at full speed until it went, logging its refusal each time.
TEST_F(AdapterDevice, AStopOnAnIoThreadWaitsForAWorkerAndAHeldCallbackWithoutSpinning)
{
    ASSERT_TRUE(wjkit::UseTestSoundServer()) << "the test command starts the sound server";
    constexpr auto kHeld = std::chrono::milliseconds(100);  // how long each cause lasts
    wj_timing().stop_worker_retry_ms = 10;
    for (const HeldStopRow& row : HeldStopRows()) {
        SCOPED_TRACE(row.name);
        wjfake::FakeBinaryConfig silent;
        silent.silent = {row.request};
        wjfake::FakeBinaryDevice device(silent);
        Session session(device.port());
        ASSERT_TRUE(Open(session));
        EventLog stream_log;
        void* record = row.start(session.handle, m_dir.path(), &stream_log);
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(device.wait_messages(1));
        EXPECT_EQ(device.messages()[0].main, row.request);
        PostMarker(&stream_log);
        ASSERT_TRUE(WaitMarker(stream_log));
        const size_t before = stream_log.events.size();
        NetLogFile lines(m_dir.file(std::string(row.name) + ".log"));

        // A callback of the stream under way on another thread, until let go.
        wj::service::callback_gate* gate = row.gate(record);
        std::promise<void> let_go;
        std::promise<bool> inside;
        std::thread holder;
        if (gate) {
            holder = std::thread([gate, &inside, done = let_go.get_future()]() mutable {
                const wj::service::callback_gate::pass in = gate->enter();
                inside.set_value(static_cast<bool>(in));
                done.wait();
            });
            ASSERT_TRUE(inside.get_future().get());
        }
        AtExit release{[&] {
            sl_task_fail_reset();
            if (holder.joinable()) {
                let_go.set_value();
                holder.join();
            }
        }};
        sl_task_fail_next(std::numeric_limits<int>::max());

        struct Spent {
            long long cpu_us;
            long long wall_us;
        };
        std::promise<Spent> spent;
        void* handle = session.handle;
        wj::io_service_pool::instance().at(0).post([&row, handle, record, &spent] {
            const auto wall = std::chrono::steady_clock::now();
            const long long cpu = ThreadCpuMicroseconds();
            row.stop(handle, record);
            spent.set_value({ThreadCpuMicroseconds() - cpu,
                             std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - wall)
                                 .count()});
        });
        std::future<Spent> stopped = spent.get_future();
        // The stop has met the want of a worker; it lasts a while longer.
        EXPECT_TRUE(WaitUntil([&] { return lines.Count("a stop on an io thread") > 0; }));
        std::this_thread::sleep_for(kHeld);
        sl_task_fail_reset();
        if (gate) {
            // The stop has shut the callbacks off and waits for the one
            // under way (or has given up, which is counted below).
            EXPECT_TRUE(WaitUntil([&] { return gate->shut() || lines.Count("refused") > 1; }));
            std::this_thread::sleep_for(kHeld);
        }
        release.run();
        ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
        const Spent s = stopped.get();
        EXPECT_EQ(lines.Count("a stop on an io thread"), 1u) << "said once";
        EXPECT_EQ(lines.Count("refused"), 0u);
        EXPECT_LT(s.cpu_us * 4, s.wall_us) << "the stop's thread was busy " << s.cpu_us << " of " << s.wall_us
                                           << " microseconds";
        EXPECT_TRUE(device.wait_client_closes(1)) << "the stream runs on";
        EXPECT_TRUE(wjnet_test::pool_idle());
        PostMarker(&stream_log);
        ASSERT_TRUE(WaitMarker(stream_log, 2));
        EXPECT_EQ(stream_log.events.size(), before + 1) << "nothing but the marker after the stop";
    }
}

// The synchronous requests go over the login's own connection.
TEST_F(AdapterDevice, RecordSearchResultsArriveOnTheReceiversThreadBeforeTheCallReturns)
{
    BinaryScript script;  // outlives the fake that calls it
    Device device;
    device.login.set_responder(script.responder());
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);

    Bytes records;
    for (int r = 0; r < 3; ++r) {
        Bytes rec(28, static_cast<uint8_t>(0x40 + r));
        const Bytes size = le32(28);
        std::copy(size.begin(), size.end(), rec.begin());
        records.insert(records.end(), rec.begin(), rec.end());
    }
    script.set(111, {{-1, -1, 0, records}});
    EventLog results;
    QWJNetQueryRecordParam q{};
    q.kind = 101;
    q.context = &ctx;
    q.receiver = &results;
    EXPECT_EQ(QWJAdapterQueryRecord(handle, &q, 1), 1) << "flag 1 sends nothing";
    ASSERT_EQ(QWJAdapterQueryRecord(handle, &q, 0), 0);
    // Delivered already, without a pass of the event loop: three records,
    // then the end without data.
    ASSERT_EQ(results.events.size(), 4u);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(results.events[r].type, QWJ_EVENT_RECORD_DETAIL);
        EXPECT_EQ(results.events[r].context, &ctx);
        EXPECT_EQ(results.events[r].data, std::string(records.begin() + 28 * r, records.begin() + 28 * (r + 1)));
    }
    EXPECT_EQ(results.events[3].data, "");
    // Day outlines of 12 bytes; a refusal is a failure.
    Bytes day(12, 9);
    const Bytes size = le32(12);
    std::copy(size.begin(), size.end(), day.begin());
    script.set(111, {{-1, -1, 0, day}});
    results.events.clear();
    q.kind = 102;
    ASSERT_EQ(QWJAdapterQueryRecord(handle, &q, 0), 0);
    ASSERT_EQ(results.events.size(), 2u);
    EXPECT_EQ(results.events[0].type, QWJ_EVENT_RECORD_DAY);
    EXPECT_EQ(results.events[0].data, std::string(day.begin(), day.end()));
    script.set(111, {{-1, -1, 7, {}}});
    results.events.clear();
    EXPECT_EQ(QWJAdapterQueryRecord(handle, &q, 0), 1);
    EXPECT_TRUE(results.events.empty());
    // Nothing further is posted later.
    PostMarker(&results);
    ASSERT_TRUE(WaitMarker(results));
    EXPECT_EQ(results.events.size(), 1u);
    QWJAdapterConnectionStop(handle);
}

TEST_F(AdapterDevice, ARemoteTestDeliversOneResultToItsLatestRegistration)
{
    BinaryScript script;  // outlives the fake that calls it
    Device device;
    device.login.set_responder(script.responder());
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);
    constexpr int kType = 500;
    const std::string answer = "test result";
    script.set(kType, {});  // silent until the test answers itself

    EventLog first, second;
    int c1 = 1, c2 = 2;
    const char data[] = "ping";
    QWJNetRemoteTestParam t{};
    t.type = kType;
    t.data = data;
    t.length = sizeof(data);
    t.context = &c1;
    t.receiver = &first;
    EXPECT_EQ(QWJAdapterGetRemoteTestNotify(handle, &c1, &first, kType), 0) << "never started";
    ASSERT_EQ(QWJAdapterRemoteTest(handle, &t), 0);
    t.context = &c2;
    t.receiver = &second;
    ASSERT_EQ(QWJAdapterRemoteTest(handle, &t), 0);  // only this registration stays
    ASSERT_TRUE(device.login.wait_messages(2));
    // Two answers: one event, for the second registration.
    QWJWin* adapter = AdapterOf(handle);
    for (int i = 0; i < 2; ++i)
        RemoteTestCallback(kType, answer.data(), static_cast<unsigned>(answer.size()), adapter);
    PostMarker(&first);
    PostMarker(&second);
    ASSERT_TRUE(WaitMarker(first));
    ASSERT_TRUE(WaitMarker(second));
    EXPECT_EQ(first.Count(QWJ_EVENT_REMOTE_TEST), 0u);
    ASSERT_EQ(second.Count(QWJ_EVENT_REMOTE_TEST), 1u);
    EXPECT_EQ(second.events[0].status, kType);
    EXPECT_EQ(second.events[0].data, answer);
    EXPECT_EQ(second.events[0].context, &c2);

    // A stopped test swallows its result; re-armed, it delivers it.
    ASSERT_EQ(QWJAdapterRemoteTest(handle, &t), 0);
    QWJAdapterRemoteTestStop(handle, kType);
    EXPECT_EQ(QWJAdapterGetRemoteTestNotify(handle, &c1, &first, kType), 1);
    EXPECT_EQ(QWJAdapterGetRemoteTestNotify(handle, &c2, &second, kType), 0) << "already armed";
    EXPECT_EQ(QWJAdapterGetRemoteTestNotify(handle, &c1, nullptr, kType), 0);
    RemoteTestCallback(kType, answer.data(), 4, adapter);
    PostMarker(&first);
    ASSERT_TRUE(WaitMarker(first, 2));
    ASSERT_EQ(first.Count(QWJ_EVENT_REMOTE_TEST), 1u);
    EXPECT_EQ(first.events[1].context, &c1);
    EXPECT_EQ(first.events[1].data, "test");
    // Each start went to the device as the test's own request with its data.
    auto tests_sent = [&] {
        const auto all = device.login.messages();
        return std::count_if(all.begin(), all.end(), [&](const BinaryMessage& m) {
            return m.main == kType && m.body == Bytes(data, data + sizeof(data));
        });
    };
    EXPECT_TRUE(WaitUntil([&] { return tests_sent() == 3; }));
    QWJAdapterConnectionStop(handle);
}

namespace {

// A remote playback through the adapter that is neither shown nor started:
// the frames the device sends fill its play instance, whose refusal then
// reaches the device as "full" (122/122), so the device sees every frame
// delivered.
struct RecordPlayOf {
    RecordPlayOf(void* adapter_handle, EventLog* receiver, void* context) : handle(adapter_handle)
    {
        const QWJNetRecordPlayParam p = Param(receiver, context);
        const PlayPreviewParam display{nullptr, nullptr, 0};
        record = QWJAdapterStartNetRecordPlay(handle, &p, &display);
    }
    // An hour of channel 1.
    static QWJNetRecordPlayParam Param(EventLog* receiver, void* context)
    {
        QWJNetRecordPlayParam p{};
        p.channel = 1;
        p.record_type = 0x0f;
        p.begin = DateTime{2026, 3, 4, 10, 0, 0, 0};
        p.end = DateTime{2026, 3, 4, 11, 0, 0, 0};
        p.context = context;
        p.receiver = receiver;
        return p;
    }
    ~RecordPlayOf()
    {
        if (record)
            QWJAdapterStopNetRecordPlay(handle, record, 0);
    }
    // Frames until the device hears "full" (true), at most 1000.
    static bool FillUntilFull(wjfake::FakePlaybackDevice& playback, uint32_t first)
    {
        const std::size_t fulls = playback.count(122, 122);
        for (uint32_t sent = 0; sent < 1000 && playback.count(122, 122) == fulls; ++sent) {
            wjfake::StreamFrameSpec f;
            f.type = sent == 0 ? 'I' : 'P';
            f.number = first + sent;
            f.time_us = 1000000;
            f.width = 320;
            f.height = 240;
            f.payload.assign(64, static_cast<uint8_t>(sent));
            if (!playback.current()->send_frame(wjfake::make_stream_frame(f), first + sent))
                return false;
            if (sent >= 200)
                playback.wait_count(122, 122, fulls + 1, 50);
        }
        return playback.wait_count(122, 122, fulls + 1);
    }
    void* handle;
    _WJ_PREVIEW_* record = nullptr;
};

// A connection whose services go to a fake recorder that confirms nothing
// by itself, and one remote playback on it whose events (with ctx) go to
// plays; stopped in the order playback, connection, recorder.
struct PlaybackSession {
    wjfake::FakePlaybackDevice playback;
    Session session{playback.port()};
    EventLog plays;
    int ctx = 0;
    std::unique_ptr<RecordPlayOf> play;

    // Logged in, started and its first request for more read by the device.
    bool Start(const std::function<bool(Session&)>& open)
    {
        playback.set_confirm(false);
        if (!open(session))
            return false;
        play = std::make_unique<RecordPlayOf>(session.handle, &plays, &ctx);
        return play->record && playback.wait_count(122, 121, 1);
    }
    ~PlaybackSession() { play.reset(); }
};

}  // namespace

// A remote playback whose play instance is not started fills its queue: the
// adapter refuses frames, the device hears "full"; once the instance plays
// and drains, its message 1 asks the device for more. No context is given,
// so no play event is posted: the flow control needs none.
TEST_F(AdapterDevice, RemotePlaybackPausedByBackPressureAndResumedByMessageOne)
{
    wjfake::FakePlaybackDevice playback;
    playback.set_confirm(false);
    Device device;
    device.services_port = playback.port();
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);

    EventLog plays;
    const QWJNetRecordPlayParam p = RecordPlayOf::Param(&plays, nullptr);
    const PlayPreviewParam display{nullptr, nullptr, 0};  // not shown, not started
    EXPECT_EQ(QWJAdapterStartNetRecordPlay(handle, &p, nullptr), nullptr);
    _WJ_PREVIEW_* record = QWJAdapterStartNetRecordPlay(handle, &p, &display);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->adapter, AdapterOf(handle));
    ASSERT_TRUE(playback.wait_count(122, 121, 1)) << "the first request for data";
    const size_t asked = playback.count(122, 121);

    // Frames until the device hears "full" (all at one instant: played
    // without waiting once started).
    ASSERT_TRUE(RecordPlayOf::FillUntilFull(playback, 1)) << "refused";
    EXPECT_EQ(playback.count(122, 121), asked) << "no more is asked while full";

    // Playing drains the queue: message 1 asks the device for more.
    WJPlayStartPlay(record->play);
    ASSERT_TRUE(playback.wait_count(122, 121, asked + 1));
    QWJAdapterStopNetRecordPlay(handle, record, 0);
    PostMarker(&plays);
    ASSERT_TRUE(WaitMarker(plays));
    EXPECT_EQ(plays.Count(QWJ_EVENT_PLAY), 0u) << "no context: no play event";
    QWJAdapterConnectionStop(handle);
    EXPECT_EQ(playback.errors(), 0);
}


// A play mode changed through the adapter on a device that confirms it:
// nobody replays a play mode, so the playback must go on (before, the
// confirmation was taken for a seek's and the stream held for good).
TEST_F(AdapterDevice, APlayModeChangeOnAConfirmingDeviceKeepsThePlaybackGoing)
{
    PlaybackSession s;  // confirmed below, in order before the frames
    ASSERT_TRUE(s.Start([this](Session& session) { return Open(session); }));
    QWJAdapterReqRecordPlayCtrol(s.session.handle, s.play->record, 1);
    ASSERT_TRUE(s.playback.wait_count(124, 1, 1));
    ASSERT_TRUE(s.playback.current()->send_raw(wjfake::control_packet(7, 0)));
    EXPECT_TRUE(RecordPlayOf::FillUntilFull(s.playback, 1)) << "the frames after the confirmation are delivered";
    EXPECT_EQ(s.playback.errors(), 0);
}

// A seek through the adapter returns at once: the device confirms it only
// after the call returned (a call that waits for the device is confirmed
// by the device's side anyway once the common limit has passed, so the
// test ends). Its end comes as event 1005 QWJ_PLAY_SEEK_DONE, after which
// the frames of the new range are delivered; a seek that meets the end of
// its stream ends with QWJ_PLAY_SEEK_UNCONFIRMED, and a stop while a seek
// waits returns and posts nothing more.
TEST_F(AdapterDevice, ASeekReturnsAtOnceAndItsEndComesAsAnEvent)
{
    wj_timing().playback_seek_ms = 10 * wjkit::kEventLimitMs;  // a waiting call would outlast the test's limit
    PlaybackSession s;
    ASSERT_TRUE(s.Start([this](Session& session) { return Open(session); }));
    wjfake::FakePlaybackDevice& playback = s.playback;
    void* const handle = s.session.handle;
    _WJ_PREVIEW_* const record = s.play->record;
    EventLog& plays = s.plays;

    const ReposRecordDataReq to{DateTime{2026, 3, 4, 10, 40, 0, 0}, DateTime{2026, 3, 4, 10, 50, 0, 0}};
    std::atomic<bool> returned{false};
    std::atomic<bool> confirmed_first{false};
    std::thread device([&] {
        if (!playback.wait_count(123, 0, 1))
            return;
        confirmed_first = !wjnet_test::wait_until([&] { return returned.load(); }, wjkit::kEventLimitMs);
        playback.current()->send_raw(wjfake::control_packet(1, 0));
    });
    QWJAdapterReposRecordData(handle, record, &to);
    returned = true;
    device.join();
    EXPECT_FALSE(confirmed_first) << "the seek waited for the device";
    ASSERT_TRUE(WaitUntil([&] { return plays.Count(QWJ_EVENT_PLAY, QWJ_PLAY_SEEK_DONE) == 1; }));
    EXPECT_EQ(plays.events.back().context, &s.ctx);
    EXPECT_TRUE(RecordPlayOf::FillUntilFull(playback, 100)) << "the new range's frames are let through";

    // The stream ends before a confirmation: the seek ends unconfirmed.
    QWJAdapterReposRecordData(handle, record, &to);
    ASSERT_TRUE(playback.wait_count(123, 0, 2));
    playback.current()->close();
    ASSERT_TRUE(WaitUntil([&] { return plays.Count(QWJ_EVENT_PLAY, QWJ_PLAY_SEEK_UNCONFIRMED) == 1; }));

    // A stop while a seek waits for the device returns; nothing follows it.
    ASSERT_TRUE(playback.streams().wait_open_requests(2));
    ASSERT_TRUE(playback.wait_count(122, 121, 1, wjkit::kEventLimitMs, 1));
    QWJAdapterReposRecordData(handle, record, &to);
    ASSERT_TRUE(playback.wait_count(123, 0, 3));
    s.play.reset();
    PostMarker(&plays);
    ASSERT_TRUE(WaitMarker(plays));
    EXPECT_EQ(plays.Count(QWJ_EVENT_PLAY, QWJ_PLAY_SEEK_DONE) + plays.Count(QWJ_EVENT_PLAY, QWJ_PLAY_SEEK_UNCONFIRMED),
              2u);
    EXPECT_EQ(playback.errors(), 0);
}

// Talk: the microphone (the test sound server's pipe source) reaches the
// device; the device's end of the talk becomes one event 1011 {350}, and
// the stop (microphone, network talk, then the talk instance) returns.
TEST_F(AdapterDevice, TalkSendsTheMicrophoneAndItsEndIsOneEvent)
{
    ASSERT_TRUE(wjkit::UseTestSoundServer()) << "the test command starts the sound server";
    FakeBinaryConfig talk_config;
    talk_config.packets_after = {141, 142, 143, 145};
    FakeBinaryDevice talker(talk_config);
    Device device;
    device.services_port = talker.port();
    EventLog log;
    int ctx = 0;
    void* handle = Connect(device, log, &ctx);
    ASSERT_NE(handle, nullptr);

    EventLog talk_log;
    int talk_ctx = 0;
    const QWJUserParam user{&talk_log, &talk_ctx};
    EXPECT_EQ(QWJAdapterStartDualtalk(handle, nullptr), nullptr);
    _WJ_DUALTALk_* talk = QWJAdapterStartDualtalk(handle, &user);
    ASSERT_NE(talk, nullptr);
    ASSERT_TRUE(talker.wait_messages(1));
    EXPECT_EQ(talker.messages()[0].main, 141);
    // Speak silence into the microphone until the device has frames.
    std::atomic<bool> heard{false};
    std::thread speaker([&] {
        const int fd = open((wjkit::PulseDir() + "/mic.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        const std::vector<char> silence(1600, 0);
        while (fd >= 0 && !heard) {
            if (write(fd, silence.data(), silence.size()) < 0 && errno != EAGAIN)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (fd >= 0)
            close(fd);
    });
    const bool frames = talker.wait_frames(1);
    heard = true;
    speaker.join();
    EXPECT_TRUE(frames) << "microphone frames reach the device";

    talker.close_connection();
    ASSERT_TRUE(WaitUntil([&] { return talk_log.Count(QWJ_EVENT_TALK, 350) == 1; }));
    QWJAdapterStopDualtalk(handle, talk);
    PostMarker(&talk_log);
    ASSERT_TRUE(WaitMarker(talk_log));
    EXPECT_EQ(talk_log.Count(QWJ_EVENT_TALK), 1u) << "the end comes once";
    EXPECT_EQ(talk_log.events[0].context, &talk_ctx);
    QWJAdapterConnectionStop(handle);
}

// ------------------------------------------------------------ live preview

// A live preview into a widget: the camera's orange picture is drawn in its
// middle. Its statuses come to the connection's receiver with the
// connection's context as events 1002 (opening, opened); once stopped
// nothing more comes, and a stream the device ends is reported as closed.
TEST_F(AdapterDevice, ALivePreviewIsDrawnIntoItsWidget)
{
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr)
        << "the test command starts the virtual display";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> display_closer(dpy, XCloseDisplay);
    // The orange clip as the camera sends it, and the colour the ffmpeg
    // command line decodes it to.
    wjkit::StreamPlan plan;
    const std::vector<Bytes> clip = wjkit::VideoFramesOf(wjkit::FixturePath("orange.h264"), plan);
    const Bytes decoded = wjkit::ReadFileBytes(wjkit::FixturePath("orange.rgb"));
    ASSERT_FALSE(clip.empty());
    ASSERT_GE(decoded.size(), 3u);
    const int orange[3] = {decoded[0], decoded[1], decoded[2]};

    wjfake::FakeStreamDevice camera;
    Session session(camera.port());
    ASSERT_TRUE(Open(session));
    void* handle = session.handle;
    EventLog& log = session.log;

    QWidget widget;
    widget.setAttribute(Qt::WA_NativeWindow);
    widget.setGeometry(40, 40, 320, 240);
    widget.show();
    ASSERT_TRUE(WaitUntil([&] { return widget.isVisible() && widget.windowHandle()->isExposed(); }));

    EventLog own;
    int preview_ctx = 0;
    QWJNetPreviewParam p{};
    p.channel = 3;
    p.stream_type = 1;
    p.auto_reconnect = 0;
    p.context = &preview_ctx;
    p.receiver = &own;
    p.cushion_level = 9;  // the play engine's own
    PlayPreviewParam display{&widget, nullptr, 0};
    const size_t connection_events = log.Count(QWJ_EVENT_CONNECTION);
    EXPECT_EQ(QWJAdapterStartPreview(handle, &p, nullptr), nullptr);
    EXPECT_EQ(QWJAdapterStartPreview(nullptr, &p, &display), nullptr);
    _WJ_PREVIEW_* record = QWJAdapterStartPreview(handle, &p, &display);
    ASSERT_NE(record, nullptr);
    AtExit stop_preview{[&] {
        if (record)
            QWJAdapterStopPreview(handle, record);
    }};
    EXPECT_EQ(record->adapter, AdapterOf(handle));
    EXPECT_EQ(record->receiver, &own);
    ASSERT_TRUE(camera.wait_streams(1));
    const BinaryMessage open = camera.open_requests()[0];
    EXPECT_EQ(open.main, 71);
    ASSERT_GE(open.body.size(), 8u);
    EXPECT_EQ(Bytes(open.body.begin(), open.body.begin() + 5), (Bytes{3, 0, 0, 0, 1}));
    const std::shared_ptr<wjfake::StreamConnection> stream = camera.stream(0);
    ASSERT_NE(stream, nullptr);

    // The camera: the clip round and round at 25 frames a second, times and
    // numbers running on.
    std::atomic<bool> filming{true};
    std::thread filmer([&] {
        constexpr uint64_t kFrameUs = 40000;
        for (uint32_t n = 0; filming; ++n) {
            Bytes f = clip[n % clip.size()];
            __WJ_FRAME_S__ h;
            std::memcpy(&h, f.data(), sizeof(h));
            const uint64_t shift = (n / clip.size()) * clip.size() * kFrameUs;
            h.FrameNo = n;
            h.Time += shift;
            h.Pts += shift;
            std::memcpy(f.data(), &h, sizeof(h));
            if (!stream->send_frame(f, n + 1))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(kFrameUs));  // the camera's rate
        }
    });
    AtExit stop_filming{[&] {
        filming = false;
        if (filmer.joinable())
            filmer.join();
    }};

    int seen[3] = {0, 0, 0};
    const QPoint middle = widget.mapToGlobal(QPoint(160, 120));
    const bool drawn = WaitUntil([&] {
        wjkit::ScreenPixel(dpy, middle.x(), middle.y(), seen);
        return wjkit::Near(seen, orange, 8);
    });
    EXPECT_TRUE(drawn) << "the middle shows " << seen[0] << "," << seen[1] << "," << seen[2] << ", not "
                       << orange[0] << "," << orange[1] << "," << orange[2];
    ASSERT_TRUE(WaitUntil([&] { return log.Count(QWJ_EVENT_PREVIEW, 202) == 1; }));

    // Stopped while the camera still sends.
    QWJAdapterStopPreview(handle, std::exchange(record, nullptr));
    EXPECT_TRUE(stream->wait_closed()) << "the stream socket goes with the preview";
    stop_filming.run();
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    std::vector<int> statuses;
    for (const Received& e : log.events) {
        if (e.type == QWJ_EVENT_PREVIEW) {
            statuses.push_back(e.status);
            EXPECT_EQ(e.context, &session.ctx);
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{201, 202})) << "nothing after the stop";
    EXPECT_EQ(log.Count(QWJ_EVENT_CONNECTION), connection_events) << "the session itself is untouched";
    EXPECT_EQ(log.Count(QWJ_EVENT_PLAYBACK), 0u);

    // A preview without a widget whose stream the device ends: closed (204).
    const PlayPreviewParam hidden{nullptr, nullptr, 0};
    record = QWJAdapterStartPreview(handle, &p, &hidden);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(camera.wait_streams(2));
    ASSERT_TRUE(WaitUntil([&] { return log.Count(QWJ_EVENT_PREVIEW, 202) == 2; })) << "opened";
    camera.stream(1)->close();
    ASSERT_TRUE(WaitUntil([&] { return log.Count(QWJ_EVENT_PREVIEW, 204) == 1; }));
    QWJAdapterStopPreview(handle, std::exchange(record, nullptr));
    PostMarker(&own);
    ASSERT_TRUE(WaitMarker(own));
    EXPECT_EQ(own.events.size(), 1u) << "only the marker: the statuses go to the connection's receiver";
    EXPECT_EQ(camera.errors(), 0);
}

// ---------------------------------------------------------------- downloads

namespace download {

// 2026-12-14 08:00:00 UTC in microseconds.
constexpr uint64_t kBase = 1797235200ull * 1000000ull;

// The entry of a minute's recording from kBase made of these frames.
RecordDetailRsp Entry(const std::vector<Bytes>& frames)
{
    uint64_t size = 0;
    for (const Bytes& f : frames)
        size += f.size();
    RecordDetailRsp r{};
    r.struct_size = 28;
    r.begin = wjsvc_test::date_of(kBase);
    r.end = wjsvc_test::date_of(kBase + 60000000ull);
    r.record_type = 1;
    r.size = static_cast<uint32_t>(size);
    return r;
}

DownloadFileInfo File(const std::string& path)
{
    DownloadFileInfo f{};
    std::snprintf(f.name, sizeof(f.name), "%s", path.c_str());
    return f;
}

// Sends the frames as a download's packets.
void Serve(FakeBinaryDevice& device, const std::vector<Bytes>& frames)
{
    for (const Bytes& f : frames)
        device.send_packets(f, wjsvc_test::get32(&f[8]));
}

}  // namespace download

// Recordings downloaded through the adapter, each download's events coming
// to its receiver with its context:
// - two recordings into two files: each reads back as the frames the device
//   sent, byte for byte; progress (with the file's index as the extra
//   value) up to 100, one end per file, then the download's end;
// - a connection broken in the middle of the file, then (one row each) the
//   resumed request refused (no bandwidth, 308), or the connection broken
//   at every attempt (293): the end comes (290), the file holds what
//   arrived once under its partial name, and is never reported whole.
TEST_F(AdapterDevice, DownloadedRecordingsReadBackAsTheDeviceSentThem)
{
    using download::kBase;
    wj_timing().download_progress_ms = 0;  // every new percent is reported
    const auto frame = [](char type, uint32_t n) {
        return wjfake::make_frame(type, n, kBase + n * 40000ull, 2000 + n * 37);
    };
    const std::vector<std::vector<Bytes>> served = {
        {frame('I', 0), frame('P', 1), frame('P', 2), frame('I', 3), frame('P', 4)},
        {frame('I', 10), frame('P', 11), frame('P', 12)},
    };
    const std::vector<Bytes> broken = {frame('I', 20), frame('P', 21), frame('P', 22)};
    const std::vector<Bytes> before_the_break(broken.begin(), broken.begin() + 2);
    constexpr uint32_t kWhole = 2, kBroken = 1, kDropped = 3;  // the channels asked for
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage& m, FakeBinaryDevice& d) {
        if (m.main != 131 || m.body.size() < 12)
            return;
        if (wjsvc_test::get32(&m.body[8]) == kWhole) {
            for (const std::vector<Bytes>& file : served) {
                download::Serve(d, file);
                d.send_control_packet(3);  // the end of a file
            }
        } else if (m.second == 0 || wjsvc_test::get32(&m.body[8]) == kDropped) {
            download::Serve(d, before_the_break);
            d.close_connection();
        }
    };
    FakeBinaryDevice recorder(cfg);
    recorder.set_responder([](const BinaryMessage& m, std::vector<wjfake::ScriptedReply>& replies) {
        if (m.main != 131 || m.second != 1 || m.body.size() < 12 || wjsvc_test::get32(&m.body[8]) != kBroken)
            return false;
        replies.push_back({-1, -1, 68, {}});  // the resume is refused
        return true;
    });
    Session session(recorder.port());
    ASSERT_TRUE(Open(session));
    void* handle = session.handle;
    // Waits for the download's end, then stops it.
    const auto finish = [&](_WJ_DOWNLOAD_* record, EventLog& events) {
        const bool ended = WaitUntil([&] { return events.Count(QWJ_EVENT_DOWNLOAD, 290) == 1; });
        QWJAdapterStopDownloadRecord(handle, record);
        return ended;
    };
    int download_ctx = 0;

    const std::vector<RecordDetailRsp> entries = {download::Entry(served[0]), download::Entry(served[1])};
    const std::vector<std::string> paths = {m_dir.file("first.wf"), m_dir.file("second.wf")};
    const std::vector<DownloadFileInfo> files = {download::File(paths[0]), download::File(paths[1])};
    EventLog whole;
    QWJNetDownloadRecordParamEx p{};
    p.channel = kWhole;
    p.entries = entries.data();
    p.files = files.data();
    p.count = 2;
    p.context = &download_ctx;
    p.receiver = &whole;
    EXPECT_EQ(QWJAdapterStartDownloadRecordEx(handle, nullptr), nullptr);
    EXPECT_EQ(QWJAdapterStartDownloadRecordEx(nullptr, &p), nullptr);
    _WJ_DOWNLOAD_* record = QWJAdapterStartDownloadRecordEx(handle, &p);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(finish(record, whole));
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(wjsvc_test::read_back(paths[i]), served[i]) << paths[i];
    std::vector<int> ends;
    int file = 0, last_percent = 0;
    for (const Received& e : whole.events) {
        ASSERT_EQ(e.type, QWJ_EVENT_DOWNLOAD);
        EXPECT_EQ(e.context, &download_ctx);
        EXPECT_EQ(e.second, -1);
        if (e.status == 295) {
            EXPECT_EQ(e.extra, file) << "the file's index";
            EXPECT_GT(e.value, last_percent);
            EXPECT_LE(e.value, 100);
            last_percent = e.value;
            continue;
        }
        ends.push_back(e.status);
        if (e.status == 291) {
            EXPECT_EQ(last_percent, 100) << "file " << file << " ends whole";
            ++file;
            last_percent = 0;
        }
    }
    EXPECT_EQ(ends, (std::vector<int>{291, 291, 290}));
    ASSERT_EQ(recorder.messages().size(), 1u) << "one request for the list";

    // Broken, then: the resume refused, or broken again at every attempt.
    const RecordDetailRsp entry = download::Entry(broken);
    const struct {
        uint32_t channel;
        const char* file;
        std::vector<int> ends;
        size_t requests;  // the requests of this download (0: any number above one)
        const char* why;
    } rows[] = {
        {kBroken, "broken.wf", {308, 290}, 2, "refused, then ended"},
        {kDropped, "dropped.wf", {293, 290}, 0, "no file reported whole: the download failed, then ended"},
    };
    EXPECT_EQ(QWJAdapterStartDownloadRecord(handle, nullptr), nullptr);
    for (const auto& r : rows) {
        const size_t asked_before = recorder.messages().size();
        const std::string path = m_dir.file(r.file);
        const DownloadFileInfo file = download::File(path);
        EventLog log;
        const QWJNetDownloadRecordParam plain{r.channel, &entry, &file, &download_ctx, &log};
        record = QWJAdapterStartDownloadRecord(handle, &plain);
        ASSERT_NE(record, nullptr) << r.file;
        ASSERT_TRUE(finish(record, log)) << r.file;
        std::vector<int> codes;
        for (const Received& e : log.events) {
            EXPECT_EQ(e.context, &download_ctx);
            if (e.status == 295)
                EXPECT_LT(e.value, 100);
            else
                codes.push_back(e.status);
        }
        EXPECT_EQ(codes, r.ends) << r.why;
        EXPECT_GT(log.Count(QWJ_EVENT_DOWNLOAD, 295), 0u) << "progress before the break";
        const auto all = recorder.messages();
        const std::vector<BinaryMessage> requests(all.begin() + static_cast<std::ptrdiff_t>(asked_before), all.end());
        if (r.requests)
            ASSERT_EQ(requests.size(), r.requests) << r.file;
        ASSERT_GE(requests.size(), 2u) << "resumed";
        EXPECT_EQ(requests[1].second, 1) << "the second request resumes";
        EXPECT_FALSE(wjnet_test::file_exists(path)) << "not whole: not under its name";
        EXPECT_EQ(wjsvc_test::read_back(CBaseRecordFile::PartialPath(path)), before_the_break)
            << "what arrived, each frame once and no more, under the partial name";
    }
    EXPECT_EQ(recorder.errors(), 0);
}

// ------------------------------------------------------ streams, unit level

TEST(AdapterStreams, RemotePlaybackBackPressureAndUnalignedFrames)
{
    ASSERT_EQ(WJPlayInitPlayLib(0, 0, nullptr), 0);
    // A remote-playback instance that is not started: its queue fills.
    _WJ_PREVIEW_ record{};
    record.play = WJPlayCreatePlayInstance(1);
    ASSERT_NE(record.play, nullptr);
    // Frames at an odd address, as the network library hands them on.
    std::vector<uint8_t> storage(1 + 40 + 16, 0);
    uint8_t* frame = storage.data() + 1;
    // A frame head the play engine takes: its magic and a payload size.
    __WJ_FRAME_S__ h{};
    wj_frame_set_magic(&h);
    h.FrameType = WJ_FRAME_I;
    h.FrameSize = 16;
    std::memcpy(frame, &h, 40);
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i) {
        h.FrameNo = static_cast<unsigned>(i);
        h.Time = 1000000ull + 40000ull * i;
        std::memcpy(frame, &h, 40);
        refused = !RecordPlayDataCallback(frame, 56, &record);
    }
    EXPECT_TRUE(refused) << "a full queue refuses, which pauses the device";
    EXPECT_TRUE(RecordPlayDataCallback(frame, 0, &record)) << "a control frame (head alone) is taken";
    EXPECT_FALSE(RecordPlayDataCallback(frame, 56, nullptr));
    // Code 1 with neither a context nor a network handle: nothing is asked,
    // nothing posted.
    EventLog log;
    record.receiver = &log;
    playbackInfo(1, &record);
    record.context = &log;
    playbackInfo(1, &record);
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    EXPECT_EQ(log.events.size(), 1u);
    WJPlayDestroyPlayInstance(record.play);
}

TEST(AdapterStreams, TalkEndsOnceAndDownloadsReportProgress)
{
    EventLog log;
    int ctx = 0;
    _WJ_DUALTALk_ talk{nullptr, nullptr, &log, &ctx, {false}};
    DualtalkStatusCallback(0xE1010001u, &talk);  // busy: followed by the end
    DualtalkStatusCallback(350, &talk);
    DualtalkDataCallback(nullptr, 0, &talk);
    DualtalkDataCallback(nullptr, 0, nullptr);
    _WJ_DOWNLOAD_ download{nullptr, &log, &ctx};
    DownloadRecordStatusCallback(295, 40, &download);
    DownloadRecordStatusCallbackEx(295, 60, 2, &download);
    DownloadRecordStatusCallback(290, 0, nullptr);
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(log.events[0].type, QWJ_EVENT_TALK);
    EXPECT_EQ(log.events[0].status, 350);
    EXPECT_EQ(log.events[0].context, &ctx);
    EXPECT_EQ(log.events[1].type, QWJ_EVENT_DOWNLOAD);
    EXPECT_EQ(log.events[1].status, 295);
    EXPECT_EQ(log.events[1].value, 40);
    EXPECT_EQ(log.events[1].second, -1);
    EXPECT_EQ(log.events[2].value, 60);
    EXPECT_EQ(QWJWin::CushionMilliseconds(0), 0);
    EXPECT_EQ(QWJWin::CushionMilliseconds(7), 100);
    EXPECT_EQ(QWJWin::CushionMilliseconds(8), 200);
    EXPECT_EQ(QWJWin::CushionMilliseconds(9), -1);
}

// ------------------------------------------------------------ device search

class AdapterSearch : public AdapterDevice {
protected:
    void SetUp() override
    {
        wj_timing().search_recv_ms = 400;  // the addresses nobody answers
    }
    void TearDown() override
    {
        QWJAdapterStopSearch(0);
        wj::dev_search::set_config(wj::dev_search::config{});
        AdapterDevice::TearDown();
    }
    void Use(const wjfake::FakeSearchDevices& fake)
    {
        wj::dev_search::config c;
        c.broadcast_address = "127.255.255.255";
        c.port = fake.port();
        c.local_addresses = {"127.0.0.1"};
        wj::dev_search::set_config(c);
    }
};

TEST_F(AdapterSearch, FoundDevicesThenAnEndWithoutData)
{
    wjfake::FakeSearchDevices fake({SearchDevice("127.0.0.2", "DEV-A"), SearchDevice("127.0.0.3", "DEV-B")}, true);
    ASSERT_TRUE(fake.ok());
    Use(fake);
    EventLog log;
    int ctx = 0;
    const QWJUserParam user{&log, &ctx};
    EXPECT_EQ(QWJAdapterSearchDev(1, &user), 1);
    EXPECT_EQ(QWJAdapterSearchDev(0, nullptr), 1);
    ASSERT_EQ(QWJAdapterSearchDev(0, &user), 0);
    ASSERT_NE(g_WJsearch, nullptr);
    EXPECT_EQ(QWJAdapterSearchDev(0, &user), 1) << "one search at a time";
    // The end is an event without data and without context.
    ASSERT_TRUE(WaitUntil([&] {
        for (const Received& e : log.events)
            if (e.type == QWJ_EVENT_SEARCH && e.data.empty())
                return true;
        return false;
    }));
    std::vector<std::string> found;
    for (const Received& e : log.events) {
        ASSERT_EQ(e.type, QWJ_EVENT_SEARCH);
        if (e.data.empty()) {
            EXPECT_EQ(e.context, nullptr);
            continue;
        }
        EXPECT_EQ(e.data.size(), 448u);
        EXPECT_EQ(e.context, &ctx);
        found.emplace_back(e.data.c_str() + 240);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"DEV-A", "DEV-B"}));
    EXPECT_EQ(log.events.back().data, "") << "the end comes last";
    // A finished search stays registered until its stop.
    EXPECT_EQ(QWJAdapterSearchDev(0, &user), 1);
    EXPECT_EQ(QWJAdapterStopSearch(0), 0);
    EXPECT_EQ(g_WJsearch, nullptr);
    EXPECT_EQ(QWJAdapterStopSearch(0), 0);
    EXPECT_EQ(QWJAdapterStopSearch(1), 1);
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(AdapterSearch, AStoppedSearchPostsNothingMore)
{
    // Devices that do not answer keep the search running until its window ends.
    wjfake::FakeSearchDevices fake({}, true);
    ASSERT_TRUE(fake.ok());
    Use(fake);
    EventLog log;
    int ctx = 0;
    const QWJUserParam user{&log, &ctx};
    ASSERT_EQ(QWJAdapterSearchDev(0, &user), 0);
    ASSERT_TRUE(fake.wait_received(1));
    ASSERT_EQ(QWJAdapterStopSearch(0), 0);
    // The network library still holds its reference: its final report frees
    // the context (AddressSanitizer sees a second free or a leak) and posts
    // nothing, since the stop cleared the receiver.
    // A new search may start at once.
    EventLog second;
    const QWJUserParam user2{&second, &ctx};
    ASSERT_EQ(QWJAdapterSearchDev(0, &user2), 0);
    ASSERT_TRUE(WaitUntil([&] { return second.Count(QWJ_EVENT_SEARCH) == 1; }));
    EXPECT_EQ(QWJAdapterStopSearch(0), 0);
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    EXPECT_EQ(log.Count(QWJ_EVENT_SEARCH), 0u);
}

TEST(AdapterSearchContext, TheLastReferenceFreesIt)
{
    EventLog log;
    int ctx = 0;
    // The caller stops first, then the network library ends.
    QWJSearchContext* a = new QWJSearchContext{&log, &ctx, {}, 2};
    SearchDevRsp device{};
    SearchDevCallback(&device, a);
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        a->receiver = nullptr;
        a->context = nullptr;
    }
    ReleaseSearchContext(a);
    SearchDevCallback(&device, a);  // still alive: the library's reference
    SearchDevCallback(nullptr, a);  // frees it
    // The network library ends first, then the caller stops.
    QWJSearchContext* b = new QWJSearchContext{&log, &ctx, {}, 2};
    SearchDevCallback(nullptr, b);
    ReleaseSearchContext(b);
    SearchDevCallback(&device, nullptr);
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    ASSERT_EQ(log.events.size(), 3u);
    EXPECT_EQ(log.events[0].data.size(), 448u);
    EXPECT_EQ(log.events[1].data, "");
    EXPECT_EQ(log.events[1].context, nullptr);
}

// ----------------------------------------------------- callbacks, helpers

TEST(AdapterBridges, IdLookupReplies)
{
    const struct {
        const char* reply;
        const char* address;
        int media;
        int http;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\n<response><RemoteIP>10.1.2.3</RemoteIP><MediaPort>9000</MediaPort>"
         "<HttpPort>80</HttpPort></response>",
         "10.1.2.3", 9000, 80},
        {"<a><RemoteIP>1.2.3.4</RemoteIP><MediaPort>x</MediaPort></a>", "1.2.3.4", 0, 0},  // no "<response"
        {"<response><HttpPort>8080</HttpPort></response>", "", 0, 8080},
        {"<response><RemoteIP>0123456789012345678901234567890123456789</RemoteIP></response>",
         "0123456789012345678901234567890", 0, 0},
        {"<response><remoteip>5.6.7.8</remoteip></response>", "", 0, 0},  // names are case-sensitive
        {"", "", 0, 0},
    };
    EventLog log;
    for (const auto& r : rows)
        EXPECT_EQ(GetHttpReqCallback(r.reply, static_cast<int>(std::strlen(r.reply)), &log), 1);
    EXPECT_EQ(GetHttpReqCallback("<response/>", 11, nullptr), 1);
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    ASSERT_EQ(log.events.size(), std::size(rows) + 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(log.events[i].type, QWJ_EVENT_ID_LOGIN);
        EXPECT_EQ(log.events[i].data, rows[i].address) << i;
        EXPECT_EQ(log.events[i].value, rows[i].media) << i;
        EXPECT_EQ(log.events[i].second, rows[i].http) << i;
    }
    // The network library has no lookup; a request that could break its
    // request line is refused before it.
    QWJIDConnectionParam p{};
    p.device_id = "ABC123";
    p.server = "lookup.example";
    p.receiver = &log;
    EXPECT_EQ(QWJAdapterStartGetIpAndPortFromID(&p), nullptr);
    p.device_id = "ABC\r\nX-Injected: 1";
    EXPECT_EQ(QWJAdapterStartGetIpAndPortFromID(&p), nullptr);
    EXPECT_EQ(QWJAdapterStartGetIpAndPortFromID(nullptr), nullptr);
    QWJAdapterStoptGetIpAndPortFromID(nullptr);
    EXPECT_EQ(QWJAdapterSetNewDevInfo(nullptr), 0);
}

TEST(AdapterBridges, LogsTalkDayChangeAndRecordStatuses)
{
    EventLog log;
    int ctx = 0;
    WJNetQueryLogCallbackFun("abc", 3, &log);
    WJNetQueryLogCallbackFun("abc", 3, nullptr);
    _WJ_PREVIEW_ record{};
    record.receiver = &log;
    record.context = &ctx;
    CrossDayCallback(0, &record);
    RecordStatusCallback(303, &record);
    RecordStatusCallback(306, &record);
    const uint16_t value = 7;
    EXPECT_TRUE(P2PTunnelReqCallback(&value, 0, &log));
    EXPECT_TRUE(P2PTunnelReqCallback(&value, 0, nullptr));
    PostMarker(&log);
    ASSERT_TRUE(WaitMarker(log));
    ASSERT_EQ(log.events.size(), 5u);
    EXPECT_EQ(log.events[0].type, QWJ_EVENT_QUERY_LOG);
    EXPECT_EQ(log.events[0].data, "abc");
    EXPECT_EQ(log.events[0].context, &log);
    EXPECT_EQ(log.events[1].type, QWJ_EVENT_CROSS_DAY);
    EXPECT_EQ(log.events[1].context, &record) << "the day change names the preview's record";
    EXPECT_EQ(log.events[2].type, QWJ_EVENT_PLAY);
    EXPECT_EQ(log.events[2].status, 303);
    EXPECT_EQ(log.events[3].type, QWJ_EVENT_P2P_LOGIN);
}

TEST(AdapterBridges, PicturesToFiles)
{
    wjkit::TempDir dir;
    // The size callback makes the picture and hands out its pixels.
    QImage picture;
    ImageHandle* handle = FileImageSizeCallback(8, 4, &picture);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(picture.size(), QSize(8, 4));
    EXPECT_EQ(handle->pixels, picture.bits());
    EXPECT_EQ(handle->image, nullptr);
    delete handle;
    EXPECT_EQ(FileImageSizeCallback(8, 4, nullptr), nullptr);

    std::vector<uchar> pixels(8 * 4 * 4, 0x80);
    const struct {
        unsigned type;
        const char* given;
        const char* written;
        const char* format;
    } rows[] = {{2, "a.png", "a.bmp", "BMP"}, {1, "b.png.png", "b.jpg.jpg", "JPEG"}, {0, "c.png", "c.png", "PNG"},
                {1, "d.PNG", "d.PNG", "JPEG"}};
    for (const auto& r : rows) {
        std::string path = dir.file(r.given);
        const std::string written = dir.file(r.written);
        FileImage(r.type, 8, 4, static_cast<long>(pixels.size()), pixels.data(), &path[0]);
        QImage back;
        ASSERT_TRUE(back.load(QString::fromStdString(written), r.format)) << r.written;
        EXPECT_EQ(back.size(), QSize(8, 4));
    }
    // On a disk without room for the picture an older file of its name stays
    // as it was, in every format, and nothing is left beside it (before, the
    // older file was cut to what fitted).
    const std::vector<uint8_t> older = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'p', 'i', 'c'};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.given);
        wjkit::TempDir folder;
        std::string path = folder.file(r.given);
        ASSERT_TRUE(wjkit::WriteFileBytes(folder.file(r.written), older));
        {
            wjkit::FileSizeLimit full(older.size() + 8);
            ASSERT_TRUE(full.active());
            FileImage(r.type, 8, 4, static_cast<long>(pixels.size()), pixels.data(), &path[0]);
        }
        EXPECT_TRUE(wjkit::ReadFileBytes(folder.file(r.written)) == older) << "the older picture is kept";
        EXPECT_EQ(wjkit::NamesIn(folder.path()), std::vector<std::string>{r.written});
    }
    // Too few pixels for the size, or none: nothing is written.
    std::string small = dir.file("small.png");
    FileImage(0, 8, 4, 16, pixels.data(), &small[0]);
    FileImage(0, 8, 4, 0, pixels.data(), &small[0]);
    FileImage(0, 8, 4, 128, nullptr, &small[0]);
    EXPECT_FALSE(wjnet_test::file_exists(small));
}

TEST(AdapterBridges, TextFieldHelpers)
{
    char field[8];
    // From a QString: Latin-1, always ending with a NUL.
    std::memset(field, 'x', sizeof(field));
    QString text = QStringLiteral("abcdefghij");
    QMemcpy(field, text, sizeof(field));
    EXPECT_STREQ(field, "abcdefg");
    QString empty;
    QMemcpy(field, empty, sizeof(field));
    EXPECT_STREQ(field, "abcdefg") << "an empty text changes nothing";
    // From a C text: up to its NUL, a full field without one.
    char shorter[] = "xy";
    QMemcpy(field, shorter, sizeof(field));
    EXPECT_EQ(std::string(field, sizeof(field)), std::string("xy\0\0\0\0\0\0", 8));
    char longer[] = "0123456789";
    QMemcpy(field, longer, sizeof(field));
    EXPECT_EQ(std::string(field, sizeof(field)), "01234567");
    QMemcpy(field, static_cast<char*>(nullptr), sizeof(field));
    QMemcpy(nullptr, longer, sizeof(field));
    EXPECT_EQ(std::string(field, sizeof(field)), "01234567");
}

// ------------------------------------------------------ system record play

TEST_F(AdapterDevice, SystemRecordPlayGroups)
{
    EventLog log;
    int ctx = 0;
    const QWJUserParam user{&log, &ctx};
    void* handle = &ctx;  // cleared by a create with flag 1
    EXPECT_EQ(QWJAdapterCreateSysRecordPlay(1, handle, &user, 1), nullptr);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QWJAdapterCreateSysRecordPlay(0, handle, &user, 0), nullptr) << "flag 0 needs a handle";
    _WJ_PREVIEW_* first = QWJAdapterCreateSysRecordPlay(0, handle, &user, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(first->flags, 0x80);
    EXPECT_EQ(first->adapter, nullptr);
    EXPECT_EQ(first->net_handle, nullptr);
    EXPECT_EQ(first->receiver, &log);
    void* kept = handle;
    _WJ_PREVIEW_* second = QWJAdapterCreateSysRecordPlay(0, handle, &user, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(QWJAdapterCreateSysRecordPlay(0, handle, &user, 2), nullptr);

    EXPECT_EQ(QWJAdapterStartSysRecordPlay(handle, first, 1), -1) << "the play engine's result: the group has no member";
    QWJAdapterStopSysRecordPlay(handle, first, 0);
    EXPECT_EQ(QWJAdapterStartSysRecordPlay(nullptr, first, 1), 1);
    EXPECT_EQ(QWJAdapterDestroySysRecordPlay(handle, second, 0), 0);
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(QWJAdapterDestroySysRecordPlay(handle, first, 1), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QWJAdapterDestroySysRecordPlay(handle, first, 1), 1);
}

}  // namespace

// A QApplication (the preview's widget) when the virtual display answers;
// listing the tests needs none.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests) && wjkit::DisplayAnswers()) {
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
