/*
 * Wraps jsoncpp so that reading device JSON never throws: a parse reports failure as false, and
 * member, text and integer reads fall back to one shared null value, an empty string or the
 * caller's fallback when the value is of another kind.
 */
#include "HttpAPI/Net/src/io/json_text.h"

#include <climits>
#include <memory>

#include <json/reader.h>

namespace wj {

namespace {
const Json::Value& null_value()
{
    // A function-local static, so the references handed out stay valid for the whole process.
    static const Json::Value v;
    return v;
}
}  // namespace

bool json_parse(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;  // nesting or memory limits
    }
}

const Json::Value& json_member(const Json::Value& v, const char* name)
{
    if (!v.isObject())
        return null_value();
    const Json::Value* found = v.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : null_value();
}

const Json::Value& json_member(const Json::Value& v, unsigned index)
{
    if (!v.isArray() || index >= v.size())
        return null_value();
    return v[index];
}

std::string json_text(const Json::Value& v)
{
    if (v.isString() || v.isNumeric() || v.isBool())
        return v.asString();
    return std::string();
}

long long json_int(const Json::Value& v, long long fallback)
{
    if (v.isInt64())
        return v.asInt64();
    // A value above LLONG_MAX, such as 2^63, is a valid unsigned 64-bit number but no long long,
    // so it gets the fallback.
    if (v.isUInt64() && v.asUInt64() <= static_cast<unsigned long long>(LLONG_MAX))
        return static_cast<long long>(v.asUInt64());
    return fallback;
}

}  // namespace wj
