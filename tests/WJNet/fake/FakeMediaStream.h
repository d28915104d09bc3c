#pragma once
// A fake device of the JSON-headed media stream protocol, for the stream
// client tests. Its framing and its AES-256-GCM are its own (OpenSSL EVP),
// written from the byte tables: a message is a 16-byte head {"MPTg", H, B,
// T}, the JSON head text, the JSON body (cipher text, 12-byte IV, 16-byte
// tag unless the session is "v1", the head text being the additional
// data), then for media the payload whose first "encrypt_length" bytes are
// one protected block. The connection is driven by the test's own thread:
// read one message, answer, send frames. Every read has a limit.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "FakeLoopback.h"
#include "WaitLimit.h"

namespace wjfake {

using Bytes = std::vector<uint8_t>;

// AES-256-GCM: cipher text, IV, tag. iv: 12 bytes, or empty for random.
Bytes gcm_seal(const Bytes& key, const Bytes& plain, const std::string& aad, const Bytes& iv = {});
// Opens cipher text + IV + tag; false when the tag does not verify.
bool gcm_open(const Bytes& key, const Bytes& sealed, const std::string& aad, Bytes& plain);

// A private media frame: 40-byte head ("WJFm", type, codec 2, channel 0,
// number, payload size, time) and payload bytes derived from the number; a
// video payload starts with 00 00 00 01 and a NAL head.
Bytes make_frame(char type, uint32_t number, uint64_t time_us, uint32_t payload_size);

struct StreamMessage {
    bool had_preamble = false;
    std::string preamble_tag;  // without its terminating zero
    uint32_t body_length = 0;  // B as carried
    std::string head_text;
    std::string body_text;     // opened
    Json::Value head;
    Json::Value body;
    Bytes frame;               // media: the frame with its protected block opened
    uint32_t encrypt_length = 0;
    int msg_type() const { return head.get("msg_type", -1).asInt(); }
};

class FakeStreamConn {
public:
    FakeStreamConn(int fd, Bytes key, bool v1);
    ~FakeStreamConn();
    FakeStreamConn(const FakeStreamConn&) = delete;
    FakeStreamConn& operator=(const FakeStreamConn&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Reads one message; false on a close, a time-out or anything the
    // protocol does not allow (bad magic, lengths, a body or block that does
    // not open, JSON that does not parse). The reason is kept in error().
    bool read_message(StreamMessage& out, int timeout_ms = wjkit::kEventLimitMs);
    // Reads messages until one of msg_type arrives (answering nothing);
    // false when none came.
    bool read_until(int msg_type, StreamMessage& out, int timeout_ms = wjkit::kEventLimitMs);
    // Packs and sends a message; protect_bytes of the frame are sent as one
    // protected block ("encrypt_length" = protect_bytes + 28 is put in the
    // body) unless the body already holds an "encrypt_length".
    bool send(const Json::Value& head, const Json::Value& body, const Bytes& frame = {}, uint32_t protect_bytes = 0);
    // The bytes a send would write.
    Bytes pack(const Json::Value& head, const Json::Value& body, const Bytes& frame = {},
               uint32_t protect_bytes = 0) const;
    // The bytes of a message without a frame whose head and body are the
    // texts as given, JSON or not (the body protected unless v1).
    Bytes pack_texts(const std::string& head_text, const std::string& body_text) const;
    bool send_raw(const Bytes& bytes);
    // The usual answers of a device.
    bool reply_handshake(const std::string& session_id = "sid-1", const std::string& check_id = "chk-1");
    bool reply_open(int msg_type, int result, const Json::Value& extra = Json::Value(Json::objectValue));
    bool send_frame(const Bytes& frame, uint32_t protect_bytes = 0);
    bool send_simple(int msg_type);  // messages 4, 6, 7, 9 with {"result":200}
    // Answers the handshake and reads the open request into open_request.
    bool answer_handshake(StreamMessage& open_request);
    // Accepts the handshake and the open request (of msg_type open_type)
    // and answers both with success.
    bool open_session(int open_type, StreamMessage* open_request = nullptr);
    void close();
    const std::string& error() const { return error_; }

private:
    // Head, body (protected here unless v1) and payload as one message.
    Bytes pack_message(const std::string& head_text, const std::string& body_text, const Bytes& payload) const;

    int fd_;
    Bytes key_;
    bool v1_;
    std::string error_;
};

// The listener of one fake device on 127.0.0.1 with a port the system chose.
class FakeMediaDevice {
public:
    FakeMediaDevice(Bytes key, bool v1 = false) : key_(std::move(key)), v1_(v1) {}
    bool ok() const { return listener_.ok(); }
    uint16_t port() const { return listener_.port(); }
    // The next connection, or an object that is not ok() after timeout_ms.
    std::unique_ptr<FakeStreamConn> accept(int timeout_ms = wjkit::kEventLimitMs);
    void close() { listener_.close(); }

private:
    LoopbackListener listener_;
    Bytes key_;
    bool v1_;
};

// Writes a JSON value as compact text.
std::string json_text(const Json::Value& value);

}  // namespace wjfake
