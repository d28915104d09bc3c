#pragma once
// The 12-byte head of a stream packet, little-endian on the wire:
//   0 u8  flags: bits 0-1 nonzero: payload units of 8192 bytes, else 1400;
//         bits 2-7: length of the extension after the head, in 4-byte units
//   1 u8  packet type: 0 media data; other values are control packets whose
//         meaning the receiving service gives
//   2 u16 packets of the frame
//   4 u32 frame id, the same in every packet of one frame
//   8 u16 index of this packet within the frame, from 0
//  10 u16 payload length
// The payload follows the head and its extension and is written into the
// frame at index x unit, so every packet but the last carries one unit.
#include <cstdint>

#include "HttpAPI/Net/src/message/MsgEnvelope.h"

using PackHead = wjmsg::MediaPackHead;

constexpr uint32_t kPackUnitSmall = 1400;
constexpr uint32_t kPackUnitLarge = 8192;

// The payload unit a packet's flags announce.
inline uint32_t PackUnit(const PackHead& head) { return (head.flags & 0x03u) ? kPackUnitLarge : kPackUnitSmall; }
