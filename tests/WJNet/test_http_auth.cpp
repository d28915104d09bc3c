// The answer to a 401: Digest vectors of the RFCs as a device offers them,
// Basic after RFC 7617, the challenge list's syntax and the refusals.
#include <gtest/gtest.h>

#include <set>

#include <boost/beast/http/string_body.hpp>

#include "HttpAPI/crypto/http_auth.h"

using vd::crypto::make_authorization;
using vd::crypto::param_table;
using vd::crypto::parse_challenge;

namespace {

// While an object lives, set_fixed_for_tests holds the given text, which the tests below expect
// back as the cnonce of each answer. The destructor passes an empty string, so the setting ends
// with the scope, also when an ASSERT leaves a test early.
class FixedNonce {
public:
    explicit FixedNonce(const std::string& v) { vd::uuid_generator::set_fixed_for_tests(v); }
    ~FixedNonce() { vd::uuid_generator::set_fixed_for_tests(""); }
};

// The parameters of a Digest value as name -> (value, quoted).
std::map<std::string, std::pair<std::string, bool>> params_of(const std::string& value)
{
    // rfind with position 0 only matches at the start, so this checks that the value begins with
    // the scheme. The 7 below is the length of "Digest ", and parse_challenge gets the rest.
    EXPECT_EQ(value.rfind("Digest ", 0), 0u) << value;
    param_table t;
    EXPECT_TRUE(parse_challenge(value.substr(7), t)) << value;
    std::map<std::string, std::pair<std::string, bool>> out;
    for (const auto& kv : t) {
        // A value starts after the separator, the name and '=', hence size + 2. Example: in
        // `Digest username="u",...` the name is found through " username=" at 6, so at = 6 + 8 + 2
        // = 16, which is the opening quote, and the value counts as quoted.
        const std::size_t at = value.find("," + kv.first + "=") != std::string::npos
                                   ? value.find("," + kv.first + "=") + kv.first.size() + 2
                                   : value.find(" " + kv.first + "=") + kv.first.size() + 2;
        // The flag records only whether the first byte of the value is a quote. The text itself is
        // taken from parse_challenge.
        out[kv.first] = {kv.second, value[at] == '"'};
    }
    return out;
}

// The order of the parameter names in a Digest value.
std::vector<std::string> order_of(const std::string& value)
{
    // The walk starts past "Digest " and takes each name up to the next '='. It then skips the
    // value and the comma after it, so it reads parameters joined by a bare comma, as
    // make_authorization writes them.
    std::vector<std::string> names;
    std::size_t i = 7;
    while (i < value.size()) {
        const std::size_t eq = value.find('=', i);
        names.push_back(value.substr(i, eq - i));
        std::size_t j = eq + 1;
        if (value[j] == '"') {
            // A backslash makes the loop step over the next byte, so an escaped quote does not end
            // the value. The ++j after the loop steps past the closing quote.
            for (++j; value[j] != '"'; ++j)
                if (value[j] == '\\')
                    ++j;
            ++j;
        } else {
            while (j < value.size() && value[j] != ',')
                ++j;
        }
        // j stands on the comma, or at the end after the last value, so j + 1 begins the next name
        // or ends the loop.
        i = j + 1;
    }
    return names;
}

// Each case fixes the cnonce and checks the computed response. It also checks that nc is the
// unquoted first count, that opaque comes back quoted, that algorithm appears only when the
// challenge named it, and the exact order of the names.
TEST(HttpAuth, DigestVectorsOfTheRfcs)
{
    struct Case {
        const char* name;
        const char* challenge;
        const char* user;
        const char* password;
        const char* cnonce;
        const char* response;
        const char* algorithm;  // expected bare algorithm parameter, or null
    } cases[] = {
        // RFC 2617 section 3.5 (qop auth offered alone)
        {"rfc2617", "Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "Mufasa", "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1", nullptr},
        // RFC 7616 section 3.9.1, MD5 (the response as corrected by the RFC's
        // errata; the printed one was computed wrongly) and SHA-256
        {"rfc7616-md5", "Digest realm=\"http-auth@example.org\", qop=\"auth\", algorithm=MD5, "
                        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "Mufasa", "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec",
         "MD5"},
        {"rfc7616-sha256", "Digest realm=\"http-auth@example.org\", qop=\"auth\", algorithm=SHA-256, "
                           "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                           "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "Mufasa", "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", "SHA-256"},
    };
    for (const Case& c : cases) {
        FixedNonce nonce(c.cnonce);
        std::string value;
        // The sixth argument is the TLS flag; Digest is answered over plain HTTP too.
        ASSERT_TRUE(make_authorization(c.user, c.password, c.challenge, "GET", "/dir/index.html", false, value))
            << c.name;
        auto p = params_of(value);
        EXPECT_EQ(p["response"].first, c.response) << c.name;
        EXPECT_EQ(p["cnonce"].first, c.cnonce) << c.name;
        // Comparing the pair also checks the quoting: false means the count is sent bare.
        EXPECT_EQ(p["nc"], std::make_pair(std::string("00000001"), false)) << c.name;
        // RFC 7616 3.4: the opaque value goes back unchanged, quoted.
        const std::string challenge = c.challenge;
        // 8 is the length of `opaque="`. The expected value is the challenge's text up to the next
        // quote, sent back quoted.
        const std::size_t opaque_at = challenge.find("opaque=\"") + 8;
        EXPECT_EQ(p["opaque"],
                  std::make_pair(challenge.substr(opaque_at, challenge.find('"', opaque_at) - opaque_at), true))
            << c.name;
        if (c.algorithm)
            EXPECT_EQ(p["algorithm"], std::make_pair(std::string(c.algorithm), false)) << c.name;
        else
            EXPECT_EQ(p.count("algorithm"), 0u) << c.name;
        // When the challenge names an algorithm, it is placed between nc and response.
        const std::vector<std::string> want = c.algorithm
            ? std::vector<std::string>{"username", "realm", "nonce", "uri", "qop", "cnonce", "nc", "algorithm",
                                       "response", "opaque"}
            : std::vector<std::string>{"username", "realm", "nonce", "uri", "qop", "cnonce", "nc", "response",
                                       "opaque"};
        EXPECT_EQ(order_of(value), want) << value;
    }
}

TEST(HttpAuth, DigestVariants)
{
    FixedNonce nonce("0a4f113b");
    // The expected responses are rebuilt from these two hash helpers, independent of
    // make_authorization.
    const auto md5 = parse_details::md5;
    const auto sha = parse_details::sha256;
    std::string v;

    // Session names and the lower-case sha-256 hash plainly with MD5 and are echoed.
    for (const char* alg : {"MD5-sess", "sha-256", "SHA-256-sess"}) {
        ASSERT_TRUE(make_authorization("u", "p", std::string("Digest realm=\"r\",nonce=\"n\",qop=auth,algorithm=") + alg,
                                       "POST", "/a", false, v));
        // The layout is HA1, then ":nonce:nc:cnonce:qop:", then HA2. Here nc is the first count
        // and the cnonce is the fixed 0a4f113b.
        const std::string want = md5(md5("u:r:p") + ":n:00000001:0a4f113b:auth:" + md5("POST:/a"));
        EXPECT_EQ(params_of(v)["response"].first, want) << alg;
        EXPECT_EQ(params_of(v)["algorithm"].first, alg);
    }

    // userhash: the hashed user is sent and enters HA1.
    ASSERT_TRUE(make_authorization("u", "p", "Digest realm=\"r\",nonce=\"n\",qop=\"auth\",algorithm=SHA-256,userhash=true",
                                   "GET", "/a", false, v));
    // With userhash, the hashed "user:realm" replaces the user in username. It also replaces the
    // user inside HA1.
    const std::string hu = sha("u:r");
    EXPECT_EQ(params_of(v)["username"].first, hu);
    EXPECT_EQ(params_of(v)["userhash"].first, "true");
    EXPECT_EQ(params_of(v)["response"].first, sha(sha(hu + ":r:p") + ":n:00000001:0a4f113b:auth:" + sha("GET:/a")));
    // userhash is written directly after username.
    EXPECT_EQ(order_of(v)[1], "userhash");

    // RFC 7616 3.3: "auth" is chosen from a qop list, wherever it stands
    // in it; a challenge nc is used unchanged. An offer without auth is
    // sent as it stands.
    const struct {
        const char* offer;
        const char* sent;
    } lists[] = {
        {"qop=\"auth,auth-int\"", "auth"},
        {"qop=\"auth-int, auth\"", "auth"},
        {"qop=\" auth \"", "auth"},
        {"qop=auth", "auth"},
        {"qop=\"auth-int\"", "auth-int"},
        {"qop=\"authx,auth-int\"", "authx,auth-int"},
    };
    // Each challenge carries nc=00000007, and the answer uses it as given. The chosen qop goes
    // back quoted and is also part of the hashed string.
    for (const auto& l : lists) {
        ASSERT_TRUE(make_authorization("u", "p", std::string("Digest realm=\"r\",nonce=\"n\",") + l.offer + ",nc=00000007",
                                       "GET", "/a", false, v))
            << l.offer;
        EXPECT_EQ(params_of(v)["qop"], std::make_pair(std::string(l.sent), true)) << l.offer;
        EXPECT_EQ(params_of(v)["nc"].first, "00000007");
        EXPECT_EQ(params_of(v)["response"].first,
                  md5(md5("u:r:p") + ":n:00000007:0a4f113b:" + l.sent + ":" + md5("GET:/a")))
            << l.offer;
    }

    // No qop offered: the form of RFC 2069, without qop, cnonce and nc;
    // nothing offered at all: empty quoted values.
    ASSERT_TRUE(make_authorization("u", "p", "Digest realm=\"r\",nonce=\"n\",opaque=\"o\\\"q\"", "GET", "/a",
                                   false, v));
    EXPECT_EQ(order_of(v), (std::vector<std::string>{"username", "realm", "nonce", "uri", "response", "opaque"})) << v;
    EXPECT_EQ(params_of(v)["response"].first, md5(md5("u:r:p") + ":n:" + md5("GET:/a")));
    EXPECT_EQ(params_of(v)["opaque"].first, "o\"q") << "escaped as it came";
    ASSERT_TRUE(make_authorization("u", "p", "Digest realm=\"r\",nonce=\"n\",algorithm=SHA-256", "GET", "/a", false, v));
    EXPECT_EQ(order_of(v), (std::vector<std::string>{"username", "realm", "nonce", "uri", "algorithm", "response"}));
    EXPECT_EQ(params_of(v)["response"].first, sha(sha("u:r:p") + ":n:" + sha("GET:/a")));
    // A bare scheme leaves realm and nonce empty, so their separators meet: "u::p" and "::" in the
    // hash.
    ASSERT_TRUE(make_authorization("u", "p", "Digest", "GET", "/a", false, v));
    EXPECT_EQ(params_of(v)["realm"], std::make_pair(std::string(), true));
    EXPECT_EQ(params_of(v).count("qop"), 0u);
    EXPECT_EQ(params_of(v)["response"].first, md5(md5("u::p") + "::" + md5("GET:/a")));

    // stale, true or false in any letter case, never keeps the answer back
    // (RFC 7616 3.3: false is as if it were absent).
    for (const char* stale : {"false", "FALSE", "true", "\"false\""})
        EXPECT_TRUE(make_authorization("u", "p", std::string("Digest realm=\"r\",nonce=\"n\",qop=auth,stale=") + stale,
                                       "GET", "/a", false, v))
            << stale;
}

// RFC 7616 3.4: later answers under one nonce carry a growing count, which
// enters the response; 3.3: stale=true in any letter case marks a stale
// nonce.
TEST(HttpAuth, NonceCountsAndStaleChallenges)
{
    FixedNonce nonce("0a4f113b");
    const auto md5 = parse_details::md5;
    std::string v;
    // The optional last argument is the nonce count, printed as eight lower-case hex digits. For
    // example, 255 gives 000000ff, which is also what enters the response.
    for (const unsigned count : {1u, 2u, 255u}) {
        ASSERT_TRUE(make_authorization("u", "p", "Digest realm=\"r\",nonce=\"n\",qop=auth", "GET", "/b", false, v,
                                       count));
        char nc[9];
        std::snprintf(nc, sizeof(nc), "%08x", count);
        EXPECT_EQ(params_of(v)["nc"].first, nc);
        EXPECT_EQ(params_of(v)["uri"].first, "/b");
        EXPECT_EQ(params_of(v)["response"].first,
                  md5(md5("u:r:p") + ":n:" + nc + ":0a4f113b:auth:" + md5("GET:/b")));
    }
    const struct {
        const char* challenge;
        bool stale;
    } rows[] = {
        {"Digest realm=\"r\",nonce=\"n\",stale=true", true},
        {"Digest realm=\"r\", nonce=\"n\", stale=TRUE", true},
        {"Digest realm=\"r\",nonce=\"n\",stale=\"true\"", true},
        {"Digest realm=\"r\",nonce=\"n\",stale=false", false},
        {"Digest realm=\"r\",nonce=\"n\",stale=truely", false},
        {"Digest realm=\"r\",nonce=\"n\"", false},
        {"Basic realm=\"r\",stale=true", false},
    };
    // Only the token true, in any case and quoted or not, in a Digest challenge counts as stale.
    // truely, false, an absent stale and a Basic challenge do not.
    for (const auto& r : rows)
        EXPECT_EQ(vd::crypto::challenge_stale(r.challenge), r.stale) << r.challenge;
}

TEST(HttpAuth, QuotedValuesAreEscapedBothWays)
{
    FixedNonce nonce("c");
    std::string v;
    // The user a"b\c must be escaped on the way out. The realm x\"y must be unescaped on the way
    // in, so p holds both plain and the header holds the user as `a\"b\\c`.
    ASSERT_TRUE(make_authorization("a\"b\\c", "p", "Digest realm=\"x\\\"y\",nonce=\"n\"", "GET", "/a", false, v));
    const auto p = params_of(v);
    EXPECT_EQ(p.at("username").first, "a\"b\\c");
    EXPECT_EQ(p.at("realm").first, "x\"y");
    EXPECT_NE(v.find("username=\"a\\\"b\\\\c\""), std::string::npos) << v;
}

TEST(HttpAuth, RandomNoncesDifferAndLookLikeUuids)
{
    std::set<std::string> seen;
    // Each of 50 draws must have the 36-character lowercase form, with a hyphen at 8, version
    // digit 4 at 14 and a variant digit of 8, 9, a or b at 19. The set then proves that all 50
    // differ.
    for (int i = 0; i < 50; ++i) {
        const std::string u = vd::uuid_generator::gen();
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(HttpAuth, BasicAfterRfc7617OnlyOverTls)
{
    struct Case {
        const char* user;
        const char* password;
        const char* challenge;
        const char* want;
    } cases[] = {
        {"Aladdin", "open sesame", "Basic realm=\"WallyWorld\"", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"test", "123\xc2\xa3", "Basic realm=\"foo\", charset=\"UTF-8\"", "Basic dGVzdDoxMjPCow=="},
        {"a:b", "c", "", "Basic YTpiOmM="},  // a colon in the user is not escaped
    };
    // Each case is answered only with the TLS flag set; the same call over plain HTTP must fail.
    // The third case shows that an empty challenge is also answered with Basic.
    for (const Case& c : cases) {
        std::string v;
        EXPECT_TRUE(make_authorization(c.user, c.password, c.challenge, "GET", "/", true, v));
        EXPECT_EQ(v, c.want);
        EXPECT_FALSE(make_authorization(c.user, c.password, c.challenge, "GET", "/", false, v)) << "plain HTTP";
    }
    std::string v;
    // A user name holding CR LF gets no header at all.
    EXPECT_FALSE(make_authorization("a\r\nX: y", "p", "Basic", "GET", "/", true, v));
}

TEST(HttpAuth, ChallengeListSyntax)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"", true},
        {"realm=\"r\", nonce=\"n\"", true},
        {"realm=r ,nonce = n", true},
        {"a=1,", true},
        {"a=\"1\"; ignored \x01 rest", true},
        {"a=1; b=2", false},
        {"=x", true},
        {"a=\"x\\\"y\"", true},
        {"a=\"tab\there\"", true},
        {"a=\"unclosed", false},
        {"a=\"ends in backslash\\", false},
        {"a=\"escaped \\\033 control\"", false},
        {"a=\"\xc3\xa9\"", false},
        {"\xc3\xa9=1", false},
        {"a=\"\x01\"", false},
        {"a=b\x7f", false},
        {"a/b=1", false},
        {"a=b/c", false},
        {"a", false},
        {"a=1 b=2", false},
        {"realm=\"r\", Basic realm=\"x\"", false},
    };
    // The table fixes the accepted grammar. An empty list, blanks around '=' and ',', a trailing
    // comma and an empty name pass. Refused are an unclosed or backslash-ended quote, control or
    // non-ASCII bytes, '/' in a name or bare value, a name without '=', two pairs without a comma,
    // and a second scheme.
    for (const Case& c : cases) {
        param_table t;
        EXPECT_EQ(parse_challenge(c.text, t), c.ok) << c.text;
    }
    // An entry already in the table wins, and so does the first of two duplicate names, so realm
    // stays "mine". Quoted values are stored unescaped.
    param_table t{{"realm", "mine"}};
    ASSERT_TRUE(parse_challenge("realm=theirs, realm=second, x=\"a\\\"b\", y=v w ", t));
    EXPECT_EQ(t["realm"], "mine");
    EXPECT_EQ(t["x"], "a\"b");
    EXPECT_EQ(t["y"], "v w ") << "a bare value keeps its blanks";
}

TEST(HttpAuth, RefusedChallengesAndRequests)
{
    std::string v;
    // Each of the three refusals prints one line to stdout. The exact text is captured and
    // compared, so a change to those messages fails here.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(make_authorization("u", "p", "digest realm=\"r\"", "GET", "/", true, v));
    EXPECT_FALSE(make_authorization("u", "p", "Digest realm=\"r\", Basic realm=\"x\"", "GET", "/", true, v));
    EXPECT_FALSE(make_authorization("u", "p", "Digest realm=\"unclosed", "GET", "/", true, v));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "illegal param!!!!!!!!!!!!!!!!!!!!!386\nillegal param!!!!!!!!!!!!!!!!!!!!!402\n"
              "illegal param!!!!!!!!!!!!!!!!!!!!!402\n");
    // Nothing that would break the header line.
    EXPECT_FALSE(make_authorization("u\nX", "p", "Digest realm=\"r\"", "GET", "/", true, v));
    // A CR inside a quoted realm is refused even when a backslash escapes it.
    EXPECT_FALSE(make_authorization("u", "p", "Digest realm=\"a\\\rb\"", "GET", "/", true, v));

    namespace http = boost::beast::http;
    // The last constructor argument is HTTP version 11, meaning 1.1. The Digest uri is taken from
    // this target.
    http::request<http::string_body> req{http::verb::post, "/API/Login", 11};
    // An empty user or an empty password is refused, and no Authorization field is added.
    EXPECT_FALSE(vd::crypto::authorize_request(req, "Digest realm=\"r\"", "", "p", false));
    EXPECT_FALSE(vd::crypto::authorize_request(req, "Digest realm=\"r\"", "u", "", false));
    EXPECT_EQ(req.find(http::field::authorization), req.end());
    ASSERT_TRUE(vd::crypto::authorize_request(req, "Digest realm=\"r\",nonce=\"n\"", "u", "p", false));
    const std::string first(req[http::field::authorization]);
    EXPECT_NE(first.find("uri=\"/API/Login\""), std::string::npos);
    // A request that already carries Authorization is refused and keeps its first value, even
    // under a new nonce.
    EXPECT_FALSE(vd::crypto::authorize_request(req, "Digest realm=\"r\",nonce=\"m\"", "u", "p", false));
    EXPECT_EQ(req[http::field::authorization], first) << "an existing Authorization stays";
}

}  // namespace

// The algorithm and the count are sent back unquoted: a challenge whose
// algorithm is not a plain token, or whose count is not eight hex digits,
// gets no answer (one that could not be read back, or that adds parameters).
TEST(HttpAuth, AnAlgorithmOrCountThatIsNotATokenIsRefused)
{
    // Each challenge puts a ',' or a '/' into an algorithm or count that would go back bare. Each
    // call must fail.
    std::string v;
    for (const char* challenge : {"Digest realm=\"r\", qop=\"auth\", algorithm=\"aut/\", nonce=\"n\"",
                                  "Digest realm=\"r\", qop=\"auth\", algorithm=\"MD5,stale=true\", nonce=\"n\"",
                                  "Digest realm=\"r\", qop=\"auth\", nc=\"1,x=y\", nonce=\"n\""})
        EXPECT_FALSE(make_authorization("u", "p", challenge, "POST", "/a", false, v)) << challenge;
    // A bare session name is still accepted, so the refusals above depend on the form of the
    // value, not on which algorithm is named.
    EXPECT_TRUE(make_authorization("u", "p", "Digest realm=\"r\",nonce=\"n\",qop=auth,algorithm=MD5-sess", "POST", "/a",
                                   false, v));
}
