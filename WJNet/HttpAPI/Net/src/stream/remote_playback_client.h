#pragma once
// The remote playback stream (msg_type 2): a time range of one channel at a
// speed, in batches that the owner's consumer paces; a new connection goes
// on after the last delivered frame. Never reconnects by itself.
#include "HttpAPI/Net/src/stream/stream_client.h"

namespace wj {

class remote_playback_client : public stream_client {
public:
    explicit remote_playback_client(base_client_wrapper* wrapper);

    // -1 without a request or data callback, -3 for a start text that is
    // not JSON, -14 for a bad "begin time" or "end time", 0 once started.
    int start_outside(const wj_net_playback_request* request, bool resume);

protected:
    void log_start(const char* op) const override;
    int packer_json_head(Json::Value& head) override;
    int packer_json_body(Json::Value& body) override;
    void prepare_resume() override;
    bool resume_accepts(const __WJ_FRAME_S__& frame) override;
    void on_first_frame(const __WJ_FRAME_S__& frame) override;

private:
    // One log line of the range as requested.
    void log_range(const char* op, const std::string& start_time, const std::string& end_time) const;
};

}  // namespace wj
