// The decoders of the binary connection's request replies and the bodies
// of its request messages, as tables of device replies and request records.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "WJNet.h"
#include "HttpAPI/Net/src/message/media_reply.h"
#include "HttpAPI/Net/src/message/media_request.h"

using namespace WJNetNS;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes v little-endian at byte offset at, growing the buffer when it is too short; put32(b, 0,
// 100) on an empty b leaves {100, 0, 0, 0}.
void put32(Bytes& b, std::size_t at, uint32_t v)
{
    // Only a short buffer grows, so a word put over existing bytes keeps the length; the cases
    // that overwrite a size word rely on this.
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads a little-endian word; the top byte is widened to uint32_t before its shift so a value of
// 0x80 or more is not shifted into the sign of an int.
uint32_t get32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}
// Appends a word at the current end of the buffer.
void add32(Bytes& b, uint32_t v) { put32(b, b.size(), v); }

// count records of size b, byte i of record r = r * 16 + i (size word first).
Bytes records(uint32_t b, std::size_t count, std::size_t tail = 0)
{
    Bytes out;
    for (std::size_t r = 0; r < count; ++r) {
        // Byte i of record r is r * 16 + i cut to 8 bits, so each output byte can be traced back
        // to its source record and position.
        Bytes rec(b);
        for (std::size_t i = 0; i < b; ++i)
            rec[i] = static_cast<uint8_t>(r * 16 + i);
        // A record under 4 bytes has no room for the size word and keeps only the pattern bytes.
        if (b >= 4)
            put32(rec, 0, b);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    // The tail holds no whole record; records(12, 2, 5) gives 24 record bytes and then 5 bytes of
    // 0xEE.
    out.resize(out.size() + tail, 0xEE);
    return out;
}

}  // namespace

// split_records hands each record to the callback as a pointer to R bytes, then passes a null
// pointer once as the end mark; each case checks the count before the mark and that every record's
// size word now reads R.
TEST(MediaReply, SplitRecordsPadsSizesAndEndsWithMark)
{
    struct Case {
        const char* name;
        Bytes data;
        std::size_t R;
        std::size_t want;  // records before the end mark
    };
    Bytes tiny(9, 0);
    // A size word of 3 splits the 9 bytes into three records, each shorter than a size word but
    // still handed out at R = 12.
    tiny[0] = 3;  // a record size below a size word
    // A size word of 0 must give no record rather than loop or divide by zero.
    Bytes zero(16, 0);
    Bytes larger = records(100, 1);
    // The first word claims 100 bytes but only 50 remain, so no record is handed out.
    larger.resize(50);
    // A record longer than R is cut: records(60, 2) at R = 48 yields two 48-byte records whose
    // size word reads 48.
    const Case cases[] = {
        {"short records padded", records(20, 3), 28, 3},
        {"exact size", records(28, 2), 28, 2},
        {"longer records cut to their size word", records(60, 2), 48, 2},
        {"trailing bytes of no whole record", records(12, 2, 5), 12, 2},
        {"empty", {}, 28, 0},
        {"size 0 never divides", zero, 28, 0},
        {"sizes of 1 to 3 stay inside the record", tiny, 12, 3},
        {"record larger than the data", larger, 28, 0},
        {"two bytes only", Bytes(2, 1), 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> got;
        int marks = 0;
        split_records(c.data.data(), c.data.size(), c.R, [&](const void* r) {
            if (!r) {
                ++marks;
                return;
            }
            // A record that arrives after the end mark fails here.
            ASSERT_EQ(marks, 0);
            // Copies R bytes, so the pointer must reach R readable bytes even when the source
            // record was shorter.
            got.emplace_back(static_cast<const uint8_t*>(r), static_cast<const uint8_t*>(r) + c.R);
        });
        EXPECT_EQ(marks, 1);
        ASSERT_EQ(got.size(), c.want);
        for (const Bytes& r : got)
            EXPECT_EQ(get32(r.data()), c.R);
    }
    // A 20-byte record keeps its bytes and gets 8 zero bytes.
    const Bytes d = records(20, 1);
    // For records(20, 1) the 16 pattern bytes after the size word are copied and bytes 20 to 27
    // are zero.
    split_records(d.data(), d.size(), 28, [&](const void* r) {
        if (!r)
            return;
        const uint8_t* p = static_cast<const uint8_t*>(r);
        EXPECT_EQ(0, std::memcmp(p + 4, d.data() + 4, 16));
        for (int i = 20; i < 28; ++i)
            EXPECT_EQ(p[i], 0);
    });
}

// normalised_array calls its callback exactly once, with a pointer to n records laid out every R
// bytes, or with a null pointer and 0 when there is none.
TEST(MediaReply, ArraysComeAtTheAskedStride)
{
    struct Case {
        Bytes data;
        std::size_t R;
        unsigned count;
    };
    // Zero bytes give a size word of 0, and big claims 100 bytes in a 40-byte buffer; both must
    // give no records.
    Bytes zero(24, 0);
    Bytes big;
    put32(big, 0, 100);
    big.resize(40);
    // records(36, 3) at 48 gives three 36-byte records padded to 48, records(64, 1) at 48 is cut
    // to 48, and Bytes(3, 9) is shorter than a size word.
    const Case cases[] = {
        {records(12, 3), 12, 3},     {records(12, 3, 7), 12, 3},  // a tail shorter than a record is left out
        {records(20, 2), 28, 2},     {records(40, 2), 28, 2},     // padded and cut to 28
        {records(36, 3), 48, 3},     {records(64, 1), 48, 1},     {records(8, 2), 12, 2},
        {{}, 28, 0},                 {zero, 28, 0},               {big, 28, 0},
        {Bytes(3, 9), 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data.size()) + " bytes at " + std::to_string(c.R));
        int calls = 0;
        normalised_array(c.data.data(), c.data.size(), c.R, [&](const void* p, unsigned n) {
            ++calls;
            EXPECT_EQ(n, c.count);
            ASSERT_EQ(p == nullptr, c.count == 0);
            const uint8_t* out = static_cast<const uint8_t*>(p);
            // The source record size b is the data's first word, and source record r starts at r *
            // b.
            const std::size_t b = n ? get32(c.data.data()) : 0;
            for (unsigned r = 0; r < n; ++r) {
                const uint8_t* rec = out + r * c.R;
                EXPECT_EQ(get32(rec), c.R);
                // For records(40, 2) at R = 28, byte 5 of record 1 is data[45] = 21; for
                // records(20, 2) at R = 28, bytes 20 to 27 are 0.
                for (std::size_t i = 4; i < c.R; ++i)
                    EXPECT_EQ(rec[i], i < b ? c.data[r * b + i] : 0) << "record " << r << " byte " << i;
            }
        });
        // The callback runs once even when no record is found.
        EXPECT_EQ(calls, 1);
    }
}

namespace {

// {u32 d, block of n bytes, [u32 e, entries {u32 s, element of m bytes + pad}]}.
Bytes param_reply(uint32_t n, std::vector<std::pair<uint32_t, uint32_t>> entries, bool list)
{
    // Four bytes are held for the total d, which is filled in last.
    Bytes b(4);
    Bytes block(n, 0x11);
    // The block carries its own length n in its first word; its other bytes are 0x11.
    put32(block, 0, n);
    b.insert(b.end(), block.begin(), block.end());
    if (list) {
        Bytes l;
        for (auto [s, m] : entries) {
            add32(l, s);
            Bytes e(s, 0x22);
            // An entry under 4 bytes cannot hold the element's size word m.
            if (s >= 4)
                put32(e, 0, m);
            l.insert(l.end(), e.begin(), e.end());
        }
        // The list length covers every entry together with its size word; {{12, 12}, {16, 8}}
        // gives 4 + 12 + 4 + 16 = 36.
        add32(b, static_cast<uint32_t>(l.size()));
        b.insert(b.end(), l.begin(), l.end());
    }
    // d counts every byte after itself; param_reply(16, {}, false) is 20 bytes with d = 16.
    put32(b, 0, static_cast<uint32_t>(b.size() - 4));
    return b;
}

}  // namespace

// parse_param_reply is asked for a 32-byte block and 20-byte elements; it hands out the block and
// each element through separate callbacks and returns false on any size that does not fit.
TEST(MediaReply, ParamReplyTable)
{
    struct Case {
        const char* name;
        Bytes body;
        bool ok;
        std::size_t elements;
    };
    Bytes wrong_d = param_reply(16, {}, false);
    // A total of 99 against a 16-byte body.
    put32(wrong_d, 0, 99);
    Bytes block_past_end = param_reply(16, {}, false);
    // Offset 4 is the block's size word, here claiming 400 bytes.
    put32(block_past_end, 4, 400);
    Bytes list_past_end = param_reply(16, {{8, 8}}, true);
    // Offset 20 is the list length word, after the 4-byte total and the 16-byte block.
    put32(list_past_end, 20, 999);
    Bytes zero_d = param_reply(16, {}, false);
    put32(zero_d, 0, 0);
    // In "element larger than its entry" an 8-byte entry claims a 12-byte element; in "block and
    // two elements" an 8-byte block is padded to 32 and elements of 12 and 16 bytes come out at
    // 20.
    const Case cases[] = {
        {"block only", param_reply(16, {}, false), true, 0},
        {"block and two elements", param_reply(8, {{12, 12}, {16, 8}}, true), true, 2},
        {"empty", {}, false, 0},
        {"four bytes", Bytes{0, 0, 0, 0}, false, 0},
        {"total differs", wrong_d, false, 0},
        {"total of 0", zero_d, false, 0},
        {"block past the body", block_past_end, false, 0},
        {"list past the body", list_past_end, false, 0},
        {"element larger than its entry", param_reply(8, {{8, 12}}, true), false, 0},
        {"entry of 0 bytes", param_reply(8, {{0, 0}}, true), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> blocks, elements;
        const bool ok = parse_param_reply(
            c.body.data(), c.body.size(), 32, 20, false,
            [&](const void* b, uint32_t size) {
                EXPECT_EQ(size, 32u);
                blocks.emplace_back(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + size);
            },
            [&](const void* e) {
                elements.emplace_back(static_cast<const uint8_t*>(e), static_cast<const uint8_t*>(e) + 20);
            });
        EXPECT_EQ(ok, c.ok);
        if (!c.ok)
            continue;
        ASSERT_EQ(blocks.size(), 1u);
        // The block handed out carries the caller's 32, and byte 31 lies past both the 8- and the
        // 16-byte source blocks, so it must be zero.
        EXPECT_EQ(get32(blocks[0].data()), 32u);  // the caller's size
        EXPECT_EQ(blocks[0][31], 0);              // zero-padded
        ASSERT_EQ(elements.size(), c.elements);
        for (const Bytes& e : elements)
            EXPECT_EQ(get32(e.data()), 20u);
    }
    // Request code 524 keeps the device's size word.
    const Bytes b = param_reply(8, {}, false);
    // With the flag set the block keeps the device's size word of 8; the element callback may be
    // null because this body has no list.
    parse_param_reply(b.data(), b.size(), 32, 0, true,
                      [](const void* p, uint32_t) { EXPECT_EQ(get32(p), 8u); }, nullptr);
}

// parse_temporary_reply is called here with a 16-byte block size and 16-byte elements.
TEST(MediaReply, TemporaryReplyTable)
{
    // Without a destination: c divides the body; records follow the block.
    Bytes body = records(12, 3);
    // Three 12-byte records in 36 bytes: the first word c = 12 divides 36, the first record
    // becomes the block and the other two the elements, each padded to 16.
    std::vector<Bytes> blocks, elements;
    EXPECT_TRUE(parse_temporary_reply(
        body.data(), body.size(), nullptr, 0, 16, 16,
        [&](const void* b) { blocks.emplace_back(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + 16); },
        [&](const void* e) {
            elements.emplace_back(static_cast<const uint8_t*>(e), static_cast<const uint8_t*>(e) + 16);
        }));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_EQ(get32(blocks[0].data()), 16u);

    // With a destination: block after the length word, the rest behind the
    // capacity word, never more than the capacity allows.
    Bytes reply;
    // A length word of 8, then an 8-byte block whose own size word is 8, then ten bytes 0x40 to
    // 0x49.
    add32(reply, 8);
    Bytes block(8, 0x33);
    put32(block, 0, 8);
    reply.insert(reply.end(), block.begin(), block.end());
    for (int i = 0; i < 10; ++i)
        reply.push_back(static_cast<uint8_t>(0x40 + i));
    // 16 bytes for the block, a 4-byte capacity word at offset 16 and 6 bytes of room, all preset
    // to 0xFF so untouched bytes show.
    Bytes dest(16 + 4 + 6, 0xFF);
    put32(dest, 16, 4);  // capacity 4
    // With a destination no callbacks are needed; only 4 of the 10 trailing bytes fit the capacity
    // and they land at offsets 20 to 23.
    EXPECT_TRUE(parse_temporary_reply(reply.data(), reply.size(), dest.data(), dest.size(), 16, 0, nullptr, nullptr));
    // The block's size word reads 16 instead of the device's 8.
    EXPECT_EQ(get32(dest.data()), 16u);
    EXPECT_EQ(dest[20], 0x40);
    EXPECT_EQ(dest[23], 0x43);
    EXPECT_EQ(dest[24], 0xFF);  // beyond the capacity: untouched

    struct Bad {
        const char* name;
        Bytes body;
        bool with_dest;
    };
    Bytes c_too_big;
    // A length of 100 while the block size is 16, with a destination.
    add32(c_too_big, 100);
    c_too_big.resize(104);
    Bytes c_zero(8, 0);
    Bytes record_past_end = records(12, 1);
    // A 12-byte record followed by a lone word of 50.
    add32(record_past_end, 50);
    const Bad bad[] = {{"c above the parameter size", c_too_big, true},
                       {"c of 0", c_zero, true},
                       {"c does not divide", records(12, 1, 5), false},
                       {"record past the body", record_past_end, false},
                       {"three bytes", Bytes(3, 1), false}};
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        // A zeroed 64-byte destination, passed only in the cases marked with_dest.
        Bytes d(64, 0);
        EXPECT_FALSE(parse_temporary_reply(c.body.data(), c.body.size(), c.with_dest ? d.data() : nullptr, d.size(),
                                           16, 16, [](const void*) {}, [](const void*) {}));
    }
    // An empty body with no destination and no callbacks is accepted.
    EXPECT_TRUE(parse_temporary_reply(nullptr, 0, nullptr, 0, 16, 16, nullptr, nullptr));
}

TEST(MediaReply, RemoteTestChunksTable)
{
    // Builds a leading zero word, an 8-byte section starting with its own length, a zero total,
    // then per chunk its capacity c and c bytes whose first word L is 4 plus the text length.
    const auto chunked = [](std::vector<std::pair<uint32_t, std::string>> chunks) {
        Bytes b(4);
        add32(b, 8);  // section of 8 bytes with its own length
        add32(b, 0);
        add32(b, 0);  // total
        for (auto& [c, text] : chunks) {
            add32(b, c);
            Bytes rec(c, 0);
            put32(rec, 0, static_cast<uint32_t>(4 + text.size()));
            // The text is cut to the c - 4 bytes behind L, so L can claim more than the chunk
            // holds.
            std::memcpy(rec.data() + 4, text.data(), std::min<std::size_t>(text.size(), c > 4 ? c - 4 : 0));
            b.insert(b.end(), rec.begin(), rec.end());
        }
        return b;
    };
    Bytes out;
    Bytes two = chunked({{12, "abcd"}, {16, "xyz"}});
    ASSERT_TRUE(join_remote_test_chunks(two.data(), two.size(), out));
    // Each chunk contributes its first L bytes, 8 for "abcd" and 7 for "xyz", joined to 15 bytes
    // with each text 4 bytes behind its L word.
    ASSERT_EQ(out.size(), 8u + 7u);
    EXPECT_EQ(0, std::memcmp(out.data() + 4, "abcd", 4));
    EXPECT_EQ(0, std::memcmp(out.data() + 12, "xyz", 3));

    Bytes over = chunked({{8, "abcdefgh"}});  // L = 12 above the chunk's 8
    EXPECT_FALSE(join_remote_test_chunks(over.data(), over.size(), out));
    // A refused join leaves out empty.
    EXPECT_TRUE(out.empty());
    Bytes cut = chunked({{12, "abcd"}});
    // Dropping 3 bytes leaves the last chunk short of its capacity.
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(join_remote_test_chunks(cut.data(), cut.size(), out));
    Bytes section = chunked({});
    // The section length word now claims 1000 bytes.
    put32(section, 4, 1000);
    EXPECT_FALSE(join_remote_test_chunks(section.data(), section.size(), out));
}

// build_media_request fills the sub command, body and time-out of r from a request record and its
// task type.
TEST(MediaRequest, BodiesAndTimeOutsByType)
{
    // Set parameters: total, block, list bytes, elements with their sizes.
    Bytes block(8, 0);
    put32(block, 0, 8);
    // Two 12-byte elements laid end to end, each starting with its size word.
    Bytes list(24, 0);
    put32(list, 0, 12);
    put32(list, 12, 12);
    WJNetSetParamParam set{};
    set.sub_cmd = 77;
    set.block = block.data();
    set.list = list.data();
    set.count = 2;
    media_request r;
    ASSERT_TRUE(build_media_request(&set, task_set_param, 0, r));
    EXPECT_EQ(r.sub_cmd, 77);
    // A 4-byte total, the 8-byte block, a 4-byte list length, and each 12-byte element behind a
    // 4-byte size word.
    ASSERT_EQ(r.body.size(), 4u + 8u + 4u + 2u * 16u);
    EXPECT_EQ(get32(r.body.data()), r.body.size() - 4);
    // Offset 12 is the list length 2 * 16 = 32, offset 16 the first element's size word.
    EXPECT_EQ(get32(&r.body[12]), 32u);
    EXPECT_EQ(get32(&r.body[16]), 12u);
    EXPECT_EQ(r.timeout_ms, 25000u);

    // A record that claims a size beyond any message is refused.
    Bytes huge(8, 0);
    // A record claiming 0xFFFFFFF0 bytes.
    put32(huge, 0, 0xFFFFFFF0u);
    WJNetQueryParamParam q{};
    q.request = huge.data();
    EXPECT_FALSE(build_media_request(&q, task_query_param, 0, r));
    // Its own size first, then the record.
    q.request = block.data();
    // For this type the time-out is taken from the record.
    q.timeout_ms = 1234;
    ASSERT_TRUE(build_media_request(&q, task_query_param, 0, r));
    EXPECT_EQ(r.body.size(), 12u);
    EXPECT_EQ(get32(r.body.data()), 8u);
    EXPECT_EQ(r.timeout_ms, 1234u);

    // Day search: query block from the record; day kind selects 106.
    WJNetQueryRecordFileByDayParam day{};
    day.channel = 5;
    day.record_type = 0xABCD;
    day.stream_type = 1;
    day.smart_search = 1;
    day.smart_region[17] = 0x77;
    day.begin.year = 2024;
    day.option = 0x11223344;
    // Fixed offsets: channel at 0, the year's low byte at 4, record type at 20, stream type at 56,
    // smart search at 57, option at 60; the region byte set at index 17 reads as the word at 132.
    ASSERT_TRUE(build_media_request(&day, task_file_by_day, 0, r));
    EXPECT_EQ(r.sub_cmd, 101);
    ASSERT_EQ(r.body.size(), 136u);
    EXPECT_EQ(get32(&r.body[0]), 5u);
    EXPECT_EQ(r.body[4], 2024 & 0xFF);
    EXPECT_EQ(get32(&r.body[20]), 0xABCDu);
    EXPECT_EQ(r.body[56], 1);
    EXPECT_EQ(r.body[57], 1);
    EXPECT_EQ(get32(&r.body[60]), 0x11223344u);
    EXPECT_EQ(get32(&r.body[132]), 0x77u);
    day.day_kind = 1;
    // The asynchronous search has a time-out of 0.
    ASSERT_TRUE(build_media_request(&day, task_async_file_by_day, 0, r));
    EXPECT_EQ(r.sub_cmd, 106);
    EXPECT_EQ(r.timeout_ms, 0u);

    // Month search: mask words 2 to 8 only when one is set.
    WJNetQueryRecordFileByMonthParam month{};
    month.channels[0] = 1;
    // With only channels[0] set the word at 24 stays 0; after setting channels[7] its value
    // appears at 48.
    ASSERT_TRUE(build_media_request(&month, task_file_by_month, 0, r));
    EXPECT_EQ(r.sub_cmd, 102);
    EXPECT_EQ(get32(&r.body[24]), 0u);
    month.channels[7] = 0x80;
    ASSERT_TRUE(build_media_request(&month, task_file_by_month, 0, r));
    EXPECT_EQ(get32(&r.body[48]), 0x80u);

    // Fixed time-outs of temporary and JSON queries.
    WJNetQueryTemporaryParamParam t{};
    ASSERT_TRUE(build_media_request(&t, task_query_temporary, 0, r));
    EXPECT_EQ(r.timeout_ms, 30000u);
    WJNetParamJsonParam j{};
    ASSERT_TRUE(build_media_request(&j, task_query_json, 0, r));
    EXPECT_EQ(r.timeout_ms, 30000u);
    ASSERT_TRUE(build_media_request(&j, task_set_json, 0, r));
    EXPECT_EQ(r.timeout_ms, 25000u);
    // Remote test 723: own length first; other tests: the data as it is.
    Bytes data(10, 0);
    put32(data, 0, 6);
    WJNetRemoteTestParam rt{};
    rt.type = 723;
    rt.data = data.data();
    rt.length = 10;
    // Type 723 becomes the sub command with a 10-byte body; type 309 gives sub command 0 and the
    // same 10 bytes.
    ASSERT_TRUE(build_media_request(&rt, task_remote_test, 0, r));
    EXPECT_EQ(r.sub_cmd, 723);
    EXPECT_EQ(r.body.size(), 10u);
    rt.type = 309;
    ASSERT_TRUE(build_media_request(&rt, task_remote_test, 0, r));
    EXPECT_EQ(r.sub_cmd, 0);
    EXPECT_EQ(r.body.size(), 10u);
    // PTZ without a record: no body; the extra value as sub command.
    ASSERT_TRUE(build_media_request(nullptr, task_ptz, 9, r));
    EXPECT_EQ(r.sub_cmd, 9);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(build_media_request(nullptr, task_query_param, 0, r));
}

// How each request type is answered, from its kind: by reply, by request
// id, or once sent; no kind for a type outside the table.
TEST(MediaRequest, EveryTypeHasItsKind)
{
    using form = media_request_kind::answer_form;
    const std::set<uint32_t> by_id = {task_remote_test,        task_picture,          task_async_query_record,
                                      task_async_query_record_ex, task_async_query_json, task_async_set_json,
                                      task_async_file_by_month, task_async_file_by_day};
    // Every value from task_ptz to task_async_file_by_day must have a kind with both an encoder
    // and a decoder; only task_simple_cmd is once_sent.
    for (uint32_t t = task_ptz; t <= task_async_file_by_day; ++t) {
        const auto type = static_cast<timeout_task_type>(t);
        const media_request_kind* kind = media_request_kind_of(type);
        ASSERT_NE(kind, nullptr) << t;
        const form want = t == task_simple_cmd    ? media_request_kind::once_sent
                          : by_id.count(t) != 0 ? media_request_kind::by_request_id
                                                : media_request_kind::by_reply;
        EXPECT_EQ(kind->answer, want) << t;
        // task_is_async must agree with the by_request_id form for every type.
        EXPECT_EQ(task_is_async(type), want == media_request_kind::by_request_id) << t;
        ASSERT_NE(kind->encode, nullptr) << t;
        ASSERT_NE(kind->decode, nullptr) << t;
    }
    // A value outside the table has no kind, builds nothing and is not asynchronous.
    for (uint32_t t : {0u, 24u, 0xFFFFFFFFu}) {
        EXPECT_EQ(media_request_kind_of(static_cast<timeout_task_type>(t)), nullptr) << t;
        media_request r;
        // A non-null record, so the refusal comes from the type alone.
        int dummy = 0;
        EXPECT_FALSE(build_media_request(&dummy, static_cast<timeout_task_type>(t), 0, r)) << t;
        EXPECT_FALSE(task_is_async(static_cast<timeout_task_type>(t))) << t;
    }
}
