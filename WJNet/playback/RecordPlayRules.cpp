/*
 * Implements the playback rules as stateless functions: the status and play-mode names, the speed
 * value, the open and range message bodies, the refusal map, the receive time-out rule, the
 * leading control frame and the start JSON. None of them keeps state between calls, so the
 * playback class can call them from any of its threads.
 */
#include "playback/RecordPlayRules.h"

#include <cstdio>
#include <cstring>

#include <json/value.h>

#include "HttpAPI/InnerSessionJson.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "HttpAPI/Net/src/stream/record_time.h"

namespace wj {
namespace playback {

const char* status_name(unsigned code)
{
    switch (code) {
    case kClosed: return "WJNetMsgRecordPlayClosed";
    case kNoData: return "WJNetMsgRecordPlayNoData";
    case kWaitLogin: return "WJNetMsgRecordPlayWaitLogin";
    case kOpenStream: return "WJNetMsgRecordPlayOpenStream";
    case kOpenSuccess: return "WJNetMsgRecordPlayOpenStreamSuccess";
    case kOpenFail: return "WJNetMsgRecordPlayOpenStreamFail";
    case kDevicePlayback: return "WJNetMsgRecordPlayDevicePlayback";
    case kHddFormat: return "WJNetMsgRecordPlayHDDFormat";
    case kNoBandwidth: return "WJNetMsgNoBandWidth";
    case kRecordEnd: return "WJNetMsgRecordPlayIFrameEnd";
    case kNoAuth: return "WJNetMsgNoPlaybackAuth";
    case kModifyHdd: return "WJNetMsgIsModifyHdd";
    case kActivateFail: return "WJMetMsgPreviewActivateFaile";
    case kFrameArrived: return "WJNetMsgRecordPlayNetworkFrameArrive";
    case kOverMaxPlayback: return "WJNetMsgOverMaxPlaybackNum";
    default: return "";
    }
}

std::string control_name(unsigned index)
{
    if (index == 0)
        return "normal";
    if (index == 1)
        return "I continuous";
    if (index <= 9)
        return "I skip " + std::to_string(index - 1);
    if (index <= 19)
        return "empty";
    if (index == 20)
        return "reverse I continuous";
    if (index <= 26)
        return "reverse I skip " + std::to_string(index - 20);
    return "err msg";
}

int speed_control(unsigned index)
{
    // Forward indices pass through unchanged; reverse 20 gives -1 and 26 gives -7; 10 to 19 and
    // anything above 26 give 0.
    if (index <= 9)
        return static_cast<int>(index);
    if (is_reverse(index))
        return -static_cast<int>(index - 19);
    return 0;
}

namespace {

// Writes the 8-byte date: the year through put_u16 in bytes 0 and 1, then month, day, hour,
// minute, second and reserved, one byte each.
void put_date(uint8_t* p, const DateTime& t)
{
    wjmsg::put_u16(p, t.year);
    p[2] = t.month;
    p[3] = t.day;
    p[4] = t.hour;
    p[5] = t.minute;
    p[6] = t.second;
    p[7] = t.reserved;
}

}  // namespace

std::vector<uint8_t> open_body(uint32_t session_id, const WJNetRecordPlayParamEx& param, const DateTime& begin)
{
    // The body starts all zero, so bytes 29 to 63, which are never written, are sent as 0.
    std::vector<uint8_t> b(kOpenBodyLength, 0);
    wjmsg::put_u32(&b[0], session_id);
    wjmsg::put_u32(&b[4], param.channel);
    wjmsg::put_u32(&b[8], param.record_type);
    DateTime from = begin;
    // Reverse play opens from midnight of the begin's day.
    if (is_reverse(param.control_index))
        from.hour = from.minute = from.second = 0;
    put_date(&b[12], from);
    put_date(&b[20], param.end);
    b[28] = param.stream_type;
    wjmsg::put_u32(&b[64], param.request_word);
    return b;
}

std::vector<uint8_t> range_body(const DateTime& begin, const DateTime& end)
{
    std::vector<uint8_t> b(kRangeLength);
    put_date(&b[0], begin);
    put_date(&b[8], end);
    return b;
}

unsigned refusal_status(uint16_t device_status, bool& final)
{
    // The result is final by default; only 69 and unmapped statuses clear it, which lets another
    // attempt follow.
    final = true;
    switch (device_status) {
    case 50:
    case 407: return kNoAuth;
    case 68: return kNoBandwidth;
    case 69: final = false; return kOverMaxPlayback;
    case 322: return kDevicePlayback;
    case 325: return kHddFormat;
    case 360: return kModifyHdd;
    case 409: return kActivateFail;
    default: final = false; return 0;
    }
}

timeout_action on_receive_timeout(timeout_state& state)
{
    // A pending seek forces the count to 2, so the stream ends whether or not frames were flowing.
    if (state.seek_pending) {
        state.flowing = true;
        state.count = 2;
    }
    // Example: count 1 and flowing gives request_more with the count raised to 2; the next
    // time-out ends the stream.
    if (state.count > 1)
        return timeout_action::end_stream;
    if (state.flowing) {
        ++state.count;
        return timeout_action::request_more;
    }
    // When not flowing, the count stays as it is and only a heartbeat is sent.
    return timeout_action::heartbeat;
}

void control_frame(const uint8_t* received_head, uint32_t number, uint8_t out[40])
{
    std::memset(out, 0, 40);
    std::memcpy(out, received_head, 7);  // magic, type, codec, channel
    // Of the flags byte, only bits 0 and 7 (mask 0x81) are kept.
    out[7] = static_cast<uint8_t>(received_head[7] & 0x81u);
    wjmsg::put_u32(out + 8, number);
}

std::string start_json(Json::Value session, const WJNetRecordPlayParamEx& param)
{
    session["channel"] = param.channel;
    session["stream type"] = InnerSessionJson::stream_type(param.stream_type, false);
    session["record type"] = param.record_type;
    session["begin time"] = date_text(param.begin);
    session["end time"] = date_text(param.end);
    session["speed control"] = speed_control(param.control_index);
    // The frame count asked for is fixed at 200, whatever the parameters.
    session["request frame count"] = 200;
    return InnerSessionJson::text(session, false);
}

}  // namespace playback
}  // namespace wj
