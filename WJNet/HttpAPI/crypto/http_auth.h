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
// Also false when the user, the target or a value that would be sent holds
// a CR or LF.
bool digest_authorization(const std::string& challenge, const std::string& user, const std::string& password,
                          const std::string& target, const std::string& method, std::string& value);

// The value for the challenge: Digest when "digest" appears in any letter
// case, else Basic. Basic is only computed for a TLS connection (tls true);
// over plain HTTP, and for a user or password holding CR or LF, false.
bool make_authorization(const std::string& user, const std::string& password, const std::string& challenge,
                        const std::string& method, const std::string& target, bool tls, std::string& value);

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
