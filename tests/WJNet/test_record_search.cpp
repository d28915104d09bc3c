// The record search through its exports: over the binary connection
// against the fake binary device (records of other sizes than the caller's,
// the query bodies, refusals), and over the HTTP API against the fake HTTP
// device (the posted JSON, the answers in every form, refusals that end
// with exactly one report, stops from the search's own callbacks).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "BinaryDeviceTest.h"
#include "FakeBytes.h"
#include "FakeHttpDevice.h"
#include "HttpDeviceTest.h"
#include "NetStartedTest.h"
#include "ServiceTestUtil.h"
#include "UnendingReplyUtil.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_pipe.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"

using wjfake::BinaryMessage;
using wjfake::FakeHttpDevice;
using wjfake::HttpReply;
using wjnet_test::Calls;
using Bytes = std::vector<uint8_t>;

namespace {

using wjfake::le32;
using wjfake::put32;
// count device records of size b: byte i of record r is 0x40 + 16r + i.
Bytes device_records(uint32_t b, int count)
{
    // Records are laid end to end, so record r starts at byte r·b.
    Bytes out;
    for (int r = 0; r < count; ++r) {
        Bytes rec(b);
        // Every byte gets its pattern value first; put32 below then overwrites bytes 0 to 3, so
        // only bytes 4 and up keep the pattern. For r = 1 and i = 5 the byte is 0x40 + 16 + 5 =
        // 0x55.
        for (uint32_t i = 0; i < b; ++i)
            rec[i] = static_cast<uint8_t>(0x40 + 16 * r + i);
        // The leading word is b, the record's size as the device states it.
        put32(rec.data(), b);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}
// Record r as the caller gets it at size R from device records of size b.
Bytes expected_record(uint32_t b, int r, std::size_t R)
{
    // Zero-filled, so when the device record is shorter than R the tail stays 0.
    Bytes rec(R, 0);
    // Pattern bytes are copied only where both sizes have them. With b = 24 and R = 28, bytes 4 to
    // 23 come from the pattern and 24 to 27 stay zero. With b = 40 and R = 28 the copy stops at
    // 27, dropping the device's extra bytes. Bytes 0 to 3 are skipped because they carry the size.
    for (std::size_t i = 4; i < R && i < b; ++i)
        rec[i] = static_cast<uint8_t>(0x40 + 16 * r + i);
    // The leading word becomes R, the caller's size, not b.
    put32(rec.data(), static_cast<uint32_t>(R));
    return rec;
}

// A callback's user data: the calls and the record size it reads.
struct Sink {
    // Each report in arrival order, under a label; the tests read both the labels and the logged
    // bytes.
    Calls calls;
    std::size_t R = 0;
};
Sink* sink(void* user) { return static_cast<Sink*>(user); }
// A null record is the search's final report and is logged as "end". Otherwise R bytes at r are
// logged, and the checks compare them with expected_record.
void on_record(const void* r, void* user) { sink(user)->calls.add(r ? "record" : "end", r, sink(user)->R); }
void on_detail(const RecordDetailRsp* r, void* user) { on_record(r, user); }
void on_outline(const RecordDayOutlineRsp* r, void* user) { on_record(r, user); }
// Set beside the callback of the kind asked for: never called.
void wrong_detail(const RecordDetailRsp* r, void* user) { sink(user)->calls.add("wrong kind", r, 0); }
void wrong_outline(const RecordDayOutlineRsp* r, void* user) { sink(user)->calls.add("wrong kind", r, 0); }
void on_array(const void* records, unsigned count, void* user)
{
    // An array report covers count records of R bytes each, so one label holds count·R bytes:
    // "array 3" at R = 28 holds 84 bytes.
    sink(user)->calls.add("array " + std::to_string(count), records, count * sink(user)->R);
}
// The block is logged as 256 bytes; the status-50 check expects its first byte to be 1 and every
// other byte 0.
void on_no_permission(const void* block, void* user) { sink(user)->calls.add("no permission", block, 256); }

DateTime date_time(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s)
{
    // Value-initialised, so the fields not set here stay zero.
    DateTime t{};
    t.year = static_cast<unsigned short>(year);
    t.month = static_cast<unsigned char>(month);
    t.day = static_cast<unsigned char>(day);
    t.hour = static_cast<unsigned char>(h);
    t.minute = static_cast<unsigned char>(m);
    t.second = static_cast<unsigned char>(s);
    return t;
}

using BinarySearch = BinaryDeviceTest;

}  // namespace

TEST_F(BinarySearch, RecordsOfEveryDeviceSizeComeAtTheAskedSize)
{
    // Per row: the main and sub command expected in the last request, the caller's record size R,
    // whether the reports come as one array, whether the start is asynchronous (an id rather than
    // a result), and a start function that fills its own parameter block.
    struct Row {
        const char* what;
        uint16_t main, sub;
        std::size_t R;
        bool array;
        bool async;
        std::function<unsigned(void* dev, Sink* s)> start;
    };
    const Row rows[] = {
        {"recordings", 111, 101, 28, false, false,
         [](void* dev, Sink* s) {
             WJNetQueryRecordParam p{};
             p.kind = 101;
             p.detail_callback = on_detail;
             // The outline callback of the wrong kind sits beside the detail one. A report through
             // it would be logged as "wrong kind" and fail the labels check.
             p.outline_callback = wrong_outline;
             p.user = s;
             return static_cast<unsigned>(WJNetQueryRecord(dev, &p));
         }},
        {"day outline", 111, 102, 12, false, false,
         [](void* dev, Sink* s) {
             WJNetQueryRecordParamEx p{};
             p.kind = 102;
             p.outline_callback = on_outline;
             p.detail_callback = wrong_detail;
             p.user = s;
             return static_cast<unsigned>(WJNetQueryRecordEx(dev, &p));
         }},
        {"new recordings", 112, 101, 48, false, false,
         [](void* dev, Sink* s) {
             WJNetQueryRecordParamEx p{};
             p.kind = 101;
             p.detail_callback = on_detail;
             p.user = s;
             return static_cast<unsigned>(WJNetNewQueryRecordEx(dev, &p));
         }},
        {"month", 111, 102, 12, false, false,
         [](void* dev, Sink* s) {
             WJNetQueryRecordFileByMonthParam p{};
             p.day_callback = on_outline;
             p.user = s;
             return static_cast<unsigned>(WJNetSyncQueryRecordFileByMonth(dev, &p));
         }},
        {"day kind 1", 111, 101, 28, false, false,
         [](void* dev, Sink* s) {
             WJNetQueryRecordFileByDayParam p{};
             p.answer_kind = 1;
             p.callback.record_callback = on_record;
             p.user = s;
             return static_cast<unsigned>(WJNetSyncQueryRecordFileByDay(dev, &p));
         }},
        {"day kind 2, day option", 112, 106, 48, false, false,
         [](void* dev, Sink* s) {
             WJNetQueryRecordFileByDayParam p{};
             p.answer_kind = 2;
             p.day_kind = 1;
             p.callback.record_callback = on_record;
             p.user = s;
             return static_cast<unsigned>(WJNetSyncQueryRecordFileByDay(dev, &p));
         }},
        {"async recordings", 111, 101, 28, false, true,
         [](void* dev, Sink* s) {
             // static keeps the block alive after this lambda returns, while the asynchronous
             // search's reports are still arriving.
             static WJNetQueryRecordParam p{};
             p.kind = 101;
             p.detail_callback = on_detail;
             p.user = s;
             return WJNetAsyncQueryRecord(dev, &p);
         }},
        {"async outline", 111, 102, 12, false, true,
         [](void* dev, Sink* s) {
             static WJNetQueryRecordParamEx p{};
             p.kind = 102;
             p.outline_callback = on_outline;
             p.user = s;
             return WJNetAsyncQueryRecordEx(dev, &p);
         }},
        {"async month array", 111, 102, 12, true, true,
         [](void* dev, Sink* s) {
             static WJNetQueryRecordFileByMonthParam p{};
             p.array_callback = on_array;
             p.user = s;
             return WJNetAsyncQueryRecordFileByMonth(dev, &p);
         }},
        {"async day kind 1", 111, 101, 28, false, true,
         [](void* dev, Sink* s) {
             static WJNetQueryRecordFileByDayParam p{};
             p.answer_kind = 1;
             p.callback.record_callback = on_record;
             p.user = s;
             return WJNetAsyncQueryRecordFileByDay(dev, &p);
         }},
        {"async day kind 3", 111, 101, 28, true, true,
         [](void* dev, Sink* s) {
             static WJNetQueryRecordFileByDayParam p{};
             p.answer_kind = 3;
             p.callback.array_callback = on_array;
             p.user = s;
             return WJNetAsyncQueryRecordFileByDay(dev, &p);
         }},
        {"async day kind 4", 112, 101, 48, true, true,
         [](void* dev, Sink* s) {
             static WJNetQueryRecordFileByDayParam p{};
             p.answer_kind = 4;
             p.callback.array_callback = on_array;
             p.user = s;
             return WJNetAsyncQueryRecordFileByDay(dev, &p);
         }},
    };
    for (const Row& row : rows) {
        // Shorter, equal and longer device records.
        const uint32_t sizes[3] = {static_cast<uint32_t>(row.R - 4), static_cast<uint32_t>(row.R),
                                   static_cast<uint32_t>(row.R + 12)};
        for (const uint32_t b : sizes) {
            SCOPED_TRACE(std::string(row.what) + ", device records of " + std::to_string(b));
            Sink s;
            s.R = row.R;
            // Scripts one status-0 reply to the row's main command, carrying three device records
            // of size b.
            m_script.set(row.main, {{-1, -1, 0, device_records(b, 3)}});
            const unsigned result = row.start(m_dev.get(), &s);
            // An asynchronous start returns a nonzero id and reports later, so the test waits for
            // one array report, or for three records plus the end. A synchronous start has already
            // reported by the time it returns 1.
            if (row.async) {
                EXPECT_NE(result, 0u);
                ASSERT_TRUE(s.calls.wait(row.array ? 1 : 4));
            } else {
                EXPECT_EQ(result, 1u);
            }
            // Every form sends a 136-byte body; the sub command is what tells forms on the same
            // main command apart.
            EXPECT_EQ(last(row.main).sub, row.sub);
            EXPECT_EQ(last(row.main).body.size(), 136u);
            // The array is cut at multiples of R, so each record must arrive at exactly R bytes
            // whatever b was.
            if (row.array) {
                ASSERT_EQ(s.calls.labels(), std::vector<std::string>{"array 3"});
                const Bytes all = s.calls.at(0);
                for (int r = 0; r < 3; ++r)
                    EXPECT_EQ(Bytes(all.begin() + r * row.R, all.begin() + (r + 1) * row.R),
                              expected_record(b, r, row.R));
            } else {
                ASSERT_EQ(s.calls.labels(), (std::vector<std::string>{"record", "record", "record", "end"}));
                for (int r = 0; r < 3; ++r)
                    EXPECT_EQ(s.calls.at(r), expected_record(b, r, row.R));
            }
        }
    }
    EXPECT_EQ(m_fake->errors(), 0);
}

TEST_F(BinarySearch, QueryBodiesRefusalsAndCallbacksWithoutUserData)
{
    void* dev = m_dev.get();
    // A month: the first mask word at 0; words 2 to 8 only when one is set.
    {
        WJNetQueryRecordFileByMonthParam p{};
        // Channel mask word 0 goes to offset 0 of the body.
        p.channels[0] = 0x5;
        p.record_type = 0x0F;
        p.stream_type = 1;
        p.smart_search = 1;
        // smart_region[17] lands at 132, so the region starts at 64 with four bytes per entry (64
        // + 17·4 = 132).
        p.smart_region[17] = 0xA1A2A3A4;
        p.begin = date_time(2024, 2, 1, 0, 0, 0);
        p.option = 0x01020304;
        m_script.set(111, {{-1, -1, 0, {}}});
        EXPECT_EQ(WJNetSyncQueryRecordFileByMonth(dev, &p), 1);
        Bytes q = last(111).body;
        ASSERT_EQ(q.size(), 136u);
        EXPECT_EQ(le32(&q[0]), 0x5u);
        // The date word holds the year in bits 0 to 15, the month in bits 16 to 23 and the day in
        // bits 24 to 31.
        EXPECT_EQ(le32(&q[4]), 2024u | (2u << 16) | (1u << 24));
        EXPECT_EQ(le32(&q[20]), 0x0Fu);
        // With only word 0 of the mask set, the 32 bytes from 24 to 55 stay zero.
        EXPECT_EQ(Bytes(q.begin() + 24, q.begin() + 56), Bytes(32, 0));
        EXPECT_EQ(q[56], 1);
        EXPECT_EQ(q[57], 1);
        EXPECT_EQ(le32(&q[60]), 0x01020304u);
        EXPECT_EQ(le32(&q[132]), 0xA1A2A3A4u);
        // Setting word 7 writes the other words: word 7 appears at 48 (24 + 6·4), while word 1 at
        // 24 stays 0.
        p.channels[7] = 0x80000000;
        EXPECT_EQ(WJNetSyncQueryRecordFileByMonth(dev, &p), 1);
        q = last(111).body;
        EXPECT_EQ(le32(&q[24]), 0u);
        EXPECT_EQ(le32(&q[48]), 0x80000000u);
    }
    // A day: the channel at 0, the day option at 58 with sub command 106.
    {
        WJNetQueryRecordFileByDayParam p{};
        p.channel = 9;
        p.answer_kind = 1;
        // day_kind is written as a little-endian 16-bit value at 58, so 0x0102 appears as 0x02
        // then 0x01. A nonzero day_kind moves the sub command from 101 to 106.
        p.day_kind = 0x0102;
        m_script.set(111, {{-1, -1, 0, {}}});
        EXPECT_EQ(WJNetSyncQueryRecordFileByDay(dev, &p), 1);
        const Bytes q = last(111).body;
        EXPECT_EQ(last(111).sub, 106);
        EXPECT_EQ(le32(&q[0]), 9u);
        EXPECT_EQ(q[58], 0x02);
        EXPECT_EQ(q[59], 0x01);
    }
    // Answer kinds outside the forms: 0, nothing sent.
    {
        // Counting the messages first lets the last check prove that none of the three refused
        // calls sent anything.
        const std::size_t before = m_fake->messages().size();
        // Kinds 0 and 5 lie outside 1 to 4, so the asynchronous start returns 0 instead of an id.
        for (unsigned kind : {0u, 5u}) {
            WJNetQueryRecordFileByDayParam p{};
            p.answer_kind = kind;
            EXPECT_EQ(WJNetAsyncQueryRecordFileByDay(dev, &p), 0u);
        }
        WJNetQueryRecordFileByDayParam p{};
        // Kind 3 is an array form, which the synchronous call refuses with 0.
        p.answer_kind = 3;
        EXPECT_EQ(WJNetSyncQueryRecordFileByDay(dev, &p), 0);
        EXPECT_EQ(m_fake->messages().size(), before);
    }
    // Status 50: 2 for the synchronous form; the asynchronous one calls the
    // no-permission callback with its block, then hands the answer over.
    {
        Sink s;
        s.R = 28;
        WJNetQueryRecordFileByDayParam p{};
        p.answer_kind = 1;
        p.callback.record_callback = on_record;
        p.no_permission = on_no_permission;
        p.user = &s;
        // With status 50 the synchronous call returns 2 and calls nothing, not even the end
        // report.
        m_script.set(111, {{-1, -1, 50, {}}});
        EXPECT_EQ(WJNetSyncQueryRecordFileByDay(dev, &p), 2);
        EXPECT_EQ(s.calls.size(), 0u);
        // With the same block, the asynchronous call reports the 256-byte block and then the end.
        EXPECT_NE(WJNetAsyncQueryRecordFileByDay(dev, &p), 0u);
        ASSERT_TRUE(s.calls.wait(2));
        EXPECT_EQ(s.calls.labels(), (std::vector<std::string>{"no permission", "end"}));
        Bytes block(256, 0);
        block[0] = 1;
        EXPECT_EQ(s.calls.at(0), block);
    }
    // Without user data the callbacks stay silent; the answer still counts.
    {
        Sink s;
        s.R = 28;
        // user is left null, so nothing is logged even though two records come back and the call
        // returns 1.
        WJNetQueryRecordParam p{};
        p.kind = 101;
        p.detail_callback = on_detail;
        m_script.set(111, {{-1, -1, 0, device_records(28, 2)}});
        EXPECT_EQ(WJNetQueryRecord(dev, &p), 1);
        EXPECT_EQ(s.calls.size(), 0u);
    }
    // A search that never gets its answer is stopped: no callback follows.
    {
        Sink s;
        s.R = 28;
        WJNetQueryRecordFileByDayParam p{};
        p.answer_kind = 3;
        p.callback.array_callback = on_array;
        p.user = &s;
        // An empty script leaves the query unanswered, so the search is still waiting when it is
        // stopped.
        m_script.set(111, {});
        const unsigned id = WJNetAsyncQueryRecordFileByDay(dev, &p);
        ASSERT_NE(id, 0u);
        WJNetAsyncQueryRecordFileStop(dev, id);
        // q has no callbacks, and its stop follows at once whether or not the answer has arrived.
        WJNetQueryRecordParam q{};
        q.kind = 101;
        m_script.set(111, {{-1, -1, 0, {}}});
        const unsigned other = WJNetAsyncQueryRecord(dev, &q);
        WJNetAsyncQueryRecordStop(dev, other);
        // A synchronous set-param round trip on the same connection runs after both stops, giving
        // any late report time to arrive before the count is checked.
        m_script.set(216, {{-1, -1, 0, {}}});
        WJNetSetParamParam settle{};
        EXPECT_EQ(WJNetSetParam(dev, &settle), 1);
        EXPECT_EQ(s.calls.size(), 0u);
    }
    EXPECT_EQ(m_fake->errors(), 0);
}

TEST_F(BinarySearch, V1SearchOverABinaryLoginTakesTheBinaryRequest)
{
    Sink s;
    s.R = 48;
    WJNetQueryRecordFileByDayParam p{};
    p.answer_kind = 2;
    p.callback.record_callback = on_record;
    p.user = &s;
    // 40-byte device records against a caller size of 48, on main command 112, the command the
    // binary day search uses for kind 2.
    m_script.set(112, {{-1, -1, 0, device_records(40, 1)}});
    // The V1 form returns a handle pointer, not an id, and on a binary login it sends the binary
    // request.
    void* search = WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p);
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(s.calls.wait(2));
    EXPECT_EQ(s.calls.labels(), (std::vector<std::string>{"record", "end"}));
    EXPECT_EQ(s.calls.at(0), expected_record(40, 0, 48));
    // The sub command is 101 because day_kind is 0.
    EXPECT_EQ(last(112).sub, 101);
    WJNetAsyncQueryRecordFileStopV1(m_dev.get(), search);

    // A month search that gets no answer, stopped.
    WJNetQueryRecordFileByMonthParam month{};
    month.day_callback = on_outline;
    month.user = &s;
    // No reply is scripted for 111, so the month search is still open when it is stopped.
    m_script.set(111, {});
    search = WJNetAsyncQueryRecordFileByMonthV1(m_dev.get(), &month);
    ASSERT_NE(search, nullptr);
    WJNetAsyncQueryRecordFileStopV1(m_dev.get(), search);
    // Not logged in: no search at all.
    m_dev->Stop(false);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p), nullptr);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByMonthV1(m_dev.get(), &month), nullptr);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByMonthV1(nullptr, &month), nullptr);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByMonthV1(m_dev.get(), nullptr), nullptr);
    // A null handle is passed to the V1 stop; the test only needs it to return.
    WJNetAsyncQueryRecordFileStopV1(m_dev.get(), nullptr);
}

// ----------------------------------------------------- over the HTTP API

namespace {

const char kMonthTarget[] = "/API/Playback/SearchMonth/Get";
const char kDayTarget[] = "/API/Playback/SearchRecord/Search";

// Parses text into a Json::Value and adds a test failure showing the text when it is not valid
// JSON. A value is returned either way, so later comparisons still run.
Json::Value json_of(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

HttpReply reply(unsigned status, const std::string& body)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

class HttpSearch : public HttpDeviceTest {
protected:
    void SetUp() override
    {
        HttpDeviceTest::SetUp();
        // Both targets share one handler: it logs the target and the posted body, then answers
        // with the test's current m_answer, or with 500 and an empty body when none is set.
        for (const char* target : {kMonthTarget, kDayTarget}) {
            const std::string t = target;
            on_session_json(target, [this, t](const Json::Value& body) {
                // The handler runs on the fake device's side while the test thread calls answer()
                // and asked(), so both sides take m_mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_asked.emplace_back(t, body);
                return m_answer ? m_answer(body) : reply(500, "");
            });
        }
    }
    void answer(std::function<HttpReply(const Json::Value&)> fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(fn);
    }
    std::vector<std::pair<std::string, Json::Value>> asked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, so the caller can index it while new requests are
        // being logged.
        return m_asked;
    }
    // Runs a search to its end: waits for n reports, then stops it (which
    // waits for its task, so nothing can follow).
    void run(void* search, Sink& s, std::size_t n)
    {
        ASSERT_NE(search, nullptr);
        // EXPECT rather than ASSERT: the stop still runs when the reports never came.
        EXPECT_TRUE(s.calls.wait(n));
        WJNetAsyncQueryRecordFileStopV1(m_dev.get(), search);
    }

    std::mutex m_mutex;
    // Empty until answer() is called, which gives the 500 reply.
    std::function<HttpReply(const Json::Value&)> m_answer;
    // Each request in arrival order, with its target and parsed JSON body.
    std::vector<std::pair<std::string, Json::Value>> m_asked;
};

WJNetQueryRecordFileByMonthParam month_block(Sink& s, bool array)
{
    WJNetQueryRecordFileByMonthParam p{};
    // With every channel bit set, the posted channel list is [""] rather than channel names.
    for (unsigned& w : p.channels)
        w = 0xFFFFFFFF;
    // stream_type 1 is posted as "Substream", 0 as "Mainstream".
    p.stream_type = 1;
    // Posted month first, as start_date "02/10/2024".
    p.begin = date_time(2024, 2, 10, 0, 0, 0);
    if (array)
        p.array_callback = on_array;
    else
        p.day_callback = on_outline;
    p.no_permission = on_no_permission;
    p.user = &s;
    return p;
}

WJNetQueryRecordFileByDayParam day_block(Sink& s, unsigned kind)
{
    WJNetQueryRecordFileByDayParam p{};
    // Channel 1 is posted as "Yard". Channel 2 has no name here, and a search on it sends no
    // request.
    p.channel = 1;
    p.record_type = 0xFF;
    p.begin = date_time(2024, 3, 5, 1, 2, 3);
    p.end = date_time(2024, 3, 5, 23, 59, 58);
    p.answer_kind = kind;
    // Kinds 1 and 2 report record by record; kinds 3 and 4 report one array.
    if (kind <= 2)
        p.callback.record_callback = on_record;
    else
        p.callback.array_callback = on_array;
    p.no_permission = on_no_permission;
    p.user = &s;
    // Odd kinds read 28-byte records and even kinds 48: kind 3 gives 28, kind 4 gives 48.
    s.R = kind % 2 ? 28 : 48;
    return p;
}

// A day search that the device reads and never answers, once the device
// has its request (null when it did not start). client_io: the io service
// of the search's HTTP client.
void* running_day_search(FakeHttpDevice& http, DevConnection* dev, Sink& s, wj::io_service** client_io = nullptr)
{
    // Shared pointers keep the promise and the flag alive for the handler, which runs after this
    // function returns.
    auto asked = std::make_shared<std::promise<void>>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    http.on(kDayTarget, [asked, first](const wjfake::HttpRequestRecord&) {
        // Only the first request sets the promise; calling set_value twice on a std::promise
        // throws.
        if (first->exchange(false))
            asked->set_value();
        HttpReply r;
        // withhold leaves the request open with no answer, so the search stays in its request
        // until it is stopped.
        r.action = HttpReply::withhold;
        return r;
    });
    const WJNetQueryRecordFileByDayParam p = day_block(s, 1);
    // The search's HTTP client takes the io service after this one.
    auto& pool = wj::io_service_pool::instance();
    // Takes the pool's next io service itself, so the search's client lands on the one that
    // follows.
    wj::io_service& before = pool.get_io_service();
    void* search = WJNetAsyncQueryRecordFileByDayV1(dev, &p);
    if (client_io)
        *client_io = &before == &pool.at(0) ? &pool.at(1) : &pool.at(0);
    // Waits up to kEventLimitMs for the device to see the request; a null search skips the wait.
    if (search && asked->get_future().wait_for(std::chrono::milliseconds(wjkit::kEventLimitMs)) !=
                      std::future_status::ready)
        ADD_FAILURE() << "the device never got the search";
    return search;
}

}  // namespace

TEST_F(HttpSearch, MonthSearchPostsItsJsonAndReportsTheDaysOfTheMonth)
{
    // Days 1, 3 and 29 of a leap February; the answer's days 30 and 31 lie
    // beyond the month.
    std::string has = "[", types = "[";
    // Index j is day j + 1. Indexes 0, 2 and 28 to 30 are marked, that is days 1, 3, 29, 30 and
    // 31.
    for (int j = 0; j < 31; ++j) {
        const bool recorded = j == 0 || j == 2 || j >= 28;
        has += std::string(j ? "," : "") + (recorded ? "1" : "0");
        // Each day's record_type is 0x100 + j, so its low byte equals the day minus 1.
        types += std::string(j ? "," : "") + std::to_string(0x100 + j);
    }
    // Captures has and types by reference; the search ends inside run, before they go out of
    // scope.
    answer([&](const Json::Value&) {
        return reply(200, "{\"data\":{\"is_has_rec\":" + has + "],\"record_type\":" + types + "]}}");
    });
    Sink s;
    s.R = 12;
    WJNetQueryRecordFileByMonthParam p = month_block(s, false);
    // Three day reports plus the end, because days 30 and 31 fall past a 29-day February.
    run(WJNetAsyncQueryRecordFileByMonthV1(m_dev.get(), &p), s, 4);
    EXPECT_EQ(s.calls.labels(), (std::vector<std::string>{"record", "record", "record", "end"}));
    const int days[3] = {1, 3, 29};
    for (int i = 0; i < 3; ++i) {
        const Bytes r = s.calls.at(i);
        // Each 12-byte outline holds size 12, the year 2024 as 0xE8 0x07, month 2, the day, three
        // zero bytes, and last the low byte of that day's record_type (day 29 gives 28).
        EXPECT_EQ(r, (Bytes{12, 0, 0, 0, 0xE8, 0x07, 2, static_cast<uint8_t>(days[i]), 0, 0, 0,
                            static_cast<uint8_t>(days[i] - 1)}));
    }
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].first, kMonthTarget);
    EXPECT_EQ(asked()[0].second, json_of("{\"version\":\"1.0\",\"data\":{\"channel\":[\"\"],\"start_date\":"
                                         "\"02/10/2024\",\"stream_type\":\"Substream\",\"search_type\":\"Record\"}}"));

    // Named channels, the array form.
    Sink a;
    a.R = 12;
    p = month_block(a, true);
    // Only channels 0 and 1 are set, and these are posted by name.
    for (unsigned& w : p.channels)
        w = 0;
    p.channels[0] = 0x3;
    p.stream_type = 0;
    run(WJNetAsyncQueryRecordFileByMonthV1(m_dev.get(), &p), a, 1);
    EXPECT_EQ(a.calls.labels(), std::vector<std::string>{"array 3"});
    // Byte 7 of the second 12-byte record is its day, 3.
    EXPECT_EQ(a.calls.at(0)[12 + 7], 3);
    EXPECT_EQ(asked().back().second["data"]["channel"], json_of("[\"Door\",\"Yard\"]"));
    EXPECT_EQ(asked().back().second["data"]["stream_type"], "Mainstream");
}

TEST_F(HttpSearch, DaySearchAnswersInEveryForm)
{
    // The first non-empty inner array is the answer; a record without its
    // date or time is skipped.
    answer([](const Json::Value&) {
        // The first inner array is empty and is passed over, the second is used, and the third is
        // never read. Of the second array's three entries, the middle one lacks start_time and is
        // dropped, leaving two records.
        return reply(200,
                     "{\"data\":{\"record\":[[],[{\"start_date\":\"03/05/2024\",\"start_time\":\"01:02:03\","
                     "\"end_date\":\"03/05/2024\",\"end_time\":\"02:00:00\",\"record_type\":7,\"size\":4096,"
                     "\"record_id\":11,\"disk_event_id\":12},"
                     "{\"start_date\":\"03/05/2024\",\"end_date\":\"03/05/2024\",\"end_time\":\"03:00:00\"},"
                     "{\"start_date\":\"03/05/2024\",\"start_time\":\"04:00:00\",\"end_date\":\"03/06/2024\","
                     "\"end_time\":\"00:00:01\",\"record_type\":2,\"size\":1,\"record_id\":21,"
                     "\"disk_event_id\":22}],[{\"start_date\":\"01/01/2000\"}]]}}");
    });
    // The first record at 28 bytes: the size; the start as year 2024, month, day, hour, minute,
    // second and a zero byte; the end in the same eight-byte layout; record_type 7 as a 32-bit
    // word; and size 4096 as 00 10 00 00.
    const Bytes first28 = {28, 0, 0, 0, 0xE8, 7, 3, 5, 1, 2, 3, 0, 0xE8, 7, 3, 5, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0x10, 0, 0};
    for (unsigned kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(kind);
        Sink s;
        WJNetQueryRecordFileByDayParam p = day_block(s, kind);
        // Record forms give two records plus the end; array forms give one report.
        run(WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p), s, kind <= 2 ? 3 : 1);
        std::vector<Bytes> records;
        if (kind <= 2) {
            ASSERT_EQ(s.calls.labels(), (std::vector<std::string>{"record", "record", "end"}));
            records = {s.calls.at(0), s.calls.at(1)};
        } else {
            ASSERT_EQ(s.calls.labels(), std::vector<std::string>{"array 2"});
            const Bytes all = s.calls.at(0);
            // The array is cut at R, the size day_block set for this kind.
            records = {Bytes(all.begin(), all.begin() + s.R), Bytes(all.begin() + s.R, all.end())};
        }
        Bytes want = first28;
        want[0] = static_cast<uint8_t>(s.R);
        if (s.R == 48) {
            // The 48-byte forms add record_id 11 at 28 and disk_event_id 12 at 32, then zeros up
            // to 48.
            want.insert(want.end(), {11, 0, 0, 0, 12, 0, 0, 0});
            want.resize(48, 0);
        }
        EXPECT_EQ(records[0], want);
        // The second record starts on day 5 and ends on day 6, because its end_date is 03/06/2024.
        EXPECT_EQ(records[1][7], 5);
        EXPECT_EQ(records[1][15], 6);
        if (s.R == 48)
            EXPECT_EQ(records[1][28], 21);
    }
    // The body: the channel's name, dates and times, the smart region.
    Sink s;
    WJNetQueryRecordFileByDayParam p = day_block(s, 1);
    p.smart_search = 1;
    // 18 region entries, 0 to 17000, expected in the body as a JSON array in the same order.
    for (unsigned i = 0; i < 18; ++i)
        p.smart_region[i] = i * 1000;
    run(WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p), s, 3);
    std::string region = "[";
    for (unsigned i = 0; i < 18; ++i)
        region += std::string(i ? "," : "") + std::to_string(i * 1000);
    EXPECT_EQ(asked().back().first, kDayTarget);
    // stream_mode is "Mainstream" because stream_type is left at 0, and record_type 0xFF is posted
    // as 255.
    EXPECT_EQ(asked().back().second,
              json_of("{\"version\":\"1.0\",\"data\":{\"channel\":[\"Yard\"],\"start_date\":\"03/05/2024\","
                      "\"end_date\":\"03/05/2024\",\"start_time\":\"01:02:03\",\"end_time\":\"23:59:58\","
                      "\"record_type\":255,\"stream_mode\":\"Mainstream\",\"smart_region\":" +
                      region + "]}}"));
}

TEST_F(HttpSearch, EveryFailureEndsWithExactlyOneReport)
{
    // Each row is one answer from the device. report is the single report every form must give;
    // null means the form's own end report, "end" or "array 0".
    const struct Row {
        const char* what;
        unsigned status;
        std::string body;
        bool no_permission_callback;
        bool unnamed_channel;
        const char* report;  // the one report
    } rows[] = {
        {"no permission", 400, "{\"error_code\":\"no_permission\"}", true, false, "no permission"},
        {"no permission, no callback", 400, "{\"error_code\":\"no_permission\"}", false, false, nullptr},
        {"another refusal", 400, "{\"error_code\":\"illegal_param\"}", true, false, nullptr},
        {"server error", 500, "", true, false, nullptr},
        {"not JSON", 200, "nonsense", true, false, nullptr},
        {"no data", 200, "{}", true, false, nullptr},
        {"unequal arrays / empty records", 200,
         "{\"data\":{\"is_has_rec\":[1,0],\"record_type\":[1],\"record\":[[],[]]}}", true, false, nullptr},
        {"a channel without a name", 200, "{}", true, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The lambda holds row by reference, and the row outlives all six searches of this pass.
        answer([&](const Json::Value&) { return reply(row.status, row.body); });
        const std::size_t asked_before = asked().size();
        // The month with its day callback, the month as an array, each day form.
        for (int form = 0; form < 6; ++form) {
            SCOPED_TRACE(form);
            Sink s;
            void* search = nullptr;
            std::string end = "end";
            // Forms 0 and 1 are the month with its day callback and as an array; forms 2 to 5 are
            // day kinds 1 to 4.
            if (form < 2) {
                s.R = 12;
                WJNetQueryRecordFileByMonthParam p = month_block(s, form == 1);
                // Without the no-permission callback, a no-permission refusal ends with the plain
                // end report.
                if (!row.no_permission_callback)
                    p.no_permission = nullptr;
                if (row.unnamed_channel) {
                    for (unsigned& w : p.channels)
                        w = 0;
                    // Only channel 2, which has no name, so the search ends before any request is
                    // sent.
                    p.channels[0] = 0x4;
                }
                if (form == 1)
                    end = "array 0";
                search = WJNetAsyncQueryRecordFileByMonthV1(m_dev.get(), &p);
            } else {
                WJNetQueryRecordFileByDayParam p = day_block(s, static_cast<unsigned>(form - 1));
                if (!row.no_permission_callback)
                    p.no_permission = nullptr;
                if (row.unnamed_channel)
                    p.channel = 2;
                if (form >= 4)
                    end = "array 0";
                search = WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p);
            }
            // Waits for one report only; a second report would fail the labels check that follows.
            run(search, s, 1);
            EXPECT_EQ(s.calls.labels(), std::vector<std::string>{row.report ? row.report : end});
        }
        // One request per form, six per row, and none when the channel has no name.
        EXPECT_EQ(asked().size() - asked_before, row.unnamed_channel ? 0u : 6u);
    }
}

// An answer that never ends, or one just above the fair rate for longer
// than the whole bound of a blocking request: the search ends with its one
// report of no records, within the limits.
TEST_F(HttpSearch, AnAnswerThatNeverEndsEndsWithOneReport)
{
    wjnet_test::blocking_request_limits();
    // The unending replies are built from this body. A complete answer would give one record, yet
    // only "end" is expected.
    const std::vector<wjnet_test::UnendingReply> rows = wjnet_test::blocking_unending_replies(
        "{\"data\":{\"record\":[[{\"start_date\":\"03/05/2024\",\"start_time\":"
        "\"01:02:03\",\"end_date\":\"03/05/2024\",\"end_time\":\"02:00:00\"}]]}}");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const HttpReply endless = r.reply;
        answer([endless](const Json::Value&) { return endless; });
        Sink s;
        WJNetQueryRecordFileByDayParam p = day_block(s, 1);
        // Resets the peak so the check below measures this search alone.
        wj::http_pipe_buffer_peak_reset();
        run(WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p), s, 1);
        EXPECT_EQ(s.calls.labels(), std::vector<std::string>{"end"});
        // The pipe never held more than one header limit plus one read block.
        EXPECT_LE(wj::http_pipe_buffer_peak(), wj::kHeaderLimit + wj::kReadBlock);
    }
}

namespace {

// A report that stops its own search from inside the callback.
struct SelfStop {
    Sink sink;
    void* connection = nullptr;
    // The final report can run before the start call returns the handle, so the callback gets the
    // handle through this promise. known.get() blocks until the test sets it.
    std::promise<void*> handle;
    std::shared_future<void*> known = handle.get_future().share();
    // Set before "stopped" is logged, so once the wait sees the log the flag is already true.
    std::atomic<bool> stopped{false};
};

void stop_from_callback(const void* record, void* user)
{
    auto* s = static_cast<SelfStop*>(user);
    // Record reports pass through; only the final null report stops the search.
    if (record)
        return;
    WJNetAsyncQueryRecordFileStopV1(s->connection, s->known.get());
    s->stopped = true;
    s->sink.calls.add("stopped", nullptr, 0);
}

}  // namespace

TEST_F(HttpSearch, StoppedFromItsFinalReportAfterItAndWhileItRuns)
{
    // An empty inner list means no records, so the final report is the only one.
    answer([](const Json::Value&) { return reply(200, "{\"data\":{\"record\":[[]]}}"); });
    // From inside the final report: the stop returns there; the handle is
    // freed once the search has ended (the leak check would see it otherwise).
    for (int i = 0; i < 3; ++i) {
        SelfStop s;
        s.connection = m_dev.get();
        WJNetQueryRecordFileByDayParam p = day_block(s.sink, 1);
        p.callback.record_callback = stop_from_callback;
        p.user = &s;
        void* search = WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p);
        ASSERT_NE(search, nullptr);
        // Handed over once start has returned; until then the callback blocks on known.get().
        s.handle.set_value(search);
        ASSERT_TRUE(s.sink.calls.wait(1));
        EXPECT_TRUE(s.stopped.load());
        // stop_from_callback logs only "stopped", so the plain end report never shows.
        EXPECT_EQ(s.sink.calls.labels(), std::vector<std::string>{"stopped"});
    }
    // After the final report, from the caller's thread.
    Sink after;
    WJNetQueryRecordFileByDayParam p = day_block(after, 3);
    run(WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p), after, 1);
    // The array kind with no records reports "array 0", and run then stops the search that has
    // already ended.
    EXPECT_EQ(after.calls.labels(), std::vector<std::string>{"array 0"});
    // While the request runs: the request ends, nothing is reported.
    Sink running;
    void* search = running_day_search(m_http, m_dev.get(), running);
    ASSERT_NE(search, nullptr);
    // Stopped while the device withholds its answer: no report of any kind follows.
    WJNetAsyncQueryRecordFileStopV1(m_dev.get(), search);
    EXPECT_EQ(running.calls.size(), 0u);
}

TEST_F(HttpSearch, NoSearchWithoutLoginOrWithAnUnknownForm)
{
    Sink s;
    WJNetQueryRecordFileByDayParam p = day_block(s, 1);
    // Kind 5 is outside 1 to 4, so the start returns null.
    p.answer_kind = 5;
    EXPECT_EQ(WJNetAsyncQueryRecordFileByDayV1(m_dev.get(), &p), nullptr);
    p.answer_kind = 1;
    // This connection was never logged in, so both V1 starts return null.
    DevConnection idle;
    EXPECT_EQ(WJNetAsyncQueryRecordFileByDayV1(&idle, &p), nullptr);
    WJNetQueryRecordFileByMonthParam m = month_block(s, false);
    EXPECT_EQ(WJNetAsyncQueryRecordFileByMonthV1(&idle, &m), nullptr);
    // No request reached the device and no callback ran.
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(s.calls.size(), 0u);
}

TEST_F(HttpSearch, StoppedOnItsClientsIoThreadWhileItsRequestRuns)
{
    // A stop made on an io thread (from a device's callback) while the
    // search's request runs on that very thread: the stop must not wait
    // for the search's task, which needs the thread to end its request.
    Sink running;
    // Set by running_day_search to the io service the search's client runs on.
    wj::io_service* client_io = nullptr;
    void* search = running_day_search(m_http, m_dev.get(), running, &client_io);
    ASSERT_NE(search, nullptr);
    std::promise<void> stopped;
    // Runs the stop on the same io service as the withheld request.
    client_io->post([&] {
        WJNetAsyncQueryRecordFileStopV1(m_dev.get(), search);
        stopped.set_value();
    });
    // Waits, within the bound bounded sets, for the posted stop to finish.
    wjnet_test::bounded([&] {
        stopped.get_future().wait();
        return 0;
    });
    // The handle is freed on a worker once the task has ended (the leak
    // check would see it otherwise); nothing was reported.
    EXPECT_EQ(running.calls.size(), 0u);
}

// A device reached by its ID over HTTPS: the search's client holds the
// device's key against the pin under the ID, as the device's other HTTP
// clients do, never under the loopback address and port it connects to.
class HttpsSearchById : public NetStartedTest {};

TEST_F(HttpsSearchById, TheSearchPinsTheKeyUnderTheId)
{
    FakeHttpDevice::Options o;
    o.tls = true;
    FakeHttpDevice web(o);
    ASSERT_TRUE(web.ok());
    auto refused = std::make_shared<std::atomic<int>>(0);
    // Only day 1 has a recording, so the array report holds one record.
    std::string has = "[1", types = "[1";
    for (int j = 1; j < 31; ++j) {
        has += ",0";
        types += ",0";
    }
    web.on(kMonthTarget, wjfake::fake_json_endpoint(
                             "sid=7", "tok7",
                             [&](const Json::Value&) {
                                 return reply(200, "{\"data\":{\"is_has_rec\":" + has + "],\"record_type\":" +
                                                       types + "]}}");
                             },
                             refused));
    // Logs in over https to the fake device's port under the ID DEVID42.
    auto dev = wjnet_test::logged_in_by_id(web.port(), "https", "DEVID42");

    Sink s;
    s.R = 12;
    WJNetQueryRecordFileByMonthParam p = month_block(s, true);
    void* search = WJNetAsyncQueryRecordFileByMonthV1(dev.get(), &p);
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(s.calls.wait(1));
    WJNetAsyncQueryRecordFileStopV1(dev.get(), search);
    EXPECT_EQ(s.calls.labels(), std::vector<std::string>{"array 1"});
    // The TLS endpoint refused none of the search's requests.
    EXPECT_EQ(refused->load(), 0);
    // Writes the pins out so the file can be read.
    wj::tls_pins::flush();
    const std::string pins = wjnet_test::read_file(pin_file());
    EXPECT_NE(pins.find("id:DEVID42\t"), std::string::npos) << pins;
    EXPECT_EQ(pins.find("addr:127.0.0.1:"), std::string::npos) << pins;
    web.stop();
}
