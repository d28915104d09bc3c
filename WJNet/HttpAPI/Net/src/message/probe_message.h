#pragma once
// The binary probe message: the private-protocol login request that the
// protocol probe sends to find a device speaking the binary protocol, and
// that the binary login sends with a user and a password. Little-endian:
//   0  16  message head (flags 0, status 0, the command of the command
//          index, sub command 0, body length 80 or 352, sequence 0)
//   16 36  user text, zero-filled
//   52 36  password text, zero-filled
//   88  4  value
//   92  4  bits 0-2: 7 for command index 2, else 5; bits 24-31: high byte
//   96 272 long form only: u32 272, "TEDD", u32 7, zeros
// And the debug preamble that opens a probe's connection on an own-P2P
// login: "WJP2PMSG", u32 length of the text with its NUL, the text, NUL.
#include <cstddef>
#include <cstdint>
#include <string>

namespace wjprobe {

constexpr std::size_t kTextField = 36;  // room of the user and password fields
constexpr std::size_t kMaxText = 35;    // bytes of a user or password text that its field carries
constexpr std::size_t kShortLength = 96;
constexpr std::size_t kLongLength = 368;

// The main command of a command index (1 to 11; any other index: 31).
uint16_t probe_command(uint32_t command_index);
// Whether main is the command of some command index (a login request or
// its reply).
bool is_login_command(uint16_t main);

// Builds the message into out (96 or 368 bytes; always true). A user or
// password longer than 35 bytes is cut to its first 35 in its field, as
// the device reads the field; the SRP exchange, which proves the password
// before such a login, works on the whole texts.
bool build_probe_message(std::string& out, uint32_t value, uint32_t command_index, uint8_t high_byte,
                         const std::string& user, const std::string& password, bool long_form);

// The protocol probe's message: the long form for the OEM type, no user,
// flag bits 0-1 set to 2, head (bytes 2 to 16) and body scrambled.
std::string build_media_probe(uint32_t oem_type);

// The name of a probe target (1 to 13; "unknown" for others).
const char* probe_target_name(int target);
// The preamble of a session name and a target name: its text is
// "<session>, dgb_msg:<target>", cut to its first max_text bytes.
std::string build_debug_preamble(const std::string& session_name, const std::string& target_name,
                                 std::size_t max_text = SIZE_MAX);

}  // namespace wjprobe
