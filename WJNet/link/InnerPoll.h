#pragma once
// The polls of the inner path (stream_kind::api_poll): instead of a stream
// client, the login's HTTP client posts an HTTP-API target again and again
// on the service's task and hands each answer to the service
// (stream_events::answer), until a poll fails or is refused, the stop event
// is set, the stream is stopped or the login ends.
//
// Threads: see DeviceLink.h. The HTTP client is made with the stream and
// kept for its life; the task starts it, posts (blocking on the task, never
// on an io thread) and stops it; stop() from any thread sets the stopped
// flag first and then stops the client, so that a stop that came before the
// client ran is seen by the task once it has started it. The client's stop
// waits only for its io thread to close the connection (a pending post
// ends there), never for a request.
#include <memory>
#include <string>

#include "link/DeviceLink.h"

namespace wj {
class http_client;

namespace link {

std::unique_ptr<MediaStream> inner_poll(DevConnection& connection, const stream_open& open,
                                        const stream_events& events, sl_event* stop_event);

// One poll: POST target with an empty body, TLS as given, the client's
// default time-outs, the target as log tag. True with the body when the
// exchange succeeded with status 200.
bool poll_post(http_client& client, const std::string& target, bool tls, std::string& answer);

}  // namespace link
}  // namespace wj
