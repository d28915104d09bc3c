/*
 * Plays the device side of the media stream protocol: AES-256-GCM sealing laid out as cipher text,
 * 12-byte IV and 16-byte tag, made-up media frames, and a connection that reads and writes whole
 * messages. read_message takes an optional preamble, then the 16-byte head, the head text, the
 * body and the payload. The body is opened with the head text as additional data unless v1, and
 * the first encrypt_length payload bytes are opened as one block. Sending runs send, pack,
 * pack_message, send_raw: the body gets its encrypt_length, the frame block is sealed, the outer
 * head is added. The helpers follow protocol order on the test's thread: handshake (type 10)
 * first, then the open request.
 */
#include "FakeMediaStream.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace wjfake {

namespace {

constexpr uint32_t kMagic = 0x6754504D;  // "MPTg"
// The IV and tag that follow every sealed buffer: 12 + 16 bytes, so 100 plain bytes seal to 128.
constexpr uint32_t kOverhead = 28;
// The limit on a whole message, T plus its 16-byte head, in bytes.
constexpr uint64_t kMaxMessage = 0xFFFFFF;

// Little-endian: the first byte is the lowest.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Appends v as four little-endian bytes.
void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes v in place as eight little-endian bytes.
void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// True only when the text parses and is a JSON object, so an array or a number fails; the parser's
// message is dropped.
bool parse(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}

}  // namespace

std::string json_text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // No indentation gives one compact line, so the head text both ends authenticate as additional
    // data is exactly the bytes sent.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Bytes gcm_seal(const Bytes& key, const Bytes& plain, const std::string& aad, const Bytes& iv_in)
{
    Bytes iv = iv_in;
    // Any IV that is not 12 bytes, the empty default included, is replaced by a random one.
    if (iv.size() != 12) {
        iv.resize(12);
        RAND_bytes(iv.data(), 12);
    }
    // GCM cipher text is as long as the plain text, so the buffer holds cipher text, IV and tag
    // from the start and Final adds no bytes.
    Bytes out(plain.size() + kOverhead);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // The first init picks the cipher, the IV length is set, then the second init gives key and
    // IV; the IV length has to come between them.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
    // Additional data goes in with a null output before the plain text, and is skipped when empty.
    if (!aad.empty())
        EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
    // IV and then tag follow the cipher text; the tag can only be taken after Final.
    std::memcpy(out.data() + plain.size(), iv.data(), 12);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size() + 12);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

bool gcm_open(const Bytes& key, const Bytes& sealed, const std::string& aad, Bytes& plain)
{
    // Rejected before any OpenSSL call: a key that is not 32 bytes, or a buffer of 28 bytes or
    // fewer, so even the sealed form of an empty plain text fails here.
    if (sealed.size() <= kOverhead || key.size() != 32)
        return false;
    const std::size_t length = sealed.size() - kOverhead;
    plain.assign(length, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    // The IV is the 12 bytes right after the cipher text.
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), sealed.data() + length);
    if (!aad.empty())
        EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data(), static_cast<int>(length));
    // The tag must be set before Final, which checks it; on false, plain holds bytes that did not
    // verify.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + length + 12));
    const bool good = EVP_DecryptFinal_ex(ctx, plain.data() + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return good;
}

Bytes make_frame(char type, uint32_t number, uint64_t time_us, uint32_t payload_size)
{
    // The 40-byte head starts zeroed; fields not set below stay 0.
    Bytes f(40 + payload_size, 0);
    std::memcpy(f.data(), "WJFm", 4);
    f[4] = static_cast<uint8_t>(type);
    // 1 for 'A', 2 for every other type.
    f[5] = type == 'A' ? 1 : 2;
    f[8] = static_cast<uint8_t>(number);
    f[9] = static_cast<uint8_t>(number >> 8);
    f[10] = static_cast<uint8_t>(number >> 16);
    f[11] = static_cast<uint8_t>(number >> 24);
    for (int i = 0; i < 4; ++i)
        f[12 + i] = static_cast<uint8_t>(payload_size >> (8 * i));
    // The same time goes into both eight-byte fields.
    put64(f.data() + 16, time_us);
    put64(f.data() + 24, time_us);
    if (type != 'A') {
        f[32] = 0x80;  // 1920 x 1080
        f[33] = 0x07;
        f[34] = 0x38;
        f[35] = 0x04;
        f[36] = 25;
    }
    // Payload bytes are (number * 31 + i * 7) mod 256, so frame 2 has 83 at byte 3; the same
    // arguments always give the same bytes, which tests can compare.
    for (uint32_t i = 0; i < payload_size; ++i)
        f[40 + i] = static_cast<uint8_t>((number * 31 + i * 7) & 0xff);
    // The start code and NAL byte overwrite the first five pattern bytes, only for non-audio
    // payloads of at least five bytes.
    if (type != 'A' && payload_size >= 5) {
        // A video payload starts with a four-byte start code and a NAL head.
        f[40] = f[41] = f[42] = 0;
        f[43] = 1;
        f[44] = type == 'I' ? 0x65 : 0x41;
    }
    return f;
}

FakeStreamConn::FakeStreamConn(int fd, Bytes key, bool v1) : fd_(fd), key_(std::move(key)), v1_(v1) {}

FakeStreamConn::~FakeStreamConn() { close(); }

void FakeStreamConn::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool FakeStreamConn::read_message(StreamMessage& out, int timeout_ms)
{
    // Reset first, so a failed read leaves no fields of an earlier message.
    out = StreamMessage();
    uint8_t head[16];
    // These eight bytes are either the preamble marker or the first half of the head.
    if (!read_exact(fd_, head, 8, timeout_ms)) {
        error_ = "no message";
        return false;
    }
    if (std::memcmp(head, "WJP2PMSG", 8) == 0) {
        uint8_t len[4];
        if (!read_exact(fd_, len, 4, timeout_ms)) {
            error_ = "short preamble";
            return false;
        }
        const uint32_t l = le32(len);
        // The length counts the tag's terminating zero and must be 1 to 47: "abcd" and its zero
        // give l = 5, stored as "abcd".
        if (l == 0 || l > 47) {
            error_ = "preamble length";
            return false;
        }
        std::string tag(l, '\0');
        if (!read_exact(fd_, &tag[0], l, timeout_ms) || tag.back() != '\0') {
            error_ = "preamble tag";
            return false;
        }
        tag.pop_back();
        out.had_preamble = true;
        out.preamble_tag = tag;
        // After a preamble the first half of the head is read anew into the same buffer.
        if (!read_exact(fd_, head, 8, timeout_ms)) {
            error_ = "no message after the preamble";
            return false;
        }
    }
    if (!read_exact(fd_, head + 8, 8, timeout_ms)) {
        error_ = "short head";
        return false;
    }
    const uint32_t magic = le32(head), h = le32(head + 4), b = le32(head + 8), t = le32(head + 12);
    // H and B must be nonzero and fit inside T, summed in 64 bits so they cannot wrap, and T plus
    // the 16 head bytes must stay within kMaxMessage. H 20, B 50, T 100 leaves a 30-byte payload;
    // H 60, B 50, T 100 fails.
    if (magic != kMagic || h == 0 || b == 0 || static_cast<uint64_t>(h) + b > t || t + 16ull > kMaxMessage) {
        error_ = "bad head";
        return false;
    }
    // The T bytes after the head are head text, body and payload, in that order.
    Bytes rest(t);
    if (!read_exact(fd_, rest.data(), t, timeout_ms)) {
        error_ = "short message";
        return false;
    }
    out.head_text.assign(reinterpret_cast<const char*>(rest.data()), h);
    // B as carried, which is the sealed length unless v1.
    out.body_length = b;
    Bytes body(rest.begin() + h, rest.begin() + h + b);
    if (!v1_) {
        Bytes plain;
        if (!gcm_open(key_, body, out.head_text, plain)) {
            error_ = "body does not open";
            return false;
        }
        body = plain;
    }
    out.body_text.assign(body.begin(), body.end());
    // Both texts must be JSON objects, v1 included.
    if (!parse(out.head_text, out.head) || !parse(out.body_text, out.body)) {
        error_ = "json";
        return false;
    }
    Bytes payload(rest.begin() + h + b, rest.end());
    // A body without encrypt_length gives 0, and the payload is kept as it came.
    out.encrypt_length = out.body.get("encrypt_length", 0).asUInt();
    const uint32_t e = out.encrypt_length;
    if (e > 0) {
        // A block must be longer than 28 bytes and fit in the payload, and v1 allows none. Payload
        // 200 with e = 92 opens 64 bytes and appends the other 108, a 172-byte frame.
        if (v1_ || e > payload.size() || e <= kOverhead) {
            error_ = "encrypt_length";
            return false;
        }
        Bytes plain;
        if (!gcm_open(key_, Bytes(payload.begin(), payload.begin() + e), out.head_text, plain)) {
            error_ = "frame block does not open";
            return false;
        }
        plain.insert(plain.end(), payload.begin() + e, payload.end());
        payload = plain;
    }
    out.frame = payload;
    return true;
}

bool FakeStreamConn::read_until(int msg_type, StreamMessage& out, int timeout_ms)
{
    // Every read gets the full timeout_ms, so the whole wait can be far longer; messages of other
    // types are dropped unanswered.
    for (;;) {
        if (!read_message(out, timeout_ms))
            return false;
        if (out.msg_type() == msg_type)
            return true;
    }
}

Bytes FakeStreamConn::pack(const Json::Value& head, const Json::Value& body_in, const Bytes& frame,
                           uint32_t protect_bytes) const
{
    Json::Value body = body_in;
    // encrypt_length is added only for a nonempty frame without one: protect_bytes 64 gives 92, 0
    // gives 0. A value from the test wins even when it does not match the block sent, which lets a
    // test send bad messages.
    if (!frame.empty() && !body.isMember("encrypt_length"))
        body["encrypt_length"] = protect_bytes ? protect_bytes + kOverhead : 0;
    const std::string head_text = json_text(head);
    Bytes payload;
    if (protect_bytes) {
        // The first protect_bytes of the frame are sealed with the head text as additional data
        // and the rest follows unsealed; protect_bytes is used as an offset into frame without a
        // check.
        payload = gcm_seal(key_, Bytes(frame.begin(), frame.begin() + protect_bytes), head_text);
        payload.insert(payload.end(), frame.begin() + protect_bytes, frame.end());
    } else {
        payload = frame;
    }
    return pack_message(head_text, json_text(body), payload);
}

Bytes FakeStreamConn::pack_texts(const std::string& head_text, const std::string& body_text) const
{
    return pack_message(head_text, body_text, Bytes());
}

Bytes FakeStreamConn::pack_message(const std::string& head_text, const std::string& body_text,
                                   const Bytes& payload) const
{
    Bytes body_bytes(body_text.begin(), body_text.end());
    // The body is sealed here, so text from pack_texts is sealed too unless v1.
    if (!v1_)
        body_bytes = gcm_seal(key_, body_bytes, head_text);
    Bytes out;
    put32(out, kMagic);
    put32(out, static_cast<uint32_t>(head_text.size()));
    put32(out, static_cast<uint32_t>(body_bytes.size()));
    // T counts head text, sealed body and payload but not the 16-byte head, matching the check in
    // read_message.
    put32(out, static_cast<uint32_t>(head_text.size() + body_bytes.size() + payload.size()));
    out.insert(out.end(), head_text.begin(), head_text.end());
    out.insert(out.end(), body_bytes.begin(), body_bytes.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool FakeStreamConn::send(const Json::Value& head, const Json::Value& body, const Bytes& frame,
                          uint32_t protect_bytes)
{
    return send_raw(pack(head, body, frame, protect_bytes));
}

// A closed connection fails without writing.
bool FakeStreamConn::send_raw(const Bytes& bytes) { return fd_ >= 0 && write_all(fd_, bytes.data(), bytes.size()); }

bool FakeStreamConn::reply_handshake(const std::string& session_id, const std::string& check_id)
{
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = 10;
    body["check_id"] = check_id;
    body["session_id"] = session_id;
    return send(head, body);
}

bool FakeStreamConn::reply_open(int msg_type, int result, const Json::Value& extra)
{
    Json::Value head(Json::objectValue), body = extra;
    head["msg_type"] = msg_type;
    body["result"] = result;
    return send(head, body);
}

bool FakeStreamConn::send_frame(const Bytes& frame, uint32_t protect_bytes)
{
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = 8;
    return send(head, body, frame, protect_bytes);
}

bool FakeStreamConn::send_simple(int msg_type)
{
    Json::Value head(Json::objectValue), body(Json::objectValue);
    head["msg_type"] = msg_type;
    body["result"] = 200;
    return send(head, body);
}

bool FakeStreamConn::answer_handshake(StreamMessage& open_request)
{
    // open_request first receives the handshake, then is overwritten by the message that follows
    // it.
    if (!read_message(open_request))
        return false;
    if (open_request.msg_type() != 10) {
        error_ = "no handshake";
        return false;
    }
    // The reply carries the default session and check ids.
    return reply_handshake() && read_message(open_request);
}

bool FakeStreamConn::open_session(int open_type, StreamMessage* open_request)
{
    StreamMessage msg;
    // The open request must be of open_type; on any failure open_request is left untouched.
    if (!answer_handshake(msg) || msg.msg_type() != open_type || !reply_open(open_type, 200))
        return false;
    if (open_request)
        *open_request = msg;
    return true;
}

std::unique_ptr<FakeStreamConn> FakeMediaDevice::accept(int timeout_ms)
{
    // On a time-out accept_for gives -1, so the connection returned is not ok() and its sends
    // fail.
    return std::make_unique<FakeStreamConn>(listener_.accept_for(timeout_ms), key_, v1_);
}

}  // namespace wjfake
