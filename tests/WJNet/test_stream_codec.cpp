// The bytes of the media stream protocol: a whole protected message against
// an independently computed vector, the unpacker's length checks (a table of
// heads, reads split and joined, tampered and malformed messages), the JSON
// rules, the preamble tags, the time texts of recorded media (the one UTC
// conversion of microseconds among them) and the status texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <json/json.h>

#include "FakeMediaStream.h"
#include "srp6/aes256_gcm.h"
#include "HttpAPI/Net/src/stream/message_codec.h"
#include "HttpAPI/Net/src/stream/record_time.h"
#include "HttpAPI/Net/src/stream/stream_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into one byte with std::stoi in base 16. The loop needs i + 1 <
// size, so a trailing odd digit is dropped rather than read.
Bytes hex(const std::string& s)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The key both sides use, with byte i equal to i. Its 32-byte length is the only one
// AnyKeyButThirtyTwoBytesFailsBothWays lets pack and unpack accept.
Bytes key_00_1f()
{
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    return key;
}

// Scope guard for the cipher's IV. The constructor pins it to bytes 0..11 so sealed output is
// repeatable and can be compared with a fixed vector. The destructor calls the setter again with
// nullptr. The guard must outlive every pack_message call whose output is compared.
class TestIv {
public:
    TestIv()
    {
        unsigned char iv[12];
        for (int i = 0; i < 12; ++i)
            iv[i] = static_cast<unsigned char>(i);
        aes256_gcm_set_test_iv(iv);
    }
    ~TestIv() { aes256_gcm_set_test_iv(nullptr); }
};

void set_key(wj::stream_session_info& info, const Bytes& key) { info.key = key; }

// Copies the readable span without consuming it, so the same buffer can still be handed to the
// unpacker afterwards.
Bytes contents(const wj::buffer& b) { return Bytes(b.read_ptr(), b.read_ptr() + b.readable()); }

// ASSERT_EQ inside a void helper returns only from feed. A failed append is recorded, but the
// calling test goes on.
void feed(wj::buffer& b, const Bytes& bytes) { ASSERT_EQ(b.append(bytes.data(), bytes.size()), 0); }

// A 48-byte frame: "WJFm", 'I', codec 2, number 1, 8 payload bytes 0..7.
Bytes vector_frame()
{
    // Layout by offset: magic at 0..3, type at 4, codec at 5, number at 8, payload length at 12
    // (its low byte), two 8-byte time fields at 16 and 24, bytes 32..39 left zero, payload from
    // 40. A 40-byte head plus the 8 payload bytes gives 48.
    Bytes f(48, 0);
    std::memcpy(f.data(), "WJFm", 4);
    f[4] = 'I';
    f[5] = 2;
    f[8] = 1;
    f[12] = 8;
    const uint8_t time[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    std::memcpy(f.data() + 16, time, 8);
    std::memcpy(f.data() + 24, time, 8);
    for (int i = 0; i < 8; ++i)
        f[40 + i] = static_cast<uint8_t>(i);
    return f;
}

// Every message handed to the dispatch of an unpacking, opened and checked
// as the client does.
struct Unpacked {
    // What unpack_messages returns. In the tests this includes codes that decode_message produced
    // and the callback passed back.
    int result = 0;
    std::vector<int> types;
    // One entry per message of type 8: the opened frame bytes, cut at the offset and length that
    // decode_message reported.
    std::vector<Bytes> frames;
};

Unpacked unpack(wj::buffer& in, const wj::stream_session_info& info)
{
    Unpacked out;
    // msg.start points into the received message, so the frame bytes are copied out inside the
    // callback, before it returns.
    out.result = wj::unpack_messages(in, [&](wj::received_message& msg) {
        wj::parsed_json parsed;
        std::uint32_t offset = 0, length = 0;
        const int r = wj::decode_message(msg, info, parsed, offset, length);
        // A decode failure is returned as is, so Unpacked::result shows the decoder's code.
        // Nothing is recorded for that message.
        if (r)
            return r;
        out.types.push_back(parsed.msg_type);
        // Only type 8 carries a frame. Other types add to types alone.
        if (parsed.msg_type == 8)
            out.frames.emplace_back(msg.start + offset, msg.start + offset + length);
        return 0;
    });
    return out;
}

// Builds only the 16-byte fixed head: the leading word, then H, B and T in host byte order, with
// nothing after. Rows built from it exercise the head checks alone, and a left of 16 means the
// unpacker consumed none of it.
Bytes head_bytes(uint32_t h, uint32_t b, uint32_t t)
{
    Bytes out(16);
    const uint32_t words[4] = {0x6754504D, h, b, t};
    std::memcpy(out.data(), words, 16);
    return out;
}

}  // namespace

TEST(StreamCodec, WholeMessageMatchesTheVector)
{
    // Kept alive for the whole test, because the bytes packed below match the vector only under
    // the fixed IV.
    const TestIv iv;
    wj::stream_session_info info;
    set_key(info, key_00_1f());
    const Bytes frame = vector_frame();
    wj::buffer out;
    // The body declares encrypt_length 76, and the 48-byte frame size is passed in both trailing
    // arguments.
    ASSERT_EQ(wj::pack_message(out, info, nullptr, "{\"msg_type\":8,\"session_id\":\"sid\"}",
                               "{\"check_id\":\"chk\",\"encrypt_length\":76,\"seq\":1}", frame.data(),
                               static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())),
              0);
    // Compared whole. Any change to the head layout, the JSON text, the cipher or the IV handling
    // changes these bytes.
    const Bytes expected = hex(
        "4d505467210000004a000000b70000007b226d73675f74797065223a382c2273657373696f6e5f6964223a2273696422"
        "7d3c20b573a086a944e425b5b1938a1006a1faa5519e182d054813bae9780767c6693294cb99ed30eb11d55dd7b9fa00"
        "0102030405060708090a0b52c276ad9d573892b836eacf56df5a63104890768ce7c21b8c41978bb9e9786d84d08230f3"
        "795e7c3f61e0811e6b01b20110aefcafc1129874a57dee8c822e3f000102030405060708090a0be5640525238c7351e6"
        "3480dc99d976b5");
    EXPECT_EQ(contents(out), expected);

    // And back: the unpacker opens it into the same frame.
    Unpacked got = unpack(out, info);
    EXPECT_EQ(got.result, 0);
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0], frame);
    // A fully opened message leaves nothing readable; a partly consumed one would show up here.
    EXPECT_EQ(out.readable(), 0u);
}

TEST(StreamCodec, PackedMessagesOpenWithTheFakesIndependentCipher)
{
    wj::stream_session_info info;
    set_key(info, key_00_1f());
    const std::string head = "{\"msg_type\":9}";
    const std::string body = "{\"check_id\":\"c\",\"seq\":2}";
    wj::buffer out;
    // Gives "preview_ch_7", as PreambleTagsAndErrorNames shows. Passing it to pack_message
    // prefixes the message with a preamble.
    const std::string tag = wj::preamble_tag(2, 7);
    ASSERT_EQ(wj::pack_message(out, info, &tag, head, body), 0);
    Bytes bytes = contents(out);
    // Preamble layout: 8 marker bytes, a 4-byte length, then the tag with its terminating NUL. The
    // length counts that NUL, so for "preview_ch_7" (12 chars) l is 13 and the message head starts
    // at byte 25.
    ASSERT_EQ(std::memcmp(bytes.data(), "WJP2PMSG", 8), 0);
    uint32_t l = 0;
    std::memcpy(&l, bytes.data() + 8, 4);
    EXPECT_EQ(l, tag.size() + 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 12), "preview_ch_7");
    const std::size_t at = 12 + l;
    uint32_t words[4];
    std::memcpy(words, bytes.data() + at, 16);
    // words[1] is the head text length and words[2] the sealed body, 28 bytes longer than the
    // plain one. words[3] is their sum.
    EXPECT_EQ(words[1], head.size());
    EXPECT_EQ(words[2], body.size() + 28);
    EXPECT_EQ(words[3], head.size() + body.size() + 28);
    // The sealed part starts after the 16-byte fixed head and the head text. The head text is
    // handed to gcm_open as the additional data.
    const Bytes sealed(bytes.begin() + at + 16 + words[1], bytes.end());
    Bytes plain;
    // The fake opens it with its own cipher code, so a match checks the wire format against
    // something other than the library's own unpacker.
    ASSERT_TRUE(wjfake::gcm_open(key_00_1f(), sealed, head, plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), body);
}

TEST(StreamCodec, VersionOneSendsPlainBodiesAndRefusesProtectedFrames)
{
    wj::stream_session_info info;
    // With version_v1 set, pack_message writes the body text unsealed and needs no key.
    info.version_v1 = 1;
    wj::buffer out;
    ASSERT_EQ(wj::pack_message(out, info, nullptr, "{\"msg_type\":9}", "{\"seq\":1}"), 0);
    const Bytes bytes = contents(out);
    // The last 9 bytes are the body text exactly as given.
    EXPECT_EQ(std::string(bytes.end() - 9, bytes.end()), "{\"seq\":1}");
    const Bytes frame = vector_frame();
    wj::buffer media;
    // A frame whose body declares encrypt_length is refused under v1 with
    // net_device_version_error.
    EXPECT_EQ(wj::pack_message(media, info, nullptr, "{\"msg_type\":8}", "{\"encrypt_length\":76}", frame.data(),
                               static_cast<uint32_t>(frame.size()), 48),
              wj::net_device_version_error);

    // A device's protected frame under "v1" is refused as well.
    wjfake::FakeStreamConn device(-1, {}, true);
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = 8;
    body["encrypt_length"] = 76;
    wj::buffer v1in;
    // The fake is given protect 0, but the body already names encrypt_length 76. That declared
    // value is what the unpacker reads, as the with_encrypt_length rows also rely on.
    feed(v1in, device.pack(head, body, frame, 0));
    EXPECT_EQ(unpack(v1in, info).result, wj::net_device_version_error);
}

TEST(StreamCodec, AnyKeyButThirtyTwoBytesFailsBothWays)
{
    wj::stream_session_info info;
    // A 16-byte key: sealing fails with net_encript_error. The fake below seals with the correct
    // 32-byte key, yet opening with this key fails with net_decript_error and yields no message.
    info.key.assign(16, 1);
    wj::buffer out;
    EXPECT_EQ(wj::pack_message(out, info, nullptr, "{\"msg_type\":9}", "{\"seq\":1}"), wj::net_encript_error);
    wjfake::FakeStreamConn device(-1, key_00_1f(), false);
    wj::buffer in;
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = 9;
    body["result"] = 200;
    feed(in, device.pack(head, body));
    EXPECT_EQ(unpack(in, info).result, wj::net_decript_error);
}

// The unpacker's checks, each message built by the fake's own framing and
// then changed where the row says.
TEST(StreamCodec, UnpackerTable)
{
    wj::stream_session_info info;
    set_key(info, key_00_1f());
    wjfake::FakeStreamConn device(-1, key_00_1f(), false);
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = 8;
    // 140 bytes is a 40-byte frame head plus 100 payload bytes.
    const Bytes frame = wjfake::make_frame('I', 5, 1000000, 100);  // 140 bytes

    struct Row {
        const char* name;
        Bytes bytes;
        int result;
        std::size_t frames;
        std::size_t left;  // bytes left unread
    };
    // Packs the frame with the given protect value. The rows use 0, 40 and the whole 140, and each
    // must come back as the same plain frame.
    auto media = [&](uint32_t protect, const Json::Value* forced_body = nullptr) {
        return device.pack(head, forced_body ? *forced_body : body, frame, protect);
    };
    // The body forces encrypt_length e while the fake seals nothing. The unpacker's checks on the
    // declared length alone decide these rows.
    auto with_encrypt_length = [&](uint32_t e) {
        Json::Value b(Json::objectValue);
        b["encrypt_length"] = e;
        return device.pack(head, b, frame, 0);
    };
    Bytes tampered = media(40);
    // Byte 18 is the third byte of the JSON head text, which begins right after the 16-byte fixed
    // head.
    tampered[16 + 2] ^= 0x01;  // a byte of the JSON head text: the additional data
    Bytes big_frame_size = frame;
    const uint32_t too_big = 0x1000001;
    // Announces a payload far beyond the 100 bytes present. It is refused as too big, not as
    // short.
    std::memcpy(big_frame_size.data() + 12, &too_big, 4);
    Bytes short_announce = frame;
    const uint32_t more = 101;  // one byte more than delivered
    std::memcpy(short_announce.data() + 12, &more, 4);
    Bytes bad_magic = frame;
    bad_magic[0] = 'X';
    // Only the 40-byte frame head is sent, while its length field still says 100.
    Bytes tiny_frame(frame.begin(), frame.begin() + 40);
    // T + 16 is exactly 0xFFFFFF, still accepted: the unpacker returns 0 and keeps the 16 bytes
    // waiting for the rest. over_head is one larger, so T + 16 reaches 0x1000000 and is refused
    // with net_head_size_too_big.
    Bytes max_head = head_bytes(1, 1, 0xFFFFFF - 16);
    Bytes over_head = head_bytes(1, 1, 0xFFFFFF - 15);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which truncated to 32 bits is 0x10, equal to T. The row
    // expects it refused all the same.
    Bytes wrapping = head_bytes(0xFFFFFFF0u, 0x20, 0x10);  // H + B wraps in 32 bits

    // 141 is one byte past the 140-byte frame, so the declared length is refused as a body size
    // error rather than a decrypt error. The error rows built from whole messages expect no frame.
    const std::vector<Row> rows = {
        {"plain frame", media(0), 0, 1, 0},
        {"leading block", media(40), 0, 1, 0},
        {"whole frame protected", media(static_cast<uint32_t>(frame.size())), 0, 1, 0},
        {"encrypt length 1", with_encrypt_length(1), wj::net_decript_error, 0, 0},
        {"encrypt length 28", with_encrypt_length(28), wj::net_decript_error, 0, 0},
        {"encrypt length 29 not a block", with_encrypt_length(29), wj::net_decript_error, 0, 0},
        {"encrypt length above the payload", with_encrypt_length(141), wj::net_frame_body_size_error, 0, 0},
        {"encrypt length far above", with_encrypt_length(0xFFFFFFF0u), wj::net_frame_body_size_error, 0, 0},
        {"tampered head", tampered, wj::net_decript_error, 0, 0},
        {"frame size field too big", device.pack(head, body, big_frame_size), wj::net_frame_tag_error_or_size_too_big,
         0, 0},
        {"frame size beyond the bytes", device.pack(head, body, short_announce), wj::net_frame_body_size_error, 0, 0},
        {"frame magic", device.pack(head, body, bad_magic), wj::net_frame_tag_error_or_size_too_big, 0, 0},
        {"frame of its head only", device.pack(head, body, tiny_frame), wj::net_frame_body_size_error, 0, 0},
        {"H zero", head_bytes(0, 10, 10), wj::net_frame_head_size_incorrect, 0, 16},
        {"B zero even with T zero", head_bytes(5, 0, 0), wj::net_frame_head_size_incorrect, 0, 16},
        {"H + B above T", head_bytes(5, 6, 10), wj::net_frame_head_size_incorrect, 0, 16},
        {"H + B wrapping", wrapping, wj::net_frame_head_size_incorrect, 0, 16},
        {"T + 16 at the limit waits", max_head, 0, 0, 16},
        {"T + 16 above the limit", over_head, wj::net_head_size_too_big, 0, 16},
        {"T near 2^32", head_bytes(1, 1, 0xFFFFFFFFu), wj::net_head_size_too_big, 0, 16},
        {"fewer than 16 bytes", Bytes(15, 0), 0, 0, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wj::buffer in;
        feed(in, row.bytes);
        const Unpacked got = unpack(in, info);
        EXPECT_EQ(got.result, row.result);
        EXPECT_EQ(got.frames.size(), row.frames);
        // Checked only for successful single-frame rows: plain, leading 40 and whole frame must
        // all open to the same plain bytes.
        if (row.result == 0 && row.frames == 1)
            EXPECT_EQ(got.frames[0], frame);
        // The left column is compared only on success. On error rows it is not checked.
        if (row.result == 0)
            EXPECT_EQ(in.readable(), row.left);
    }
}

TEST(StreamCodec, SplitAndJoinedReads)
{
    wj::stream_session_info info;
    set_key(info, key_00_1f());
    wjfake::FakeStreamConn device(-1, key_00_1f(), false);
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = 8;
    Bytes stream;
    std::vector<Bytes> frames;
    // Three frames with payloads of 50, 100 and 150 bytes. Only the second is packed with protect
    // 60. They are joined into one byte stream.
    for (uint32_t n = 1; n <= 3; ++n) {
        frames.push_back(wjfake::make_frame('P', n, n * 40000, 50 * n));
        const Bytes m = device.pack(head, body, frames.back(), n == 2 ? 60 : 0);
        stream.insert(stream.end(), m.begin(), m.end());
    }
    // Joined: all three in one read.
    {
        wj::buffer in;
        feed(in, stream);
        const Unpacked got = unpack(in, info);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.frames, frames);
    }
    // Split: one byte per read; each message comes out once, after its last byte.
    {
        wj::buffer in;
        std::vector<Bytes> got;
        std::vector<std::size_t> at;
        // Unpacking after every single byte: a partial message must return 0 and stay buffered
        // until its last byte arrives.
        for (std::size_t i = 0; i < stream.size(); ++i) {
            feed(in, Bytes{stream[i]});
            const Unpacked u = unpack(in, info);
            ASSERT_EQ(u.result, 0);
            for (const Bytes& f : u.frames) {
                got.push_back(f);
                at.push_back(i);
            }
        }
        EXPECT_EQ(got, frames);
        ASSERT_EQ(at.size(), 3u);
        // Only the third frame's position is pinned: it must come out at the stream's final byte.
        EXPECT_EQ(at[2], stream.size() - 1);
    }
}

TEST(StreamCodec, ParseJsonRules)
{
    struct Row {
        const char* text;
        int result;
        int msg_type;
        int parsed_result;
        uint32_t encrypt_length;
        bool open_result;
        bool check_id;
    };
    // Reading the rows: result defaults to 200 when absent. open_result is true only in rows with
    // "result" and no "msg_type". An object with none of these keys gives net_fail. A wrong type,
    // a negative encrypt_length or an out-of-range number gives net_json_error.
    const Row rows[] = {
        {"{\"msg_type\":4}", 0, 4, 200, 0, false, false},
        {"{\"msg_type\":1,\"result\":408}", 0, 1, 408, 0, false, false},
        {"{\"encrypt_length\":76}", 0, 0, 200, 76, false, false},
        {"{\"encrypt_length\":1,\"result\":200}", 0, 0, 200, 1, true, false},
        {"{\"check_id\":\"c\",\"session_id\":\"s\"}", 0, 0, 200, 0, false, true},
        {"{\"result\":411}", 0, 0, 411, 0, true, false},
        {"{\"other\":1}", wj::net_fail, 0, 0, 0, false, false},
        {"not json", wj::net_json_error, 0, 0, 0, false, false},
        {"{\"msg_type\":\"8\"}", wj::net_json_error, 0, 0, 0, false, false},
        {"{\"encrypt_length\":-1}", wj::net_json_error, 0, 0, 0, false, false},
        {"{\"check_id\":5}", wj::net_json_error, 0, 0, 0, false, false},
        {"{\"result\":1e400}", wj::net_json_error, 0, 0, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        wj::parsed_json p;
        EXPECT_EQ(wj::parse_json(row.text, static_cast<unsigned>(std::strlen(row.text)), p), row.result);
        if (row.result != 0)
            continue;
        EXPECT_EQ(p.msg_type, row.msg_type);
        EXPECT_EQ(p.result, row.parsed_result);
        EXPECT_EQ(p.encrypt_length, row.encrypt_length);
        EXPECT_EQ(p.open_result, row.open_result);
        EXPECT_EQ(p.has_check_id, row.check_id);
    }
    // Nested beyond the reader's depth limit: unreadable, and the reader of
    // the thread reads the next text as before.
    std::string deep;
    // 1000 nested objects with "1" innermost, closed by 1000 braces.
    for (int i = 0; i < 1000; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(1000, '}');
    wj::parsed_json p;
    EXPECT_EQ(wj::parse_json(deep.data(), static_cast<unsigned>(deep.size()), p), wj::net_json_error);
    Json::Value root;
    EXPECT_FALSE(wj::parse_json_object(deep.c_str(), root));
    // 14 is the length of "{\"msg_type\":9}". The same p is reused after the failure.
    EXPECT_EQ(wj::parse_json("{\"msg_type\":9}", 14, p), 0);
    EXPECT_EQ(p.msg_type, 9);
}

TEST(StreamCodec, PreambleTagsAndErrorNames)
{
    // The channel is printed as given, even -1. Type 9 has no name and yields "unknown_" plus the
    // channel.
    EXPECT_EQ(wj::preamble_tag(2, 3), "preview_ch_3");
    EXPECT_EQ(wj::preamble_tag(3, 0), "playback_ch_0");
    EXPECT_EQ(wj::preamble_tag(5, 12), "download_ch_12");
    EXPECT_EQ(wj::preamble_tag(6, -1), "talk_ch_-1");
    EXPECT_EQ(wj::preamble_tag(9, 1), "unknown_1");
    EXPECT_STREQ(wj::net_error_name(0), "success");
    // Codes without an entry, such as -5, -17 and 1, all give "unknown".
    EXPECT_STREQ(wj::net_error_name(-3), "encript_error");
    EXPECT_STREQ(wj::net_error_name(-5), "unknown");
    EXPECT_STREQ(wj::net_error_name(-15), "device version error");
    EXPECT_STREQ(wj::net_error_name(-17), "unknown");
    EXPECT_STREQ(wj::net_error_name(1), "unknown");
}

TEST(StreamCodec, SessionKeysAndKeyText)
{
    wj::stream_session_info info;
    Json::Value root;
    // The key text has 65 hex digits in mixed case. The port key is "media port", with a space.
    ASSERT_TRUE(wj::parse_json_object("{\"id\":\"k1\",\"key\":\"000102030405060708090A0B0C0D0E0F101112131415161718191a1b1c1d1e1f7\","
                                      "\"ip\":\"127.0.0.1\",\"media port\":9000,\"channel\":3,\"session_index\":4,"
                                      "\"login_type_wj_p2p\":true,\"version\":\"v1\"}",
                                      root));
    info.update_from(root);
    EXPECT_EQ(info.key_id, "k1");
    EXPECT_EQ(info.key, key_00_1f());  // either case, the odd digit ignored
    EXPECT_EQ(root["key"].asString().find("0001"), std::string::npos);  // the parsed text was wiped
    // With no log_dev given, the ip text becomes the log prefix.
    EXPECT_EQ(info.log_prefix, "127.0.0.1");
    EXPECT_EQ(info.media_port, 9000);
    EXPECT_EQ(info.channel, 3);
    EXPECT_EQ(info.session_index, 4u);
    EXPECT_TRUE(info.p2p_login);
    EXPECT_EQ(info.version_v1, 1u);
    // A later text changes only what it carries; "v1" stays.
    ASSERT_TRUE(wj::parse_json_object("{\"ip\":\"10.0.0.1\",\"log_dev\":\"dev\",\"version\":\"v0\"}", root));
    info.update_from(root);
    // Here ip sets host, while log_dev takes over the log prefix. The channel from the first text
    // is kept.
    EXPECT_EQ(info.host, "10.0.0.1");
    EXPECT_EQ(info.log_prefix, "dev");
    EXPECT_EQ(info.channel, 3);
    EXPECT_EQ(info.version_v1, 1u);
}

// The one conversion of microseconds to a UTC date, as each caller uses it:
// cut to whole seconds (playback resume, record search texts), rounded to
// the nearest (frame log texts, split file names), cut and one second back
// (download resume).
TEST(StreamCodec, UtcDateOfMicroseconds)
{
    const uint64_t leap_day = 1709251199ull * 1000000;  // 2024-02-29 23:59:59
    const uint64_t year_end = 1767225599ull * 1000000;  // 2025-12-31 23:59:59
    const uint64_t march = 1772618405ull * 1000000;     // 2026-03-04 10:00:05
    // shift_s is added after rounding. For example, 999999 us cut is 0 s, and shifting -1 gives
    // one second before the epoch. Under nearest, 499999 us stays at 0 s while 500000 rounds up to
    // 1 s, so a half rounds up.
    const struct {
        uint64_t us;
        wj::whole_second rounding;
        int64_t shift_s;
        const char* text;
    } rows[] = {
        {0, wj::whole_second::cut, 0, "1970-01-01 00:00:00"},
        {0, wj::whole_second::nearest, 0, "1970-01-01 00:00:00"},
        {499999, wj::whole_second::nearest, 0, "1970-01-01 00:00:00"},
        {500000, wj::whole_second::nearest, 0, "1970-01-01 00:00:01"},
        {0, wj::whole_second::cut, -1, "1969-12-31 23:59:59"},
        {999999, wj::whole_second::cut, -1, "1969-12-31 23:59:59"},
        {march + 700000, wj::whole_second::cut, 0, "2026-03-04 10:00:05"},
        {march + 700000, wj::whole_second::nearest, 0, "2026-03-04 10:00:06"},
        {march + 499999, wj::whole_second::cut, 0, "2026-03-04 10:00:05"},
        {march + 499999, wj::whole_second::nearest, 0, "2026-03-04 10:00:05"},
        {leap_day, wj::whole_second::cut, 0, "2024-02-29 23:59:59"},
        {leap_day + 499999, wj::whole_second::nearest, 0, "2024-02-29 23:59:59"},
        {leap_day + 500000, wj::whole_second::nearest, 0, "2024-03-01 00:00:00"},
        {leap_day + 600000, wj::whole_second::cut, 0, "2024-02-29 23:59:59"},
        {leap_day + 600000, wj::whole_second::nearest, 0, "2024-03-01 00:00:00"},
        {leap_day + 1000000, wj::whole_second::cut, -1, "2024-02-29 23:59:59"},
        {leap_day - 86400ull * 1000000, wj::whole_second::cut, 0, "2024-02-28 23:59:59"},
        {year_end + 500000, wj::whole_second::nearest, 0, "2026-01-01 00:00:00"},
        {year_end + 999999, wj::whole_second::cut, 0, "2025-12-31 23:59:59"},
        {year_end + 1000000, wj::whole_second::cut, -1, "2025-12-31 23:59:59"},
    };
    // The local zone must play no part.
    setenv("TZ", "Pacific/Kiritimati", 1);
    // Set to a zone far from UTC, so any use of local time would move the texts by hours.
    tzset();
    for (const auto& r : rows) {
        const DateTime t = wj::utc_date_time(r.us, r.rounding, r.shift_s);
        EXPECT_EQ(wj::date_text(t), r.text) << r.us << " shift " << r.shift_s;
        // The reserved field must come out zero on every row.
        EXPECT_EQ(t.reserved, 0);
        // utc_date_text takes no shift, so only rows with shift 0 check it.
        if (r.shift_s == 0)
            EXPECT_EQ(wj::utc_date_text(r.us, r.rounding), r.text) << r.us;
    }
    unsetenv("TZ");
    // Restores the default zone for the tests that follow.
    tzset();
}

TEST(StreamCodec, RecordTimesAndSpeedNames)
{
    wj::record_date_time t;
    // Input "YYYY-MM-DD hh:mm:ss" becomes date "MM/DD/YYYY" and time "hh:mm:ss". Any other
    // separator, a missing seconds field or empty text is refused.
    ASSERT_TRUE(wj::parse_record_time("2021-03-04 05:06:07", t));
    EXPECT_EQ(t.date, "03/04/2021");
    EXPECT_EQ(t.time, "05:06:07");
    for (const char* bad : {"2021/03/04 05:06:07", "2021-03-04T05:06:07", "2021-03-04 05-06-07", "", "2021-03-04 05:06"})
        EXPECT_FALSE(wj::parse_record_time(bad, t)) << bad;
    // The extra 999999 us are cut, not rounded.
    const wj::record_date_time r = wj::record_time_of(1614834367ull * 1000000 + 999999);
    EXPECT_EQ(r.date, "03/04/2021");
    EXPECT_EQ(r.time, "05:06:07");  // whole seconds, cut
    EXPECT_STREQ(wj::speed_name(-7), "reverse I skip 6");
    EXPECT_STREQ(wj::speed_name(-1), "reverse I continuous");
    EXPECT_STREQ(wj::speed_name(0), "normal");
    EXPECT_STREQ(wj::speed_name(1), "I continuous");
    EXPECT_STREQ(wj::speed_name(9), "I skip 8");
    EXPECT_STREQ(wj::speed_name(10), "unknown");
    EXPECT_STREQ(wj::speed_name(11), "err msg");
    EXPECT_STREQ(wj::speed_name(-8), "err msg");
}

TEST(StreamCodec, StatusTexts)
{
    // A session_index of 0 is left out of the text, while a non-zero one is added.
    EXPECT_EQ(wj::stream_status_json("network closed", 0), "{\"status\":\"network closed\"}");
    EXPECT_EQ(wj::stream_status_json("no authority", 3), "{\"status\":\"no authority\",\"session_index\":3}");
    const struct {
        int result;
        const char* text;
    } rows[] = {{400, "id not found"}, {402, "id not found"}, {403, "json format invalid"}, {404, "get frame error"},
                {405, "decrypt faild"}, {406, "msg type error"}, {407, nullptr}, {408, "no authority"},
                {409, "no resource"}, {410, "close direct"}, {411, "talk busy"}, {412, "talk fail"},
                {413, "not enough bandwidth"}, {414, "device playback"}, {415, nullptr}, {399, nullptr}};
    // Each result maps to a kind, and the kind to a text. 400 and 402 share one text. 407, 415 and
    // 399 map to kind 0.
    for (const auto& row : rows) {
        const int kind = wj::stream_refusal_kind(row.result);
        if (!row.text)
            EXPECT_EQ(kind, 0) << row.result;
        else
            EXPECT_STREQ(wj::stream_status_text(kind), row.text) << row.result;
    }
    EXPECT_STREQ(wj::stream_status_text(2), "start open stream");
    EXPECT_STREQ(wj::stream_status_text(8), "network frame arrieved");
    // Kinds 1 and 3 have no text and give nullptr.
    EXPECT_EQ(wj::stream_status_text(1), nullptr);
    EXPECT_EQ(wj::stream_status_text(3), nullptr);
}
