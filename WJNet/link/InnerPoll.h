#pragma once
// The polls of the inner path (stream_kind::api_poll): instead of a stream
// client, the login's HTTP client posts an HTTP-API target again and again
// on the service's task and hands each answer to the service
// (stream_events::answer), until a poll fails or is refused, the stop event
// is set, the stream is stopped or the login ends.
//
// Threads: see DeviceLink.h. The polls go through the link's HTTP-API
// request (HttpAPI/HttpApiRequest), one per run of the stream: the task begins
// it, posts (blocking on the task, never on an io thread) and ends it;
// stop() from any thread stops it, so that a stop that came before the
// client ran is seen by the task once it has begun. The client's stop waits
// only for its io thread to close the connection (a pending post ends
// there), never for a request.
#include <memory>
#include <string>

#include "link/DeviceLink.h"

namespace wj {
namespace link {

std::unique_ptr<MediaStream> inner_poll(DevConnection& connection, const stream_open& open,
                                        const stream_events& events, sl_event* stop_event);

}  // namespace link
}  // namespace wj
