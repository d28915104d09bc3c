#pragma once
// Small helpers of the benchmarks: files that exist, running a program
// (the ffmpeg command line) with an argument list, and the CPU time of
// threads and processes.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace wjbench {

inline bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The program's exit code, -1 when it could not run or did not exit.
inline int Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds of a /proc stat file (utime + stime).
inline double StatCpu(const std::string& stat_path)
{
    double seconds = 0;
    if (std::FILE* f = std::fopen(stat_path.c_str(), "r")) {
        char line[1024];
        if (std::fgets(line, sizeof line, f)) {
            // The fields after the name in parentheses; utime and stime are the 14th and 15th.
            const char* p = std::strrchr(line, ')');
            unsigned long utime = 0, stime = 0;
            if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
                seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        std::fclose(f);
    }
    return seconds;
}

inline std::string ReadLine(const std::string& path)
{
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        out.assign(buf, n);
        std::fclose(f);
    }
    return out;
}

// CPU seconds of this process's threads whose name begins with a prefix
// (the software GL's rasteriser threads are "llvmpipe-N").
inline double ThreadsCpu(const char* prefix)
{
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        if (ReadLine(base + "/comm").compare(0, std::strlen(prefix), prefix) == 0)
            total += StatCpu(base + "/stat");
    }
    closedir(dir);
    return total;
}

// The process id of the X server of $DISPLAY (an Xvfb whose arguments name
// the display), 0 when none is found.
inline int XServerPid()
{
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const std::string want = display;
    int found = 0;
    DIR* dir = opendir("/proc");
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string cmd = ReadLine(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmd.compare(0, 4, "Xvfb") != 0 && cmd.find("/Xvfb") == std::string::npos)
            continue;
        // Arguments are separated by NUL bytes.
        for (size_t at = 0; at < cmd.size() && !found;) {
            const size_t end = cmd.find('\0', at);
            if (cmd.substr(at, end == std::string::npos ? std::string::npos : end - at) == want)
                found = pid;
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        if (found)
            break;
    }
    closedir(dir);
    return found;
}

}  // namespace wjbench
