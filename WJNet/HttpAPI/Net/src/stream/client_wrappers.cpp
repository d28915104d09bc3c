/*
 * Each of the three wrapper kinds creates its matching client bound to itself. Each destructor
 * stops any held client synchronously, so no client still runs on a destroyed wrapper.
 */
#include "HttpAPI/Net/src/stream/client_wrappers.h"

#include "HttpAPI/Net/src/stream/live_client.h"
#include "HttpAPI/Net/src/stream/remote_playback_client.h"
#include "HttpAPI/Net/src/stream/talk_client.h"

namespace wj {

wj_live_client_wrapper::~wj_live_client_wrapper() { stop_client("~wj_live_client_wrapper"); }

// The client gets the raw this pointer. The synchronous stop in the destructor is what keeps that
// pointer valid while the client runs.
std::shared_ptr<stream_client> wj_live_client_wrapper::make_client() { return std::make_shared<live_client>(this); }

wj_talk_client_wrapper::~wj_talk_client_wrapper() { stop_client("~wj_talk_client_wrapper"); }

std::shared_ptr<stream_client> wj_talk_client_wrapper::make_client() { return std::make_shared<talk_client>(this); }

wj_remote_playback_client_wrapper::~wj_remote_playback_client_wrapper()
{
    stop_client("~wj_remote_playback_client_wrapper");
}

std::shared_ptr<stream_client> wj_remote_playback_client_wrapper::make_client()
{
    return std::make_shared<remote_playback_client>(this);
}

}  // namespace wj
