// The media stream protocol of HTTP-API devices as its clients receive it:
// the run of messages cut from the receive buffer, each body opened and its
// JSON head and body read, the frame of a media message found and checked.
// The first input byte picks the session: bit 0 a "v1" session (plain
// bodies), else one with a fixed key; bit 1 has the target pack the rest
// itself (a head text, a body text and a frame, each after a u16 length)
// under that key, so that the fuzzer's JSON reaches the readers behind a
// matching tag. Every frame handed out must lie inside its message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/value.h>

#include "FuzzInput.h"
#include "HttpAPI/Net/src/stream/message_codec.h"

namespace {

// A piece of the input after its u16 length (cut to what is left).
std::string take(const uint8_t* data, size_t size, size_t& at)
{
    if (at + 2 > size) {
        at = size;
        return std::string();
    }
    size_t n = data[at] | (data[at + 1] << 8);
    at += 2;
    if (n > size - at)
        n = size - at;
    std::string piece(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return piece;
}

void read_all(wj::buffer& in, const wj::stream_session_info& info)
{
    wj::unpack_messages(in, [&](wj::received_message& msg) {
        const std::uint64_t whole = wj::kMessageHeadLength + static_cast<std::uint64_t>(msg.total_length);
        if (whole > in.readable())
            std::abort();
        wj::parsed_json parsed;
        std::uint32_t offset = 0, length = 0;
        if (wj::decode_message(msg, info, parsed, offset, length) == 0 && parsed.msg_type == 8 &&
            parsed.result == 200) {
            if (offset < wj::kMessageHeadLength || static_cast<std::uint64_t>(offset) + length > whole)
                std::abort();
            wjfuzz::Touch(msg.start + offset, length);
        }
        // The client reads a head text once more as an object for its own members.
        Json::Value root;
        (void)wj::parse_json_object(std::string(msg.head_text(), msg.head_length).c_str(), root);
        return 0;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    wj::stream_session_info info;
    info.version_v1 = data[0] & 1;
    if (!info.version_v1)
        info.set_key_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 64);
    wj::buffer in;
    if (data[0] & 2) {
        size_t at = 1;
        const std::string head = take(data, size, at);
        const std::string body = take(data, size, at);
        const std::string frame = take(data, size, at);
        const std::uint32_t h = at < size ? data[at] : 0;
        const auto* f = reinterpret_cast<const std::uint8_t*>(frame.data());
        const std::uint32_t n = static_cast<std::uint32_t>(frame.size());
        if (wj::pack_message(in, info, nullptr, head, body, n ? f : nullptr, n, h <= n ? h : 0) != 0)
            return 0;
    } else if (size > 1 && in.append(data + 1, size - 1) != 0) {
        return 0;
    }
    read_all(in, info);
    return 0;
}
