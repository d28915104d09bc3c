#pragma once
// The SRP-6a client of the private protocol's login exchange (1024-bit
// group, SHA-1), with the proofs the devices compute:
//   M1 = SHA-1(H(N) xor H(g) | H(I) | PAD(s) | PAD(A) | PAD(B) | PAD(S))
//   M2 = SHA-1(PAD(A) | PAD(M1) | PAD(S))
// (PAD: big-endian, left-padded to the byte length of N; the premaster
// secret S itself, not a hash of it). After the device's proof matched,
// the key material is S's big-endian bytes and the IV material the bytes
// of S's hexadecimal text read backwards, each in a 1024-byte buffer.
//
// Used by the one thread that drives its connection or socket; no lock.
// Every operation reports failure by its result and discards earlier
// outputs.
#include <openssl/bn.h>

#include <cstddef>
#include <string>

struct string_piece {
    const char* data = nullptr;
    int length = 0;

    string_piece() = default;
    string_piece(const char* text);  // NOLINT: texts convert implicitly
    string_piece(const char* bytes, int n) : data(bytes), length(n) {}
    string_piece(const std::string& s) : data(s.data()), length(static_cast<int>(s.size())) {}  // NOLINT
    std::string str() const { return data ? std::string(data, static_cast<std::size_t>(length)) : std::string(); }
};

class wj_srp6_client {
public:
    static constexpr std::size_t kMaterialLength = 1024;

    wj_srp6_client();
    ~wj_srp6_client();
    wj_srp6_client(const wj_srp6_client&) = delete;
    wj_srp6_client& operator=(const wj_srp6_client&) = delete;

    // Group id "1024" only. Draws a (32 random bytes) and computes A.
    bool init_user_password(string_piece identity, string_piece password, string_piece group_id);
    bool get_A(string_piece& out) const;
    // Parses B and the salt (hexadecimal), refuses B = 0 mod N and u = 0,
    // computes S, M1 and the expected M2; out = the M1 text.
    bool get_M1(string_piece B, string_piece salt, string_piece& out);
    // Compares the device's proof with the expected one, byte for byte, and
    // derives the key and IV material when they match.
    bool authenticated(string_piece M2);
    // The key material: 32 bytes when the key mode is 4, else 1024.
    bool get_key(string_piece& out) const;
    bool get_key_iv(string_piece& key, string_piece& iv) const;

    void set_key_mode(int mode) { m_key_mode = mode; }
    int key_mode() const { return m_key_mode; }

    // Test seam: the next init_user_password uses these big-endian bytes as
    // a instead of random ones (published vectors need a known a).
    void inject_private_value_for_test(const unsigned char* a, std::size_t length);

private:
    void clear_proofs();

    const BIGNUM* m_N = nullptr;
    const BIGNUM* m_g = nullptr;
    std::string m_identity;
    std::string m_password;
    BIGNUM* m_a = nullptr;
    BIGNUM* m_A = nullptr;
    BIGNUM* m_S = nullptr;
    std::string m_A_text;
    std::string m_M1_text;
    std::string m_M2_text;
    int m_key_mode = 0;
    unsigned char m_key[kMaterialLength];
    unsigned char m_iv[kMaterialLength];
    std::string m_injected_a;
};

// The proofs as big numbers, or null when a value is not below N or a
// digest fails. Free with BN_free.
BIGNUM* SRC_Calc_M1(const BIGNUM* N, const BIGNUM* g, const char* identity, const BIGNUM* s, const BIGNUM* A,
                    const BIGNUM* B, const BIGNUM* S);
BIGNUM* SRC_Calc_M2(const BIGNUM* N, const BIGNUM* A, const BIGNUM* M1, const BIGNUM* S);

// 2 x count upper-case hexadecimal characters and a NUL into out; false
// for null or zero arguments or when 2 x count is not below out_size.
bool wj_hex_to_string(const unsigned char* bytes, std::size_t count, char* out, std::size_t out_size);
// Pairs of hexadecimal characters into length / 2 bytes (the first
// character gives the high bits); nothing for null or zero arguments, an
// odd length or a length above 2 x out_size.
void wj_string_to_hex(const char* text, std::size_t length, unsigned char* out, std::size_t out_size);

// The 1024-bit group (RFC 5054): N and g = 2.
const BIGNUM* wj_srp6_group_N();
const BIGNUM* wj_srp6_group_g();
