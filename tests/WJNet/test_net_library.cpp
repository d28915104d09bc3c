// The shared network library through its header only, as the adapter uses
// it: "WJNet.ini" beside the executable, the log file, the io threads, and a
// second start after the release.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "Recorder.h"
#include "TestUtil.h"
#include "WJNet.h"

namespace {

using namespace wjnet_test;

// Builds the folder from the link /proc/self/exe by cutting at the last '/'. For example
// "/build/tests/net_test" gives "/build/tests". If readlink fails it returns an empty string, and
// the ini path below becomes "/WJNet.ini".
std::string executable_folder()
{
    char path[PATH_MAX] = {0};
    // readlink does not add a terminating NUL, so the string is built from the n bytes it reports.
    // The size minus one keeps the buffer's last byte zero.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// A loopback port where nothing listens.
uint16_t closed_port()
{
    // Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads which
    // one it chose. The socket never listens and is closed before returning, so connections to
    // that port are refused unless something else claims it in the meantime.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Counts status callbacks by code. The counters are atomic because the test reads them in
// wait_until while the library's io threads may be calling on_status.
struct StatusLog {
    std::atomic<int> found{0};   // 156
    std::atomic<int> failed{0};  // 2
    std::atomic<int> reset{0};   // 4
};

// The status callback for the connections. user is the StatusLog passed as user_data, and any code
// other than the three counted ones is ignored.
void on_status(unsigned code, void* user)
{
    auto* log = static_cast<StatusLog*>(user);
    if (code == 156)
        ++log->found;
    else if (code == 2)
        ++log->failed;
    else if (code == 4)
        ++log->reset;
}

// The connection interface through the shared library: each export once,
// against a loopback port that refuses.
TEST(NetLibrary, ConnectionInterface)
{
    // Init must return 1 here; the WJNetRelease at the end of the test pairs with it.
    ASSERT_EQ(WJNetInit(), 1);
    const uint16_t port = closed_port();
    StatusLog log;
    WJNetConnectionParam p;
    // Zeroing first leaves every field not set below, such as other callbacks, null or zero.
    std::memset(&p, 0, sizeof(p));
    p.address = "127.0.0.1";
    p.port = port;
    p.user = "admin";
    p.password = "pw";
    p.user_data = &log;
    p.status_callback = on_status;
    void* a = WJNetConnectionStart(&p);
    ASSERT_NE(a, nullptr);
    // A null parameter block gives a null handle and starts nothing.
    EXPECT_EQ(WJNetConnectionStart(nullptr), nullptr);

    WJNetConnectionParamEx ex;
    std::memset(&ex, 0, sizeof(ex));
    // Copying p over the start of ex relies on the Ex block beginning with the same layout as the
    // plain one; the rest of ex stays zero from the memset. The V1 block is filled from ex the
    // same way.
    std::memcpy(&ex, &p, sizeof(p));
    void* b = WJNetConnectionStartEx(&ex);
    ASSERT_NE(b, nullptr);
    WJNetConnectionParamV1 v1;
    std::memset(&v1, 0, sizeof(v1));
    std::memcpy(&v1, &ex, sizeof(ex));
    void* c = WJNetConnectionStartV1(&v1);
    ASSERT_NE(c, nullptr);
    // Nothing answers the probes: each login reports status 2.
    EXPECT_TRUE(wait_until([&] { return log.failed >= 3; }, 30000));

    LoginRsp info;
    // Device info needs a completed login, so both variants return 0 on a connection whose login
    // failed.
    EXPECT_EQ(WJNetGetDevInfo(a, &info, sizeof(info)), 0) << "not logged in";
    EXPECT_EQ(WJNetGetDevInfoEx(a, &info, sizeof(info)), 0);
    WJNetHttpDevInfo http;
    std::memset(&http, 0, sizeof(http));
    // Unlike the login info, the HTTP info is answered from the connection's own settings: it
    // returns 1 with the configured port and the protocol "media" even without a login.
    EXPECT_EQ(WJNetGetHttpDevInfo(a, &http, sizeof(http)), 1);
    EXPECT_EQ(http.real_port, port);
    EXPECT_STREQ(http.protocol, "media");
    // The export name is spelled as the header declares it. A valid handle returns 1 and a null
    // handle returns 0.
    EXPECT_EQ(WJNetSetAutoReconect(a, 0), 1);
    EXPECT_EQ(WJNetSetAutoReconect(nullptr, 0), 0);
    // This export takes the address of the handle, not the handle itself.
    EXPECT_EQ(WJNetSetIPAndPort(&a), 1);
    WJNetResetConnection(a);
    // The reset count is checked right after the call with no wait, so the status 4 callback is
    // expected to have run before WJNetResetConnection returned.
    EXPECT_EQ(log.reset.load(), 1);
    // Each stop takes the handle's address and sets the handle to null. Stopping a second time, as
    // below, then passes a null handle.
    for (void** h : {&a, &b, &c}) {
        WJNetConnectionStop(h);
        EXPECT_EQ(*h, nullptr);
    }
    WJNetConnectionStop(&a);  // a null handle: nothing
    // Release pairs with the WJNetInit above, so the next test that calls WJNetInit starts from a
    // released library.
    WJNetRelease();
}

// The exports of the device search, the settings change, the one-shot
// exchanges and the HTTP client, each once, with arguments that keep every
// message on this host (the library is not started: this test leaves the
// file beside the executable to the next one).
TEST(NetLibrary, DeviceExportsAnswerWithoutAnyDevice)
{
    // A null parameter block for the broadcast search is only expected not to crash; nothing is
    // checked.
    WJNetSearchDev(nullptr);
    // The callback counts a non-null record as a found device and a null record as the end of the
    // search.
    struct Ends {
        int devices = 0;
        int ends = 0;
    } ends;
    WJNetSearchDevPoint2PointParam range{};
    range.callback = [](const SearchDevRsp* d, void* user) {
        auto* e = static_cast<Ends*>(user);
        (d ? e->devices : e->ends)++;
    };
    range.user = &ends;
    std::snprintf(range.first, sizeof(range.first), "127.0.0.9");
    std::snprintf(range.last, sizeof(range.last), "127.0.0.2");  // below the first: nothing is asked
    WJNetSearchDevPoint2Point(&range);
    // Even with an empty range the end callback must arrive exactly once, within 30 seconds.
    EXPECT_TRUE(wait_until([&] { return ends.ends == 1; }, 30000));
    EXPECT_EQ(ends.devices, 0);
    EXPECT_EQ(WJNetSetNewDevInfo(nullptr), 0);
    EXPECT_EQ(WJNetSetNewDevInfoEx(nullptr), 0);

    // A dummy parameter block. The device object returned never logs in, which is what makes every
    // call below return 0.
    const int any = 0;
    void* device = WJNetStartSendPushParam(&any);
    void* other = WJNetStartSavePasword(&any);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(other, nullptr);
    const WJNetCaptureParam capture{};
    const unsigned char query[20] = {0};
    const WJNetQueryLogParam log{query, nullptr, nullptr};
    const unsigned char block[40] = {0};
    const WJNetExportBackupParam backup{nullptr, nullptr};
    // Never logged in: nothing is sent.
    EXPECT_EQ(WJNetCapture(device, &capture), 0);
    EXPECT_EQ(WJNetQueryLog(device, &log), 0);
    EXPECT_EQ(WJNetRemoteParamImportNew(device, block), 0);
    EXPECT_EQ(WJNetExportBackupNew(device, &backup), 0);
    WJNetStopSendPushParam(&device);
    WJNetStopSavePasword(&other);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(other, nullptr);

    // Port 1 on loopback keeps any request on this host. The client is stopped at once, so the
    // callback is not expected to run.
    _WJNetHttpClientInfo_ info{};
    info.url = "http://127.0.0.1:1/API/Any";
    info.callback = [](const WJNetHttpClientResult*) {};
    void* client = WJNetStartHttpClient(&info);
    ASSERT_NE(client, nullptr);
    WJNetStopHttpClient(&client);
    EXPECT_EQ(client, nullptr);

    // A tunnel handle for any block (a direct address asks no service);
    // null only for a null block.
    WJNetP2PTunnelParam tunnel_param{};
    tunnel_param.address = "192.0.2.1";
    void* tunnel = WJNetStartP2PTunnel(&tunnel_param);
    EXPECT_NE(tunnel, nullptr);
    WJNetStopP2PTunnel(&tunnel);
    EXPECT_EQ(tunnel, nullptr);
    EXPECT_EQ(WJNetStartP2PTunnel(nullptr), nullptr);
    // A second stop on the nulled handle and a stop with a null pointer must both return quietly.
    WJNetStopP2PTunnel(&tunnel);
    WJNetStopP2PTunnel(nullptr);
}

// The one test of this program that owns the file beside the executable.
TEST(NetLibrary, ReadsTheIniBesideTheExecutableAndStartsAgainAfterRelease)
{
    wjkit::TempDir dir;
    // The library looks for WJNet.ini beside the executable. This test writes it there and removes
    // it, so the other tests never see it.
    const std::string ini = executable_folder() + "/WJNet.ini";
    const std::string log = dir.file("net.log");
    // The section name is spelled as the library reads it. log_path sends the log into the
    // temporary folder, and gEnableNetErr=1 sets the global checked below.
    write_file(ini, "[WJNetLogConig]\nlog_path=" + log + "\ngEnableNetErr=1\n");
    // The destructor removes the ini on every exit from the test, including an ASSERT that returns
    // early, so later tests start without it.
    struct RemoveIni {
        std::string path;
        ~RemoveIni() { std::remove(path.c_str()); }
    } remove_ini{ini};

    // Threads are counted before init so the test can see that init adds exactly two threads and
    // release takes them away.
    const int threads = thread_baseline();
    ASSERT_EQ(WJNetInit(), 1);
    EXPECT_EQ(gEnableNetErr, 1);
    EXPECT_NE(gWJNetLogFile, nullptr);
    EXPECT_TRUE(fd_open_on(log));
    // The directory global is the temporary folder's path with a backslash appended. For example
    // "/tmp/abc" is expected as "/tmp/abc\".
    EXPECT_EQ(std::string(g_wjnet_log_file_directory), dir.path() + "\\");
    EXPECT_EQ(thread_count(), threads + 2);
    // Release closes the log file at once, but the io threads end asynchronously, which is why the
    // count is polled.
    WJNetRelease();
    EXPECT_EQ(gWJNetLogFile, nullptr);
    EXPECT_FALSE(fd_open_on(log));
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));

    // Without the file the switches stay as they were and no log opens.
    std::remove(ini.c_str());
    ASSERT_EQ(WJNetInit(), 1);
    // With no file nothing resets the switch, so gEnableNetErr keeps the 1 from the first start.
    EXPECT_EQ(gEnableNetErr, 1);
    EXPECT_EQ(gWJNetLogFile, nullptr);
    // The log directory is cleared to an empty string on this start without a file.
    EXPECT_STREQ(g_wjnet_log_file_directory, "");
    EXPECT_EQ(thread_count(), threads + 2);
    WJNetRelease();
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));
}

// The exports of the upgrade, timing, device pictures and alarm streams,
// each once: without a connection nothing starts, and a stop of a null
// handle does nothing.
TEST(NetLibrary, DeviceServicesNeedAConnection)
{
    // Fields in order: path, two null pointers and type 3. Every start below gets a null device,
    // so each returns a null handle, and each stop then receives a null handle.
    WJNetRemoteUpgradeParam upgrade{"/no/such/file", nullptr, nullptr, 3};
    EXPECT_EQ(WJNetStartRemoteUpgrade(nullptr, &upgrade), nullptr);
    WJNetRemoteUpgradeParamEx upgrade_ex{};
    upgrade_ex.path = "/no/such/file";
    upgrade_ex.type = 4;
    void* handle = WJNetStartRemoteUpgradeEx(nullptr, &upgrade_ex);
    EXPECT_EQ(handle, nullptr);
    WJNetStopRemoteUpgrade(&handle);

    // Only the first int is 64; the other fifteen are zero.
    const int block[16] = {64};
    WJNetTimingParam timing{nullptr, nullptr, block};
    handle = WJNetStartTiming(nullptr, &timing);
    EXPECT_EQ(handle, nullptr);
    WJNetStopTiming(&handle);
    const WJNetCaptureParam capture{};
    handle = WJNetAsyncCapture(nullptr, &capture);
    EXPECT_EQ(handle, nullptr);
    WJNetStopCapture(&handle);
    WJNetGetPictureParam picture{block, nullptr, nullptr, nullptr};
    handle = WJNetStartGetPicture(nullptr, &picture);
    EXPECT_EQ(handle, nullptr);
    WJNetStopGetPicture(&handle);

    WJNetAlarmInfoParam alarm{};
    // The info callback is set for the request-info start. The param callback is set before the
    // second start, which uses the same block.
    alarm.data_callback.info = [](const void*, unsigned, const void*, void*) {};
    handle = WJNetStartAlarmRequestInfo(nullptr, &alarm);
    EXPECT_EQ(handle, nullptr);
    WJNetStopAlarmRequestInfo(&handle);
    alarm.data_callback.param = [](const void*, unsigned, void*) {};
    handle = WJNetStartAlarmParamInfo(nullptr, &alarm);
    EXPECT_EQ(handle, nullptr);
    const WJNetAlarmParamJsonInfo text{"{}", 2};
    // Sending on the null handle from the failed start must do nothing. The text is "{}" with its
    // length 2.
    WJNetSendAlarmParamJson(handle, &text);
    WJNetStopAlarmParamInfo(&handle);
}

// Talk, thumbnails and downloads on a device that never logs in: each
// start gives a handle that its stop ends at once.
TEST(NetLibrary, MediaServicesStartAndStopWithoutALogin)
{
    const int any = 0;
    void* device = WJNetStartSendPushParam(&any);
    ASSERT_NE(device, nullptr);

    WJNetDualtalkParam talk_param{};
    void* talk = WJNetStartDualtalk(device, &talk_param);
    ASSERT_NE(talk, nullptr);
    // The frame's first five bytes are set and the rest are zero. It is sent while the talk
    // session has no login, and the test only checks that the call returns.
    const unsigned char frame[40] = {'W', 'J', 'F', 'm', 'A'};
    WJNetSendDualtalkData(talk, frame, sizeof(frame));
    WJNetStopDualtalk(&talk);
    EXPECT_EQ(talk, nullptr);

    RecordDetailRsp record{};
    record.struct_size = 28;
    DownloadFileInfo file{};
    std::snprintf(file.name, sizeof(file.name), "never.wf");
    // Fields in order: 0, the record, the file and two null pointers.
    const WJNetDownloadRecordParam plain{0, &record, &file, nullptr, nullptr};
    void* download = WJNetStartDownloadRecord(device, &plain);
    ASSERT_NE(download, nullptr);
    WJNetStopDownloadRecord(&download);
    // This one block with a count of 1 serves both the record and the picture Ex downloads below.
    WJNetDownloadRecordParamEx ex{};
    ex.records = &record;
    ex.files = &file;
    ex.count = 1;
    download = WJNetStartDownloadRecordEx(device, &ex);
    ASSERT_NE(download, nullptr);
    WJNetStopDownloadRecord(&download);
    download = WJNetStartDownloadPictureEx(device, &ex);
    ASSERT_NE(download, nullptr);
    WJNetStopDownloadPicture(&download);
    EXPECT_EQ(download, nullptr);
    NewDownloadFileInfo new_file{};
    WJNetNewDownloadRecordParam fresh{};
    fresh.records = &record;
    fresh.files = &new_file;
    fresh.count = 1;
    download = WJNetStartNewDownloadRecordEx(device, &fresh);
    ASSERT_NE(download, nullptr);
    WJNetStopDownloadRecord(&download);

    WJNetDownloadByTimeParam span{};
    std::snprintf(span.file_name, sizeof(span.file_name), "never.wf");
    download = WJNetStartDownloadByTime(device, &span);
    ASSERT_NE(download, nullptr);
    WJNetStopDownloadFile(&download);
    // A fixed 512-byte buffer holding a single name, matching count 1.
    const char names[512] = "never.wf";
    WJNetDownloadByFileParam list{};
    list.entry_kind = 1;
    list.entries = &record;
    list.names = names;
    list.count = 1;
    download = WJNetStartDownloadByFile(device, &list);
    ASSERT_NE(download, nullptr);
    WJNetStopDownloadFile(&download);
    EXPECT_EQ(download, nullptr);

    NewRecordDetailRsp entries[1] = {};
    entries[0].struct_size = 48;
    wjkit::TempDir folder;
    // The block keeps folder.path().c_str(), so the TempDir must outlive both thumbnail handles.
    // It does, because both are stopped before the test ends. The user pointer is the device
    // object, and the callback does nothing.
    const WJNetThumbnailsParam thumbs{entries, 1, [](const void*, void*) {}, device, folder.path().c_str(), 0};
    void* thumbnails = WJNetStartGetPlaybackThumbnails(device, &thumbs);
    ASSERT_NE(thumbnails, nullptr);
    WJNetStopGetPlaybackThumbnails(&thumbnails);
    thumbnails = WJNetStartGetChannelThumbnails(device, &thumbs);
    ASSERT_NE(thumbnails, nullptr);
    WJNetStopGetChannelThumbnails(&thumbnails);
    EXPECT_EQ(thumbnails, nullptr);

    // The device object is stopped last, after every service started on it has been stopped.
    WJNetStopSendPushParam(&device);
}

// The synchronous request and record search exports, each once, on a
// device object that never logs in: nothing is sent, every result is 0 or
// null, and every stop does nothing.
TEST(NetLibrary, RequestAndSearchExportsAnswerZeroWithoutLogin)
{
    const int any = 0;
    void* device = WJNetStartSendPushParam(&any);
    ASSERT_NE(device, nullptr);
    PTZControlReq ptz{};
    // Each synchronous call returns 0 because the device never logged in.
    EXPECT_EQ(WJNetPTZControl(device, 1, &ptz), 0);
    const WJNetSimpleCmdParam simple{};
    EXPECT_EQ(WJNetSimpleCmd(device, &simple), 0);
    const WJNetReqControlParam control{};
    EXPECT_EQ(WJNetReqControl(device, &control), 0);
    const WJNetRemoteTestParam test{};
    EXPECT_EQ(WJNetRemoteTest(device, &test), 0);
    // The Ex and async calls return an unsigned request id, and 0 means nothing was started. The
    // stops with id 1 name a request that does not exist and are only expected to return.
    EXPECT_EQ(WJNetRemoteTestEx(device, &test), 0u);
    WJNetRemoteTestStopEx(device, &test, 1);
    const WJNetQueryOrDelPictureParam picture{};
    EXPECT_EQ(WJNetQueryOrDelPicture(device, &picture), 0u);
    WJNetQueryOrDelPictureStop(device, 1);
    const WJNetQueryParamParam param{};
    EXPECT_EQ(WJNetQueryParam(device, &param), 0);
    EXPECT_EQ(WJNetQueryDefaultParam(device, &param, 217), 0);
    const WJNetQueryParamParamEx param_ex{};
    EXPECT_EQ(WJNetQueryParamEx(device, &param_ex), 0);
    EXPECT_EQ(WJNetQueryDefaultParamEx(device, &param_ex, 217), 0);
    const WJNetQueryTemporaryParamParam temporary{};
    EXPECT_EQ(WJNetQueryTemporaryParam(device, &temporary), 0);
    const WJNetSetParamParam set{};
    EXPECT_EQ(WJNetSetParam(device, &set), 0);
    const WJNetSetParamParamEx set_ex{};
    EXPECT_EQ(WJNetSetParamEx(device, &set_ex), 0);
    const WJNetParamJsonParam json{};
    EXPECT_EQ(WJNetQueryParamJson(device, &json), 0);
    EXPECT_EQ(WJNetSetParamJson(device, &json), 0);
    const WJNetAsyncParamJsonParam async_json{};
    EXPECT_EQ(WJNetAsyncStartQueryParamJson(device, &async_json), 0u);
    WJNetAsyncStopQueryParamJson(device, 1);
    EXPECT_EQ(WJNetAsyncStartSetParamJson(device, &async_json), 0u);
    WJNetAsyncStopSetParamJson(device, 1);

    const WJNetQueryRecordParam record{};
    EXPECT_EQ(WJNetQueryRecord(device, &record), 0);
    EXPECT_EQ(WJNetAsyncQueryRecord(device, &record), 0u);
    const WJNetQueryRecordParamEx record_ex{};
    EXPECT_EQ(WJNetQueryRecordEx(device, &record_ex), 0);
    EXPECT_EQ(WJNetAsyncQueryRecordEx(device, &record_ex), 0u);
    EXPECT_EQ(WJNetNewQueryRecordEx(device, &record_ex), 0);
    WJNetAsyncQueryRecordStop(device, 1);
    const WJNetQueryRecordFileByMonthParam month{};
    WJNetQueryRecordFileByDayParam day{};
    day.answer_kind = 1;
    EXPECT_EQ(WJNetSyncQueryRecordFileByMonth(device, &month), 0);
    EXPECT_EQ(WJNetSyncQueryRecordFileByDay(device, &day), 0);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByMonth(device, &month), 0u);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByDay(device, &day), 0u);
    WJNetAsyncQueryRecordFileStop(device, 1);
    // The V1 record-file queries return a handle instead of an id. It is null here, and the V1
    // stop is given a null handle.
    EXPECT_EQ(WJNetAsyncQueryRecordFileByMonthV1(device, &month), nullptr);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByDayV1(device, &day), nullptr);
    WJNetAsyncQueryRecordFileStopV1(device, nullptr);
    WJNetStopSendPushParam(&device);
}

// Live preview on a device object that never logs in: the stream waits for
// the login (status 200) and the stop ends it.
TEST(NetLibrary, PreviewExportsOnADeviceThatNeverLogsIn)
{
    const int any = 0;
    void* device = WJNetStartSendPushParam(&any);
    ASSERT_NE(device, nullptr);
    // Collects every status code that the callback pushes, in order of arrival.
    wjkit::Recorder<unsigned> codes;
    WJNetPreviewParam p{};
    p.channel = 1;
    p.user_data = &codes;
    p.status_callback = [](unsigned code, void* user) { static_cast<wjkit::Recorder<unsigned>*>(user)->push(code); };
    // A null device or a null parameter block gives a null preview for both variants.
    EXPECT_EQ(WJNetStartPreview(nullptr, &p), nullptr);
    EXPECT_EQ(WJNetStartPreview(device, nullptr), nullptr);
    EXPECT_EQ(WJNetStartPreviewV1(device, nullptr), nullptr);
    void* preview = WJNetStartPreview(device, &p);
    ASSERT_NE(preview, nullptr);
    WJNetPreviewParamV1 v1{};
    v1.channel = 1;
    void* second = WJNetStartPreviewV1(device, &v1);
    ASSERT_NE(second, nullptr);
    // At least one status must arrive within 30 seconds; only the first is checked, after the
    // stops, to be 200.
    EXPECT_TRUE(codes.wait_count(1, 30000));
    // With no stream the bit rate is 0, and a null device also gives 0.
    EXPECT_EQ(WJNetGetPreviewBitRate(device, preview), 0u);
    EXPECT_EQ(WJNetGetPreviewBitRate(nullptr, preview), 0u);
    // Forcing an I-frame returns 1 for any preview handle even without a stream, and 0 for a null
    // handle.
    EXPECT_EQ(WJNetForceIFrame(preview), 1);
    EXPECT_EQ(WJNetForceIFrame(nullptr), 0);
    // The pause and resume exports take no handle and return -1 here.
    EXPECT_EQ(WJNetPausePreview(), -1);
    EXPECT_EQ(WJNetResumePreview(), -1);
    WJNetStopPreview(device, &second);
    WJNetStopPreview(device, &preview);
    EXPECT_EQ(preview, nullptr);
    // A stop on the nulled handle and a stop with both arguments null must do nothing.
    WJNetStopPreview(device, &preview);
    WJNetStopPreview(nullptr, nullptr);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.at(0), 200u);
    WJNetStopSendPushParam(&device);
}

// Remote playback on a device object that never logs in: the playback waits
// for the login (status 302) until it is stopped; controls and seeks
// without an open stream return at once.
TEST(NetLibrary, RemotePlaybackExportsWithoutALogin)
{
    const int any = 0;
    void* device = WJNetStartSendPushParam(&any);
    ASSERT_NE(device, nullptr);
    // Counts only status 302; any other code is ignored.
    struct Statuses {
        std::atomic<int> wait_login{0};
    } statuses;
    WJNetRecordPlayParam param{};
    // The data callback returns true but is not expected to run, since no data arrives without a
    // login.
    param.data_callback = [](void*, unsigned, void*) { return true; };
    param.status_callback = [](unsigned code, void* user) {
        if (code == 302)
            ++static_cast<Statuses*>(user)->wait_login;
    };
    param.user_data = &statuses;
    WJNetRecordPlayParamEx param_ex{};
    // The Ex block is filled by copying the plain block over its start; this relies on the same
    // shared prefix as the connection blocks above.
    std::memcpy(&param_ex, &param, sizeof(param));
    const ReposRecordDataReq range{};

    void* play = WJNetStartRecordPlay(device, &param);
    void* play_ex = WJNetStartRecordPlayEx(device, &param_ex);
    void* capture = WJNetStartCaptureIFrame(device, &param);
    ASSERT_NE(play, nullptr);
    ASSERT_NE(play_ex, nullptr);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(WJNetStartRecordPlay(nullptr, &param), nullptr);
    // The plain playback, the Ex playback and the I-frame capture each report 302 once, so the
    // count must reach exactly 3 within the event limit.
    EXPECT_TRUE(wait_until([&] { return statuses.wait_login == 3; }, wjkit::kEventLimitMs));
    // Each control and seek below acts on a playback with no open stream; the test only checks
    // that each returns, and that pause and resume give -1.
    WJNetReqRecordData(play);
    WJNetReposRecordData(play, &range);
    WJNetReverseRecordData(play, &range, 20);
    WJNetReplayRecordData(play);
    WJNetReqRecordPlayCtrol(play, 1);
    EXPECT_EQ(WJNetPauseRecordPlay(play), -1);
    EXPECT_EQ(WJNetResumeRecordPlay(play), -1);
    WJNetReposIFrameData(capture, &range);
    WJNetReplayIFrameData(capture);
    // Each stop sets its handle to null, which the checks that follow confirm.
    WJNetStopRecordPlay(&play);
    WJNetStopRecordPlay(&play_ex);
    WJNetStopCaptureIFrame(&capture);
    EXPECT_EQ(play, nullptr);
    EXPECT_EQ(play_ex, nullptr);
    EXPECT_EQ(capture, nullptr);
    WJNetStopSendPushParam(&device);
}

}  // namespace
