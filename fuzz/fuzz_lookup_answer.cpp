// The answers that find a device: the ID server's (the TCP text and the
// HTTP XML form), the dynamic-DNS server's redirection, the device's CGI
// media port and login range, and the local P2P service's JSON. The first
// input byte picks the reader; the rest is the answer's text (for the
// redirection: a u16 length, the Location field, then the body).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <json/value.h>

#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/session/session_p2p.h"

using namespace WJNetNS;

namespace {

void check_port(long long port)
{
    if (port < 0 || port > 65535)
        std::abort();
}

// The members the P2P service's answer and the login range are read for.
void read_json(const std::string& text)
{
    Json::Value v;
    if (!wj::json_parse(text, v))
        return;
    for (const char* name : {"p2p_seq", "port", "vid", "pid", "gid"})
        (void)wj::json_int(wj::json_member(v, name), 0);
    for (const char* name : {"protocol", "p2p_mode"})
        (void)wj::json_text(wj::json_member(v, name));
    (void)wj::json_member(wj::json_member(v, "data"), "http_api_version").isNull();
    (void)wj::json_text(wj::json_member(v, 0u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
    case 1: {
        const check_id::reply_values r = check_id::parse_reply(data[0] % 4 == 0, text);
        if (r.http_port == 0 && r.media_port != 0)
            std::abort();
        break;
    }
    case 2: {
        probe_result result;
        if (text.size() >= 2) {
            const size_t n = std::min<size_t>(static_cast<uint8_t>(text[0]) | (static_cast<uint8_t>(text[1]) << 8),
                                              text.size() - 2);
            result.location = text.substr(2, n);
            result.body = text.substr(2 + n);
        }
        const std::string host = check_ddns::location_host(check_ddns::location_value(result));
        // A host handed on is a name or an address, never a part of a URL.
        if (host.find_first_of("/@\\ ") != std::string::npos)
            std::abort();
        break;
    }
    case 3:
        check_port(check_cgi::cgi_port(text));
        read_json(text);
        break;
    }
    return 0;
}
