/*
 * Builds the Authorization value that answers a device's 401 challenge: a Digest answer (MD5 or
 * SHA-256, with or without qop) when the challenge names Digest, else Basic, and Basic only inside
 * TLS. parse_challenge reads the challenge's parameters into a table, which digest_authorization
 * then reads. make_authorization picks the scheme, and authorize_request and authorization_state
 * set the result on a request. authorization_state remembers the last answered challenge, so each
 * prepared request carries a fresh answer with a rising nonce count, and answer limits how often
 * one request is answered again. uuid_generator supplies the client nonce, which tests can fix.
 */
#include "HttpAPI/crypto/http_auth.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vd {
namespace crypto {

namespace {

// An absent name reads as an empty string, so a caller cannot tell a missing parameter from an
// empty one.
std::string get(const param_table& table, const char* name)
{
    const auto it = table.find(name);
    return it == table.end() ? std::string() : it->second;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Only logs the caller's number; no state changes.
void refuse(int number)
{
    std::printf("illegal param!!!!!!!!!!!!!!!!!!!!!%d\n", number);
    std::fflush(stdout);
}

// A quoted-string with '"' and '\' escaped.
std::string quoted(const std::string& value)
{
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string base64(const std::string& text)
{
    // encoded_size is an upper bound; the buffer is cut to the count encode returns. The 9 bytes
    // "user:pass" give 12 characters.
    std::string out(boost::beast::detail::base64::encoded_size(text.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(&out[0], text.data(), text.size()));
    return out;
}

std::string hex_digest(const EVP_MD* md, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A failed digest yields an empty string rather than a partial one.
    if (EVP_Digest(text.data(), text.size(), digest, &n, md, nullptr) != 1)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    // Each byte becomes two lowercase hex digits, high nibble first. An MD5 digest of 16 bytes
    // gives 32 characters; a SHA-256 one of 32 bytes gives 64.
    for (unsigned int i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0f];
    }
    return out;
}

// The qop of the answer (RFC 7616 3.3, 3.4): "auth" when the challenge's
// list offers it (the only one computed here, auth-int asks for the
// body's hash), else the offer as it stands.
std::string chosen_qop(const std::string& offered)
{
    std::size_t at = 0;
    // Walks the comma-separated list with blanks trimmed from each item. For "auth-int, auth" the
    // first item does not match and the second, trimmed to "auth", does. The <= lets an empty last
    // item be checked; after the last item, at is size + 1 and the loop ends.
    while (at <= offered.size()) {
        std::size_t end = offered.find(',', at);
        if (end == std::string::npos)
            end = offered.size();
        std::size_t b = at, e = end;
        while (b < e && is_blank(static_cast<unsigned char>(offered[b])))
            ++b;
        while (e > b && is_blank(static_cast<unsigned char>(offered[e - 1])))
            --e;
        if (offered.compare(b, e - b, "auth") == 0)
            return "auth";
        at = end + 1;
    }
    return offered;
}

}  // namespace

// Marks with 1 the bytes that parse_challenge refuses in a name or an unquoted value; all others
// stay 0. It is a function-local static, built once with thread-safe initialisation.
const unsigned char* CT()
{
    static const struct table {
        unsigned char v[256];
        table() : v()
        {
            for (const unsigned char c : {34, 40, 41, 44, 47, 91, 92, 93, 123, 125})
                v[c] = 1;
            for (int c = 58; c <= 64; ++c)
                v[c] = 1;
        }
    } t;
    return t.v;
}

// Reads name=value pairs, quoted with backslash escapes or plain, separated by commas with blanks
// around them. Example: ' realm="a\"b", nonce=xyz' gives realm a"b and nonce xyz. It returns true
// at the end or at a ';'. Any stray, control or non-ASCII byte, or an unclosed quote, gives false,
// and the pairs read so far stay in the table. emplace keeps the first value of a repeated name
// and any value the caller put in beforehand.
bool parse_challenge(const std::string& text, param_table& table)
{
    const unsigned char* sep = CT();
    const std::size_t n = text.size();
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto skip_blanks = [&] {
        while (i < n && is_blank(byte(i)))
            ++i;
    };
    // An empty parameter list is accepted and adds nothing.
    if (n == 0)
        return true;
    for (;;) {
        skip_blanks();
        std::string name;
        while (i < n && !is_blank(byte(i)) && byte(i) != '=') {
            const unsigned char c = byte(i);
            if (c < 32 || c >= 127 || sep[c])
                return false;
            name += static_cast<char>(c);
            ++i;
        }
        skip_blanks();
        if (i >= n || byte(i) != '=')
            return false;
        ++i;
        skip_blanks();
        std::string value;
        if (i < n && byte(i) == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                unsigned char c = byte(i);
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    if (i + 1 >= n)
                        return false;  // a lone backslash at the end
                    c = byte(i + 1);
                    if ((c < 32 && c != '\t') || c >= 127)
                        return false;  // an escaped control byte is still one
                    value += static_cast<char>(c);
                    i += 2;
                    continue;
                }
                if ((c < 32 && c != '\t') || c >= 127)
                    return false;
                value += static_cast<char>(c);
                ++i;
            }
            if (!closed)
                return false;  // no closing quote
        } else {
            // A plain value runs to the next comma, so blanks inside it and at its end stay in the
            // value.
            while (i < n && byte(i) != ',') {
                const unsigned char c = byte(i);
                if (!is_blank(c) && (c < 32 || c >= 127 || sep[c]))
                    return false;
                value += static_cast<char>(c);
                ++i;
            }
        }
        table.emplace(name, value);
        skip_blanks();
        if (i >= n)
            return true;
        if (byte(i) == ';')
            return true;
        if (byte(i) != ',')
            return false;
        ++i;
        skip_blanks();
        // A trailing comma with nothing after it still ends the list successfully.
        if (i >= n)
            return true;
    }
}

// Takes (target, method), the reverse of make_authorization's order. The caller's values go into
// the table first, then the challenge's parameters, then a fresh client nonce and the count.
bool digest_authorization(const std::string& challenge, const std::string& user, const std::string& password,
                          const std::string& target, const std::string& method, std::string& value,
                          unsigned nonce_count)
{
    param_table table;
    table["username"] = user;
    table["pwd"] = password;
    table["uri"] = target;
    table["method"] = method;
    // The search is case-sensitive; the 6 bytes skipped are the word itself.
    const std::size_t at = challenge.find("Digest");
    if (at == std::string::npos) {
        refuse(386);
        return false;
    }
    if (!parse_challenge(challenge.substr(at + 6), table)) {
        refuse(402);
        return false;
    }
    // A stale value (RFC 7616 3.3, true or false) asks nothing of the
    // answer itself: it is computed all the same.
    table["cnonce"] = uuid_generator::gen();
    // The count is written as eight lowercase hex digits plus the terminator: 1 gives "00000001",
    // 255 gives "000000ff".
    char counted[9];
    std::snprintf(counted, sizeof(counted), "%08x", nonce_count);
    // A count above 1 replaces any nc the challenge carried. For 0 or 1, an nc already in the
    // table is kept and is then checked below.
    if (nonce_count > 1)
        table["nc"] = counted;
    else
        table.emplace("nc", counted);

    const std::string algorithm = get(table, "algorithm");
    // Only the exact name "SHA-256" selects SHA-256. Any other name, an empty one included,
    // computes MD5 yet is sent back as it stands.
    const bool sha = algorithm == "SHA-256";
    // The algorithm and the count go back unquoted: a name that is not a
    // plain token could not be read back, or could add parameters.
    if (algorithm.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'*+-.^_`|~") !=
        std::string::npos)
        return false;
    const std::string count = get(table, "nc");
    // The count must be exactly eight hex digits; anything else refuses the answer.
    if (count.size() != 8 || count.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    const auto H = [sha](const std::string& s) { return sha ? parse_details::sha256(s) : parse_details::md5(s); };
    const std::string realm = get(table, "realm");
    const std::string nonce = get(table, "nonce");
    const std::string offered = get(table, "qop");
    const std::string qop = chosen_qop(offered);
    const std::string nc = get(table, "nc");
    const std::string cnonce = get(table, "cnonce");
    const bool userhash = get(table, "userhash") == "true";
    const auto opaque = table.find("opaque");
    // With userhash "true", the name sent is H(user:realm), and ha1 is built on that hashed name
    // too.
    const std::string u = userhash ? H(user + ":" + realm) : user;

    // Nothing that would be sent may break the header line.
    for (const std::string* s : {&user, &target, &method, &realm, &nonce, &qop, &nc, &algorithm})
        if (has_line_break(*s))
            return false;
    if (opaque != table.end() && has_line_break(opaque->second))
        return false;

    const std::string ha1 = H(u + ":" + realm + ":" + password);
    const std::string ha2 = H(method + ":" + target);
    // A challenge without qop is answered as RFC 2069 has it (RFC 7616 3.4.1
    // keeps that form): no qop, client nonce or count.
    const bool rfc2069 = offered.empty();
    // With qop auth the response is H(ha1:nonce:00000001:cnonce:auth:ha2); without qop it is
    // H(ha1:nonce:ha2).
    const std::string response =
        rfc2069 ? H(ha1 + ":" + nonce + ":" + ha2) : H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

    // The fields go out in a fixed order, with quoted strings escaped by quoted(). nc and
    // algorithm go unquoted, as checked above.
    std::string out = "Digest username=" + quoted(u);
    if (userhash)
        out += ",userhash=\"true\"";
    out += ",realm=" + quoted(realm);
    out += ",nonce=" + quoted(nonce);
    out += ",uri=" + quoted(target);
    if (!rfc2069) {
        out += ",qop=" + quoted(qop);
        out += ",cnonce=" + quoted(cnonce);
        out += ",nc=" + nc;
    }
    if (!algorithm.empty())
        out += ",algorithm=" + algorithm;
    out += ",response=" + quoted(response);
    // RFC 7616 3.4: the opaque value of the challenge goes back unchanged.
    if (opaque != table.end())
        out += ",opaque=" + quoted(opaque->second);
    value = std::move(out);
    return true;
}

bool make_authorization(const std::string& user, const std::string& password, const std::string& challenge,
                        const std::string& method, const std::string& target, bool tls, std::string& value,
                        unsigned nonce_count)
{
    // Digest is chosen when "digest" appears anywhere in the challenge, in any case; anything else
    // is answered with Basic.
    if (boost::algorithm::ifind_first(challenge, "digest"))
        return digest_authorization(challenge, user, password, target, method, value, nonce_count);
    // Basic sends the password itself: only inside TLS.
    if (!tls || has_line_break(user) || has_line_break(password))
        return false;
    // Example: user "u" and password "p" give "Basic dTpw".
    value = "Basic " + base64(user + ":" + password);
    return true;
}

// A one-off answer, with method and target read from the request itself. It refuses without both
// credentials, or when the request already holds an Authorization field, so no request gets two
// answers this way.
bool authorize_request(boost::beast::http::request_header<>& request, const std::string& challenge,
                       const std::string& user, const std::string& password, bool tls)
{
    if (user.empty() || password.empty())
        return false;
    if (request.find(boost::beast::http::field::authorization) != request.end())
        return false;
    std::string value;
    if (!make_authorization(user, password, challenge, std::string(request.method_string()),
                            std::string(request.target()), tls, value))
        return false;
    request.set(boost::beast::http::field::authorization, value);
    return true;
}

// True only for a Digest challenge that parses and whose stale value is "true" in any case. A
// challenge that does not parse counts as not stale.
bool challenge_stale(const std::string& challenge)
{
    const std::size_t at = challenge.find("Digest");
    param_table table;
    if (at == std::string::npos || !parse_challenge(challenge.substr(at + 6), table))
        return false;
    const std::string stale = get(table, "stale");
    return stale.size() == 4 && boost::algorithm::iequals(stale, "true");
}

// Clears the per-request answer flags and any old Authorization field. Once a challenge has been
// answered, it adds a new answer with the next count: after answer() sets the count to 1, prepares
// send 2, 3 and so on. If making the answer fails, the challenge is forgotten and requests go
// without one until answer() succeeds again.
void authorization_state::prepare(boost::beast::http::request_header<>& request, const std::string& user,
                                  const std::string& password, bool tls)
{
    m_answered = false;
    m_stale_answered = false;
    request.erase(boost::beast::http::field::authorization);
    if (m_challenge.empty() || user.empty() || password.empty())
        return;
    std::string value;
    if (!make_authorization(user, password, m_challenge, std::string(request.method_string()),
                            std::string(request.target()), tls, value, ++m_count)) {
        reset();
        return;
    }
    request.set(boost::beast::http::field::authorization, value);
}

// Between two prepares it answers at most twice: once for any challenge, and once more only when
// the next challenge is stale. Trace: the first 401 is answered. A second, non-stale 401 is
// refused, while a stale one is answered and sets m_stale_answered, so a third is refused. An
// accepted answer keeps the challenge and restarts the count at 1.
bool authorization_state::answer(boost::beast::http::request_header<>& request, const std::string& challenge,
                                 const std::string& user, const std::string& password, bool tls)
{
    if (user.empty() || password.empty())
        return false;
    const bool stale = challenge_stale(challenge);
    if (m_answered && (!stale || m_stale_answered))
        return false;
    std::string value;
    if (!make_authorization(user, password, challenge, std::string(request.method_string()),
                            std::string(request.target()), tls, value, 1))
        return false;
    request.set(boost::beast::http::field::authorization, value);
    m_stale_answered = m_answered;
    m_answered = true;
    m_challenge = challenge;
    m_count = 1;
    return true;
}

// Afterwards prepare() adds no answer until answer() succeeds again.
void authorization_state::reset()
{
    m_challenge.clear();
    m_count = 0;
    m_answered = false;
    m_stale_answered = false;
}

}  // namespace crypto

namespace {
// Guards the fixed value so that setting it and reading it in gen() may happen on different
// threads.
std::mutex g_fixed_mutex;
std::string g_fixed;  // guarded by g_fixed_mutex
}  // namespace

void uuid_generator::set_fixed_for_tests(const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_fixed_mutex);
    g_fixed = value;
}

// Returns the fixed value while one is set, that is, while it is non-empty. Otherwise it returns a
// new random value in 8-4-4-4-12 lowercase hex form, 36 characters long.
std::string uuid_generator::gen()
{
    {
        std::lock_guard<std::mutex> lock(g_fixed_mutex);
        if (!g_fixed.empty())
            return g_fixed;
    }
    unsigned char b[16];
    if (RAND_bytes(b, sizeof(b)) != 1)
        return std::string();  // no random source: an empty nonce rather than a guessable one
    // Sets fixed bits in bytes 6 and 8 before formatting; the other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof(text),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace vd

namespace parse_details {
// Lowercase hex digests of 32 and 64 characters, or an empty string if the digest fails.
std::string md5(const std::string& text) { return vd::crypto::hex_digest(EVP_md5(), text); }
std::string sha256(const std::string& text) { return vd::crypto::hex_digest(EVP_sha256(), text); }
}  // namespace parse_details
