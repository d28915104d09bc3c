/*
 * Sends FFmpeg's process-wide log either to its default printer at information level or, by
 * default, to a filter that keeps only errors and prints each one once to stderr. The filter
 * formats the message, trims its line ends and finds the URL of the format context the message is
 * about. It then asks Once, which records every input and message pair in a set guarded by a
 * mutex, because FFmpeg logs from its reading and decoding threads. Install applies only to
 * messages logged after it runs.
 */
#include "FFmpegLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// FFmpeg calls its log from any thread that reads or decodes.
std::mutex& SaidMutex()
{
    // A function-local static is built on first use, so it exists before any FFmpeg thread can
    // log.
    static std::mutex mutex;
    return mutex;
}

std::set<std::pair<std::string, std::string>>& Said()
{
    static std::set<std::pair<std::string, std::string>> said;
    return said;
}

// The input a line is about: the URL of a demuxer's context.
std::string InputOf(void* context)
{
    if (!context)
        return std::string();
    // Any context FFmpeg logs with begins with a pointer to its AVClass. That pointer is checked
    // before the context is read as an AVFormatContext, and any other kind of context gives an
    // empty input.
    const AVClass* cls = *static_cast<const AVClass* const*>(context);
    if (!cls || !cls->class_name || std::strcmp(cls->class_name, "AVFormatContext") != 0)
        return std::string();
    const AVFormatContext* format = static_cast<const AVFormatContext*>(context);
    return format->url ? std::string(format->url) : std::string();
}

void ErrorsOnce(void* context, int level, const char* format, va_list args)
{
    // More severe levels have lower numbers, so warnings and information are dropped here.
    if (level > AV_LOG_ERROR)
        return;
    char text[1024];
    // A message longer than the buffer is cut at 1023 characters.
    std::vsnprintf(text, sizeof(text), format, args);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (message.empty())
        return;
    const std::string line = FFmpegLog::Once(InputOf(context), message);
    if (!line.empty())
        std::fputs(line.c_str(), stderr);
}

}  // namespace

namespace FFmpegLog {

std::string Once(const std::string& file, const std::string& message)
{
    std::lock_guard<std::mutex> lock(SaidMutex());
    // insert returns false for a pair already in the set. Pairs are never removed, so each pair
    // prints at most once in the process's life.
    if (!Said().insert(std::make_pair(file, message)).second)
        return std::string();
    return "FFmpeg: " + (file.empty() ? std::string() : file + ": ") + message + "\n";
}

void Install(bool verbose)
{
    if (verbose) {
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(av_log_default_callback);
    } else {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(ErrorsOnce);
    }
}

}  // namespace FFmpegLog
