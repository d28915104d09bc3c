#pragma once
// The handles of the live, talk and remote playback streams (the download's
// is in download_client_wrapper.h). Each stops its client synchronously
// when destroyed, with its class name as the stop message.
#include "HttpAPI/Net/src/stream/base_client_wrapper.h"

namespace wj {

class wj_live_client_wrapper : public base_client_wrapper {
public:
    ~wj_live_client_wrapper() override;
    std::shared_ptr<stream_client> make_client() override;
};

class wj_talk_client_wrapper : public base_client_wrapper {
public:
    ~wj_talk_client_wrapper() override;
    std::shared_ptr<stream_client> make_client() override;
};

class wj_remote_playback_client_wrapper : public base_client_wrapper {
public:
    ~wj_remote_playback_client_wrapper() override;
    std::shared_ptr<stream_client> make_client() override;
};

}  // namespace wj
