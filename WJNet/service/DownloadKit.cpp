/*
 * Turns device answers and stream steps into the download services' status codes, and reads a
 * frame head's type and time. attempt_result folds an attempt's steps in order: a refused step
 * stores the device's status, and the later open_failed step chooses between refused and failed
 * from it.
 */
#include "service/DownloadKit.h"

#include "HttpAPI/Net/src/stream/record_time.h"
#include "WJTiming.h"

namespace wjdl {

const char* status_name(unsigned code)
{
    switch (code) {
    case kClosed:
        return "WJNetMsgDownloadRecordClosed";
    case kFileOk:
        return "WJNetMsgDownloadRecordOK";
    case kNoFile:
        return "WJNetMsgDownloadRecordNoFile";
    case kFail:
        return "WJNetMsgDownloadRecordFail";
    case kStoreFail:
        return "WJNetMsgDownloadRecordStoreFail";
    case kPercent:
        return "WJNetMsgDownloadRecordPercent";
    // Codes 306 to 311 are the values refusal_code returns, so each refusal is logged by name.
    case 306:
        return "WJNetMsgRecordPlayDevicePlayback";
    case 307:
        return "WJNetMsgRecordPlayHDDFormat";
    case 308:
        return "WJNetMsgNoBandWidth";
    case 310:
        return "WJNetMsgNoPlaybackAuth";
    case 311:
        return "WJNetMsgIsModifyHdd";
    default:
        return "unknown";
    }
}

unsigned refusal_code(uint16_t status)
{
    switch (status) {
    case 50:
    case 407:
        return 310;
    case 68:
        return 308;
    case 322:
        return 306;
    case 325:
        return 307;
    case 360:
        return 311;
    default:
        return 0;
    }
}

wj::link::stream_open stream_open_of(const void* owner, unsigned channel, uint16_t command)
{
    wj::link::stream_open open;
    open.name = "download";
    open.owner = owner;
    open.channel = channel;
    open.command = command;
    // The values are loaded from wj_timing each time the lambda runs, not when this open is built.
    open.timing = [] {
        wj::service::connect_timing t;
        t.send_ms = wj_timing().download_send_ms.load();
        t.recv_ms = wj_timing().download_recv_ms.load();
        t.connect_ms = wj_timing().service_connect_ms.load();
        t.receive_buffer = 1048576;
        return t;
    };
    return open;
}

void attempt_result::step(wj::link::stream_step s, const wj::link::step_info& info)
{
    using wj::link::stream_step;
    switch (s) {
    case stream_step::refused:
        refusal = info.status;
        break;
    case stream_step::open_failed:
        // Refused only when an earlier refused step left a mapped status: 68 gives 308, so
        // refused; 0 or an unmapped status gives failed.
        what = refusal_code(refusal) ? refused : failed;
        break;
    case stream_step::key_failed:
    case stream_step::start_failed:
        what = failed;
        break;
    case stream_step::opened:
        what = opened;
        break;
    case stream_step::ended:
        // After opened, the result stays opened and end keeps its value.
        if (what != opened) {
            what = inner_ended;
            end = info.end;
        }
        break;
    case stream_step::opening:
        break;
    }
}

char frame_type(const uint8_t* frame) { return static_cast<char>(frame[4]); }

uint64_t frame_time(const uint8_t* frame)
{
    uint64_t t = 0;
    // Bytes 16 to 23, least significant first: byte 16 = 1 and the rest 0 give 1.
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | frame[16 + i];
    return t;
}

bool entry_gate::passes(char type)
{
    if (open)
        return true;
    if (key_frame(type)) {
        open = true;
        return true;
    }
    if (type == 'A')
        return !passing;
    passing = true;
    return false;
}

DateTime resume_time(uint64_t key_time_us)
{
    return wj::utc_date_time(key_time_us, wj::whole_second::cut, -1);
}

}  // namespace wjdl
