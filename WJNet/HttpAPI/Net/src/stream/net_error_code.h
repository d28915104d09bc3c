#pragma once
// Results of the media stream clients' packing and unpacking: 0 or one of
// the negative codes below, each with the name written into log lines.

namespace wj {

enum net_error_code : int {
    net_success = 0,
    net_fail = -1,
    net_unknown = -2,
    net_encript_error = -3,
    net_decript_error = -4,
    net_json_error = -5,
    net_parse_json_head_error = -6,
    net_parse_json_body_error = -7,
    net_buffer_resize_error = -8,
    net_buffer_append_error = -9,
    net_alloc_error = -10,
    net_head_size_too_big = -11,
    net_frame_tag_error_or_size_too_big = -12,
    net_frame_body_size_error = -13,
    net_frame_head_size_incorrect = -14,
    net_device_version_error = -15,
    net_need_openssl = -16,
};

// The log name of a result; "unknown" for any value outside -16..0.
const char* net_error_name(int code);

}  // namespace wj
