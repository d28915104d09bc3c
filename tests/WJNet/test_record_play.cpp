// Remote playback: its rules as tables, then whole playbacks against the
// fake recorder (flow control, a request for more raised during a
// delivery, time-outs, no data and end, play modes confirmed by the
// device, reconnection from the last key frame, seeks that wait and seeks
// that return at once, capture mode, whole frames plain and encrypted,
// quiet statuses, refusals), and the inner path through the remote
// playback stream client, also when a request for more meets a change of
// the device link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "DevConnection.h"
#include "playback/DevRecordPlay.h"
#include "FakeHttpDevice.h"
#include "FakeMediaStream.h"
#include "FakePlaybackDevice.h"
#include "NetStartedTest.h"
#include "Recorder.h"
#include "playback/RecordPlayRules.h"
#include "link/InnerLink.h"
#include "ServiceTestUtil.h"
#include "StreamTestUtil.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/stream/record_time.h"

using namespace wj::playback;
using wjfake::FakePlaybackDevice;
using wjfake::StreamFrameSpec;
using Bytes = std::vector<uint8_t>;

namespace {

using wjnet_test::kSessionId;
const int kLimitMs = wjkit::kEventLimitMs;

DateTime date(int y, int mo, int d, int h, int mi, int s)
{
    DateTime t{};
    t.year = static_cast<unsigned short>(y);
    t.month = static_cast<unsigned char>(mo);
    t.day = static_cast<unsigned char>(d);
    t.hour = static_cast<unsigned char>(h);
    t.minute = static_cast<unsigned char>(mi);
    t.second = static_cast<unsigned char>(s);
    return t;
}

uint64_t utc_us(int y, int mo, int d, int h, int mi, int s, int us = 0)
{
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<uint64_t>(timegm(&t)) * 1000000u + static_cast<uint64_t>(us);
}

Bytes date_bytes(const DateTime& t)
{
    return {uint8_t(t.year), uint8_t(t.year >> 8), t.month, t.day, t.hour, t.minute, t.second, 0};
}

Bytes range_bytes(const DateTime& b, const DateTime& e)
{
    Bytes r = date_bytes(b);
    const Bytes x = date_bytes(e);
    r.insert(r.end(), x.begin(), x.end());
    return r;
}

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

Bytes frame(char type, uint32_t no, uint64_t time_us = 0, std::size_t payload = 100)
{
    StreamFrameSpec s;
    s.type = type;
    s.number = no;
    s.time_us = time_us;
    s.width = 320;
    s.height = 240;
    s.flags = 0x83;
    s.payload.assign(payload, static_cast<uint8_t>(no));
    return wjfake::make_stream_frame(s);
}

// What one playback delivered.
struct Recorder {
    struct delivery {
        Bytes frame;  // a null delivery recorded as empty
        unsigned length;
    };
    wjkit::Recorder<unsigned> statuses;
    wjkit::Recorder<delivery> deliveries;
    wjkit::Recorder<std::string> jsons;  // JSON status texts
    std::mutex answer_mutex;
    std::function<bool(const Bytes&)> answer;  // under answer_mutex; default true

    static bool on_data(void* data, unsigned length, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        Bytes f;
        if (data)
            f.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (length ? length : 40));
        bool r = true;
        {
            std::lock_guard<std::mutex> lock(self->answer_mutex);
            if (self->answer)
                r = self->answer(f);
        }
        self->deliveries.push({std::move(f), length});
        return r;
    }
    static void on_json(const char* text, void* user) { static_cast<Recorder*>(user)->jsons.emplace(text); }
    static void on_status(unsigned code, void* user) { static_cast<Recorder*>(user)->statuses.push(code); }
    bool wait_status(unsigned code, std::size_t n = 1)
    {
        return statuses.wait([&](const std::vector<unsigned>& s) {
            return static_cast<std::size_t>(std::count(s.begin(), s.end(), code)) >= n;
        });
    }
    bool wait_frames(std::size_t n) { return deliveries.wait_count(n); }
    bool wait_json(const std::string& text)
    {
        return jsons.wait_any([&](const std::string& j) { return j == text; });
    }
    void set_answer(std::function<bool(const Bytes&)> a)
    {
        std::lock_guard<std::mutex> lock(answer_mutex);
        answer = std::move(a);
    }
    std::vector<unsigned> status_copy() { return statuses.snapshot(); }
    std::vector<Bytes> frame_copy()
    {
        std::vector<Bytes> out;
        for (const delivery& d : deliveries.snapshot())
            out.push_back(d.frame);
        return out;
    }
    unsigned length(std::size_t i) { return deliveries.at(i).length; }
};

// A playback stopped however its test ends.
struct Playback {
    void* h = nullptr;
    ~Playback()
    {
        if (h)
            WJNetStopRecordPlay(&h);
    }
};

// Asks for more until the device has read n requests.
bool ask_more(void* h, const FakePlaybackDevice& fake, std::size_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    while (std::chrono::steady_clock::now() < until) {
        WJNetReqRecordData(h);
        if (fake.wait_count(122, 121, n, 50))
            return true;
    }
    return false;
}

uint32_t frame_no(const Bytes& f) { return f.size() >= 12 ? u32(&f[8]) : 0xFFFFFFFFu; }

class RecordPlay : public NetStartedTest {
protected:
    void SetUp() override
    {
        NetStartedTest::SetUp();
        session_param b;
        wjnet_test::fill_loopback(b, m_fake.port(), "media");
        m_dev = wjnet_test::device_with(b);
        // Seeks and play modes are confirmed where a test says so.
        m_fake.set_confirm(false);
    }
    // Points the device object at another fake.
    void use(FakePlaybackDevice& fake)
    {
        session_param b = m_dev->login_block();
        b.real_port = fake.port();
        m_dev->update_login(DevConnection::login_done, b);
        fake.set_confirm(false);
    }
    // A playback of the parameters into rec.
    void* start_into(Recorder& rec, WJNetRecordPlayParamEx p = {})
    {
        if (!p.data_callback)
            p = param();
        p.user_data = &rec;
        return WJNetStartRecordPlayEx(m_dev.get(), &p);
    }
    void TearDown() override
    {
        stop();
        EXPECT_EQ(m_fake.errors(), 0);
        DevRecordPlay::set_inner_port_for_tests(0);
        m_dev.reset();
        NetStartedTest::TearDown();
    }

    WJNetRecordPlayParamEx param()
    {
        WJNetRecordPlayParamEx p{};
        p.channel = 3;
        p.record_type = 0x0f;
        p.begin = date(2026, 3, 4, 10, 0, 0);
        p.end = date(2026, 3, 4, 11, 0, 0);
        p.data_callback = &Recorder::on_data;
        p.status_callback = &Recorder::on_status;
        p.user_data = &m_rec;
        p.stream_type = 1;
        return p;
    }
    void start(const WJNetRecordPlayParamEx& p)
    {
        m_handle = WJNetStartRecordPlayEx(m_dev.get(), &p);
        ASSERT_NE(m_handle, nullptr);
    }
    // Started and its first request for more read by the device.
    void start_flowing(const WJNetRecordPlayParamEx& p)
    {
        start(p);
        ASSERT_TRUE(m_fake.wait_count(122, 121, 1));
    }
    void stop()
    {
        if (m_handle)
            WJNetStopRecordPlay(&m_handle);
        EXPECT_EQ(m_handle, nullptr);
    }
    // Every message of the current stream up to a heartbeat-free marker:
    // a play-mode message queued after everything before it.
    void marker(uint16_t index = 1)
    {
        const std::size_t n = m_fake.count(124, index);
        WJNetReqRecordPlayCtrol(m_handle, index);
        ASSERT_TRUE(m_fake.wait_count(124, index, n + 1));
    }
    bool send(const Bytes& f, uint32_t id) { return m_fake.current()->send_frame(f, id); }
    bool send_control(uint8_t type) { return m_fake.current()->send_raw(wjfake::control_packet(type, 0)); }

    FakePlaybackDevice m_fake;
    std::unique_ptr<DevConnection> m_dev;
    Recorder m_rec;
    void* m_handle = nullptr;
};

}  // namespace

// ---- rules ---------------------------------------------------------------------

TEST(RecordPlayRules, PlayModes)
{
    const struct {
        unsigned index;
        const char* name;
        int speed;
        bool reverse;
    } rows[] = {
        {0, "normal", 0, false},          {1, "I continuous", 1, false},  {2, "I skip 1", 2, false},
        {9, "I skip 8", 9, false},        {10, "empty", 0, false},        {19, "empty", 0, false},
        {20, "reverse I continuous", -1, true}, {21, "reverse I skip 1", -2, true},
        {26, "reverse I skip 6", -7, true}, {27, "err msg", 0, false},    {255, "err msg", 0, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(control_name(r.index), r.name) << r.index;
        EXPECT_EQ(speed_control(r.index), r.speed) << r.index;
        EXPECT_EQ(is_reverse(r.index), r.reverse) << r.index;
    }
}

TEST(RecordPlayRules, OpenBodyAndRanges)
{
    WJNetRecordPlayParamEx p{};
    p.channel = 7;
    p.record_type = 0x55;
    p.end = date(2026, 12, 31, 23, 59, 58);
    p.stream_type = 2;
    p.request_word = 0xdeadbeef;
    const DateTime begin = date(2026, 12, 31, 10, 20, 30);
    for (unsigned index : {0u, 21u}) {
        p.control_index = static_cast<unsigned char>(index);
        const Bytes b = open_body(0x11223344, p, begin);
        ASSERT_EQ(b.size(), 68u);
        EXPECT_EQ(u32(&b[0]), 0x11223344u);
        EXPECT_EQ(u32(&b[4]), 7u);
        EXPECT_EQ(u32(&b[8]), 0x55u);
        const DateTime want = index == 21 ? date(2026, 12, 31, 0, 0, 0) : begin;
        EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 28), range_bytes(want, p.end)) << index;
        EXPECT_EQ(b[28], 2);
        EXPECT_EQ(Bytes(b.begin() + 29, b.begin() + 64), Bytes(35, 0));
        EXPECT_EQ(u32(&b[64]), 0xdeadbeefu);
    }
    EXPECT_EQ(range_body(begin, p.end), range_bytes(begin, p.end));
}

TEST(RecordPlayRules, RefusalsAndTimeouts)
{
    const struct {
        uint16_t device;
        unsigned status;
        bool final;
    } refusals[] = {{50, kNoAuth, true},       {407, kNoAuth, true},        {68, kNoBandwidth, true},
                    {69, kOverMaxPlayback, false}, {322, kDevicePlayback, true}, {325, kHddFormat, true},
                    {360, kModifyHdd, true},   {409, kActivateFail, true},  {1, 0, false},
                    {65, 0, false}};
    for (const auto& r : refusals) {
        bool final = !r.final;
        EXPECT_EQ(refusal_status(r.device, final), r.status) << r.device;
        EXPECT_EQ(final, r.final) << r.device;
    }
    const struct {
        timeout_state in;
        timeout_action action;
        bool flowing;
        int count;
    } rows[] = {
        {{false, true, 1}, timeout_action::request_more, true, 2},  // more was asked at the start
        {{false, true, 2}, timeout_action::end_stream, true, 2},    // the second time-out in a row
        {{false, true, 0}, timeout_action::request_more, true, 1},
        {{false, false, 0}, timeout_action::heartbeat, false, 0},   // paused or full: heartbeats for ever
        {{false, false, 5}, timeout_action::end_stream, false, 5},
        {{true, false, 0}, timeout_action::end_stream, true, 2},    // a seek not confirmed in time
    };
    for (const auto& r : rows) {
        timeout_state s = r.in;
        EXPECT_EQ(on_receive_timeout(s), r.action);
        EXPECT_EQ(s.flowing, r.flowing);
        EXPECT_EQ(s.count, r.count);
    }
    const Bytes f = frame('I', 77, 123456789);
    uint8_t c[40];
    control_frame(f.data(), 1, c);
    EXPECT_EQ(Bytes(c, c + 7), Bytes(f.begin(), f.begin() + 7));
    EXPECT_EQ(c[7], 0x81);  // bits 0 and 7 of 0x83
    EXPECT_EQ(u32(c + 8), 1u);
    EXPECT_EQ(Bytes(c + 12, c + 40), Bytes(28, 0));
}

// ---- against the fake recorder --------------------------------------------------

TEST_F(RecordPlay, OpensDeliversFramesAfterOneLeadingControlFrameAndStops)
{
    WJNetRecordPlayParamEx p = param();
    p.request_word = 0x01020304;
    p.leading_control_frame0 = 1;
    p.leading_control_frame1 = 1;
    start_flowing(p);
    const auto opens = m_fake.streams().open_requests();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].main, 121);
    ASSERT_EQ(opens[0].body.size(), 68u);
    EXPECT_EQ(u32(&opens[0].body[0]), kSessionId);
    EXPECT_EQ(u32(&opens[0].body[4]), 3u);
    EXPECT_EQ(u32(&opens[0].body[8]), 0x0fu);
    EXPECT_EQ(Bytes(opens[0].body.begin() + 12, opens[0].body.begin() + 28), range_bytes(p.begin, p.end));
    EXPECT_EQ(opens[0].body[28], 1);
    EXPECT_EQ(u32(&opens[0].body[64]), 0x01020304u);

    const Bytes sent[] = {frame('I', 10, 1000, 3000), frame('A', 11), frame('P', 12, 0, 5000)};
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(send(sent[i], i + 1));
    ASSERT_TRUE(m_rec.wait_frames(4));
    const auto got = m_rec.frame_copy();
    // One control frame numbered 0, only before the first frame.
    EXPECT_EQ(m_rec.length(0), 0u);
    EXPECT_EQ(frame_no(got[0]), 0u);
    EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 7), Bytes(sent[0].begin(), sent[0].begin() + 7));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i + 1], sent[i]);
        EXPECT_EQ(m_rec.length(i + 1), sent[i].size());
    }
    stop();
    EXPECT_EQ(m_rec.status_copy(), (std::vector<unsigned>{kOpenStream, kOpenSuccess, kFrameArrived, kClosed}));
    EXPECT_EQ(m_rec.frame_copy().size(), 4u);
}

TEST_F(RecordPlay, ARefusedFrameSendsFullOnceAndIsNotOfferedAgainUntilMoreIsAsked)
{
    m_rec.answer = [](const Bytes& f) { return frame_no(f) != 2; };
    start_flowing(param());
    for (uint32_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(send(frame(i == 1 ? 'I' : 'P', i), i));
    ASSERT_TRUE(m_rec.wait_frames(4));
    marker();
    EXPECT_EQ(m_fake.count(122, 122), 1u);
    EXPECT_EQ(m_fake.count(122, 121), 1u);
    std::vector<uint32_t> numbers;
    for (const auto& f : m_rec.frame_copy())
        numbers.push_back(frame_no(f));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4}));

    ASSERT_TRUE(ask_more(m_handle, m_fake, 2));
    // The next refusal sends "full" again.
    ASSERT_TRUE(send(frame('P', 2), 5));
    ASSERT_TRUE(m_fake.wait_count(122, 122, 2));
    const auto msgs = m_fake.messages();
    EXPECT_EQ(msgs.back().main, 122);
    EXPECT_EQ(msgs.back().sub, 122);
}

// The play engine raises its "more" while the delivering thread waits for
// its lock: a request for more that comes while a data callback runs (here
// from a thread the callback waits for) is sent once the callback returns,
// not dropped; no lock of the playback is held across the callback.
TEST_F(RecordPlay, ARequestForMoreRaisedDuringADeliveryIsSentWhenItReturns)
{
    wj_timing().playback_recv_ms = 10 * kLimitMs;  // no time-out asks meanwhile
    m_rec.answer = [this](const Bytes& f) {
        if (frame_no(f) == 2)
            std::thread([this] { WJNetReqRecordData(m_handle); }).join();
        return true;
    };
    start_flowing(param());
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(send(frame(i == 1 ? 'I' : 'P', i), i));
    ASSERT_TRUE(m_rec.wait_frames(3));
    marker();
    EXPECT_EQ(m_fake.count(122, 121), 2u) << "the start's request and the one raised during frame 2";
    EXPECT_EQ(m_fake.count(122, 122), 0u);
}

TEST_F(RecordPlay, NoDataAndEndPauseRequestsUntilAFrameArrives)
{
    const struct {
        uint8_t type;
        unsigned status;
        bool answer;
    } rows[] = {{2, kNoData, true}, {4, kRecordEnd, true}, {2, kNoData, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        FakePlaybackDevice fake;
        use(fake);
        Recorder rec;
        rec.answer = [&](const Bytes& f) { return !f.empty() || r.answer; };
        Playback play{start_into(rec)};
        void*& h = play.h;
        ASSERT_TRUE(fake.wait_count(122, 121, 1));
        ASSERT_TRUE(fake.current()->send_frame(frame('I', 1, utc_us(2026, 3, 4, 10, 30, 0)), 1));
        ASSERT_TRUE(fake.current()->send_raw(wjfake::control_packet(r.type, 0)));
        ASSERT_TRUE(rec.wait_status(r.status));
        ASSERT_TRUE(rec.wait_frames(2));
        EXPECT_TRUE(rec.frame_copy()[1].empty());  // (null, 0)
        EXPECT_EQ(rec.length(1), 0u);
        // A refused (null, 0) sends "full".
        if (!r.answer)
            ASSERT_TRUE(fake.wait_count(122, 122, 1));
        // Paused: a request for more is not sent.
        WJNetReqRecordData(h);
        WJNetReqRecordPlayCtrol(h, 1);
        ASSERT_TRUE(fake.wait_count(124, 1, 1));
        EXPECT_EQ(fake.count(122, 121), 1u);
        EXPECT_EQ(fake.count(122, 122), r.answer ? 0u : 1u);
        // A frame ends the pause (a key frame: the control packet dropped
        // what was being assembled).
        ASSERT_TRUE(fake.current()->send_frame(frame('I', 2), 2));
        ASSERT_TRUE(rec.wait_frames(3));
        ASSERT_TRUE(ask_more(h, fake, 2));
        WJNetStopRecordPlay(&h);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(RecordPlay, ReceiveTimeOutsAskForMoreThenReopenWhileFlowingAndSendHeartbeatsWhilePaused)
{
    wj_timing().playback_recv_ms = 150;
    start(param());
    // Flowing: the request of the start, one more after the first time-out,
    // then the stream ends and is opened again at the same range.
    ASSERT_TRUE(m_fake.streams().wait_open_requests(2));
    ASSERT_TRUE(m_rec.wait_status(kClosed));
    const auto opens = m_fake.streams().open_requests();
    EXPECT_EQ(opens[1].body, opens[0].body);
    EXPECT_GE(m_fake.count(122, 121), 2u);
    stop();

    // Paused by "no data", sent right behind the open's answer: heartbeats,
    // and the stream stays open.
    FakePlaybackDevice fake;
    use(fake);
    fake.streams().set_script([](wjfake::StreamConnection& c) {
        c.answer(0);
        c.send_raw(wjfake::control_packet(2, 0));
    });
    Recorder rec;
    Playback play{start_into(rec)};
    void*& h = play.h;
    ASSERT_TRUE(rec.wait_status(kNoData));
    ASSERT_TRUE(fake.wait_count(32, 0, 3));
    // Never closed (an open that timed out on a busy machine is only tried again).
    const auto statuses = rec.status_copy();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kClosed), 0);
    WJNetStopRecordPlay(&h);
    EXPECT_EQ(fake.errors(), 0);
}

TEST_F(RecordPlay, AStreamThatEndsIsReopenedFromItsLastKeyFrame)
{
    start_flowing(param());
    ASSERT_TRUE(send(frame('I', 1, utc_us(2026, 3, 4, 10, 0, 5, 700000)), 1));
    ASSERT_TRUE(send(frame('P', 2, utc_us(2026, 3, 4, 10, 0, 6, 100000)), 2));
    ASSERT_TRUE(m_rec.wait_frames(2));
    m_fake.current()->close();
    ASSERT_TRUE(m_fake.streams().wait_open_requests(2));
    const auto opens = m_fake.streams().open_requests();
    EXPECT_EQ(Bytes(opens[1].body.begin() + 12, opens[1].body.begin() + 28),
              range_bytes(date(2026, 3, 4, 10, 0, 5), date(2026, 3, 4, 11, 0, 0)));
    ASSERT_TRUE(m_rec.wait_status(kOpenSuccess, 2));
    EXPECT_EQ(m_rec.status_copy(), (std::vector<unsigned>{kOpenStream, kOpenSuccess, kFrameArrived, kClosed,
                                                          kOpenStream, kOpenSuccess}));
}

TEST_F(RecordPlay, ASeekBlocksUntilConfirmedAndFramesWaitForReplay)
{
    m_fake.set_confirm(false);
    start_flowing(param());
    ASSERT_TRUE(send(frame('I', 1, utc_us(2026, 3, 4, 10, 0, 1)), 1));
    ASSERT_TRUE(m_rec.wait_frames(1));
    const ReposRecordDataReq to{date(2026, 3, 4, 10, 40, 0), date(2026, 3, 4, 10, 50, 0)};
    auto seek = std::async(std::launch::async, [&] { WJNetReposRecordData(m_handle, &to); });
    ASSERT_TRUE(m_fake.wait_count(123, 0, 1));
    EXPECT_EQ(m_fake.messages().back().body, range_bytes(to.begin, to.end));
    EXPECT_NE(seek.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    ASSERT_TRUE(send_control(1));
    ASSERT_EQ(seek.wait_for(std::chrono::milliseconds(kLimitMs)), std::future_status::ready);
    ASSERT_TRUE(send(frame('I', 50, utc_us(2026, 3, 4, 10, 40, 0)), 2));
    WJNetReplayRecordData(m_handle);
    ASSERT_TRUE(m_rec.wait_frames(2));
    EXPECT_EQ(frame_no(m_rec.frame_copy()[1]), 50u);
    // After the seek more is asked again.
    ASSERT_TRUE(ask_more(m_handle, m_fake, 2));
    // A seek while no stream is open returns at once; the next open asks
    // for the new range from its beginning.
    stop();
    WJNetReposRecordData(nullptr, &to);
}

TEST_F(RecordPlay, ASeekNeverConfirmedIsAbandonedAndTheStreamReopenedAtTheSoughtRange)
{
    const struct {
        const char* name;
        unsigned recv_ms;
        unsigned seek_ms;
        bool frames_after_seek;
    } rows[] = {
        {"silent device: the next receive time-out ends the stream", 1000, 600000, false},
        {"frames keep coming: the seek's own limit gives it up", 600000, 300, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::atomic<int> opens{0};
        FakePlaybackDevice fake;
        use(fake);
        wj_timing().playback_recv_ms = r.recv_ms;
        wj_timing().playback_seek_ms = r.seek_ms;
        // The first stream sends frames until the seek (or for ever), the
        // next ones only answer.
        fake.streams().set_script([&](wjfake::StreamConnection& c) {
            c.answer(0);
            if (opens++ > 0)
                return;
            for (uint32_t n = 1;; ++n) {
                if (!r.frames_after_seek && fake.count(123) > 0)
                    return;
                if (!c.send_frame(frame(n == 1 ? 'I' : 'P', n, utc_us(2026, 3, 4, 10, 5, 0)), n) || !c.pause_ms(20))
                    return;
            }
        });
        Recorder rec;
        Playback play{start_into(rec)};
        void*& h = play.h;
        ASSERT_TRUE(rec.wait_frames(2));
        const ReposRecordDataReq to{date(2026, 3, 4, 10, 40, 0), date(2026, 3, 4, 10, 50, 0)};
        WJNetReposRecordData(h, &to);
        ASSERT_TRUE(fake.streams().wait_open_requests(2));
        const auto requests = fake.streams().open_requests();
        EXPECT_EQ(Bytes(requests.back().body.begin() + 12, requests.back().body.begin() + 28),
                  range_bytes(to.begin, to.end));
        WJNetStopRecordPlay(&h);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(RecordPlay, PlayModesAtTheOpenAndLater)
{
    WJNetRecordPlayParamEx p = param();
    p.control_index = 21;
    m_fake.set_confirm(true);
    start_flowing(p);
    const auto opens = m_fake.streams().open_requests();
    EXPECT_EQ(Bytes(opens[0].body.begin() + 12, opens[0].body.begin() + 20), date_bytes(date(2026, 3, 4, 0, 0, 0)));
    ASSERT_TRUE(m_fake.wait_count(124, 21, 1));
    EXPECT_EQ(m_fake.messages()[0].main, 124);  // queued before the first request for more
    EXPECT_EQ(m_fake.messages()[0].body, range_bytes(p.begin, p.end));
    // Indexes outside 20 to 26 are no reverse play.
    const ReposRecordDataReq range{date(2026, 3, 4, 10, 0, 0), date(2026, 3, 4, 10, 30, 0)};
    WJNetReverseRecordData(m_handle, &range, 19);
    WJNetReverseRecordData(m_handle, &range, 27);
    WJNetReverseRecordData(m_handle, &range, 20);
    ASSERT_TRUE(m_fake.wait_count(124, 20, 1));
    EXPECT_EQ(m_fake.messages().back().body, range_bytes(range.begin, range.end));
    EXPECT_EQ(m_fake.count(124), 2u);
    WJNetReplayRecordData(m_handle);
    // A forward mode without range; the stream goes on once replayed.
    WJNetReqRecordPlayCtrol(m_handle, 3);
    ASSERT_TRUE(m_fake.wait_count(124, 3, 1));
    EXPECT_TRUE(m_fake.messages().back().body.empty());
    ASSERT_TRUE(send(frame('I', 9), 9));
    ASSERT_TRUE(wjnet_test::wait_until(
        [&] {
            WJNetReplayRecordData(m_handle);
            return !m_rec.frame_copy().empty();
        },
        kLimitMs));
}

// A play mode changed during the stream is confirmed by the device; nobody
// replays it, so the stream must go on at once: only a seek holds the
// stream for its caller's replay.
TEST_F(RecordPlay, AConfirmedPlayModeChangeLetsTheStreamGoOn)
{
    start_flowing(param());
    ASSERT_TRUE(send(frame('I', 1), 1));
    ASSERT_TRUE(m_rec.wait_frames(1));
    WJNetReqRecordPlayCtrol(m_handle, 2);
    ASSERT_TRUE(m_fake.wait_count(124, 2, 1));
    ASSERT_TRUE(send_control(7));
    ASSERT_TRUE(send(frame('I', 2), 2));
    ASSERT_TRUE(m_rec.wait_frames(2)) << "delivered without any replay";
    EXPECT_EQ(frame_no(m_rec.frame_copy()[1]), 2u);
    // A seek still waits for its confirmation and holds the stream after it.
    const ReposRecordDataReq to{date(2026, 3, 4, 10, 40, 0), date(2026, 3, 4, 10, 50, 0)};
    auto seek = std::async(std::launch::async, [&] { WJNetReposRecordData(m_handle, &to); });
    ASSERT_TRUE(m_fake.wait_count(123, 0, 1));
    ASSERT_TRUE(send_control(1));
    ASSERT_EQ(seek.wait_for(std::chrono::milliseconds(kLimitMs)), std::future_status::ready);
    ASSERT_TRUE(send(frame('I', 3), 3));
    marker();  // the stream is held: the frame waits
    EXPECT_EQ(m_rec.frame_copy().size(), 2u);
    WJNetReplayRecordData(m_handle);
    ASSERT_TRUE(m_rec.wait_frames(3));
}

// A seek that returns at once: its end comes once, with 1 when the device
// confirmed it (frames then wait for the replay; of several seeks sent,
// the last one's confirmation), 0 when a newer seek overtook it or the
// stream ended first; nothing once stopped.
TEST_F(RecordPlay, ASeekThatReturnsAtOnceReportsItsEndOnce)
{
    struct Ends {
        wjkit::Recorder<std::pair<int, int>> ends;  // (seek, confirmed)
        static void done(int confirmed, void* user)
        {
            auto* seek = static_cast<std::pair<Ends*, int>*>(user);
            seek->first->ends.emplace(seek->second, confirmed);
        }
        bool wait(std::size_t n) { return ends.wait_count(n); }
        std::vector<std::pair<int, int>> copy() { return ends.snapshot(); }
    } ends;
    std::pair<Ends*, int> seeks[] = {{&ends, 0}, {&ends, 1}, {&ends, 2}, {&ends, 3}, {&ends, 4}, {&ends, 5}};
    const ReposRecordDataReq to{date(2026, 3, 4, 10, 40, 0), date(2026, 3, 4, 10, 50, 0)};

    start_flowing(param());
    WJNetReposRecordDataAsync(m_handle, &to, &Ends::done, &seeks[0]);
    ASSERT_TRUE(m_fake.wait_count(123, 0, 1));
    EXPECT_TRUE(ends.copy().empty()) << "returned before the confirmation";
    ASSERT_TRUE(send_control(1));
    ASSERT_TRUE(ends.wait(1));
    ASSERT_TRUE(send(frame('I', 50), 50));
    marker();
    EXPECT_TRUE(m_rec.frame_copy().empty()) << "held until the replay";
    WJNetReplayRecordData(m_handle);
    ASSERT_TRUE(m_rec.wait_frames(1));

    // Overtaken by a newer seek: the earlier one ends unconfirmed at once;
    // the device's confirmation of it lets the stream go on, the next one
    // ends the newer seek.
    WJNetReposRecordDataAsync(m_handle, &to, &Ends::done, &seeks[1]);
    WJNetReposRecordDataAsync(m_handle, &to, &Ends::done, &seeks[2]);
    ASSERT_TRUE(m_fake.wait_count(123, 0, 3));
    ASSERT_TRUE(ends.wait(2));
    ASSERT_TRUE(send_control(1));
    ASSERT_TRUE(send(frame('I', 51), 51));
    ASSERT_TRUE(m_rec.wait_frames(2));
    EXPECT_EQ(ends.copy().size(), 2u);
    ASSERT_TRUE(send_control(1));
    ASSERT_TRUE(ends.wait(3));
    WJNetReplayRecordData(m_handle);

    // The stream's end overtakes a seek: it ends unconfirmed, and the next
    // open asks for its range.
    WJNetReposRecordDataAsync(m_handle, &to, &Ends::done, &seeks[3]);
    ASSERT_TRUE(m_fake.wait_count(123, 0, 4));
    m_fake.current()->close();
    ASSERT_TRUE(ends.wait(4));
    ASSERT_TRUE(m_fake.streams().wait_open_requests(2));
    EXPECT_EQ(ends.copy(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {2, 1}, {3, 0}}));

    // Once stopped nothing is reported, and without a playback nothing happens.
    WJNetReposRecordDataAsync(m_handle, &to, &Ends::done, &seeks[4]);
    stop();
    WJNetReposRecordDataAsync(nullptr, &to, &Ends::done, &seeks[5]);
    const auto all = ends.copy();
    EXPECT_LE(all.size(), 5u);
    for (std::size_t i = 4; i < all.size(); ++i)
        EXPECT_EQ(all[i], std::make_pair(4, 0)) << "one end at most for the seek before the stop";
}

TEST_F(RecordPlay, CaptureModeNeverAsksForMoreNorReportsFull)
{
    wj_timing().playback_recv_ms = 150;
    m_fake.set_confirm(true);
    // The first frame right behind the open's answer.
    m_fake.streams().set_script([](wjfake::StreamConnection& c) {
        c.answer(0);
        c.send_frame(frame('I', 1), 1);
    });
    m_rec.answer = [](const Bytes&) { return false; };
    WJNetRecordPlayParamEx p = param();
    WJNetRecordPlayParam plain{};
    std::memcpy(&plain, &p, sizeof(plain));
    m_handle = WJNetStartCaptureIFrame(m_dev.get(), &plain);
    ASSERT_NE(m_handle, nullptr);
    ASSERT_TRUE(m_rec.wait_frames(1));
    EXPECT_EQ(m_fake.streams().open_requests()[0].main, 404);
    // Each delivered frame stops the flow: time-outs send heartbeats.
    ASSERT_TRUE(m_fake.wait_count(32, 0, 3));
    const ReposRecordDataReq to{date(2026, 3, 4, 10, 40, 0), date(2026, 3, 4, 10, 50, 0)};
    WJNetReposIFrameData(m_handle, &to);
    EXPECT_EQ(m_fake.count(405, 0), 1u);
    // The frame is there before the stream goes on.
    ASSERT_TRUE(send(frame('I', 2), 2));
    WJNetReplayIFrameData(m_handle);
    ASSERT_TRUE(m_rec.wait_frames(2));
    EXPECT_EQ(m_fake.count(122), 0u);
    const auto statuses = m_rec.status_copy();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kClosed), 0);
    WJNetStopCaptureIFrame(&m_handle);
    EXPECT_EQ(m_handle, nullptr);
}

// Protection mode 4 (the digest request type; the session leaves the
// message protection mode at 0 then): whole frames in envelopes after the
// socket's key exchange, encrypted and plain mixed; a seek confirmed by a
// control envelope; no data.
TEST_F(RecordPlay, WholeFramesInProtectionModeFour)
{
    for (const uint8_t message_mode : {uint8_t(0), uint8_t(4)}) {
        SCOPED_TRACE(static_cast<int>(message_mode));
        wjfake::FakeBinaryConfig cfg;
        cfg.demand_mode = 4;
        FakePlaybackDevice fake(cfg);
        use(fake);
        session_param b = m_dev->login_block();
        b.message_protection_mode = message_mode;
        b.digest_request_type = 4;
        b.user = "admin";
        b.password = "secret";
        b.encryption_enabled = 1;
        m_dev->set_login(b, 0);  // the credentials of the key exchange
        m_dev->update_login(DevConnection::login_done, b);
        fake.set_confirm(true, true);
        Recorder rec;
        Playback play{start_into(rec)};
        ASSERT_TRUE(fake.wait_count(122, 121, 1)) << testing::PrintToString(rec.status_copy()) << fake.errors();
        EXPECT_EQ(fake.current()->device().srp_exchanges(), 1);
        const Bytes sent[] = {frame('I', 1, utc_us(2026, 3, 4, 10, 0, 1), 20000), frame('P', 2),
                              frame('P', 3, 0, 3000)};
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(fake.current()->send_envelope(sent[i], i != 1));
        ASSERT_TRUE(rec.wait_frames(3));
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(rec.frame_copy()[i], sent[i]) << i;
        // A seek confirmed by a control envelope.
        const ReposRecordDataReq to{date(2026, 3, 4, 10, 40, 0), date(2026, 3, 4, 10, 50, 0)};
        WJNetReposRecordData(play.h, &to);
        EXPECT_EQ(fake.count(123, 0), 1u);
        WJNetReplayRecordData(play.h);
        // No data: (null, 0) and status 301.
        ASSERT_TRUE(fake.current()->send_raw(wjfake::control_envelope(2)));
        ASSERT_TRUE(rec.wait_status(kNoData));
        ASSERT_TRUE(rec.wait_frames(4));
        EXPECT_TRUE(rec.frame_copy()[3].empty());
        WJNetStopRecordPlay(&play.h);
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(RecordPlay, QuietStatusesArriveOnlyWhileStopping)
{
    WJNetRecordPlayParamEx p = param();
    p.quiet = 1;
    start_flowing(p);
    ASSERT_TRUE(send(frame('I', 1), 1));
    ASSERT_TRUE(m_rec.wait_frames(1));
    EXPECT_TRUE(m_rec.status_copy().empty());
    stop();
    EXPECT_EQ(m_rec.status_copy(), std::vector<unsigned>{kClosed});
}

TEST_F(RecordPlay, RefusedOpens)
{
    const struct {
        uint16_t device;
        unsigned status;  // 0: none
        bool retried;
    } rows[] = {{50, kNoAuth, false},     {407, kNoAuth, false},        {68, kNoBandwidth, false},
                {322, kDevicePlayback, false}, {325, kHddFormat, false}, {360, kModifyHdd, false},
                {409, kActivateFail, false},  {69, kOverMaxPlayback, true}, {1, 0, true}};
    wj_timing().playback_retry_ms = 10;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.device);
        FakePlaybackDevice fake;
        fake.streams().set_open_status(r.device);
        use(fake);
        Recorder rec;
        Playback play{start_into(rec)};
        void*& h = play.h;
        ASSERT_TRUE(rec.wait_status(kOpenFail));
        if (r.retried)
            ASSERT_TRUE(fake.streams().wait_open_requests(2));
        WJNetStopRecordPlay(&h);
        const auto s = rec.status_copy();
        if (r.status)
            EXPECT_EQ(std::vector<unsigned>(s.begin(), s.begin() + 3), (std::vector<unsigned>{kOpenStream, r.status, kOpenFail}));
        else
            EXPECT_EQ(std::vector<unsigned>(s.begin(), s.begin() + 2), (std::vector<unsigned>{kOpenStream, kOpenFail}));
        if (!r.retried) {
            EXPECT_EQ(fake.streams().open_requests().size(), 1u);
            EXPECT_EQ(s.size(), 3u);
        }
        EXPECT_EQ(fake.errors(), 0);
    }
}

TEST_F(RecordPlay, WaitsForTheLoginAndStopsFast)
{
    m_dev->update_login(DevConnection::login_lost, m_dev->login_block());
    start(param());
    ASSERT_TRUE(m_rec.wait_status(kWaitLogin));
    stop();
    EXPECT_EQ(m_fake.streams().open_requests().size(), 0u);
    EXPECT_EQ(WJNetStartRecordPlay(nullptr, nullptr), nullptr);
    WJNetRecordPlayParam plain{};
    EXPECT_EQ(WJNetStartRecordPlay(nullptr, &plain), nullptr);
    EXPECT_EQ(WJNetStartRecordPlay(m_dev.get(), nullptr), nullptr);
    EXPECT_EQ(WJNetPauseRecordPlay(nullptr), -1);
    EXPECT_EQ(WJNetResumeRecordPlay(nullptr), -1);
    WJNetStopRecordPlay(nullptr);
}

// ---- the inner path ---------------------------------------------------------------

// A device logged in over the HTTP API: its playbacks take the inner path
// to its media side, with short waits for the client and the login.
struct InnerPlaybackDevice {
    InnerPlaybackDevice() : media(wjstream_test::stream_key())
    {
        wj_timing().playback_inner_wait_ms = 10;
        wj_timing().playback_login_poll_ms = 10;
        wjstream_test::serve_stream_key(http);
        DevRecordPlay::set_inner_port_for_tests(media.port());
        dev = wjsvc_test::logged_in_device(http.port(), "http", 0, true, nullptr, nullptr, true);
    }
    wjfake::FakeHttpDevice http;
    wjfake::FakeMediaDevice media;
    std::unique_ptr<DevConnection> dev;
};

// The stream key over the HTTP API, then the remote playback client with
// the range and the play mode's speed. Requests for more reach the client
// only once its first frame arrived. When the login drops the attempt
// ends; the next one updates the client, whose close of the older session
// changes nothing, while a close of the current one ends the attempt and
// the next one fetches the key again.
TEST_F(RecordPlay, InnerPathThroughThePlaybackClient)
{
    InnerPlaybackDevice device;
    wjfake::FakeHttpDevice& http = device.http;
    wjfake::FakeMediaDevice& media = device.media;
    std::unique_ptr<DevConnection>& dev = device.dev;
    Recorder rec;
    WJNetRecordPlayParamEx p = param();
    p.control_index = 3;  // "I skip 2"
    p.json_status_callback = &Recorder::on_json;
    p.user_data = &rec;
    Playback play{WJNetStartRecordPlayEx(dev.get(), &p)};
    ASSERT_NE(play.h, nullptr);

    auto conn = media.accept();
    ASSERT_TRUE(conn->ok());
    wjfake::StreamMessage open;
    ASSERT_TRUE(conn->open_session(2, &open)) << conn->error();
    EXPECT_EQ(open.body["channel"].asInt(), 3);
    EXPECT_EQ(open.body["stream_mode"].asString(), "Substream");
    EXPECT_EQ(open.body["record_type"].asUInt(), 0x0fu);
    EXPECT_EQ(open.body["start_date"].asString(), "03/04/2026");
    EXPECT_EQ(open.body["start_time"].asString(), "10:00:00");
    EXPECT_EQ(open.body["end_time"].asString(), "11:00:00");
    EXPECT_EQ(open.body["play_speed"].asInt(), 3);

    // Before the first frame a request stays with the service: otherwise
    // the client would send it at the batch end below.
    rec.set_answer([](const Bytes&) { return false; });
    WJNetReqRecordData(play.h);
    const uint64_t key_time = utc_us(2026, 3, 4, 10, 20, 30);
    const Bytes first = wjfake::make_frame('I', 1, key_time, 200);
    ASSERT_TRUE(conn->send_frame(first));
    ASSERT_TRUE(conn->send_simple(4));  // batch end: the consumer refused, nothing is asked
    ASSERT_TRUE(conn->send_simple(7));
    ASSERT_TRUE(rec.wait_json("{\"status\":\"file net end\",\"session_index\":1}"));
    ASSERT_TRUE(rec.wait_frames(2));
    EXPECT_EQ(rec.frame_copy()[0], first);
    EXPECT_TRUE(rec.frame_copy()[1].empty());
    wjfake::StreamMessage msg;
    while (wjstream_test::readable_now(conn->fd())) {
        ASSERT_TRUE(conn->read_message(msg)) << conn->error();
        EXPECT_NE(msg.msg_type(), 5);
    }
    // After it the request reaches the client, which asks at once.
    WJNetReqRecordData(play.h);
    ASSERT_TRUE(conn->read_until(5, msg)) << conn->error();

    // The login drops and comes back.
    const session_param block = dev->login_block();
    dev->update_login(DevConnection::login_lost, block);
    ASSERT_TRUE(rec.wait_status(kWaitLogin));
    rec.set_answer(nullptr);
    dev->update_login(DevConnection::login_done, block);
    auto again = media.accept();
    ASSERT_TRUE(again->ok());
    wjfake::StreamMessage reopen;
    ASSERT_TRUE(again->open_session(2, &reopen)) << again->error();
    EXPECT_EQ(reopen.body["start_time"].asString(), "10:20:30");  // from the last key frame
    const Bytes next = wjfake::make_frame('I', 2, key_time + 1000000, 200);
    ASSERT_TRUE(again->send_frame(next));
    ASSERT_TRUE(rec.wait_frames(3));
    EXPECT_EQ(rec.frame_copy()[2], next);
    ASSERT_TRUE(rec.wait_json("{\"status\":\"network closed\",\"session_index\":1}"));
    EXPECT_EQ(http.requests().size(), 2u);
    {
        const auto s = rec.status_copy();
        EXPECT_EQ(std::count(s.begin(), s.end(), kClosed), 1);
    }
    // The current session closes: the attempt ends and the next one starts
    // with a new key.
    again->close();
    ASSERT_TRUE(rec.wait_status(kClosed, 2));
    ASSERT_TRUE(http.wait_for_requests(3));
    auto third = media.accept();
    ASSERT_TRUE(third->ok());
    ASSERT_TRUE(third->open_session(2)) << third->error();
    WJNetStopRecordPlay(&play.h);
    EXPECT_EQ(play.h, nullptr);
}

// The playback client's first frame may come before its start has handed
// back the handle (the starting thread held there by the link's seam): a
// request for more made then is kept and reaches the client as soon as
// the handle is kept.
TEST_F(RecordPlay, InnerPathARequestForMoreBeforeTheClientsHandleIsKeptIsMadeAfterIt)
{
    InnerPlaybackDevice device;
    wjfake::FakeMediaDevice& media = device.media;
    std::unique_ptr<DevConnection>& dev = device.dev;
    wjsvc_test::HeldInnerStart start;
    Recorder rec;
    WJNetRecordPlayParamEx p = param();
    p.json_status_callback = &Recorder::on_json;
    p.user_data = &rec;
    rec.set_answer([](const Bytes&) { return false; });
    Playback play{WJNetStartRecordPlayEx(dev.get(), &p)};
    ASSERT_NE(play.h, nullptr);
    auto conn = media.accept();
    ASSERT_TRUE(conn->ok());
    ASSERT_TRUE(conn->open_session(2)) << conn->error();
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('I', 1, utc_us(2026, 3, 4, 10, 20, 30), 200)));
    ASSERT_TRUE(rec.wait_json("{\"status\":\"network frame arrieved\",\"session_index\":1}"));
    ASSERT_TRUE(rec.wait_frames(1));
    // The batch ends: the client asks for more once it is asked to.
    ASSERT_TRUE(conn->send_simple(4));
    ASSERT_TRUE(start.wait_held()) << "the client's frames came before its start returned";
    WJNetReqRecordData(play.h);
    start.let_go();
    wjfake::StreamMessage msg;
    ASSERT_TRUE(conn->read_until(5, msg)) << conn->error();
    WJNetStopRecordPlay(&play.h);
}

namespace {

// A request for more, asked on a thread of its own, held by the inner
// link's test seam once it holds its client's handle.
class HeldRequest : public wjsvc_test::HeldAtSeam {
public:
    explicit HeldRequest(void* playback) : m_asker([this, playback] {
        wj::link::InnerLink::set_request_more_hook(&HeldAtSeam::hold, static_cast<HeldAtSeam*>(this));
        WJNetReqRecordData(playback);
    })
    {
    }
    ~HeldRequest()
    {
        let_go();
        m_asker.join();
        wj::link::InnerLink::set_request_more_hook(nullptr, nullptr);
    }

private:
    std::thread m_asker;
};

}  // namespace

// A request for more holds the inner client's handle when the login moves
// to the private protocol: the playback's next attempt takes the new link's
// stream and ends the inner one meanwhile. The request then meets an ended
// client, never a freed handle, and the playback goes on over the new link.
TEST_F(RecordPlay, ARequestForMoreHeldWhileTheLinkChanges)
{
    InnerPlaybackDevice device;
    wjfake::FakeMediaDevice& media = device.media;
    std::unique_ptr<DevConnection>& dev = device.dev;
    Recorder rec;
    WJNetRecordPlayParamEx p = param();
    p.user_data = &rec;
    Playback play{WJNetStartRecordPlayEx(dev.get(), &p)};
    ASSERT_NE(play.h, nullptr);
    auto conn = media.accept();
    ASSERT_TRUE(conn->ok());
    ASSERT_TRUE(conn->open_session(2)) << conn->error();
    ASSERT_TRUE(conn->send_frame(wjfake::make_frame('I', 1, utc_us(2026, 3, 4, 10, 20, 30), 200)));
    ASSERT_TRUE(rec.wait_frames(1));

    std::unique_ptr<HeldRequest> held = std::make_unique<HeldRequest>(play.h);
    ASSERT_TRUE(held->wait_held());
    session_param block = dev->login_block();
    dev->update_login(DevConnection::login_lost, block);
    ASSERT_TRUE(rec.wait_status(kWaitLogin));
    block.protocol = "media";
    block.port = block.real_port = m_fake.port();
    dev->update_login(DevConnection::login_done, block);
    ASSERT_TRUE(rec.wait_status(kOpenStream));
    held.reset();
    ASSERT_TRUE(ask_more(play.h, m_fake, 1));
    WJNetStopRecordPlay(&play.h);
    EXPECT_EQ(play.h, nullptr);
}
