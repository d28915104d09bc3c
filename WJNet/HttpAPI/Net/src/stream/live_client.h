#pragma once
// The live preview stream (msg_type 1): reconnects by itself when the start
// text asks for it ("auto connect", on when absent).
#include "HttpAPI/Net/src/stream/stream_client.h"

namespace wj {

class live_client : public stream_client {
public:
    explicit live_client(base_client_wrapper* wrapper);

    // -1 without a request or data callback, -3 for a start text that is
    // not JSON, 0 once started. resume keeps the session id of the wrapper.
    int start_outside(const wj_net_stream_request* request, bool resume);

protected:
    void log_start(const char* op) const override;
    int packer_json_head(Json::Value& head) override;
    int packer_json_body(Json::Value& body) override;
};

}  // namespace wj
