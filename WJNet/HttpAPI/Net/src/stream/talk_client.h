#pragma once
// The two-way talk stream (msg_type 11): to the device itself (channel -1)
// or to one channel; sends the caller's audio frames, protected when the
// device's open reply asks for it. Never reconnects by itself.
#include "HttpAPI/Net/src/stream/stream_client.h"

namespace wj {

class talk_client : public stream_client {
public:
    explicit talk_client(base_client_wrapper* wrapper);

    // to_device forces channel -1. -1 without a request or data callback,
    // -3 for a start text that is not JSON, 0 once started.
    int start_outside(const wj_net_stream_request* request, bool resume, bool to_device);

protected:
    void log_start(const char* op) const override;
    int packer_json_head(Json::Value& head) override;
    int packer_json_body(Json::Value& body) override;
};

}  // namespace wj
