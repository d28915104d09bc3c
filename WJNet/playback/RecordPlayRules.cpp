#include "RecordPlayRules.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <json/value.h>
#include <json/writer.h>

#include "MsgHeadWrap.h"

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
    if (index <= 9)
        return static_cast<int>(index);
    if (is_reverse(index))
        return -static_cast<int>(index - 19);
    return 0;
}

namespace {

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

const char* stream_name(unsigned type)
{
    switch (type) {
    case 0: return "main stream";
    case 2: return "mobile stream";
    default: return "sub stream";
    }
}

std::string write_json(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, v);
}

void common_members(Json::Value& v, const inner_start& s)
{
    v["id"] = s.id;
    v["key"] = s.key;
    v["ip"] = s.ip;
    v["media port"] = s.media_port;
}

void tail_members(Json::Value& v, const inner_start& s)
{
    v["session_index"] = s.session_index;
    v["login_type_wj_p2p"] = s.login_type_p2p ? 1 : 0;
    v["log_dev"] = s.log_dev;
}

}  // namespace

std::vector<uint8_t> open_body(uint32_t session_id, const WJNetRecordPlayParamEx& param, const DateTime& begin)
{
    std::vector<uint8_t> b(kOpenBodyLength, 0);
    wjmsg::put_u32(&b[0], session_id);
    wjmsg::put_u32(&b[4], param.channel);
    wjmsg::put_u32(&b[8], param.record_type);
    DateTime from = begin;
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

DateTime utc_date_time(uint64_t microseconds)
{
    const time_t seconds = static_cast<time_t>(microseconds / 1000000u);
    tm t{};
    DateTime d{};
    if (!gmtime_r(&seconds, &t))
        return d;
    d.year = static_cast<unsigned short>(t.tm_year + 1900);
    d.month = static_cast<unsigned char>(t.tm_mon + 1);
    d.day = static_cast<unsigned char>(t.tm_mday);
    d.hour = static_cast<unsigned char>(t.tm_hour);
    d.minute = static_cast<unsigned char>(t.tm_min);
    d.second = static_cast<unsigned char>(t.tm_sec);
    d.reserved = 0;
    return d;
}

std::string date_text(const DateTime& t)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string time_text(uint64_t microseconds) { return date_text(utc_date_time(microseconds + 500000u)); }

unsigned refusal_status(uint16_t device_status, bool& final)
{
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
    if (state.seek_pending) {
        state.flowing = true;
        state.count = 2;
    }
    if (state.count > 1)
        return timeout_action::end_stream;
    if (state.flowing) {
        ++state.count;
        return timeout_action::request_more;
    }
    return timeout_action::heartbeat;
}

void control_frame(const uint8_t* received_head, uint32_t number, uint8_t out[40])
{
    std::memset(out, 0, 40);
    std::memcpy(out, received_head, 7);  // magic, type, codec, channel
    out[7] = static_cast<uint8_t>(received_head[7] & 0x81u);
    wjmsg::put_u32(out + 8, number);
}

std::string start_json(const inner_start& s, const WJNetRecordPlayParamEx& param)
{
    Json::Value v(Json::objectValue);
    common_members(v, s);
    v["version"] = s.version_v0 ? "v0" : "v1";
    v["channel"] = param.channel;
    v["stream type"] = stream_name(param.stream_type);
    v["record type"] = param.record_type;
    v["begin time"] = date_text(param.begin);
    v["end time"] = date_text(param.end);
    v["speed control"] = speed_control(param.control_index);
    v["request frame count"] = 200;
    tail_members(v, s);
    return write_json(v);
}

std::string update_json(const inner_start& s)
{
    Json::Value v(Json::objectValue);
    common_members(v, s);
    tail_members(v, s);
    return write_json(v);
}

}  // namespace playback
}  // namespace wj
