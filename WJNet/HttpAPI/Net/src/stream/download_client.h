#pragma once
// The download stream (msg_type 3): a time range, or one recorded file of
// the device, delivered as fast as the device sends it; a new connection
// asks from one second before the pictures from the last key picture
// delivered on and goes on exactly after what was delivered
// (service/FrameResume.h). Never reconnects by itself.
#include "HttpAPI/Net/src/stream/stream_client.h"
#include "service/FrameResume.h"

namespace wj {

class download_client : public stream_client {
public:
    explicit download_client(base_client_wrapper* wrapper);

    // -1 for a null text, -3 for a text that is not JSON, -14 for a bad time
    // or (by file) a "file size" of 0, the wrapper's close_file result when
    // that fails, 0 once started. The callbacks are the wrapper's own.
    int start_outside(const char* json, bool by_file, bool resume);

protected:
    void log_start(const char* op) const override;
    int packer_json_head(Json::Value& head) override;
    int packer_json_body(Json::Value& body) override;
    void prepare_resume() override;
    bool admits(const __WJ_FRAME_S__& head, const std::uint8_t* frame, std::uint32_t length) override;
    void remember_frame(const __WJ_FRAME_S__& head, const std::uint8_t* frame, std::uint32_t length) override;

private:
    // One log line of the range as requested.
    void log_range(const char* op) const;

    // The mark of the frame admits took last, which remember_frame takes
    // next (the io thread's, as both are).
    wjdl::frame_mark m_mark;
};

}  // namespace wj
