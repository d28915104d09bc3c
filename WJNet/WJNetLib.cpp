// The network library's start and release, its log set-up and the exports
// that it keeps without any effect.
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "HttpAPI/P2P/CP2PServer.h"
#include "servicekit/ServiceEnd.h"
#include "WJNet.h"
#include "WJNetIni.h"
#include "WJNetLifecycle.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/session/resolve_config.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

static_assert(sizeof(void*) != 8 || (offsetof(WJNetP2PServerInfo, p2p_type) == 264 &&
                                     offsetof(WJNetP2PServerInfo, msg) == 272 && sizeof(WJNetP2PServerInfo) == 528),
              "the P2P server record keeps its layout");
static_assert(offsetof(WJNetLogParam, switches) == 256, "the log parameter keeps its layout");

// The request records of the binary connection keep their layouts (as the
// application's callers were built against them).
static_assert(sizeof(DateTime) == 8 && sizeof(RecordDayOutlineRsp) == 12 && sizeof(RecordDetailRsp) == 28 &&
                  sizeof(NewRecordDetailRsp) == 48 && sizeof(PTZControlReq) == 44,
              "the answer records keep their sizes");
static_assert(offsetof(RecordDayOutlineRsp, record_type) == 11 && offsetof(RecordDetailRsp, record_type) == 20 &&
                  offsetof(NewRecordDetailRsp, record_id) == 28,
              "the answer records keep their layouts");
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetSimpleCmdParam, data) == 8 && sizeof(WJNetSimpleCmdParam) == 24 &&
                   offsetof(WJNetReqControlParam, reply) == 24 && offsetof(WJNetReqControlParam, timeout_ms) == 36 &&
                   sizeof(WJNetReqControlParam) == 40 && offsetof(WJNetRemoteTestParam, callback) == 32 &&
                   sizeof(WJNetRemoteTestParam) == 48 && offsetof(WJNetQueryOrDelPictureParam, list_callback) == 144 &&
                   sizeof(WJNetQueryOrDelPictureParam) == 168),
              "the command and test records keep their layouts");
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetQueryParamParam, callback) == 24 && offsetof(WJNetQueryParamParam, timeout_ms) == 56 &&
                   sizeof(WJNetQueryParamParam) == 64 && offsetof(WJNetQueryParamParamEx, list_capacity) == 44 &&
                   sizeof(WJNetQueryParamParamEx) == 56 && offsetof(WJNetQueryTemporaryParamParam, callback) == 32 &&
                   offsetof(WJNetQueryTemporaryParamParam, user) == 56 && sizeof(WJNetQueryTemporaryParamParam) == 64 &&
                   offsetof(WJNetSetParamParam, count) == 24 && sizeof(WJNetSetParamParam) == 32 &&
                   offsetof(WJNetSetParamParamEx, list_form) == 36 && sizeof(WJNetSetParamParamEx) == 40 &&
                   offsetof(WJNetParamJsonParam, keep) == 40 && sizeof(WJNetParamJsonParam) == 296 &&
                   sizeof(WJNetAsyncParamJsonParam) == 296),
              "the parameter records keep their layouts");
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetQueryRecordParam, detail_callback) == 144 && sizeof(WJNetQueryRecordParam) == 168 &&
                   offsetof(WJNetQueryRecordParamEx, stream_type) == 168 &&
                   offsetof(WJNetQueryRecordParamEx, option) == 184 && sizeof(WJNetQueryRecordParamEx) == 192 &&
                   offsetof(WJNetQueryRecordFileByMonthParam, smart_search) == 43 &&
                   offsetof(WJNetQueryRecordFileByMonthParam, begin) == 116 &&
                   offsetof(WJNetQueryRecordFileByMonthParam, day_callback) == 136 &&
                   offsetof(WJNetQueryRecordFileByMonthParam, option) == 168 &&
                   sizeof(WJNetQueryRecordFileByMonthParam) == 408 &&
                   offsetof(WJNetQueryRecordFileByDayParam, smart_search) == 15 &&
                   offsetof(WJNetQueryRecordFileByDayParam, begin) == 88 &&
                   offsetof(WJNetQueryRecordFileByDayParam, answer_kind) == 104 &&
                   offsetof(WJNetQueryRecordFileByDayParam, callback) == 112 &&
                   offsetof(WJNetQueryRecordFileByDayParam, option) == 136 &&
                   offsetof(WJNetQueryRecordFileByDayParam, day_kind) == 140 &&
                   sizeof(WJNetQueryRecordFileByDayParam) == 384),
              "the record search records keep their layouts");

namespace {

const char kIniName[] = "WJNet.ini";
const char kIniSection[] = "WJNetLogConig";
const char kTlsSection[] = "WJNetTls";  // "pin_file": where the devices' TLS keys are pinned
// "tcp_lookup_hosts": the dynamic-DNS names that the TCP ID lookup accepts
const char kResolveSection[] = "WJNetResolve";

// Keeps directory (its first length bytes, at most what leaves room for the
// separator and the terminator) and the separator in the directory field.
void store_log_directory(const char* directory, std::size_t length, char separator)
{
    const std::size_t room = sizeof(g_wjnet_log_file_directory) - 2;
    const std::size_t n = length < room ? length : room;
    std::memcpy(g_wjnet_log_file_directory, directory, n);
    g_wjnet_log_file_directory[n] = separator;
    g_wjnet_log_file_directory[n + 1] = '\0';
}

// Reads the switches and the log path; opens the log file when a switch is
// on and a path is given. A missing, unreadable, too large or malformed
// file changes nothing; each but a missing one is named in a warning line.
void read_config(const std::string& ini_path)
{
    wj_net_ini read;
    const int error = read.read_file(ini_path);
    if (error > 0)
        net_log_print(net_log_warn, net_log_wrapper, "config: %s line %d cannot be read, the file is left unused\n",
                      net_log_escape(ini_path).c_str(), error);
    else if (error == wj_net_ini::kReadFailed)
        net_log_print(net_log_warn, net_log_wrapper, "config: %s cannot be read, the file is left unused\n",
                      net_log_escape(ini_path).c_str());
    else if (error == wj_net_ini::kTooLarge)
        net_log_print(net_log_warn, net_log_wrapper, "config: %s is larger than %zu MiB, the file is left unused\n",
                      net_log_escape(ini_path).c_str(), wj_net_ini::kLongestFile / (1024 * 1024));
    if (error != 0)
        return;
    const wj_net_ini& reader = read;
    wj::tls_pins::set_path(reader.Get(kTlsSection, "pin_file", ""));
    wj::resolve_config::set_tcp_lookup_hosts(reader.Get(kResolveSection, "tcp_lookup_hosts", ""));
    const std::string log_path = reader.Get(kIniSection, "log_path", "");
    bool any = false;
    for (const wj_net_switch& s : g_wjnet_switches) {
        const bool on = reader.GetBoolean(kIniSection, s.name, false);
        net_log_set_switch(*s.value, on);
        any = any || on;
    }
    if (any && !log_path.empty())
        net_log_replace_file(std::fopen(log_path.c_str(), "a"));  // closes the file of an earlier start
    if (!net_log_file_open())
        return;
    // The directory is what comes before the last "\\", or failing that the
    // last "/"; without either the field stays empty.
    std::size_t cut = log_path.rfind('\\');
    if (cut == std::string::npos)
        cut = log_path.rfind('/');
    if (cut != std::string::npos)
        store_log_directory(log_path.data(), cut, '\\');
}

// Destroys the local P2P service control when it exists (the io threads
// are stopped before, so no request reports into it any more).
void release_p2p_server_control()
{
    if (CP2PServerSingleton::peek())
        CP2PServerSingleton::destroy();
}

}  // namespace

bool get_ios_home_path(std::string& folder)
{
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(path))
        return false;  // unreadable, or possibly cut
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        return false;
    folder.assign(path, static_cast<std::size_t>(slash - path));
    return true;
}

int wj_net_init_in(const char* folder)
{
    // Starts may come from any threads of the host program, even at once:
    // one at a time, each sets the globals from the file it read. Nothing
    // under the lock waits for an io thread.
    static std::mutex starting;
    const std::lock_guard<std::mutex> one_at_a_time(starting);
    std::memset(gTivanP2PPath, 0, sizeof(gTivanP2PPath));
    std::memset(&gP2PServerInfo, 0, sizeof(gP2PServerInfo));
    std::memset(g_wjnet_log_file_directory, 0, sizeof(g_wjnet_log_file_directory));
    wj::tls_pins::set_path("");
    wj::resolve_config::set_tcp_lookup_hosts("");
    if (folder) {
        try {
            read_config(std::string(folder) + "/" + kIniName);
        } catch (const std::bad_alloc&) {
            // as an unreadable file
        }
    }
    return wj_net_init() == 0 ? 1 : 0;
}

extern "C" {

int WJNetInit(void)
{
    std::string folder;
    try {
        if (get_ios_home_path(folder))
            return wj_net_init_in(folder.c_str());
    } catch (const std::bad_alloc&) {
    }
    return wj_net_init_in(nullptr);
}

void WJNetRelease(void)
{
    // A service stopped on an io thread may still be ending on a worker,
    // and its end may need the io threads.
    wj::service::service_end::wait_all();
    net_log_replace_file(nullptr);
    wj_net_uninit();
    release_p2p_server_control();
}

void WJNetInitLog(const WJNetLogParam* param)
{
    if (!param || net_log_file_open())
        return;
    bool any = false;
    for (std::size_t i = 0; i < kWJNetSwitchCount; ++i) {
        const bool on = param->switches[i] != 0;
        net_log_set_switch(*g_wjnet_switches[i].value, on);
        any = any || on;
    }
    char path[sizeof(param->log_path) + 1] = {0};
    std::memcpy(path, param->log_path, sizeof(param->log_path));
    if (any && path[0])
        net_log_replace_file(std::fopen(path, "a"));
    if (param->directory)
        store_log_directory(param->directory, strnlen(param->directory, sizeof(g_wjnet_log_file_directory)), '/');
}

unsigned WJNetGetLastError(void)
{
    const unsigned error = static_cast<unsigned>(errno);
    return (error & 0xE1010000u) != 0 ? error : 0;
}

void WJNetSetEncription(int /*enable*/) {}

void WJNetInitTV2PPath(const char* path)
{
    if (!path)
        return;
    const std::size_t n = strnlen(path, sizeof(gTivanP2PPath) - 1);
    std::memcpy(gTivanP2PPath, path, n);
    gTivanP2PPath[n] = '\0';
}

void WJNetInitP2PServerInfo(const WJNetP2PServerInfo* info)
{
    if (!info)
        return;
    std::memcpy(&gP2PServerInfo, info, sizeof(gP2PServerInfo));
    if (info->msg) {
        gP2PServerInfo.msg = nullptr;
        try {
            g_wj_p2p_callback_msg = info->msg;
        } catch (const std::bad_alloc&) {
            g_wj_p2p_callback_msg.clear();
        }
    }
}

int WJNetEnableTutkManyConnection(int enable)
{
    gEnableTutkManyConnection = static_cast<unsigned char>(enable & 0xff);
    return 0;
}

int WJNetSetDevInfo(void*, const void*) { return 0; }
void WJNetHttpReqDev(const void*) {}
void* WJNetHttpReqDevStart(const void*) { return nullptr; }
void WJNetHttpReqDevStop(void**) {}
void WJNetAlarmSubscribe(void*, unsigned char) {}
int WJNetExportBackup(void*, const void*) { return 0; }
int WJNetRemoteParamImport(void*, const void*) { return 0; }
void WJNetP2PEnterBackgroundDestroy(void) {}
int WJNetCheckP2POnlineStatus(const void*) { return -1; }
int WJNetRegisterP2PProcessCallback(void*, void*) { return -1; }
int WJNetInitP2P(const void*) { return -1; }

}  // extern "C"
