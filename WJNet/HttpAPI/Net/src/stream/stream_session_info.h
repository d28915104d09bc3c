#pragma once
// The session of one media stream: which key protects it, where the device
// is, and the options of the start text. Kept by the stream's wrapper and
// read by its client on the client's io thread; the wrapper changes it only
// while no client runs. The key bytes are wiped before their storage goes.
#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace wj {

struct stream_session_info {
    std::string key_id;             // "id"
    std::vector<std::uint8_t> key;  // "key", decoded from hexadecimal
    std::string host;               // "ip"
    std::string log_prefix;         // "log_dev" (a copy of "ip" when absent)
    int media_port = 0;             // "media port"
    int channel = -1;               // "channel"
    std::uint32_t session_index = 0;  // "session_index"
    bool p2p_login = false;         // "login_type_wj_p2p"
    std::uint32_t version_v1 = 0;   // 1 once "version" was "v1"

    stream_session_info() = default;
    ~stream_session_info();
    stream_session_info(const stream_session_info&) = delete;
    stream_session_info& operator=(const stream_session_info&) = delete;

    // Takes the keys present in root; absent keys leave their field alone.
    // The key text inside root is wiped once decoded.
    void update_from(Json::Value& root);
    // Two hexadecimal digits per byte, either case; a trailing odd digit is
    // ignored, and so is everything from the first non-digit on.
    void set_key_hex(const char* text, std::size_t length);
    void clear_key();
};

// A JSON text parsed into root; false when it is not a JSON object.
bool parse_json_object(const char* text, Json::Value& root);

// The member name of root, or null when absent or root is no object.
const Json::Value* json_find(const Json::Value& root, const char* name);

// Reads an integer member of root into out when present and numeric; false
// when absent or of another type (out untouched).
bool json_get_int(const Json::Value& root, const char* name, long long& out);

}  // namespace wj
