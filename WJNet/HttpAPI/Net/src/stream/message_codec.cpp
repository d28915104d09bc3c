/*
 * Builds and checks the messages of the media stream protocol inside the shared buffer type.
 * pack_message lays out the preamble, head, head text and body. encript then seals the body in
 * place, and encript_frame seals the frame's leading block. After both, the head's total is
 * rewritten. On receipt, examine_message frames whole messages; decode_message opens the body,
 * reads both JSON texts through parse_json, and for media opens and checks the frame. The session
 * info decides throughout whether the plain v1 format or the sealed format applies.
 */
#include "HttpAPI/Net/src/stream/message_codec.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>

#include "WJFrame.h"
#include "srp6/aes256_gcm.h"
#include "HttpAPI/Net/src/io/checked_copy.h"

namespace wj {

namespace {

message_head read_head(const std::uint8_t* p)
{
    // The head is copied byte by byte, so it can be read at any alignment in the buffer; its words
    // keep the host's byte order.
    message_head head;
    std::memcpy(&head, p, sizeof(head));
    return head;
}

void write_head(std::uint8_t* p, const message_head& head) { std::memcpy(p, &head, sizeof(head)); }

// An empty key is handed to the cipher as a null pointer with length 0.
const unsigned char* key_of(const stream_session_info& info) { return info.key.empty() ? nullptr : info.key.data(); }

}  // namespace

std::string preamble_tag(int kind, int channel)
{
    // Kinds other than 2, 3, 5 and 6 still get a tag that names the channel; for example, kind 3
    // with channel 4 gives playback_ch_4.
    const char* format = "unknown_%d";
    switch (kind) {
    case 2:
        format = "preview_ch_%d";
        break;
    case 3:
        format = "playback_ch_%d";
        break;
    case 5:
        format = "download_ch_%d";
        break;
    case 6:
        format = "talk_ch_%d";
        break;
    default:
        break;
    }
    char text[64];
    std::snprintf(text, sizeof(text), format, channel);
    std::string tag(text);
    // The tag is cut to the length that pack_message writes into the preamble.
    if (tag.size() > kMaxPreambleTag)
        tag.resize(kMaxPreambleTag);
    return tag;
}

int examine_message(std::uint8_t* p, std::size_t available, received_message& msg)
{
    if (available < kMessageHeadLength)
        return 0;
    const message_head head = read_head(p);
    // T counts everything after the head, so the whole message spans T + 16 bytes; for example, H
    // 10, B 20 and payload 30 give T 60 and 76 bytes.
    const std::uint64_t total = static_cast<std::uint64_t>(head.total_length) + kMessageHeadLength;
    if (total > kMaxMessageLength)
        return net_head_size_too_big;
    // Size errors are returned before waiting for the rest, so a bad head fails at once instead of
    // waiting for T + 16 bytes.
    if (head.head_length == 0 || head.body_length == 0 ||
        static_cast<std::uint64_t>(head.head_length) + head.body_length > head.total_length)
        return net_frame_head_size_incorrect;
    if (available < total)
        return 0;
    // msg points into the caller's bytes and stays valid only while those bytes are neither moved
    // nor consumed.
    msg.start = p;
    msg.head_length = head.head_length;
    msg.body_length = head.body_length;
    msg.total_length = head.total_length;
    return 1;
}

int encript(buffer& buf, const stream_session_info& info, std::size_t offset)
{
    // The head must lie inside the readable bytes and the body must end exactly at the write
    // index, since sealing grows the buffer's tail in place.
    if (offset < buf.read_index() || offset + kMessageHeadLength > buf.write_index())
        return net_fail;
    message_head head = read_head(buf.data() + offset);
    const std::size_t end = buf.write_index();
    if (offset + kMessageHeadLength + head.head_length + head.body_length != end || head.body_length == 0)
        return net_fail;
    // Under v1 the body goes as plain text and B keeps its value.
    if (info.version_v1)
        return net_success;
    const int reserved = buf.reserve(kAesGcmOverhead);
    if (reserved != 0)
        return reserved;
    // A reserve that compacted moved the readable bytes to the front.
    std::uint8_t* msg = buf.data() + offset - (end - buf.write_index());
    std::uint8_t* body = msg + kMessageHeadLength + head.head_length;
    const aes_aad_range aad{msg + kMessageHeadLength, head.head_length};
    // The body is sealed in place. The output capacity is the body plus the free space left by the
    // reserve, and the result must be exactly the overhead longer.
    const std::size_t n = aes256_gcm_encrypt(key_of(info), info.key.size(), body, head.body_length, body,
                                             head.body_length + buf.free_space(), &aad, 1);
    if (n != static_cast<std::size_t>(head.body_length) + kAesGcmOverhead)
        return net_encript_error;
    // These steps commit the overhead bytes the cipher wrote past the old write index, then record
    // the longer B in the head.
    buf.commit(kAesGcmOverhead);
    head.body_length += kAesGcmOverhead;
    write_head(msg, head);
    return net_success;
}

int encript_frame(buffer& buf, const stream_session_info& info, std::size_t offset, const std::uint8_t* frame,
                  std::uint32_t h)
{
    // An empty block needs no sealing, so even a v1 session passes here.
    if (h == 0)
        return net_success;
    if (info.version_v1)
        return net_device_version_error;
    if (!frame || offset < buf.read_index() || offset + kMessageHeadLength > buf.write_index())
        return net_fail;
    const std::size_t end = buf.write_index();
    // Room is made for the block and its overhead before the append, so the head pointer computed
    // next stays where it is.
    const int reserved = buf.reserve(static_cast<std::size_t>(h) + kAesGcmOverhead);
    if (reserved != 0)
        return reserved;
    // A reserve that compacted moved the readable bytes to the front.
    std::uint8_t* msg = buf.data() + offset - (end - buf.write_index());
    const message_head head = read_head(msg);
    if (buf.append(frame, h) != 0)
        return net_fail;
    // The block just appended is the last h bytes of the buffer; it is sealed in place with the
    // head text as additional data.
    std::uint8_t* block = buf.write_ptr() - h;
    const aes_aad_range aad{msg + kMessageHeadLength, head.head_length};
    const std::size_t n =
        aes256_gcm_encrypt(key_of(info), info.key.size(), block, h, block, h + buf.free_space(), &aad, 1);
    if (n != static_cast<std::size_t>(h) + kAesGcmOverhead)
        return net_encript_error;
    // H, B and T are left as they were; pack_message recomputes T afterwards.
    buf.commit(kAesGcmOverhead);
    return net_success;
}

int pack_message(buffer& out, const stream_session_info& info, const std::string* tag, const std::string& head_text,
                 const std::string& body_text, const std::uint8_t* frame, std::uint32_t frame_length, std::uint32_t h)
{
    if (head_text.empty() || body_text.empty())
        return net_fail;
    if (h > frame_length || (frame_length > 0 && !frame))
        return net_fail;
    // The tag is written with its terminating zero; for example, preview_ch_1 (12 characters)
    // gives 13 tag bytes and a preamble of 8 + 4 + 13 = 25.
    const std::size_t tag_length = tag ? tag->size() + 1 : 0;
    const std::size_t preamble = tag ? sizeof(kPreambleMagic) + 4 + tag_length : 0;
    // The estimate counts the body's overhead even under v1, so it is never less than the bytes
    // finally written.
    const std::uint64_t total = static_cast<std::uint64_t>(head_text.size()) + body_text.size() + kAesGcmOverhead +
                                frame_length + (h ? kAesGcmOverhead : 0);
    if (total + kMessageHeadLength > kMaxMessageLength)
        return net_head_size_too_big;
    // Room for everything at once, so no later append moves the message.
    const int reserved = out.reserve(preamble + kMessageHeadLength + static_cast<std::size_t>(total));
    if (reserved != 0)
        return reserved;
    if (tag) {
        const std::uint32_t length = static_cast<std::uint32_t>(tag_length);
        out.append(kPreambleMagic, sizeof(kPreambleMagic));
        out.append(&length, 4);
        out.append(tag->c_str(), tag_length);
    }
    // offset is where the head starts, after any preamble; encript and encript_frame find the
    // message by it.
    const std::size_t offset = out.write_index();
    // T starts at 0 and is filled in last, once the sealed sizes are known.
    message_head head{kMessageMagic, static_cast<std::uint32_t>(head_text.size()),
                      static_cast<std::uint32_t>(body_text.size()), 0};
    out.append(&head, sizeof(head));
    out.append(head_text.data(), head_text.size());
    out.append(body_text.data(), body_text.size());
    int result = encript(out, info, offset);
    if (result != 0)
        return result;
    if (frame_length) {
        result = encript_frame(out, info, offset, frame, h);
        if (result != 0)
            return result;
        // The rest of the frame after the sealed block follows as plain bytes.
        if (out.append(frame + h, frame_length - h) != 0)
            return net_fail;
    }
    // Example: H 10, B 20 sealed to 48, and a frame of 100 with h 40 giving 68 + 60. Then T = 10 +
    // 48 + 128 = 186.
    head = read_head(out.data() + offset);
    head.total_length = static_cast<std::uint32_t>(out.write_index() - offset - kMessageHeadLength);
    write_head(out.data() + offset, head);
    return net_success;
}

int decript(received_message& msg, const stream_session_info& info, std::uint32_t& plain_length)
{
    // Under v1 the body is plain, and all B bytes are text.
    if (info.version_v1) {
        plain_length = msg.body_length;
        return net_success;
    }
    // A body no longer than the overhead cannot hold any text.
    if (msg.body_length <= kAesGcmOverhead)
        return net_decript_error;
    const aes_aad_range aad{msg.head_text(), msg.head_length};
    // The body is opened in place. A result of 0 means the cipher refused the bytes; otherwise n
    // is the text's length.
    const std::size_t n = aes256_gcm_decrypt(key_of(info), info.key.size(), msg.body(), msg.body_length, msg.body(),
                                             msg.body_length, &aad, 1);
    if (n == 0)
        return net_decript_error;
    plain_length = static_cast<std::uint32_t>(n);
    return net_success;
}

int decript_frame(received_message& msg, const stream_session_info& info, std::uint32_t encrypt_length,
                  std::uint32_t& frame_offset, std::uint32_t& frame_length)
{
    const std::uint32_t payload = msg.payload_length();
    // payload_at is measured from the message start, so frame_offset is relative to msg.start.
    const std::uint32_t payload_at = static_cast<std::uint32_t>(kMessageHeadLength) + msg.head_length + msg.body_length;
    // With no sealed block, the whole payload is the frame.
    if (encrypt_length == 0) {
        frame_offset = payload_at;
        frame_length = payload;
        return net_success;
    }
    if (info.version_v1)
        return net_device_version_error;
    // A block announced longer than the payload is malformed.
    if (encrypt_length > payload)
        return net_frame_body_size_error;
    if (encrypt_length <= kAesGcmOverhead)
        return net_decript_error;
    std::uint8_t* block = msg.payload();
    const aes_aad_range aad{msg.head_text(), msg.head_length};
    const std::size_t n =
        aes256_gcm_decrypt(key_of(info), info.key.size(), block, encrypt_length, block, encrypt_length, &aad, 1);
    if (n == 0)
        return net_decript_error;
    // Example: payload 500 with a block of 128 that opens to 100 bytes. Those 100 bytes move 28
    // bytes forward to end where the plain 372 begin, so the frame starts 28 bytes into the
    // payload and is 472 long.
    if (encrypt_length < payload) {
        // The opened bytes join the plain rest of the payload.
        if (memmove_s(block + kAesGcmOverhead, payload - kAesGcmOverhead, block, n) != 0)
            return net_fail;
        frame_offset = payload_at + static_cast<std::uint32_t>(kAesGcmOverhead);
        frame_length = payload - static_cast<std::uint32_t>(kAesGcmOverhead);
    } else {
        frame_offset = payload_at;
        frame_length = static_cast<std::uint32_t>(n);
    }
    return net_success;
}

int check_frame(const std::uint8_t* frame, std::uint32_t length)
{
    // The frame must hold more than its head, so it carries at least one payload byte.
    if (length <= WJ_FRAME_HEAD_LEN)
        return net_frame_body_size_error;
    __WJ_FRAME_S__ head;
    // The frame head is copied out, since it may sit at any alignment inside the message.
    std::memcpy(&head, frame, sizeof(head));
    if (!wj_frame_has_magic(&head) || head.FrameSize > kMaxFramePayload)
        return net_frame_tag_error_or_size_too_big;
    // The sum is 64-bit, so a large FrameSize cannot wrap.
    if (static_cast<std::uint64_t>(head.FrameSize) + WJ_FRAME_HEAD_LEN > length)
        return net_frame_body_size_error;
    return net_success;
}

int decode_message(received_message& msg, const stream_session_info& info, parsed_json& parsed,
                   std::uint32_t& frame_offset, std::uint32_t& frame_length)
{
    std::uint32_t plain_length = 0;
    // Only the body is opened; the head text serves as additional data and is read as it arrived.
    int result = decript(msg, info, plain_length);
    if (result != 0)
        return result;
    result = parse_json(msg.head_text(), msg.head_length, parsed);
    if (result != 0)
        return result;
    // Flags set by the head text are cleared, so only the body's ids and open result are marked.
    // The head's msg_type and result stay unless the body sets them.
    parsed.has_check_id = false;
    parsed.has_session_id = false;
    parsed.open_result = false;
    result = parse_json(reinterpret_cast<const char*>(msg.body()), plain_length, parsed);
    // Non-media or refused messages end here with 0, and frame_offset and frame_length are left
    // unset.
    if (result != 0 || parsed.msg_type != 8 || parsed.result != 200)
        return result;
    result = decript_frame(msg, info, parsed.encrypt_length, frame_offset, frame_length);
    if (result != 0)
        return result;
    return check_frame(msg.start + frame_offset, frame_length);
}

namespace {

// The JSON reader of the calling thread, made once: every received message
// carries two JSON texts, and making a reader costs more than reading them.
Json::CharReader& thread_json_reader()
{
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return *reader;
}

// The member name as a number: false when absent, net_json_error through
// bad when present with another type.
bool member_number(const Json::Value& root, const char* name, long long& out, bool& bad)
{
    const Json::Value* v = root.find(name, name + std::strlen(name));
    if (!v)
        return false;
    // A number above the signed 64-bit range is clamped to the largest value, which every caller's
    // range check then rejects; for example, a msg_type of 2^64 - 1 gives net_json_error.
    if (v->isInt64())
        out = v->asInt64();
    else if (v->isUInt64())
        out = 0x7fffffffffffffffll;
    else
        bad = true;
    return true;
}

}  // namespace

int parse_json(const char* text, unsigned length, parsed_json& out)
{
    if (!text || length == 0)
        return net_json_error;
    Json::Value root;
    std::string errors;
    try {
        if (!thread_json_reader().parse(text, text + length, &root, &errors) || !root.isObject())
            return net_json_error;
    } catch (const std::exception&) {
        return net_json_error;  // nesting or memory limits
    }
    bool bad = false;
    long long value = 0;
    // result is 200 when the text carries none.
    long long result = 200;
    if (member_number(root, "msg_type", value, bad)) {
        // result is read before the checks, so a result of the wrong type also fails a msg_type
        // text.
        const bool has_result = member_number(root, "result", result, bad);
        // Both values must fit a signed 32-bit int; for example, a msg_type of 3000000000 is
        // refused.
        if (bad || value < -0x7fffffffll || value > 0x7fffffffll)
            return net_json_error;
        out.msg_type = static_cast<int>(value);
        if (result < -0x7fffffffll || result > 0x7fffffffll)
            return net_json_error;
        out.result = has_result ? static_cast<int>(result) : 200;
        return net_success;
    }
    if (member_number(root, "encrypt_length", value, bad)) {
        const bool has_result = member_number(root, "result", result, bad);
        // encrypt_length may use the full unsigned 32-bit range, and result the signed one.
        if (bad || value < 0 || value > 0xffffffffll || result < -0x7fffffffll || result > 0x7fffffffll)
            return net_json_error;
        out.encrypt_length = static_cast<std::uint32_t>(value);
        out.result = has_result ? static_cast<int>(result) : 200;
        // open_result is marked only when this text itself carried a result.
        if (has_result)
            out.open_result = true;
        return net_success;
    }
    // In a handshake reply, session_id is optional and result is taken as 200.
    if (const Json::Value* check = json_find(root, "check_id")) {
        if (!check->isString())
            return net_json_error;
        out.has_check_id = true;
        out.check_id = check->asString();
        if (const Json::Value* session = json_find(root, "session_id")) {
            if (!session->isString())
                return net_json_error;
            out.has_session_id = true;
            out.session_id = session->asString();
        }
        out.result = 200;
        return net_success;
    }
    // A text with only a result answers the open request.
    if (member_number(root, "result", result, bad)) {
        if (bad || result < -0x7fffffffll || result > 0x7fffffffll)
            return net_json_error;
        out.result = static_cast<int>(result);
        out.open_result = true;
        return net_success;
    }
    // The text parsed as an object but held none of the four members.
    return net_fail;
}

}  // namespace wj
