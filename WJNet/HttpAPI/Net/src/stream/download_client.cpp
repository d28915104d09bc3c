#include "HttpAPI/Net/src/stream/download_client.h"

#include <json/json.h>

#include "HttpAPI/Net/src/stream/base_client_wrapper.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/record_time.h"

namespace wj {

download_client::download_client(base_client_wrapper* wrapper) : stream_client(net_log_download, wrapper) {}

int download_client::start_outside(const char* json, bool by_file, bool resume)
{
    Json::Value root;
    const int begun = begin_start(json, json != nullptr, resume, root);
    if (begun != 0)
        return begun;
    base_client_wrapper* w = wrapper();
    w->stream_mode = stream_mode_of(root);
    const int range = read_record_range(root);
    if (range != 0)
        return range;
    w->bytes_received = 0;
    const Json::Value* name = json_find(root, "file name");
    w->file_name = name && name->isString() ? name->asString() : std::string();
    w->download_by_file = by_file ? 1 : 0;
    long long n = 0;
    w->file_size = json_get_int(root, "file size", n) && n > 0 ? static_cast<std::uint64_t>(n) : 0;
    if (by_file) {
        if (json_get_int(root, "disk event id", n))
            w->disk_event_id = static_cast<std::uint32_t>(n);
        if (json_get_int(root, "record id", n))
            w->record_id = static_cast<std::uint32_t>(n);
        if (w->file_size == 0)
            return net_frame_head_size_incorrect;
    } else if (json_get_int(root, "max single file size", n)) {
        w->max_single_file_size = static_cast<int>(n);
    }
    const int closed = w->close_file();
    if (closed != 0)
        return closed;
    return launch(false, "<start_outside>");
}

void download_client::log_range(const char* op) const
{
    const base_client_wrapper* w = wrapper();
    log(net_log_info, "%s, download_ch_%d, stream:%s, disk:%u, record:%u, time:%s %s --- %s %s", op, w->session.channel,
        w->stream_mode.c_str(), w->disk_event_id, w->record_id, w->start_date.c_str(), w->start_time.c_str(),
        w->end_date.c_str(), w->end_time.c_str());
}

void download_client::log_start(const char* op) const
{
    log_range(op);
}

int download_client::packer_json_head(Json::Value& head)
{
    head["msg_type"] = 3;
    return 0;
}

int download_client::packer_json_body(Json::Value& body)
{
    base_client_wrapper* w = wrapper();
    const std::uint64_t resume = w->delivered.resume_from();
    if (w->delivered.has_key() && resume > 1000000) {
        // Go on one second before the pictures from the last key frame
        // delivered on (the key frame's own time unless the clock went
        // back), whether or not one came since the last request.
        const record_date_time from = record_time_of(resume - 1000000);
        w->start_date = from.date;
        w->start_time = from.time;
    }
    w->last_key_frame_time = 0;
    body["channel"] = w->session.channel;
    body["start_date"] = w->start_date;
    body["start_time"] = w->start_time;
    body["end_date"] = w->end_date;
    body["end_time"] = w->end_time;
    body["need_frame_num"] = w->request_frame_count;
    body["stream_mode"] = w->stream_mode;
    body["record_type"] = Json::UInt(w->record_type);
    if (w->download_by_file) {
        body["disk_event_id"] = Json::UInt(w->disk_event_id);
        body["record_id"] = Json::UInt(w->record_id);
    }
    log_range("<packer_json_body>");
    return 0;
}

// Every connection after frames were delivered is checked, whether or
// not a key frame came in the one before (packer_json_body clears the
// last key frame time once it asked from it).
void download_client::prepare_resume()
{
    base_client_wrapper* w = wrapper();
    if (!w)
        return;
    w->delivered.restart();
    w->check_done = w->delivered.repeating() ? 0 : 1;
}

// The device sends again from before what was delivered: what it sends
// again is passed over, and so is a frame that comes twice in a row.
bool download_client::admits(const __WJ_FRAME_S__& head, const std::uint8_t* frame, std::uint32_t length)
{
    base_client_wrapper* w = wrapper();
    if (!w->check_done && head.FrameType != WJ_FRAME_I && head.FrameType != WJ_FRAME_P &&
        head.FrameType != WJ_FRAME_V && head.FrameType != WJ_FRAME_A)
        return false;
    m_mark = wjdl::frame_mark_of(frame, length);
    if (w->delivered.repeats(m_mark))
        return false;
    if (!w->check_done) {
        w->check_done = 1;
        log_accepted(head);
    }
    return true;
}

void download_client::remember_frame(const __WJ_FRAME_S__& head, const std::uint8_t* frame, std::uint32_t length)
{
    stream_client::remember_frame(head, frame, length);
    wrapper()->delivered.take(m_mark);
}

}  // namespace wj
