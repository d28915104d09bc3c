#pragma once
// The messages of the pending requests: from a request record of the
// device services and its task type, the sub command, the body and the
// time-out of the request message. Pure functions; every length read from
// a record is checked against the largest body a message may carry.
#include <cstdint>
#include <vector>

#include "HttpAPI/Net/src/message/conn_media.h"

namespace WJNetNS {

struct media_request {
    uint16_t sub_cmd = 0;
    std::vector<uint8_t> body;
    unsigned timeout_ms = 0;  // synchronous tasks; 0 for the others
};

// Whether the type's task is asynchronous (answered by request id).
bool task_is_async(timeout_task_type type);
// False for an unknown type, a null record where one is needed, or a
// record whose lengths do not fit a message.
bool build_media_request(const void* request, timeout_task_type type, uint32_t extra, media_request& out);

}  // namespace WJNetNS
