// Wire formats of the private protocol: heads, the scrambler, both
// protection envelopes, the capability trailer, the debug preamble, media
// packets and the media frame envelope. Expected bytes are built here from
// the layouts with the fake device's own digests and ciphers, never with
// the code under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FakeBinaryDevice.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "NetTestUtil.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "HttpAPI/Net/src/message/MsgScrambler.h"
#include "srp6/aes256_gcm.h"

using namespace wjmsg;
using Bytes = std::vector<uint8_t>;

namespace {

using wjnet_test::random_bytes;

// Little-endian word read; the high byte is widened before its shift.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A plain message: head, extension, body.
Bytes message(uint16_t main, uint16_t sub, std::size_t ext, std::size_t body, unsigned seed)
{
    // A 16-byte head, then extension and body bytes from a seeded generator, so the same seed
    // gives the same message.
    Bytes m(16 + ext + body);
    const Bytes r = random_bytes(ext + body, seed);
    std::copy(r.begin(), r.end(), m.begin() + 16);
    // Byte 0 holds the extension length, which every call here keeps a multiple of 4; main command
    // at 4, sub command at 6, body length in 24 bits at 8.
    m[0] = static_cast<uint8_t>(ext);
    m[1] = 0x5A;
    m[4] = static_cast<uint8_t>(main);
    m[5] = static_cast<uint8_t>(main >> 8);
    m[6] = static_cast<uint8_t>(sub);
    m[7] = static_cast<uint8_t>(sub >> 8);
    m[8] = static_cast<uint8_t>(body);
    m[9] = static_cast<uint8_t>(body >> 8);
    m[10] = static_cast<uint8_t>(body >> 16);
    m[12] = 0x44;
    return m;
}

Bytes sha1(std::initializer_list<std::pair<const void*, std::size_t>> parts)
{
    // SHA-1 of the parts taken in order as one stream.
    return wjfake::fake_digest(EVP_sha1(), parts);
}

// Uppercase hex text of the bytes.
std::string upper_hex(const Bytes& b) { return wjfake::fake_upper_hex(b.data(), b.size()); }

// Fixed seeds give the same 32-byte key and 16-byte IV on every run.
const Bytes kKey = random_bytes(32, 7);
const Bytes kIv = random_bytes(16, 8);

// A sealed mode-2 envelope: outer head then body.
Bytes seal2(const Bytes& inner, uint32_t counter)
{
    // A 16-byte outer head, the 400-byte block, then the inner message copied behind them;
    // seal_mode2 writes the head and encrypts block and inner message in place.
    Bytes out(16 + 400 + inner.size());
    std::copy(inner.begin(), inner.end(), out.begin() + 16 + 400);
    // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions returning void; a
    // failed seal is still reported.
    EXPECT_TRUE(seal_mode2(out.data(), out.data() + 16, inner.size(), counter, kKey.data(), kIv.data()));
    return out;
}

Bytes seal4(const Bytes& inner, uint32_t counter)
{
    // Besides the head and the 272-byte block, 28 bytes after the inner message hold the IV and
    // the tag.
    Bytes out(16 + 272 + inner.size() + 28);
    std::copy(inner.begin(), inner.end(), out.begin() + 16 + 272);
    EXPECT_TRUE(seal_mode4(out.data(), out.data() + 16, inner.size(), counter, kKey.data(), 32));
    return out;
}

}  // namespace

TEST(MsgHead, ByteLayoutAndProcessCounter)
{
    // Stored little-endian: flags at 0, second at 1, status at 2, main at 4, sub at 6, length at
    // 8, sequence at 12.
    MsgHeadWrap h(0x1234, 0x5678, 0x9abcdef0);
    // 0x0E splits into 12 in the upper six bits and 2 in the low two, and low bits of 2 mark the
    // head scrambled.
    h.flags = 0x0E;  // extension 12 bytes, protection bits 2
    h.second = 0x77;
    h.status = 0xBEEF;
    h.seq = 0x01020304;
    uint8_t b[16];
    h.store(b);
    const uint8_t want[16] = {0x0E, 0x77, 0xEF, 0xBE, 0x34, 0x12, 0x78, 0x56,
                              0xF0, 0xDE, 0xBC, 0x9A, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(b, want, 16));
    const MsgHeadWrap back = MsgHeadWrap::load(b);
    EXPECT_EQ(back.extension_length(), 12u);
    EXPECT_TRUE(back.scrambled());
    EXPECT_EQ(back.main_cmd, 0x1234);
    EXPECT_EQ(back.seq, 0x01020304u);
    // Low bits of 1 or 3 are not scrambled, whatever the upper bits hold.
    for (uint8_t flags : {1, 3, 0xFD, 0xFF}) {
        MsgHeadWrap f{MsgHeadWrap::zero_t{}};
        f.flags = flags;
        EXPECT_FALSE(f.scrambled()) << int(flags);
    }
    // Two default heads in a row take successive sequence numbers; a zero_t head has 0.
    const MsgHeadWrap a, c;
    EXPECT_EQ(c.seq, a.seq + 1);
    EXPECT_NE(a.seq, 0u);
    EXPECT_EQ(MsgHeadWrap{MsgHeadWrap::zero_t{}}.seq, 0u);
}

// Every length: the scrambler moves each single bit to exactly one place,
// distinct bits to distinct places (a bit permutation), and undoes itself.
TEST(Scrambler, IsABitPermutationAndUndoesItself)
{
    // For each length every single set bit must land on exactly one bit and no two on the same
    // one; with n * 8 inputs and n * 8 places the map is a permutation.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::vector<bool> taken(n * 8, false);
        for (std::size_t bit = 0; bit < n * 8; ++bit) {
            Bytes b(n, 0);
            b[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
            scramble(b.data(), n);
            int ones = 0;
            std::size_t where = 0;
            for (std::size_t i = 0; i < n * 8; ++i)
                if (b[i / 8] & (1u << (i % 8))) {
                    ++ones;
                    where = i;
                }
            ASSERT_EQ(ones, 1) << "length " << n << " bit " << bit;
            ASSERT_FALSE(taken[where]) << "length " << n << " bit " << bit;
            taken[where] = true;
        }
    }
    // Random data must come back after unscramble; from 4 bytes up the scrambled bytes must
    // differ, while shorter inputs may map to themselves.
    for (std::size_t n : {1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 17, 100, 1401, 65536}) {
        const Bytes orig = random_bytes(n, static_cast<unsigned>(n));
        Bytes b = orig;
        scramble(b.data(), n);
        if (n >= 4)
            EXPECT_NE(b, orig) << n;
        unscramble(b.data(), n);
        EXPECT_EQ(b, orig) << n;
    }
    // A null pointer or a length of 0 must be a no-op.
    scramble(nullptr, 10);
    uint8_t one = 0x81;
    scramble(&one, 0);
    EXPECT_EQ(one, 0x81);
}

// Head bytes 0 and 1 stay plain, 14 head bytes (plus the extension) form
// one range, an empty body is left alone.
TEST(Scrambler, MessageRangesAndTheScrambledLength)
{
    for (std::size_t ext : {0, 8, 252}) {
        for (std::size_t body : {0, 1, 37}) {
            Bytes m = message(77, 3, ext, body, static_cast<unsigned>(ext + body));
            // Setting the protection bits to 2 marks the head scrambled; an extension length of 8
            // becomes 10.
            m[0] = static_cast<uint8_t>(m[0] | 2);
            const Bytes orig = m;
            scramble_message(m.data(), ext, body);
            EXPECT_EQ(m[0], orig[0]);
            EXPECT_EQ(m[1], orig[1]);
            // Bytes 2 to the end of the extension are scrambled as one range, so the expected
            // bytes come from scrambling a copy of that range alone.
            Bytes head_range(orig.begin() + 2, orig.begin() + 16 + ext);
            scramble(head_range.data(), head_range.size());
            EXPECT_TRUE(std::equal(head_range.begin(), head_range.end(), m.begin() + 2));
            if (body == 0)
                EXPECT_EQ(m.size(), 16 + ext);
            // The body length is read back from the scrambled message.
            EXPECT_EQ(scrambled_body_length(m.data(), ext), body);
            unscramble_message(m.data(), ext, body);
            EXPECT_EQ(m, orig);
        }
    }
}

// The mode-2 envelope byte for byte: outer head plain, body = AES-128-OFB
// of {400, counter, digest text, zeros} and the inner message.
TEST(Mode2Envelope, LayoutDigestAndRoundTrip)
{
    // The inner message is 16 + 4 + 300 = 320 bytes.
    const Bytes inner = message(1000, 2, 4, 300, 1);
    Bytes env = seal2(inner, 0x10203);
    // 0x2713 and 0x2D0 are 10003 and 720 little-endian; the counter fills bytes 12 to 14.
    const uint8_t head[16] = {0, 0, 0, 0, 0x13, 0x27, 0, 0, 0xD0, 0x02, 0, 0, 0x03, 0x02, 0x01, 0};
    EXPECT_EQ(0, std::memcmp(env.data(), head, 16));  // 10003, length 400 + 320
    Bytes plain(env.begin() + 16, env.end());
    // OFB is its own inverse, so encrypting the body again gives the plain text.
    wjfake::fake_aes128_ofb(plain.data(), plain.size(), kKey.data(), kIv.data());
    EXPECT_EQ(u32(&plain[0]), 400u);
    EXPECT_EQ(u32(&plain[4]), 0x10203u);
    const Bytes zeros(256, 0);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), plain.begin() + 144));
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), plain.begin() + 400));
    // Digest over the first 8 bytes, the 256-byte zero area at 144 and the inner message; its 20
    // bytes give 40 characters at 8 to 47, and the read stops at the terminator at 48.
    const std::string text = upper_hex(sha1({{plain.data(), 8}, {plain.data() + 144, 256}, {inner.data(), inner.size()}}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plain[8])), text);
    // Bytes 49 to 143, between the terminator and the zero area, are zero too.
    EXPECT_TRUE(std::all_of(plain.begin() + 49, plain.begin() + 144, [](uint8_t v) { return v == 0; }));

    std::size_t off = 0, len = 0;
    uint32_t n = 0;
    // off points 400 bytes into the body at the inner message and len is its size.
    ASSERT_EQ(open_mode2(env.data() + 16, env.size() - 16, kKey.data(), kIv.data(), off, len, n), open_result::ok);
    EXPECT_EQ(off, 400u);
    EXPECT_EQ(len, inner.size());
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), env.begin() + 16 + off));
}

// Changes inside the encrypted body: any changed digest character, a
// changed inner byte, block lengths and inner lengths beyond the body.
TEST(Mode2Envelope, TamperingAndBadSizesAreRefused)
{
    const Bytes inner = message(1000, 2, 0, 100, 2);
    const Bytes env = seal2(inner, 5);
    struct Case {
        const char* what;
        std::size_t offset;  // in the plain body
        int value;           // -1: flip the low bit; else put this u32
        open_result want;
    };
    // 143 is below the 144-byte digest area; 400 + 116 - 15 = 501 leaves 15 of the 116 inner
    // bytes, one short of a head; offset 408 is the inner head's length, 101 against 100 body
    // bytes.
    const Case cases[] = {
        {"first digest character", 8, -1, open_result::bad_digest},
        {"last digest character", 47, -1, open_result::bad_digest},
        {"digest terminator", 48, -1, open_result::bad_digest},
        {"zero area", 200, -1, open_result::bad_digest},
        {"counter", 4, -1, open_result::bad_digest},
        {"inner body", 400 + 16 + 50, -1, open_result::bad_digest},
        {"block length below the digest area", 0, 143, open_result::bad_size},
        {"block length beyond the body", 0, 10000, open_result::bad_size},
        {"block length leaving no inner head", 0, 400 + 116 - 15, open_result::bad_size},
        {"inner length beyond the body", 400 + 8, 101, open_result::bad_size},
        {"inner length huge", 400 + 8, 0x7fffffff, open_result::bad_size},
    };
    for (const Case& t : cases) {
        Bytes plain(env.begin() + 16, env.end());
        wjfake::fake_aes128_ofb(plain.data(), plain.size(), kKey.data(), kIv.data());
        if (t.value < 0)
            plain[t.offset] ^= 1;
        else
            put_u32(&plain[t.offset], static_cast<uint32_t>(t.value));
        // Encrypting again after the change keeps the keystream valid, so only open_mode2's
        // content checks can refuse the body.
        wjfake::fake_aes128_ofb(plain.data(), plain.size(), kKey.data(), kIv.data());
        std::size_t off = 0, len = 0;
        uint32_t n = 0;
        EXPECT_EQ(open_mode2(plain.data(), plain.size(), kKey.data(), kIv.data(), off, len, n), t.want) << t.what;
    }
    // Three bytes cannot hold the 4-byte block length.
    Bytes shorter(env.begin() + 16, env.begin() + 16 + 3);
    std::size_t off = 0, len = 0;
    uint32_t n = 0;
    EXPECT_EQ(open_mode2(shorter.data(), shorter.size(), kKey.data(), kIv.data(), off, len, n), open_result::bad_size);
}

// The mode-4 envelope byte for byte with a known IV: outer head, block,
// then the encryption of the inner message with head and block as
// additional data.
TEST(Mode4Envelope, LayoutAndRoundTrip)
{
    const uint8_t iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A fixed 12-byte IV makes the cipher text reproducible; it is cleared again right after
    // sealing.
    aes256_gcm_set_test_iv(iv);
    const Bytes inner = message(1000, 2, 8, 500, 3);
    Bytes env = seal4(inner, 0x0A0B0C0D);
    aes256_gcm_set_test_iv(nullptr);
    // L = 16 + 8 + 500 = 524.
    const std::size_t L = inner.size();
    MsgHeadWrap h = MsgHeadWrap::load(env.data());
    EXPECT_EQ(env[0], 0);
    EXPECT_EQ(h.main_cmd, 10003);
    EXPECT_EQ(h.sub_cmd, 0);
    EXPECT_EQ(h.length, 272 + L + 28);
    EXPECT_EQ(h.seq, 0x0A0B0C0Du);
    // Expected block: its length 272, the counter, the encrypted length L + 28, 8 marker bytes at
    // 16, 4 at 24, zeros elsewhere, including the last-part flag at 28.
    Bytes block(272, 0);
    put_u32(&block[0], 272);
    put_u32(&block[4], 0x0A0B0C0D);
    put_u32(&block[8], static_cast<uint32_t>(L + 28));
    std::memcpy(&block[16], "TEDDV1  ", 8);
    put_u32(&block[24], 4);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), env.begin() + 16));
    Bytes want(L + 28);
    aes256_gcm_set_test_iv(iv);
    // Encrypting with the same IV and key, with outer head and block as additional data, must
    // reproduce the envelope's tail.
    ASSERT_EQ(aes256_gcm_encrypt(kKey.data(), 32, inner.data(), L, want.data(), want.size(),
                                 {{env.data(), 16}, {block.data(), 272}}),
              L + 28);
    aes256_gcm_set_test_iv(nullptr);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), env.begin() + 16 + 272));

    std::size_t off = 0, len = 0;
    bool last = true;
    ASSERT_EQ(open_mode4(env.data(), 16, env.data() + 16, env.size() - 16, kKey.data(), 32, off, len, last),
              open_result::ok);
    EXPECT_EQ(off, 272u);
    EXPECT_EQ(len, L);
    // Byte 28 of the block is 0, so last is cleared although it was true before the call.
    EXPECT_FALSE(last);
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), env.begin() + 16 + off));
}

TEST(Mode4Envelope, TamperingAndBadSizesAreRefused)
{
    const Bytes inner = message(7, 8, 0, 64, 4);
    const Bytes env = seal4(inner, 9);
    struct Case {
        const char* what;
        std::size_t offset;  // in head and body
        int value;           // -1 flip a bit, else put this u32
        open_result want;
    };
    const std::size_t end = env.size();
    // Flipping any bit of head, block, cipher text, IV or tag fails authentication; the inner
    // message is 80 bytes, so 80 + 28 + 1 is one past the body, 28 leaves no cipher text, and 5000
    // exceeds the body.
    const Case cases[] = {
        {"outer head status", 2, -1, open_result::decrypt_failed},
        {"outer head sequence", 15, -1, open_result::decrypt_failed},
        {"block tag", 16 + 17, -1, open_result::decrypt_failed},
        {"block last-part flag", 16 + 28, -1, open_result::decrypt_failed},
        {"block tail", 16 + 271, -1, open_result::decrypt_failed},
        {"cipher text", 16 + 272 + 3, -1, open_result::decrypt_failed},
        {"IV", end - 20, -1, open_result::decrypt_failed},
        {"tag", end - 1, -1, open_result::decrypt_failed},
        {"encrypted length beyond the body", 16 + 8, 80 + 28 + 1, open_result::bad_size},
        {"encrypted length of only IV and tag", 16 + 8, 28, open_result::bad_size},
        {"block length beyond the body", 16, 5000, open_result::bad_size},
    };
    for (const Case& t : cases) {
        Bytes e = env;
        if (t.value < 0)
            e[t.offset] ^= 1;
        else
            put_u32(&e[t.offset], static_cast<uint32_t>(t.value));
        std::size_t off = 0, len = 0;
        bool last = false;
        EXPECT_EQ(open_mode4(e.data(), 16, e.data() + 16, e.size() - 16, kKey.data(), 32, off, len, last), t.want)
            << t.what;
    }
    Bytes e = env;
    std::size_t off = 0, len = 0;
    bool last = false;
    // 271 bytes is one short of the block.
    EXPECT_EQ(open_mode4(e.data(), 16, e.data() + 16, 271, kKey.data(), 32, off, len, last), open_result::bad_size);
    const Bytes wrong = random_bytes(32, 99);
    // A different key fails authentication.
    EXPECT_EQ(open_mode4(e.data(), 16, e.data() + 16, e.size() - 16, wrong.data(), 32, off, len, last),
              open_result::decrypt_failed);
    // A key view of the wrong length encrypts nothing.
    Bytes out(16 + 272 + inner.size() + 28);
    EXPECT_FALSE(seal_mode4(out.data(), out.data() + 16, inner.size(), 1, kKey.data(), 1024));
}

// The last-part flag travels in the block, authenticated.
TEST(Mode4Envelope, LastPartFlagIsHandedOut)
{
    const Bytes inner = message(7, 8, 0, 10, 5);
    Bytes out(16 + 272 + inner.size() + 28);
    std::copy(inner.begin(), inner.end(), out.begin() + 16 + 272);
    // A device sets byte 28 before sealing: build the block, set the flag, encrypt.
    uint8_t* block = out.data() + 16;
    std::memset(block, 0, 272);
    put_u32(block, 272);
    put_u32(block + 8, static_cast<uint32_t>(inner.size() + 28));
    // The head is written with main 10003 and the full length before encrypting, since it is part
    // of the additional data.
    block[28] = 1;
    MsgHeadWrap h{MsgHeadWrap::zero_t{}};
    h.main_cmd = 10003;
    h.length = static_cast<uint32_t>(272 + inner.size() + 28);
    h.store(out.data());
    // Encrypted in place behind the block, with the same additional data as seal_mode4 uses.
    ASSERT_NE(aes256_gcm_encrypt(kKey.data(), 32, block + 272, inner.size(), block + 272, inner.size() + 28,
                                 {{out.data(), 16}, {block, 272}}),
              0u);
    std::size_t off = 0, len = 0;
    bool last = false;
    ASSERT_EQ(open_mode4(out.data(), 16, block, out.size() - 16, kKey.data(), 32, off, len, last), open_result::ok);
    // The flag reaches the caller only through the authenticated block.
    EXPECT_TRUE(last);
}

TEST(MsgBlocks, CapabilityTrailerAndDebugPreamble)
{
    uint8_t t[272];
    // Filling with 0xEE shows that every trailer byte is written.
    std::memset(t, 0xEE, sizeof(t));
    put_capability_trailer(t);
    // 272 as 0x0110, four marker letters, then 7.
    const uint8_t want[12] = {0x10, 0x01, 0, 0, 'T', 'E', 'D', 'D', 7, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(t, want, 12));
    EXPECT_TRUE(std::all_of(t + 12, t + 272, [](uint8_t v) { return v == 0; }));

    uint8_t p[80];
    // 8 magic bytes, a length word of 6 for the text and its NUL, then both: 8 + 4 + 6 = 18.
    EXPECT_EQ(put_debug_preamble(p, "hello", 5), 18u);
    const uint8_t pre[18] = {'W', 'J', 'P', '2', 'P', 'M', 'S', 'G', 6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0};
    EXPECT_EQ(0, std::memcmp(p, pre, 18));
}

TEST(MediaPacket, CountsHeadsAndChecks)
{
    // The counts match ceil(n / 1400): 1400 bytes take one packet, 1401 two, and one byte past
    // 1400 * 65535 gives 0, past the largest 16-bit count.
    EXPECT_EQ(pack_count(40 + 1360), 1u);
    EXPECT_EQ(pack_count(40 + 1361), 2u);
    EXPECT_EQ(pack_count(40), 1u);
    EXPECT_EQ(pack_count(1400 * 65535), 65535u);
    EXPECT_EQ(pack_count(1400 * 65535 + 1), 0u);

    MediaPackHead h;
    h.type = 0;
    h.count = 3;
    h.frame_no = 0x11223344;
    h.index = 2;
    h.size = 1400;
    uint8_t b[12];
    h.store(b);
    // Type at 0, byte 1 zero, count at 2, frame number at 4, index at 8, size 1400 = 0x578 at 10.
    const uint8_t want[12] = {0, 0, 3, 0, 0x44, 0x33, 0x22, 0x11, 2, 0, 0x78, 0x05};
    EXPECT_EQ(0, std::memcmp(b, want, 12));

    struct Case {
        uint8_t type;
        uint16_t count, index, size;
        bool valid;
    };
    // For type 0 the index must be below the count, the count nonzero and the size at most 8192; a
    // type-5 head passes with values that fail for type 0.
    const Case cases[] = {
        {0, 3, 2, 1400, true}, {0, 3, 3, 10, false},   {0, 0, 0, 10, false},
        {0, 1, 0, 8192, true}, {0, 1, 0, 8193, false}, {5, 0, 9, 60000, true},
    };
    for (const Case& t : cases) {
        MediaPackHead p;
        p.type = t.type;
        p.count = t.count;
        p.index = t.index;
        p.size = t.size;
        EXPECT_EQ(pack_valid(p), t.valid) << int(t.type) << " " << t.count << " " << t.index << " " << t.size;
    }
}

namespace {

Bytes frame(uint32_t payload, uint32_t number, unsigned seed)
{
    // A 40-byte frame head of random bytes with a 4-byte marker, frame number at 8 and payload
    // size at 12, then the payload.
    Bytes f = random_bytes(40 + payload, seed);
    std::memcpy(f.data(), "WJFm", 4);
    put_u32(&f[8], number);
    put_u32(&f[12], payload);
    return f;
}

}  // namespace

TEST(FrameEnvelope, PlainAndEncryptedRoundTrips)
{
    for (bool encrypt : {false, true}) {
        const Bytes f = frame(3000, 42, encrypt ? 1 : 2);
        // The frame is 3040 bytes; frame_envelope_length sizes the buffer for each form.
        Bytes env(frame_envelope_length(f.size(), encrypt));
        // Read before sealing: the plain inner head must take the value one above.
        const uint32_t before = next_frame_sequence();
        ASSERT_TRUE(seal_frame(env.data(), f.data(), f.size(), 77, 4, encrypt, kKey.data(), 32));
        const MsgHeadWrap h = MsgHeadWrap::load(env.data());
        EXPECT_EQ(h.main_cmd, 10003);
        EXPECT_EQ(h.seq, 77u);
        // The 272-byte block, a 16-byte inner head and the frame, plus 28 for IV and tag when
        // encrypted.
        EXPECT_EQ(h.length, 272 + 16 + f.size() + (encrypt ? 28 : 0));
        // Block offset 8 holds the encrypted length, 16 + 3040 + 28, or 0 in plain form; offset 24
        // holds the 4 passed in.
        EXPECT_EQ(u32(&env[16 + 8]), encrypt ? 16 + f.size() + 28 : 0u);
        EXPECT_EQ(u32(&env[16 + 24]), 4u);
        if (!encrypt) {
            const MsgHeadWrap inner = MsgHeadWrap::load(&env[16 + 272]);
            EXPECT_EQ(inner.length, f.size());
            EXPECT_EQ(inner.seq, before + 1);
            EXPECT_EQ(inner.main_cmd, 0);
        }
        std::size_t off = 0, len = 0;
        // enc and inner_main start at 1, so a result of 0 shows they were written.
        uint32_t enc = 1;
        uint16_t inner_main = 1;
        ASSERT_EQ(open_frame(env.data(), env.data() + 16, env.size() - 16, kKey.data(), 32, off, len, enc, inner_main),
                  open_result::ok);
        // The frame starts 288 bytes into the body, or 316 when encrypted.
        EXPECT_EQ(off, encrypt ? 272u + 16 + 28 : 272u + 16);
        EXPECT_EQ(len, f.size());
        EXPECT_EQ(enc, encrypt ? 16 + f.size() + 28 : 0u);
        EXPECT_EQ(inner_main, 0);
        EXPECT_TRUE(std::equal(f.begin(), f.end(), env.begin() + 16 + off));
    }
}

TEST(FrameEnvelope, BadSizesAndTamperingAreRefused)
{
    const Bytes f = frame(100, 1, 3);
    Bytes plain(frame_envelope_length(f.size(), false));
    // The plain form is sealed without a key.
    ASSERT_TRUE(seal_frame(plain.data(), f.data(), f.size(), 1, 0, false, nullptr, 0));
    Bytes sealed(frame_envelope_length(f.size(), true));
    ASSERT_TRUE(seal_frame(sealed.data(), f.data(), f.size(), 1, 4, true, kKey.data(), 32));
    struct Case {
        const char* what;
        bool encrypted;
        std::size_t offset;  // in head and body
        int64_t value;       // -1 flip a bit, else put this u32
        open_result want;
    };
    // 16 + 272 + 16 + 12 is the frame head's payload size, 101 against 100; a block length of the
    // whole body leaves nothing, and 55 less leaves one byte short of the 16-byte inner head plus
    // the 40-byte frame head; 16 + 100 + 29 is one past the encrypted part.
    const Case cases[] = {
        {"payload size beyond the body", false, 16 + 272 + 16 + 12, 101, open_result::bad_size},
        {"payload size huge", false, 16 + 272 + 16 + 12, 0xffffffff, open_result::bad_size},
        {"block length at the body end", false, 16, static_cast<int64_t>(plain.size() - 16), open_result::bad_size},
        {"block length leaving no frame head", false, 16, static_cast<int64_t>(plain.size() - 16 - 55), open_result::bad_size},
        {"encrypted length beyond the body", true, 16 + 8, static_cast<int64_t>(16 + f.size() + 29), open_result::bad_size},
        {"encrypted length of IV and tag only", true, 16 + 8, 28, open_result::bad_size},
        {"outer head", true, 9, -1, open_result::decrypt_failed},
        {"block", true, 16 + 100, -1, open_result::decrypt_failed},
        {"cipher text", true, 16 + 272 + 20, -1, open_result::decrypt_failed},
    };
    for (const Case& t : cases) {
        Bytes e = t.encrypted ? sealed : plain;
        if (t.value < 0)
            e[t.offset] ^= 1;
        else
            put_u32(&e[t.offset], static_cast<uint32_t>(t.value));
        std::size_t off = 0, len = 0;
        uint32_t enc = 0;
        uint16_t m = 0;
        EXPECT_EQ(open_frame(e.data(), e.data() + 16, e.size() - 16, kKey.data(), 32, off, len, enc, m), t.want)
            << t.what;
    }
}

// An end mark or a heartbeat comes in place of a frame: it opens with its
// command when its own head's length fills the rest, else it is refused.
TEST(FrameEnvelope, AControlMessageOpensWithItsCommand)
{
    // frame(0) is a bare 40-byte frame head.
    const Bytes f = frame(0, 1, 3);  // a bare 40-byte head as the inner body
    Bytes e(frame_envelope_length(f.size(), false));
    ASSERT_TRUE(seal_frame(e.data(), f.data(), f.size(), 1, 0, false, nullptr, 0));
    // Byte 4 of the inner head is its main command.
    e[16 + 272 + 4] = 3;  // inner main command
    const struct {
        uint32_t inner_length;
        open_result want;
    } rows[] = {{40, open_result::ok}, {39, open_result::bad_size}, {41, open_result::bad_size},
                {0xffffffff, open_result::bad_size}};
    for (const auto& r : rows) {
        // Offset 8 of the inner head is its length; only 40, exactly the bytes that follow, opens.
        put_u32(&e[16 + 272 + 8], r.inner_length);
        std::size_t off = 0, len = 0;
        uint32_t enc = 1;
        uint16_t m = 0;
        EXPECT_EQ(open_frame(e.data(), e.data() + 16, e.size() - 16, kKey.data(), 32, off, len, enc, m), r.want)
            << r.inner_length;
        if (r.want == open_result::ok) {
            // The command is handed out together with the 40 bytes at 288.
            EXPECT_EQ(m, 3);
            EXPECT_EQ(off, 272u + 16);
            EXPECT_EQ(len, 40u);
        }
    }
}

TEST(MsgBuffers, ClearAndFrameBufGrowth)
{
    auto buf = std::make_unique<MsgBuf>();
    buf->head.length = 5;
    buf->body_area[3] = 1;
    // While set, the zeroed external body is what body() returns in place of body_area.
    buf->external_body = static_cast<uint8_t*>(std::calloc(10, 1));
    buf->external_body_size = 10;
    EXPECT_EQ(buf->body(), buf->external_body);
    // After free_external body() returns body_area again, and clear zeroes the head and the inline
    // area.
    buf->free_external();
    buf->clear();
    EXPECT_EQ(buf->head.length, 0u);
    EXPECT_EQ(buf->body_area[3], 0);
    EXPECT_EQ(buf->body(), buf->body_area);

    FrameBuf fb;
    // reserve only grows: 50 keeps 100, and 300 raises the capacity to 300.
    ASSERT_TRUE(fb.reserve(100));
    EXPECT_EQ(fb.capacity, 100u);
    ASSERT_TRUE(fb.reserve(50));
    EXPECT_EQ(fb.capacity, 100u);
    ASSERT_TRUE(fb.reserve(300));
    EXPECT_EQ(fb.capacity, 300u);
}
