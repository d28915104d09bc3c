// The private protocol's parsers of received bytes: heads, the scrambler,
// both protection envelopes, media packets and frame envelopes. The first
// input byte picks the parser; the rest is what a device sent. The key is
// fixed here, so that the target can also seal what the fuzzer wrote and
// reach the parsing behind a matching digest or tag.
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "HttpAPI/Net/src/message/MsgScrambler.h"

using namespace wjmsg;

namespace {

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void ofb(uint8_t* p, std::size_t n)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int out = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_ofb(), nullptr, kKey, kIv);
    EVP_EncryptUpdate(c, p, &out, p, static_cast<int>(n));
    EVP_CIPHER_CTX_free(c);
}

void check_inner(const uint8_t* body, std::size_t offset, std::size_t length, std::size_t body_length)
{
    // The result must lie inside the body and hold a whole message.
    if (offset > body_length || length > body_length - offset || !inner_message_fits(body + offset, length))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0] % 7;
    std::vector<uint8_t> b(data + 1, data + size);
    const std::size_t n = b.size();
    std::size_t off = 0, len = 0;
    switch (pick) {
    case 0: {  // scrambled head, extension and body
        std::vector<uint8_t> copy = b;
        scramble(copy.data(), n);
        unscramble(copy.data(), n);
        if (copy != b)
            __builtin_trap();
        if (n >= 16) {
            const std::size_t ext = b[0] & 0xFCu;
            if (n >= 16 + ext)
                (void)scrambled_body_length(b.data(), ext);
        }
        break;
    }
    case 1: {  // a mode-2 body whose plain text the fuzzer wrote
        ofb(b.data(), n);
        uint32_t block = 0;
        if (open_mode2(b.data(), n, kKey, kIv, off, len, block) == open_result::ok)
            check_inner(b.data(), off, len, n);
        break;
    }
    case 2: {  // a mode-2 envelope sealed around the fuzzer's inner bytes
        std::vector<uint8_t> env(16 + 400 + n);
        if (n)
            std::memcpy(&env[16 + 400], b.data(), n);
        if (!seal_mode2(env.data(), env.data() + 16, n, 1, kKey, kIv))
            break;
        uint32_t block = 0;
        if (open_mode2(env.data() + 16, env.size() - 16, kKey, kIv, off, len, block) == open_result::ok)
            check_inner(env.data() + 16, off, len, env.size() - 16);
        break;
    }
    case 3: {  // a raw mode-4 head and body
        if (n < 16)
            break;
        bool last = false;
        if (open_mode4(b.data(), 16, b.data() + 16, n - 16, kKey, 32, off, len, last) == open_result::ok)
            check_inner(b.data() + 16, off, len, n - 16);
        break;
    }
    case 4: {  // a mode-4 envelope sealed around the fuzzer's inner bytes
        if (n == 0)
            break;
        std::vector<uint8_t> env(16 + 272 + n + 28);
        std::memcpy(&env[16 + 272], b.data(), n);
        if (!seal_mode4(env.data(), env.data() + 16, n, 1, kKey, 32))
            break;
        bool last = false;
        if (open_mode4(env.data(), 16, env.data() + 16, env.size() - 16, kKey, 32, off, len, last) == open_result::ok)
            check_inner(env.data() + 16, off, len, env.size() - 16);
        break;
    }
    case 5: {  // a raw frame envelope
        if (n < 16)
            break;
        uint32_t enc = 0;
        uint16_t inner_main = 0;
        if (open_frame(b.data(), b.data() + 16, n - 16, kKey, 32, off, len, enc, inner_main) == open_result::ok &&
            (off > n - 16 || len > n - 16 - off || (inner_main == 0 && len < kFrameHeadLength)))
            __builtin_trap();
        break;
    }
    case 6: {  // a media packet head and a message head
        if (n < kHeadLength)
            break;
        const MediaPackHead p = MediaPackHead::load(b.data());
        (void)pack_valid(p);
        const MsgHeadWrap h = MsgHeadWrap::load(b.data());
        uint8_t back[16];
        h.store(back);
        if (std::memcmp(back, b.data(), 16) != 0)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
