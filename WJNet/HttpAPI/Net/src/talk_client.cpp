/*
 * Starts and restarts the talk stream of a wrapper's session. start_outside takes the caller's
 * request text and callbacks, while start_reset starts again with what is already held. The two
 * packers then fill the JSON head and body that the stream sends.
 */
#include "talk_client.h"

#include <json/json.h>

#include "base_client_wrapper.h"
#include "net_log.h"

namespace wj {

talk_client::talk_client(base_client_wrapper* wrapper) : stream_client(net_log_talk, wrapper) {}

int talk_client::start_outside(const wj_net_stream_request* request, bool resume, bool to_device)
{
    base_client_wrapper* w = wrapper();
    if (!w || !request || !request->data_callback)
        return -1;
    Json::Value root;
    // A request text that begin_start cannot take ends the start with -3, before any callback is
    // taken.
    if (begin_start(request->json, resume, root) != 0)
        return -3;
    // Channel -1 makes packer_json_body leave "channel" out of the body.
    if (to_device)
        w->session.channel = -1;
    take_request(request->status_callback, request->data_callback, request->user);
    set_session_server(false);
    log(net_log_info, "<start_outside>, talk_ch_%d", w->session.channel);
    start();
    return 0;
}

int talk_client::start_reset()
{
    base_client_wrapper* w = wrapper();
    if (!w)
        return -1;
    set_session_server(false);
    log(net_log_info, "<start_reset>, talk_ch_%d", w->session.channel);
    start();
    return 0;
}

int talk_client::packer_json_head(Json::Value& head)
{
    head["msg_type"] = 11;
    return 0;
}

int talk_client::packer_json_body(Json::Value& body)
{
    base_client_wrapper* w = wrapper();
    if (w->session.channel >= 0)
        body["channel"] = w->session.channel;
    log(net_log_info, "<packer_json_body>, talk_ch_%d", w->session.channel);
    return 0;
}

}  // namespace wj
