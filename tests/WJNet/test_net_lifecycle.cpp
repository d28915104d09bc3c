// The library's start and release: "WJNet.ini", the log file and its
// directory, the io threads, starting again, WJNetInitLog, the stored path
// and P2P texts, and the exports that do nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "FakeHttpDevice.h"
#include "FakeLoopback.h"
#include "NetTestUtil.h"
#include "RerunInChild.h"
#include "UserNamespace.h"
#include "TestChild.h"
#include "TestUtil.h"
#include "WJNet.h"
#include "WJNetIni.h"
#include "WJNetLifecycle.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/session/resolve_config.h"

#include <INIReader.h>
#include <ini.h>

namespace {

using namespace wjnet_test;

// The switches as a text of 0 and 1 in their order.
std::string switch_bits()
{
    std::string bits;
    for (const wj_net_switch& s : g_wjnet_switches)
        bits += net_log_switch(*s.value) ? '1' : '0';
    return bits;
}

void switches_off()
{
    for (const wj_net_switch& s : g_wjnet_switches)
        net_log_set_switch(*s.value, false);
}

// How a child of the test ended: within the event limit (else it was
// killed), by an exit (else by a signal) with what code.
struct ChildEnd {
    bool in_time = false;
    pid_t ended = 0;
    bool exited = false;
    int code = -1;  // the exit status, or the signal
};

ChildEnd wait_child_within_limit(pid_t child)
{
    ChildEnd end;
    int status = 0;
    end.in_time = wait_until([&] {
        end.ended = waitpid(child, &status, WNOHANG);
        return end.ended != 0;
    }, wjkit::kEventLimitMs);
    if (!end.in_time) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

class NetInit : public testing::Test {
protected:
    void SetUp() override
    {
        WJNetRelease();
        switches_off();
        m_threads = thread_baseline();
    }
    void TearDown() override
    {
        WJNetRelease();
        wj_timing_reset();
        switches_off();
        EXPECT_TRUE(wait_until([&] { return thread_count() == m_threads; }));
    }
    void write_ini(const std::string& text) { write_file(m_dir.file("WJNet.ini"), text); }
    int start() { return wj_net_init_in(m_dir.path().c_str()); }

    wjkit::TempDir m_dir;
    int m_threads = 0;
};

TEST_F(NetInit, WithoutIniAllSwitchesAreOffNoLogFileAndTwoIoThreadsRun)
{
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(switch_bits(), "000000000000000");
    EXPECT_EQ(gWJNetLogFile, nullptr);
    EXPECT_EQ(thread_count(), m_threads + 2);
}

TEST_F(NetInit, IniSetsTheSwitchesAndOpensTheLogFileOnlyWhenOneIsOn)
{
    struct Case {
        const char* name;
        std::string ini;
        std::string preset;     // switches before the start
        std::string bits;       // switches afterwards
        std::string log;        // file expected to exist ("" none)
        std::string directory;  // g_wjnet_log_file_directory afterwards
    };
    const std::string dir = m_dir.path();
    ASSERT_EQ(mkdir(m_dir.file("logs").c_str(), 0700), 0);
    const Case cases[] = {
        {"switches off, a path given", "[WJNetLogConig]\nlog_path=" + dir + "/off.log\n", "000000000000000",
         "000000000000000", "", ""},
        {"one switch on, directory and file",
         "[WJNetLogConig]\nlog_path=" + dir + "/logs/net.log\ngEnableHttpStatus=yes\n", "000000000000000",
         "000000000000010", dir + "/logs/net.log", dir + "/logs\\"},
        {"a backslash wins over slashes", "[WJNetLogConig]\nlog_path=" + dir + "/logs/a\\b.log\ngEnableNetErr=1\n",
         "000000000000000", "100000000000000", dir + "/logs/a\\b.log", dir + "/logs/a\\"},
        {"inih's booleans, no path",
         "[WJNetLogConig]\ngEnableNetErr=on\ngEnableBroadcastStatus=TRUE\ngEnableConnStatus=1\ngEnableLoginStatus=Yes\n"
         "gEnableMsgStatus=off\ngEnablePreviewStatus=0\ngEnableFrameData=no\ngEnableRecordPlayStatus=maybe\n",
         "000000000000001", "111100000000000", "", ""},
        {"malformed file changes nothing",
         "[WJNetLogConig]\nlog_path=" + dir + "/bad.log\ngEnableNetErr=1\nno equals sign here\n", "000000000000001",
         "000000000000001", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < kWJNetSwitchCount; ++i)
            net_log_set_switch(*g_wjnet_switches[i].value, c.preset[i] == '1');
        write_ini(c.ini);
        EXPECT_EQ(start(), 1);
        EXPECT_EQ(switch_bits(), c.bits);
        EXPECT_EQ(gWJNetLogFile != nullptr, !c.log.empty());
        if (!c.log.empty()) {
            EXPECT_TRUE(fd_open_on(c.log));
        }
        EXPECT_FALSE(file_exists(dir + "/off.log"));
        EXPECT_FALSE(file_exists(dir + "/bad.log"));
        EXPECT_EQ(std::string(g_wjnet_log_file_directory), c.directory);
        WJNetRelease();
        EXPECT_EQ(gWJNetLogFile, nullptr);
    }
}

TEST_F(NetInit, ASecondStartClosesTheEarlierLogFile)
{
    const std::string a = m_dir.file("a.log"), b = m_dir.file("b.log");
    write_ini("[WJNetLogConig]\nlog_path=" + a + "\ngEnableNetErr=true\n");
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(fd_open_on(a));
    write_ini("[WJNetLogConig]\nlog_path=" + b + "\ngEnableNetErr=true\n");
    ASSERT_EQ(start(), 1);
    EXPECT_FALSE(fd_open_on(a));
    EXPECT_TRUE(fd_open_on(b));
    EXPECT_EQ(thread_count(), m_threads + 2);
    net_log_write("to b");
    EXPECT_EQ(read_file(a), "");
    EXPECT_NE(read_file(b).find("to b\n"), std::string::npos);
    WJNetRelease();
    EXPECT_EQ(gWJNetLogFile, nullptr);
    EXPECT_FALSE(fd_open_on(b));
}

TEST_F(NetInit, StartsAgainAfterReleaseAndLeavesNoThreadBehind)
{
    wj::io_service_pool& pool = wj::io_service_pool::instance(0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(start(), 1);
        EXPECT_EQ(thread_count(), m_threads + 2);
        EXPECT_TRUE(pool.at(0).sync([] {}));
        EXPECT_TRUE(pool.at(1).sync([] {}));
        WJNetRelease();
        EXPECT_TRUE(wait_until([&] { return thread_count() == m_threads; }));
        EXPECT_FALSE(bounded([&] { return pool.at(0).sync([] {}); }));
    }
}

// Work that nothing tracks and that re-arms itself for ever.
struct Ticker : std::enable_shared_from_this<Ticker> {
    explicit Ticker(wj::io_service& io) : timer(io.get_io_context()) {}
    void arm()
    {
        timer.expires_after(std::chrono::milliseconds(10));
        timer.async_wait([self = shared_from_this()](const boost::system::error_code&) {
            if (!self->stopped)
                self->arm();
        });
    }
    boost::asio::steady_timer timer;
    std::atomic<bool> stopped{false};
};

void on_http_result(const WJNetHttpClientResult* r)
{
    static_cast<std::promise<std::string>*>(r->user)->set_value(r->json);
}

// The release with work left running. (Name resolutions leave the io
// contexts' resolver threads behind, so the threads are not counted here.)
class NetRelease : public testing::Test {
protected:
    void SetUp() override { WJNetRelease(); }
    void TearDown() override
    {
        WJNetRelease();
        wj_timing_reset();
    }
    int start() { return wj_net_init_in(m_dir.path().c_str()); }

    wjkit::TempDir m_dir;
};

TEST_F(NetRelease, StopsWhatWasLeftRunningLogsItAndEnds)
{
    ASSERT_EQ(start(), 1);
    wj_timing().release_grace_ms = 200;
    // A connection whose session ticks on (the device takes the connect and
    // never answers the login), an HTTP client whose connection is kept
    // alive after its answer, and a timer that nothing tracks.
    wjfake::LoopbackListener device;
    WJNetConnectionParamV1 b;
    std::memset(&b, 0, sizeof(b));
    b.address = "127.0.0.1";
    b.port = device.port();
    b.user = "admin";
    b.password = "secret";
    b.protocol = 1;
    b.real_protocol = 1;
    void* connection = WJNetConnectionStartV1(&b);
    ASSERT_NE(connection, nullptr);
    const int accepted = device.accept_for(wjkit::kEventLimitMs);
    ASSERT_GE(accepted, 0);

    wjfake::FakeHttpDevice http;
    http.on_json("/API/Any", "{\"ok\":1}");
    const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/API/Any";
    std::promise<std::string> answered;
    _WJNetHttpClientInfo_ info{};
    info.url = url.c_str();
    info.callback = on_http_result;
    info.user = &answered;
    void* client = WJNetStartHttpClient(&info);
    ASSERT_NE(client, nullptr);
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
    EXPECT_NE(answer.get().find("success"), std::string::npos);

    auto ticker = std::make_shared<Ticker>(wj::io_service_pool::instance().at(0));
    ticker->arm();

    testing::internal::CaptureStdout();
    bounded([] {
        WJNetRelease();
        return 0;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("release: device session [127.0.0.1:" + std::to_string(device.port()) + "] was still running"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("release: http client 127.0.0.1 was still running"), std::string::npos) << out;
    EXPECT_NE(out.find("release: io service 0 still busy after 200 ms"), std::string::npos) << out;
    EXPECT_EQ(out.find("io service 1 still busy"), std::string::npos) << out;
    ticker->stopped = true;  // its last wait runs at the next start and ends there

    // The handles are stopped afterwards, on the stopped pool.
    bounded([&] {
        WJNetConnectionStop(&connection);
        WJNetStopHttpClient(&client);
        return 0;
    });
    close(accepted);
}

TEST_F(NetInit, InitLogOpensOnceAndKeepsTheDirectoryWithASlash)
{
    WJNetInitLog(nullptr);
    EXPECT_EQ(gWJNetLogFile, nullptr);

    WJNetLogParam param = {};
    const std::string first = m_dir.file("first.log");
    std::snprintf(param.log_path, sizeof(param.log_path), "%s", first.c_str());
    param.switches[5] = 7;  // gEnablePreviewStatus
    param.directory = "some/dir";
    WJNetInitLog(&param);
    EXPECT_EQ(switch_bits(), "000001000000000");
    FILE* open = gWJNetLogFile;
    EXPECT_NE(open, nullptr);
    EXPECT_TRUE(fd_open_on(first));
    EXPECT_STREQ(g_wjnet_log_file_directory, "some/dir/");

    // While a file is open nothing changes, not even the switches.
    WJNetLogParam other = {};
    std::snprintf(other.log_path, sizeof(other.log_path), "%s", m_dir.file("second.log").c_str());
    other.switches[0] = 1;
    other.directory = "elsewhere";
    WJNetInitLog(&other);
    EXPECT_EQ(switch_bits(), "000001000000000");
    EXPECT_EQ(gWJNetLogFile, open);
    EXPECT_FALSE(file_exists(m_dir.file("second.log")));
    EXPECT_STREQ(g_wjnet_log_file_directory, "some/dir/");
    WJNetRelease();

    // A path filling all 256 bytes without a terminator is taken whole.
    const std::string full = m_dir.path() + "/" + std::string(256 - m_dir.path().size() - 1, 'p');
    ASSERT_EQ(full.size(), sizeof(param.log_path));
    std::memcpy(param.log_path, full.data(), full.size());
    param.directory = nullptr;
    WJNetInitLog(&param);
    EXPECT_TRUE(fd_open_on(full));
}

TEST_F(NetInit, OverlongTextsAreCutInsideTheirFields)
{
    // The directory keeps its separator and terminator inside its 260 bytes;
    // the byte behind the field is untouched.
    ASSERT_EQ(reinterpret_cast<unsigned char*>(g_wjnet_log_file_directory) + 260, &gEnableTutkManyConnection);
    EXPECT_EQ(WJNetEnableTutkManyConnection(0x301), 0);
    EXPECT_EQ(gEnableTutkManyConnection, 1);
    const std::string directory(300, 'd');
    WJNetLogParam param = {};
    param.directory = directory.c_str();
    WJNetInitLog(&param);
    EXPECT_EQ(std::string(g_wjnet_log_file_directory), std::string(258, 'd') + "/");
    EXPECT_EQ(gEnableTutkManyConnection, 1);

    // A log path whose directory part is longer than the field: the file
    // opens under the whole path, the directory is cut inside the field.
    const std::string deep = m_dir.path() + "/" + std::string(250, 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    write_ini("[WJNetLogConig]\ngEnableNetErr=1\nlog_path=" + deep + "/net.log\n");
    ASSERT_EQ(start(), 1);
    EXPECT_TRUE(fd_open_on(deep + "/net.log"));
    EXPECT_EQ(switch_bits(), "100000000000000");
    EXPECT_EQ(std::string(g_wjnet_log_file_directory), deep.substr(0, 258) + "\\");
    EXPECT_EQ(gEnableTutkManyConnection, 1);
    WJNetRelease();
    switches_off();

    // The path text keeps at most 259 bytes and always ends.
    WJNetInitTV2PPath(std::string(400, 't').c_str());
    EXPECT_EQ(std::string(gTivanP2PPath), std::string(259, 't'));
    WJNetInitTV2PPath("short");
    EXPECT_STREQ(gTivanP2PPath, "short");
    WJNetInitTV2PPath(nullptr);
    EXPECT_STREQ(gTivanP2PPath, "short");
}

// Lines longer than the 200 bytes at which inih cuts them by default are
// read whole: eight lookup names on one line, a deep pin file, a log path of
// 511 bytes. A file that cannot be read is left unused, with a warning.
TEST_F(NetInit, LongLinesAreReadWhole)
{
    std::string hosts;
    for (int i = 0; i < 8; ++i)
        hosts += std::string(i ? ", " : "") + "recorder" + std::to_string(i) + ".dynamic-names.example";
    ASSERT_GE(hosts.size(), 200u);
    std::string pins = m_dir.path();
    while (pins.size() < 300)
        pins += "/pins-of-the-devices-of-this-test";
    std::string log = m_dir.path();
    while (511 - log.size() - 1 > 200) {  // a name of at most 255 bytes
        log += "/" + std::string(200, 'l');
        ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    }
    log += "/" + std::string(511 - log.size() - 1, 'f');
    ASSERT_EQ(log.size(), 511u);
    write_ini("[WJNetResolve]\ntcp_lookup_hosts = " + hosts + "\n[WJNetTls]\npin_file=" + pins +
              "\n[WJNetLogConig]\nlog_path=" + log + "\ngEnableP2PStatus=1\n");
    ASSERT_EQ(start(), 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(wj::resolve_config::tcp_lookup_host_accepted("recorder" + std::to_string(i) +
                                                                 ".dynamic-names.example"))
            << i;
    EXPECT_EQ(wj::tls_pins::path(), pins);
    EXPECT_EQ(switch_bits(), "000000000000100");
    EXPECT_TRUE(fd_open_on(log));
    WJNetRelease();
    switches_off();

    testing::internal::CaptureStdout();
    write_ini("[WJNetLogConig]\ngEnableNetErr=1\nlog_path=" + m_dir.file("bad.log") + "\nno equals sign\n");
    ASSERT_EQ(start(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(switch_bits(), "000000000000000");
    EXPECT_EQ(gWJNetLogFile, nullptr);
    EXPECT_NE(out.find("WJNet.ini line 4 cannot be read, the file is left unused"), std::string::npos) << out;
}

// A line holds up to 1 MiB of text, comments and the blanks around the text
// not counted: a comment of any length (a line of its own or the end of one
// after " ;") costs the file nothing, and a longer text leaves the file
// unused, named by its own line number.
TEST_F(NetInit, ALineOverTheLimitIsNamedByItsNumberAndACommentOfAnyLengthCostsNothing)
{
    const std::size_t limit = 1024 * 1024;
    const std::string over(limit + limit / 2, 'c');
    const std::string head = "[WJNetLogConig]\ngEnableNetErr=1\n";
    struct Case {
        const char* name;
        std::string ini;
        int bad_line;  // 0: the file is used
    };
    const Case cases[] = {
        {"a comment line", head + ";" + over + "\ngEnableP2PStatus=1\n", 0},
        {"a comment line after blanks", head + " \t#" + over + "\ngEnableP2PStatus=1\n", 0},
        {"a comment after a value", head + "gEnableP2PStatus=1 ;" + over + "\n", 0},
        {"a comment after a section", "[WJNetLogConig] ;" + over + "\ngEnableNetErr=1\ngEnableP2PStatus=1\n", 0},
        {"a comment as the last line, without a line end", head + "gEnableP2PStatus=1\n#" + over, 0},
        {"a text of the longest length", head + "filler=" + std::string(limit - 7, 'v') + "\ngEnableP2PStatus=1\n",
         0},
        {"the longest text between blanks, CRLF",
         "[WJNetLogConig]\r\n  filler=" + std::string(limit - 7, 'v') + std::string(limit, ' ') +
             "\r\ngEnableNetErr=1\r\ngEnableP2PStatus=1\r\n",
         0},
        {"a text one byte longer", head + "filler=" + std::string(limit - 6, 'v') + "\ngEnableP2PStatus=1\n", 3},
        {"a long text before a comment", head + "filler=" + over + " ;comment\ngEnableP2PStatus=1\n", 3},
        {"a long section line", head + "[" + over + "]\ngEnableP2PStatus=1\n", 3},
        {"a long continuation line", head + "filler=a\n  " + over + "\ngEnableP2PStatus=1\n", 4},
        {"a long last line without a line end", head + "gEnableP2PStatus=1\nfiller=" + over, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switches_off();
        write_ini(c.ini);
        testing::internal::CaptureStdout();
        ASSERT_EQ(start(), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.bad_line == 0) {
            EXPECT_EQ(switch_bits(), "100000000000100");
            EXPECT_EQ(out.find("cannot be read"), std::string::npos) << out;
        } else {
            EXPECT_EQ(switch_bits(), "000000000000000");
            const std::string said =
                "WJNet.ini line " + std::to_string(c.bad_line) + " cannot be read, the file is left unused\n";
            EXPECT_NE(out.find(said), std::string::npos) << out;
            EXPECT_EQ(out.find("cannot be read"), out.rfind("cannot be read")) << out;
        }
        WJNetRelease();
    }
}

// A kind of "WJNet.ini" and what a start makes of it.
struct IniSource {
    const char* name;
    // Makes the source at path, in an empty folder; empty when made, else
    // why it cannot be made here.
    std::function<std::string(const std::string& path)> make;
    // A source that never ends or never answers: its start is made in a
    // child, so that a start that never returns fails the test rather than
    // holding it.
    bool endless = false;
    // A file that another thread changes while the start reads it.
    enum Change { stays, grows, rewritten } change = stays;
    std::string bits;  // the switches after the start (a file that stays)
    std::string said;  // what the warning line says; empty: no line
};

const char kIniChildVariable[] = "WJ_NET_INI_CHILD";  // "<row> <folder>"
const std::string kIniHead = "[WJNetLogConig]\ngEnableNetErr=1\ngEnableP2PStatus=1\n";
const char kHeadBits[] = "100000000000100";
const char kNoBits[] = "000000000000000";

std::string written(const std::string& path, const std::string& text)
{
    write_file(path, text);
    return std::string();
}

std::string linked(const std::string& target, const std::string& path)
{
    return symlink(target.c_str(), path.c_str()) == 0 ? std::string() : wjkit::ErrnoText("symlink");
}

// The head, then a hole up to size bytes (NUL bytes, no disk).
std::string sized(const std::string& path, unsigned long long size)
{
    write_file(path, kIniHead);
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? std::string() : wjkit::ErrnoText("truncate");
}

const std::vector<IniSource>& ini_sources()
{
    const std::string unreadable = "WJNet.ini cannot be read, the file is left unused";
    const std::string too_large = "WJNet.ini is larger than 4 MiB, the file is left unused";
    static const std::vector<IniSource> rows = {
        {"no file", [](const std::string&) { return std::string(); }, false, IniSource::stays, kNoBits, ""},
        {"an empty file", [](const std::string& p) { return written(p, ""); }, false, IniSource::stays, kNoBits, ""},
        {"a link to a file",
         [](const std::string& p) {
             write_file(p + ".real", kIniHead);
             return linked(p + ".real", p);
         },
         false, IniSource::stays, kHeadBits, ""},
        {"CRLF and a byte order mark",
         [](const std::string& p) {
             return written(p, "\xEF\xBB\xBF[WJNetLogConig]\r\ngEnableNetErr=1\r\ngEnableP2PStatus=1\r\n");
         },
         false, IniSource::stays, kHeadBits, ""},
        {"NUL bytes",
         [](const std::string& p) {
             return written(p, std::string(70000, '\0') + "\n" + kIniHead + std::string(70000, '\0'));
         },
         false, IniSource::stays, kHeadBits, ""},
        {"a comment longer than any buffer",
         [](const std::string& p) { return written(p, ";" + std::string(300000, 'c') + "\n" + kIniHead); }, false,
         IniSource::stays, kHeadBits, ""},
        {"a line longer than any buffer",
         [](const std::string& p) { return written(p, kIniHead + "filler=" + std::string(3 << 20, 'v') + "\n"); },
         false, IniSource::stays, kNoBits, "WJNet.ini line 4 cannot be read, the file is left unused"},
        {"cut inside its last line", [](const std::string& p) { return written(p, kIniHead + "gEnableConnSta"); },
         false, IniSource::stays, kNoBits, "WJNet.ini line 4 cannot be read, the file is left unused"},
        {"cut inside its first line", [](const std::string& p) { return written(p, "[WJNetLog"); }, false,
         IniSource::stays, kNoBits, "WJNet.ini line 1 cannot be read, the file is left unused"},
        {"a folder",
         [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0 ? std::string() : wjkit::ErrnoText("mkdir"); },
         false, IniSource::stays, kNoBits, unreadable},
        {"a file of the largest size", [](const std::string& p) { return sized(p, wj_net_ini::kLongestFile); }, false,
         IniSource::stays, kHeadBits, ""},
        {"a file one byte larger", [](const std::string& p) { return sized(p, wj_net_ini::kLongestFile + 1); }, false,
         IniSource::stays, kNoBits, too_large},
        {"a FIFO",
         [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0 ? std::string() : wjkit::ErrnoText("mkfifo"); },
         true, IniSource::stays, kNoBits, unreadable},
        {"a link to /dev/zero", [](const std::string& p) { return linked("/dev/zero", p); }, true, IniSource::stays,
         kNoBits, unreadable},
        {"a link to /dev/urandom", [](const std::string& p) { return linked("/dev/urandom", p); }, true,
         IniSource::stays, kNoBits, unreadable},
        {"a huge file", [](const std::string& p) { return sized(p, 8ull << 30); }, true, IniSource::stays, kNoBits,
         too_large},
        // A regular file whose reads go on far past the size it gives (0):
        // the reading process's page map, 8 bytes for every page of its
        // address space (too large, or a line of its bytes that cannot be
        // read, depending on what is mapped).
        {"a regular file that reads on past its size (/proc/self/pagemap)",
         [](const std::string& p) {
             const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
             char entry[8];
             const bool readable = fd >= 0 && read(fd, entry, sizeof(entry)) == static_cast<ssize_t>(sizeof(entry));
             const std::string why = wjkit::ErrnoText("reading /proc/self/pagemap");
             if (fd >= 0)
                 close(fd);
             return readable ? linked("/proc/self/pagemap", p) : why;
         },
         true, IniSource::stays, kNoBits, "the file is left unused"},
        {"a file that grows while it is read", [](const std::string& p) { return written(p, kIniHead); }, true,
         IniSource::grows, "", ""},
        {"a file rewritten while it is read", [](const std::string& p) { return written(p, kIniHead); }, true,
         IniSource::rewritten, "", ""},
    };
    return rows;
}

// Another thread changes the file at path as the row asks while the start
// reads it, until the start returned (or a bound of its own was reached).
class IniChanger {
public:
    IniChanger(IniSource::Change change, const std::string& path)
    {
        if (change == IniSource::stays)
            return;
        m_thread = std::thread([this, change, path] {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (change == IniSource::grows ? O_APPEND : 0));
            if (fd < 0)
                return;
            std::string lines;
            while (lines.size() < 64 * 1024)
                lines += "gEnableConnStatus=1\n";
            std::size_t total = 0;
            for (int round = 0; !m_stop && round < 100000 && total < (64u << 20); ++round) {
                if (change == IniSource::grows) {
                    total += static_cast<std::size_t>(std::max<ssize_t>(0, write(fd, lines.data(), lines.size())));
                } else {
                    (void)!ftruncate(fd, 0);
                    (void)!pwrite(fd, kIniHead.data(), kIniHead.size(), 0);
                }
            }
            close(fd);
        });
    }
    ~IniChanger()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A start from the folder that holds the row's source: it returns, and the
// switches and the warning line are as the row says. A file that changes
// while it is read is used as it was read or left unused with a warning.
void start_from(const IniSource& row, const std::string& folder)
{
    switches_off();
    testing::internal::CaptureStdout();
    int started = 0;
    {
        const IniChanger changer(row.change, folder + "/WJNet.ini");
        started = wj_net_init_in(folder.c_str());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 1);
    const std::string bits = switch_bits();
    if (row.change != IniSource::stays) {
        const bool unused = out.find("the file is left unused") != std::string::npos;
        EXPECT_TRUE(unused || out.find("config:") == std::string::npos) << out;
        if (unused)
            EXPECT_EQ(bits, kNoBits);
    } else {
        EXPECT_EQ(bits, row.bits);
        if (row.said.empty())
            EXPECT_EQ(out.find("config:"), std::string::npos) << out;
        else
            EXPECT_NE(out.find(row.said), std::string::npos) << out;
        EXPECT_EQ(out.find("config:"), out.rfind("config:")) << "one warning line: " << out;
    }
    WJNetRelease();
    switches_off();
}

// Run only as a child of AStartEndsWhateverWJNetIniIs: the start from one
// row's source.
TEST_F(NetInit, DISABLED_StartsFromTheSourceItIsGiven)
{
    const char* order = std::getenv(kIniChildVariable);
    ASSERT_NE(order, nullptr);
    const std::string text = order;
    const std::size_t space = text.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::size_t row = std::stoul(text.substr(0, space));
    ASSERT_LT(row, ini_sources().size());
    SCOPED_TRACE(ini_sources()[row].name);
    start_from(ini_sources()[row], text.substr(space + 1));
}

// "WJNet.ini" of every kind a start may meet: a start returns and reads only
// a regular file, without waiting to open it, of at most 4 MiB however its
// size grows while it is read, up to its first line that cannot be read;
// anything else is left unused with a warning line (a missing file
// quietly). Before, a link to /dev/zero or /dev/urandom held the start on a
// core for ever, a FIFO held it waiting (and with it every other start),
// and a huge file was read to its end.
TEST_F(NetInit, AStartEndsWhateverWJNetIniIs)
{
    std::vector<std::string> not_made;
    const std::vector<IniSource>& rows = ini_sources();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const IniSource& row = rows[i];
        SCOPED_TRACE(row.name);
        wjkit::TempDir folder;
        const std::string why = row.make(folder.file("WJNet.ini"));
        if (!why.empty()) {
            not_made.push_back(std::string(row.name) + " (" + why + ")");
            continue;
        }
        if (!row.endless) {
            start_from(row, folder.path());
            continue;
        }
        std::string spawn;
        const pid_t child = wjkit::SpawnTestChild("NetInit.DISABLED_StartsFromTheSourceItIsGiven", kIniChildVariable,
                                                  std::to_string(i) + " " + folder.path(), &spawn);
        ASSERT_GT(child, 0) << spawn;
        const ChildEnd end = wait_child_within_limit(child);
        EXPECT_TRUE(end.in_time) << "the start never returned";
        EXPECT_TRUE(end.exited && end.code == 0) << "the child's report is above (" << end.code << ")";
    }
    if (!not_made.empty()) {
        std::string list;
        for (const std::string& n : not_made)
            list += (list.empty() ? "" : ", ") + n;
        GTEST_SKIP() << "every other row passed; these cannot be made here: " << list;
    }
}

// A file that its reader may not read is left unused with a warning line,
// as a folder is. The tests run as root, whom no mode keeps out: the start
// is made by an ordinary user (or, where the tests run as one, directly).
TEST_F(NetInit, AWJNetIniWithoutReadPermissionIsLeftUnusedWithAWarning)
{
    const auto expect_unused = [](const std::string& folder) {
        const IniSource row{"no read permission", nullptr, false, IniSource::stays, kNoBits,
                            "WJNet.ini cannot be read, the file is left unused"};
        start_from(row, folder);
    };
    if (!wjkit::OtherUserFolder().empty()) {
        wjkit::BecomeOtherUser();
        expect_unused(wjkit::OtherUserFolder());
        return;
    }
    wjkit::TempDir base;
    const std::string ini = base.file("WJNet.ini");
    write_file(ini, kIniHead);
    ASSERT_EQ(chmod(ini.c_str(), 0200), 0);
    if (geteuid() != 0) {
        expect_unused(base.path());
        return;
    }
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    constexpr uid_t kUser = 4242;
    wjkit::RerunAsOtherUser(kUser, kUser, base.path());
}

// A kind of pin file that "WJNet.ini" names, as a start meets it.
struct PinSource {
    const char* name;
    // Makes the source at path; empty when made, else why it cannot be.
    std::function<std::string(const std::string& path)> make;
};

const char kPinChildVariable[] = "WJ_NET_PIN_CHILD";  // "<row> <folder>"
const std::string kPinLine = "addr:192.0.2.8:443\taa\n";

const std::vector<PinSource>& pin_sources()
{
    static const std::vector<PinSource> rows = {
        {"a FIFO",
         [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0 ? std::string() : wjkit::ErrnoText("mkfifo"); }},
        {"a link to /dev/zero", [](const std::string& p) { return linked("/dev/zero", p); }},
        {"a link to /dev/null", [](const std::string& p) { return linked("/dev/null", p); }},
        {"a file one byte larger than the longest pin file",
         [](const std::string& p) {
             write_file(p, kPinLine);
             return truncate(p.c_str(), static_cast<off_t>(wj::tls_pins::kLongestPinFile + 1)) == 0
                        ? std::string()
                        : wjkit::ErrnoText("truncate");
         }},
    };
    return rows;
}

// Run only as a child of AStartEndsWhateverThePinFileIs: the start with one
// row's pin file, a pin made and flushed, and the release.
TEST(NetPinChild, DISABLED_StartsWithThePinFileItIsGiven)
{
    const char* order = std::getenv(kPinChildVariable);
    ASSERT_NE(order, nullptr);
    const std::string text = order;
    const std::size_t space = text.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::string folder = text.substr(space + 1);
    WJNetRelease();
    testing::internal::CaptureStdout();
    const int started = wj_net_init_in(folder.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, 1);
    EXPECT_NE(out.find("the pin file " + folder + "/pins is no regular file"), std::string::npos) << out;
    // The pins of the process are kept in memory.
    EXPECT_EQ(wj::tls_pins::check("addr:192.0.2.9:443", "bb"), wj::tls_pins::pinned_now);
    EXPECT_EQ(wj::tls_pins::check("addr:192.0.2.9:443", "cc"), wj::tls_pins::changed);
    wj::tls_pins::flush();
    WJNetRelease();
}

// The pin file that "WJNet.ini" names, of every kind that is no regular
// file of at most the longest pin file's size: a start returns, says so in
// a warning line, keeps its pins in memory, and neither reads nor writes
// what is there. Before, a FIFO held the start waiting for a writer, a
// link to /dev/zero held it reading (its memory growing) for ever, the
// first pin replaced a link to /dev/null (and, as root, /dev/null itself
// where the file was named so) with a file of pins, and a larger file was
// read whole and written again.
TEST_F(NetInit, AStartEndsWhateverThePinFileIs)
{
    const std::vector<PinSource>& rows = pin_sources();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        wjkit::TempDir folder;
        const std::string pins = folder.file("pins");
        write_file(folder.file("WJNet.ini"), "[WJNetTls]\npin_file=" + pins + "\n");
        const std::string why = rows[i].make(pins);
        ASSERT_TRUE(why.empty()) << why;
        const std::string before = wjkit::WhatIsAt(pins);
        std::string spawn;
        const pid_t child = wjkit::SpawnTestChild("NetPinChild.DISABLED_StartsWithThePinFileItIsGiven", kPinChildVariable,
                                                  std::to_string(i) + " " + folder.path(), &spawn);
        ASSERT_GT(child, 0) << spawn;
        const ChildEnd end = wait_child_within_limit(child);
        EXPECT_TRUE(end.in_time) << "the start never returned";
        EXPECT_TRUE(end.exited && end.code == 0) << "the child's report is above (" << end.code << ")";
        EXPECT_EQ(wjkit::WhatIsAt(pins), before) << "the pin file was replaced or written";
        for (const std::string& name : wjkit::NamesIn(folder.path()))
            EXPECT_NE(name.rfind("pins.tmp", 0), 0u) << "a temporary file of the writer: " << name;
    }
}

// The library reads "WJNet.ini" with its own reader: the values and the
// first line that cannot be read are those of inih with its default
// options, for every rule of the format (inih reads the same file here).
TEST(NetIni, ReadsAFileAsInihWithItsDefaultOptions)
{
    struct Query {
        const char* section;
        const char* name;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<Query> queries;
    };
    const std::vector<Query> s_ab = {{"s", "a"}, {"s", "b"}, {"s", "c"}};
    const char with_nuls[] = "[s]\na=1\0junk\nb=2\0\n\0c=3\n";
    const Case cases[] = {
        {"the log section", "[WJNetLogConig]\nlog_path=/tmp/a.log\ngEnableNetErr=1\n",
         {{"WJNetLogConig", "log_path"}, {"WJNetLogConig", "gEnableNetErr"}, {"WJNetLogConig", "gEnableConnStatus"}}},
        {"any case", "[wjnetLOGconig]\nLOG_PATH = /x\n", {{"WJNetLogConig", "log_path"}, {"wjnetlogconig", "Log_Path"}}},
        {"blanks and a colon", "[s]\n \t a : value with  inner\tblanks \t \nb\t=\t\n", s_ab},
        {"comments", "; c\n# c\n[s] ; c\na=1 ; c\nb=2;c\nc=3 #c\nd= ;c\ne=;x\nf=x\t;y\n",
         {{"s", "a"}, {"s", "b"}, {"s", "c"}, {"s", "d"}, {"s", "e"}, {"s", "f"}}},
        {"continuations", "[s]\na=one\n  two\n\tthree ; c\n  ; a comment\nb=x\n[t]\n  y=1\n  z\n",
         {{"s", "a"}, {"s", "b"}, {"t", "y"}}},
        {"comment and blank lines inside a continuation", "[s]\na=1\n;c\n  two\n\n  three\n", s_ab},
        {"a bracket on a continuation line", "[s]\na=1\n  [t]\nb=2\n", {{"s", "a"}, {"s", "b"}, {"t", "b"}}},
        {"a section keeps its inner blanks", "[ s ]\na=1\n", {{" s ", "a"}, {"s", "a"}}},
        {"a value given twice", "[s]\na=1\na=2\nb=\nb=x\nc=x\nc=\n[S]\nA=3\n", s_ab},
        {"a byte order mark and CRLF", "\xEF\xBB\xBF[s]\r\na=1\r\nb = 2 \r\n  c\r\n", s_ab},
        {"the first bytes of a mark only", "\xEF\xBB[s]\na=1\n", s_ab},
        {"a mark and blanks", "\xEF\xBB\xBF  a=1\n[s]\nb=2\n", {{"", "a"}, {"s", "b"}}},
        {"pairs before any section", "a=1\n[s]\nb=2\n", {{"", "a"}, {"s", "b"}}},
        {"blank lines", "\n   \n\t\r\n[s]\n\n a=1\n\n  b\n", s_ab},
        {"an empty name", "[s]\n=v\n  more\n", {{"s", ""}}},
        {"a section line with more after it", "[s] after\na=1\n[a]b]\nc=2\n", {{"s", "a"}, {"a", "c"}}},
        {"separators inside the value", "[s]\na=b=c\nb:c=d\nc=d:e\n", s_ab},
        {"a NUL ends the line's text", std::string(with_nuls, sizeof(with_nuls) - 1), s_ab},
        {"the last line without its end", "[s]\na=1\nb=2", s_ab},
        {"a line without a separator", "[s]\na=1\nno separator\nb=2\n", s_ab},
        {"a section without its end", "[s\na=1\n", s_ab},
        {"a comment before the section's end", "[s]\na=1\n[t ;x]\n", s_ab},
        {"a comment before the separator", "[s]\nna ;me=1\n", s_ab},
        {"an empty file", "", s_ab},
    };
    wjkit::TempDir dir;
    const std::string path = dir.file("WJNet.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        const INIReader inih(path);
        wj_net_ini ours;
        const int error = ours.read_file(path);
        ASSERT_EQ(error, inih.ParseError());
        if (error != 0)
            continue;  // a file with a line that cannot be read is left unused
        for (const Query& q : c.queries) {
            SCOPED_TRACE(std::string(q.section) + "/" + q.name);
            EXPECT_EQ(ours.Get(q.section, q.name, "(none)"), inih.Get(q.section, q.name, "(none)"));
        }
    }
    EXPECT_EQ(wj_net_ini().read_file(dir.file("absent.ini")), INIReader(dir.file("absent.ini")).ParseError());

    write_file(path, "[s]\nt1=TRUE\nt2=Yes\nt3=on\nt4=1\nf1=False\nf2=NO\nf3=Off\nf4=0\nx=2\ny=\nz=true1\n");
    const INIReader inih(path);
    wj_net_ini ours;
    ASSERT_EQ(ours.read_file(path), 0);
    for (const char* name : {"t1", "t2", "t3", "t4", "f1", "f2", "f3", "f4", "x", "y", "z", "absent"})
        for (bool fallback : {false, true})
            EXPECT_EQ(ours.GetBoolean("s", name, fallback), inih.GetBoolean("s", name, fallback))
                << name << " " << fallback;
}

// Options of inih that a host program sets for its own files, and what it
// had before.
struct HostInihOptions {
    HostInihOptions() : stack(ini_use_stack), grow(ini_allow_realloc), max_line(ini_max_line) {}
    ~HostInihOptions() { set(stack, grow, max_line); }
    static void set(bool use_stack, bool allow_realloc, int longest)
    {
        ini_use_stack = use_stack;
        ini_allow_realloc = allow_realloc;
        ini_max_line = longest;
    }
    const bool stack, grow;
    const int max_line;
};

int count_values(void* user, const char*, const char*, const char*)
{
    ++*static_cast<int*>(user);
    return 1;
}

// Two starts at once, as two parts of a host program may make them, while a
// third part sets inih's options for an INI file of its own and reads it:
// the starts neither change those options nor use them (under
// ThreadSanitizer no race), the host's read comes out as it does alone, and
// each start reads "WJNet.ini" whole.
TEST_F(NetInit, TwoStartsAtOnceLeaveTheHostsInihOptionsAlone)
{
    write_ini("[WJNetLogConig]\nfiller=" + std::string(1000, 'f') + "\ngEnableNetErr=1\n");
    const HostInihOptions saved;
    // The host reads lines of up to 300 bytes into a heap buffer that does
    // not grow: its line of 500 bytes is cut, and the cut end is an error.
    const std::string host_text = "[host]\nkey=" + std::string(500, 'h') + "\nother=1\n";
    HostInihOptions::set(false, false, 300);
    int alone_values = 0;
    const int alone = ini_parse_string(host_text.c_str(), count_values, &alone_values);
    ASSERT_NE(alone, 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        int host_result = 0, host_values = 0;
        std::thread a([&] {
            gate.wait();
            start();
        });
        std::thread b([&] {
            gate.wait();
            start();
        });
        std::thread host([&] {
            gate.wait();
            HostInihOptions::set(false, false, 300);
            host_result = ini_parse_string(host_text.c_str(), count_values, &host_values);
        });
        go.set_value();
        a.join();
        b.join();
        host.join();
        EXPECT_EQ(host_result, alone);
        EXPECT_EQ(host_values, alone_values);
        EXPECT_FALSE(ini_use_stack);
        EXPECT_FALSE(ini_allow_realloc);
        EXPECT_EQ(ini_max_line, 300);
        EXPECT_EQ(switch_bits(), "100000000000000");
        if (HasFailure())
            break;
    }
}

TEST_F(NetInit, P2PServerRecordIsKeptWithoutItsTextPointerUntilTheNextStart)
{
    WJNetP2PServerInfo info;
    std::memset(&info, 0x5a, sizeof(info));
    info.p2p_type = 3;
    std::string text = "server message";
    info.msg = text.c_str();
    WJNetInitP2PServerInfo(&info);
    text.assign("changed by the caller");
    EXPECT_EQ(gP2PServerInfo.p2p_type, 3);
    EXPECT_EQ(gP2PServerInfo.msg, nullptr);
    EXPECT_EQ(gP2PServerInfo.reserved3[247], 0x5a);
    EXPECT_EQ(g_wj_p2p_callback_msg, "server message");
    WJNetInitP2PServerInfo(nullptr);
    EXPECT_EQ(gP2PServerInfo.p2p_type, 3);

    WJNetInitTV2PPath("path");
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(gP2PServerInfo.p2p_type, 0);
    EXPECT_EQ(gP2PServerInfo.reserved1[0], 0);
    EXPECT_STREQ(gTivanP2PPath, "");
}

TEST(NetExports, LastErrorAndTheExportsThatDoNothing)
{
    errno = static_cast<int>(0xE1010001u);
    EXPECT_EQ(WJNetGetLastError(), 0xE1010001u);
    errno = EINTR;
    EXPECT_EQ(WJNetGetLastError(), 0u);

    int anything = 1;
    void* handle = &anything;
    struct Case {
        const char* name;
        long long got, want;
    };
    const Case cases[] = {
        {"SetDevInfo", WJNetSetDevInfo(&anything, &anything), 0},
        {"HttpReqDevStart", WJNetHttpReqDevStart(&anything) == nullptr ? 0 : 1, 0},
        {"ExportBackup", WJNetExportBackup(&anything, &anything), 0},
        {"RemoteParamImport", WJNetRemoteParamImport(&anything, &anything), 0},
        {"CheckP2POnlineStatus", WJNetCheckP2POnlineStatus(&anything), -1},
        {"RegisterP2PProcessCallback", WJNetRegisterP2PProcessCallback(&anything, &anything), -1},
        {"InitP2P", WJNetInitP2P(&anything), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    WJNetHttpReqDev(&anything);
    WJNetHttpReqDevStop(&handle);
    WJNetAlarmSubscribe(&anything, 1);
    WJNetP2PEnterBackgroundDestroy();
    WJNetSetEncription(1);
    EXPECT_EQ(handle, &anything);
    EXPECT_EQ(anything, 1);
}

// The child's order: leave work running and return from main.
constexpr char kExitChildVariable[] = "WJ_NET_EXIT_CHILD";

// Run only as a child of AProgramThatReturnsFromMainWithoutTheReleaseEnds:
// a connection whose session ticks on (the device takes the connect and
// never answers the login), work that re-arms itself for ever and a
// handler that never returns, nothing stopped and no release; the program
// then returns from main.
TEST(NetExitChild, DISABLED_LeavesWorkRunning)
{
    ASSERT_NE(std::getenv(kExitChildVariable), nullptr);
    wjkit::TempDir dir;
    ASSERT_EQ(wj_net_init_in(dir.path().c_str()), 1);
    wj_timing().release_grace_ms = 200;
    static wjfake::LoopbackListener device;
    WJNetConnectionParamV1 b;
    std::memset(&b, 0, sizeof(b));
    b.address = "127.0.0.1";
    b.port = device.port();
    b.user = "admin";
    b.password = "secret";
    b.protocol = 1;
    b.real_protocol = 1;
    ASSERT_NE(WJNetConnectionStartV1(&b), nullptr);
    ASSERT_GE(device.accept_for(wjkit::kEventLimitMs), 0);
    std::make_shared<Ticker>(wj::io_service_pool::instance().at(0))->arm();
    // A handler that never returns (a callback that hangs) on the other.
    wj::io_service_pool::instance().at(1).post([] {
        for (;;)
            pause();
    });
}

// Run only as a child of AProgramThatReturnsFromMainWithoutTheReleaseEnds:
// no release, and an HTTPS request that starts while the program ends
// (among the static destructions, after those of the objects made after
// it; the TLS context is made here, after it, as by a first HTTPS start).
// The port refuses it at once; the exit waits for its completion.
TEST(NetExitChild, DISABLED_StartsAnHttpsRequestAtTheExit)
{
    ASSERT_NE(std::getenv(kExitChildVariable), nullptr);
    wjkit::TempDir dir;
    ASSERT_EQ(wj_net_init_in(dir.path().c_str()), 1);
    wj_timing().release_grace_ms = 200;
    // A port that is bound and not listening refuses every connect.
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    socklen_t length = sizeof(at);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&at), &length), 0);
    static uint16_t port = 0;
    port = ntohs(at.sin_port);
    static const struct at_exit {
        ~at_exit()
        {
            auto client = wj::http_client::create();
            wj::login_param login;
            login.ip = "127.0.0.1";
            login.port = port;
            if (!client->set_login_param(login))
                std::_Exit(2);
            wj::client_info info;
            info.target = "/API/Any";
            info.https = true;
            auto ended = std::make_shared<std::promise<void>>();
            client->async_post(info, [ended](boost::system::error_code, boost::system::error_code,
                                             wj::http_client::response&) { ended->set_value(); });
            if (ended->get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) !=
                std::future_status::ready)
                std::_Exit(3);
            client->stop();
        }
    } request_at_exit;
    (void)request_at_exit;
    WJNetNS::ssl_context_manager::context();
}

// A program that ends without the release, its io threads still busy,
// ends all the same: the io services are ended at the exit as by the
// release (a grace, then their contexts stopped, and a thread whose handler
// never returns is left); what they still start meanwhile (an HTTPS
// request) finds what it uses.
TEST(NetExit, AProgramThatReturnsFromMainWithoutTheReleaseEnds)
{
    for (const char* name :
         {"NetExitChild.DISABLED_LeavesWorkRunning", "NetExitChild.DISABLED_StartsAnHttpsRequestAtTheExit"}) {
        SCOPED_TRACE(name);
        // What the child leaves running on purpose is no leak to report.
        const char* was = std::getenv("ASAN_OPTIONS");
        const std::string saved = was ? was : "";
        setenv("ASAN_OPTIONS", (saved.empty() ? std::string("detect_leaks=0") : saved + ":detect_leaks=0").c_str(),
               1);
        std::string why;
        const pid_t child = wjkit::SpawnTestChild(name, kExitChildVariable, "1", &why);
        if (was)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        ASSERT_GT(child, 0) << why;
        const ChildEnd end = wait_child_within_limit(child);
        ASSERT_TRUE(end.in_time) << "the program hangs in its exit";
        ASSERT_EQ(end.ended, child);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.code;
        EXPECT_EQ(end.code, 0);
    }
}

}  // namespace
