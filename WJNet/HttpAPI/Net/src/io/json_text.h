#pragma once
// Device JSON read without exceptions: a member of the wrong kind reads as
// absent.
#include <string>

#include <json/value.h>

namespace wj {

// Parses text; false for anything that is not one JSON value.
bool json_parse(const std::string& text, Json::Value& out);
// The member name of an object, or the element index of an array; a null
// value when absent or when v is of another kind.
const Json::Value& json_member(const Json::Value& v, const char* name);
const Json::Value& json_member(const Json::Value& v, unsigned index);
// A string, number or bool as text; empty for any other kind.
std::string json_text(const Json::Value& v);
// An integral value (or a number that fits), else fallback.
long long json_int(const Json::Value& v, long long fallback = 0);

}  // namespace wj
