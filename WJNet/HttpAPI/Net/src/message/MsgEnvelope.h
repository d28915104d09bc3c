#pragma once
// The wire formats around a message of the private protocol: the two
// protection envelopes (mode 2: 400-byte block, SHA-1 digest text,
// AES-128-OFB; mode 4: 272-byte block, AES-256-GCM), the client's
// capability trailer, the debug preamble, media packets and the media
// frame envelope. Pure functions over caller buffers: no socket, no
// allocation, no output; every length and offset taken from received bytes
// is checked against the bytes received before it is used.
//
// Mode 2 uses one key and IV for every message of a connection (the key
// and IV material of its login exchange), so its key stream repeats from
// message to message. Devices choose this mode and must be spoken to in
// it; it is kept as they speak it. Mode 4 draws a fresh IV per message.
#include <cstddef>
#include <cstdint>

#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

namespace wjmsg {

constexpr std::size_t kMode2Block = 400;
constexpr std::size_t kMode2DigestOffset = 8;
constexpr std::size_t kMode2DigestArea = 136;  // bytes 8-143
constexpr std::size_t kMode4Block = 272;
constexpr std::size_t kGcmOverhead = 28;       // IV and tag
constexpr std::size_t kTrailerLength = 272;
constexpr std::size_t kMode4LastPartOffset = 28;
constexpr char kMode4Tag[9] = "TEDDV1  ";
constexpr std::size_t kMaxExtension = 252;

enum class open_result {
    ok,
    bad_size,        // a length or offset in the envelope does not fit what was received
    bad_digest,      // mode 2: the digest text differs
    decrypt_failed,  // mode 4 and frames: the tag, key or additional data do not match
};

// --- mode 2 ---------------------------------------------------------------
// block points at 400 zero bytes followed by the plain inner message
// (inner_length bytes: head with flag bits 0-1 cleared, extension, body).
// Fills the block (length, counter, digest text) and encrypts block and
// inner message in place with AES-128-OFB. Writes the outer head (main
// 10003, length 400 + inner_length, sequence = counter) into outer_head.
bool seal_mode2(uint8_t* outer_head, uint8_t* block, std::size_t inner_length, uint32_t counter,
                const uint8_t* key16, const uint8_t* iv16);
// Decrypts the outer body in place, checks the block length, the inner
// message's place and the digest. On ok the inner message is at
// body + inner_offset, inner_length bytes (16 + its extension + its body).
// block_length receives the block's length word (for diagnostics).
open_result open_mode2(uint8_t* body, std::size_t body_length, const uint8_t* key16, const uint8_t* iv16,
                       std::size_t& inner_offset, std::size_t& inner_length, uint32_t& block_length);

// --- mode 4 ---------------------------------------------------------------
// block points at 272 zero bytes, the plain inner message and 28 spare
// bytes. Fills the block (mode word = 4 for messages), writes the outer head
// and encrypts the inner message in place with the outer head and the block
// as additional data. False when the encryption fails (a key that is not 32
// bytes long).
bool seal_mode4(uint8_t* outer_head, uint8_t* block, std::size_t inner_length, uint32_t counter,
                const uint8_t* key, std::size_t key_length);
// head_ext: the received outer head with its extension. Decrypts the
// encrypted part in place. On ok the inner message is at body +
// inner_offset, inner_length bytes; last_part is block byte 28.
open_result open_mode4(const uint8_t* head_ext, std::size_t head_ext_length, uint8_t* body, std::size_t body_length,
                       const uint8_t* key, std::size_t key_length, std::size_t& inner_offset,
                       std::size_t& inner_length, bool& last_part);

// Whether data[0..length) holds a whole message (head, extension, body) and
// nothing beyond it.
bool inner_message_fits(const uint8_t* data, std::size_t length);

// --- capability trailer and debug preamble --------------------------------
// {u32 272, "TEDD", u32 7, 260 zero bytes}.
void put_capability_trailer(uint8_t* out);
constexpr std::size_t kPreambleHead = 12;  // "WJP2PMSG" and u32 length
// "WJP2PMSG", u32 text length + 1, text, NUL; returns the bytes written.
std::size_t put_debug_preamble(uint8_t* out, const char* text, std::size_t text_length);

// --- media packets ----------------------------------------------------------
constexpr std::size_t kPackHeadLength = 12;
constexpr std::size_t kPackPiece = 1400;
constexpr std::size_t kMaxPackPayload = 8192;
constexpr std::size_t kMaxPackDatagram = 8460;
constexpr std::size_t kFrameHeadLength = 40;

struct MediaPackHead {
    uint8_t flags = 0;
    uint8_t type = 0;
    uint16_t count = 0;
    uint32_t frame_no = 0;
    uint16_t index = 0;
    uint16_t size = 0;

    std::size_t extension_length() const { return flags & 0xFCu; }
    void store(uint8_t* out) const;
    static MediaPackHead load(const uint8_t* in);
};

// Packets a frame of frame_length bytes (head included) needs; 0 when it
// needs more than a packet count can say.
std::size_t pack_count(std::size_t frame_length);
// Pack type 0: index below count and size at most 8192; other types pass.
bool pack_valid(const MediaPackHead& head);

// Payload size and frame number of a 40-byte frame head.
uint32_t frame_payload_size(const uint8_t* frame_head);
uint32_t frame_number(const uint8_t* frame_head);

// --- media frame envelope ---------------------------------------------------
// Bytes of the envelope around a frame of frame_length bytes (head
// included): outer head, block, inner head, frame, and 28 when encrypted.
std::size_t frame_envelope_length(std::size_t frame_length, bool encrypt);
// out has frame_envelope_length bytes; the frame is copied into place.
// mode_word is the sending socket's protection mode.
bool seal_frame(uint8_t* out, const uint8_t* frame, std::size_t frame_length, uint32_t counter, uint32_t mode_word,
                bool encrypt, const uint8_t* key, std::size_t key_length);
// Unwraps a received frame envelope body in place. On ok the frame head
// starts at body + frame_offset and the frame (head and payload) has
// frame_length bytes; encrypted_length is the block's encrypted length (0
// for a plain envelope); inner_main the inner head's main command. An
// inner message of another main command than 0 (an end mark, a heartbeat)
// is no frame: frame_offset and frame_length then span its body.
open_result open_frame(const uint8_t* outer_head, uint8_t* body, std::size_t body_length, const uint8_t* key,
                       std::size_t key_length, std::size_t& frame_offset, std::size_t& frame_length,
                       uint32_t& encrypted_length, uint16_t& inner_main);

// --- mode 1 -----------------------------------------------------------------
// Scrambles (or unscrambles) a whole message in place: head bytes 2 to
// 16 + extension as one range, the body (when not empty) as a second.
void scramble_message(uint8_t* message, std::size_t extension_length, std::size_t body_length);
void unscramble_message(uint8_t* message, std::size_t extension_length, std::size_t body_length);
// The body length of a scrambled message from its head and extension (a
// copy is unscrambled; the scrambled range spans head and extension).
uint32_t scrambled_body_length(const uint8_t* head_ext, std::size_t extension_length);

}  // namespace wjmsg
