/*
 * Writes a download into a local record file and reports its progress. The constructor points the
 * base's callbacks at the static functions, with the wrapper as user data. Each data callback may
 * hand its frame to the caller, writes it to the record file when the caller does not keep it,
 * counts its bytes and sends a percentage to the caller's status callback whenever the whole
 * number changes. Status texts from the client pass straight to the caller.
 */
#include "download_client_wrapper.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "BaseRecordFile.h"
#include "download_client.h"
#include "net_log.h"
#include "wj_extra_data.h"

namespace wj {

wj_download_client_wrapper::wj_download_client_wrapper()
{
    data_callback = &wj_download_client_wrapper::net_download_data_callback_fun;
    status_callback = &wj_download_client_wrapper::net_download_status_callback_fun;
    user = this;
}

wj_download_client_wrapper::~wj_download_client_wrapper()
{
    // The client is stopped first, so no data callback can write into the file while it is closed.
    stop_client("~wj_download_client_wrapper");
    close_file();
}

std::shared_ptr<stream_client> wj_download_client_wrapper::make_client()
{
    return std::make_shared<download_client>(this);
}

int wj_download_client_wrapper::close_file()
{
    if (m_file) {
        m_file->Close();
        m_file.reset();
    }
    return 0;
}

void wj_download_client_wrapper::net_download_status_callback_fun(const char* json, void* wrapper)
{
    auto* self = static_cast<wj_download_client_wrapper*>(wrapper);
    if (self && self->caller_status_callback)
        self->caller_status_callback(json, self->caller_user);
}

bool wj_download_client_wrapper::net_download_data_callback_fun(const char* data, int length, void* wrapper)
{
    auto* self = static_cast<wj_download_client_wrapper*>(wrapper);
    if (!self || !data || length <= 0)
        return true;  // the end notifications carry nothing to write
    // A missing caller callback or a nonzero return writes the frame to the file; a return of 0
    // keeps it out, but its bytes still count toward the progress.
    if (!self->caller_data_callback || self->caller_data_callback(data, length, self->caller_user) != 0)
        self->write_frame(data, length);
    self->bytes_received += static_cast<std::uint64_t>(length);
    self->report_progress();
    return true;
}

void wj_download_client_wrapper::write_frame(const char* data, int length)
{
    if (!m_file) {
        int result = 0;
        std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(file_name.c_str(), &result));
        if (!file)
            return;
        // A failed open leaves m_file empty, so the next frame opens again.
        if (file->Open(file_name.c_str(), false, nullptr, true, nullptr) != WJ_RECORD_OK) {
            net_log_print(net_log_err, net_log_download, "<download> cannot open the record file\n");
            return;  // the next frame tries again
        }
        m_file = std::move(file);
    }
    // Frames lie in the receive buffer wherever the message put them; the
    // writer reads the head in place, so it gets an aligned copy.
    const std::size_t words = (static_cast<std::size_t>(length) + 7) / 8;
    if (m_scratch.size() < words)
        m_scratch.resize(words);
    std::memcpy(m_scratch.data(), data, static_cast<std::size_t>(length));
    auto* frame = reinterpret_cast<__WJ_FRAME_S__*>(m_scratch.data());
    int written = length;
    write_standard_frame(m_file.get(), frame, written);
}

void wj_download_client_wrapper::report_progress()
{
    // Without an announced size there is no percentage to give.
    if (file_size == 0)
        return;
    const double exact = static_cast<double>(bytes_received) * 100.0 / static_cast<double>(file_size);
    // 512 of 2048 bytes gives 25.0, so 25; a fraction is dropped (99.9 gives 99), and more bytes
    // than announced still give 100.
    const int percent = exact >= 100.0 ? 100 : static_cast<int>(exact);
    // A status text goes out only when the whole percentage changes.
    if (percent == m_last_percent)
        return;
    m_last_percent = percent;
    if (!caller_status_callback)
        return;
    char json[64];
    // 64 bytes hold this text with any int value.
    std::snprintf(json, sizeof(json), "{\"status\":\"download percent\", \"percent\":%d}", percent);
    caller_status_callback(json, caller_user);
}

}  // namespace wj
