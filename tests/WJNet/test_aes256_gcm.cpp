// AES-256-GCM of the message protection: the published test cases of the
// GCM paper (AES-256, 96-bit IV), tampering, the length rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srp6/aes256_gcm.h"

namespace {

// Turns each pair of hex digits into one byte, so "cafe" gives {0xca, 0xfe}. An odd trailing digit
// is dropped because the loop needs i + 1 < size. An empty string gives an empty vector, which is
// how case 14 and case 15 pass no additional data. std::stoi throws on a pair that is not hex.
std::vector<unsigned char> hex(const std::string& s)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// One test case held as hex text. An empty aad still goes to the cipher, as a range of length
// zero.
struct GcmCase {
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
};

// Test cases 14 to 16 of the published GCM paper.
const GcmCase kCases[] = {
    {"case14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// Holds a fixed IV for aes256_gcm_encrypt while in scope, so its output can be compared with the
// published cipher text and tag. The destructor clears it with nullptr even when an ASSERT leaves
// the test early, so later encryptions do not keep the test IV.
class TestIv {
public:
    explicit TestIv(const std::vector<unsigned char>& iv) { aes256_gcm_set_test_iv(iv.data()); }
    ~TestIv() { aes256_gcm_set_test_iv(nullptr); }
};

}  // namespace

// Sealed output is laid out as cipher text, then the 12-byte IV, then the 16-byte tag, 28 bytes
// more than the plain text. For case 15 that is 64 bytes of cipher text, the IV at bytes 64 to 75
// and the tag at bytes 76 to 91, 92 in all.
TEST(Aes256Gcm, PublishedVectorsEncryptAndDecrypt)
{
    for (const GcmCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto key = hex(c.key), iv = hex(c.iv), plain = hex(c.plain), aad = hex(c.aad);
        const auto cipher = hex(c.cipher), tag = hex(c.tag);
        // Sized with kAesGcmOverhead while the assertion below counts 28, so the test holds only
        // if that constant equals 28.
        std::vector<unsigned char> out(plain.size() + kAesGcmOverhead);
        {
            // The inner scope ends the fixed IV before decryption, which reads the IV from the
            // sealed bytes.
            TestIv fixed(iv);
            ASSERT_EQ(plain.size() + 28, aes256_gcm_encrypt(key.data(), key.size(), plain.data(), plain.size(),
                                                            out.data(), out.size(), {{aad.data(), aad.size()}}));
        }
        EXPECT_EQ(cipher, std::vector<unsigned char>(out.begin(), out.begin() + plain.size()));
        EXPECT_EQ(iv, std::vector<unsigned char>(out.begin() + plain.size(), out.begin() + plain.size() + 12));
        EXPECT_EQ(tag, std::vector<unsigned char>(out.begin() + plain.size() + 12, out.end()));

        std::vector<unsigned char> back(plain.size());
        // Decryption takes the whole sealed buffer, finds the IV and tag in it, and returns the
        // plain text length.
        ASSERT_EQ(plain.size(), aes256_gcm_decrypt(key.data(), key.size(), out.data(), out.size(), back.data(),
                                                   back.size(), {{aad.data(), aad.size()}}));
        EXPECT_EQ(plain, back);
    }
}

// No fixed IV here: the refusals must hold whatever IV was drawn. Each refused call returns 0.
TEST(Aes256Gcm, AnyChangedBitIsRefused)
{
    const auto key = hex(kCases[2].key), aad = hex(kCases[2].aad), plain = hex(kCases[2].plain);
    // Case 16 has 60 plain bytes, so the sealed message is 88 bytes.
    std::vector<unsigned char> sealed(plain.size() + 28);
    ASSERT_NE(0u, aes256_gcm_encrypt(key.data(), 32, plain.data(), plain.size(), sealed.data(), sealed.size(),
                                     {{aad.data(), aad.size()}}));
    std::vector<unsigned char> back(plain.size());
    // A flipped bit in the cipher text, the IV and the tag's last bit.
    for (std::size_t at : {std::size_t{0}, plain.size() + 3, sealed.size() - 1}) {
        // Each flip starts from an unchanged copy, so only one bit differs per check. Byte 0 is in
        // the cipher text, byte 63 is the IV's fourth byte, and byte 87 is the last byte of the
        // tag.
        auto bad = sealed;
        bad[at] ^= 1;
        EXPECT_EQ(0u, aes256_gcm_decrypt(key.data(), 32, bad.data(), bad.size(), back.data(), back.size(),
                                         {{aad.data(), aad.size()}}))
            << "byte " << at;
    }
    // Changed additional data, missing additional data, another key.
    auto other_aad = aad;
    // Changes the top bit of the first of the 20 additional bytes.
    other_aad[0] ^= 0x80;
    EXPECT_EQ(0u, aes256_gcm_decrypt(key.data(), 32, sealed.data(), sealed.size(), back.data(), back.size(),
                                     {{other_aad.data(), other_aad.size()}}));
    // Omitting the ranges argument authenticates no additional data, which differs from the 20
    // bytes sealed.
    EXPECT_EQ(0u, aes256_gcm_decrypt(key.data(), 32, sealed.data(), sealed.size(), back.data(), back.size()));
    auto other_key = key;
    other_key[31] ^= 1;
    EXPECT_EQ(0u, aes256_gcm_decrypt(other_key.data(), 32, sealed.data(), sealed.size(), back.data(), back.size(),
                                     {{aad.data(), aad.size()}}));
}

// The published case 16 tag comes out only if the ranges are taken in array order and the null and
// zero-length ranges add nothing. Together they cover bytes 0 to 6 and then bytes 7 to 19.
TEST(Aes256Gcm, AdditionalDataRangesAreFedInOrderAndEmptyOnesSkipped)
{
    const auto key = hex(kCases[2].key), iv = hex(kCases[2].iv), plain = hex(kCases[2].plain);
    const auto aad = hex(kCases[2].aad);
    std::vector<unsigned char> out(plain.size() + 28);
    {
        TestIv fixed(iv);
        // The same additional data split into two ranges with an empty and a null one between.
        const aes_aad_range ranges[] = {{aad.data(), 7}, {nullptr, 5}, {aad.data(), 0}, {aad.data() + 7, aad.size() - 7}};
        // The 4 is the number of entries in ranges.
        ASSERT_NE(0u, aes256_gcm_encrypt(key.data(), 32, plain.data(), plain.size(), out.data(), out.size(), ranges, 4));
    }
    // The tag is the last 16 bytes of the output.
    EXPECT_EQ(hex(kCases[2].tag), std::vector<unsigned char>(out.end() - 16, out.end()));
}

// Without a fixed IV, two encryptions of the same 64 bytes under the same key are expected to
// carry different IVs, at bytes 64 to 75. The same buffer serves as input and output, and 92 is 64
// + 28.
TEST(Aes256Gcm, RandomIvsDifferAndInPlaceWorks)
{
    const std::vector<unsigned char> key(32, 7);
    std::vector<unsigned char> a(64 + 28, 0x41), b(64 + 28, 0x41);
    ASSERT_EQ(92u, aes256_gcm_encrypt(key.data(), 32, a.data(), 64, a.data(), a.size()));
    ASSERT_EQ(92u, aes256_gcm_encrypt(key.data(), 32, b.data(), 64, b.data(), b.size()));
    EXPECT_NE(std::vector<unsigned char>(a.begin() + 64, a.begin() + 76),
              std::vector<unsigned char>(b.begin() + 64, b.begin() + 76));
    // Decryption in place returns the 64 plain bytes at the front of a.
    ASSERT_EQ(64u, aes256_gcm_decrypt(key.data(), 32, a.data(), a.size(), a.data(), a.size()));
    EXPECT_EQ(std::vector<unsigned char>(64, 0x41), std::vector<unsigned char>(a.begin(), a.begin() + 64));
}

// The key must be 32 bytes, the plain text not empty and the pointers not null. The output
// capacity must reach plain + 28: for 10 bytes, 38 is accepted and 37 refused.
TEST(Aes256Gcm, LengthAndKeyRulesRefuse)
{
    const std::vector<unsigned char> key(32, 1), key16(16, 1);
    std::vector<unsigned char> buf(256);
    EXPECT_EQ(0u, aes256_gcm_encrypt(key16.data(), 16, buf.data(), 10, buf.data(), buf.size()));
    EXPECT_EQ(0u, aes256_gcm_encrypt(key.data(), 32, buf.data(), 0, buf.data(), buf.size()));
    EXPECT_EQ(0u, aes256_gcm_encrypt(key.data(), 32, buf.data(), 10, buf.data(), 37));
    // This seals buf's first 10 bytes in place into 38 bytes, which the last decryption opens.
    // That works only if the refused calls in between leave those 38 bytes unchanged.
    EXPECT_EQ(38u, aes256_gcm_encrypt(key.data(), 32, buf.data(), 10, buf.data(), 38));
    EXPECT_EQ(0u, aes256_gcm_encrypt(nullptr, 32, buf.data(), 10, buf.data(), buf.size()));
    EXPECT_EQ(0u, aes256_gcm_encrypt(key.data(), 32, nullptr, 10, buf.data(), buf.size()));
    // Exactly 28 bytes hold no message; capacity below the plain text refuses.
    EXPECT_EQ(0u, aes256_gcm_decrypt(key.data(), 32, buf.data(), 28, buf.data(), buf.size()));
    // Nine bytes of room cannot hold the 10 plain bytes.
    EXPECT_EQ(0u, aes256_gcm_decrypt(key.data(), 32, buf.data(), 38, buf.data(), 9));
    EXPECT_EQ(10u, aes256_gcm_decrypt(key.data(), 32, buf.data(), 38, buf.data(), 10));
}
