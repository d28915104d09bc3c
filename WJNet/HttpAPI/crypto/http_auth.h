#pragma once
// The Authorization answer to a device's 401: HTTP Digest (MD5 or SHA-256,
// the qop form, user-name hashing) or otherwise HTTP Basic. Pure
// computations, safe on any thread; only the client nonce draws from a
// process-wide source.
#include <map>
#include <string>

#include <boost/beast/http/message.hpp>

namespace vd {
namespace crypto {

using param_table = std::map<std::string, std::string>;

// The token separators of HTTP without blank and tab: CT()[c] is 1 for a
// separator byte, 0 for any other.
const unsigned char* CT();

// Adds the name=value pairs of a challenge's parameter list to table (a name
// already present keeps its value). False when the list is refused: a byte
// that the syntax does not allow, a missing "=", a quoted value without its
// closing quote or ending in a lone backslash.
bool parse_challenge(const std::string& text, param_table& table);

// The Digest value for the challenge, or false (a line "illegal param!!..."
// with 386 or 402 goes to standard output when the challenge is refused).
// RFC 7616: "auth" is chosen from a qop list that offers it; a challenge
// without qop is answered in the form of RFC 2069 (no qop, cnonce or nc);
// an opaque value goes back unchanged, after the response.
// Also false when the user, the target or a value that would be sent holds
// a CR or LF. nonce_count is the count of the answer (RFC 7616 3.4: the
// requests under one nonce are counted from 1); for 1 an nc of the
// challenge is sent as it stands.
bool digest_authorization(const std::string& challenge, const std::string& user, const std::string& password,
                          const std::string& target, const std::string& method, std::string& value,
                          unsigned nonce_count = 1);

// The value for the challenge: Digest when "digest" appears in any letter
// case, else Basic. Basic is only computed for a TLS connection (tls true);
// over plain HTTP, and for a user or password holding CR or LF, false.
bool make_authorization(const std::string& user, const std::string& password, const std::string& challenge,
                        const std::string& method, const std::string& target, bool tls, std::string& value,
                        unsigned nonce_count = 1);

// Whether a Digest challenge says that the nonce of the refused answer went
// stale (stale=true in any letter case, RFC 7616 3.3).
bool challenge_stale(const std::string& challenge);

// The Authorization of the requests of one client after a 401 (RFC 7616):
// the challenge answered last is kept, and every later request is answered
// under its nonce for its own method and target, the nonce count one
// higher each time (a Basic answer is sent as it was). A 401 to a request
// that carries an answer of its own 401 is answered again only when the
// challenge says the nonce went stale, once per request.
// Not thread-safe: its client's io thread only.
class authorization_state {
public:
    // A new request: sets its Authorization for its own method and target
    // from the kept challenge, or removes the field when none is kept.
    void prepare(boost::beast::http::request_header<>& request, const std::string& user, const std::string& password,
                 bool tls);
    // A 401 with challenge to request: true when the request now carries a
    // new answer and goes out again; false leaves the 401 unanswered
    // (user or password empty, no value, or answered enough).
    bool answer(boost::beast::http::request_header<>& request, const std::string& challenge, const std::string& user,
                const std::string& password, bool tls);
    // Forgets the kept challenge (another login).
    void reset();

private:
    std::string m_challenge;
    unsigned m_count = 0;
    bool m_answered = false;       // the request carries an answer to a 401 of its own
    bool m_stale_answered = false;  // and that answer followed a stale nonce
};

// Sets the request's Authorization field from the challenge. False, leaving
// the request as it is, when user or password is empty, when the request
// already has an Authorization field, or when no value can be computed.
bool authorize_request(boost::beast::http::request_header<>& request, const std::string& challenge,
                       const std::string& user, const std::string& password, bool tls);

}  // namespace crypto

// Lower-case 36-character random UUID texts (version 4) for client nonces,
// drawn from the system's cryptographic random source.
class uuid_generator {
public:
    static std::string gen();
    // Tests: every later gen() returns value until it is called with an
    // empty text.
    static void set_fixed_for_tests(const std::string& value);
};

}  // namespace vd

namespace parse_details {
// Lower-case hexadecimal digests of the text's bytes; empty on failure.
std::string md5(const std::string& text);
std::string sha256(const std::string& text);
}  // namespace parse_details
