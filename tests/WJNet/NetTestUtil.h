#pragma once
// Helpers of the network library's tests: threads and open files of this
// process, bounded waits, small files, a recorder of callbacks.
#include <dirent.h>
#include "Recorder.h"
#include "WaitLimit.h"
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wjnet_test {

inline int count_entries(const char* folder)
{
    DIR* d = opendir(folder);
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// Threads of this process that are not ending. A thread that was joined
// may still be listed for a moment while its exit completes (longer on a
// busy machine); it carries the kernel's exiting flag from the start of its
// exit on, so it is left out.
inline int thread_count()
{
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The fields after the name (which may hold spaces and brackets):
        // state, ppid, pgrp, session, tty, tpgid, flags.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;  // ended while listed
        std::istringstream fields(stat.substr(close + 1));
        std::string skip;
        unsigned long flags = 0;
        for (int i = 0; i < 6; ++i)
            fields >> skip;
        if (!(fields >> flags) || (flags & kExiting) == 0)
            ++n;
    }
    closedir(d);
    return n;
}

// The thread count to compare with later: a sanitizer runtime may add a
// helper thread of its own at the process's first thread start, so one
// thread is started and joined before counting.
inline int thread_baseline()
{
    std::thread([] {}).join();
    return thread_count();
}

// Whether the thread of that id still exists.
inline bool thread_exists(pid_t tid)
{
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// Whether some descriptor of this process is open on path.
inline bool fd_open_on(const std::string& path)
{
    char want[PATH_MAX];
    if (!realpath(path.c_str(), want))
        return false;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        char target[PATH_MAX] = {0};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == want)
            found = true;
    }
    closedir(d);
    return found;
}

// Polls cond every millisecond for at most ms (the kernel removes an ended
// thread a moment after it was joined).
inline bool wait_until(const std::function<bool()>& cond, int ms = wjkit::kEventLimitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs fn on a thread of its own and gives its result, waiting at most 5 s.
// A call that hangs ends the process: nothing could join its thread.
template <class Fn>
auto bounded(Fn fn) -> decltype(fn())
{
    using Result = decltype(fn());
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    std::thread thread([promise, fn]() mutable { promise->set_value(fn()); });
    if (result.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) != std::future_status::ready) {
        std::fprintf(stderr, "a call did not return within %d ms\n", wjkit::kEventLimitMs);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    thread.join();
    return result.get();
}

// n bytes of a fixed pseudo-random sequence.
inline std::vector<uint8_t> random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// What the callbacks of a request received, in order: a label and a copy
// of the bytes handed over (empty for null).
class Calls {
public:
    void add(const std::string& label, const void* data, std::size_t length)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_calls.push({label, std::vector<uint8_t>(p, p + (p ? length : 0))});
    }
    bool wait(std::size_t n) { return m_calls.wait_count(n); }
    std::vector<std::string> labels()
    {
        std::vector<std::string> out;
        for (const call& c : m_calls.snapshot())
            out.push_back(c.label);
        return out;
    }
    std::vector<uint8_t> at(std::size_t i) { return m_calls.at(i).data; }
    std::size_t size() { return m_calls.size(); }

private:
    struct call {
        std::string label;
        std::vector<uint8_t> data;
    };
    wjkit::Recorder<call> m_calls;
};

}  // namespace wjnet_test
