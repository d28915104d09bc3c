/*
 * Holds the connection settings read from a start request's JSON. update_from copies each present,
 * correctly typed member into the session fields, decodes the hex key into bytes and wipes the
 * parsed key text. The JSON helpers here are also used by the stream clients to find members and
 * read optional integers. The key bytes are wiped with OPENSSL_cleanse whenever they are replaced
 * and on destruction.
 */
#include "HttpAPI/Net/src/stream/stream_session_info.h"

#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>
#include <openssl/crypto.h>

namespace wj {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 makes set_key_hex stop decoding.
    return -1;
}

}  // namespace

stream_session_info::~stream_session_info() { clear_key(); }

void stream_session_info::clear_key()
{
    // The old key bytes are overwritten in place before the vector is emptied.
    if (!key.empty())
        OPENSSL_cleanse(key.data(), key.size());
    key.clear();
}

void stream_session_info::set_key_hex(const char* text, std::size_t length)
{
    clear_key();
    key.reserve(length / 2);
    // Reads pairs of hex digits and stops at the first pair with a non-hex digit; an odd trailing
    // character is ignored. For example, "a1b" gives one byte and "0g11" gives none.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        key.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
}

const Json::Value* json_find(const Json::Value& root, const char* name)
{
    // find() asserts on anything but an object or null.
    return root.isObject() ? root.find(name, name + std::strlen(name)) : nullptr;
}

bool json_get_int(const Json::Value& root, const char* name, long long& out)
{
    // Unlike json_find, this does not check that root is an object; the callers here pass roots
    // that parse_json_object or update_from has already checked.
    const Json::Value* v = root.find(name, name + std::strlen(name));
    if (!v)
        return false;
    if (v->isInt64()) {
        out = v->asInt64();
        return true;
    }
    if (v->isUInt64()) {
        // Values above the signed 64-bit maximum are clamped to that maximum.
        out = static_cast<long long>(v->asUInt64() > 0x7fffffffffffffffull ? 0x7fffffffffffffffull : v->asUInt64());
        return true;
    }
    if (v->isBool()) {
        out = v->asBool() ? 1 : 0;
        return true;
    }
    // Other types, such as strings and null, return false and leave out unchanged.
    return false;
}

void stream_session_info::update_from(Json::Value& root)
{
    if (!root.isObject())
        return;
    // Members that are missing or of another type keep the fields' earlier values.
    if (root.isMember("id") && root["id"].isString())
        key_id = root["id"].asString();
    if (root.isMember("key") && root["key"].isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        // getString points into root's own storage, which is why root is not const: the text can
        // be wiped in place after decoding.
        if (root["key"].getString(&begin, &end) && begin) {
            set_key_hex(begin, static_cast<std::size_t>(end - begin));
            // The parsed text holds the key in the clear as well.
            OPENSSL_cleanse(const_cast<char*>(begin), static_cast<std::size_t>(end - begin));
        }
    }
    // "ip" resets log_prefix to the host, and a non-empty "log_dev" is read afterwards, so it
    // wins.
    if (root.isMember("ip") && root["ip"].isString()) {
        host = root["ip"].asString();
        log_prefix = host;
    }
    if (root.isMember("log_dev") && root["log_dev"].isString() && !root["log_dev"].asString().empty())
        log_prefix = root["log_dev"].asString();
    long long n = 0;
    if (json_get_int(root, "media port", n))
        media_port = static_cast<int>(n);
    if (json_get_int(root, "channel", n))
        channel = static_cast<int>(n);
    if (json_get_int(root, "session_index", n))
        session_index = static_cast<std::uint32_t>(n);
    if (json_get_int(root, "login_type_wj_p2p", n))
        p2p_login = n != 0;
    // version_v1 is only ever set here, never cleared.
    if (root.isMember("version") && root["version"].isString() && root["version"].asString() == "v1")
        version_v1 = 1;
}

bool parse_json_object(const char* text, Json::Value& root)
{
    if (!text)
        return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::size_t length = std::strlen(text);
    // A parse error, or an exception from the reader, yields false.
    try {
        if (!reader->parse(text, text + length, &root, &errors))
            return false;
    } catch (const std::exception&) {
        return false;  // nesting or memory limits
    }
    // Arrays and scalars are rejected even when they parse.
    return root.isObject();
}

}  // namespace wj
