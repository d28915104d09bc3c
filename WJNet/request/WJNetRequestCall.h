#pragma once
// The one way every synchronous request export reaches a device: a
// connection handle, a block, a request number and a task type into
// DevConnection::_QuerySet, with the result forms of the interface.
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/conn_media.h"

namespace wj::request {

// The query's value; 0 for a null handle or block.
inline unsigned query(void* connection, const void* block, unsigned main_cmd, WJNetNS::timeout_task_type type,
                      unsigned extra = 0)
{
    if (!connection || !block)
        return 0;
    return static_cast<DevConnection*>(connection)->_QuerySet(block, main_cmd, type, extra);
}

// The low byte of a synchronous query's value as a signed int (0, 1 or 2).
inline int result(unsigned value) { return static_cast<int>(static_cast<signed char>(value & 0xff)); }

// Cancels a pending asynchronous request (nothing for a null handle or 0).
inline void stop(void* connection, unsigned request, const WJNetRemoteTestParam* param = nullptr)
{
    if (connection && request)
        static_cast<DevConnection*>(connection)->_RemoteTestStop(request, param);
}

}  // namespace wj::request
