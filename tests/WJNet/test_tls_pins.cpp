// The pin store: pins and marks kept in memory and written by a thread of
// their own, the file locked against other processes and merged with their
// lines (two processes of this program, each marking names of its own, keep
// each other's), a handshake that never waits for the file, and a flush
// that waits for another program's lock only so long.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "NetTestUtil.h"
#include "TestChild.h"
#include "TestUtil.h"
#include "WaitLimit.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/tls_pins.h"

namespace {

namespace pins = wj::tls_pins;

// The child's orders: "<pin file> <prefix> <count>"; each mark is written
// before the next is made, so that the writes of two children meet.
constexpr char kChildVariable[] = "WJ_TLS_PINS_CHILD";
constexpr int kNamesPerProcess = 150;

std::string name_of(const std::string& prefix, int i) { return "srp:addr:" + prefix + "-" + std::to_string(i) + ":1"; }

// Two names of devices, and whether they name one device.
struct NamePair {
    std::string pinned;
    std::string asked;
    bool same;
};

class TlsPins : public testing::Test {
protected:
    void SetUp() override { pins::set_path(m_dir.file("pins")); }
    void TearDown() override
    {
        pins::set_path("");
        wj_timing_reset();
    }
    std::string file() const { return m_dir.file("pins"); }

    // For each pair, in a pin file of its own: a device pinned under one
    // name is held to that pin under the other name where both name one
    // device (another key refused, no second line, the line keeps its
    // spelling), and pinned apart where they do not.
    void expect_one_line_per_device(const std::vector<NamePair>& rows)
    {
        for (const NamePair& r : rows) {
            SCOPED_TRACE(r.pinned + " / " + r.asked);
            EXPECT_EQ(pins::pin_name_key(r.pinned) == pins::pin_name_key(r.asked), r.same)
                << pins::pin_name_key(r.pinned) << " / " << pins::pin_name_key(r.asked);
            // A key is the key of itself: a name read again is the same name.
            for (const std::string& name : {r.pinned, r.asked})
                EXPECT_EQ(pins::pin_name_key(pins::pin_name_key(name)), pins::pin_name_key(name)) << name;
            const std::string file = m_dir.file("names-" + std::to_string(m_files++));
            pins::set_path(file);
            ASSERT_EQ(pins::check(r.pinned, "aa"), pins::pinned_now);
            EXPECT_EQ(pins::check(r.asked, "bb"), r.same ? pins::changed : pins::pinned_now) << "another key";
            EXPECT_EQ(pins::check(r.asked, "aa"), r.same ? pins::matched : pins::changed);
            EXPECT_TRUE(pins::marked(r.asked));
            pins::flush();
            const std::string text = "\n" + wjnet_test::read_file(file);
            EXPECT_NE(text.find("\n" + r.pinned + "\taa\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("\n" + r.asked + "\t") != std::string::npos, !r.same)
                << "one line per device: " << text;
        }
    }

    wjkit::TempDir m_dir;
    int m_files = 0;
};

}  // namespace

// Run only as a child of TwoProcessesKeepEachOthersLines.
TEST(TlsPinsChild, DISABLED_MarksItsNames)
{
    const char* orders = std::getenv(kChildVariable);
    ASSERT_NE(orders, nullptr);
    char file[4096] = {0};
    char prefix[64] = {0};
    int count = 0;
    ASSERT_EQ(std::sscanf(orders, "%4095s %63s %d", file, prefix, &count), 3);
    pins::set_path(file);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(pins::mark(name_of(prefix, i), "1"));
        pins::flush();
    }
    pins::set_path("");
}

// Run only as a child of ALockHeldByAnotherProgramDelaysAFlushOnlySoLong:
// holds the lock of the pin file until it is killed.
TEST(TlsPinsChild, DISABLED_HoldsTheLock)
{
    const char* file = std::getenv(kChildVariable);
    ASSERT_NE(file, nullptr);
    const int lock = ::open((std::string(file) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    for (;;)
        ::pause();
}

// Two processes that write one pin file at once keep each other's lines,
// whatever name each gives the file: the file itself, a link to it, a link
// to that link. Before, a process that named the file through a link took
// the lock beside the link, one that named its target the lock beside the
// target, and each write put the other's lines out of the file (89 of 200
// lost).
TEST_F(TlsPins, TwoProcessesKeepEachOthersLines)
{
    const struct {
        const char* what;
        const char* a;  // the names the two processes give the file "pins"
        const char* b;
    } rows[] = {
        {"both name the file", "pins", "pins"},
        {"one names it through a link, the other the file", "link", "pins"},
        {"each names it through a link of its own", "link", "link-to-link"},
    };
    const char* child = "TlsPinsChild.DISABLED_MarksItsNames";
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string base = m_dir.file("two-" + std::to_string(n++));
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        const std::string file = base + "/pins";
        ASSERT_EQ(::symlink("pins", (base + "/link").c_str()), 0);
        ASSERT_EQ(::symlink((base + "/link").c_str(), (base + "/link-to-link").c_str()), 0);
        pins::set_path(file);
        const std::string count = " " + std::to_string(kNamesPerProcess);
        const pid_t a = wjkit::SpawnTestChild(child, kChildVariable, base + "/" + r.a + " A" + count);
        const pid_t b = wjkit::SpawnTestChild(child, kChildVariable, base + "/" + r.b + " B" + count);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        EXPECT_EQ(wjkit::WaitTestChild(a), 0);
        EXPECT_EQ(wjkit::WaitTestChild(b), 0);
        const std::string text = wjnet_test::read_file(file);
        int missing = 0;
        for (const char* prefix : {"A", "B"})
            for (int i = 0; i < kNamesPerProcess; ++i)
                if (text.find(name_of(prefix, i) + "\t1\n") == std::string::npos)
                    ++missing;
        EXPECT_EQ(missing, 0) << "lines lost between the processes";
        // This process, which loaded the file before the children wrote,
        // keeps their lines in the next write of its own.
        ASSERT_TRUE(pins::mark("srp:addr:C:1", "1"));
        pins::flush();
        const std::string after = wjnet_test::read_file(file);
        EXPECT_NE(after.find("srp:addr:C:1\t1\n"), std::string::npos);
        EXPECT_NE(after.find(name_of("A", 0) + "\t1\n"), std::string::npos);
        EXPECT_NE(after.find(name_of("B", kNamesPerProcess - 1) + "\t1\n"), std::string::npos);
        for (const char* link : {"/link", "/link-to-link"}) {
            struct stat st {};
            EXPECT_TRUE(::lstat((base + link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << link << " stays a link";
        }
    }
}

// A pin is asked of memory: the file is read once, not at every handshake.
TEST_F(TlsPins, PinsAreAskedOfMemory)
{
    EXPECT_EQ(pins::check("addr:192.0.2.1:443", "aa"), pins::pinned_now);
    pins::flush();
    EXPECT_NE(wjnet_test::read_file(file()).find("addr:192.0.2.1:443\taa\n"), std::string::npos);
    // The file changed behind the store's back is not read again.
    wjnet_test::write_file(file(), "addr:192.0.2.1:443\tbb\n");
    EXPECT_EQ(pins::check("addr:192.0.2.1:443", "aa"), pins::matched);
    EXPECT_TRUE(pins::marked("addr:192.0.2.1:443"));
    EXPECT_EQ(pins::check("bad\tname", "aa"), pins::unusable);
    EXPECT_FALSE(pins::mark("x", "a\nb"));
}

// Of two first pins of one name, the one another process wrote first wins:
// this process takes it over at its next write.
TEST_F(TlsPins, AnotherProcessesFirstPinWins)
{
    EXPECT_FALSE(pins::marked("addr:192.0.2.2:443"));
    wjnet_test::write_file(file(), "addr:192.0.2.2:443\tother\n");
    EXPECT_EQ(pins::check("addr:192.0.2.2:443", "mine"), pins::pinned_now);
    pins::flush();
    EXPECT_NE(wjnet_test::read_file(file()).find("addr:192.0.2.2:443\tother\n"), std::string::npos);
    EXPECT_EQ(pins::check("addr:192.0.2.2:443", "mine"), pins::changed);
    EXPECT_TRUE(pins::forget("addr:192.0.2.2:443"));
    pins::flush();
    EXPECT_EQ(wjnet_test::read_file(file()).find("addr:192.0.2.2:443"), std::string::npos);
    EXPECT_FALSE(pins::forget("addr:192.0.2.2:443"));
}

// While another process holds the file's lock, a handshake on an io thread
// still gets its answer at once; the line follows once the lock is free.
TEST_F(TlsPins, AnIoThreadNeverWaitsForTheFile)
{
    const int lock = ::open((file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // A descriptor of its own is a lock holder of its own, as another
    // process would be.
    wj::io_service io;
    ASSERT_TRUE(io.start());
    std::promise<pins::result> answer;
    io.post([&] { answer.set_value(pins::check("addr:192.0.2.3:443", "cc")); });
    auto got = answer.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)), std::future_status::ready);
    EXPECT_EQ(got.get(), pins::pinned_now);
    io.stop();
    ::close(lock);
    pins::flush();
    EXPECT_NE(wjnet_test::read_file(file()).find("addr:192.0.2.3:443\tcc\n"), std::string::npos);
}

// Another program that keeps the file's lock does not hold up a flush (the
// library's release) for longer than the pin lock wait: the mark stays in
// memory and reaches the file with the next flush once the lock is free.
TEST_F(TlsPins, ALockHeldByAnotherProgramDelaysAFlushOnlySoLong)
{
    wj_timing().pin_lock_wait_ms = 300;
    const pid_t holder = wjkit::SpawnTestChild("TlsPinsChild.DISABLED_HoldsTheLock", kChildVariable, file());
    ASSERT_GT(holder, 0);
    const int probe = ::open((file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0);
    const bool held = wjnet_test::wait_until(
        [&] {
            if (::flock(probe, LOCK_EX | LOCK_NB) != 0)
                return true;
            ::flock(probe, LOCK_UN);
            return false;
        },
        wjkit::kEventLimitMs);
    ::close(probe);
    const std::string name = "srp:addr:192.0.2.4:1";
    bool returned = false;
    if (held) {
        ASSERT_TRUE(pins::mark(name, "1"));
        auto flushed = std::async(std::launch::async, [] { pins::flush(); });
        returned = flushed.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
        if (returned)
            EXPECT_EQ(wjnet_test::read_file(file()).find(name), std::string::npos) << "written under another's lock";
        ::kill(holder, SIGKILL);  // frees the lock: a flush still waiting ends
        flushed.wait();
    } else {
        ::kill(holder, SIGKILL);
    }
    EXPECT_EQ(wjkit::WaitTestChild(holder), 128 + SIGKILL);
    ASSERT_TRUE(held) << "the child never took the lock";
    EXPECT_TRUE(returned) << "the flush waited for the other program's lock";
    EXPECT_TRUE(pins::marked(name));
    pins::flush();
    EXPECT_NE(wjnet_test::read_file(file()).find(name + "\t1\n"), std::string::npos);
}

// A pin kept under a device's older name is taken over by its new name, so
// a device keeps its key when its pin name changes; a pin of the new name's
// own is never replaced.
TEST_F(TlsPins, AnOlderNamesPinIsTakenOver)
{
    EXPECT_EQ(pins::check("addr:192.0.2.5:443", "k1"), pins::pinned_now);
    EXPECT_TRUE(pins::adopt("id:DEV5", "addr:192.0.2.5:443"));
    EXPECT_EQ(pins::check("id:DEV5", "k1"), pins::matched);
    EXPECT_EQ(pins::check("id:DEV5", "k2"), pins::changed);
    EXPECT_EQ(pins::check("addr:192.0.2.7:443", "k3"), pins::pinned_now);
    EXPECT_FALSE(pins::adopt("id:DEV5", "addr:192.0.2.7:443")) << "already pinned";
    EXPECT_EQ(pins::check("id:DEV5", "k1"), pins::matched);
    EXPECT_FALSE(pins::adopt("id:DEV6", "addr:192.0.2.6:443")) << "nothing to take over";
    EXPECT_FALSE(pins::marked("id:DEV6"));
    pins::flush();
    EXPECT_NE(wjnet_test::read_file(file()).find("id:DEV5\tk1\n"), std::string::npos);
}

// The file as a person may edit it (the README invites it): line ends of
// another system, upper-case hex, blanks around the name or the key are
// read as the pin they mean; a line that cannot be read (no tab: a note,
// a key set off by a blank) is kept as it stands through the next writes.
TEST_F(TlsPins, AHandEditedFileIsReadAsAPersonWritesIt)
{
    const std::string key(64, 'a');
    const std::string upper(64, 'A');
    const struct {
        const char* name;
        std::string line;
    } rows[] = {
        {"id:CRLF", "id:CRLF\t" + key + "\r\n"},
        {"id:UPPER", "id:UPPER\t" + upper + "\n"},
        {"id:SPACE", "id:SPACE\t  " + key + " \n"},
        {"id:NAME", "  id:NAME \t" + key + "\n"},
    };
    const std::string unread[] = {"# the recorders of the shop, edited by hand",
                                  "addr:192.0.2.9:443 " + key};
    std::string text;
    for (const auto& r : rows)
        text += r.line;
    text += unread[0] + "\n\n" + unread[1] + "\r\n";
    const std::string edited = m_dir.file("edited");
    wjnet_test::write_file(edited, text);
    pins::set_path(edited);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pins::check(r.name, key), pins::matched);
        EXPECT_EQ(pins::check(r.name, std::string(64, 'b')), pins::changed);
    }
    EXPECT_FALSE(pins::marked("addr:192.0.2.9:443"));
    // Two writes of the file keep what it could not read, once each.
    EXPECT_EQ(pins::check("id:NEW1", key), pins::pinned_now);
    pins::flush();
    EXPECT_EQ(pins::check("id:NEW2", key), pins::pinned_now);
    pins::flush();
    const std::string written = wjnet_test::read_file(edited);
    for (const std::string& line : unread) {
        const std::size_t at = written.find(line + "\n");
        EXPECT_NE(at, std::string::npos) << written;
        EXPECT_EQ(written.find(line, at + 1), std::string::npos) << written;
    }
    for (const auto& r : rows)
        EXPECT_NE(written.find(std::string(r.name) + "\t"), std::string::npos) << written;
    EXPECT_NE(written.find("id:NEW2\t" + key + "\n"), std::string::npos) << written;
}

// Host names do not depend on case (RFC 4343): a name whose form word or
// host part is spelt otherwise names the same device, so its pin holds; a
// device ID, the port and the form itself tell devices apart.
TEST_F(TlsPins, NamesOfOneDeviceInAnotherCaseShareThePin)
{
    expect_one_line_per_device({
        {"addr:mycams.test:443", "addr:MYCAMS.TEST:443", true},
        {"ADDR:MyCams.Test:443", "addr:mycams.test:443", true},
        {"addr:fe80::1a:443", "Addr:FE80::1A:443", true},
        {"id:mycams.test:8443", "ID:MyCams.TEST:8443", true},
        {"id:AB12CD", "ID:AB12CD", true},
        {"srp:addr:MyCam.test:80", "SRP:ADDR:mycam.TEST:80", true},
        {"ca:addr:Host.Example:443", "CA:addr:host.example:443", true},
        {"ca:id:Host.Example:443", "ca:ID:HOST.example:443", true},
        // A device ID as it stands: an ID server may tell the two apart.
        {"id:AB12CD", "id:ab12cd", false},
        {"srp:addr:mycam.test:80", "srp:addr:mycam.test:81", false},
        {"addr:mycams.test:443", "id:mycams.test:443", false},
        {"id:mycams.test:8443", "id:mycams.test", false},
    });
}

// A numeric address has one pin whatever its spelling: every form in which
// the resolver reads it (getaddrinfo: inet_aton's IPv4 forms, inet_pton's
// IPv6 ones) is its canonical text, an IPv4-mapped address is its IPv4
// address, brackets are dropped, a link-local address's zone is its
// interface; a text the resolver does not read as an address is a name
// (a trailing dot aside, as it stands in lower case), and a device ID
// stands as it is.
TEST_F(TlsPins, EverySpellingOfANumericAddressIsOneName)
{
    const auto addr = [](const std::string& host) { return "addr:" + host + ":443"; };
    std::vector<NamePair> rows;
    for (const char* v4 : {"127.1", "127.0.1", "0x7f.0.0.1", "0X7F.0.0.1", "2130706433", "0x7f000001", "017700000001",
                           "127.000.000.001", "0177.0.0.1", "[127.0.0.1]", "::ffff:127.0.0.1", "::FFFF:7f00:1",
                           "[0:0:0:0:0:ffff:7f00:1]"})
        rows.push_back({addr("127.0.0.1"), addr(v4), true});
    for (const char* v6 : {"0:0:0:0:0:0:0:1", "0::1", "::0:1", "::0001", "0000:0000:0000:0000:0000:0000:0000:0001",
                           "[::1]", "[0::1]"})
        rows.push_back({addr("::1"), addr(v6), true});
    // The unspecified address, which no peer holds, reaches the loopback
    // address of its family: the kernel connects 0.0.0.0 to 127.0.0.1 and
    // :: to ::1.
    for (const char* any : {"0.0.0.0", "0", "0x0", "0.0", "000.0.0.0", "::ffff:0.0.0.0", "[0.0.0.0]"})
        rows.push_back({addr("127.0.0.1"), addr(any), true});
    for (const char* any : {"::", "0::0", "0:0:0:0:0:0:0:0", "[::]", "::%3"})
        rows.push_back({addr("::1"), addr(any), true});
    rows.push_back({addr("0.0.0.0"), addr("::"), false});
    rows.push_back({addr("0.0.0.0"), addr("127.0.0.2"), false});
    rows.push_back({addr("2001:db8::1"), addr("2001:0db8::1"), true});
    rows.push_back({addr("2001:db8::1"), addr("2001:DB8:0:0:0:0:0:1"), true});
    rows.push_back({addr("192.168.1.10"), addr("::ffff:192.168.1.10"), true});
    rows.push_back({addr("192.168.1.10"), addr("::ffff:c0a8:10a"), true});
    // Octal as the resolver reads it: 010 is 8.
    rows.push_back({addr("127.0.0.8"), addr("127.000.000.010"), true});
    rows.push_back({addr("127.0.0.10"), addr("127.0.0.010"), false});
    // Not a number the resolver reads (08 is no octal number): a name.
    rows.push_back({addr("8.0.0.1"), addr("08.0.0.1"), false});
    // Other peers: another address, another family, an IPv4-compatible
    // address (which is no IPv4 address), a name that stands for the
    // address, another port.
    rows.push_back({addr("127.0.0.1"), addr("127.0.0.2"), false});
    rows.push_back({addr("127.0.0.1"), addr("::1"), false});
    rows.push_back({addr("192.168.1.10"), addr("::c0a8:10a"), false});
    rows.push_back({addr("127.0.0.1"), addr("localhost"), false});
    rows.push_back({"addr:127.0.0.1:443", "addr:127.1:444", false});
    // A port with zeros before it is that port.
    rows.push_back({"addr:127.0.0.1:443", "addr:127.1:0443", true});
    // A zone: the interface by its name or its number; another interface
    // is another link.
    const unsigned lo = ::if_nametoindex("lo");
    if (lo != 0) {
        rows.push_back({addr("fe80::1%lo"), addr("fe80::1%" + std::to_string(lo)), true});
        rows.push_back({addr("fe80::1%lo"), addr("FE80:0::0001%lo"), true});
        rows.push_back({addr("fe80::1%lo"), addr("fe80::1%" + std::to_string(lo + 1000)), false});
        rows.push_back({addr("fe80::1%lo"), addr("fe80::1"), false});
        rows.push_back({addr("ff02::1%lo"), addr("ff02::1%" + std::to_string(lo)), true});
        // An interface's name has its case: "LO" names no interface here,
        // and the text is a name.
        if (::if_nametoindex("LO") == 0)
            rows.push_back({addr("fe80::1%lo"), addr("fe80::1%LO"), false});
    }
    // The kernel takes a zone only where it chooses the link: a link-local
    // address (all of fe80::/10) and a multicast group of interface-local or
    // link-local scope (any flags). The resolver keeps a numeric zone on any
    // other IPv6 address, which the connection ignores: one peer, one pin.
    for (const char* zoned : {"::1%1", "::1%99", "0::1%1", "0:0:0:0:0:0:0:1%7", "::1%0", "::1%01", "::1%4294967295",
                              "[::1%1]"})
        rows.push_back({addr("::1"), addr(zoned), true});
    rows.push_back({addr("2001:db8::1"), addr("2001:DB8::1%3"), true});
    rows.push_back({addr("fec0::1"), addr("fec0::1%3"), true});  // site-local: no zone taken
    rows.push_back({addr("ff05::1"), addr("ff05::1%3"), true});  // site-local multicast
    rows.push_back({addr("ff0e::1"), addr("ff0e::1%3"), true});  // global multicast
    rows.push_back({addr("127.0.0.1"), addr("::ffff:127.0.0.1%3"), true});
    for (const char* link : {"fe80::1", "febf::1", "ff02::1", "ff12::1", "ff32::1", "ff01::1", "ff11::1"}) {
        rows.push_back({addr(std::string(link) + "%3"), addr(std::string(link) + "%4"), false});
        rows.push_back({addr(std::string(link) + "%3"), addr(link), false});
    }
    rows.push_back({addr("fe80::1%3"), addr("FE80:0:0:0:0:0:0:1%03"), true});
    // Names: a trailing dot is the same host; two are not.
    rows.push_back({addr("cam.local"), addr("cam.local."), true});
    rows.push_back({addr("cam.local"), addr("CAM.Local."), true});
    rows.push_back({addr("cam.local"), addr("cam.local.."), false});
    rows.push_back({"id:cam.test:8001", "id:CAM.test.:08001", true});
    rows.push_back({"id:127.0.0.1:8001", "id:127.1:8001", true});
    // Marks wrap the same names.
    rows.push_back({"srp:addr:127.0.0.1:80", "srp:addr:0x7f.1:80", true});
    rows.push_back({"ca:addr:::1:443", "ca:addr:[0::1]:443", true});
    // A device ID as it stands.
    rows.push_back({"id:127.0.0.1", "id:127.1", false});
    rows.push_back({"id:2130706433", "id:127.0.0.1", false});
    expect_one_line_per_device(rows);
}

// A name stays a name and an ID an ID: a name keeps the dot at its end
// where the text would read as an address without it (the resolver looks
// "127.0.0.1." up as a name; it never connects to 127.0.0.1), or would be
// no name of its own ("cam.local.."); an interface's name keeps its case; a
// device ID is compared as it stands, digits and all ("0123" is no octal
// number, nor the ID "83"), under each form and mark. Before, the key of
// "127.0.0.1." was that of 127.0.0.1, "127.0.0." had the key "127.0.0"
// whose own key was "127.0.0.0", and the SRP marks of the device IDs
// "0123" and "83" were one.
TEST_F(TlsPins, ANameStaysANameAndAnIdAnId)
{
    expect_one_line_per_device({
        {"addr:127.0.0.1.:443", "addr:127.0.0.1:443", false},
        {"addr:127.0.0.:443", "addr:127.0.0:443", false},
        {"addr:127.0.0.:443", "addr:127.0.0.0:443", false},
        {"addr:127.1.:443", "addr:127.0.0.1:443", false},
        {"addr:2130706433.:443", "addr:127.0.0.1:443", false},
        {"addr:0X7F.0.0.1.:443", "addr:0x7f.0.0.1.:443", true},  // one name in two cases
        {"addr:127.0.0.1.:443", "addr:127.0.0.1.:0443", true},
        {"addr:[::1].:443", "addr:::1:443", false},
        {"addr:cam.local..:443", "addr:cam.local.:443", false},
        {"addr:cam.local..:443", "addr:CAM.local..:443", true},
        {"addr:cam.local.:443", "addr:cam.local:443", true},
        {"id:127.0.0.1.:8001", "id:127.0.0.1:8001", false},
        {"srp:addr:127.0.0.1.:80", "srp:addr:127.0.0.1:80", false},
        {"ca:addr:0x7f.1.:443", "ca:addr:127.0.0.1:443", false},
        // Device IDs as they stand, under each form and mark.
        {"id:0123", "id:83", false},
        {"id:0123", "id:00123", false},
        {"srp:id:0123", "srp:id:83", false},
        {"ca:id:0123", "ca:id:83", false},
        {"srp:id:0123", "srp:addr:0123:0", false},
        {"srp:id:2130706433", "srp:id:127.0.0.1", false},
    });
}

// A file of an earlier version, which pinned each spelling of an address
// apart: a line under another spelling is the pin of its address (its key
// holds, no second line is added, the line keeps its spelling); two
// spellings with one key are one line. Where two spellings of one address
// hold two keys, a key that changed may have been pinned under either, and
// which one is the device's is not known: every key is refused under every
// spelling, at every start, also for a name that takes the pin over, until
// the device is forgotten (which removes both lines) or a line deleted.
TEST_F(TlsPins, AnEarlierVersionsLinesUnderOtherSpellingsAreTheirAddressesPins)
{
    const std::string key_a(64, 'a');
    const std::string key_b(64, 'b');
    const std::string key_c(64, 'c');
    const std::string old = "addr:127.1:443\t" + key_a + "\n"
                            "addr:0:0:0:0:0:0:0:1:8443\t" + key_a + "\n"
                            "id:Cam.Test.:08001\t" + key_a + "\n"
                            "srp:addr:0x7f.0.0.1:80\t1\n"
                            "ca:addr:::FFFF:192.0.2.1:443\t1\n"
                            "addr:0x7f.0.0.2:443\t" + key_b + "\n"
                            "addr:127.0.0.2:443\t" + key_a + "\n"
                            "addr:127.0.0.3:443\t" + key_a + "\n"
                            "addr:2130706435:443\t" + key_a + "\n";
    const std::string edited = m_dir.file("earlier");
    wjnet_test::write_file(edited, old);
    pins::set_path(edited);
    const struct {
        const char* name;
        const char* line;  // the line of the file that holds it
    } rows[] = {
        {"addr:127.0.0.1:443", "addr:127.1:443"},
        {"addr:::1:8443", "addr:0:0:0:0:0:0:0:1:8443"},
        {"id:cam.test:8001", "id:Cam.Test.:08001"},
        {"addr:127.0.0.3:443", "addr:127.0.0.3:443"},
        {"addr:0x7f000003:443", "addr:127.0.0.3:443"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pins::check(r.name, key_b), pins::changed);
        EXPECT_EQ(pins::check(r.name, key_a), pins::matched);
    }
    EXPECT_TRUE(pins::marked("srp:addr:127.0.0.1:80"));
    EXPECT_TRUE(pins::marked("ca:addr:192.0.2.1:443"));
    const char* const disputed[] = {"addr:127.0.0.2:443", "addr:0x7f.0.0.2:443", "addr:127.2:443"};
    const auto expect_disputed = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char* name : disputed)
            for (const std::string& key : {key_a, key_b, key_c})
                EXPECT_EQ(pins::check(name, key), pins::changed) << name;
    };
    expect_disputed("read");
    EXPECT_TRUE(pins::adopt("id:DEV2", "addr:127.0.0.2:443"));
    for (const std::string& key : {key_a, key_b, key_c})
        EXPECT_EQ(pins::check("id:DEV2", key), pins::changed) << "taken over";
    EXPECT_TRUE(pins::mark("srp:addr:192.0.2.9:80", "1"));
    pins::flush();
    std::string text = wjnet_test::read_file(edited);
    for (const auto& r : rows)
        EXPECT_NE(text.find(std::string(r.line) + "\t" + key_a + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("addr:2130706435:443"), std::string::npos) << "one key once: " << text;
    EXPECT_EQ(text.find("addr:127.0.0.1:443"), std::string::npos) << "no second line: " << text;
    EXPECT_NE(text.find("addr:0x7f.0.0.2:443\t" + key_b + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("addr:127.0.0.2:443\t" + key_a + "\n"), std::string::npos) << text;

    // The next start reads the dispute again.
    pins::set_path(m_dir.file("elsewhere"));
    pins::set_path(edited);
    expect_disputed("read again");
    EXPECT_TRUE(pins::forget("addr:127.2:443"));
    pins::flush();
    text = wjnet_test::read_file(edited);
    EXPECT_EQ(text.find("addr:0x7f.0.0.2:443"), std::string::npos) << "every line of the device: " << text;
    EXPECT_EQ(text.find("addr:127.0.0.2:443"), std::string::npos) << "every line of the device: " << text;
    EXPECT_EQ(pins::check("addr:127.0.0.2:443", key_c), pins::pinned_now) << "forgotten, pinned anew";
    EXPECT_EQ(pins::check("addr:0x7f.0.0.2:443", key_a), pins::changed);
}

// A line written by hand in another case than the program's names is the
// pin of its device: its key holds, no second line is added, the line keeps
// its spelling; a second line of one device left by an earlier version
// gives way to the first (with the same key dropped, with another kept as
// it stands).
TEST_F(TlsPins, AHandWrittenLineInAnotherCaseIsThePinOfItsDevice)
{
    const std::string key_a(64, 'a');
    const std::string key_b(64, 'b');
    const std::string hand = "ADDR:MyCam.test:443\t" + key_a + "\n"
                             "ID:DEV7\t" + key_a + "\n"
                             "id:cam.example:8001\t" + key_a + "\n"
                             "id:CAM.example:8001\t" + key_a + "\n"
                             "Addr:Other.Test:443\t" + key_a + "\n"
                             "addr:other.test:443\t" + key_b + "\n";
    const std::string edited = m_dir.file("hand");
    wjnet_test::write_file(edited, hand);
    pins::set_path(edited);
    const struct {
        const char* name;
        const char* line;  // the line of the file that holds it
    } rows[] = {
        {"addr:mycam.test:443", "ADDR:MyCam.test:443"},
        {"id:DEV7", "ID:DEV7"},
        {"id:CAM.EXAMPLE:8001", "id:cam.example:8001"},
        {"addr:other.test:443", "Addr:Other.Test:443"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pins::check(r.name, key_b), pins::changed);
        EXPECT_EQ(pins::check(r.name, key_a), pins::matched);
    }
    EXPECT_TRUE(pins::mark("srp:addr:mycam.test:443", "1"));
    pins::flush();
    const std::string text = wjnet_test::read_file(edited);
    for (const auto& r : rows) {
        EXPECT_NE(text.find(std::string(r.line) + "\t" + key_a + "\n"), std::string::npos) << text;
        EXPECT_EQ(pins::pin_name_key(r.line), pins::pin_name_key(r.name));
    }
    EXPECT_EQ(("\n" + text).find("\naddr:mycam.test:443\t"), std::string::npos) << "no second line: " << text;
    EXPECT_EQ(text.find("id:CAM.example:8001"), std::string::npos) << "the same key once: " << text;
    EXPECT_NE(text.find("addr:other.test:443\t" + key_b + "\n"), std::string::npos)
        << "another key kept as it stands: " << text;
    EXPECT_GT(text.find("addr:other.test:443\t"), text.find("srp:addr:mycam.test:443\t1\n")) << "after the others";
}

// The previous version kept one line "id:<name>" for every device behind a
// dynamic-DNS name (the key of the one it met first). The device that shows
// that key takes the line over for its own name: it is not pinned anew by
// trust at first contact. A device with another key behind the name is
// pinned at first contact; names of other forms take over nothing.
TEST_F(TlsPins, ThePreviousVersionsLineOfADynamicDnsNameIsTakenOverForItsKey)
{
    const std::string key_a(64, 'a');
    const std::string key_b(64, 'b');
    const struct {
        const char* name;
        const std::string& key;
        pins::result first;
    } rows[] = {
        {"id:myddns.test:8001", key_a, pins::matched},
        {"id:MYDDNS.TEST:8002", key_a, pins::matched},
        {"id:myddns.test:8003", key_b, pins::pinned_now},
        {"id:myddns.test.other:8004", key_a, pins::pinned_now},
        {"id:MyDdns.test", key_a, pins::pinned_now},  // a device ID: as it stands
        {"addr:myddns.test:8005", key_a, pins::pinned_now},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string f = m_dir.file("previous-" + std::to_string(n++));
        wjnet_test::write_file(f, "id:myddns.test\t" + std::string(64, 'A') + "\n");
        pins::set_path(f);
        EXPECT_EQ(pins::check(r.name, r.key), r.first);
        EXPECT_EQ(pins::check(r.name, r.key == key_a ? key_b : key_a), pins::changed) << "pinned now";
        pins::flush();
        const std::string text = wjnet_test::read_file(f);
        EXPECT_NE(text.find(std::string(r.name) + "\t"), std::string::npos) << text;
        EXPECT_NE(text.find("id:myddns.test\t" + std::string(64, 'A') + "\n"), std::string::npos)
            << "the line of the name stays: " << text;
    }
}

namespace {

// A flush on a thread of its own, waited for within the event limit; where
// it does not return, unblock is called (so that a write stuck on what a
// test made there ends, and the test reports it) and the flush waited for.
bool flush_returns(const std::function<void()>& unblock)
{
    auto flushed = std::async(std::launch::async, [] { pins::flush(); });
    const bool returned = flushed.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) == std::future_status::ready;
    if (!returned && unblock)
        unblock();
    flushed.wait();
    return returned;
}

// The names in folder that begin as the writer's temporary files of the
// pin file named name do ("<name>.tmp").
std::vector<std::string> temporaries_in(const std::string& folder, const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& entry : wjkit::NamesIn(folder))
        if (entry.rfind(name + ".tmp", 0) == 0)
            found.push_back(entry);
    return found;
}

// Opens a FIFO for reading without waiting and keeps it open for a moment:
// a writer blocked in its open goes on.
void release_fifo_writer(const std::string& fifo)
{
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    char sink[4096];
    wjnet_test::wait_until([&] { return ::read(fd, sink, sizeof(sink)) == 0; }, 1000);
    ::close(fd);
}

}  // namespace

// The writer's temporary file is a new file of its own, never a name that
// exists: whatever stands at the name earlier writers used ("<file>.tmp"),
// or at a name of the writer's own form, is neither opened, followed,
// written nor replaced, and the pins are written. A temporary file that a
// writer ended midway left (a regular file of this user that no writer
// holds) is removed. Before, a FIFO at "<file>.tmp" held the writer (and the
// flush) in its open for ever; a link there was followed, its target cut
// and given the pins, and the link put in the pin file's place.
TEST_F(TlsPins, TheTemporaryFileIsNewAndTheWritersOwn)
{
    const std::string earlier = "addr:192.0.2.20:443\taa\n";
    enum Kind { fifo, link, dangling_link, a_folder, leftover, held };
    const struct {
        const char* what;
        const char* name;  // after the pin file's name
        Kind kind;
    } rows[] = {
        {"a FIFO at the name earlier writers used", ".tmp", fifo},
        {"a link there to a file of the user", ".tmp", link},
        {"a link there to nothing", ".tmp", dangling_link},
        {"a folder there", ".tmp", a_folder},
        {"a FIFO at a name of the writer's form", ".tmp-Zz09Yy", fifo},
        {"a link at a name of the writer's form", ".tmp-Ab12Cd", link},
        {"a temporary file a writer ended midway left", ".tmp-Q1w2E3", leftover},
        {"a temporary file another writer holds", ".tmp-H0ld3n", held},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string folder = m_dir.file("temporary-" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/pins";
        const std::string at = file + r.name;
        const std::string victim = folder + "/victim";
        wjnet_test::write_file(file, earlier);
        wjnet_test::write_file(victim, "the user's own\n");
        switch (r.kind) {
        case fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case link:
            ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
            break;
        case dangling_link:
            ASSERT_EQ(::symlink((folder + "/nowhere").c_str(), at.c_str()), 0);
            break;
        case a_folder:
            ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
            break;
        case leftover:
        case held:
            wjnet_test::write_file(at, earlier + "addr:192.0.2.21:443\tbb\n");
            break;
        }
        // A writer holds its temporary file's lock (a descriptor of the
        // test's own is a holder of its own, as another process would be).
        const int holder = r.kind == held ? ::open(at.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (r.kind == held) {
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        const std::string before = wjkit::WhatIsAt(at);
        pins::set_path(file);
        ASSERT_TRUE(pins::mark("srp:addr:192.0.2.22:80", "1"));
        EXPECT_TRUE(flush_returns([&] { release_fifo_writer(at); })) << "the writer waited on what is there";
        EXPECT_EQ(wjnet_test::read_file(victim), "the user's own\n");
        EXPECT_EQ(wjkit::WhatIsAt(folder + "/nowhere"), "nothing");
        if (r.kind == leftover) {
            EXPECT_EQ(wjkit::WhatIsAt(at), "nothing") << "the leftover stays";
        } else {
            EXPECT_EQ(wjkit::WhatIsAt(at), before) << "what is there was replaced or written";
        }
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the pin file is no longer a file of pins";
        const std::string text = wjnet_test::read_file(file);
        EXPECT_NE(text.find(earlier), std::string::npos) << text;
        EXPECT_NE(text.find("srp:addr:192.0.2.22:80\t1\n"), std::string::npos) << text;
        std::vector<std::string> left = temporaries_in(folder, "pins");
        left.erase(std::remove(left.begin(), left.end(), std::string("pins") + r.name), left.end());
        EXPECT_TRUE(left.empty()) << "a temporary file is left: " << left.front();
        if (holder >= 0)
            ::close(holder);
    }
}

// A pin file whose name is as long as a folder entry may be is written: the
// names of its lock file and temporary file beside it are cut short to fit
// (before, "<name>.lock" and "<name>.tmp" were too long, and no pin was
// ever written).
TEST_F(TlsPins, APinFileOfTheLongestNameIsWritten)
{
    const std::string name(255, 'p');
    const std::string file = m_dir.file(name);
    pins::set_path(file);
    ASSERT_TRUE(pins::mark("srp:addr:192.0.2.50:80", "1"));
    EXPECT_TRUE(flush_returns(nullptr));
    EXPECT_NE(wjnet_test::read_file(file).find("srp:addr:192.0.2.50:80\t1\n"), std::string::npos);
    const std::vector<std::string> names = wjkit::NamesIn(m_dir.path());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(250, 'p') + ".lock", name})) << "a temporary file is left";
}

// A pin file that is a link is written where the link leads: the link stays
// as it is and its target (made where it is missing) holds the pins, the
// earlier ones read through the link and the new ones; links that never end
// are a write that fails. Before, the link was replaced by a file of pins,
// so its target never saw another pin.
TEST_F(TlsPins, ALinkedPinFileIsWrittenWhereItLeads)
{
    const std::string earlier = "addr:192.0.2.30:443\taa\n";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it leads to (from the test's folder)
        const char* target;                                      // where the pins land, or nullptr: nowhere
        bool target_there;                                       // the target holds the earlier line
    } rows[] = {
        {"a link to a file in another folder", {{"here/pins", "@/there/pins"}}, "there/pins", true},
        {"a relative link", {{"here/pins", "../there/pins"}}, "there/pins", true},
        {"a link to a link", {{"here/pins", "@/here/middle"}, {"here/middle", "../there/pins"}}, "there/pins", true},
        {"a link to a file not made yet", {{"here/pins", "../there/pins"}}, "there/pins", false},
        {"links in a ring", {{"here/pins", "ring"}, {"here/ring", "pins"}}, nullptr, false},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string base = m_dir.file("linked-" + std::to_string(n++));
        for (const char* sub : {"", "/here", "/there"})
            ASSERT_EQ(::mkdir((base + sub).c_str(), 0700), 0);
        if (r.target && r.target_there)
            wjnet_test::write_file(base + "/" + r.target, earlier);
        std::vector<std::string> links_before;
        for (const auto& l : r.links) {
            const std::string to = l.second[0] == '@' ? base + l.second.substr(1) : l.second;
            ASSERT_EQ(::symlink(to.c_str(), (base + "/" + l.first).c_str()), 0);
            links_before.push_back(wjkit::WhatIsAt(base + "/" + l.first));
        }
        const std::string file = base + "/here/pins";
        pins::set_path(file);
        EXPECT_EQ(pins::check("addr:192.0.2.30:443", "bb"), r.target_there ? pins::changed : pins::pinned_now);
        EXPECT_EQ(pins::check("addr:192.0.2.31:443", "cc"), pins::pinned_now);
        EXPECT_TRUE(flush_returns(nullptr));
        for (std::size_t i = 0; i < r.links.size(); ++i)
            EXPECT_EQ(wjkit::WhatIsAt(base + "/" + r.links[i].first), links_before[i]) << "a link was replaced";
        if (r.target) {
            const std::string text = wjnet_test::read_file(base + "/" + r.target);
            EXPECT_NE(text.find("addr:192.0.2.31:443\tcc\n"), std::string::npos) << text;
            EXPECT_NE(text.find(r.target_there ? earlier : "addr:192.0.2.30:443\tbb\n"), std::string::npos) << text;
        }
        // A ring stays a ring; the pins stay in memory.
        EXPECT_EQ(pins::check("addr:192.0.2.31:443", "cc"), pins::matched);
        for (const char* sub : {"/here", "/there"})
            EXPECT_TRUE(temporaries_in(base + sub, "pins").empty()) << sub;
    }
}

// A write that fails at any step (here: a folder that is not there yet, the
// file grown beyond what the disk takes) leaves what the pin file held as it
// was and no temporary file, says so once in a warning line, keeps the
// pins in memory, and is made again with the next change or flush: once
// it can be, the file holds every change made meanwhile. Before, the
// changes of a failed write were never written (the next write wrote only
// its own), and the failure was said only where the HTTP log was on.
TEST_F(TlsPins, AWriteThatFailsLeavesTheFileAndIsMadeLater)
{
    std::string older;
    for (int i = 0; i < 300; ++i)
        older += name_of("older", i) + "\t1\n";
    enum Cause { missing_folder, full_disk };
    const struct {
        const char* what;
        Cause cause;
    } rows[] = {
        {"the folder a link leads into is not there yet", missing_folder},
        {"the disk is full", full_disk},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string base = m_dir.file("failing-" + std::to_string(n++));
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        const std::string file = base + "/pins";
        std::string target = file;
        if (r.cause == missing_folder) {
            target = base + "/there/pins";
            ASSERT_EQ(::symlink("there/pins", file.c_str()), 0);
        } else {
            wjnet_test::write_file(file, older);
        }
        const std::string before = wjkit::WhatIsAt(target);
        pins::set_path(file);
        std::string said;
        {
            std::unique_ptr<wjkit::FileSizeLimit> full;
            if (r.cause == full_disk) {
                full = std::make_unique<wjkit::FileSizeLimit>(older.size() / 4);
                ASSERT_TRUE(full->active());
            }
            testing::internal::CaptureStdout();
            ASSERT_TRUE(pins::mark("srp:addr:192.0.2.40:80", "1"));
            EXPECT_TRUE(flush_returns(nullptr));
            ASSERT_TRUE(pins::mark("srp:addr:192.0.2.41:80", "1"));
            EXPECT_TRUE(flush_returns(nullptr));
            said = testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(wjkit::WhatIsAt(target), before) << "what the file held was changed";
        if (r.cause == full_disk)
            EXPECT_EQ(wjnet_test::read_file(file), older);
        EXPECT_TRUE(temporaries_in(base, "pins").empty());
        const std::string line = "the pin file " + file + " could not be written";
        const std::size_t first = said.find(line);
        EXPECT_NE(first, std::string::npos) << said;
        if (first != std::string::npos)
            EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once: " << said;
        EXPECT_TRUE(pins::marked("srp:addr:192.0.2.40:80"));

        // Once the file can be written, a flush writes every change.
        if (r.cause == missing_folder)
            ASSERT_EQ(::mkdir((base + "/there").c_str(), 0700), 0);
        EXPECT_TRUE(flush_returns(nullptr));
        const std::string text = wjnet_test::read_file(target);
        for (const char* name : {"srp:addr:192.0.2.40:80", "srp:addr:192.0.2.41:80"})
            EXPECT_NE(text.find(std::string(name) + "\t1\n"), std::string::npos) << name << ": " << text;
        if (r.cause == full_disk)
            for (int i = 0; i < 300; ++i)
                EXPECT_NE(text.find(name_of("older", i) + "\t1\n"), std::string::npos) << "an older line was lost";
        EXPECT_TRUE(temporaries_in(base, "pins").empty());
    }
}
