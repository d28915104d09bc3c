#pragma once
// The head of every message of the private binary protocol, 16 bytes,
// little-endian on the wire:
//   0 flags (bits 0-1 protection indication: 0 plain, 2 scrambled;
//           bits 2-7 extension length in 4-byte units)
//   1 second byte (carried unchanged)
//   2 u16 status, 4 u16 main command, 6 u16 sub command,
//   8 u32 body length (extension not included), 12 u32 sequence.
// A head made by default construction takes the next value of one
// process-wide atomic counter (first value 1) as its sequence number.
#include <cstddef>
#include <cstdint>

namespace wjmsg {

inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

constexpr std::size_t kHeadLength = 16;
// Largest body a message may carry (and largest single receive).
constexpr uint32_t kMaxBody = 16u * 1024u * 1024u;

// Commands this layer builds or interprets.
enum : uint16_t {
    kCmdLogin = 31,
    kCmdHeartbeat = 32,
    kCmdPostLoginText = 439,
    kCmdSrp = 10000,
    kSubSrpStart = 10001,
    kSubSrpProof = 10002,
    kCmdEnvelope = 10003,
};

// Flag bits 0-1 of a scrambled message.
constexpr uint8_t kFlagScrambled = 2;

// The next value of the process-wide head counter, and of the second
// counter used only by media frame envelopes.
uint32_t next_head_sequence();
uint32_t next_frame_sequence();

}  // namespace wjmsg

struct MsgHeadWrap {
    uint8_t flags = 0;
    uint8_t second = 0;
    uint16_t status = 0;
    uint16_t main_cmd = 0;
    uint16_t sub_cmd = 0;
    uint32_t length = 0;
    uint32_t seq = 0;

    // Takes the next process-wide sequence number.
    MsgHeadWrap();
    MsgHeadWrap(uint16_t main, uint16_t sub, uint32_t body_length);
    // A head with every field zero (the counter untouched).
    struct zero_t {};
    explicit MsgHeadWrap(zero_t) {}

    // Extension bytes after the head: 4 times flag bits 2-7, 0 to 252.
    std::size_t extension_length() const { return flags & 0xFCu; }
    int protection_bits() const { return flags & 3; }
    bool scrambled() const { return protection_bits() == wjmsg::kFlagScrambled; }

    void store(uint8_t* out) const;
    static MsgHeadWrap load(const uint8_t* in);
};
