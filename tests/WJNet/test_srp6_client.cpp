// The SRP-6a client: published vectors with a known private value, the
// proofs and key material derived from them, refusals of hostile values,
// and the hexadecimal helpers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/srp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "srp6/wj_srp6_client.h"

namespace {

// RFC 5054, Appendix B.
const char* kI = "alice";
const char* kP = "password123";
const char* kSalt = "BEB25379D1A8581EB5A727673A2441EE";
const char* kA_priv = "60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393";
const char* kA_pub =
    "61D5E490F6F1B79547B0704C436F523DD0E560F0C64115BB72557EC44352E8903211C04692272D8B2D1A5358A2CF1B6E0BFCF99F92"
    "1530EC8E39356179EAE45E42BA92AEACED825171E1E8B9AF6D9C03E1327F44BE087EF06530E69F66615261EEF54073CA11CF5858F0"
    "EDFDFE15EFEAB349EF5D76988A3672FAC47B0769447B";
const char* kB_pub =
    "BD0C61512C692C0CB6D041FA01BB152D4916A1E77AF46AE105393011BAF38964DC46A0670DD125B95A981652236F99D9B681CBF878"
    "37EC996C6DA04453728610D0C6DDB58B318885D7D82C7F8DEB75CE7BD4FBAA37089E6F9C6059F388838E7A00030B331EB768409104"
    "40B1B27AAEAEEB4012B7D7665238A8E3FB004B117B58";
const char* kU = "CE38B9593487DA98554ED47D70A7AE5F462EF019";
const char* kS =
    "B0DC82BABCF30674AE450C0287745E7990A3381F63B387AAF271A10D233861E359B48220F7C4693C9AE12B0A6F67809F0876E2D013"
    "800D6C41BB59B6D5979B5C00A172B4A2A5903A0BDCAF8A709585EB2AFAFA8F3499B200210DCC1F10EB33943CD67FC88A2F39A4BE5B"
    "EC4EC0A3212DC346D7E474B29EDE8A469FFECA686E5A";

// Owns one BIGNUM and frees it on destruction; copying is deleted so two wrappers never free the
// same number, and BN_free does nothing on a null pointer.
struct Bn {
    BIGNUM* v = nullptr;
    explicit Bn(const char* hex) { BN_hex2bn(&v, hex); }
    explicit Bn(BIGNUM* b) : v(b) {}
    ~Bn() { BN_free(v); }
    Bn(const Bn&) = delete;
    Bn& operator=(const Bn&) = delete;
};

// Converts a BIGNUM to OpenSSL's upper-case hex text and frees OpenSSL's buffer with OPENSSL_free;
// the proofs are compared as this text, so the client must produce the same spelling.
std::string hex(const BIGNUM* v)
{
    char* t = BN_bn2hex(v);
    std::string s(t);
    OPENSSL_free(t);
    return s;
}

std::vector<unsigned char> bytes(const char* hex_text)
{
    // Output size is half the text length, so the 32-digit salt gives 16 bytes; the decoding
    // itself is done by the helper under test.
    std::vector<unsigned char> out(std::string(hex_text).size() / 2);
    wj_string_to_hex(hex_text, out.size() * 2, out.data(), out.size());
    return out;
}

}  // namespace

TEST(Srp6Client, GroupIsThePublished1024BitGroup)
{
    // The client's N and g must equal OpenSSL's built-in 1024-bit group; BN_cmp returns 0 only on
    // equality.
    const SRP_gN* gn = SRP_get_default_gN("1024");
    ASSERT_NE(gn, nullptr);
    EXPECT_EQ(BN_cmp(gn->N, wj_srp6_group_N()), 0);
    EXPECT_EQ(BN_cmp(gn->g, wj_srp6_group_g()), 0);
}

// The published values with a known a: A, then the proofs over the
// published premaster secret, and key and IV material derived from it.
TEST(Srp6Client, PublishedVectorsGiveAProofsAndKeys)
{
    const std::vector<unsigned char> a = bytes(kA_priv);
    wj_srp6_client c;
    // The private value is set before init_user_password, and the check below expects A to equal
    // the published A, which comes from this a.
    c.inject_private_value_for_test(a.data(), a.size());
    ASSERT_TRUE(c.init_user_password(kI, kP, "1024"));
    string_piece A;
    ASSERT_TRUE(c.get_A(A));
    EXPECT_EQ(A.str(), kA_pub);

    // The published u, cross-checked with the library's own routine.
    Bn Abn(kA_pub), Bbn(kB_pub);
    // SRP_Calc_u returns a new BIGNUM, which the wrapper takes over and frees.
    Bn u(SRP_Calc_u(Abn.v, Bbn.v, wj_srp6_group_N()));
    EXPECT_EQ(hex(u.v), kU);

    string_piece M1;
    // B and the salt go in as hex text; the expected proof below is built from the published
    // premaster secret, so a match shows the client reached the same secret.
    ASSERT_TRUE(c.get_M1(kB_pub, kSalt, M1));
    Bn s(kSalt), S(kS);
    Bn expect_m1(SRC_Calc_M1(wj_srp6_group_N(), wj_srp6_group_g(), kI, s.v, Abn.v, Bbn.v, S.v));
    ASSERT_NE(expect_m1.v, nullptr);
    EXPECT_EQ(M1.str(), hex(expect_m1.v));
    // The client's own M1 text is parsed back, so M2 is derived from the proof the client actually
    // sent.
    Bn m1(M1.str().c_str());
    Bn m2(SRC_Calc_M2(wj_srp6_group_N(), Abn.v, m1.v, S.v));
    ASSERT_NE(m2.v, nullptr);
    std::string m2_text = hex(m2.v);

    // Another letter case is another proof.
    std::string lower = m2_text;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // If the proof text has no letters, lowercasing changes nothing and this check is skipped,
    // because the two strings would be the same proof.
    if (lower != m2_text)
        EXPECT_FALSE(c.authenticated(lower));
    EXPECT_FALSE(c.authenticated(m2_text.substr(1)));
    // The right proof is still accepted after two refused ones, so failed checks do not reset the
    // exchange.
    ASSERT_TRUE(c.authenticated(m2_text));

    // Key material: S's bytes; IV material: S's text read backwards.
    string_piece key, iv;
    ASSERT_TRUE(c.get_key_iv(key, iv));
    // The key buffer is 1024 bytes long: S's bytes come first, and the byte right after them must
    // be zero.
    ASSERT_EQ(key.length, 1024);
    const std::vector<unsigned char> s_bytes = bytes(kS);
    EXPECT_TRUE(std::equal(s_bytes.begin(), s_bytes.end(), reinterpret_cast<const unsigned char*>(key.data)));
    EXPECT_EQ(static_cast<unsigned char>(key.data[s_bytes.size()]), 0);
    std::string back(kS);
    std::reverse(back.begin(), back.end());
    const std::vector<unsigned char> iv_bytes = bytes(back.c_str());
    EXPECT_TRUE(std::equal(iv_bytes.begin(), iv_bytes.end(), reinterpret_cast<const unsigned char*>(iv.data)));
    EXPECT_EQ(static_cast<unsigned char>(iv.data[0]), 0xA5);  // last byte 5A, digits swapped

    // The key view: 32 bytes only for mode 4.
    c.set_key_mode(2);
    ASSERT_TRUE(c.get_key(key));
    EXPECT_EQ(key.length, 1024);
    c.set_key_mode(4);
    ASSERT_TRUE(c.get_key(key));
    EXPECT_EQ(key.length, 32);
}

// The published verifier's side, computed with the library's routines,
// agrees with the client on the premaster secret through the proofs.
TEST(Srp6Client, ExchangeWithAnIndependentServerSide)
{
    const SRP_gN* gn = SRP_get_default_gN("1024");
    // The published server private value b, so B can be recomputed and checked against the vector.
    Bn s(kSalt), b("E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20");
    for (const char* password : {kP, "wrong"}) {
        // x always comes from the correct password, so v is the server's real verifier while the
        // client tries both the right and the wrong password.
        Bn x(SRP_Calc_x(s.v, kI, kP));
        BIGNUM* v = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_exp(v, gn->g, x.v, gn->N, ctx);
        BN_CTX_free(ctx);
        Bn B(SRP_Calc_B(b.v, gn->N, gn->g, v));
        EXPECT_EQ(hex(B.v), kB_pub);

        wj_srp6_client c;
        ASSERT_TRUE(c.init_user_password(kI, password, "1024"));
        string_piece A, M1;
        ASSERT_TRUE(c.get_A(A));
        ASSERT_TRUE(c.get_M1(hex(B.v), kSalt, M1));
        Bn Abn(A.str().c_str());
        Bn u(SRP_Calc_u(Abn.v, B.v, gn->N));
        Bn S(SRP_Calc_server_key(Abn.v, v, u.v, b.v, gn->N));
        // v is a raw BIGNUM, not a wrapper, so it is freed by hand once S is computed.
        BN_free(v);
        Bn server_m1(SRC_Calc_M1(gn->N, gn->g, kI, s.v, Abn.v, B.v, S.v));
        // With "wrong", the client reaches a different S, so its M1 differs from the server's and
        // the server's M2 is refused.
        const bool right = std::string(password) == kP;
        EXPECT_EQ(M1.str() == hex(server_m1.v), right) << password;
        Bn m2(SRC_Calc_M2(gn->N, Abn.v, server_m1.v, S.v));
        EXPECT_EQ(c.authenticated(hex(m2.v)), right) << password;
    }
}

TEST(Srp6Client, HostileOrBrokenValuesAreRefused)
{
    wj_srp6_client c;
    string_piece out;
    // Before init there is no A to return.
    EXPECT_FALSE(c.get_A(out));
    EXPECT_FALSE(c.init_user_password("", kP, "1024"));
    EXPECT_FALSE(c.init_user_password(kI, string_piece(), "1024"));
    EXPECT_FALSE(c.init_user_password(kI, kP, "2048"));
    ASSERT_TRUE(c.init_user_password(kI, kP, "1024"));
    const std::string N = hex(wj_srp6_group_N());
    Bn twice(BN_new());
    BN_lshift1(twice.v, wj_srp6_group_N());
    // The list covers zero in two spellings, N and 2N (both equal to zero mod N), non-hex digits,
    // a sign, an embedded space and a prefix.
    const std::string bad_B[] = {"0", "00", N, hex(twice.v), "XYZ", "-5", "12 4", "0x12"};
    for (const std::string& B : bad_B) {
        EXPECT_FALSE(c.get_M1(B, kSalt, out)) << B;
        // Each refused B also leaves nothing that authenticated could accept.
        EXPECT_FALSE(c.authenticated("00")) << "no proof after a refused B";
    }
    // A non-hex or empty salt is refused, and so is an empty B.
    EXPECT_FALSE(c.get_M1(kB_pub, "G1", out));
    EXPECT_FALSE(c.get_M1(kB_pub, "", out));
    EXPECT_FALSE(c.get_M1("", kSalt, out));
    ASSERT_TRUE(c.get_M1(kB_pub, kSalt, out));
    EXPECT_FALSE(c.authenticated(""));
    // A refused call discards the earlier proof.
    EXPECT_FALSE(c.get_M1("0", kSalt, out));
    EXPECT_FALSE(c.authenticated(out));
}

TEST(Srp6Client, HexHelpers)
{
    unsigned char in[64];
    // The bytes run 0xA0, 0xA5, … and wrap past 0xFF; for example, i = 20 gives 260, stored as
    // 0x04.
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<unsigned char>(i * 5 + 0xA0);
    char text[129];
    // 64 bytes need 128 digits plus a terminator, so 129 succeeds and 128 is refused.
    EXPECT_TRUE(wj_hex_to_string(in, 64, text, 129));
    EXPECT_EQ(std::string(text, 4), "A0A5");
    EXPECT_EQ(text[128], 0);
    EXPECT_FALSE(wj_hex_to_string(in, 64, text, 128));
    // A null input or a zero length is refused.
    EXPECT_FALSE(wj_hex_to_string(nullptr, 64, text, 129));
    EXPECT_FALSE(wj_hex_to_string(in, 0, text, 129));

    struct Case {
        const char* text;
        std::size_t out_size;
        std::vector<unsigned char> want;  // the whole out buffer afterwards (0xEE untouched)
    };
    const Case cases[] = {
        {"A0a5", 2, {0xA0, 0xA5}},
        {"ff01", 3, {0xFF, 0x01, 0xEE}},
        {"abc", 2, {0xEE, 0xEE}},      // odd length: nothing
        {"a0a5a6", 2, {0xEE, 0xEE}},   // longer than the buffer: nothing
        {"", 2, {0xEE, 0xEE}},
    };
    for (const Case& t : cases) {
        // The buffer is prefilled with 0xEE, so any byte the decoder does not write stays visible
        // in the comparison.
        std::vector<unsigned char> out(t.out_size, 0xEE);
        // The length passed is the text length without its terminator; a mixed-case input such as
        // "A0a5" decodes the same way as upper case.
        wj_string_to_hex(t.text, std::string(t.text).size(), out.data(), out.size());
        EXPECT_EQ(out, t.want) << t.text;
    }
}
