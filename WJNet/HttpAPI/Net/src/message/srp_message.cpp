/*
 * Builds and parses the client's SRP exchange bodies, and seals and opens mode 2 and mode 4
 * envelopes over a wj_srp6_client. The steps must run in order on one client: srp_begin sets up
 * the user and A, srp_answer_challenge derives M1 from B and the salt, and srp_check_proof checks
 * M2. The keys the client holds after that are what seal_envelope and open_envelope read. Every
 * read in the reply parsers is bounded by the given body length.
 */
#include "HttpAPI/Net/src/message/srp_message.h"

#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

namespace wjmsg {

namespace {

const char kSrpGroup[] = "1024";  // the group size of the exchange

// A u32-length-prefixed NUL-terminated text appended to out.
void put_text(std::vector<uint8_t>& out, const char* text, std::size_t length)
{
    uint8_t n[4];
    // The length counts the trailing NUL: "ab" is written as u32 3, then 'a', 'b', 0.
    put_u32(n, static_cast<uint32_t>(length + 1));
    out.insert(out.end(), n, n + 4);
    out.insert(out.end(), text, text + length);
    out.push_back(0);
}

// A text field of a reply: from offset up to its NUL, never past limit.
std::string text_at(const uint8_t* body, std::size_t offset, std::size_t limit)
{
    const char* p = reinterpret_cast<const char*>(body + offset);
    // Callers keep offset <= limit. When no NUL comes first, strnlen stops at limit - offset.
    return std::string(p, strnlen(p, limit - offset));
}

std::string srp_identity(const std::string& user)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(user.data(), user.size(), md, &n, EVP_sha256(), nullptr) != 1)
        return {};
    // The buffer has room for 2n hex digits plus the terminator the hex writer adds, which the
    // resize then drops. SHA-256 gives n = 32, so the identity is 64 characters.
    std::string out(2 * n + 1, '\0');
    wj_hex_to_string(md, n, &out[0], out.size());
    out.resize(2 * n);
    return out;
}

std::vector<uint8_t> srp_start_body(const string_piece& A, const std::string& identity)
{
    // The first 4 bytes hold the place of the total, which is written last and counts itself. An A
    // of 256 bytes and a 64-character identity give 4 + 261 + 69 = 334.
    std::vector<uint8_t> body(4);
    put_text(body, A.data, static_cast<std::size_t>(A.length));
    put_text(body, identity.data(), identity.size());
    put_u32(body.data(), static_cast<uint32_t>(body.size()));
    return body;
}

bool srp_parse_challenge(const uint8_t* body, std::size_t length, std::string& B, std::string& salt)
{
    const uint32_t b = length >= 8 ? get_u32(body + 4) : 0;
    // B needs b >= 1 and must leave room for the u32 after it. With length 300 and b 257, B is
    // bytes 8 to 264 and the salt runs from 269 to the end.
    if (length < 12 || b == 0 || b > length - 12)
        return false;
    B = text_at(body, 8, 8 + b);
    salt = text_at(body, 12 + b, length);
    return true;
}

std::vector<uint8_t> srp_proof_body(const string_piece& M1)
{
    std::vector<uint8_t> body(4);
    put_text(body, M1.data, static_cast<std::size_t>(M1.length));
    put_u32(body.data(), static_cast<uint32_t>(body.size()));
    return body;
}

std::string srp_parse_proof(const uint8_t* body, std::size_t length)
{
    // A body of 8 bytes or less yields an empty M2, and the client's check receives that empty
    // text.
    return length > 8 ? text_at(body, 8, length) : std::string();
}

}  // namespace

bool srp_begin(wj_srp6_client& srp, const std::string& user, const std::string& password,
               std::vector<uint8_t>& start_body)
{
    const std::string identity = srp_identity(user);
    string_piece A;
    // An empty identity means the digest failed. init must come before get_A, because A is made
    // from the user and password that init sets.
    if (identity.empty() || !srp.init_user_password(identity, password, kSrpGroup) || !srp.get_A(A))
        return false;
    start_body = srp_start_body(A, identity);
    return true;
}

srp_step srp_answer_challenge(wj_srp6_client& srp, const uint8_t* body, std::size_t length,
                              std::vector<uint8_t>& proof_body)
{
    std::string B, salt;
    // Returns malformed when the body cannot hold B and the salt, and failed when the client
    // rejects them.
    if (!srp_parse_challenge(body, length, B, salt))
        return srp_step::malformed;
    string_piece M1;
    if (!srp.get_M1(B, salt, M1))
        return srp_step::failed;
    proof_body = srp_proof_body(M1);
    return srp_step::ok;
}

bool srp_check_proof(wj_srp6_client& srp, const uint8_t* body, std::size_t length)
{
    return srp.authenticated(srp_parse_proof(body, length));
}

std::size_t envelope_overhead(uint32_t mode)
{
    // Modes other than 2 and 4 add nothing, in line with seal_envelope and open_envelope, which
    // refuse those modes.
    return mode == 4 ? kMode4Block + kGcmOverhead : mode == 2 ? kMode2Block : 0;
}

bool seal_envelope(uint32_t mode, const wj_srp6_client& srp, uint8_t* front, std::size_t inner_length,
                   uint32_t counter)
{
    if (mode == 4) {
        string_piece key;
        if (!srp.get_key(key))
            return false;
        // The plain message starts after the outer head, at front + kHeadLength. The function
        // returns false while the client holds no key yet.
        return seal_mode4(front, front + kHeadLength, inner_length, counter,
                          reinterpret_cast<const uint8_t*>(key.data), static_cast<std::size_t>(key.length));
    }
    if (mode == 2) {
        string_piece key, iv;
        if (!srp.get_key_iv(key, iv))
            return false;
        return seal_mode2(front, front + kHeadLength, inner_length, counter,
                          reinterpret_cast<const uint8_t*>(key.data), reinterpret_cast<const uint8_t*>(iv.data));
    }
    return false;
}

bool open_envelope(uint32_t mode, const wj_srp6_client& srp, const uint8_t* head_ext, std::size_t head_ext_length,
                   uint8_t* body, std::size_t body_length, std::size_t& inner_offset, std::size_t& inner_length,
                   bool* last_part, const envelope_texts& texts)
{
    // The outer head is read only for the mode-2 size diagnostic.
    const MsgHeadWrap outer = MsgHeadWrap::load(head_ext);
    if (mode == 4) {
        string_piece key;
        if (!srp.get_key(key))
            return false;
        bool last = false;
        const open_result r = open_mode4(head_ext, head_ext_length, body, body_length,
                                         reinterpret_cast<const uint8_t*>(key.data),
                                         static_cast<std::size_t>(key.length), inner_offset, inner_length, last);
        // A decryption failure prints its own text, and any other non-ok result prints the
        // receiver's misfit text.
        if (r == open_result::decrypt_failed) {
            std::printf("======aes256 msg decrypt failed\n");
            return false;
        }
        if (r != open_result::ok) {
            std::printf("%s\n", texts.mode4_misfit);
            return false;
        }
        // last_part is optional and is written only on success.
        if (last_part)
            *last_part = last;
        return true;
    }
    if (mode != 2)
        return false;
    string_piece key, iv;
    if (!srp.get_key_iv(key, iv))
        return false;
    uint32_t n = 0;
    const open_result r = open_mode2(body, body_length, reinterpret_cast<const uint8_t*>(key.data),
                                     reinterpret_cast<const uint8_t*>(iv.data), inner_offset, inner_length, n);
    if (r == open_result::bad_size) {
        // n is the size open_mode2 reports. When it is out of bounds, it is printed together with
        // the outer head's commands and sequence; otherwise the head error text is printed.
        if (n < kMode2DigestOffset + kMode2DigestArea || n > body_length)
            std::printf("===quobb srp error:size:%d, main:%d, sub:%d, seq:%d\n", static_cast<int>(n), outer.main_cmd,
                        outer.sub_cmd, static_cast<int>(outer.seq));
        else
            std::printf("======srp receive device msghead error\n");
    } else if (r == open_result::bad_digest && texts.mode2_digest) {
        std::printf("======srp digest error\n");
    }
    // Every non-ok result fails, whether or not it was printed.
    return r == open_result::ok;
}

}  // namespace wjmsg
