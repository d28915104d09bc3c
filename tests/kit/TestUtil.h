#pragma once
// Small helpers shared by the tests: temporary folders, fixture paths, the
// names in a folder and settings changed for a while.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "WaitLimit.h"

namespace wjkit {

inline std::string FixturePath(const std::string& name) { return std::string(WJ_FIXTURE_DIR) + "/" + name; }
// Holds a connection to the display DISPLAY names for the rest of the
// program; false when none can be made.
bool HoldTestDisplay();

// The name of the test run's virtual display (":N"); empty when it is not up.
inline std::string TestDisplayName()
{
    FILE* f = std::fopen(WJ_XVFB_DISPLAY_FILE, "r");
    if (!f)
        return std::string();
    char name[32] = {0};
    const bool ok = std::fgets(name, sizeof(name), f) != nullptr;
    std::fclose(f);
    if (!ok)
        return std::string();
    for (char* p = name; *p; ++p)
        if (*p == '\n')
            *p = 0;
    return name;
}

// Points DISPLAY at the test run's virtual display and holds a connection to
// it; false when it is not up.
inline bool UseTestDisplay()
{
    const std::string name = TestDisplayName();
    if (name.empty())
        return false;
    setenv("DISPLAY", name.c_str(), 1);
    return HoldTestDisplay();
}

// Points the sound library at the test run's sound server; false when it
// is not up.
inline bool UseTestSoundServer()
{
    FILE* f = std::fopen(WJ_PULSE_DIR "/server", "r");
    if (!f)
        return false;
    char name[512] = {0};
    const bool ok = std::fgets(name, sizeof(name), f) != nullptr;
    std::fclose(f);
    if (!ok)
        return false;
    for (char* p = name; *p; ++p)
        if (*p == '\n')
            *p = 0;
    setenv("PULSE_SERVER", name, 1);
    return true;
}

inline std::string PulseDir() { return WJ_PULSE_DIR; }

inline std::string ToolPath(const std::string& name) { return std::string(WJ_TOOL_DIR) + "/" + name; }

// A file's name as the name of a test that reads it: its dots made
// underscores ("a.mp4": "a_mp4").
inline std::string TestNameOfFile(std::string name)
{
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// The standard output of a shell command; "popen failed", which no tool
// writes, when it cannot be started.
inline std::string CommandOutput(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A folder that lives as long as the object.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/wjtest.XXXXXX";
        const char* p = mkdtemp(tmpl);
        path_ = p ? p : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every name in a folder, hidden ones too, sorted; none where it cannot be
// read.
inline std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What is at path, to tell whether it was replaced or written: its kind,
// its inode, its size and a link's target; "nothing" where nothing is.
inline std::string WhatIsAt(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    char target[4096] = {0};
    if (S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof(target) - 1) < 0)
        target[0] = '?';
    return std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + target;
}

// What a field holds: the value of an atomic one.
template <typename T>
struct PlainValue {
    using type = T;
};
template <typename T>
struct PlainValue<std::atomic<T>> {
    using type = T;
};

// Sets a field (a setting of the built-in timing, say) to `now` for as long
// as the object lives, and gives it back what it held before as the object
// goes out of scope.
template <typename Field>
class SavedValue {
    using Value = typename PlainValue<Field>::type;

public:
    SavedValue(Field& field, const Value& now) : field_(field), saved_(field) { field_ = now; }
    ~SavedValue() { field_ = saved_; }
    SavedValue(const SavedValue&) = delete;
    SavedValue& operator=(const SavedValue&) = delete;

private:
    Field& field_;
    const Value saved_;
};

}  // namespace wjkit
