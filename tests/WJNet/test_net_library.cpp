// The shared network library through its header only, as the adapter uses
// it: "WJNet.ini" beside the executable, the log file, the io threads, and a
// second start after the release.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "NetTestUtil.h"
#include "TestUtil.h"
#include "WJNet.h"

namespace {

using namespace wjnet_test;

std::string executable_folder()
{
    char path[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// The one test of this program: it owns the file beside the executable.
TEST(NetLibrary, ReadsTheIniBesideTheExecutableAndStartsAgainAfterRelease)
{
    wjkit::TempDir dir;
    const std::string ini = executable_folder() + "/WJNet.ini";
    const std::string log = dir.file("net.log");
    write_file(ini, "[WJNetLogConig]\nlog_path=" + log + "\ngEnableNetErr=1\n");
    struct RemoveIni {
        std::string path;
        ~RemoveIni() { std::remove(path.c_str()); }
    } remove_ini{ini};

    const int threads = thread_baseline();
    ASSERT_EQ(WJNetInit(), 1);
    EXPECT_EQ(gEnableNetErr, 1);
    EXPECT_NE(gWJNetLogFile, nullptr);
    EXPECT_TRUE(fd_open_on(log));
    EXPECT_EQ(std::string(g_wjnet_log_file_directory), dir.path() + "\\");
    EXPECT_EQ(thread_count(), threads + 2);
    WJNetRelease();
    EXPECT_EQ(gWJNetLogFile, nullptr);
    EXPECT_FALSE(fd_open_on(log));
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));

    // Without the file the switches stay as they were and no log opens.
    std::remove(ini.c_str());
    ASSERT_EQ(WJNetInit(), 1);
    EXPECT_EQ(gEnableNetErr, 1);
    EXPECT_EQ(gWJNetLogFile, nullptr);
    EXPECT_STREQ(g_wjnet_log_file_directory, "");
    EXPECT_EQ(thread_count(), threads + 2);
    WJNetRelease();
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));
}

}  // namespace
