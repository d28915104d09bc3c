/*
 * Runs the client half of an SRP-6a login over a fixed 1024-bit group with SHA-1.
 * init_user_password draws the private value a and computes A; get_M1 takes the device's B and
 * salt, derives S and both proofs, and keeps the expected M2; authenticated compares the device's
 * M2 and only then fills the key and IV buffers. Each step clears what later steps produced, so
 * the calls must come in that order and a failed step leaves nothing stale. Hex text is the
 * exchange format throughout, built by the helpers at the top.
 */
#include "srp6/wj_srp6_client.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr const char* kGroup1024N =
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0E0D5D8"
    "E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC68EDBC3C0572"
    "6CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3";
constexpr std::size_t kPrivateValueBytes = 32;

struct BnFree {
    // BN_clear_free wipes the number's memory before releasing it, so a, S and the hashes do not
    // linger on the heap.
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

using Bytes = std::vector<unsigned char>;

// Minimal big-endian bytes; a zero value gives an empty vector, which sha1 then skips as an empty
// part.
Bytes bytes_of(const BIGNUM* v)
{
    Bytes out(static_cast<std::size_t>(BN_num_bytes(v)));
    if (!out.empty())
        BN_bn2bin(v, out.data());
    return out;
}

// v as big-endian bytes, left-padded to n bytes; empty when it does not fit.
Bytes padded(const BIGNUM* v, std::size_t n)
{
    Bytes out(n);
    // BN_bn2binpad returns -1 when v needs more than n bytes, which is how values not below N are
    // refused here.
    if (BN_bn2binpad(v, out.data(), static_cast<int>(n)) < 0)
        return {};
    return out;
}

// SHA-1 over the parts in order; 20 bytes, or empty on failure.
Bytes sha1(std::initializer_list<std::pair<const void*, std::size_t>> parts)
{
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        return {};
    // Zero-length parts are skipped, so an empty vector can be passed without calling
    // EVP_DigestUpdate.
    for (const auto& p : parts)
        if (p.second && EVP_DigestUpdate(ctx.get(), p.first, p.second) != 1)
            return {};
    Bytes md(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    // Any digest other than 20 bytes counts as failure, so every non-empty result is exactly one
    // SHA-1 value.
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &n) != 1 || n != 20)
        return {};
    md.resize(n);
    return md;
}

std::pair<const void*, std::size_t> part(const Bytes& b) { return {b.data(), b.size()}; }

// An empty input (a failed sha1) becomes null, so digest failures show up as null numbers to the
// callers.
BIGNUM* bn_of(const Bytes& b) { return b.empty() ? nullptr : BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr); }

// Strict hexadecimal: digits only, at least one.
BIGNUM* bn_from_hex(string_piece text)
{
    if (!text.data || text.length <= 0)
        return nullptr;
    // The prefilter rejects signs, "0x" prefixes and spaces, which BN_hex2bn would otherwise
    // accept or stop at.
    for (int i = 0; i < text.length; ++i) {
        const char c = text.data[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return nullptr;
    }
    const std::string copy = text.str();
    BIGNUM* v = nullptr;
    // BN_hex2bn returns how many digits it consumed; requiring the full length ensures the whole
    // text was parsed.
    if (BN_hex2bn(&v, copy.c_str()) != text.length) {
        BN_free(v);
        return nullptr;
    }
    return v;
}

// Upper-case hexadecimal of v's bytes without leading zero bytes; "0" for 0.
std::string hex_text(const BIGNUM* v)
{
    const Bytes b = bytes_of(v);
    if (b.empty())
        return "0";
    // One extra byte because wj_hex_to_string needs 2*count below out_size for its NUL; the resize
    // then drops it. Example: 0x0102 gives bytes {01,02} and the text "0102".
    std::string out(b.size() * 2 + 1, '\0');
    wj_hex_to_string(b.data(), b.size(), &out[0], out.size());
    out.resize(b.size() * 2);
    return out;
}

}  // namespace

// A null text gives an empty piece with length 0 rather than a strlen on null.
string_piece::string_piece(const char* text) : data(text), length(text ? static_cast<int>(std::strlen(text)) : 0) {}

const BIGNUM* wj_srp6_group_N()
{
    // Parsed once on first use, with thread-safe static initialization, and never freed; the
    // client only borrows it.
    static const BIGNUM* n = [] {
        BIGNUM* v = nullptr;
        BN_hex2bn(&v, kGroup1024N);
        return v;
    }();
    return n;
}

const BIGNUM* wj_srp6_group_g()
{
    static const BIGNUM* g = [] {
        BIGNUM* v = BN_new();
        BN_set_word(v, 2);
        return v;
    }();
    return g;
}

bool wj_hex_to_string(const unsigned char* bytes, std::size_t count, char* out, std::size_t out_size)
{
    // Requires room for the NUL: two bytes need out_size of at least 5.
    if (!bytes || !count || !out || !out_size || 2 * count >= out_size)
        return false;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first, upper-case digits: the byte 0x3C becomes "3C".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = 0;
    return true;
}

void wj_string_to_hex(const char* text, std::size_t length, unsigned char* out, std::size_t out_size)
{
    // Rejected input leaves out untouched; an odd length is refused rather than half-converted.
    if (!text || !length || !out || !out_size || (length & 1) || length > 2 * out_size)
        return;
    std::memset(out, 0, length / 2);
    // The low four bits of a digit character plus 9 for letters: 'A' (0x41) and 'a' (0x61) both
    // give 1 + 9 = 10, and '7' gives 7.
    auto value = [](char c) { return static_cast<unsigned char>((c & 15) + (c > '9' ? 9 : 0)); };
    for (std::size_t i = 0; i < length / 2; ++i)
        out[i] = static_cast<unsigned char>((value(text[2 * i]) << 4) | (value(text[2 * i + 1]) & 15));
}

BIGNUM* SRC_Calc_M1(const BIGNUM* N, const BIGNUM* g, const char* identity, const BIGNUM* s, const BIGNUM* A,
                    const BIGNUM* B, const BIGNUM* S)
{
    if (!N || !g || !identity || !s || !A || !B || !S)
        return nullptr;
    // Every input must be below N, or its PAD form would not fit and the proof would differ from
    // the device's.
    for (const BIGNUM* v : {s, A, B, S})
        if (BN_cmp(v, N) >= 0)
            return nullptr;
    const std::size_t n = static_cast<std::size_t>(BN_num_bytes(N));
    // H(N) and H(g) hash the unpadded bytes, unlike the later PAD parts.
    const Bytes hn = sha1({part(bytes_of(N))});
    const Bytes hg = sha1({part(bytes_of(g))});
    if (hn.size() != 20 || hg.size() != hn.size())
        return nullptr;
    Bytes x(20);
    for (std::size_t i = 0; i < 20; ++i)
        x[i] = static_cast<unsigned char>(hn[i] ^ hg[i]);
    // H(I) covers the identity up to its first NUL, since strlen sets its length.
    const Bytes hi = sha1({{identity, std::strlen(identity)}});
    const Bytes ps = padded(s, n), pa = padded(A, n), pb = padded(B, n), pS = padded(S, n);
    if (hi.empty() || ps.empty() || pa.empty() || pb.empty() || pS.empty())
        return nullptr;
    return bn_of(sha1({part(x), part(hi), part(ps), part(pa), part(pb), part(pS)}));
}

BIGNUM* SRC_Calc_M2(const BIGNUM* N, const BIGNUM* A, const BIGNUM* M1, const BIGNUM* S)
{
    if (!N || !A || !M1 || !S)
        return nullptr;
    for (const BIGNUM* v : {A, M1, S})
        if (BN_cmp(v, N) >= 0)
            return nullptr;
    const std::size_t n = static_cast<std::size_t>(BN_num_bytes(N));
    const Bytes pa = padded(A, n), pm = padded(M1, n), pS = padded(S, n);
    if (pa.empty() || pm.empty() || pS.empty())
        return nullptr;
    return bn_of(sha1({part(pa), part(pm), part(pS)}));
}

// Key and IV start as zeros, so get_key before authenticated yields zero bytes.
wj_srp6_client::wj_srp6_client()
{
    std::memset(m_key, 0, sizeof(m_key));
    std::memset(m_iv, 0, sizeof(m_iv));
}

wj_srp6_client::~wj_srp6_client()
{
    // m_N and m_g are not freed here because they are the shared group statics.
    BN_clear_free(m_a);
    BN_clear_free(m_A);
    BN_clear_free(m_S);
    OPENSSL_cleanse(m_key, sizeof(m_key));
    OPENSSL_cleanse(m_iv, sizeof(m_iv));
}

void wj_srp6_client::inject_private_value_for_test(const unsigned char* a, std::size_t length)
{
    m_injected_a.assign(reinterpret_cast<const char*>(a), length);
}

// Drops S and both proofs but keeps a and A, so get_M1 can be retried with a new B on the same A.
void wj_srp6_client::clear_proofs()
{
    BN_clear_free(m_S);
    m_S = nullptr;
    m_M1_text.clear();
    m_M2_text.clear();
}

bool wj_srp6_client::init_user_password(string_piece identity, string_piece password, string_piece group_id)
{
    // An empty password is allowed (length 0); an empty identity is not.
    if (!identity.data || identity.length <= 0 || !password.data || password.length < 0)
        return false;
    if (group_id.str() != "1024")
        return false;
    m_N = wj_srp6_group_N();
    m_g = wj_srp6_group_g();
    if (!m_N || !m_g)
        return false;
    m_identity = identity.str();
    m_password = password.str();
    // Everything from an earlier login is discarded before the new a is drawn, so a failure below
    // leaves get_A and get_M1 refusing.
    BN_clear_free(m_a);
    BN_clear_free(m_A);
    m_a = m_A = nullptr;
    m_A_text.clear();
    clear_proofs();
    OPENSSL_cleanse(m_key, sizeof(m_key));
    OPENSSL_cleanse(m_iv, sizeof(m_iv));

    Bytes a(kPrivateValueBytes);
    // The injected value is used once and then cleared, and its length is taken as given rather
    // than kPrivateValueBytes.
    if (!m_injected_a.empty()) {
        a.assign(m_injected_a.begin(), m_injected_a.end());
        m_injected_a.clear();
    } else if (RAND_bytes(a.data(), static_cast<int>(a.size())) != 1) {
        return false;
    }
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    m_a = BN_bin2bn(a.data(), static_cast<int>(a.size()), nullptr);
    // The byte copy of a is wiped as soon as it is in m_a.
    OPENSSL_cleanse(a.data(), a.size());
    m_A = BN_new();
    if (!ctx || !m_a || !m_A || BN_mod_exp(m_A, m_g, m_a, m_N, ctx.get()) != 1)
        return false;
    // A is kept as upper-case hex without leading zero bytes, the form get_A hands out.
    m_A_text = hex_text(m_A);
    return true;
}

bool wj_srp6_client::get_A(string_piece& out) const
{
    if (m_A_text.empty())
        return false;
    // The piece points into m_A_text and stays valid only until the next init_user_password.
    out = string_piece(m_A_text);
    return true;
}

bool wj_srp6_client::get_M1(string_piece B_text, string_piece salt_text, string_piece& out)
{
    if (!B_text.data || B_text.length <= 0 || !salt_text.data || salt_text.length <= 0)
        return false;
    // Cleared before any check, so a failed call never leaves an earlier M1 or expected M2 behind.
    clear_proofs();
    if (!m_N || !m_a || !m_A)
        return false;
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn B(bn_from_hex(B_text)), s(bn_from_hex(salt_text));
    if (!ctx || !B || !s)
        return false;
    const std::size_t n = static_cast<std::size_t>(BN_num_bytes(m_N));

    // B = 0 mod N would make S predictable.
    Bn rem(BN_new());
    if (!rem || BN_mod(rem.get(), B.get(), m_N, ctx.get()) != 1 || BN_is_zero(rem.get()))
        return false;

    // u = H(PAD(A) | PAD(B)), refused when 0.
    const Bytes pa = padded(m_A, n), pb = padded(B.get(), n);
    if (pa.empty() || pb.empty())
        return false;
    Bn u(bn_of(sha1({part(pa), part(pb)})));
    if (!u || BN_is_zero(u.get()))
        return false;

    // x = H(s | H(I | ":" | P)).
    const Bytes inner = sha1({{m_identity.data(), m_identity.size()}, {":", 1}, {m_password.data(), m_password.size()}});
    if (inner.empty())
        return false;
    // The salt enters unpadded, as its minimal bytes; a zero salt contributes nothing to the hash.
    Bn x(bn_of(sha1({part(bytes_of(s.get())), part(inner)})));
    // k = H(N | PAD(g)).
    const Bytes pg = padded(m_g, n);
    Bn k(bn_of(sha1({part(bytes_of(m_N)), part(pg)})));
    if (!x || !k || pg.empty())
        return false;

    // S = (B - k * g^x) ^ (a + u * x) mod N.
    Bn gx(BN_new()), kgx(BN_new()), base(BN_new()), ux(BN_new()), e(BN_new());
    m_S = BN_new();
    // The exponent a + u*x is not reduced; BN_mod_sub keeps the base in [0, N). Any failure frees
    // the partial S through clear_proofs.
    if (!gx || !kgx || !base || !ux || !e || !m_S || BN_mod_exp(gx.get(), m_g, x.get(), m_N, ctx.get()) != 1 ||
        BN_mod_mul(kgx.get(), k.get(), gx.get(), m_N, ctx.get()) != 1 ||
        BN_mod_sub(base.get(), B.get(), kgx.get(), m_N, ctx.get()) != 1 ||
        BN_mul(ux.get(), u.get(), x.get(), ctx.get()) != 1 || BN_add(e.get(), m_a, ux.get()) != 1 ||
        BN_mod_exp(m_S, base.get(), e.get(), m_N, ctx.get()) != 1) {
        clear_proofs();
        return false;
    }

    // M1 and M2 are computed together so that authenticated only has to compare texts.
    Bn M1(SRC_Calc_M1(m_N, m_g, m_identity.c_str(), s.get(), m_A, B.get(), m_S));
    Bn M2(M1 ? SRC_Calc_M2(m_N, m_A, M1.get(), m_S) : nullptr);
    if (!M1 || !M2) {
        clear_proofs();
        return false;
    }
    m_M1_text = hex_text(M1.get());
    m_M2_text = hex_text(M2.get());
    // The piece points into m_M1_text and stays valid until the next get_M1 or init_user_password.
    out = string_piece(m_M1_text);
    return true;
}

bool wj_srp6_client::authenticated(string_piece M2)
{
    if (!M2.data || M2.length <= 0 || m_M2_text.empty() || !m_S)
        return false;
    // The device's text must match exactly, including upper case and no leading zeros;
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (static_cast<std::size_t>(M2.length) != m_M2_text.size() ||
        CRYPTO_memcmp(M2.data, m_M2_text.data(), m_M2_text.size()) != 0)
        return false;
    // T: S's hexadecimal text; the key material is what T encodes, the IV
    // material what T read backwards encodes.
    std::string t = hex_text(m_S);
    OPENSSL_cleanse(m_key, sizeof(m_key));
    OPENSSL_cleanse(m_iv, sizeof(m_iv));
    // T has no leading zero bytes and an even length, so the key buffer gets S's big-endian bytes;
    // at most 128 bytes of the 1024 are filled and the rest stay zero. Example: T "1A2B" gives key
    // 1A 2B.
    wj_string_to_hex(t.data(), t.size(), m_key, sizeof(m_key));
    std::string back(t.rbegin(), t.rend());
    // Reversing the characters, "1A2B" becomes "B2A1", which gives the IV bytes B2 A1.
    wj_string_to_hex(back.data(), back.size(), m_iv, sizeof(m_iv));
    OPENSSL_cleanse(&t[0], t.size());
    OPENSSL_cleanse(&back[0], back.size());
    return true;
}

bool wj_srp6_client::get_key(string_piece& out) const
{
    // Always succeeds; the piece views the buffer directly, so its bytes change when authenticated
    // runs again.
    out = string_piece(reinterpret_cast<const char*>(m_key), m_key_mode == 4 ? 32 : static_cast<int>(kMaterialLength));
    return true;
}

bool wj_srp6_client::get_key_iv(string_piece& key, string_piece& iv) const
{
    key = string_piece(reinterpret_cast<const char*>(m_key), static_cast<int>(kMaterialLength));
    iv = string_piece(reinterpret_cast<const char*>(m_iv), static_cast<int>(kMaterialLength));
    return true;
}
