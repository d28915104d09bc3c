#pragma once
// The bytes of the media stream protocol: the 16-byte message head, the
// optional preamble of a connection's first message, the protection of the
// JSON body and of the payload's leading block, and the checks that every
// received message passes before any of its bytes are used.
//
// One message: head {magic "MPTg", H, B, T}, the JSON head text (H bytes),
// the JSON body (B bytes as carried: text, or cipher text + IV + tag), and
// for media messages the payload (T - H - B bytes). All words little-endian.
// The functions here keep no state; they run on the owning client's thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpAPI/Net/src/io/buffer.h"
#include "HttpAPI/Net/src/stream/net_error_code.h"
#include "HttpAPI/Net/src/stream/stream_session_info.h"

namespace wj {

constexpr std::uint32_t kMessageMagic = 0x6754504D;  // "MPTg"
constexpr std::size_t kMessageHeadLength = 16;
// A received message, head included, is at most this long.
constexpr std::uint64_t kMaxMessageLength = 0xFFFFFF;
// The largest payload size field of a received media frame.
constexpr std::uint32_t kMaxFramePayload = 0x1000000;
constexpr char kPreambleMagic[8] = {'W', 'J', 'P', '2', 'P', 'M', 'S', 'G'};
constexpr std::size_t kMaxPreambleTag = 46;

struct message_head {
    std::uint32_t magic;
    std::uint32_t head_length;   // H
    std::uint32_t body_length;   // B
    std::uint32_t total_length;  // T: everything after the 16 head bytes
};
static_assert(sizeof(message_head) == kMessageHeadLength, "message head");

// A whole received message inside the receive buffer.
struct received_message {
    std::uint8_t* start = nullptr;  // the head
    std::uint32_t head_length = 0;
    std::uint32_t body_length = 0;
    std::uint32_t total_length = 0;

    const char* head_text() const { return reinterpret_cast<const char*>(start + kMessageHeadLength); }
    std::uint8_t* body() const { return start + kMessageHeadLength + head_length; }
    std::uint8_t* payload() const { return body() + body_length; }
    std::uint32_t payload_length() const { return total_length - head_length - body_length; }
};

// The preamble's tag of a client kind (2 live, 3 remote playback, 5
// download, 6 talk) and channel, at most 46 characters.
std::string preamble_tag(int kind, int channel);

// Examines the bytes at p (available of them): 1 and msg filled when a whole
// message is there, 0 when more bytes are needed (fewer than 16, or fewer
// than T + 16), or net_head_size_too_big (T + 16 above the limit) or
// net_frame_head_size_incorrect (H = 0, B = 0 or H + B > T). The arithmetic
// is 64-bit, so no length can wrap.
int examine_message(std::uint8_t* p, std::size_t available, received_message& msg);

// Packs one message at the write index of out: the preamble when tag is not
// null, the head, the head text, the body text (protected unless version
// "v1"), and for media the frame, its first h bytes protected when h > 0
// (h <= frame_length). Callers pack into a fresh buffer and drop it when
// the packing fails.
int pack_message(buffer& out, const stream_session_info& info, const std::string* tag, const std::string& head_text,
                 const std::string& body_text, const std::uint8_t* frame = nullptr, std::uint32_t frame_length = 0,
                 std::uint32_t h = 0);

// Protects the body of the message whose head lies at offset in buf; the
// body must be the last bytes of buf. The head's B grows by 28.
int encript(buffer& buf, const stream_session_info& info, std::size_t offset);
// Appends the first h bytes of frame protected with the head text of the
// message at offset as additional data (net_device_version_error under "v1").
int encript_frame(buffer& buf, const stream_session_info& info, std::size_t offset, const std::uint8_t* frame,
                  std::uint32_t h);
// Opens the body in place; plain_length is its text's length.
int decript(received_message& msg, const stream_session_info& info, std::uint32_t& plain_length);
// Finds the frame in the payload of a media message whose body announced
// encrypt_length, opening its protected block in place. A block longer than
// the payload is refused before anything is opened.
int decript_frame(received_message& msg, const stream_session_info& info, std::uint32_t encrypt_length,
                  std::uint32_t& frame_offset, std::uint32_t& frame_length);
// The checks of a received frame: longer than its 40-byte head, "WJFm",
// a payload size within the limit and within the bytes delivered.
int check_frame(const std::uint8_t* frame, std::uint32_t length);

// What one JSON text of a received message says.
struct parsed_json {
    int msg_type = 0;
    int result = 0;
    std::uint32_t encrypt_length = 0;
    bool has_check_id = false;  // the handshake reply's ids below are set
    std::string check_id;
    bool has_session_id = false;
    std::string session_id;
    bool open_result = false;   // the text carried the answer to the open request
};

// Reads a JSON text (length bytes) by the first rule that applies: a
// "msg_type", an "encrypt_length", a "check_id", a "result"; net_json_error
// when it does not parse (or a member has the wrong type), net_fail when it
// holds none of them. Values already in out stay unless the rule sets them.
int parse_json(const char* text, unsigned length, parsed_json& out);

// The decoding of one received message: the body opened, the JSON head and
// then the body read into parsed (the body's values win; only the body's
// ids and open result are marked in parsed), and for an accepted media
// message (msg_type 8, result 200) the frame found, opened and checked.
int decode_message(received_message& msg, const stream_session_info& info, parsed_json& parsed,
                   std::uint32_t& frame_offset, std::uint32_t& frame_length);

// Consumes every whole message at the read index of in, handing each to
// dispatch (int(received_message&)); stops at the first non-zero result
// (returned) and leaves the message it concerns unread. 0 when it ran out
// of whole messages.
template <class Dispatch>
int unpack_messages(buffer& in, Dispatch&& dispatch)
{
    for (;;) {
        received_message msg;
        const int found = examine_message(in.read_ptr(), in.readable(), msg);
        if (found <= 0)
            return found;
        const int result = dispatch(msg);
        if (result != 0)
            return result;
        in.update_read_index(kMessageHeadLength + static_cast<std::size_t>(msg.total_length));
    }
}

}  // namespace wj
