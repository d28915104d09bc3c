// The firmware upgrade: its bytes and decisions as tables, then each kind
// of upgrade against the fake binary device, which checks what arrives and
// computes the check value of the data on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "upgrade/CWJFile.h"
#include "FakeBinaryDevice.h"
#include "FakeBytes.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "upgrade/UpgradeRules.h"
#include "WJNet.h"
#include "WJTiming.h"

using wjfake::BinaryMessage;
using wjfake::FakeBinaryDevice;
using wjfake::ScriptedReply;
using wjnet_test::CodeLog;
using wjnet_test::kSessionId;
using wjnet_test::logged_in_device;
using Bytes = std::vector<uint8_t>;
using namespace wj::upgrade;

namespace {

// Writes v as four bytes, low byte first: 0x11223344 becomes 44 33 22 11. Expected message bodies
// are built from these bytes for comparison.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// One section to place in a device file. The number goes into byte 16 of its table entry, and the
// data is placed after everything written before it.
struct Section {
    uint32_t number;
    Bytes data;
};

// A device file: head, section table, data in order, the check value at 4.
Bytes section_file(const std::vector<Section>& sections)
{
    // Starts with the head and one zeroed table entry per section. Each section's data is appended
    // later, so every offset equals the file size at the moment that section is added.
    Bytes f(kFileHead + kSectionEntry * sections.size(), 0);
    // Fills the head with a pattern of distinct bytes, so that a copy of the head inside a request
    // can be compared byte for byte and a shift shows up.
    for (std::size_t i = 0; i < kFileHead; ++i)
        f[i] = static_cast<uint8_t>(i * 7 + 1);
    // The section count sits at byte 12 of the head. The bad cases below change it to show that
    // read_sections checks the count against the file size.
    wjfake::put32(&f[12], static_cast<uint32_t>(sections.size()));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        uint8_t* e = &f[kFileHead + kSectionEntry * i];
        // Each entry is first filled with a byte of its own (0xA0, 0xA1, ...), so entries differ
        // in the bytes that are not set below and a copy of the table shows any mix-up.
        std::memset(e, static_cast<int>(0xA0 + i), kSectionEntry);
        // Offset at entry byte 8 and length at byte 12. The offset written here is the current
        // size, which is where this section's data will start.
        wjfake::put32(e + 8, static_cast<uint32_t>(f.size()));
        wjfake::put32(e + 12, static_cast<uint32_t>(sections[i].data.size()));
        wjfake::put32(e + 16, sections[i].number);
        // The data goes behind everything so far; the entry keeps its offset.
        const uint32_t offset = static_cast<uint32_t>(f.size());
        // The insert may move the vector's storage, after which e no longer points into f. For
        // that reason the offset is written again below through a fresh index instead of through
        // e.
        f.insert(f.end(), sections[i].data.begin(), sections[i].data.end());
        wjfake::put32(&f[kFileHead + kSectionEntry * i + 8], offset);
    }
    // The check value covers bytes 0 to 3 and then byte 8 to the end, carried from the first piece
    // into the second. It skips bytes 4 to 7, where the value itself is stored. For a 1000-byte
    // file that is 4 bytes and then 992 bytes.
    const uint32_t crc = wjfake::fake_upgrade_crc(wjfake::fake_upgrade_crc(0, f.data(), 4), f.data() + 8, f.size() - 8);
    wjfake::put32(&f[4], crc);
    return f;
}

// The callback handed to every upgrade here; user is the test's CodeLog. For a camera percent,
// data points at a progress record whose first 9 bytes are copied (size, channel, finished flag)
// and the value is logged as 0. For every other code the pointer itself is logged as the value,
// and percents are checked against it as numbers.
void on_code(unsigned code, void* data, void* user)
{
    auto* log = static_cast<CodeLog*>(user);
    Bytes bytes;
    if (code == kCameraPercent && data) {
        const auto* r = static_cast<const uint8_t*>(data);
        bytes.assign(r, r + 9);
    }
    log->add(code, code == kCameraPercent ? 0 : reinterpret_cast<uintptr_t>(data), bytes);
}

// A started network plus a temp directory: the upgrade files are written there and the parameters
// for each upgrade are built here.
class DevUpgrade : public NetStartedTest {
protected:
    // Writes data to name in the temp directory and returns the path. Writing the same name again
    // replaces the earlier file.
    std::string write(const std::string& name, const Bytes& data)
    {
        const std::string path = m_dir.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        return path;
    }
    // Zero-initialises the extended parameters, so channel masks and chunk delay stay zero unless
    // a test sets them. The path is kept in m_path_keep so that p.path stays valid after the
    // caller's string is gone. A second call replaces it, so only the latest parameters have a
    // valid path.
    WJNetRemoteUpgradeParamEx param(const std::string& path, unsigned type, CodeLog& log)
    {
        WJNetRemoteUpgradeParamEx p{};
        m_path_keep = path;
        p.path = m_path_keep.c_str();
        p.callback = on_code;
        p.user = &log;
        p.type = type;
        return p;
    }
    std::string m_path_keep;
};

// Codes 394 rise, never repeat, and the last before the verdict part is 100.
void expect_progress_rules(const std::vector<CodeLog::entry>& entries)
{
    // Only percents logged before the first kWriteFlash count as transfer progress. Percents
    // reported later during the flash are not checked here.
    std::vector<uintptr_t> percents;
    for (const auto& e : entries) {
        if (e.code == kWriteFlash)
            break;
        if (e.code == kPercent)
            percents.push_back(e.value);
    }
    // At least one percent must be logged and the last one must be 100. The strict comparison
    // below fails on a repeat as well as on a drop.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    for (std::size_t i = 1; i < percents.size(); ++i)
        EXPECT_LT(percents[i - 1], percents[i]);
}

// The codes after the transfer's 100 percent.
std::vector<unsigned> codes_after_transfer(const std::vector<CodeLog::entry>& entries)
{
    // Collects every code logged after the first 100 percent, leaving out that entry itself. In
    // the section rows this tail begins with kWriteFlash.
    std::vector<unsigned> tail;
    bool after = false;
    for (const auto& e : entries) {
        // Only the first 100 switches the state. Through !after, a later 100 percent reported by
        // the flash is kept in the tail as a code.
        if (e.code == kPercent && e.value == 100 && !after)
            after = true;
        else if (after)
            tail.push_back(e.code);
    }
    return tail;
}

// Keeps the messages with the given sub in the order they arrived.
std::vector<BinaryMessage> of_sub(const std::vector<BinaryMessage>& all, uint16_t sub)
{
    std::vector<BinaryMessage> out;
    for (const auto& m : all)
        if (m.sub == sub)
            out.push_back(m);
    return out;
}

}  // namespace

// The library's check function and the fake's agree on a fixed text. Splitting the text into 4 and
// 5 bytes gives the same value, which section_file and the fake's own computation rely on.
TEST(UpgradeRules, CheckValueAndNames)
{
    const char* text = "123456789";
    EXPECT_EQ(crc32_update(0, reinterpret_cast<const uint8_t*>(text), 9), 0x2DFD2D88u);
    EXPECT_EQ(wjfake::fake_upgrade_crc(0, reinterpret_cast<const uint8_t*>(text), 9), 0x2DFD2D88u);
    EXPECT_EQ(crc32_update(crc32_update(0, reinterpret_cast<const uint8_t*>(text), 4),
                           reinterpret_cast<const uint8_t*>(text) + 4, 5),
              0x2DFD2D88u)
        << "carried on across pieces";
    const struct {
        const char* path;
        const char* name;
    } names[] = {{"/a/b/fw.bin", "fw.bin"}, {"C:\\x\\fw.bin", "fw.bin"}, {"fw.bin", "fw.bin"},
                 {"/a\\b/c\\d.bin", "c\\d.bin"}, {"/dir/", ""}};
    // A name is cut at the last '/' when the path has one, as in "c\\d.bin"; a backslash splits
    // only a path with no '/'. A trailing separator leaves an empty name.
    for (const auto& n : names)
        EXPECT_EQ(file_name_of(n.path), n.name) << n.path;
    const std::string long_name(300, 'n');
    // A 300-character name must still give a body of exactly kStreamBody bytes. The body starts
    // with 0x48 1 0 0 and then the session id, low byte first.
    const Bytes body = stream_request(kSessionId, 1234, long_name);
    ASSERT_EQ(body.size(), kStreamBody);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), (Bytes{0x48, 1, 0, 0, 0x44, 0x33, 0x22, 0x11}));
    // The name field starts at byte 40. With byte 40+254 still 'n' and byte 40+255 zero, it holds
    // at most 255 characters plus the end mark.
    EXPECT_EQ(body[40 + 254], 'n');
    EXPECT_EQ(body[40 + 255], 0) << "a long name keeps its end mark";
    EXPECT_EQ(wjfake::le32(&body[296]), 1234u);
    const uint32_t masks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Camera request layout checked below: file size at byte 4, channel mask at 8, name from 16,
    // and the eight mask words from byte 272, four bytes each.
    const Bytes cam = camera_request(kSessionId, 99, 0x80000001u, masks, "fw.bin");
    ASSERT_EQ(cam.size(), kCameraBody);
    EXPECT_EQ(wjfake::le32(&cam[4]), 99u);
    EXPECT_EQ(wjfake::le32(&cam[8]), 0x80000001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cam[16])), "fw.bin");
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(wjfake::le32(&cam[272 + 4 * k]), masks[k]);
}

// The file's data and offsets must match its section table; each bad case changes one field of a
// valid two-section file.
TEST(UpgradeRules, SectionTableIsCheckedAgainstTheFile)
{
    const Bytes good = section_file({{0, Bytes(10, 1)}, {5, Bytes(20, 2)}});
    std::vector<section> s;
    ASSERT_TRUE(read_sections(good.data(), good.size(), s));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].number, 5u);
    EXPECT_EQ(s[1].length, 20u);
    // The returned offset points at the section's own data inside the file.
    EXPECT_EQ(Bytes(good.begin() + s[1].offset, good.begin() + s[1].offset + 20), Bytes(20, 2));

    // Copy of the valid file with one 32-bit field replaced at byte at.
    auto with = [&](std::size_t at, uint32_t v) {
        Bytes b = good;
        wjfake::put32(&b[at], v);
        return b;
    };
    // Start of the second table entry. Its data was appended last, so it ends exactly at the end
    // of the file.
    const std::size_t e1 = kFileHead + kSectionEntry;
    const struct {
        const char* what;
        Bytes file;
    } bad[] = {
        {"shorter than 8", Bytes(7, 0)},
        {"shorter than the head", Bytes(good.begin(), good.begin() + 200)},
        {"table beyond the end", with(12, 1000)},
        {"huge count", with(12, 0xFFFFFFFFu)},
        {"offset beyond the end", with(e1 + 8, static_cast<uint32_t>(good.size()))},
        {"length beyond the end", with(e1 + 12, 21)},
        {"offset plus length wraps", with(e1 + 12, 0xFFFFFFF0u)},
    };
    // A length of 21 runs one byte past the end of the file. An offset equal to the size starts
    // there. A length of 0xFFFFFFF0 makes offset plus length wrap in 32 bits to a small number, so
    // a check on the sum alone would pass it.
    for (const auto& b : bad)
        EXPECT_FALSE(read_sections(b.file.data(), b.file.size(), s)) << b.what;
}

// Statuses 1 and 62 have no entry of their own and fall to kClosed, as does any status the
// function does not name.
TEST(UpgradeRules, DeviceAnswersAndCameraRecords)
{
    const struct {
        uint16_t status;
        unsigned code;
    } refusals[] = {{60, kUpgrading}, {61, kVerError}, {63, kVerSame}, {64, kLanguageError},
                    {67, kInUserInterface}, {1, kClosed}, {62, kClosed}};
    for (const auto& r : refusals)
        EXPECT_EQ(refusal_code(r.status), r.code) << r.status;
    const struct {
        uint32_t status;
        unsigned code;
    } verdicts[] = {{0, kOk}, {1, kClosed}, {2, kInvalidFile}, {3, kVerSame}, {60, kUpgrading},
                    {67, kInUserInterface}, {99, kClosed}};
    // Each verdict status, known or not, must also give a non-empty text line.
    for (const auto& v : verdicts) {
        std::string line;
        EXPECT_EQ(stream_verdict(v.status, line), v.code) << v.status;
        EXPECT_FALSE(line.empty());
    }
    // A device that wants 0 bytes gives 0 percent rather than a division by zero. Sending 300 when
    // 200 were wanted is capped at 100.
    EXPECT_EQ(percent_of(50, 0), 0u);
    EXPECT_EQ(percent_of(300, 200), 100u) << "a device that wants less than it gets";

    // Records of 12 bytes: channel 3 finished, channel 300 (skipped),
    // channel 40 not finished, a record claiming 4 bytes (skipped), and 5
    // trailing bytes that make no record.
    auto rec = [](uint32_t size, uint32_t channel, uint8_t done) {
        // A 12-byte record: the size, the channel, the finished flag at byte 8, then 0xEE padding.
        Bytes r = le32(size);
        const Bytes c = le32(channel);
        r.insert(r.end(), c.begin(), c.end());
        r.push_back(done);
        r.resize(12, 0xEE);
        return r;
    };
    Bytes body;
    for (const Bytes& r : {rec(12, 3, 1), rec(12, 300, 1), rec(12, 40, 0), rec(4, 5, 1)})
        body.insert(body.end(), r.begin(), r.end());
    body.resize(body.size() + 5, 0);
    // Of the four records, channel 300 and the one claiming 4 bytes are dropped, and the 5
    // trailing bytes make nothing. Channel 40 keeps offset 24, which is two 12-byte records into
    // the body.
    const auto got = progress_records(body.data(), body.size());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channel, 3u);
    EXPECT_TRUE(got[0].finished);
    EXPECT_EQ(got[1].channel, 40u);
    EXPECT_EQ(got[1].offset, 24u);
    // The three single-record cases: a first size of 8 or 9 yields nothing, and so does a size of
    // 13 in a 12-byte body.
    EXPECT_TRUE(progress_records(rec(8, 1, 1).data(), 12).empty()) << "a first size below 9";
    EXPECT_TRUE(progress_records(rec(9, 1, 1).data(), 12).empty()) << "no byte 9: a receiver reads it as the value";
    EXPECT_TRUE(progress_records(rec(13, 1, 1).data(), 12).empty()) << "a first size beyond the body";

    // words[0] is the single mask and words[1] onward are the eight. Bit 8 of words[2] is channel
    // 32 + 8 = 40.
    channel_mask m;
    m.words[0] = 1u << 3;
    m.words[1] = 1u << 3;  // word 0 of the eight covers channel 3 too
    m.words[2] = 1u << 8;  // channel 40
    // Channel 40 is still set, so the mask is not yet empty. Channel 300 lies outside the words
    // and changes nothing.
    m.finish(3);
    EXPECT_FALSE(m.empty());
    m.finish(300);
    m.finish(40);
    // The mask is empty only if finish(3) cleared bit 3 in both words[0] and words[1].
    EXPECT_TRUE(m.empty());
}

// CWJFile returns 0 on success and 1 on failure. Create with false makes a new file; with true it
// opens an existing one.
TEST(CWJFileTest, ReadsSizesAndRefusesWithoutAFile)
{
    wjkit::TempDir dir;
    const std::string path = dir.file("f.bin");
    CWJFile w;
    ASSERT_EQ(w.Create(path.c_str(), false), 0);
    w.Close();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite("abcdefghij", 1, 10, f);
        std::fclose(f);
    }
    CWJFile f;
    uint64_t size = 0;
    char buf[16] = {0};
    // With no file open, GetSize, Read and Seek all fail.
    EXPECT_EQ(f.GetSize(size), 1) << "no file open";
    EXPECT_EQ(f.Read(buf, 1), 1);
    EXPECT_EQ(f.Seek(0, SEEK_SET), 1);
    EXPECT_EQ(f.Create(dir.file("missing").c_str(), true), 1);
    ASSERT_EQ(f.Create(path.c_str(), true), 0);
    ASSERT_EQ(f.Seek(3, SEEK_SET), 0);
    ASSERT_EQ(f.GetSize(size), 0);
    // After seeking to 3 in a 10-byte file the size is 7: GetSize gives the bytes left from the
    // position, and the next read still starts at 'd'.
    EXPECT_EQ(size, 7u);
    ASSERT_EQ(f.Read(buf, 2), 0) << "the position was kept";
    EXPECT_EQ(std::string(buf, 2), "de");
    // Asking for more bytes than remain still succeeds. A second Close is also accepted.
    EXPECT_EQ(f.Read(buf, 16), 0) << "the end of the file is no error";
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Close(), 0);
}

// Only types 3 to 7 are used by the other tests; 0, 1, 2, 8 and 100 must give no handle.
TEST_F(DevUpgrade, StartsOnlyWithAFileAndAKnownType)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port());
    CodeLog log;
    const std::string path = write("fw.bin", Bytes(100, 1));
    for (unsigned type : {0u, 1u, 2u, 8u, 100u}) {
        WJNetRemoteUpgradeParamEx p = param(path, type, log);
        EXPECT_EQ(WJNetStartRemoteUpgradeEx(dev.get(), &p), nullptr) << type;
    }
    // Fields in order: path, callback, user, type. A null path, a null device or null parameters
    // each give no handle.
    WJNetRemoteUpgradeParam plain{nullptr, on_code, &log, 3};
    EXPECT_EQ(WJNetStartRemoteUpgrade(dev.get(), &plain), nullptr);
    plain.path = path.c_str();
    EXPECT_EQ(WJNetStartRemoteUpgrade(nullptr, &plain), nullptr);
    EXPECT_EQ(WJNetStartRemoteUpgrade(dev.get(), nullptr), nullptr);

    // A file that cannot be read: 392, nothing sent.
    plain.path = "/no/such/firmware.bin";
    // An unreadable file still gives a handle. The failure arrives as kReadFileFail through the
    // callback, before any connection is made.
    void* h = WJNetStartRemoteUpgrade(dev.get(), &plain);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(log.wait_code(kReadFileFail));
    // Stop sets the handle to null. Calling stop again with the null handle must also be accepted.
    WJNetStopRemoteUpgrade(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(fake.connections(), 0);
    WJNetStopRemoteUpgrade(&h);
}

// A broken device file is refused before anything is sent.
TEST_F(DevUpgrade, ABrokenFileIsRefusedBeforeConnecting)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port());
    const Bytes good = section_file({{0, wjnet_test::random_bytes(5000, 1)}, {1, Bytes(100, 3)}});
    Bytes corrupted = good;
    // Flips one bit inside the first section's data, 77 bytes past the table, so the stored check
    // value no longer fits.
    corrupted[kFileHead + 2 * kSectionEntry + 77] ^= 0x10;
    // A table that points beyond the file, with a check value that fits.
    Bytes beyond = good;
    // Changes the first entry's length to 2^30 and then stores a fresh check value, so only the
    // table check against the file size can refuse it.
    wjfake::put32(&beyond[kFileHead + 12], 1u << 30);
    wjfake::put32(&beyond[4], wjfake::fake_upgrade_crc(wjfake::fake_upgrade_crc(0, beyond.data(), 4),
                                                       beyond.data() + 8, beyond.size() - 8));
    for (const Bytes* file : {static_cast<const Bytes*>(&corrupted), static_cast<const Bytes*>(&beyond), &good}) {
        for (unsigned type : {3u, 6u}) {
            // The untouched file is tried with type 3 only. It is there to show that the other two
            // are refused because of their content.
            if (file == &good && type == 6)
                continue;
            CodeLog log;
            // The responder never replies, so the good file's upgrade just waits after its first
            // message until it is stopped.
            fake.set_responder([](const BinaryMessage&, std::vector<ScriptedReply>&) { return true; });
            WJNetRemoteUpgradeParamEx p = param(write("f.bin", *file), type, log);
            void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
            ASSERT_NE(h, nullptr);
            if (file == &good) {
                // The same file untouched does connect.
                ASSERT_TRUE(fake.wait_messages(1));
                WJNetStopRemoteUpgrade(&h);
                continue;
            }
            ASSERT_TRUE(log.wait_code(kInvalidFile));
            WJNetStopRemoteUpgrade(&h);
            // The refusal is the only code logged and the fake sees no connection at all.
            EXPECT_EQ(log.codes(), std::vector<unsigned>{kInvalidFile});
            EXPECT_EQ(fake.connections(), 0);
        }
    }
}

// Sections chosen by the device's mask, raw data messages numbered after
// the request, the end messages with the device's own check value, the
// flash followed to its end.
TEST_F(DevUpgrade, SectionUpgradeSendsTheWantedSectionsAndFollowsTheFlash)
{
    // Shortens the pacing of percent reports so each row finishes quickly.
    wj_timing().upgrade_percent_ms = 1;
    const std::vector<Section> sections = {{0, wjnet_test::random_bytes(9000, 2)},
                                           {1, wjnet_test::random_bytes(5000, 3)},
                                           {33, wjnet_test::random_bytes(4096 * 3 + 7, 4)},
                                           {2, wjnet_test::random_bytes(300, 5)}};
    const Bytes file = section_file(sections);
    // Only bit 1: sections 1 and 33 (33 modulo 32).
    const uint32_t mask = 1u << 1;
    const uint32_t wanted = 5000 + 4096 * 3 + 7;
    enum Ending { flash_done, dropped, refused_check, empty_check, zero_check, other_sub };
    const struct {
        unsigned type;
        uint8_t mode;
        Ending ending;
        std::vector<unsigned> tail;
    } rows[] = {
        {3, 1, flash_done, {kWriteFlash, kPercent, kPercent, kOk}},
        {6, 0, flash_done, {kWriteFlash, kPercent, kPercent, kOk}},
        {3, 0, dropped, {kWriteFlash, kPercent, kOk}},
        {3, 0, refused_check, {kClosed}},
        {3, 0, empty_check, {kOk}},
        {3, 0, zero_check, {kClosed}},
        {3, 0, other_sub, {kWriteFlash, kPercent, kClosed}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " ending " << r.ending);
        FakeBinaryDevice fake;
        auto dev = logged_in_device(fake.port(), "media", r.mode);
        const uint16_t main = r.type == 3 ? kCmdSection : kCmdSectionOther;
        fake.set_responder([&](const BinaryMessage& m, std::vector<ScriptedReply>& replies) {
            // Sub 0 is the request. The reply carries the mask and the wanted byte count, in that
            // order.
            if (m.sub == 0) {
                Bytes body = le32(mask);
                const Bytes w = le32(wanted);
                body.insert(body.end(), w.begin(), w.end());
                replies.push_back({-1, -1, 0, body});
            } else if (m.sub == kSubCheck) {
                // A check refused with status 7, or answered with a single 0, ends in kClosed. An
                // empty body ends in kOk with no flash at all.
                if (r.ending == refused_check) {
                    replies.push_back({-1, -1, 7, {}});
                } else if (r.ending == empty_check) {
                    replies.push_back({-1, -1, 0, {}});
                } else if (r.ending == zero_check) {
                    replies.push_back({-1, -1, 0, {0}});
                } else {
                    // A check answered with 1 moves on to the flash. The flash reports 40 and, in
                    // the full ending, 90 and then done; an unknown sub 999 instead ends it with
                    // kClosed.
                    replies.push_back({-1, -1, 0, {1}});
                    replies.push_back({-1, kSubFlash, 0, {40}});
                    if (r.ending == flash_done) {
                        replies.push_back({-1, kSubFlash, 0, {90}});
                        replies.push_back({-1, kSubFlashDone, 0, {}});
                    } else if (r.ending == other_sub) {
                        replies.push_back({-1, 999, 0, {}});
                    }
                }
            }
            return true;  // data and the 763 end message get no answer
        });
        CodeLog log;
        WJNetRemoteUpgradeParamEx p = param(write("fw.img", file), r.type, log);
        void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        // The connection is closed only once the flash has reported 40. The dropped row expects
        // kOk after that point, not kClosed.
        if (r.ending == dropped) {
            ASSERT_TRUE(log.wait([](const std::vector<CodeLog::entry>& es) {
                return !es.empty() && es.back().code == kPercent && es.back().value == 40;
            }));
            fake.close_connection();
        }
        // Waits until a final kOk or kClosed has been logged, so stop cannot cut the run short.
        ASSERT_TRUE(log.wait([&](const std::vector<CodeLog::entry>& es) {
            return es.size() >= r.tail.size() && (es.back().code == kOk || es.back().code == kClosed);
        }));
        WJNetStopRemoteUpgrade(&h);

        const std::vector<BinaryMessage> all = fake.messages();
        ASSERT_GE(all.size(), 3u);
        const BinaryMessage& req = all[0];
        EXPECT_EQ(req.main, main);
        EXPECT_EQ(req.seq, 0u) << "the upgrade numbers its own messages";
        EXPECT_EQ(req.wire_mode, r.mode == 1 ? 1 : 0);
        // The request body grows by 92 bytes per section: 536 + 92 * 4 = 904 here. It holds the
        // session id, then the file's head and table copied unchanged, then the name.
        ASSERT_EQ(req.body.size(), 536 + 92 * sections.size());
        EXPECT_EQ(Bytes(req.body.begin(), req.body.begin() + 4), le32(kSessionId));
        EXPECT_EQ(Bytes(req.body.begin() + 4, req.body.begin() + 4 + 276 + 92 * 4),
                  Bytes(file.begin(), file.begin() + 276 + 92 * 4));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req.body[4 + 276 + 92 * 4])), "fw.img");

        const std::vector<BinaryMessage> data = of_sub(all, kSubData);
        Bytes sent;
        uint32_t seq = 1;
        // Data messages are numbered 1, 2, ... right after the request's 0. They carry no flags
        // and use wire mode 0 even when the session uses mode 1.
        for (const BinaryMessage& m : data) {
            EXPECT_EQ(m.flags, 0) << "data chunks carry no protection bits";
            EXPECT_EQ(m.wire_mode, 0);
            EXPECT_EQ(m.main, main);
            EXPECT_LE(m.body.size(), kChunk);
            EXPECT_EQ(m.seq, seq++);
            sent.insert(sent.end(), m.body.begin(), m.body.end());
        }
        // The data arrives as section 1 followed by section 33, in file order, with nothing else
        // between.
        Bytes want = sections[1].data;
        want.insert(want.end(), sections[2].data.begin(), sections[2].data.end());
        EXPECT_EQ(sent, want);
        const std::vector<BinaryMessage> end = of_sub(all, kSubEnd), check = of_sub(all, kSubCheck);
        ASSERT_EQ(end.size(), 1u);
        ASSERT_EQ(check.size(), 1u);
        // End and check are each sent once, numbered right after the last data message. The check
        // body is the fake's own value, computed from 0 over the sent bytes only.
        EXPECT_EQ(end[0].seq, seq);
        EXPECT_EQ(check[0].seq, seq + 1);
        EXPECT_TRUE(end[0].body.empty());
        EXPECT_EQ(check[0].wire_mode, r.mode == 1 ? 1 : 0);
        EXPECT_EQ(check[0].body, le32(wjfake::fake_upgrade_crc(0, want.data(), want.size())));

        const auto entries = log.all();
        expect_progress_rules(entries);
        EXPECT_EQ(codes_after_transfer(entries), r.tail);
        // The fake reports no fault in anything it received.
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(DevUpgrade, ADeviceThatWantsNothingStillGetsTheEndMessages)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port());
    // A reply of 8 zero bytes gives a mask of 0 and a wanted count of 0, so no data is sent.
    fake.set_responder([](const BinaryMessage& m, std::vector<ScriptedReply>& replies) {
        if (m.sub == 0)
            replies.push_back({-1, -1, 0, Bytes(8, 0)});
        else if (m.sub == kSubCheck)
            replies.push_back({-1, -1, 0, {}});
        return true;
    });
    CodeLog log;
    WJNetRemoteUpgradeParamEx p = param(write("fw.bin", section_file({{0, Bytes(100, 9)}})), 3, log);
    void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
    ASSERT_TRUE(log.wait_code(kOk));
    WJNetStopRemoteUpgrade(&h);
    // No percent is logged when nothing is sent. End and check still follow the request, and the
    // check value of no bytes, starting from 0, is 0.
    EXPECT_EQ(log.codes(), std::vector<unsigned>{kOk});
    const auto all = fake.messages();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].sub, kSubEnd);
    EXPECT_EQ(all[2].sub, kSubCheck);
    EXPECT_EQ(all[2].body, le32(0));
}

TEST_F(DevUpgrade, RefusalsOfTheRequestBecomeTheirCodes)
{
    const struct {
        unsigned type;
        uint16_t status;
        unsigned code;
    } rows[] = {{3, 60, kUpgrading}, {6, 61, kVerError}, {4, 63, kVerSame}, {5, 64, kLanguageError},
                {3, 67, kInUserInterface}, {4, 9, kClosed}};
    // Types 3 to 6 all take the request's status as their code; status 9 is unknown and gives
    // kClosed.
    for (const auto& r : rows) {
        FakeBinaryDevice fake;
        auto dev = logged_in_device(fake.port());
        fake.set_responder([&](const BinaryMessage&, std::vector<ScriptedReply>& replies) {
            replies.push_back({-1, -1, r.status, Bytes(8, 0)});
            return true;
        });
        CodeLog log;
        WJNetRemoteUpgradeParamEx p = param(write("fw.bin", section_file({{0, Bytes(100, 9)}})), r.type, log);
        void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
        ASSERT_TRUE(log.wait_count(1));
        WJNetStopRemoteUpgrade(&h);
        EXPECT_EQ(log.codes(), std::vector<unsigned>{r.code}) << r.status;
        // A refused request is the only message sent.
        EXPECT_EQ(fake.messages().size(), 1u);
    }
}

// Cameras: the whole file, 762 only, then progress records until every
// channel of the mask finished; malformed records are skipped.
TEST_F(DevUpgrade, CameraUpgradeFollowsTheMaskToTheEnd)
{
    wj_timing().upgrade_percent_ms = 1;
    const Bytes file = wjnet_test::random_bytes(4096 * 2 + 100, 8);
    // A 16-byte record: size, channel, finished flag, then 0x55 padding. A different size can be
    // claimed to make a malformed record.
    auto rec = [](uint32_t channel, uint8_t done, uint32_t size = 16) {
        Bytes r = le32(size);
        const Bytes c = le32(channel);
        r.insert(r.end(), c.begin(), c.end());
        r.push_back(done);
        r.resize(16, 0x55);
        return r;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* what;
        uint32_t mask0;
        uint32_t word0;
        uint32_t word1;
        std::vector<unsigned> tail;
        std::size_t reports;
    } rows[] = {
        // Channels 2 and 40, with word 0 of the eight naming channel 2 too.
        {"mask", 1u << 2, 1u << 2, 1u << 8, {kWriteFlash, kCameraPercent, kCameraPercent, kCameraPercent, kOk}, 3},
        // The adapter's empty mask: the first report ends it, no success.
        {"empty mask", 0, 0, 0, {kWriteFlash, kCameraPercent, kCameraPercent}, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        FakeBinaryDevice fake;
        auto dev = logged_in_device(fake.port());
        fake.set_responder([&](const BinaryMessage& m, std::vector<ScriptedReply>& replies) {
            if (m.sub == 0) {
                replies.push_back({-1, -1, 0, {}});
            } else if (m.sub == kSubCheck) {
                replies.push_back({-1, -1, 0, {1}});
                // One message: channel 2 done, a channel beyond 255 and a
                // record whose own size is below 9 (both skipped), channel 40 busy.
                replies.push_back({-1, kSubFlash, 0, join({rec(2, 1), rec(400, 1), rec(40, 1, 4), rec(40, 0)})});
                replies.push_back({-1, kSubFlash, 0, rec(40, 1)});
            }
            return true;
        });
        CodeLog log;
        WJNetRemoteUpgradeParamEx p = param(write("cam.bin", file), 4, log);
        // channel_mask and the first two of the eight channel_masks are set from the row; the
        // other six stay zero from param.
        p.channel_mask = r.mask0;
        p.channel_masks[0] = r.word0;
        p.channel_masks[1] = r.word1;
        void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(log.wait([&](const std::vector<CodeLog::entry>& es) {
            std::size_t n = 0;
            for (const auto& e : es)
                n += e.code == kCameraPercent;
            return n >= r.reports && (r.reports == 2 || es.back().code == kOk);
        }));
        WJNetStopRemoteUpgrade(&h);
        const auto entries = log.all();
        expect_progress_rules(entries);
        EXPECT_EQ(codes_after_transfer(entries), r.tail);
        // Every report must name channel 2 or 40, so channel 400 and the 4-byte record must never
        // produce one.
        for (const auto& e : entries)
            if (e.code == kCameraPercent) {
                const uint32_t channel = wjfake::le32(&e.bytes[4]);
                EXPECT_TRUE(channel == 2 || channel == 40) << channel;
            }
        const auto all = fake.messages();
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0].main, kCmdCamera);
        ASSERT_EQ(all[0].body.size(), kCameraBody);
        // The request carries the whole file's size, the single mask at byte 4 + 4 and the first
        // mask word at 272. Data is the entire file, with no section table read.
        EXPECT_EQ(wjfake::le32(&all[0].body[4]), file.size());
        EXPECT_EQ(wjfake::le32(&all[0].body[8]), r.mask0);
        EXPECT_EQ(wjfake::le32(&all[0].body[272]), r.word0);
        EXPECT_TRUE(of_sub(all, kSubEnd).empty()) << "cameras get no 763";
        Bytes sent;
        for (const auto& m : of_sub(all, kSubData))
            sent.insert(sent.end(), m.body.begin(), m.body.end());
        EXPECT_EQ(sent, file);
        const auto check = of_sub(all, kSubCheck);
        ASSERT_EQ(check.size(), 1u);
        EXPECT_EQ(check[0].body, le32(wjfake::fake_upgrade_crc(0, file.data(), file.size())));
    }
}

// The stream upgrade: the file as plain bytes after the request, the
// device's verdict after them.
TEST_F(DevUpgrade, StreamUpgradeSendsThePlainFileAndTakesTheVerdict)
{
    // A file of 4096 * 2 + 1 bytes. Rows with a first status other than 0 are refused before any
    // file byte is sent.
    const Bytes file = wjnet_test::random_bytes(4096 * 2 + 1, 9);
    const struct {
        uint16_t first;
        uint16_t verdict;
        unsigned code;
    } rows[] = {{0, 0, kOk}, {0, 2, kInvalidFile}, {0, 3, kVerSame}, {60, 0, kUpgrading}, {5, 0, kClosed}};
    for (const auto& r : rows) {
        FakeBinaryDevice fake;
        auto dev = logged_in_device(fake.port(), "media", 1);
        fake.set_responder([&](const BinaryMessage& m, std::vector<ScriptedReply>& replies) {
            // Only an accepted request makes the fake expect the file's bytes after it as plain
            // data rather than as framed messages.
            if (r.first == 0)
                fake.expect_raw(file.size());
            replies.push_back({-1, -1, r.first, {}});
            (void)m;
            return true;
        });
        CodeLog log;
        WJNetRemoteUpgradeParamEx p = param(write("fw7.bin", file), 7, log);
        void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        if (r.first == 0) {
            ASSERT_TRUE(fake.wait_raw(file.size()));
            EXPECT_EQ(fake.raw_bytes(), file);
            // The verdict is sent only after 100 percent is logged, so it reaches the device's
            // side after the whole transfer.
            ASSERT_TRUE(log.wait([](const std::vector<CodeLog::entry>& es) {
                return !es.empty() && es.back().code == kPercent && es.back().value == 100;
            }));
            fake.send_message(kCmdStream, 0, r.verdict, {}, 0);
        }
        ASSERT_TRUE(log.wait_code(r.code));
        WJNetStopRemoteUpgrade(&h);
        EXPECT_EQ(log.codes().back(), r.code);
        const auto all = fake.messages();
        // The file travels as plain bytes, so the request is the only framed message. It uses wire
        // mode 1 and carries the file size at byte 296.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].main, kCmdStream);
        EXPECT_EQ(all[0].wire_mode, 1);
        ASSERT_EQ(all[0].body.size(), kStreamBody);
        EXPECT_EQ(wjfake::le32(&all[0].body[296]), file.size());
        EXPECT_EQ(fake.errors(), 0);
    }
}

// A stop in the middle of a paced transfer returns promptly and no code
// follows it.
TEST_F(DevUpgrade, AStopDuringTheTransferEndsItWithoutCodes)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port());
    fake.set_responder([](const BinaryMessage& m, std::vector<ScriptedReply>& replies) {
        if (m.sub == 0)
            replies.push_back({-1, -1, 0, {}});
        return true;
    });
    CodeLog log;
    // A 1638400-byte file paced at 20 ms per chunk is still being sent long after the third
    // message arrives.
    WJNetRemoteUpgradeParamEx p = param(write("big.bin", Bytes(4096 * 400, 1)), 5, log);
    p.chunk_delay_ms = 20;
    void* h = WJNetStartRemoteUpgradeEx(dev.get(), &p);
    ASSERT_TRUE(fake.wait_messages(3));
    WJNetStopRemoteUpgrade(&h);
    EXPECT_EQ(h, nullptr);
    // Until stop, only percents are logged, and the count is the same after stop returns, so no
    // final code follows it.
    const std::size_t after = log.all().size();
    for (const auto& e : log.all())
        EXPECT_EQ(e.code, kPercent);
    EXPECT_EQ(log.all().size(), after);
}
