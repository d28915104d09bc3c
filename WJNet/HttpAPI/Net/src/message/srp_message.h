#pragma once
// The messages of the SRP-6a login exchange of the private protocol and the
// envelopes of a connection whose exchange succeeded, shared by the
// blocking message socket and the binary connection:
//   step 1 body {u32 total, text A, text identity}
//   step 2 reply body {u32, u32 n, B (n bytes with NUL), u32, salt text}
//   step 3 body {u32 total, text M1}
//   step 4 reply body {u32, u32, M2 text}
// (a text is {u32 length with NUL, the bytes, NUL}). Every length taken
// from a reply is checked against the reply's body before it is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "srp6/wj_srp6_client.h"

namespace wjmsg {

// The client's side of the exchange, one function per step, over the
// client that keeps the keys for the envelopes afterwards; the caller
// sends the bodies and reads the replies.
//
// Step 1: the identity (upper-case hexadecimal SHA-256 of the user name)
// and A of the user and password into srp; false when either cannot be
// made.
bool srp_begin(wj_srp6_client& srp, const std::string& user, const std::string& password,
               std::vector<uint8_t>& start_body);
// Step 2 to 3: B and the salt of the device's challenge, and the proof
// body that answers it.
enum class srp_step { ok, malformed, failed };  // malformed: the body does not hold B and the salt
srp_step srp_answer_challenge(wj_srp6_client& srp, const uint8_t* body, std::size_t length,
                              std::vector<uint8_t>& proof_body);
// Step 4: whether the device's proof (M2 of its reply) matches.
bool srp_check_proof(wj_srp6_client& srp, const uint8_t* body, std::size_t length);

// Wraps the plain message at front + block_room (inner_length bytes) in an
// envelope of mode 2 or 4 with the client's keys. front points at the
// outer head's 16 bytes, followed by block_room zero bytes (400 for mode 2,
// 272 for mode 4), the inner message and, for mode 4, 28 spare bytes.
bool seal_envelope(uint32_t mode, const wj_srp6_client& srp, uint8_t* front, std::size_t inner_length,
                   uint32_t counter);
// Bytes around the inner message of an envelope of mode 2 or 4.
std::size_t envelope_overhead(uint32_t mode);

// The diagnostics a receiver prints for a failed envelope (each receiver
// has its own texts): the text for a mode-4 inner message that does not
// fit, and whether a mode-2 digest mismatch is printed.
struct envelope_texts {
    const char* mode4_misfit;
    bool mode2_digest;
};

// Opens a received envelope (outer head with its extension in head_ext,
// body in place) of mode 2 or 4 with the client's keys; on success the inner
// message is at body + inner_offset, inner_length bytes. Failures print the
// protocol's diagnostics ("======aes256 msg decrypt failed" and kin).
bool open_envelope(uint32_t mode, const wj_srp6_client& srp, const uint8_t* head_ext, std::size_t head_ext_length,
                   uint8_t* body, std::size_t body_length, std::size_t& inner_offset, std::size_t& inner_length,
                   bool* last_part, const envelope_texts& texts);

}  // namespace wjmsg
