/*
 * Fills the talk stream's part of the shared start and open request: the head carries msg_type 11,
 * and the body names the session's channel only when it is not negative. A talk to the device
 * (channel -1) therefore sends no channel field.
 */
#include "HttpAPI/Net/src/stream/talk_client.h"

#include <json/json.h>

#include "HttpAPI/Net/src/stream/base_client_wrapper.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {

talk_client::talk_client(base_client_wrapper* wrapper) : stream_client(net_log_talk, wrapper) {}

int talk_client::start_outside(const wj_net_stream_request* request, bool resume, bool to_device)
{
    Json::Value root;
    // begin_start fails with -1 when request is null or has no data callback, so request is
    // dereferenced below only after it succeeded.
    const int begun = begin_start(request ? request->json : nullptr, request && request->data_callback, resume, root);
    if (begun != 0)
        return begun;
    base_client_wrapper* w = wrapper();
    // Set before launch, so packer_json_body leaves the channel out of the body.
    if (to_device)
        w->session.channel = -1;
    take_request(request->status_callback, request->data_callback, request->user);
    return launch(false, "<start_outside>");
}

void talk_client::log_start(const char* op) const
{
    log(net_log_info, "%s, talk_ch_%d", op, wrapper()->session.channel);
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
