#include "service/DownloadKit.h"

#include "HttpAPI/Net/src/stream/record_time.h"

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

char frame_type(const uint8_t* frame) { return static_cast<char>(frame[4]); }

uint64_t frame_time(const uint8_t* frame)
{
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i)
        t = (t << 8) | frame[16 + i];
    return t;
}

DateTime resume_time(uint64_t key_time_us)
{
    return wj::utc_date_time(key_time_us, wj::whole_second::cut, -1);
}

}  // namespace wjdl
