/*
 * Formats each log line in a fixed stack buffer behind a local-time stamp and hands it to
 * write_file. write_file writes and flushes under the shared log mutex, and only while a log file
 * is set. net_log_print also filters by the module's switch and echoes the line to standard
 * output. net_log_replace_file swaps the file under the same mutex, so no write meets a file being
 * closed.
 */
#include "HttpAPI/Net/src/io/net_log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

namespace {

const std::size_t kWriteLine = 1024;  // 1023 characters and the terminator
// Below net_log_print's 512-byte buffer: text cut at 509 characters still leaves room to append
// the newline and the terminator.
const std::size_t kPrintLine = 510;   // 509 characters and the terminator; the newline may take the 510th

const char* level_text(int level)
{
    switch (level) {
    case net_log_dbg:
        return "dbg ";
    case net_log_info:
        return "info";
    case net_log_warn:
        return "warn";
    case net_log_err:
        return "err ";
    default:
        return "unknown";
    }
}

struct module_entry {
    const char* tag;
    const unsigned char* enabled;  // null: always written
};

// local and play share gEnableLoginStatus, and devconn and http cli share gEnableHttpStatus, so
// one switch turns both on or off.
module_entry module_of(int module)
{
    switch (module) {
    case net_log_wrapper:
        return {"wrapper ", nullptr};
    case net_log_live:
        return {"live    ", &gEnablePreviewStatus};
    case net_log_remote:
        return {"remote  ", &gEnableRecordPlayStatus};
    case net_log_local:
        return {"local   ", &gEnableLoginStatus};
    case net_log_download:
        return {"download", &gEnableDownloadRecordStatus};
    case net_log_talk:
        return {"talk    ", &gEnableDualtalkStatus};
    case net_log_play:
        return {"play    ", &gEnableLoginStatus};
    case net_log_lan:
        return {"lan     ", &gEnableBroadcastStatus};
    case net_log_cert:
        return {"cert    ", nullptr};
    case net_log_devconn:
        return {"devconn ", &gEnableHttpStatus};
    case net_log_http_cli:
        return {"http cli", &gEnableHttpStatus};
    default:
        return {"unknown ", nullptr};
    }
}

std::tm local_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

void write_file(const char* line, std::size_t length)
{
    std::lock_guard<std::mutex> lock(net_log_mutex());
    if (gWJNetLogFile) {
        std::fwrite(line, 1, length, gWJNetLogFile);
        std::fflush(gWJNetLogFile);
    }
}

}  // namespace

std::string net_log_escape(const std::string& text, std::size_t max_bytes)
{
    std::string out;
    const std::size_t n = text.size() < max_bytes ? text.size() : max_bytes;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Example: the byte 0x0a becomes the four characters \x0a, so the result can be up to four
        // times n bytes long.
        if (c < 0x20 || c == 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::mutex& net_log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

void net_log_replace_file(FILE* file)
{
    FILE* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(net_log_mutex());
        old = gWJNetLogFile;
        gWJNetLogFile = file;
    }
    // No writer holds the old file any more: they use it only under the lock.
    if (old && old != file)
        std::fclose(old);
}

bool net_log_file_open()
{
    std::lock_guard<std::mutex> lock(net_log_mutex());
    return gWJNetLogFile != nullptr;
}

void net_log_write(const char* format, ...)
{
    char line[kWriteLine] = {0};
    const std::tm tm = local_now();
    const int head = std::snprintf(line, sizeof(line), "[%04d-%02d-%02d %02d:%02d:%02d] ", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (head < 1 || static_cast<std::size_t>(head) >= sizeof(line))
        return;
    va_list args;
    va_start(args, format);
    const int text = std::vsnprintf(line + head, sizeof(line) - head, format, args);
    va_end(args);
    // A failed format keeps what was written before the failure.
    std::size_t length = text < 0 ? std::strlen(line) : static_cast<std::size_t>(head) + static_cast<std::size_t>(text);
    // Example: a 22-character stamp and 1020 characters of text give length 1042; vsnprintf kept
    // only 1001 text characters, and the last of them gives way to the newline at index 1022.
    if (length >= sizeof(line) - 1) {
        // Cut (or exactly full): the first 1022 characters and a newline.
        length = sizeof(line) - 1;
        line[length - 1] = '\n';
        line[length] = '\0';
    } else if (line[length - 1] != '\n') {
        line[length++] = '\n';
        line[length] = '\0';
    }
    write_file(line, length);
}

void net_log_print(int level, int module, const char* format, ...)
{
    const module_entry entry = module_of(module);
    // Modules without a switch, unknown numbers included, are always written.
    if (entry.enabled && !net_log_switch(*entry.enabled))
        return;
    char line[512] = {0};
    const std::tm tm = local_now();
    const int head =
        std::snprintf(line, kPrintLine, "[%04d-%02d-%02d %02d:%02d:%02d] [%s] [%s] ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level_text(level), entry.tag);
    // A head of 509 or more characters would leave vsnprintf no room for any text, so the line is
    // dropped.
    if (head < 1 || static_cast<std::size_t>(head) >= kPrintLine - 1)
        return;
    va_list args;
    va_start(args, format);
    const int text = std::vsnprintf(line + head, kPrintLine - head, format, args);
    va_end(args);
    if (text <= 0)
        return;
    std::size_t length = std::strlen(line);  // the text may have been cut
    if (line[length - 1] != '\n') {
        line[length++] = '\n';
        line[length] = '\0';
    }
    write_file(line, length);
    // Standard output gets the line after the file and outside the log mutex, so across threads
    // its order may differ from the file's.
    std::fwrite(line, 1, length, stdout);
    std::fflush(stdout);
}
