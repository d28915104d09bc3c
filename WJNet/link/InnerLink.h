#pragma once
// The device link of a login that is not "media": each media stream is an
// inner stream client (HttpAPI/Net/src/stream/wj_net_stream.h) on the io
// threads, started with the stream key that the HTTP client fetches for
// the login. An attempt fetches a key, starts the client (or, when the
// client still runs from an earlier attempt, hands it the new session) and
// waits until the client reports the end of this session.
// A stream of kind api_poll is no stream client but polls of an HTTP-API
// target with the login's HTTP client (link/InnerPoll.h).
//
// Threads: see DeviceLink.h. m_client_mutex guards the client handle: the
// service's task alone sets and swaps it (so it starts, updates and stops
// the client outside the lock, since those may wait for the io thread); a
// send from another thread of the service uses it under the lock. A
// request for more (any thread) holds a playback client's handle, shared,
// while it asks outside the lock: a finish meanwhile (a new link replaces
// the stream) stops the client and leaves the freeing of the handle to the
// last holder. m_session_mutex guards the session index; the running flag
// is an atomic, cleared under that lock by the status callback on an io
// thread and set under it by the task. No event of the service runs under
// either lock.
//
// The download clients (stream_kind::download_*) write no file: each frame
// goes to the service's data event, and the download service stores it in
// its own file (its answer, false, keeps the client from storing it too).
// Their end statuses end the session and are told as the ended step's
// stream_end (guarded by m_session_mutex like the index). An open with
// inner_wake_at_end waits on m_session_cond (with m_session_mutex), which
// the status callback and stop() notify. An open that is message_only gets
// a message stream (MessageLink::message_stream) on this link too.
#include <memory>

#include "link/DeviceLink.h"

namespace wj {
namespace link {

class InnerLink : public DeviceLink {
public:
    explicit InnerLink(DevConnection& connection) : m_connection(connection) {}
    bool message_path() const override { return false; }
    std::unique_ptr<MediaStream> media_stream(const stream_open& open, const stream_events& events,
                                              sl_event* stop_event) override;

    // Request-reply exchanges (link/LinkExchange.cpp, link/AsyncExchange.cpp).
    exchange_outcome exchange(const exchange_request& request) override;
    std::unique_ptr<AsyncExchange> start_async(const async_request& request) override;

    // The staleness rule of the inner clients: a status ends the session
    // of index current when its "status" is "network closed" and its
    // "session_index" (a number or decimal text; 0 when absent or of
    // another kind) is not below current. A late report of an older
    // session leaves the current one running.
    static bool ends_session(const Json::Value& status, unsigned current);

    // Test seam: while set, a request for more of a playback stream calls
    // hook(user) once it holds its client's handle and before it asks the
    // client (a test holds a request there). Null takes it away. Never set
    // by the library itself; while unset it costs a request one relaxed
    // atomic load.
    static void set_request_more_hook(void (*hook)(void* user), void* user);
    // Test seam: while set, a stream's start of its client calls hook(user)
    // once the client was started and before the stream keeps its handle
    // (a test holds the start there while the client's first frames come).
    static void set_start_hook(void (*hook)(void* user), void* user);

private:
    DevConnection& m_connection;
};

}  // namespace link
}  // namespace wj
