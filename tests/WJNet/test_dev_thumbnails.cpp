// Playback and channel thumbnails against the fake binary device: JPEG,
// none and PNG answers, a dropped connection asked again for the rest,
// malformed answers, file names that are taken or links, bad parameters,
// stops and a second task that cannot start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "FakeBinaryDevice.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "ServiceTestUtil.h"
#include "WJNet.h"
#include "sl_task.h"

using namespace wjsvc_test;
using wjfake::BinaryMessage;
using wjfake::FakeBinaryConfig;
using wjfake::FakeBinaryDevice;

namespace {

// One thumbnail result as the callback saw it, copied so it outlives the call; frame stays empty
// for channel results.
struct Result {
    int status = 0;
    std::string name;
    Bytes frame;
};

struct Sink {
    // Each result, then one without a result at the end.
    wjkit::Recorder<std::optional<Result>> calls;
    // The results so far, once wait_end has seen the end.
    std::vector<Result> results;
    // A null result is the end. Otherwise the frame is copied as its 40-byte head plus the payload
    // length read from head offset 12, so picture(1, ..., 5000) comes back as 5040 bytes equal to
    // the sent frame.
    static void playback(const void* r, void* self)
    {
        auto* s = static_cast<Sink*>(self);
        if (!r) {
            s->calls.push(std::nullopt);
            return;
        }
        const auto* t = static_cast<const WJNetThumbnailResult*>(r);
        Result x;
        x.status = t->status;
        x.name = t->file_name ? t->file_name : "";
        if (t->frame) {
            const auto* f = static_cast<const uint8_t*>(t->frame);
            x.frame.assign(f, f + 40 + get32(f + 12));
        }
        s->calls.push(x);
    }
    // Channel results carry no frame, only the status and the file name.
    static void channel(const void* r, void* self)
    {
        auto* s = static_cast<Sink*>(self);
        if (!r) {
            s->calls.push(std::nullopt);
            return;
        }
        const auto* t = static_cast<const WJNetChannelThumbnailResult*>(r);
        s->calls.push(Result{t->status, t->file_name ? t->file_name : "", {}});
    }
    bool wait_end()
    {
        // Waits with wait_any's own limit. On success, results is rebuilt from a snapshot with the
        // end dropped, so tests index results in arrival order.
        if (!calls.wait_any([](const std::optional<Result>& r) { return !r; }))
            return false;
        results.clear();
        for (const std::optional<Result>& r : calls.snapshot()) {
            if (r)
                results.push_back(*r);
        }
        return true;
    }
};

// The response head of a playback entry (112 bytes) or a channel entry (40).
Bytes answer_head(bool playback, uint32_t frame_length, uint8_t type)
{
    // Both heads start with their own size. The frame length sits at 4 and the type at 8 in a
    // playback head, and at 12 and 17 in a channel head.
    Bytes h(playback ? 112 : 40, 0);
    put32(&h[0], static_cast<uint32_t>(h.size()));
    put32(&h[playback ? 4 : 12], frame_length);
    h[playback ? 8 : 17] = type;
    return h;
}

// A picture frame: 40-byte head and the picture bytes.
Bytes picture(uint32_t number, const std::string& magic, std::size_t size)
{
    // make_frame gives a 40-byte head and size payload bytes; the magic overwrites the first
    // payload bytes.
    Bytes f = wjfake::make_frame('I', number, 0, static_cast<uint32_t>(size));
    std::copy(magic.begin(), magic.end(), f.begin() + 40);
    return f;
}

// In these tests type 1 carries a JPEG and type 2 a PNG. A nonzero announced length lets a head
// disagree with its frame.
struct Answer {
    uint8_t type;  // 0 with no frame: no picture
    Bytes frame;
    uint32_t announced = 0;  // 0: the frame's own length
};

void send_answers(FakeBinaryDevice& d, bool playback, const std::vector<Answer>& answers, bool end = true)
{
    for (const Answer& a : answers) {
        // A head without a frame announces length 0.
        const uint32_t length = a.frame.empty() ? 0 : (a.announced ? a.announced : uint32_t(a.frame.size()));
        // Each answer is a typed packet 5 carrying its head, followed by the frame's packets. The
        // control packet 3 ends the answers; end=false leaves it out so a dropped connection can
        // cut in.
        d.send_typed_packet(5, answer_head(playback, length, a.type));
        if (!a.frame.empty())
            d.send_packets(a.frame, get32(&a.frame[8]));
    }
    if (end)
        d.send_control_packet(3);
}

std::vector<NewRecordDetailRsp> records(int n)
{
    std::vector<NewRecordDetailRsp> r(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Each record says its size is 48 and gets id i+1; the request body is expected to hold
        // these bytes as given, so 3 records make 144 bytes.
        r[i].struct_size = 48;
        r[i].record_id = static_cast<unsigned>(i + 1);
    }
    return r;
}

// The bytes a saved picture file should hold: the frame without its 40-byte head.
Bytes payload_of(const Bytes& frame) { return Bytes(frame.begin() + 40, frame.end()); }

Bytes file_bytes(const std::string& path)
{
    const std::string s = wjnet_test::read_file(path);
    return Bytes(s.begin(), s.end());
}

class Thumbnails : public NetStartedTest {};

}  // namespace

TEST_F(Thumbnails, PlaybackJpegNoneAndPngInOrderWithTakenNamesSkipped)
{
    // Three answers in order: the JPEG gives status 5, no picture gives 3, the PNG gives 6.
    const Bytes jpeg = picture(1, "\xff\xd8\xff", 5000), png = picture(2, "\x89PNG", 2500);
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        send_answers(d, true, {{1, jpeg}, {0, {}}, {2, png}});
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const std::string folder = m_dir.file("thumbs/a/b//");  // trailing slashes, missing parents
    // The next counter value's .jpg is a link to a file outside: it must
    // neither be followed nor overwritten.
    const int next = __atomic_load_n(&s_wjnet_global_index, __ATOMIC_RELAXED) + 1;
    ASSERT_EQ(::mkdir(m_dir.file("thumbs").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(m_dir.file("thumbs/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(m_dir.file("thumbs/a/b").c_str(), 0700), 0);
    wjnet_test::write_file(m_dir.file("outside"), "keep");
    // The link at that name makes the JPEG take next+1; the answer without a picture takes no
    // number, so the PNG takes next+2.
    ASSERT_EQ(::symlink(m_dir.file("outside").c_str(), m_dir.file("thumbs/a/b/" + std::to_string(next) + ".jpg").c_str()), 0);
    const auto list = records(3);
    Sink sink;
    const WJNetThumbnailsParam p{list.data(), 3, &Sink::playback, &sink, folder.c_str(), 0};
    void* t = WJNetStartGetPlaybackThumbnails(dev.get(), &p);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(sink.wait_end());
    WJNetStopGetPlaybackThumbnails(&t);
    // Stopping sets the handle to nullptr.
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(sink.results.size(), 3u);
    EXPECT_EQ(sink.results[0].status, 5);
    EXPECT_EQ(sink.results[1].status, 3);
    EXPECT_EQ(sink.results[2].status, 6);
    const std::string dir = m_dir.file("thumbs/a/b/");
    EXPECT_EQ(sink.results[0].name, dir + std::to_string(next + 1) + ".jpg") << "the taken name is skipped";
    EXPECT_EQ(sink.results[2].name, dir + std::to_string(next + 2) + ".png");
    EXPECT_EQ(sink.results[0].frame, jpeg);
    // Files hold payloads only, while the callback saw the whole frame.
    EXPECT_EQ(file_bytes(sink.results[0].name), payload_of(jpeg));
    EXPECT_EQ(file_bytes(sink.results[2].name), payload_of(png));
    EXPECT_EQ(wjnet_test::read_file(m_dir.file("outside")), "keep");
    const auto msgs = fake.messages();
    ASSERT_EQ(msgs.size(), 1u);
    // One request, 811, whose body is the three 48-byte records as given.
    EXPECT_EQ(msgs[0].main, 811);
    EXPECT_EQ(msgs[0].body, Bytes(reinterpret_cast<const uint8_t*>(list.data()),
                                  reinterpret_cast<const uint8_t*>(list.data()) + 3 * 48));
}

TEST_F(Thumbnails, ADroppedConnectionAsksAgainForTheRest)
{
    // A 10 ms retry keeps the second connection quick.
    wj_timing().service_retry_ms = 10;
    const Bytes jpeg = picture(1, "\xff\xd8", 300);
    std::atomic<int> connection{0};
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        // The first connection answers only the first record and closes without an end; the second
        // answers the other two.
        if (++connection == 1) {
            send_answers(d, true, {{1, jpeg}}, false);
            d.close_connection();
        } else {
            send_answers(d, true, {{0, {}}, {1, jpeg}});
        }
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const auto list = records(3);
    Sink sink;
    const std::string folder = m_dir.file("t");
    const WJNetThumbnailsParam p{list.data(), 3, &Sink::playback, &sink, folder.c_str(), 0};
    void* t = WJNetStartGetPlaybackThumbnails(dev.get(), &p);
    ASSERT_TRUE(sink.wait_end());
    WJNetStopGetPlaybackThumbnails(&t);
    ASSERT_EQ(sink.results.size(), 3u);
    EXPECT_EQ(sink.results[0].status, 5);
    EXPECT_EQ(sink.results[1].status, 3);
    // Statuses 5, 3, 5: the resent request covers just the two records not yet answered.
    EXPECT_EQ(sink.results[2].status, 5);
    const auto msgs = fake.messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1].body, Bytes(reinterpret_cast<const uint8_t*>(&list[1]),
                                  reinterpret_cast<const uint8_t*>(&list[1]) + 2 * 48))
        << "only the entries not yet answered";
}

TEST_F(Thumbnails, MalformedAnswersAndBadParametersAreRefusedCleanly)
{
    const Bytes jpeg = picture(1, "\xff\xd8", 300);
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        // A frame with no head before it is dropped; a wrong length and a
        // type of 0 give status 1; a type of 3 too.
        d.send_packets(jpeg, 9);
        send_answers(d, true, {{1, jpeg, uint32_t(jpeg.size() + 1)}, {0, jpeg}, {3, jpeg}});
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    const auto list = records(3);
    Sink sink;
    const std::string folder = m_dir.file("m");
    const WJNetThumbnailsParam p{list.data(), 3, &Sink::playback, &sink, folder.c_str(), 0};
    void* t = WJNetStartGetPlaybackThumbnails(dev.get(), &p);
    ASSERT_TRUE(sink.wait_end());
    WJNetStopGetPlaybackThumbnails(&t);
    ASSERT_EQ(sink.results.size(), 3u);
    for (const Result& r : sink.results) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.name.empty());
    }
    // No answer was a picture, so no file is written in the folder.
    EXPECT_EQ(wjnet_test::count_entries(folder.c_str()), 0);

    // Each row below is refused at start: a 256-letter folder name, a record size of 49 instead of
    // 48, a count of 0, a null list, folder or user, and a folder that cannot be made under /proc.
    const std::string long_folder = m_dir.file(std::string(256, 'x'));
    auto big = records(1);
    big[0].struct_size = 49;
    const struct {
        const void* list;
        int count;
        const char* folder;
        void* user;
    } rows[] = {{list.data(), 3, long_folder.c_str(), &sink}, {big.data(), 1, folder.c_str(), &sink},
                {list.data(), 0, folder.c_str(), &sink},      {nullptr, 3, folder.c_str(), &sink},
                {list.data(), 3, nullptr, &sink},             {list.data(), 3, folder.c_str(), nullptr},
                {list.data(), 3, "/proc/none/x", &sink}};
    for (const auto& r : rows) {
        const WJNetThumbnailsParam bad{r.list, r.count, &Sink::playback, r.user, r.folder, 0};
        EXPECT_EQ(WJNetStartGetPlaybackThumbnails(dev.get(), &bad), nullptr);
    }
}

TEST_F(Thumbnails, ChannelPicturesAreWrittenAtOnce)
{
    const Bytes jpeg = picture(1, "\xff\xd8", 700), png = picture(2, "\x89PNG", 900);
    FakeBinaryConfig cfg;
    cfg.after_reply = [&](const BinaryMessage&, FakeBinaryDevice& d) {
        send_answers(d, false, {{1, jpeg}, {0, {}}, {2, png}});
    };
    FakeBinaryDevice fake(cfg);
    auto dev = logged_in_device(fake.port());
    std::vector<uint8_t> list(3 * 40, 0);  // entries of 40 bytes go into 56-byte slots
    for (int i = 0; i < 3; ++i)
        put32(&list[i * 40], 40);
    Sink sink;
    const std::string folder = m_dir.file("c");
    const WJNetThumbnailsParam p{list.data(), 3, &Sink::channel, nullptr, folder.c_str(), 0};
    const WJNetThumbnailsParam with_user{list.data(), 3, &Sink::channel, &sink, folder.c_str(), 0};
    void* t = WJNetStartGetChannelThumbnails(dev.get(), &with_user);
    ASSERT_TRUE(sink.wait_end());
    WJNetStopGetChannelThumbnails(&t);
    ASSERT_EQ(sink.results.size(), 3u);
    EXPECT_EQ(sink.results[0].status, 5);
    EXPECT_EQ(sink.results[1].status, 3);
    EXPECT_EQ(sink.results[2].status, 6);
    EXPECT_EQ(file_bytes(sink.results[0].name), payload_of(jpeg));
    EXPECT_EQ(file_bytes(sink.results[2].name), payload_of(png));
    const auto msgs = fake.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].main, 812);
    // Three 56-byte slots; the second starts at 56 with size 40, and the last 16 bytes of each
    // slot are zero.
    ASSERT_EQ(msgs[0].body.size(), 3u * 56);
    EXPECT_EQ(get32(&msgs[0].body[56]), 40u);
    EXPECT_EQ(Bytes(msgs[0].body.begin() + 40, msgs[0].body.begin() + 56), Bytes(16, 0)) << "slots zero-filled";
    (void)p;
}

TEST_F(Thumbnails, StopsWaitForTheirTasksAndAFailedSecondStartStopsTheFirst)
{
    FakeBinaryDevice fake;
    // The device does not finish logging in, so each task is still waiting when it is stopped.
    auto waiting = logged_in_device(fake.port(), "media", 0, false);
    const auto list = records(2);
    Sink sink;
    const std::string folder = m_dir.file("s");
    const WJNetThumbnailsParam p{list.data(), 2, &Sink::playback, &sink, folder.c_str(), 0};
    for (const bool playback : {true, false}) {
        void* t = playback ? WJNetStartGetPlaybackThumbnails(waiting.get(), &p)
                           : WJNetStartGetChannelThumbnails(waiting.get(), &p);
        ASSERT_NE(t, nullptr);
        // Each stop has to return while its task is still waiting, and it must clear the handle.
        wjnet_test::bounded([&] {
            if (playback)
                WJNetStopGetPlaybackThumbnails(&t);
            else
                WJNetStopGetChannelThumbnails(&t);
            return 0;
        });
        EXPECT_EQ(t, nullptr);
    }
    // The receive task's start fails, or the decode task's after it: then
    // the receive task (polling for the login here) has ended before the
    // start returns, and the seam is spent for the next start.
    for (const int failing : {1, 2}) {
        // When start 1 or start 2 fails, the start returns nullptr and the pool is idle, and the
        // next start works again.
        sl_task_fail_nth(failing);
        EXPECT_EQ(WJNetStartGetPlaybackThumbnails(waiting.get(), &p), nullptr) << failing;
        EXPECT_TRUE(wjnet_test::pool_idle()) << failing;
        void* t = WJNetStartGetPlaybackThumbnails(waiting.get(), &p);
        EXPECT_NE(t, nullptr) << failing;
        WJNetStopGetPlaybackThumbnails(&t);
    }
    // A channel start whose first task fails returns nullptr too.
    sl_task_fail_nth(1);
    EXPECT_EQ(WJNetStartGetChannelThumbnails(waiting.get(), &p), nullptr);
    // Stopping a null handle, or passing no handle at all, must just return.
    void* none = nullptr;
    WJNetStopGetPlaybackThumbnails(&none);
    WJNetStopGetChannelThumbnails(nullptr);
}
