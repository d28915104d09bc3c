#pragma once
// The bytes and decisions of the alarm streams as pure functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SyncSocket.h"

namespace wj {
namespace alarm {

enum : uint16_t {
    kCmdStream = 71,
    kCmdParamSession = 282,
    kCmdParam = 283,
    kCmdHeartbeat = 32,
};
// Status codes of both services.
enum : unsigned { kOpen = 1, kClosed = 2 };
// Kinds of an HTTP-API alarm.
enum : uint32_t { kFace = 1, kSnapped = 2 };

constexpr std::size_t kLongMessage = 102400;
constexpr std::size_t kPiece = 1024;
// Heartbeats sent without any message received that end a session.
constexpr int kHeartbeatLimit = 4;

std::vector<uint8_t> stream_request(uint32_t session_id);
std::vector<uint8_t> param_request(uint32_t session_id);
// The piece size of a message of total bytes (head included): 1024 to a
// device reached through the local P2P service when it exceeds 102400
// bytes, else 0 (one write).
std::size_t piece_size(bool through_local_p2p, std::size_t total);

// An HTTP-API answer: false when the polling pass ends (empty, not JSON,
// no "data"); with true, kind is 0 (nothing to hand over) or the kind of
// the alarm whose JSON text is in text.
bool read_answer(const std::string& answer, uint32_t& kind, std::string& text);

// Whether the end of an alarm stream counts against the attempt budget: a
// failed receive does (why: its reason), in packets only when it was not a
// time-out; a stop, a logout or the end of a polling pass does not.
bool counts_against_budget(bool receive_failed, bool whole, recv_fail why);

}  // namespace alarm
}  // namespace wj
