#pragma once
// The kinds of the pending requests of the binary connection. Each kind
// (one per request type of the device services) says how its record
// becomes a request message (sub command, body, time-out), how it is
// answered (by a reply, by request id with replies to callbacks, or once
// sent), what its replies need from the record, and how a reply reaches the
// caller. The connection and its pending requests handle every kind alike.
//
// The encoders are pure functions; every length read from a record is
// checked against the largest body a message may carry. The reply side
// runs on the connection's io thread (see timeout_task.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HttpAPI/Net/src/message/conn_media.h"

namespace WJNetNS {

// The reply status of a request the login may not make.
constexpr uint16_t kStatusNoPermission = 50;

struct media_request {
    uint16_t sub_cmd = 0;
    std::vector<uint8_t> body;
    unsigned timeout_ms = 0;  // synchronous tasks; 0 for the others
};

// What the replies of one pending request need: the caller's record, the
// head as sent, and the callbacks and decoder of its answer.
struct media_reply_state {
    // Decoders of the asynchronous replies.
    enum decoder : int {
        decode_none = 0,
        decode_records28 = 1,
        decode_records12 = 2,
        decode_records48 = 4,
        decode_array5 = 5,
        decode_array6 = 6,
        decode_array7 = 7,
        decode_status = 9,
    };

    const void* request = nullptr;
    MsgHeadWrap head{MsgHeadWrap::zero_t{}};  // as sent
    int decoder = decode_none;
    session_alarm_callback result = nullptr;
    WJNetRecordDetailCallback detail = nullptr;
    WJNetRecordDayOutlineCallback outline = nullptr;
    WJNetRecordCallback record = nullptr;
    WJNetRecordArrayCallback array = nullptr;
    WJNetNoPermissionCallback no_permission = nullptr;
    void* user = nullptr;
    bool keep = false;          // command 429: the first reply completes the request
    uint32_t list_filled = 0;   // the extended parameter query's list slots filled so far
};

struct media_request_kind {
    enum answer_form {
        by_reply,       // synchronous: the promise gets the reply's outcome
        by_request_id,  // asynchronous: the promise gets the request id, replies go to callbacks
        once_sent,      // the promise gets 1 once the message is queued
    };
    answer_form answer;
    // The request message of a record; false for a null record where one
    // is needed, or a record whose lengths do not fit a message.
    bool (*encode)(const void* request, uint32_t extra, media_request& out);
    // Takes from the record what the replies need (null: nothing).
    void (*bind)(const void* request, media_reply_state& state);
    // Hands a reply to the caller: for a synchronous kind, whether the
    // reply decoded; an asynchronous kind passes it to its callbacks.
    bool (*decode)(media_reply_state& state, const media_message& message);
};

// The kind of a request type; null for an unknown type.
const media_request_kind* media_request_kind_of(timeout_task_type type);

// Whether the type's task is asynchronous (answered by request id).
bool task_is_async(timeout_task_type type);
// The request message of a record of that type; false for an unknown
// type and as the kind's encoder says.
bool build_media_request(const void* request, timeout_task_type type, uint32_t extra, media_request& out);

// An asynchronous reply (data null and status 0 when the request ends
// without one) handed to the callbacks of the state.
void deliver_async_reply(media_reply_state& state, const uint8_t* data, std::size_t length, uint16_t status);

}  // namespace WJNetNS
