/*
 * Starts the live preview stream from a request's JSON text and fills the live stream's message
 * head and body. start_outside reads the text through begin_start, stores the stream mode and the
 * callbacks in the wrapper, then launches. The packers later read the same wrapper's channel and
 * stream mode when they build the messages sent to the device.
 */
#include "HttpAPI/Net/src/stream/live_client.h"

#include <json/json.h>

#include "HttpAPI/Net/src/stream/base_client_wrapper.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {

live_client::live_client(base_client_wrapper* wrapper) : stream_client(net_log_live, wrapper) {}

int live_client::start_outside(const wj_net_stream_request* request, bool resume)
{
    Json::Value root;
    // begin_start decides any refusal, so request is dereferenced below only after it returned 0.
    const int begun = begin_start(request ? request->json : nullptr, request && request->data_callback, resume, root);
    if (begun != 0)
        return begun;
    base_client_wrapper* w = wrapper();
    w->stream_mode = stream_mode_of(root);
    take_request(request->status_callback, request->data_callback, request->user);
    // Defaults to 1, so an absent key leaves reconnection on; any non-zero number also turns it
    // on.
    long long auto_connect = 1;
    json_get_int(root, "auto connect", auto_connect);
    return launch(auto_connect != 0, "<start_outside>");
}

void live_client::log_start(const char* op) const
{
    const base_client_wrapper* w = wrapper();
    log(net_log_info, "%s, preview_ch_%d, stream:%s", op, w->session.channel, w->stream_mode.c_str());
}

int live_client::packer_json_head(Json::Value& head)
{
    head["msg_type"] = 1;
    return 0;
}

int live_client::packer_json_body(Json::Value& body)
{
    base_client_wrapper* w = wrapper();
    body["channel"] = w->session.channel;
    body["stream_mode"] = w->stream_mode;
    log(net_log_info, "<packer_json_body>, preview_ch_%d, stream:%s", w->session.channel, w->stream_mode.c_str());
    return 0;
}

}  // namespace wj
