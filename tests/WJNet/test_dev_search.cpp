// Device search and the network-settings change: the rules as tables, then
// the whole exchange against fake devices on loopback addresses, with the
// loopback broadcast address and a port the fakes chose.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "search/DevSearchConfig.h"
#include "search/DevSearchRules.h"
#include "FakeSearchDevices.h"
#include "Recorder.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "sl_task.h"

using namespace wj::dev_search;
using wjfake::FakeSearchDevices;
using wjfake::SearchDeviceConfig;

namespace {

// Far above any loopback exchange.
constexpr int kLimitMs = 30000;

// What a search reported, and on which threads.
struct Collected {
    struct call {
        std::optional<SearchDevRsp> device;  // none: the end
        std::thread::id thread;
    };
    wjkit::Recorder<call> calls;

    static void callback(const SearchDevRsp* device, void* user)
    {
        auto* self = static_cast<Collected*>(user);
        call c{std::nullopt, std::this_thread::get_id()};
        if (device)
            c.device = *device;
        self->calls.push(c);
    }
    bool wait_end()
    {
        return calls.wait_any([](const call& c) { return !c.device; }, kLimitMs);
    }
    std::vector<SearchDevRsp> devices()
    {
        std::vector<SearchDevRsp> out;
        for (const call& c : calls.snapshot())
            if (c.device)
                out.push_back(*c.device);
        return out;
    }
    std::vector<std::string> identities()
    {
        std::vector<std::string> out;
        for (const SearchDevRsp& d : devices())
            out.emplace_back(reinterpret_cast<const char*>(d.body + 240));
        return out;
    }
    int ends()
    {
        int n = 0;
        for (const call& c : calls.snapshot())
            n += !c.device;
        return n;
    }
    std::set<std::thread::id> threads()
    {
        std::set<std::thread::id> out;
        for (const call& c : calls.snapshot())
            out.insert(c.thread);
        return out;
    }
};

class DevSearchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Short enough for the addresses nobody answers, far above a
        // loopback reply.
        wj_timing().search_recv_ms = 400;
        wj_timing().modify_recv_ms = 2000;
    }
    void TearDown() override
    {
        set_config(config{});
        wj_timing_reset();
    }
    void use(const FakeSearchDevices& fake, std::vector<std::string> locals = {"127.0.0.1"},
             std::size_t max_devices = kMaxDevices)
    {
        config c;
        c.max_devices = max_devices;
        c.broadcast_address = "127.255.255.255";
        c.port = fake.port();
        c.local_addresses = std::move(locals);
        set_config(c);
    }
};

SearchDeviceConfig dev(const char* address, const char* identity, int copies = 1, bool stray_first = false,
                       const char* foreign = "", bool answers = true, uint16_t status = 0)
{
    SearchDeviceConfig d;
    d.address = address;
    d.identity = identity;
    d.copies = copies;
    d.stray_first = stray_first;
    d.foreign_address = foreign;
    d.answers_settings = answers;
    d.settings_status = status;
    return d;
}

WJNetSearchDevPoint2PointParam range(Collected& out, signed char kind, const char* first, const char* last)
{
    WJNetSearchDevPoint2PointParam p{};
    p.callback = &Collected::callback;
    p.user = &out;
    p.kind = kind;
    std::strncpy(p.first, first, sizeof(p.first) - 1);
    std::strncpy(p.last, last, sizeof(p.last) - 1);
    return p;
}

// A settings block whose bytes all differ, texts of the given lengths.
_NewNetMDevInfoReqEx_ settings_block(std::size_t text1, std::size_t text2, const char* identity)
{
    _NewNetMDevInfoReqEx_ ex{};
    auto* p = reinterpret_cast<uint8_t*>(&ex);
    for (std::size_t i = 0; i < sizeof(ex); ++i)
        p[i] = static_cast<uint8_t>(i * 13 + 5);
    std::memset(ex.identity, 0, sizeof(ex.identity));
    std::memcpy(ex.identity, identity, strnlen(identity, sizeof(ex.identity)));
    std::memset(ex.text1, 'a', sizeof(ex.text1));
    ex.text1[text1] = 0;
    std::memset(ex.text2, 'b', sizeof(ex.text2));
    ex.text2[text2] = 0;
    ex.unicast = 0;
    return ex;
}

}  // namespace

TEST(DevSearchRules, RequestNumberOfEveryKind)
{
    const struct {
        int kind;
        uint16_t request;
    } rows[] = {{-1, 631}, {1, 618}, {3, 620}, {4, 623}, {6, 625}, {7, 628}, {8, 630}, {11, 636},
                {0, 11},   {2, 11},  {5, 11},  {9, 11},  {10, 11}, {12, 11}, {-2, 11}, {127, 11}};
    for (const auto& r : rows)
        EXPECT_EQ(search_request_number(static_cast<signed char>(r.kind)), r.request) << r.kind;
}

// TZ is saved here and restored after the loop, because setenv and tzset change the process-wide
// zone that the local time in the body depends on.
TEST(DevSearchRules, SearchBodyCarriesZoneAndLocalTime)
{
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    // 2026-03-04 05:06:07 UTC.
    const time_t now = 1772600767;
    const struct {
        const char* tz;
        int32_t zone;
        int hour;
        int day;
    } rows[] = {{"UTC0", 0, 5, 4}, {"XST-8", 8, 13, 4}, {"XST+5", -5, 0, 4}, {"XST+7", -7, 22, 3}};
    // POSIX TZ offsets count west as positive, so XST-8 is eight hours ahead, giving zone 8 and
    // 05:06 UTC becoming hour 13 the same day; XST+7 gives zone -7 and 5-7 = -2, that is hour 22
    // on the 3rd.
    for (const auto& r : rows) {
        setenv("TZ", r.tz, 1);
        tzset();
        const std::vector<uint8_t> b = search_body(now);
        // The body is 744 bytes. Bytes 228 to 238 hold the zone as a host-order 32-bit number, the
        // year as little-endian 16 bits, then month, day, hour, minute and second one byte each.
        // The loop below checks that every other byte is zero.
        ASSERT_EQ(b.size(), 744u);
        int32_t zone;
        std::memcpy(&zone, &b[228], 4);
        EXPECT_EQ(zone, r.zone) << r.tz;
        EXPECT_EQ(b[232] | (b[233] << 8), 2026) << r.tz;
        EXPECT_EQ(b[234], 3) << r.tz;
        EXPECT_EQ(b[235], r.day) << r.tz;
        EXPECT_EQ(b[236], r.hour) << r.tz;
        EXPECT_EQ(b[237], 6);
        EXPECT_EQ(b[238], 7);
        for (std::size_t i = 0; i < b.size(); ++i)
            if (i < 228 || i > 238)
                ASSERT_EQ(b[i], 0) << i;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DevSearchRules, RangesSplitIntoTasksOfTen)
{
    const struct {
        const char* first;
        const char* last;
        std::size_t tasks;      // all of ten addresses but the last
        std::size_t last_size;
        const char* last_asked;
    } rows[] = {
        {"127.0.0.2", "127.0.0.26", 3, 5, "127.0.0.26"},
        {"10.0.0.250", "10.0.1.3", 1, 10, "10.0.1.3"},
        {"10.0.0.5", "10.0.0.5", 1, 1, "10.0.0.5"},
        {"10.0.0.6", "10.0.0.5", 0, 0, ""},
        {"10.0.0", "10.0.0.5", 0, 0, ""},
        {"", "10.0.0.5", 0, 0, ""},
        // A range is cut at its first 1024 addresses.
        {"10.0.0.0", "10.255.255.255", 103, 4, "10.0.3.255"},
    };
    for (const auto& r : rows) {
        const auto tasks = split_range(r.first, r.last);
        ASSERT_EQ(tasks.size(), r.tasks) << r.first << " " << r.last;
        if (tasks.empty())
            continue;
        for (std::size_t i = 0; i + 1 < tasks.size(); ++i)
            EXPECT_EQ(tasks[i].size(), 10u);
        EXPECT_EQ(tasks.back().size(), r.last_size);
        EXPECT_EQ(tasks.back().back(), r.last_asked);
    }
    // The second task begins right after the first ten, at .12.
    EXPECT_EQ(split_range("127.0.0.2", "127.0.0.26")[1][0], "127.0.0.12");
}

TEST(DevSearchRules, SkippedAddresses)
{
    const struct {
        const char* address;
        bool skipped;
    } rows[] = {{"192.168.1.0", true}, {"192.168.1.1", true}, {"192.168.1.255", true},
                {"192.168.1.2", false}, {"192.168.1.254", false}, {"10.0.1.128", false}};
    for (const auto& r : rows)
        EXPECT_EQ(skipped_address(r.address), r.skipped) << r.address;
}

TEST(DevSearchRules, DuplicatesByIdentityWithinItsField)
{
    std::vector<SearchDevRsp> found(4);
    for (auto& d : found)
        std::memset(d.body, 0x41, sizeof(d.body));  // identity fills its field, no terminator
    found[1].body[300] = 'x';                        // another identity
    found[3].body[100] = 'y';                        // same identity, other bytes elsewhere
    remove_duplicates(found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].body[100], 0x41);
    EXPECT_EQ(found[1].body[300], 'x');
}

TEST(DevSearchRules, SettingsBlocksMapFieldByField)
{
    // (offset in the extended block, offset in the older block, size)
    const struct {
        std::size_t ex, old, size;
    } fields[] = {{0, 0, 16},   {144, 40, 4},   {148, 44, 12}, {160, 56, 4},  {164, 60, 4},
                  {168, 80, 16}, {184, 96, 8},  {192, 104, 8}, {200, 112, 4}, {208, 72, 8},
                  {216, 64, 2},  {220, 66, 2},  {224, 68, 3}};
    _NewNetMDevInfoReq_ old{};
    auto* o = reinterpret_cast<uint8_t*>(&old);
    for (std::size_t i = 0; i < sizeof(old); ++i)
        o[i] = static_cast<uint8_t>(i + 1);
    const _NewNetMDevInfoReqEx_ ex = extended_from_old(old);
    const auto* e = reinterpret_cast<const uint8_t*>(&ex);
    for (const auto& f : fields)
        EXPECT_EQ(std::memcmp(e + f.ex, o + f.old, f.size), 0) << f.ex;
    // The texts: the first 80 bytes at 0 (then overwritten by nothing below
    // 80), the bytes 26 to 89 at 80.
    EXPECT_EQ(std::memcmp(e + 16, o + 16, 64), 0);
    EXPECT_EQ(std::memcmp(e + 80, o + 26, 64), 0);
    EXPECT_EQ(ex.unicast, 0);
    // Everything from 228 to the end of the extended block has no source in the older block and
    // must stay zero.
    for (std::size_t i = 228; i < sizeof(ex); ++i)
        ASSERT_EQ(e[i], 0) << i;

    // With texts of 9 and 13 letters, text1 plus its zero fits the 10 bytes the older block holds
    // at 16, and text2 plus its zero fits the 14 bytes at 26; the two comparisons below check
    // this.
    const _NewNetMDevInfoReqEx_ src = settings_block(9, 13, "ID-1");
    const _NewNetMDevInfoReq_ back = old_from_extended(src);
    const auto* s = reinterpret_cast<const uint8_t*>(&src);
    const auto* b = reinterpret_cast<const uint8_t*>(&back);
    for (const auto& f : fields)
        EXPECT_EQ(std::memcmp(s + f.ex, b + f.old, f.size), 0) << f.old;
    EXPECT_EQ(std::memcmp(b + 16, s + 16, 10), 0);
    EXPECT_EQ(std::memcmp(b + 26, s + 80, 14), 0);
    EXPECT_EQ(back.unused71, 0);
}

TEST(DevSearchRules, OlderFormOnlyForShortTexts)
{
    const struct {
        std::size_t text1, text2;
        bool dual;
    } rows[] = {{9, 20, true}, {10, 13, true}, {0, 0, true}, {10, 14, false}, {63, 63, false}};
    for (const auto& r : rows)
        EXPECT_EQ(needs_old_form(settings_block(r.text1, r.text2, "x")), r.dual) << r.text1 << " " << r.text2;
}

TEST_F(DevSearchTest, PointToPointAsksEveryAddressAndReportsEachDeviceOnce)
{
    // Range .2 to .26 covers the first four devices. DEV-B's three answers and DEV-C's stray and
    // foreign replies must each leave one record, and .27 must not be asked.
    std::vector<SearchDeviceConfig> devices = {
        dev("127.0.0.2", "DEV-A"),
        dev("127.0.0.7", "DEV-B", 3),                          // answers three times
        dev("127.0.0.12", "DEV-C", 1, true, "127.0.0.40"),   // a stray reply first, and one from elsewhere
        dev("127.0.0.26", "DEV-D"),
        dev("127.0.0.27", "DEV-OUTSIDE"),                      // beyond the range
    };
    // The second argument is whether the fake answers on the broadcast address, as the flood
    // test's flag shows; false here, so each device is asked on its own address.
    FakeSearchDevices fake(devices, false);
    ASSERT_TRUE(fake.ok());
    use(fake);
    Collected out;
    const auto p = range(out, 12, "127.0.0.2", "127.0.0.26");
    WJNetSearchDevPoint2Point(&p);
    ASSERT_TRUE(out.wait_end());
    std::vector<std::string> ids = out.identities();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"DEV-A", "DEV-B", "DEV-C", "DEV-D"}));
    EXPECT_EQ(out.ends(), 1);
    // Callbacks must come from the search's own threads, not from the caller of
    // WJNetSearchDevPoint2Point.
    EXPECT_EQ(out.threads().count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(fake.errors(), 0);

    // One search message per device in range, request 11 for kind 12, and
    // a record is the reply's first 452 bytes.
    std::set<std::string> asked;
    // Only addresses with a fake device show up in received(), so the set holds the four devices
    // in range and not .27.
    for (const auto& m : fake.received()) {
        asked.insert(m.at);
        EXPECT_EQ(m.main, 11);
        EXPECT_EQ(m.body.size(), 744u);
    }
    EXPECT_EQ(asked, (std::set<std::string>{"127.0.0.2", "127.0.0.7", "127.0.0.12", "127.0.0.26"}));
    const SearchDevRsp first = out.devices().at(0);
    // The record's bytes before the identity at 240 must equal i*7+1 mod 256.
    for (std::size_t i = 0; i < 240; ++i)
        ASSERT_EQ(first.body[i], static_cast<uint8_t>(i * 7 + 1)) << i;
}

TEST_F(DevSearchTest, EmptySearchesReportOnlyTheEnd)
{
    FakeSearchDevices fake({dev("127.0.0.2", "DEV-A")}, false);
    ASSERT_TRUE(fake.ok());
    use(fake);
    const struct {
        const char* first;
        const char* last;
    } rows[] = {{"127.0.0.3", "127.0.0.5"}, {"127.0.0.5", "127.0.0.3"}, {"127.0.0.0", "127.0.0.1"}, {"x", "y"}};
    // Rows: .3 to .5 holds no device, the reversed and the malformed ranges split into no task,
    // and .0 to .1 contains only skipped addresses. Each must still end exactly once.
    for (const auto& r : rows) {
        Collected out;
        const auto p = range(out, 0, r.first, r.last);
        WJNetSearchDevPoint2Point(&p);
        ASSERT_TRUE(out.wait_end()) << r.first;
        EXPECT_TRUE(out.identities().empty()) << r.first;
        EXPECT_EQ(out.ends(), 1);
    }
    EXPECT_TRUE(fake.received().empty());
    // Null parameters must simply return; there is no callback to wait for.
    WJNetSearchDevPoint2Point(nullptr);
    WJNetSearchDev(nullptr);
}

TEST_F(DevSearchTest, BroadcastFindsEveryDeviceOnce)
{
    // true makes the fake answer broadcasts; DEV-B answers twice and DEV-C sends a stray reply
    // first.
    FakeSearchDevices fake({dev("127.0.0.3", "DEV-A"), dev("127.0.0.4", "DEV-B", 2), dev("127.0.0.5", "DEV-C", 1, true)}, true);
    ASSERT_TRUE(fake.ok());
    use(fake);
    Collected out;
    WJNetSearchDevParam p{&Collected::callback, &out, -1};
    WJNetSearchDev(&p);
    ASSERT_TRUE(out.wait_end());
    std::vector<std::string> ids = out.identities();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"DEV-A", "DEV-B", "DEV-C"}));
    EXPECT_EQ(out.ends(), 1);
    const auto got = fake.received();
    // A broadcast search sends one message, request 631, which the rule table gives for kind -1.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].main, 631);
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(DevSearchTest, AFloodOfRepliesKeepsAtMostTheCapOfDevices)
{
    // Point to point (replies from the asked address only) and by
    // broadcast: one device floods with 40 other identities and answers
    // its own 30 times; a search keeps 8 devices at most, each once.
    for (const bool broadcast : {false, true}) {
        SCOPED_TRACE(broadcast ? "broadcast" : "point to point");
        SearchDeviceConfig flood = dev("127.0.0.4", "FLOOD", 30);
        flood.others = 40;
        FakeSearchDevices fake({dev("127.0.0.3", "DEV-A"), flood}, broadcast);
        ASSERT_TRUE(fake.ok());
        // A cap of 8 against 42 identities: DEV-A, FLOOD and FLOOD's 40 others.
        use(fake, {"127.0.0.1"}, 8);
        Collected out;
        if (broadcast) {
            WJNetSearchDevParam p{&Collected::callback, &out, -1};
            WJNetSearchDev(&p);
        } else {
            const auto p = range(out, 0, "127.0.0.3", "127.0.0.4");
            WJNetSearchDevPoint2Point(&p);
        }
        ASSERT_TRUE(out.wait_end());
        const std::vector<std::string> ids = out.identities();
        // Exactly 8 shows the cap is reached and not passed.
        EXPECT_EQ(ids.size(), 8u);
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "each device once";
        EXPECT_EQ(out.ends(), 1);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(DevSearchTest, SettingsChangeSendsBothFormsOnlyForShortTexts)
{
    const struct {
        std::size_t text1, text2;
        std::vector<uint16_t> commands;
    } rows[] = {{9, 30, {12, 13}}, {10, 14, {13}}};
    for (const auto& r : rows) {
        FakeSearchDevices fake({dev("127.0.0.8", "ID-8")}, true);
        ASSERT_TRUE(fake.ok());
        use(fake);
        const _NewNetMDevInfoReqEx_ ex = settings_block(r.text1, r.text2, "ID-8");
        EXPECT_EQ(WJNetSetNewDevInfoEx(&ex), 1);
        auto got = fake.received();
        // Sorted by command because the two forms may arrive in either order.
        std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.main < b.main; });
        std::vector<uint16_t> commands;
        for (const auto& m : got) {
            commands.push_back(m.main);
            // Both forms go out from the one configured local address.
            EXPECT_EQ(m.from, "127.0.0.1");
            if (m.main == 13) {
                ASSERT_EQ(m.body.size(), sizeof(ex));
                EXPECT_EQ(std::memcmp(m.body.data(), &ex, sizeof(ex)), 0);
            } else {
                // The older form must equal old_from_extended of the same block, byte for byte.
                const _NewNetMDevInfoReq_ old = old_from_extended(ex);
                ASSERT_EQ(m.body.size(), sizeof(old));
                EXPECT_EQ(std::memcmp(m.body.data(), &old, sizeof(old)), 0);
            }
        }
        EXPECT_EQ(commands, r.commands);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(DevSearchTest, SettingsChangeNeedsAConfirmationOfTheSameDevice)
{
    wj_timing().modify_recv_ms = 300;  // the cases without an answer end on it
    // The result is 1 only when the device confirms. Rows: confirmed by broadcast; confirmed when
    // sent straight to the address in the block; refused with status 7; silent until
    // modify_recv_ms runs out.
    const struct {
        SearchDeviceConfig device;
        const char* identity;
        bool unicast;
        int result;
    } rows[] = {
        {dev("127.0.0.9", "ID-9"), "ID-9", false, 1},
        {dev("127.0.0.9", "ID-9"), "ID-9", true, 1},   // sent to the new address
        {dev("127.0.0.9", "ID-9", 1, false, "", true, 7), "ID-9", false, 0},  // refused
        {dev("127.0.0.9", "ID-9", 1, false, "", false), "ID-9", false, 0},    // silent
    };
    for (const auto& r : rows) {
        FakeSearchDevices fake({r.device}, !r.unicast);
        ASSERT_TRUE(fake.ok());
        use(fake);
        // Texts of 20 and 20 need no older form, so each row sends exactly one message.
        _NewNetMDevInfoReqEx_ ex = settings_block(20, 20, r.identity);
        ex.unicast = r.unicast ? 1 : 0;
        const uint8_t address[4] = {127, 0, 0, 9};
        std::memcpy(ex.address, address, 4);
        EXPECT_EQ(WJNetSetNewDevInfoEx(&ex), r.result) << r.device.settings_status;
        EXPECT_EQ(fake.received().size(), 1u);
    }
    // A null block fails with 0 from either call.
    EXPECT_EQ(WJNetSetNewDevInfoEx(nullptr), 0);
    EXPECT_EQ(WJNetSetNewDevInfo(nullptr), 0);
}

TEST_F(DevSearchTest, OlderSettingsCallSendsTheConvertedBlock)
{
    FakeSearchDevices fake({dev("127.0.0.10", "ID-10")}, true);
    ASSERT_TRUE(fake.ok());
    // Two local addresses, each sending both forms because "cam" and the empty text2 are short,
    // give four messages.
    use(fake, {"127.0.0.1", "127.0.0.1"});  // two local addresses: a worker pair for each
    _NewNetMDevInfoReq_ old{};
    std::strcpy(old.identity, "ID-10");
    std::strcpy(old.text1, "cam");
    EXPECT_EQ(WJNetSetNewDevInfo(&old), 1);
    // WJNetSetNewDevInfo must send extended_from_old of its block as command 13.
    const _NewNetMDevInfoReqEx_ converted = extended_from_old(old);
    const auto got = fake.received();
    EXPECT_EQ(got.size(), 4u);
    for (const auto& m : got)
        if (m.main == 13)
            EXPECT_EQ(std::memcmp(m.body.data(), &converted, sizeof(converted)), 0);
}

// A task that cannot be started asks nothing; the others go on, and the
// end comes once.
TEST_F(DevSearchTest, TasksThatCannotStartStillEndTheSearchOnce)
{
    // .2 to .26 splits into three tasks, with DEV-A in the first and DEV-D in the third.
    FakeSearchDevices fake({dev("127.0.0.2", "DEV-A"), dev("127.0.0.26", "DEV-D")}, false);
    ASSERT_TRUE(fake.ok());
    use(fake);
    const struct {
        int failing;
        std::vector<std::string> found;
    } rows[] = {{1, {"DEV-D"}}, {3, {}}};
    // Failing the next single start loses only the first task and DEV-A; failing three starts
    // loses every task. The end still comes once.
    for (const auto& r : rows) {
        Collected out;
        const auto p = range(out, 0, "127.0.0.2", "127.0.0.26");
        sl_task_fail_next(r.failing);
        WJNetSearchDevPoint2Point(&p);
        ASSERT_TRUE(out.wait_end());
        EXPECT_EQ(out.identities(), r.found) << r.failing;
        EXPECT_EQ(out.ends(), 1);
    }
}

TEST(DevSearchInterfaces, LocalAddressesAreNeverLoopback)
{
    // rfind with position 0 tests only whether the address begins with 127.
    for (const std::string& a : interface_addresses())
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}
