// Timing, device capture and stored pictures against the fake devices:
// what each sends, what it hands back, refusals, retries and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "FakeBinaryDevice.h"
#include "FakeBytes.h"
#include "FakeStreamDevice.h"
#include "FileSizeLimit.h"
#include "service/GetDevicePicture.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"

using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;
using wjfake::FakeStreamDevice;
using wjfake::ScriptedReply;
using wjfake::StreamConnection;
using wjfake::StreamFrameSpec;
using wjnet_test::CodeLog;
using wjnet_test::kSessionId;
using wjnet_test::logged_in_device;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes the four bytes least significant first, so le32(0x01020304) gives {04, 03, 02, 01}; the
// tests use it for a reply's length body and to compare the session id inside a request.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class DevPictures : public NetStartedTest {};

// Records each timing callback as one entry: code 1 with the first six bytes of the body, or code
// 0 and no bytes for a null body. The six matches the length of the "reply!" body the timing test
// scripts.
struct TimingLog : CodeLog {
    static void callback(const void* body, void* user)
    {
        auto* self = static_cast<TimingLog*>(user);
        Bytes b;
        if (body)
            b.assign(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + 6);
        self->add(body ? 1 : 0, 0, b);
    }
};

// One user pointer serves both picture callbacks, and the two logs keep statuses and pictures
// apart so each can be awaited and checked on its own.
struct PictureLog {
    CodeLog statuses;
    CodeLog pictures;
};

// Logs the format as the code, the time as the value and exactly p->length bytes of the data, and
// checks that every reserved byte is zero.
void on_picture(const WJNetPictureInfo* p, void* user)
{
    auto* log = static_cast<PictureLog*>(user);
    const auto* d = static_cast<const uint8_t*>(p->data);
    log->pictures.add(p->format, static_cast<uintptr_t>(p->time), Bytes(d, d + p->length));
    for (unsigned char r : p->reserved)
        EXPECT_EQ(r, 0);
}

// Codes are logged in arrival order, so a test can compare the whole sequence and wait for 300 as
// the last.
void on_picture_status(unsigned code, void* user) { static_cast<PictureLog*>(user)->statuses.add(code); }

}  // namespace

// The caller's block goes out as it is; the reply body comes back once;
// any failure gives one null body.
TEST_F(DevPictures, TimingRoundTripAndFailures)
{
    // A 24-byte block of 0x30, 0x31, … whose first word is then overwritten with its own size, 24;
    // the start call checks that word, as the next test shows.
    Bytes block(24);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(0x30 + i);
    wjfake::put32(block.data(), 24);
    // answered: the device replies with status 0; refused: status 5; not_logged_in: the device
    // object has no login, so nothing may connect.
    enum Kind { answered, refused, not_logged_in };
    for (Kind kind : {answered, refused, not_logged_in}) {
        SCOPED_TRACE(kind);
        FakeBinaryDevice fake;
        // Every message the fake receives gets one reply carrying the chosen status and the six
        // bytes "reply!".
        fake.set_responder([&](const BinaryMessage&, std::vector<ScriptedReply>& replies) {
            replies.push_back({-1, -1, static_cast<uint16_t>(kind == refused ? 5 : 0), {'r', 'e', 'p', 'l', 'y', '!'}});
            return true;
        });
        auto dev = logged_in_device(fake.port(), "media", 1, kind != not_logged_in);
        TimingLog log;
        WJNetTimingParam p{&TimingLog::callback, &log, block.data()};
        // Start gives a handle even without a login; the failure comes back only as one callback
        // with a null body.
        void* h = WJNetStartTiming(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        // Waiting for the single callback before stopping keeps the stop from cutting the exchange
        // short.
        ASSERT_TRUE(log.wait_count(1));
        WJNetStopTiming(&h);
        EXPECT_EQ(h, nullptr);
        const auto entries = log.all();
        ASSERT_EQ(entries.size(), 1u);
        if (kind == answered) {
            EXPECT_EQ(entries[0].code, 1u);
            EXPECT_EQ(entries[0].bytes, (Bytes{'r', 'e', 'p', 'l', 'y', '!'}));
            const auto m = fake.messages();
            ASSERT_EQ(m.size(), 1u);
            // Command 721 under wire mode 1, with the caller's block as the body unchanged, first
            // word included.
            EXPECT_EQ(m[0].main, 721);
            EXPECT_EQ(m[0].wire_mode, 1);
            EXPECT_EQ(m[0].body, block);
        } else {
            EXPECT_EQ(entries[0].code, 0u) << "a null body";
        }
        // Zero connections shows that a device without a login sends nothing at all.
        if (kind == not_logged_in)
            EXPECT_EQ(fake.connections(), 0);
    }
}

TEST_F(DevPictures, CallerBlocksOfAWrongSizeAreRefused)
{
    FakeBinaryDevice fake;
    auto dev = logged_in_device(fake.port());
    // le32 gives only four bytes, so these size words (0, 3, a negative, a huge one) must be
    // refused from the word alone.
    for (int32_t size : {0, 3, -8, 0x7FFFFFFF}) {
        Bytes block = le32(static_cast<uint32_t>(size));
        WJNetTimingParam p{&TimingLog::callback, nullptr, block.data()};
        EXPECT_EQ(WJNetStartTiming(dev.get(), &p), nullptr) << size;
    }
    // Picture blocks live in a 64-byte buffer; sizes 0, 3, 65 and 1000 are refused, while the
    // later tests accept 36 and 40.
    for (uint32_t size : {0u, 3u, 65u, 1000u}) {
        Bytes block(64, 0);
        wjfake::put32(block.data(), size);
        WJNetGetPictureParam p{block.data(), nullptr, nullptr, nullptr};
        EXPECT_EQ(WJNetStartGetPicture(dev.get(), &p), nullptr) << size;
    }
    // A missing callback, block, param or device gives a null handle, and none of these cases
    // opens a connection.
    WJNetTimingParam none{nullptr, nullptr, nullptr};
    EXPECT_EQ(WJNetStartTiming(dev.get(), &none), nullptr);
    EXPECT_EQ(WJNetStartTiming(nullptr, nullptr), nullptr);
    EXPECT_EQ(WJNetAsyncCapture(nullptr, nullptr), nullptr);
    EXPECT_EQ(WJNetStartGetPicture(dev.get(), nullptr), nullptr);
    EXPECT_EQ(fake.connections(), 0);
}

// The picture's bytes are written exactly, and only a whole picture makes
// a file; an older file of the path is replaced by a whole picture only.
TEST_F(DevPictures, DeviceCaptureWritesExactlyThePicture)
{
    const Bytes picture = wjnet_test::random_bytes(200000, 7);
    const std::string older = "an older picture";
    // whole_on_a_full_disk: the picture came whole, but the disk has room
    // for half of it: no file is left, and an older one as it was.
    enum Answer { whole, empty, cut_short, silent_then_stop, whole_on_a_full_disk };
    const struct {
        Answer answer;
        bool over_older;
    } rows[] = {{whole, false},
                {empty, false},
                {cut_short, false},
                {silent_then_stop, false},
                {whole_on_a_full_disk, false},
                {whole, true},
                {whole_on_a_full_disk, true}};
    int n = 0;
    for (const auto& r : rows) {
        const Answer a = r.answer;
        SCOPED_TRACE(testing::Message() << a << (r.over_older ? " over an older file" : ""));
        FakeBinaryConfig cfg;
        // The fake does not answer command 306 itself, so each row scripts its own reply or none.
        cfg.silent = {306};
        FakeBinaryDevice fake(cfg);
        auto dev = logged_in_device(fake.port(), "media", 1);
        const std::string path = m_dir.file("shot" + std::to_string(n++) + ".jpg");
        if (r.over_older)
            wjnet_test::write_file(path, older);
        WJNetCaptureParam p{};
        p.channel = 5;
        std::strncpy(p.path, path.c_str(), sizeof(p.path) - 1);
        p.value_words[0] = 0x01020304;
        p.value_words[1] = 0x0a0b0c0d;
        void* h = WJNetAsyncCapture(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(fake.wait_messages(1));
        const BinaryMessage m = fake.messages()[0];
        EXPECT_EQ(m.main, 306);
        EXPECT_EQ(m.wire_mode, 1);
        // Length 20, session id 0x11223344, channel 5, then value_words[0] and value_words[1],
        // each word least significant byte first.
        EXPECT_EQ(m.body, (Bytes{20, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a}));
        // The size limit lasts only for this scope, so the test waits here for the worker to go
        // idle, which means the write has happened under the limit.
        if (a == whole_on_a_full_disk) {
            // The task ends (its worker idle again) once it has written.
            wjkit::FileSizeLimit full(picture.size() / 2);
            ASSERT_TRUE(full.active());
            fake.send_message(306, 0, 0, le32(static_cast<uint32_t>(picture.size())), m.seq);
            fake.send_raw(picture);
            ASSERT_TRUE(wjnet_test::pool_idle());
        } else if (a != silent_then_stop) {
            // An empty answer announces length 0 and sends no picture bytes.
            fake.send_message(306, 0, 0, le32(a == empty ? 0 : static_cast<uint32_t>(picture.size())), m.seq);
            if (a == whole)
                fake.send_raw(picture);
            // Only 5000 of the 200000 bytes arrive before the connection closes.
            if (a == cut_short) {
                fake.send_raw(Bytes(picture.begin(), picture.begin() + 5000));
                fake.close_connection();
            }
        }
        // The file is written on the task's own thread; waiting for its full size before the stop
        // keeps the stop from ending the task mid-write.
        if (a == whole)
            ASSERT_TRUE(wjnet_test::wait_until([&] { return wjnet_test::read_file(path).size() == picture.size(); },
                                               wjkit::kEventLimitMs));
        WJNetStopCapture(&h);
        EXPECT_EQ(h, nullptr);
        if (a == whole) {
            const std::string got = wjnet_test::read_file(path);
            EXPECT_EQ(Bytes(got.begin(), got.end()), picture);
        } else if (r.over_older) {
            EXPECT_EQ(wjnet_test::read_file(path), older);
        } else {
            EXPECT_FALSE(wjnet_test::file_exists(path));
        }
    }
}

namespace {

// The payload is seeded by the frame number, so the two frames carry different bytes; the tests
// find it after the first 40 bytes of the built frame.
Bytes picture_frame(uint32_t no, uint8_t codec, uint64_t time, std::size_t size)
{
    StreamFrameSpec s;
    s.type = 'I';
    s.codec = codec;
    s.number = no;
    s.time_us = time;
    s.payload = wjnet_test::random_bytes(size, no);
    return wjfake::make_stream_frame(s);
}

}  // namespace

// Picture frames go to the picture callback; the end packets end the
// stream with their code and 300 last.
TEST_F(DevPictures, StoredPicturesAreDeliveredUntilTheEnd)
{
    // Codec 5 and codec 2, expected back as formats 5 and 1; the times are microsecond counts
    // passed through unchanged.
    const Bytes first = picture_frame(1, 5, 1700000000000001ull, 5000);
    const Bytes second = picture_frame(2, 2, 1700000000000002ull, 30000);
    const struct {
        uint8_t end_type;
        std::vector<unsigned> statuses;
    } rows[] = {{3, {309, 300}}, {2, {301, 300}}};
    for (const auto& r : rows) {
        FakeStreamDevice fake({}, {277});
        fake.set_script([&](StreamConnection& c) {
            c.answer(0);
            c.send_frame(first, 11);
            c.send_frame(second, 12);
            c.send_raw(wjfake::control_packet(r.end_type, 13));
        });
        auto dev = logged_in_device(fake.port(), "media", 1);
        // A 40-byte caller block of 0xAB bytes whose first word is its size, 40.
        Bytes block(40, 0xAB);
        wjfake::put32(block.data(), 40);
        PictureLog log;
        WJNetGetPictureParam p{block.data(), on_picture, on_picture_status, &log};
        void* h = WJNetStartGetPicture(dev.get(), &p);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(log.statuses.wait_code(300));
        WJNetStopGetPicture(&h);
        EXPECT_EQ(log.statuses.codes(), r.statuses);
        const auto pictures = log.pictures.all();
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[0].code, 5u) << "format 5 for codec 5";
        EXPECT_EQ(pictures[1].code, 1u);
        EXPECT_EQ(pictures[0].value, static_cast<uintptr_t>(1700000000000001ull));
        // The picture handed back is the frame without its 40-byte header.
        EXPECT_EQ(pictures[0].bytes, Bytes(first.begin() + 40, first.end()));
        EXPECT_EQ(pictures[1].bytes, Bytes(second.begin() + 40, second.end()));
        const auto requests = fake.open_requests();
        ASSERT_EQ(requests.size(), 1u) << "no attempt after the end";
        ASSERT_EQ(requests[0].body.size(), 40u);
        // The request keeps the caller's 40 bytes except bytes 32 to 35, which carry the session
        // id; byte 36 still holds the caller's 0xAB.
        EXPECT_EQ(Bytes(requests[0].body.begin() + 32, requests[0].body.begin() + 36), le32(kSessionId));
        EXPECT_EQ(requests[0].body[36], 0xAB);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(DevPictures, RefusalsAreReportedOnEveryAttemptButTheLast)
{
    // A 20 ms retry pause lets each row's three attempts run quickly.
    wj_timing().picture_retry_ms = 20;
    const struct {
        uint16_t status;
        std::vector<unsigned> statuses;
    } rows[] = {{50, {310, 310, 300}}, {407, {310, 310, 300}}, {68, {308, 308, 300}}, {322, {306, 306, 300}},
                {325, {307, 307, 300}}, {360, {311, 311, 300}}, {409, {323, 323, 300}}, {99, {300}}};
    for (const auto& r : rows) {
        FakeStreamDevice fake({}, {277});
        fake.set_open_status(r.status);
        auto dev = logged_in_device(fake.port());
        Bytes block(36, 0);
        wjfake::put32(block.data(), 36);
        PictureLog log;
        WJNetGetPictureParam p{block.data(), on_picture, on_picture_status, &log};
        void* h = WJNetStartGetPicture(dev.get(), &p);
        ASSERT_TRUE(log.statuses.wait_code(300));
        WJNetStopGetPicture(&h);
        EXPECT_EQ(log.statuses.codes(), r.statuses) << r.status;
        EXPECT_EQ(fake.open_requests().size(), 3u);
    }
}

// A stop while the device keeps the stream silent, and a stop while the
// retry pause runs, both end at once (the pause is long).
TEST_F(DevPictures, StopsEndTheTaskWhereverItWaits)
{
    // Status 0 opens a stream the fake then keeps silent; status 50 refuses, sending the task into
    // its retry pause, left long here.
    for (uint16_t status : {0, 50}) {
        FakeStreamDevice fake({}, {277});
        fake.set_open_status(status);
        auto dev = logged_in_device(fake.port());
        Bytes block(36, 0);
        wjfake::put32(block.data(), 36);
        PictureLog log;
        WJNetGetPictureParam p{block.data(), on_picture, on_picture_status, &log};
        void* h = WJNetStartGetPicture(dev.get(), &p);
        ASSERT_TRUE(fake.wait_open_requests(1));
        // Waiting for 310 makes the stop land inside the retry pause rather than before it.
        if (status != 0)
            ASSERT_TRUE(log.statuses.wait_code(310));
        WJNetStopGetPicture(&h);
        EXPECT_EQ(h, nullptr);
        // Both stops end with 300 and no second open request, so neither the silent stream nor the
        // pause outlasts the stop.
        EXPECT_EQ(log.statuses.codes().back(), 300u);
        EXPECT_EQ(fake.open_requests().size(), 1u);
    }
}

// The services stopped through their common stop (timing, device capture,
// stored pictures, alarms, upgrade) refuse a stop from inside their own
// callback, which runs on the task the stop would wait for: the handle
// stays, and the stop works once the callback has returned.
TEST_F(DevPictures, AStopFromInsideTheServicesOwnCallbackIsRefused)
{
    // The callback waits for the handle, stops from inside, and counts the stop as refused when
    // the handle comes back unchanged.
    struct Inside {
        std::promise<void*> handle;
        std::shared_future<void*> given = handle.get_future().share();
        std::atomic<int> kept{0};
        CodeLog returned;
        static void callback(const void*, void* user)
        {
            auto* self = static_cast<Inside*>(user);
            // If the handle never arrives, the callback returns without trying the stop.
            if (self->given.wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) != std::future_status::ready)
                return;
            void* h = self->given.get();
            WJNetStopTiming(&h);
            if (h == self->given.get())
                ++self->kept;
            self->returned.add(1);
        }
    };
    Bytes block(24, 0);
    wjfake::put32(block.data(), 24);
    FakeBinaryDevice fake;
    fake.set_responder([](const BinaryMessage&, std::vector<ScriptedReply>& replies) {
        replies.push_back({-1, -1, 0, {'o', 'k'}});
        return true;
    });
    auto dev = logged_in_device(fake.port(), "media", 1, true);
    Inside inside;
    WJNetTimingParam p{&Inside::callback, &inside, block.data()};
    void* h = WJNetStartTiming(dev.get(), &p);
    ASSERT_NE(h, nullptr);
    // The handle is given only after start returns, because the callback may already be running
    // before h is known.
    inside.handle.set_value(h);
    // The callback must return within the limit, which shows the refused stop did not wait for its
    // own task.
    EXPECT_TRUE(wjnet_test::bounded([&] { return inside.returned.wait_count(1); }));
    EXPECT_EQ(inside.kept.load(), 1);
    // Once the callback has returned, the same stop from outside ends the task and nulls the
    // handle.
    WJNetStopTiming(&h);
    EXPECT_EQ(h, nullptr);
}
