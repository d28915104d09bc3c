/*
 * Routes the client's data and status callbacks through static functions, with the wrapper itself
 * as user data. Each frame goes to the caller and, unless the caller's callback returns 0, into a
 * record file opened at the first frame. Each frame also adds to the byte count and may report a
 * new percentage. A null data pointer marks the end of the data. The first store failure is sticky
 * and stops all writing. close_file then weighs the end mark, the missed-frames mark and that
 * failure to decide whether the file is whole.
 */
#include "HttpAPI/Net/src/stream/download_client_wrapper.h"

#include <cstdio>
#include <utility>

#include "HttpAPI/Net/src/stream/download_client.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/stream_client.h"

namespace wj {

wj_download_client_wrapper::wj_download_client_wrapper()
{
    // Set here so that a client built by make_client calls these functions with this wrapper.
    data_callback = &wj_download_client_wrapper::net_download_data_callback_fun;
    status_callback = &wj_download_client_wrapper::net_download_status_callback_fun;
    user = this;
}

wj_download_client_wrapper::~wj_download_client_wrapper()
{
    // The client is stopped before the file is closed, so the io thread no longer writes to it.
    stop_client("~wj_download_client_wrapper");
    close_file();
}

std::shared_ptr<stream_client> wj_download_client_wrapper::make_client()
{
    return std::make_shared<download_client>(this);
}

int wj_download_client_wrapper::close_file()
{
    // Every call consumes the missed mark, but m_store_failed is never cleared here.
    const bool missed = std::exchange(m_frames_missed, false);
    if (m_store_failed) {
        m_file.SetAside();
        return wj_net_download_not_whole;
    }
    if (!m_file.IsOpen())
        return missed ? wj_net_download_not_whole : 0;
    // Stopped before the device ended the data, or frames are missing
    // between a break and its resend: what came is not all.
    if (!m_data_ended || missed) {
        m_file.SetAside();
        return wj_net_download_not_whole;
    }
    // A failing Finish also makes the file not whole.
    return m_file.Finish() == 0 ? 0 : wj_net_download_not_whole;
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
    if (!self)
        return true;
    // A null pointer means the device ended its data. Non-null data with a length of 0 or less is
    // dropped without effect.
    if (!data || length <= 0) {
        // The end notifications carry nothing to write.
        if (!data) {
            self->m_data_ended = true;
            if (self->delivered.missed())
                self->m_frames_missed = true;
        }
        return true;
    }
    // The frame is written when there is no caller callback or when the caller's callback returns
    // non-zero. The bytes are counted either way.
    if (!self->caller_data_callback || self->caller_data_callback(data, length, self->caller_user) != 0)
        self->write_frame(data, length);
    self->bytes_received += static_cast<std::uint64_t>(length);
    self->report_progress();
    return true;
}

void wj_download_client_wrapper::write_frame(const char* data, int length)
{
    // A frame lost makes no later file whole: nothing more is written.
    if (m_store_failed)
        return;
    // The file is opened lazily, on the first frame that needs writing.
    if (!m_file.IsOpen() && m_file.Open(file_name, false, nullptr, true, nullptr) != 0) {
        net_log_print(net_log_err, net_log_download, "<download> cannot open the record file\n");
        store_failed();
        return;
    }
    // A day change (2) is no failure.
    if (m_file.Write(data, static_cast<std::uint32_t>(length)) < 0) {
        net_log_print(net_log_err, net_log_download, "<download> cannot write the record file\n");
        store_failed();
    }
}

void wj_download_client_wrapper::store_failed()
{
    m_store_failed = true;
    m_file.SetAside();
    if (caller_status_callback)
        caller_status_callback(stream_status_json("download store fail", session.session_index).c_str(), caller_user);
}

void wj_download_client_wrapper::report_progress()
{
    // Without an announced size there is no percentage to give.
    if (file_size == 0)
        return;
    // For example, 150 of 600 bytes gives 25.0, so 25. More bytes than announced are capped at
    // 100. A report goes out only when the whole percentage changes.
    const double exact = static_cast<double>(bytes_received) * 100.0 / static_cast<double>(file_size);
    const int percent = exact >= 100.0 ? 100 : static_cast<int>(exact);
    if (percent == m_last_percent)
        return;
    m_last_percent = percent;
    if (!caller_status_callback)
        return;
    char json[64];
    // 64 bytes hold the fixed text plus a value of at most 100.
    std::snprintf(json, sizeof(json), "{\"status\":\"download percent\", \"percent\":%d}", percent);
    caller_status_callback(json, caller_user);
}

}  // namespace wj
