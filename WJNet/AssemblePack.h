#pragma once
// Assembly of stream packets into whole private frames (40-byte head and
// payload), kept in a FrameBuf.
//
// Frame mode (frame_check true): a frame counts only when every packet
// arrived (each counted once: a packet that comes twice never stands in
// for one that is missing) and its head's payload size fits the bytes
// received; after a lost packet of a key frame, a control packet or a
// refused packet, frames are dropped until the next 'I' or 'V' frame. Raw
// mode (frame_check false, picture downloads): a block counts as soon as
// all its packets arrived. A frame with a missing packet is never handed
// out; it is lost once a packet of another frame arrives.
//
// Refused (dropped with the frame under assembly, never written): a frame
// of 0 packets, an index not below the frame's packet count, a payload
// longer than the unit, a payload shorter than the unit in any packet but
// the last (it would leave a hole), a packet whose count or unit differs
// from the first packet of its frame, and a frame too large for
// kMaxAssembledFrame.
//
// On true the frame lies at frame.data (frame_offset 0), frame_length bytes
// long: 40 + the head's payload size in frame mode, the bytes received in
// raw mode. The buffer is reused by the next packet that is assembled: a
// caller that keeps a completed frame must use it before that.
//
// Threads: none of its own; one FrameBuf belongs to one receiving thread.
#include <cstdint>

#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "PackHead.h"

// The largest frame (head included) that assembly accepts.
constexpr uint32_t kMaxAssembledFrame = 16u * 1024 * 1024 + 40;

bool AssemblePack(FrameBuf& frame, const PackBuf& packet, bool frame_check);

// Whether a packet opens a frame: a data packet whose payload holds at
// least a frame head and begins with the frame magic.
bool PackOpensFrame(const PackBuf& packet);
