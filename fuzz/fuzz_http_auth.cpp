// The answer to a device's 401 from a hostile challenge: the parameter list
// parser and the Digest and Basic computations never crash, and an answer
// never holds a line break and always reads back as a parameter list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "HttpAPI/crypto/http_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string challenge(reinterpret_cast<const char*>(data), size);
    vd::crypto::param_table table;
    vd::crypto::parse_challenge(challenge, table);

    std::string value;
    for (const bool tls : {false, true}) {
        if (!vd::crypto::make_authorization("admin", "pa\"ss", challenge, "POST", "/API/Login/Heartbeat", tls, value))
            continue;
        if (value.find_first_of("\r\n") != std::string::npos)
            std::abort();
        if (value.rfind("Digest ", 0) == 0) {
            vd::crypto::param_table back;
            if (!vd::crypto::parse_challenge(value.substr(7), back) || back["uri"] != "/API/Login/Heartbeat")
                std::abort();
        }
    }
    boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get, "/a", 11};
    vd::crypto::authorize_request(req, challenge, "u", "p", true);
    return 0;
}
