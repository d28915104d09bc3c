#pragma once
// AES-256-GCM message protection shared by the private protocol's mode-4
// envelope and the media stream clients.
//
// Layout of a protected message: the cipher text (as long as the plain
// text), then the 12-byte IV drawn for it, then the 16-byte tag; 28 bytes
// more than the plain text.
#include <cstddef>
#include <initializer_list>

// One range of additional authenticated data; a null or empty range is
// skipped.
struct aes_aad_range {
    const void* data;
    std::size_t length;
};

constexpr std::size_t kAesGcmIvLength = 12;
constexpr std::size_t kAesGcmTagLength = 16;
constexpr std::size_t kAesGcmOverhead = kAesGcmIvLength + kAesGcmTagLength;  // 28

// Encrypts in_length bytes of in into out and appends the IV and the tag.
// Needs a 32-byte key, in_length > 0 and out_capacity >= in_length + 28; in
// and out may be the same buffer. The additional data ranges are fed in
// order. Returns in_length + 28, or 0 on any failure.
std::size_t aes256_gcm_encrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               std::initializer_list<aes_aad_range> aad = {});
std::size_t aes256_gcm_encrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               const aes_aad_range* aad, std::size_t aad_count);

// Checks and decrypts a protected message of in_length bytes (cipher text,
// IV, tag) into out. Needs a 32-byte key, in_length > 28 and out_capacity
// >= in_length - 28. Returns the plain text's length, or 0 when anything
// fails (a changed byte, a wrong key, a changed additional data).
std::size_t aes256_gcm_decrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               std::initializer_list<aes_aad_range> aad = {});
std::size_t aes256_gcm_decrypt(const unsigned char* key, std::size_t key_length, const unsigned char* in,
                               std::size_t in_length, unsigned char* out, std::size_t out_capacity,
                               const aes_aad_range* aad, std::size_t aad_count);

// Test seam: while set, every encryption uses these 12 bytes as its IV
// instead of random ones (published vectors need a known IV). Null goes
// back to random IVs. Never called by the library itself.
void aes256_gcm_set_test_iv(const unsigned char* iv);
