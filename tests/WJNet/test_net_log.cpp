// The network log: line formats, length limits, level and module tables with
// their switches, verbatim texts, and lines from many threads while the log
// file is replaced and closed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetTestUtil.h"
#include "TestUtil.h"
#include "WJNet.h"
#include "WJNetLifecycle.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace {

using namespace wjnet_test;

// Matches the "[YYYY-MM-DD HH:MM:SS] " prefix that starts every line; it is 22 characters, the
// same as the stamp length used in the limits test.
const char kStamp[] = "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\] ";

// Every test starts and ends with all switches off, so a module turned on in one test cannot let
// lines through in another.
void switches_off()
{
    for (const wj_net_switch& s : g_wjnet_switches)
        net_log_set_switch(*s.value, false);
}

// What a call printed on standard output.
std::string printed_by(const std::function<void()>& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

class NetLog : public testing::Test {
protected:
    // Each test gets an empty file in its own temporary folder, opened for appending and handed to
    // the log; the assertion stops the test if the log did not take it.
    void SetUp() override
    {
        switches_off();
        m_log = m_dir.file("net.log");
        net_log_replace_file(std::fopen(m_log.c_str(), "a"));
        ASSERT_TRUE(net_log_file_open());
    }
    void TearDown() override
    {
        // Detaches the file from the log before the temporary folder is removed, so nothing
        // written later lands in a deleted path.
        net_log_replace_file(nullptr);
        switches_off();
    }
    std::string logged() const { return read_file(m_log); }

    wjkit::TempDir m_dir;
    std::string m_log;
};

TEST_F(NetLog, TaggedLinesGoToTheFileAndToStandardOutput)
{
    struct Case {
        int level;
        const char* text;
    };
    // Levels 0 to 3 get four-character tags; any other level, above or below that range, is
    // printed as "unknown" without padding.
    const Case levels[] = {{0, "dbg "}, {1, "info"}, {2, "warn"}, {3, "err "}, {7, "unknown"}, {-1, "unknown"}};
    std::string file_before;
    for (const Case& c : levels) {
        SCOPED_TRACE(c.level);
        // The cert module has no switch, so the line is written even with every switch off and
        // only the level changes the tag.
        const std::string out = printed_by([&] { net_log_print(c.level, net_log_cert, "hello %d", 5); });
        EXPECT_TRUE(std::regex_match(
            out, std::regex(std::string("^") + kStamp + "\\[" + c.text + "\\] \\[cert    \\] hello 5\n$")))
            << out;
        const std::string file = logged();
        // A tagged line goes to the file exactly as it was printed, so the file grows by the
        // captured output and nothing else.
        EXPECT_EQ(file, file_before + out);
        file_before = file;
    }

    // A plain line: stamp, text, one newline; nothing on standard output.
    const std::string before = logged();
    // The text already ends in a newline, and the regex on the next line checks that no second one
    // is added.
    EXPECT_EQ(printed_by([] { net_log_write("socket %s failed\n", "7"); }), "");
    EXPECT_TRUE(
        std::regex_match(logged().substr(before.size()), std::regex(std::string("^") + kStamp + "socket 7 failed\n$")));
}

TEST_F(NetLog, EachModuleIsWrittenOnlyWhileItsSwitchIsOn)
{
    struct Case {
        int module;
        const char* tag;
        unsigned char* sw;  // null: always written
    };
    // Modules 4 and 7 share the login switch, and 10 and 11 share the HTTP switch; modules 1 and
    // 9, and the out-of-range numbers 0 and 12, are written whatever the switches say.
    const Case cases[] = {
        {1, "wrapper ", nullptr},
        {2, "live    ", &gEnablePreviewStatus},
        {3, "remote  ", &gEnableRecordPlayStatus},
        {4, "local   ", &gEnableLoginStatus},
        {5, "download", &gEnableDownloadRecordStatus},
        {6, "talk    ", &gEnableDualtalkStatus},
        {7, "play    ", &gEnableLoginStatus},
        {8, "lan     ", &gEnableBroadcastStatus},
        {9, "cert    ", nullptr},
        {10, "devconn ", &gEnableHttpStatus},
        {11, "http cli", &gEnableHttpStatus},
        {0, "unknown ", nullptr},
        {12, "unknown ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string line_end = std::string("[") + c.tag + "] x\n";
        // Resetting for each case keeps a switch turned on for an earlier module, such as login
        // for 4, from letting 7 through untested.
        switches_off();
        std::string before = logged();
        std::string out = printed_by([&] { net_log_print(net_log_info, c.module, "x"); });
        if (c.sw) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(logged(), before);
            net_log_set_switch(*c.sw, true);
            before = logged();
            out = printed_by([&] { net_log_print(net_log_info, c.module, "x"); });
        }
        ASSERT_GE(out.size(), line_end.size());
        // Only the end of the line is compared, because it starts with the time stamp and the
        // level tag.
        EXPECT_EQ(out.substr(out.size() - line_end.size()), line_end);
        EXPECT_EQ(logged(), before + out);
    }
}

TEST_F(NetLog, LinesAreCutAtTheirLimitsAndEndInOneNewline)
{
    // 22 for the stamp, 7 for "[info] " and 11 for "[cert    ] " make 40.
    const std::string head_print = "[2000-01-01 00:00:00] [info] [cert    ] ";  // 40 characters
    const std::size_t stamp = 22;
    struct Case {
        bool tagged;
        std::string text;
        std::size_t length;  // of the line, newline included; 0: nothing written
        std::size_t kept;    // characters of the text in the line
    };
    // Plain lines keep 1000 characters of text: 22 + 1000 + newline = 1023. Tagged lines keep 469:
    // 40 + 468 + 1 = 509, and anything longer stops at 510. Text ending in a newline gets no
    // second one, and an empty tagged text writes nothing anywhere.
    const Case cases[] = {
        {false, std::string(1000, 'a'), 1023, 1000},
        {false, std::string(1001, 'a'), 1023, 1000},
        {false, std::string(2000, 'a'), 1023, 1000},
        {false, "ends in a newline\n", stamp + 18, 18},
        {true, std::string(468, 'b'), 509, 468},
        {true, std::string(469, 'b'), 510, 469},
        {true, std::string(2000, 'b'), 510, 469},
        {true, "ends in a newline\n", head_print.size() + 18, 18},
        {true, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tagged) + " " + std::to_string(c.text.size()));
        const std::string before = logged();
        const std::string out = printed_by([&] {
            if (c.tagged)
                net_log_print(net_log_info, net_log_cert, "%s", c.text.c_str());
            else
                net_log_write("%s", c.text.c_str());
        });
        const std::string line = logged().substr(before.size());
        EXPECT_EQ(line.size(), c.length);
        EXPECT_EQ(out, c.tagged ? line : "");
        if (c.length == 0)
            continue;
        EXPECT_EQ(line.back(), '\n');
        // The only newline in the line is its last character, so a cut never leaves a split line
        // behind.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        const std::size_t head = c.tagged ? head_print.size() : stamp;
        EXPECT_EQ(line.substr(head, c.kept), c.text.substr(0, c.kept));
    }
}

TEST_F(NetLog, FormatCharactersOfAnArgumentAreWrittenVerbatim)
{
    // Passed as a "%s" argument, the conversions in this text, %n included, are data and must come
    // out unchanged, on standard output and in the file.
    const char* text = "100%d %s %n %%";
    const std::string out = printed_by([&] { net_log_print(net_log_warn, net_log_wrapper, "%s", text); });
    EXPECT_EQ(out.substr(out.size() - std::strlen(text) - 1), std::string(text) + "\n");
    net_log_write("%s", text);
    const std::string file = logged();
    EXPECT_EQ(file.substr(file.size() - std::strlen(text) - 1), std::string(text) + "\n");
}

// Control bytes (CR, LF, NUL, DEL and tab) become lowercase \xHH, and backslashes are doubled.
// Bytes above 0x7f pass through, so UTF-8 survives. Output stops at max characters. Escaping CR
// and LF keeps the fake stamp on the same line as the text before it.
TEST(NetLogEscape, DeviceTextCannotForgeLines)
{
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"plain text", 255, "plain text"},
        {"a\r\n[2026-01-01 00:00:00] forged", 255, "a\\x0d\\x0a[2026-01-01 00:00:00] forged"},
        {std::string("nul\0\x7f\t", 6), 255, "nul\\x00\\x7f\\x09"},
        {"back\\slash", 255, "back\\\\slash"},
        {"\xc3\xa9t\xc3\xa9", 255, "\xc3\xa9t\xc3\xa9"},
        {std::string(300, 'x'), 255, std::string(255, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net_log_escape(c.in, c.max), c.out) << c.in;
}

TEST_F(NetLog, WithoutALogFileTaggedLinesStillReachStandardOutput)
{
    // With no file, plain lines are lost and tagged lines appear only on standard output; the file
    // was detached before anything was written, so it stays empty.
    net_log_replace_file(nullptr);
    EXPECT_EQ(printed_by([] { net_log_write("dropped"); }), "");
    EXPECT_NE(printed_by([] { net_log_print(net_log_err, net_log_cert, "kept"); }).find("kept\n"), std::string::npos);
    EXPECT_EQ(logged(), "");
}

// Writers on several threads while the library's start replaces the log file
// and its release closes it: every line written before the release lands
// whole in one of the files.
TEST(NetLogThreads, LinesStayWholeWhileTheFileIsReplacedAndClosed)
{
    switches_off();
    wjkit::TempDir dir;
    const std::string folders[2] = {dir.file("a"), dir.file("b")};
    for (const std::string& f : folders) {
        ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
        // Each folder's settings point log_path at a net.log in that same folder, so each
        // replacement writes to a file the test can read back.
        write_file(f + "/WJNet.ini", "[WJNetLogConig]\nlog_path=" + f + "/net.log\ngEnableNetErr=true\n");
    }
    ASSERT_EQ(wj_net_init_in(folders[0].c_str()), 1);

    const int kWriters = 4, kLines = 200;
    std::atomic<int> finished{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> writers;
    // Standard output is captured so that thousands of tagged lines stay out of the test report;
    // the captured text is thrown away after the join.
    testing::internal::CaptureStdout();
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                net_log_write("writer %d line %d", w, i);
                net_log_print(net_log_info, net_log_cert, "writer %d tagged %d", w, i);
            }
            // Counts the writers that have finished their counted lines; until all four have, the
            // main thread keeps starting the library on the other folder.
            ++finished;
            // Go on writing while the release closes the file.
            while (!release)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                net_log_print(net_log_info, net_log_cert, "late");
        });
    // round % 2 starts at 1, so the first restart switches from folder a to b, and later ones
    // alternate between them.
    for (int round = 1; finished < kWriters; ++round)
        ASSERT_EQ(wj_net_init_in(folders[round % 2].c_str()), 1);
    release = true;
    WJNetRelease();
    for (std::thread& t : writers)
        t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(net_log_file_open());

    int lines = 0;
    // A line that is torn or mixed with another lacks the full stamp, tag or writer text and fails
    // this pattern.
    const std::regex whole(std::string("^") + kStamp +
                           "(\\[info\\] \\[cert    \\] )?writer [0-9] (line|tagged) [0-9]+$");
    for (const std::string& f : folders) {
        std::istringstream in(read_file(f + "/net.log"));
        for (std::string line; std::getline(in, line);) {
            if (line.find("late") != std::string::npos)
                continue;
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            ++lines;
        }
    }
    // 4 writers × 200 rounds × 2 lines = 1600: each counted line appears once, in one of the two
    // files.
    EXPECT_EQ(lines, kWriters * kLines * 2);
    switches_off();
}

}  // namespace
