#pragma once
// The handle of a download: writes the received frames into a local record
// file chosen by the file name's extension and reports the progress as a
// percentage of the announced file size.
//
// Threads: the two callbacks run on the client's io thread and touch the
// record file, the percentage and the byte count; the owner's thread closes
// the file only after the client was stopped (stop_sync) or before it runs.
#include <cstdint>
#include <memory>
#include <vector>

#include "base_client_wrapper.h"

class CBaseRecordFile;

namespace wj {

class wj_download_client_wrapper : public base_client_wrapper {
public:
    wj_download_client_wrapper();
    ~wj_download_client_wrapper() override;

    std::shared_ptr<stream_client> make_client() override;
    // Closes and deletes the record file when one is open; 0.
    int close_file() override;

    // The client's callbacks, with the wrapper as user data.
    static void net_download_status_callback_fun(const char* json, void* wrapper);
    static bool net_download_data_callback_fun(const char* data, int length, void* wrapper);

    // The caller's callbacks.
    wj_net_status_callback caller_status_callback = nullptr;
    wj_net_download_data_callback caller_data_callback = nullptr;
    void* caller_user = nullptr;

    // The last percentage reported (0 before the first).
    int last_percent() const { return m_last_percent; }

private:
    void write_frame(const char* data, int length);
    void report_progress();

    std::unique_ptr<CBaseRecordFile> m_file;
    std::vector<std::uint64_t> m_scratch;  // an aligned copy of the frame being written
    int m_last_percent = 0;
};

}  // namespace wj
