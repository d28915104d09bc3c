/*
 * Maps a stream result code to the name written into log lines.
 */
#include "HttpAPI/Net/src/stream/net_error_code.h"

namespace wj {

const char* net_error_name(int code)
{
    static const char* const kNames[] = {
        "success",
        "fail",
        "unknown",
        "encript_error",
        "decript_error",
        "unknown",
        "parse_json_head_error",
        "parse_json_body_error",
        "buffer_resize_error",
        "buffer_append_error",
        "alloc_error",
        "head_size_too_big",
        "frame_tag_error_or_size_too_big",
        "frame_body_size_error",
        "frame_head_size_incorrect",
        "device version error",
        "need openssl",
    };
    // Codes are negated to index the table; for example, -4 gives index 4 and decript_error, while
    // 1 or -17 give unknown.
    if (code > 0 || code < -16)
        return "unknown";
    return kNames[-code];
}

}  // namespace wj
