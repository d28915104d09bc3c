// AES-256-GCM through OpenSSL's EVP interface.
#include "srp6/aes256_gcm.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Deleter so that CtxPtr frees the OpenSSL context on every early return.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// AES-256 takes exactly 32 key bytes; any other length is rejected in both directions.
constexpr std::size_t kKeyLength = 32;
// OpenSSL takes int lengths.
constexpr std::size_t kMaxLength = 0x7fffffff - kAesGcmOverhead;

// The test IV: set flag read first, bytes under the mutex.
std::atomic<bool> g_test_iv_set{false};
std::mutex g_test_iv_mutex;
unsigned char g_test_iv[kAesGcmIvLength];

// The flag is first read without the lock for the common random case, then read again under the
// mutex, which set also holds, so the copied bytes are whole and still current.
bool draw_iv(unsigned char* iv)
{
    if (g_test_iv_set.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_test_iv_mutex);
        if (g_test_iv_set.load(std::memory_order_relaxed)) {
            std::memcpy(iv, g_test_iv, kAesGcmIvLength);
            return true;
        }
    }
    // RAND_bytes returns 1 on success; any other result makes the encryption return 0.
    return RAND_bytes(iv, static_cast<int>(kAesGcmIvLength)) == 1;
}

// Additional data goes in as an update without output, in either direction.
bool feed_aad(EVP_CIPHER_CTX* ctx, const aes_aad_range* aad, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const aes_aad_range& r = aad[i];
        if (!r.data || r.length == 0)
            continue;
        // A range beyond INT_MAX cannot be passed as an int, so the whole call fails rather than
        // truncating it.
        if (r.length > 0x7fffffff)
            return false;
        int unused = 0;
        if (EVP_CipherUpdate(ctx, nullptr, &unused, static_cast<const unsigned char*>(r.data),
                             static_cast<int>(r.length)) != 1)
            return false;
    }
    return true;
}

}  // namespace

std::size_t aes256_gcm_encrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               const aes_aad_range* aad, std::size_t aad_count)
{
    // For example, in_length 100 needs out_capacity of at least 128: 100 cipher bytes, 12 IV bytes
    // and 16 tag bytes. An empty message is refused.
    if (!key || key_length != kKeyLength || !in || !out || in_length == 0 || in_length > kMaxLength ||
        out_capacity < in_length + kAesGcmOverhead)
        return 0;
    // A fresh context per call leaves no cipher state shared between calls.
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return 0;
    unsigned char iv[kAesGcmIvLength];
    if (!draw_iv(iv))
        return 0;
    // The cipher is chosen first and the 12-byte IV length set before the key and IV are given,
    // the order OpenSSL's GCM set-up takes.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmIvLength), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1)
        return 0;
    if (!feed_aad(ctx.get(), aad, aad_count))
        return 0;
    int n = 0;
    // In place works: GCM is a stream mode and writes as it reads.
    if (EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(in_length)) != 1 ||
        static_cast<std::size_t>(n) != in_length)
        return 0;
    int tail = 0;
    // GCM buffers nothing, so Final writes no bytes and tail must be 0; out + in_length is where
    // the IV is copied next.
    if (EVP_EncryptFinal_ex(ctx.get(), out + in_length, &tail) != 1 || tail != 0)
        return 0;
    // The IV follows the cipher text, then the tag: for 100 plain bytes, the IV takes bytes 100 to
    // 111 and the tag bytes 112 to 127.
    std::memcpy(out + in_length, iv, kAesGcmIvLength);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagLength),
                            out + in_length + kAesGcmIvLength) != 1)
        return 0;
    return in_length + kAesGcmOverhead;
}

std::size_t aes256_gcm_encrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               std::initializer_list<aes_aad_range> aad)
{
    // Passes the list's elements as a contiguous range and its count.
    return aes256_gcm_encrypt(key, key_length, in, in_length, out, out_capacity, aad.begin(), aad.size());
}

std::size_t aes256_gcm_decrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               const aes_aad_range* aad, std::size_t aad_count)
{
    // in_length must exceed 28, so a message holding only an IV and a tag is rejected; for
    // example, 128 bytes give a plain text of 100.
    if (!key || key_length != kKeyLength || !in || !out || in_length <= kAesGcmOverhead ||
        in_length - kAesGcmOverhead > kMaxLength || out_capacity < in_length - kAesGcmOverhead)
        return 0;
    const std::size_t plain = in_length - kAesGcmOverhead;
    // IV and tag are copied first: out may be the same buffer as in.
    unsigned char iv[kAesGcmIvLength];
    unsigned char tag[kAesGcmTagLength];
    std::memcpy(iv, in + plain, kAesGcmIvLength);
    std::memcpy(tag, in + plain + kAesGcmIvLength, kAesGcmTagLength);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmIvLength), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1)
        return 0;
    if (!feed_aad(ctx.get(), aad, aad_count))
        return 0;
    int n = 0;
    // Only the cipher text part is decrypted; the IV and tag come from the copies above.
    if (EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(plain)) != 1 ||
        static_cast<std::size_t>(n) != plain)
        return 0;
    // The expected tag is set before Final, which compares it and fails on any mismatch.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagLength), tag) != 1)
        return 0;
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out + plain, &tail) != 1 || tail != 0) {
        // A forged message leaves nothing readable behind.
        std::memset(out, 0, plain);
        return 0;
    }
    return plain;
}

std::size_t aes256_gcm_decrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               std::initializer_list<aes_aad_range> aad)
{
    return aes256_gcm_decrypt(key, key_length, in, in_length, out, out_capacity, aad.begin(), aad.size());
}

void aes256_gcm_set_test_iv(const unsigned char* iv)
{
    // Set and clear both hold the mutex, so draw_iv's locked recheck sees either a full IV or
    // none.
    std::lock_guard<std::mutex> lock(g_test_iv_mutex);
    if (iv) {
        std::memcpy(g_test_iv, iv, kAesGcmIvLength);
        g_test_iv_set.store(true, std::memory_order_release);
    } else {
        g_test_iv_set.store(false, std::memory_order_release);
    }
}
