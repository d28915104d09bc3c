// The one-shot exchanges with a logged-in device: their bytes as tables,
// then each exchange against the fake binary device (and the snapshot
// against the fake HTTP device), driven from the test while the call
// blocks on a thread of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "DevConnection.h"
#include "exchange/DevExchangeRules.h"
#include "FakeBinaryDevice.h"
#include "FakeHttpDevice.h"
#include "FileSizeLimit.h"
#include "NetStartedTest.h"
#include "RerunInChild.h"
#include "SnapshotCases.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "ServiceTestUtil.h"
#include "UnendingReplyUtil.h"
#include "WJNet.h"
#include "WJTiming.h"

using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;
using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjfake::HttpRequestRecord;
using Bytes = std::vector<uint8_t>;
using namespace wj::exchange;

namespace {

constexpr int kLimitMs = 60000;
using wjnet_test::kSessionId;
using wjnet_test::logged_in_device;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

WJNetCaptureParam capture_param(const std::string& path, uint32_t channel)
{
    WJNetCaptureParam p{};
    p.channel = channel;
    std::strncpy(p.path, path.c_str(), sizeof(p.path) - 1);
    p.value_words[0] = 0x01020304;
    p.value_words[1] = 0x0a0b0c0d;
    p.reserved = 256;
    return p;
}

struct Received {
    std::vector<Bytes> calls;
    bool null_data = false;
    static void callback(const char* data, unsigned length, void* user)
    {
        auto* self = static_cast<Received*>(user);
        if (!data)
            self->null_data = true;
        self->calls.emplace_back(data, data + (data ? length : 0));
    }
};

template <class Fn>
auto in_background(Fn fn)
{
    return std::async(std::launch::async, fn);
}

template <class T>
T result_of(std::future<T>& f)
{
    if (f.wait_for(std::chrono::milliseconds(kLimitMs)) != std::future_status::ready) {
        std::fprintf(stderr, "an exchange did not end\n");
        std::_Exit(1);
    }
    return f.get();
}

class DevExchanges : public NetStartedTest {};

}  // namespace

TEST(DevExchangeRules, LenientBase64)
{
    const struct {
        const char* text;
        const char* bytes;
    } rows[] = {
        {"QUJDRA==", "ABCD"},   // 8 characters ending in "==": 4 bytes
        {"QUJDRA", "ABCD"},     {"QUJDREU=", "ABCDE"}, {"QUJDREVG", "ABCDEF"}, {"QUJD", "ABC"},
        {"QUJD\nREVG", "ABC"},  // stops at a character outside the alphabet
        {"QU=JD", "A"},         // stops at the first "="
        {"Q", ""},              {"", ""},              {"-_", ""},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& r : rows) {
        const Bytes got = base64_decode_lenient(r.text);
        EXPECT_EQ(std::string(got.begin(), got.end()), r.bytes) << r.text;
    }
}

TEST(DevExchangeRules, RequestBodies)
{
    EXPECT_EQ(capture_body(kSessionId, 3, 0x0a0b0c0d01020304ull),
              (Bytes{20, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a}));
    Bytes query(20);
    for (std::size_t i = 0; i < query.size(); ++i)
        query[i] = static_cast<uint8_t>(0xa0 + i);
    Bytes want = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
    want.reserve(want.size() + query.size() + 4);
    want.insert(want.end(), query.begin(), query.end());
    want.insert(want.end(), 4, 0);
    EXPECT_EQ(query_log_body(kSessionId, query.data()), want);
    EXPECT_EQ(import_export_body(kSessionId), (Bytes{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));

    Bytes block(40 + 5, 0x77);
    const Bytes length = le32(5);
    std::copy(length.begin(), length.end(), block.begin() + 4);
    const Bytes data = import_data(block.data(), 100);
    ASSERT_EQ(data.size(), 45u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), le32(45));
    EXPECT_EQ(Bytes(data.begin() + 4, data.end()), Bytes(block.begin() + 4, block.end()));
    EXPECT_TRUE(import_data(block.data(), 4).empty()) << "a data length beyond the limit";

    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(http_capture_body(0), v));
    EXPECT_EQ(v["version"].asString(), "1.0");
    EXPECT_EQ(v["data"]["channel"].asString(), "CH1");
}

TEST_F(DevExchanges, NothingIsSentWithoutALogin)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port(), "media", 0, false);
    const WJNetCaptureParam cap = capture_param(m_dir.file("none.jpg"), 0);
    Bytes query(20);
    Received got;
    const WJNetQueryLogParam log{query.data(), &Received::callback, &got};
    Bytes block(40, 0);
    const WJNetExportBackupParam exp{&Received::callback, &got};
    EXPECT_EQ(WJNetCapture(dev.get(), &cap), 0);
    EXPECT_EQ(WJNetQueryLog(dev.get(), &log), 0);
    EXPECT_EQ(WJNetRemoteParamImportNew(dev.get(), block.data()), 0);
    EXPECT_EQ(WJNetExportBackupNew(dev.get(), &exp), 0);
    EXPECT_EQ(WJNetCapture(nullptr, &cap), 0);
    EXPECT_EQ(WJNetQueryLog(dev.get(), nullptr), 0);
    EXPECT_EQ(fake.connections(), 0);
    EXPECT_FALSE(wjnet_test::file_exists(m_dir.file("none.jpg")));
}

// Only a whole picture makes a file: on a disk with room for half of it,
// nothing is left (before, the half that fitted stayed). A picture taken
// whole replaces an older file of its path; one that cannot be written
// whole leaves the older file as it was and nothing beside it (before, the
// older file was removed).
TEST_F(DevExchanges, PrivateSnapshotWritesExactlyThePicture)
{
    const Bytes picture = wjnet_test::random_bytes(300000, 5);
    const std::string older = "an older picture";
    enum Answer { whole, refused, empty, too_long, other_sequence, cut_short, unwritable, on_a_full_disk };
    const struct {
        Answer answer;
        int result;
        bool over_older;
    } rows[] = {{whole, 1, false},          {refused, 0, false},        {empty, 0, false},
                {too_long, 0, false},       {other_sequence, 0, false}, {cut_short, 0, false},
                {unwritable, 0, false},     {on_a_full_disk, 0, false}, {whole, 1, true},
                {on_a_full_disk, 0, true}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.answer << (r.over_older ? " over an older file" : ""));
        FakeBinaryConfig cfg;
        cfg.silent = {kCmdCapture};
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port(), "media", 2);
        const std::string folder = m_dir.file("shot" + std::to_string(n++));
        if (r.answer != unwritable)
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + (r.answer == unwritable ? "/no/such/dir/shot.jpg" : "/shot.jpg");
        if (r.over_older)
            wjnet_test::write_file(path, older);
        const WJNetCaptureParam p = capture_param(path, 3);
        auto call = in_background([&] { return WJNetCapture(dev.get(), &p); });
        ASSERT_TRUE(fake.wait_messages(1, kLimitMs));
        const BinaryMessage m = fake.messages()[0];
        EXPECT_EQ(m.main, kCmdCapture);
        EXPECT_EQ(m.wire_mode, 1) << "the login's protection mode scrambles the message";
        EXPECT_EQ(m.body, capture_body(kSessionId, 3, 0x0a0b0c0d01020304ull));
        const uint32_t length = r.answer == empty ? 0 : r.answer == too_long ? 16u * 1024 * 1024 + 1 : picture.size();
        std::unique_ptr<wjkit::FileSizeLimit> full;
        if (r.answer == on_a_full_disk) {
            full = std::make_unique<wjkit::FileSizeLimit>(picture.size() / 2);
            ASSERT_TRUE(full->active());
        }
        fake.send_message(kCmdCapture, 0, r.answer == refused ? 5 : 0, le32(length),
                          r.answer == other_sequence ? m.seq + 1 : m.seq);
        if (r.answer == cut_short) {
            fake.send_raw(Bytes(picture.begin(), picture.begin() + 1000));
            fake.close_connection();
        } else if (r.answer == whole || r.answer == unwritable || r.answer == on_a_full_disk) {
            fake.send_raw(picture);
        }
        EXPECT_EQ(result_of(call), r.result) << r.answer;
        full.reset();
        if (r.result == 1)
            EXPECT_EQ(wjnet_test::read_file(path), std::string(picture.begin(), picture.end()));
        else if (r.over_older)
            EXPECT_EQ(wjnet_test::read_file(path), older);
        else
            EXPECT_FALSE(wjnet_test::file_exists(path)) << r.answer;
        if (r.answer != unwritable)
            EXPECT_EQ(wjkit::NamesIn(folder),
                      r.result == 1 || r.over_older ? std::vector<std::string>{"shot.jpg"} : std::vector<std::string>{})
                << "nothing beside it";
        EXPECT_EQ(fake.errors(), 0);
    }
}

namespace {

// A device's snapshot of `picture` written to path by WJNetCapture, the fake
// device answering with it: whether the call answered 1.
bool CaptureTo(const std::string& path, const Bytes& picture)
{
    FakeBinaryConfig cfg;
    cfg.silent = {kCmdCapture};
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port(), "media", 2);
    const WJNetCaptureParam p = capture_param(path, 3);
    auto call = in_background([&] { return WJNetCapture(dev.get(), &p); });
    const bool asked = fake.wait_messages(1, kLimitMs);
    EXPECT_TRUE(asked);
    if (asked) {
        fake.send_message(kCmdCapture, 0, 0, le32(static_cast<uint32_t>(picture.size())), fake.messages()[0].seq);
        fake.send_raw(picture);
    }
    const int result = result_of(call);
    EXPECT_EQ(fake.errors(), 0);
    return result == 1;
}

}  // namespace

// Every errno of every step of the snapshot's file, as WJNetCapture answers
// it: an older file keeps its bytes wherever the picture is not written
// whole (before, lack of room for a new file beside it, at its creation or
// its renaming, had the picture written over the older file, which was
// lost).
TEST_F(DevExchanges, EveryErrnoOfTheFileAsTheSnapshotAnswers)
{
    const Bytes picture = wjnet_test::random_bytes(300000, 7);
    wjkit::RunSnapshotFaultRows([&](const std::string& path) { return CaptureTo(path, picture); },
                                [&](const std::string& bytes) {
                                    return bytes == std::string(picture.begin(), picture.end());
                                },
                                "shot.jpg");
}

// A disk filled up for real (a small disk of its own; skipped where none
// can be made here, with the reason): a full inode table fails the snapshot
// as a full disk does, and an older file keeps its bytes (before, it was
// written over, and lost where no block was left either).
TEST_F(DevExchanges, OnARealFullDiskOrInodeTableAnOlderFileIsKept)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(wjkit::kSnapshotDiskBytes, wjkit::kSnapshotDiskInodes);
        return;
    }
    const Bytes picture = wjnet_test::random_bytes(300000, 8);
    wjkit::RunSnapshotDiskRows([&](const std::string& path) { return CaptureTo(path, picture); },
                               [&](const std::string& bytes) {
                                   return bytes == std::string(picture.begin(), picture.end());
                               },
                               "shot.jpg");
}

// A writable file bound over a path in a folder whose mount is read-only
// (containers bind single files so) takes the device's snapshot in place
// (before, the call failed there); a file of the read-only mount itself, or
// a name nothing has there, is refused with the older bytes kept. On real
// mounts, made in a namespace of the test's own (skipped, with the reason,
// where none can be made here).
TEST_F(DevExchanges, AFileBoundOverAPathOfAReadOnlyMountTakesTheSnapshot)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(wjkit::kSnapshotReadOnlyDiskBytes);
        return;
    }
    const Bytes picture = wjnet_test::random_bytes(300000, 10);
    wjkit::RunSnapshotReadOnlyMountRows([&](const std::string& path) { return CaptureTo(path, picture); },
                                        [&](const std::string& bytes) {
                                            return bytes == std::string(picture.begin(), picture.end());
                                        },
                                        "shot.jpg");
}

// An ordinary user's snapshot goes where the file of its name could always
// be written (before, these were refused): over a writable file in a
// folder of root's that the user may not write, and over a world-writable
// file of the folder's owner in a shared folder with the sticky bit (as
// /tmp). The file keeps its owner, and nothing is left beside it.
TEST_F(DevExchanges, AnOrdinaryUsersSnapshotGoesWhereTheFileCouldAlwaysBeWritten)
{
    constexpr uid_t kUser = 4242, kFolderOwner = 4343;
    const Bytes picture = wjnet_test::random_bytes(30000, 9);
    const struct {
        const char* name;
        uid_t owner;  // of the folder and of its file
        mode_t mode;  // of the folder
    } folders[] = {{"locked", 0, 0755}, {"shared", kFolderOwner, 01777}};
    if (!wjkit::OtherUserFolder().empty()) {
        // The child: the library started as root, the snapshots taken as the user.
        wjkit::BecomeOtherUser({m_dir.path()});
        for (const auto& f : folders) {
            SCOPED_TRACE(f.name);
            FakeBinaryConfig cfg;
            cfg.silent = {kCmdCapture};
            FakeBinaryDevice fake(cfg);
            auto dev = logged_in_device(fake.port(), "media", 2);
            const WJNetCaptureParam p = capture_param(wjkit::OtherUserFolder() + "/" + f.name + "/shot.jpg", 3);
            auto call = in_background([&] { return WJNetCapture(dev.get(), &p); });
            ASSERT_TRUE(fake.wait_messages(1, kLimitMs));
            const BinaryMessage m = fake.messages()[0];
            fake.send_message(kCmdCapture, 0, 0, le32(static_cast<uint32_t>(picture.size())), m.seq);
            fake.send_raw(picture);
            EXPECT_EQ(result_of(call), 1);
            EXPECT_EQ(fake.errors(), 0);
        }
        return;
    }
    wjkit::TempDir base;
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    for (const auto& f : folders)
        ASSERT_EQ(wjkit::MakeFolderOf(base.file(f.name), f.owner, f.mode, {"shot.jpg"}, "an older picture"), "");
    if (!wjkit::RerunAsOtherUser(kUser, kUser, base.path()))
        return;
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name);
        const std::string path = base.file(f.name) + "/shot.jpg";
        EXPECT_TRUE(wjnet_test::read_file(path) == std::string(picture.begin(), picture.end()));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, f.owner) << "the file keeps its owner";
        EXPECT_EQ(wjkit::NamesIn(base.file(f.name)), std::vector<std::string>{"shot.jpg"}) << "nothing beside it";
    }
}

TEST_F(DevExchanges, LogQueryHandsTheBodyToTheCallback)
{
    const std::string text = "2026-01-01 00:00:01 power on\n";
    const struct {
        uint16_t status;
        bool callback;
        bool empty;
        int result;
    } rows[] = {{0, true, false, 1}, {0, true, true, 1}, {0, false, false, 0}, {3, true, false, 0}};
    for (const auto& r : rows) {
        FakeBinaryConfig cfg;
        cfg.silent = {kCmdQueryLog};
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port());
        Bytes query(20);
        for (std::size_t i = 0; i < query.size(); ++i)
            query[i] = static_cast<uint8_t>(i + 1);
        Received got;
        const WJNetQueryLogParam p{query.data(), r.callback ? &Received::callback : nullptr, &got};
        auto call = in_background([&] { return WJNetQueryLog(dev.get(), &p); });
        ASSERT_TRUE(fake.wait_messages(1, kLimitMs));
        const BinaryMessage m = fake.messages()[0];
        EXPECT_EQ(m.body, query_log_body(kSessionId, query.data()));
        EXPECT_EQ(m.wire_mode, 0);
        fake.send_message(kCmdQueryLog, 0, r.status, r.empty ? Bytes() : Bytes(text.begin(), text.end()), m.seq);
        EXPECT_EQ(result_of(call), r.result);
        if (r.result == 1) {
            ASSERT_EQ(got.calls.size(), 1u);
            EXPECT_EQ(got.null_data, r.empty);
            EXPECT_EQ(std::string(got.calls[0].begin(), got.calls[0].end()), r.empty ? "" : text);
        } else {
            EXPECT_TRUE(got.calls.empty());
        }
    }
}

TEST_F(DevExchanges, ImportSendsTheDataUnderTheFirstSequenceNumber)
{
    Bytes block = wjnet_test::random_bytes(40 + 1000, 9);
    const Bytes length = le32(1000);
    std::copy(length.begin(), length.end(), block.begin() + 4);
    const struct {
        uint16_t status;
        int result;
        std::size_t messages;
    } rows[] = {{0, 1, 2}, {50, 2, 1}, {7, 0, 1}};
    for (const auto& r : rows) {
        FakeBinaryConfig cfg;
        cfg.reply_status = r.status;  // the fake answers each message with it
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port());
        EXPECT_EQ(WJNetRemoteParamImportNew(dev.get(), block.data()), r.result) << r.status;
        ASSERT_TRUE(fake.wait_messages(r.messages, kLimitMs));
        const auto got = fake.messages();
        ASSERT_EQ(got.size(), r.messages);
        EXPECT_EQ(got[0].main, kCmdImport);
        EXPECT_EQ(got[0].body, import_export_body(kSessionId));
        if (r.messages == 2) {
            EXPECT_EQ(got[1].main, kCmdImport);
            EXPECT_EQ(got[1].seq, got[0].seq);
            Bytes want = block;
            const Bytes total = le32(1040);
            std::copy(total.begin(), total.end(), want.begin());
            EXPECT_EQ(got[1].body, want);
        }
        EXPECT_EQ(fake.errors(), 0);
    }
    EXPECT_EQ(WJNetRemoteParamImport(nullptr, block.data()), 0) << "the fixed-result export stays";
}

TEST_F(DevExchanges, ExportHandsTheReplyToTheCallback)
{
    const struct {
        uint16_t status;
        bool callback;
        int result;
    } rows[] = {{0, true, 1}, {0, false, 0}, {50, true, 2}, {9, true, 0}};
    for (const auto& r : rows) {
        FakeBinaryConfig cfg;
        cfg.reply_status = r.status;
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port());
        Received got;
        const WJNetExportBackupParam p{r.callback ? &Received::callback : nullptr, &got};
        EXPECT_EQ(WJNetExportBackupNew(dev.get(), &p), r.result) << r.status;
        ASSERT_TRUE(fake.wait_messages(1, kLimitMs));
        EXPECT_EQ(fake.messages()[0].main, kCmdExport);
        if (r.result == 1) {
            ASSERT_EQ(got.calls.size(), 1u);
            EXPECT_EQ(got.calls[0], import_export_body(kSessionId)) << "the fake echoes the request";
        } else {
            EXPECT_TRUE(got.calls.empty());
        }
    }
}

TEST_F(DevExchanges, HttpSnapshotDecodesThePicture)
{
    const struct {
        HttpReply reply;
        int result;
        const char* file;  // null: no file
    } rows[] = {
        {{HttpReply::respond, 200, "{\"data\":{\"img_data\":\"QUJDRA==\"}}", {}, true}, 1, "ABCD"},
        {{HttpReply::respond, 200, "", {}, true}, 0, nullptr},  // an empty answer is no picture
        {{HttpReply::respond, 200, "{\"data\":{\"img_data\":\"A\"}}", {}, true}, 0, nullptr},     // no whole byte
        {{HttpReply::respond, 200, "{\"data\":{\"img_data\":\"====\"}}", {}, true}, 0, nullptr},  // padding only
        {{HttpReply::respond, 200, "{\"data\":{\"img_data\":\"\"}}", {}, true}, 0, nullptr},
        {{HttpReply::respond, 200, "{not json", {}, true}, 0, nullptr},
        {{HttpReply::respond, 401, "{\"data\":{\"img_data\":\"QUJDRA==\"}}", {}, true}, 0, nullptr},
    };
    int n = 0;
    for (const auto& r : rows) {
        FakeHttpDevice web;
        ASSERT_TRUE(web.ok());
        const HttpReply reply = r.reply;
        web.on("/API/screenshots/Get", [reply](const HttpRequestRecord&) { return reply; });
        auto dev = logged_in_device(web.port(), "http");
        const std::string path = m_dir.file("web" + std::to_string(n++) + ".jpg");
        const WJNetCaptureParam p = capture_param(path, 0);
        EXPECT_EQ(WJNetCapture(dev.get(), &p), r.result) << r.reply.body;
        if (r.file)
            EXPECT_EQ(wjnet_test::read_file(path), r.file);
        else
            EXPECT_FALSE(wjnet_test::file_exists(path)) << r.reply.body;
        const auto reqs = web.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].field("cookie"), "sid=7");
        EXPECT_EQ(reqs[0].field("x-csrftoken"), "tok7");
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(reqs[0].body, v));
        EXPECT_EQ(v["data"]["channel"].asString(), "CH1");
    }
}

TEST_F(DevExchanges, HttpSnapshotThatCannotBeWrittenFails)
{
    FakeHttpDevice web;
    ASSERT_TRUE(web.ok());
    web.on_json("/API/screenshots/Get", "{\"data\":{\"img_data\":\"QUJDRA==\"}}");
    auto dev = logged_in_device(web.port(), "http");
    const std::string path = m_dir.file("no-such-folder/web.jpg");
    const WJNetCaptureParam p = capture_param(path, 0);
    EXPECT_EQ(WJNetCapture(dev.get(), &p), 0);
    EXPECT_FALSE(wjnet_test::file_exists(path));
    EXPECT_EQ(web.requests().size(), 1u);
}

// A device that trickles its answer (a byte at a time, each far within the
// read time-out of silence) cannot hold the caller of the blocking snapshot
// beyond the whole-reply limit of a blocking request.
TEST_F(DevExchanges, HttpSnapshotOfATricklingDeviceEndsAtTheWholeReplyLimit)
{
    wj_timing().http_reply_ms = 1000;
    FakeHttpDevice web;
    ASSERT_TRUE(web.ok());
    HttpReply trickle;
    trickle.body = "{\"data\":{\"img_data\":\"QUJDRA==\"}}" + std::string(200, ' ');
    trickle.piece = 1;
    trickle.gap_ms = 100;
    web.on("/API/screenshots/Get", [trickle](const HttpRequestRecord&) { return trickle; });
    auto dev = logged_in_device(web.port(), "http");
    const std::string path = m_dir.file("trickle.jpg");
    const WJNetCaptureParam p = capture_param(path, 0);
    EXPECT_EQ(WJNetCapture(dev.get(), &p), 0);
    EXPECT_FALSE(wjnet_test::file_exists(path));
    EXPECT_EQ(web.requests().size(), 1u);
}

// A device whose answer never ends (a head, a chunk-size line, an
// extension or a trailer without its end, interim replies back to back,
// each at full speed) or comes just above the fair rate for longer than
// the whole bound of a blocking request: the blocking snapshot fails
// within its limits, having held no more than the header limit of the
// answer unparsed beside one receive, and writes no file.
TEST_F(DevExchanges, HttpSnapshotOfAnAnswerThatNeverEndsFails)
{
    wjnet_test::blocking_request_limits();
    const std::vector<wjnet_test::UnendingReply> rows =
        wjnet_test::blocking_unending_replies("{\"data\":{\"img_data\":\"QUJDRA==\"}}");
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHttpDevice web;
        ASSERT_TRUE(web.ok());
        const HttpReply reply = r.reply;
        web.on("/API/screenshots/Get", [reply](const HttpRequestRecord&) { return reply; });
        auto dev = logged_in_device(web.port(), "http");
        const std::string path = m_dir.file("endless" + std::to_string(n++) + ".jpg");
        const WJNetCaptureParam p = capture_param(path, 0);
        wj::http_pipe_buffer_peak_reset();
        EXPECT_EQ(wjnet_test::bounded([&] { return WJNetCapture(dev.get(), &p); }), 0);
        EXPECT_FALSE(wjnet_test::file_exists(path));
        EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
        EXPECT_EQ(web.requests().size(), 1u);
    }
}

// Chunks of one byte of data, each with an extension of 30,000 bytes, for
// ever at full speed: the blocking snapshot ends at its body limit (what
// the device sent beside the chunks' sizes and line ends), within the
// limits of a blocking request at their full length, and writes no file.
// Before, only the whole bound of the request (10 min) ended it.
TEST_F(DevExchanges, HttpSnapshotOfEndlessChunkExtensionsEndsAtTheBodyLimit)
{
    FakeHttpDevice web;
    ASSERT_TRUE(web.ok());
    HttpReply reply;
    reply.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    reply.unending = "1;x=" + std::string(30000, 'a') + "\r\nd\r\n";
    reply.unending_bytes = std::numeric_limits<std::size_t>::max();
    web.on("/API/screenshots/Get", [reply](const HttpRequestRecord&) { return reply; });
    auto dev = logged_in_device(web.port(), "http");
    const std::string path = m_dir.file("extensions.jpg");
    const WJNetCaptureParam p = capture_param(path, 0);
    EXPECT_EQ(wjnet_test::bounded([&] { return WJNetCapture(dev.get(), &p); }), 0);
    EXPECT_FALSE(wjnet_test::file_exists(path));
    EXPECT_EQ(web.requests().size(), 1u);
}

// A device reached by its ID through the local P2P service: the snapshot's
// HTTPS client pins the key under the ID, as the device's other clients
// do, never under the tunnel's local address and port.
TEST_F(DevExchanges, HttpsSnapshotOfADeviceFoundByIdPinsTheId)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    FakeHttpDevice web(o);
    ASSERT_TRUE(web.ok());
    web.on_json("/API/screenshots/Get", "{\"data\":{\"img_data\":\"QUJDRA==\"}}");
    auto dev = wjnet_test::logged_in_by_id(web.port(), "https", "DEVID42");
    const std::string path = m_dir.file("byid.jpg");
    const WJNetCaptureParam p = capture_param(path, 0);
    EXPECT_EQ(WJNetCapture(dev.get(), &p), 1);
    EXPECT_EQ(wjnet_test::read_file(path), "ABCD");
    wj::tls_pins::flush();
    const std::string pins = wjnet_test::read_file(pin_file());
    EXPECT_NE(pins.find("id:DEVID42\t"), std::string::npos) << pins;
    EXPECT_EQ(pins.find("addr:127.0.0.1:"), std::string::npos) << pins;
}

TEST(DevExchangeObjects, IdleDeviceObjects)
{
    const int any = 1;
    EXPECT_EQ(WJNetStartSendPushParam(nullptr), nullptr);
    EXPECT_EQ(WJNetStartSavePasword(nullptr), nullptr);
    void* push = WJNetStartSendPushParam(&any);
    void* pass = WJNetStartSavePasword(&any);
    ASSERT_NE(push, nullptr);
    ASSERT_NE(pass, nullptr);
    EXPECT_FALSE(static_cast<DevConnection*>(push)->logged_in());
    WJNetStopSendPushParam(&push);
    WJNetStopSavePasword(&pass);
    EXPECT_EQ(push, nullptr);
    EXPECT_EQ(pass, nullptr);
    WJNetStopSendPushParam(nullptr);
    WJNetStopSavePasword(&push);
}
