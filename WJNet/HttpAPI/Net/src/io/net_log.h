#pragma once
// The network library's log. net_log_write writes plain timestamped lines to
// the log file; net_log_print writes lines tagged with a level and a module
// to the log file and to standard output, each module switched by one of
// the log switches. One process-wide mutex guards the log file: every write
// and every change of gWJNetLogFile happens under it.
#include <cstdio>
#include <mutex>
#include <string>

#include "WJNet.h"

enum net_log_level {
    net_log_dbg = 0,
    net_log_info = 1,
    net_log_warn = 2,
    net_log_err = 3,
};

// Modules of net_log_print with their tag and switch; modules without a
// switch are always written.
enum net_log_module {
    net_log_wrapper = 1,    // "wrapper ", always
    net_log_live = 2,       // "live    ", gEnablePreviewStatus
    net_log_remote = 3,     // "remote  ", gEnableRecordPlayStatus
    net_log_local = 4,      // "local   ", gEnableLoginStatus
    net_log_download = 5,   // "download", gEnableDownloadRecordStatus
    net_log_talk = 6,       // "talk    ", gEnableDualtalkStatus
    net_log_play = 7,       // "play    ", gEnableLoginStatus
    net_log_lan = 8,        // "lan     ", gEnableBroadcastStatus
    net_log_cert = 9,       // "cert    ", always
    net_log_devconn = 10,   // "devconn ", gEnableHttpStatus
    net_log_http_cli = 11,  // "http cli", gEnableHttpStatus
};

// "[YYYY-MM-DD hh:mm:ss] " (local time) and the text: one line of at most
// 1023 characters with its newline, to the log file only; nothing when no
// log file is open. Callers test their switch first.
void net_log_write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "[YYYY-MM-DD hh:mm:ss] [level] [module  ] " and the text: one line of at
// most 510 characters with its newline, to the log file and to standard
// output; nothing while the module's switch is off or for an empty text.
void net_log_print(int level, int module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Text from a device made safe for one log line: at most max_bytes of it,
// every control byte and DEL written as "\xNN" and the backslash as "\\".
std::string net_log_escape(const std::string& text, std::size_t max_bytes = 255);

// The log mutex.
std::mutex& net_log_mutex();
// Puts file in place of gWJNetLogFile under the log mutex and closes the
// file it held.
void net_log_replace_file(FILE* file);
// Whether a log file is open (read under the log mutex).
bool net_log_file_open();

// The log switches are read by every thread and set by the library's start:
// they are accessed as relaxed atomics.
inline bool net_log_switch(const unsigned char& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED) != 0; }
inline void net_log_set_switch(unsigned char& value, bool on)
{
    __atomic_store_n(&value, static_cast<unsigned char>(on ? 1 : 0), __ATOMIC_RELAXED);
}
