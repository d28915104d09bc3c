/*
 * Starts a live preview of one channel. start_outside checks the request and reads its JSON into
 * the wrapper's stream mode and session-server choice, and start() then runs the exchange. The two
 * packer methods fill that exchange's request with message type 1, the channel and the stream
 * mode.
 */
#include "live_client.h"

#include <json/json.h>

#include "base_client_wrapper.h"
#include "net_log.h"

namespace wj {

live_client::live_client(base_client_wrapper* wrapper) : stream_client(net_log_live, wrapper) {}

int live_client::start_outside(const wj_net_stream_request* request, bool resume)
{
    base_client_wrapper* w = wrapper();
    // -1 for a missing wrapper, request or data callback; -3 when begin_start rejects the JSON.
    if (!w || !request || !request->data_callback)
        return -1;
    Json::Value root;
    if (begin_start(request->json, resume, root) != 0)
        return -3;
    w->stream_mode = stream_mode_of(root);
    take_request(request->status_callback, request->data_callback, request->user);
    // Starts at 1, so the session server is chosen unless the JSON's "auto connect" reads as 0.
    long long auto_connect = 1;
    json_get_int(root, "auto connect", auto_connect);
    set_session_server(auto_connect != 0);
    log(net_log_info, "<start_outside>, preview_ch_%d, stream:%s", w->session.channel, w->stream_mode.c_str());
    start();
    return 0;
}

int live_client::start_reset()
{
    base_client_wrapper* w = wrapper();
    if (!w)
        return -1;
    // A reset restarts with the stream mode kept from the last start_outside, and always without
    // the session server.
    set_session_server(false);
    log(net_log_info, "<start_reset>, preview_ch_%d, stream:%s", w->session.channel, w->stream_mode.c_str());
    start();
    return 0;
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
