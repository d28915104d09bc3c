/*
 * Builds the binary login/probe messages and the debug preamble from fixed tables and byte
 * offsets. build_probe_message fills a zeroed buffer of the long length and copies out its first
 * 96 or all 368 bytes. build_media_probe reuses it with an empty user, then marks and scrambles
 * the result. probe_command and is_login_command read the same table, so editing it changes both
 * the command that is sent and the replies that are recognised.
 */
#include "HttpAPI/Net/src/message/probe_message.h"

#include <algorithm>
#include <cstring>

#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

namespace wjprobe {

namespace {

// The command of index i is at i-1. 31 appears four times (indexes 2, 5, 9 and 10), so
// is_login_command accepts it for any of them.
const uint16_t kCommands[11] = {617, 31, 619, 622, 31, 624, 627, 629, 31, 31, 637};
const uint32_t kLongBody = 352;
const uint32_t kShortBody = 80;
const uint32_t kTailLength = 272;

}  // namespace

uint16_t probe_command(uint32_t command_index)
{
    if (command_index >= 1 && command_index <= 11)
        return kCommands[command_index - 1];
    return wjmsg::kCmdLogin;
}

bool is_login_command(uint16_t main)
{
    for (const uint16_t c : kCommands)
        if (c == main)
            return true;
    return false;
}

bool build_probe_message(std::string& out, uint32_t value, uint32_t command_index, uint8_t high_byte,
                         const std::string& user, const std::string& password, bool long_form)
{
    out.clear();
    uint8_t m[kLongLength] = {};
    MsgHeadWrap head{MsgHeadWrap::zero_t()};
    head.main_cmd = probe_command(command_index);
    head.length = long_form ? kLongBody : kShortBody;
    head.store(m);
    // Copying at most 35 bytes into a 36-byte field of the zeroed buffer leaves the field's last
    // byte 0, so each text stays NUL-terminated. The password field therefore starts at 16 + 36 =
    // 52.
    std::memcpy(m + 16, user.data(), std::min(user.size(), kMaxText));
    std::memcpy(m + 16 + kTextField, password.data(), std::min(password.size(), kMaxText));
    wjmsg::put_u32(m + 88, value);
    // For example, command index 2 with high byte 0x01 gives 0x01000007, and any other index puts
    // 5 in the low bits.
    wjmsg::put_u32(m + 92, (command_index == 2 ? 7u : 5u) | (static_cast<uint32_t>(high_byte) << 24));
    if (long_form) {
        wjmsg::put_u32(m + 96, kTailLength);
        std::memcpy(m + 100, "TEDD", 4);
        wjmsg::put_u32(m + 104, 7);
    }
    // The short form keeps only the first 96 bytes, so the tail written above is sent only in the
    // long form.
    out.assign(reinterpret_cast<const char*>(m), long_form ? kLongLength : kShortLength);
    return true;
}

std::string build_media_probe(uint32_t oem_type)
{
    std::string message;
    build_probe_message(message, 0, oem_type, 0, std::string(), std::string(), true);
    uint8_t* m = reinterpret_cast<uint8_t*>(&message[0]);
    // Only the two low flag bits change, and the rest of byte 0 is kept. The length given to the
    // scramble is the body's: the message size less the head.
    m[0] = static_cast<uint8_t>((m[0] & ~3u) | wjmsg::kFlagScrambled);
    wjmsg::scramble_message(m, 0, message.size() - wjmsg::kHeadLength);
    return message;
}

const char* probe_target_name(int target)
{
    static const char* const names[13] = {"ctx_check_cgi", "ctx_check_ddns", "ctx_check_id",      "unknown",
                                          "target_cgi",    "target_ddns",    "target_id",         "target_media",
                                          "target_norvik", "target_login_range", "unknown",       "unknown",
                                          "target_auto"};
    if (target < 1 || target > 13)
        return "unknown";
    // For example, target 8 gives names[7], "target_media".
    return names[target - 1];
}

std::string build_debug_preamble(const std::string& session_name, const std::string& target_name,
                                 std::size_t max_text)
{
    std::string text = session_name + ", dgb_msg:" + target_name;
    if (text.size() > max_text)
        text.resize(max_text);
    // The extra byte keeps its 0 from the fill and ends the text. For example, "s" and "target_id"
    // give a 20-byte text and kPreambleHead + 21 bytes.
    std::string out(wjmsg::kPreambleHead + text.size() + 1, '\0');
    wjmsg::put_debug_preamble(reinterpret_cast<uint8_t*>(&out[0]), text.data(), text.size());
    return out;
}

}  // namespace wjprobe
