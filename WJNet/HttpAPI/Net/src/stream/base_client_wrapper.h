#pragma once
// The handle of one media stream of the inner stream interface: everything
// that must outlive a connection or a replaced client (session, callbacks,
// resume point, time range), and the shared reference to the running client.
//
// Threads: m_client_mutex guards m_client only (the owner's thread replaces
// the client while, for a remote playback, the play engine's thread asks
// for more data through it); nothing is called while it is held. Every
// other field is written by the owner's thread while no client runs, and by
// the running client on its io thread; the owner stops a client (stop_sync)
// before it touches them again.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HttpAPI/Net/src/stream/stream_session_info.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"
#include "service/FrameResume.h"

namespace wj {

class stream_client;

class base_client_wrapper {
public:
    base_client_wrapper() = default;
    virtual ~base_client_wrapper();
    base_client_wrapper(const base_client_wrapper&) = delete;
    base_client_wrapper& operator=(const base_client_wrapper&) = delete;

    // Stops the running client, takes the new session values of json and
    // starts a new client of the same kind; -3 (the old client keeps
    // running) when json is not a JSON object.
    virtual int update_session_info(const char* json);
    // Closes the download's record file; -1 for the other kinds.
    virtual int close_file() { return -1; }

    std::shared_ptr<stream_client> client() const;
    // Holds client in place of the one held before (which is released).
    void set_client(std::shared_ptr<stream_client> client);
    // Stops the held client synchronously with message and releases it;
    // false when none was held.
    bool stop_client(const char* message);

    stream_session_info session;
    std::string session_id;
    std::string check_id;
    wj_net_data_callback data_callback = nullptr;
    wj_net_status_callback status_callback = nullptr;
    void* user = nullptr;
    std::string stream_mode = "Mainstream";
    // The resume point.
    std::uint8_t check_done = 1;
    char last_frame_type = '0';
    std::uint64_t last_key_frame_time = 0;  // microseconds
    std::uint64_t last_frame_time = 0;
    std::uint32_t last_frame_no = 0;
    // Downloads: what was delivered (service/FrameResume.h).
    wjdl::frame_resume delivered;
    // Remote playback and download.
    std::string start_date, start_time, end_date, end_time;
    std::uint32_t record_type = 0;
    int request_frame_count = 0;
    int speed_control = 0;
    std::uint8_t leading_control_frame[2] = {0, 0};
    std::uint8_t download_by_file = 0;
    std::string file_name;
    std::uint32_t disk_event_id = 0;
    std::uint32_t record_id = 0;
    std::uint64_t file_size = 0;
    int max_single_file_size = 0;
    std::uint64_t bytes_received = 0;

    // Forgets the resume point: the next connection delivers every frame.
    void reset_resume_state();

    // A new client of the wrapper's kind bound to it.
    virtual std::shared_ptr<stream_client> make_client() = 0;

private:
    mutable std::mutex m_client_mutex;
    std::shared_ptr<stream_client> m_client;
};

}  // namespace wj
