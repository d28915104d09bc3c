/*
 * Starts and feeds the remote playback stream. start_outside reads the range, speed and leading
 * control flags into the shared wrapper and launches the transport, and the stream_client base
 * then calls the hooks here. At the first packing of each connection, prepare_resume uses the
 * wrapper's last key frame time to decide whether frames are checked. packer_json_body then makes
 * that time the new start and clears it. While the check runs, resume_accepts drops frames until
 * one continues past the last delivered frame.
 */
#include "HttpAPI/Net/src/stream/remote_playback_client.h"

#include <cstring>

#include <json/json.h>

#include "HttpAPI/Net/src/stream/base_client_wrapper.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/record_time.h"

namespace wj {

remote_playback_client::remote_playback_client(base_client_wrapper* wrapper) : stream_client(net_log_remote, wrapper)
{
}

// A null request never reaches the dereferences below, because ready is then false and begin_start
// returns -1. A missing "speed control" keeps the wrapper's earlier speed.
int remote_playback_client::start_outside(const wj_net_playback_request* request, bool resume)
{
    Json::Value root;
    const int begun = begin_start(request ? request->json : nullptr, request && request->data_callback, resume, root);
    if (begun != 0)
        return begun;
    base_client_wrapper* w = wrapper();
    w->stream_mode = stream_mode_of(root);
    const int range = read_record_range(root);
    if (range != 0)
        return range;
    long long speed = 0;
    if (json_get_int(root, "speed control", speed))
        w->speed_control = static_cast<int>(speed);
    w->leading_control_frame[0] = request->leading_control_frame[0];
    w->leading_control_frame[1] = request->leading_control_frame[1];
    // take_request forgets the resume point, so a fresh start never skips frames the way a resumed
    // connection does.
    take_request(request->status_callback, request->data_callback, request->user);
    // false: the transport does not reopen a dropped connection by itself.
    return launch(false, "<start_outside>");
}

void remote_playback_client::log_range(const char* op, const std::string& start_time, const std::string& end_time) const
{
    const base_client_wrapper* w = wrapper();
    log(net_log_info, "%s, playback_ch_%d, stream:%s, time:%s %s --- %s %s, speed:%s", op, w->session.channel,
        w->stream_mode.c_str(), w->start_date.c_str(), start_time.c_str(), w->end_date.c_str(), end_time.c_str(),
        speed_name(w->speed_control));
}

void remote_playback_client::log_start(const char* op) const
{
    const base_client_wrapper* w = wrapper();
    log_range(op, w->start_time, w->end_time);
}

int remote_playback_client::packer_json_head(Json::Value& head)
{
    head["msg_type"] = 2;
    return 0;
}

int remote_playback_client::packer_json_body(Json::Value& body)
{
    base_client_wrapper* w = wrapper();
    // prepare_resume has already made the check decision at the first packing, so clearing the
    // time afterwards does not undo it. remember_frame sets it again from later frames.
    if (w->last_key_frame_time != 0) {
        // Go on from the last key frame delivered.
        const record_date_time from = record_time_of(w->last_key_frame_time);
        w->start_date = from.date;
        w->start_time = from.time;
    }
    w->last_key_frame_time = 0;
    body["channel"] = w->session.channel;
    body["stream_mode"] = w->stream_mode;
    // A negative speed plays backwards, so the window runs from midnight up to the start time. For
    // example, a start of 10:15:00 sends start_time 00:00:00 and end_time 10:15:00, with end_date
    // unchanged.
    const bool reverse = w->speed_control < 0;
    const std::string start_time = reverse ? "00:00:00" : w->start_time;
    const std::string end_time = reverse ? w->start_time : w->end_time;
    body["start_date"] = w->start_date;
    body["start_time"] = start_time;
    body["end_date"] = w->end_date;
    body["end_time"] = end_time;
    body["need_frame_num"] = w->request_frame_count;
    body["play_speed"] = w->speed_control;
    body["record_type"] = Json::UInt(w->record_type);
    log_range("<packer_json_body>", start_time, end_time);
    return 0;
}

void remote_playback_client::prepare_resume() { prepare_record_resume(); }

bool remote_playback_client::resume_accepts(const __WJ_FRAME_S__& frame)
{
    const base_client_wrapper* w = wrapper();
    if (w->last_frame_no == 0 || w->last_frame_time == 0)
        return true;
    if (frame.FrameType != WJ_FRAME_I && frame.FrameType != WJ_FRAME_V)
        return false;
    return w->speed_control >= 0 ? frame.Time > w->last_frame_time : frame.Time < w->last_frame_time;
}

void remote_playback_client::on_first_frame(const __WJ_FRAME_S__& frame)
{
    base_client_wrapper* w = wrapper();
    int which = -1;
    // Index 0 is taken before index 1, and a flag is cleared once used, so each set flag yields at
    // most one control frame.
    if (w->leading_control_frame[0])
        which = 0;
    else if (w->leading_control_frame[1])
        which = 1;
    if (which < 0)
        return;
    w->leading_control_frame[which] = 0;
    __WJ_FRAME_S__ control;
    std::memset(&control, 0, sizeof(control));
    std::memcpy(control.FrameMagic, frame.FrameMagic, sizeof(control.FrameMagic));
    control.FrameType = frame.FrameType;
    control.EncodeType = frame.EncodeType;
    control.Channel = frame.Channel;
    // The control frame is a zeroed head that keeps the frame's identifying fields, with FrameNo
    // naming the flag used (0 or 1). It is delivered with length 0.
    control.Flags = static_cast<std::uint8_t>(frame.Flags & 0x81);
    control.FrameNo = static_cast<std::uint32_t>(which);
    deliver(reinterpret_cast<const char*>(&control), 0);
}

}  // namespace wj
