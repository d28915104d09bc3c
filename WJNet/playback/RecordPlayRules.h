#pragma once
// The decisions and bytes of a remote playback as pure functions: the open
// request, the play-mode names and speeds, the refusal map, the receive
// time-out rule, the leading control frame and the start JSON of the inner
// stream path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "WJNet.h"

namespace wj {
namespace playback {

// Main and sub commands of the playback messages.
enum : uint16_t {
    kCmdOpen = 121,
    kCmdMore = 122,
    kSubMore = 121,
    kSubFull = 122,
    kCmdSeek = 123,
    kCmdControl = 124,
    kCmdHeartbeat = 32,
    kCmdCaptureOpen = 404,
    kCmdCaptureSeek = 405,
};

// Packet types (and frame-envelope commands) of a playback stream.
enum : uint16_t {
    kTypeMedia = 0,
    kTypeConfirm = 1,
    kTypeNoData = 2,
    kTypeEnd = 4,
    kTypeConfirmControl = 7,
    kTypeNoBandwidth = 68,
};

constexpr std::size_t kOpenBodyLength = 68;
constexpr std::size_t kRangeLength = 16;

// Statuses of the playback.
enum : unsigned {
    kClosed = 300,
    kNoData = 301,
    kWaitLogin = 302,
    kOpenStream = 303,
    kOpenSuccess = 304,
    kOpenFail = 305,
    kDevicePlayback = 306,
    kHddFormat = 307,
    kNoBandwidth = 308,
    kRecordEnd = 309,
    kNoAuth = 310,
    kModifyHdd = 311,
    kActivateFail = 323,
    kFrameArrived = 324,
    kOverMaxPlayback = 325,
};

// The status name written into the log line; "" for an unknown code.
const char* status_name(unsigned code);

// The play-mode name of a control index ("normal", "I skip 3", "err msg"...).
std::string control_name(unsigned index);
// The "speed control" value of the start JSON for a control index.
int speed_control(unsigned index);
// Index 20 to 26: reverse play, sent with its range.
inline bool is_reverse(unsigned index) { return index >= 20 && index <= 26; }
// Index 1 to 9: a control sent alone.
inline bool is_forward_control(unsigned index) { return index >= 1 && index <= 9; }

// The open request's body: session id, channel, record type, the begin
// (hour, minute and second 0 for reverse play), the end, the stream type
// and the request word.
std::vector<uint8_t> open_body(uint32_t session_id, const WJNetRecordPlayParamEx& param, const DateTime& begin);
// Begin and end of a seek or reverse control, 16 bytes.
std::vector<uint8_t> range_body(const DateTime& begin, const DateTime& end);

// The status of an open refused with a device status, 0 for a status that
// has none; final: the playback ends after this attempt (all but 69).
unsigned refusal_status(uint16_t device_status, bool& final);

// A receive time-out on an open stream. count: time-outs in a row (it
// starts at 1 when more was asked for at the start of the stream).
enum class timeout_action {
    end_stream,    // the stream ends and is reopened
    request_more,  // ask for more (the count goes up)
    heartbeat,     // keep the link alive
};
struct timeout_state {
    bool seek_pending;
    bool flowing;
    int count;
};
// Applies the rule to the state (flowing and count change) and tells what
// to do.
timeout_action on_receive_timeout(timeout_state& state);

// A leading control frame: a 40-byte head with the received frame's magic,
// type, codec and channel and bits 0 and 7 of its flags, the given frame
// number, every other field 0.
void control_frame(const uint8_t* received_head, uint32_t number, uint8_t out[40]);

// The start JSON of the inner remote playback client: the session members
// (InnerSessionJson::members of a start) with the playback's own.
std::string start_json(Json::Value session, const WJNetRecordPlayParamEx& param);

}  // namespace playback
}  // namespace wj
