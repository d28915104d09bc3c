/*
 * Implements the envelope functions with OpenSSL over caller buffers. Mode 2 writes the block's
 * length and counter, then a SHA-1 digest text over block and inner message, then encrypts both
 * with AES-128-OFB; opening undoes these steps in reverse. Mode 4 and the frame envelope share one
 * 272-byte block writer and the outer head writer. Both bind the outer head and block as GCM
 * additional data, so each must be written before encrypting. Media packet heads, frame head
 * fields and the mode-1 scrambling wrappers are plain byte layouts over the put/get helpers.
 */
#include "HttpAPI/Net/src/message/MsgEnvelope.h"

#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "HttpAPI/Net/src/message/MsgScrambler.h"
#include "srp6/aes256_gcm.h"

namespace wjmsg {

namespace {

// Deleters, so each OpenSSL context is freed on every return path.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Chunks keep each EVP_EncryptUpdate length within int; the context carries the OFB stream state
// between calls, so chunks give the same bytes as one pass.
constexpr std::size_t kMaxCipherChunk = 0x40000000;

// AES-128-OFB in place; encryption and decryption are the same.
bool aes128_ofb(uint8_t* data, std::size_t length, const uint8_t* key16, const uint8_t* iv16)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ofb(), nullptr, key16, iv16) != 1)
        return false;
    while (length > 0) {
        const std::size_t n = length < kMaxCipherChunk ? length : kMaxCipherChunk;
        int out = 0;
        // OFB is a stream mode, so anything other than exactly n output bytes counts as failure.
        if (EVP_EncryptUpdate(ctx.get(), data, &out, data, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(out) != n)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// The mode-2 digest text: SHA-1 over block bytes 0-7, block bytes 144 to
// block_length - 1 and the inner message, as 40 upper-case hexadecimal
// characters and a NUL.
bool mode2_digest(const uint8_t* block, std::size_t block_length, const uint8_t* inner, std::size_t inner_length,
                  char text[41])
{
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_length = 0;
    // Block bytes 8-143, the digest area itself, are left out of the hash, so the text can be
    // written into the block afterwards and checked against the received block.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), block, 8) != 1 ||
        EVP_DigestUpdate(ctx.get(), block + 144, block_length - 144) != 1 ||
        EVP_DigestUpdate(ctx.get(), inner, inner_length) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), md, &md_length) != 1 || md_length != 20)
        return false;
    // Each byte becomes two upper-case hex digits, high nibble first: 0x3A gives "3A".
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < 20; ++i) {
        text[2 * i] = digits[md[i] >> 4];
        text[2 * i + 1] = digits[md[i] & 15];
    }
    text[40] = 0;
    return true;
}

// Envelope main command, body length and counter as sequence; every other head field stays zero.
void put_outer_head(uint8_t* out, std::size_t body_length, uint32_t counter)
{
    MsgHeadWrap h{MsgHeadWrap::zero_t{}};
    h.main_cmd = kCmdEnvelope;
    h.length = static_cast<uint32_t>(body_length);
    h.seq = counter;
    h.store(out);
}

// Zeroes the whole block first, so every byte not set here, the last-part byte 28 included, goes
// out as zero.
void put_mode4_block(uint8_t* block, uint32_t counter, uint32_t encrypted_length, uint32_t mode_word)
{
    std::memset(block, 0, kMode4Block);
    put_u32(block, kMode4Block);
    put_u32(block + 4, counter);
    put_u32(block + 8, encrypted_length);
    std::memcpy(block + 16, kMode4Tag, 8);
    put_u32(block + 24, mode_word);
}

}  // namespace

// True only when the head's lengths add up to exactly length: a 16-byte head with extension 4 and
// body 100 needs length 120.
bool inner_message_fits(const uint8_t* data, std::size_t length)
{
    if (length < kHeadLength)
        return false;
    const MsgHeadWrap h = MsgHeadWrap::load(data);
    return kHeadLength + h.extension_length() + static_cast<std::size_t>(h.length) == length;
}

bool seal_mode2(uint8_t* outer_head, uint8_t* block, std::size_t inner_length, uint32_t counter,
                const uint8_t* key16, const uint8_t* iv16)
{
    // The outer head's length field is 32 bits, so block plus inner message must fit in it.
    if (!key16 || !iv16 || kMode2Block + inner_length > 0xffffffffu)
        return false;
    put_u32(block, kMode2Block);
    put_u32(block + 4, counter);
    char text[41];
    // The digest is taken over plain bytes, with the digest area excluded, so writing the text
    // next does not change it.
    if (!mode2_digest(block, kMode2Block, block + kMode2Block, inner_length, text))
        return false;
    std::memset(block + kMode2DigestOffset, 0, kMode2DigestArea);
    std::memcpy(block + kMode2DigestOffset, text, 41);
    // Block and inner message form one key stream, so the receiver must decrypt the whole body
    // before it can read the length word.
    if (!aes128_ofb(block, kMode2Block + inner_length, key16, iv16))
        return false;
    put_outer_head(outer_head, kMode2Block + inner_length, counter);
    return true;
}

open_result open_mode2(uint8_t* body, std::size_t body_length, const uint8_t* key16, const uint8_t* iv16,
                       std::size_t& inner_offset, std::size_t& inner_length, uint32_t& block_length)
{
    block_length = 0;
    // Four bytes is the least that holds the block's length word.
    if (!key16 || !iv16 || body_length < 4)
        return open_result::bad_size;
    // OFB decryption does not check content; only a library failure gives decrypt_failed here.
    if (!aes128_ofb(body, body_length, key16, iv16))
        return open_result::decrypt_failed;
    const uint32_t n = get_u32(body);
    block_length = n;
    // The block must hold its digest area, and the inner message's head
    // must lie within what was received.
    if (n < kMode2DigestOffset + kMode2DigestArea || n > body_length || body_length - n < kHeadLength)
        return open_result::bad_size;
    const MsgHeadWrap inner = MsgHeadWrap::load(body + n);
    // Example: n = 400 and an inner head with extension 8 and body 50 give whole = 74, which must
    // fit in body_length - 400.
    const std::size_t whole = kHeadLength + inner.extension_length() + static_cast<std::size_t>(inner.length);
    if (whole > body_length - n)
        return open_result::bad_size;
    char text[41];
    // Recomputes the text over the decrypted bytes, using the same ranges as seal_mode2.
    if (!mode2_digest(body, n, body + n, whole, text))
        return open_result::decrypt_failed;
    // The text in the block: at most 129 characters, up to its NUL.
    const char* got = reinterpret_cast<const char*>(body + kMode2DigestOffset);
    std::size_t got_length = 0;
    // Counts up to the first NUL, so a text without one is never read past the digest area; only a
    // 40-character text equal to the computed one passes.
    while (got_length < 129 && got_length < kMode2DigestArea && got[got_length])
        ++got_length;
    if (got_length != 40 || std::memcmp(got, text, 40) != 0)
        return open_result::bad_digest;
    inner_offset = n;
    // Bytes after the inner message within the body are left out of the result.
    inner_length = whole;
    return open_result::ok;
}

bool seal_mode4(uint8_t* outer_head, uint8_t* block, std::size_t inner_length, uint32_t counter,
                const uint8_t* key, std::size_t key_length)
{
    // Example: a 100-byte inner message becomes 128 encrypted bytes, making an outer body of 272 +
    // 128 = 400.
    const std::size_t encrypted = inner_length + kGcmOverhead;
    if (kMode4Block + encrypted > 0xffffffffu)
        return false;
    put_mode4_block(block, counter, static_cast<uint32_t>(encrypted), 4);
    // Written before encrypting because the outer head is additional data; changing it or the
    // block after sealing makes the tag fail.
    put_outer_head(outer_head, kMode4Block + encrypted, counter);
    uint8_t* inner = block + kMode4Block;
    // Encrypts in place, growing into the 28 spare bytes after the inner message; success needs
    // exactly inner_length + 28 bytes out.
    return aes256_gcm_encrypt(key, key_length, inner, inner_length, inner, encrypted,
                              {{outer_head, kHeadLength}, {block, kMode4Block}}) == encrypted;
}

open_result open_mode4(const uint8_t* head_ext, std::size_t head_ext_length, uint8_t* body, std::size_t body_length,
                       const uint8_t* key, std::size_t key_length, std::size_t& inner_offset,
                       std::size_t& inner_length, bool& last_part)
{
    if (body_length < kMode4Block)
        return open_result::bad_size;
    const uint32_t n = get_u32(body);
    const uint32_t encrypted = get_u32(body + 8);
    // The encrypted part must lie in the body and hold more than the IV and tag; n itself need not
    // be 272.
    if (n > body_length || encrypted > body_length - n || encrypted <= kGcmOverhead)
        return open_result::bad_size;
    // The block is additional data; keep a copy, since the encrypted part
    // may start inside the block's 272 bytes.
    uint8_t block[kMode4Block];
    std::memcpy(block, body, kMode4Block);
    // The additional data is the head and extension as received, not a rebuilt head.
    const std::size_t plain = aes256_gcm_decrypt(key, key_length, body + n, encrypted, body + n, encrypted,
                                                 {{head_ext, head_ext_length}, {block, kMode4Block}});
    // 0 plain bytes signals a failed tag check or key.
    if (plain == 0)
        return open_result::decrypt_failed;
    // The plain text must be one whole inner message with nothing after it.
    if (!inner_message_fits(body + n, plain))
        return open_result::bad_size;
    inner_offset = n;
    inner_length = plain;
    // Read from the copy, since when n is below 29 decryption has overwritten byte 28 in the body.
    last_part = block[kMode4LastPartOffset] != 0;
    return open_result::ok;
}

// A fixed 272-byte trailer: length word, tag, value 7, and the rest zero.
void put_capability_trailer(uint8_t* out)
{
    std::memset(out, 0, kTrailerLength);
    put_u32(out, kTrailerLength);
    std::memcpy(out + 4, "TEDD", 4);
    put_u32(out + 8, 7);
}

// Example: a 5-character text writes 12 + 5 + 1 = 18 bytes, with length word 6; out must hold
// text_length + 13 bytes.
std::size_t put_debug_preamble(uint8_t* out, const char* text, std::size_t text_length)
{
    std::memcpy(out, "WJP2PMSG", 8);
    put_u32(out + 8, static_cast<uint32_t>(text_length + 1));
    std::memcpy(out + kPreambleHead, text, text_length);
    out[kPreambleHead + text_length] = 0;
    return kPreambleHead + text_length + 1;
}

// 12-byte layout: flags, type, u16 count, u32 frame number, u16 index, u16 size; load reads the
// same offsets.
void MediaPackHead::store(uint8_t* out) const
{
    out[0] = flags;
    out[1] = type;
    put_u16(out + 2, count);
    put_u32(out + 4, frame_no);
    put_u16(out + 8, index);
    put_u16(out + 10, size);
}

MediaPackHead MediaPackHead::load(const uint8_t* in)
{
    MediaPackHead h;
    h.flags = in[0];
    h.type = in[1];
    h.count = get_u16(in + 2);
    h.frame_no = get_u32(in + 4);
    h.index = get_u16(in + 8);
    h.size = get_u16(in + 10);
    return h;
}

std::size_t pack_count(std::size_t frame_length)
{
    // Rounds up to 1400-byte pieces: a 3000-byte frame needs 3 packets, and a 0-byte frame gives
    // 0.
    const std::size_t n = (frame_length + kPackPiece - 1) / kPackPiece;
    return n > 0xffff ? 0 : n;
}

bool pack_valid(const MediaPackHead& head)
{
    if (head.type != 0)
        return true;
    return head.index < head.count && head.size <= kMaxPackPayload;
}

// Frame head fields: frame number at 8, payload size at 12.
uint32_t frame_payload_size(const uint8_t* frame_head) { return get_u32(frame_head + 12); }
uint32_t frame_number(const uint8_t* frame_head) { return get_u32(frame_head + 8); }

// Example: a 1000-byte frame gives 16 + 272 + 16 + 1000 = 1304 bytes, or 1332 when encrypted.
std::size_t frame_envelope_length(std::size_t frame_length, bool encrypt)
{
    return kHeadLength + kMode4Block + kHeadLength + frame_length + (encrypt ? kGcmOverhead : 0);
}

bool seal_frame(uint8_t* out, const uint8_t* frame, std::size_t frame_length, uint32_t counter, uint32_t mode_word,
                bool encrypt, const uint8_t* key, std::size_t key_length)
{
    const std::size_t inner_length = kHeadLength + frame_length;
    // A plain envelope stores 0 as its encrypted length, which open_frame takes as unencrypted.
    const std::size_t encrypted = encrypt ? inner_length + kGcmOverhead : 0;
    const std::size_t body = kMode4Block + inner_length + (encrypt ? kGcmOverhead : 0);
    if (body > 0xffffffffu)
        return false;
    uint8_t* block = out + kHeadLength;
    put_mode4_block(block, counter, static_cast<uint32_t>(encrypted), mode_word);
    put_outer_head(out, body, counter);
    uint8_t* inner = block + kMode4Block;
    MsgHeadWrap ih{MsgHeadWrap::zero_t{}};
    ih.length = static_cast<uint32_t>(frame_length);
    // Each sealed frame takes the next inner sequence number from next_frame_sequence, separate
    // from counter.
    ih.seq = next_frame_sequence();
    ih.store(inner);
    std::memcpy(inner + kHeadLength, frame, frame_length);
    // A plain envelope never uses key or key_length.
    if (!encrypt)
        return true;
    return aes256_gcm_encrypt(key, key_length, inner, inner_length, inner, encrypted,
                              {{out, kHeadLength}, {block, kMode4Block}}) == encrypted;
}

open_result open_frame(const uint8_t* outer_head, uint8_t* body, std::size_t body_length, const uint8_t* key,
                       std::size_t key_length, std::size_t& frame_offset, std::size_t& frame_length,
                       uint32_t& encrypted_length, uint16_t& inner_main)
{
    encrypted_length = 0;
    if (body_length < kMode4Block)
        return open_result::bad_size;
    const uint32_t n = get_u32(body);
    const uint32_t encrypted = get_u32(body + 8);
    // n must leave bytes after the block; unlike mode 4, an encrypted length of 0 is allowed and
    // means a plain envelope.
    if (n >= body_length)
        return open_result::bad_size;
    std::size_t inner = n;
    std::size_t end = body_length;
    if (encrypted != 0) {
        if (encrypted > body_length - n || encrypted <= kGcmOverhead)
            return open_result::bad_size;
        uint8_t block[kMode4Block];
        std::memcpy(block, body, kMode4Block);
        const std::size_t plain = aes256_gcm_decrypt(key, key_length, body + n, encrypted, body + n, encrypted,
                                                     {{outer_head, kHeadLength}, {block, kMode4Block}});
        if (plain == 0)
            return open_result::decrypt_failed;
        // The plain text ends where the encrypted part ended.
        std::memmove(body + n + kGcmOverhead, body + n, plain);
        // Example: n = 272 and encrypted 1332 move the 1304 plain bytes to offset 300, and end is
        // 1604.
        inner = n + kGcmOverhead;
        end = n + encrypted;
        encrypted_length = encrypted;
    }
    if (end - inner < kHeadLength)
        return open_result::bad_size;
    // The inner head's main command is the u16 at offset 4; 0 means a frame follows.
    inner_main = get_u16(body + inner + 4);
    if (inner_main != 0) {
        // A control message (an end mark, a heartbeat) in place of a frame:
        // its own head's lengths must fill the rest exactly.
        const std::size_t extension = body[inner] & 0xFC;
        // Summed in 64 bits, so a large length word cannot wrap around.
        if (uint64_t{kHeadLength} + extension + get_u32(body + inner + 8) != end - inner)
            return open_result::bad_size;
        frame_offset = inner + kHeadLength + extension;
        frame_length = end - frame_offset;
        return open_result::ok;
    }
    if (end - inner < kHeadLength + kFrameHeadLength)
        return open_result::bad_size;
    const std::size_t offset = inner + kHeadLength;
    // The frame is its 40-byte head plus the payload size read from that head; bytes after it up
    // to end are not part of the frame.
    const std::size_t length = static_cast<std::size_t>(frame_payload_size(body + offset)) + kFrameHeadLength;
    if (length > end - offset)
        return open_result::bad_size;
    frame_offset = offset;
    frame_length = length;
    return open_result::ok;
}

void scramble_message(uint8_t* message, std::size_t extension_length, std::size_t body_length)
{
    // Head bytes 0-1 are left as they are, so the extension bits in byte 0 stay readable before
    // unscrambling.
    scramble(message + 2, kHeadLength - 2 + extension_length);
    if (body_length)
        scramble(message + kHeadLength + extension_length, body_length);
}

void unscramble_message(uint8_t* message, std::size_t extension_length, std::size_t body_length)
{
    unscramble(message + 2, kHeadLength - 2 + extension_length);
    if (body_length)
        unscramble(message + kHeadLength + extension_length, body_length);
}

uint32_t scrambled_body_length(const uint8_t* head_ext, std::size_t extension_length)
{
    uint8_t copy[kHeadLength + kMaxExtension];
    // Caps the extension at 252 to fit the stack copy; the caller's bytes stay unchanged, and the
    // length is read at head offset 8 once the copy is unscrambled.
    const std::size_t n = kHeadLength + (extension_length > kMaxExtension ? kMaxExtension : extension_length);
    std::memcpy(copy, head_ext, n);
    unscramble(copy + 2, n - 2);
    return get_u32(copy + 8);
}

}  // namespace wjmsg
