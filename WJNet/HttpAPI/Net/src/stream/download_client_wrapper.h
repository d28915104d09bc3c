#pragma once
// The handle of a download: writes the received frames into a local record
// file chosen by the file name's extension and reports the progress as a
// percentage of the announced file size. The file is whole only when the
// device ended its data, every open, write and the close succeeded and no
// resend missed frames (service/FrameResume.h); otherwise it is put aside
// (renamed as partial, or removed when empty).
// The first open or write that fails ends the writing and is reported as
// the status text "download store fail".
//
// Threads: the two callbacks run on the client's io thread and touch the
// record file, the percentage, the byte count and the end and failure
// marks; the owner's thread closes the file only after the client was
// stopped (stop_sync) or before it runs.
#include <cstdint>

#include "RecordFileWriter.h"
#include "HttpAPI/Net/src/stream/base_client_wrapper.h"

namespace wj {

class wj_download_client_wrapper : public base_client_wrapper {
public:
    wj_download_client_wrapper();
    ~wj_download_client_wrapper() override;

    std::shared_ptr<stream_client> make_client() override;
    // Closes the record file when one is open: 0 when it (or no file) is
    // whole; wj_net_download_not_whole when the file was put aside, a
    // store failure lost frames or a resend missed some.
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
    void store_failed();
    void report_progress();

    CRecordFileWriter m_file;
    bool m_data_ended = false;    // the device ended the data (messages 6 and 7)
    bool m_store_failed = false;  // frames were lost: no file of this download is whole
    bool m_frames_missed = false; // a resend of the data that ended did not go on from what came
    int m_last_percent = 0;
};

}  // namespace wj
