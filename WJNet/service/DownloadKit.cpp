#include "service/DownloadKit.h"

#include "AssemblePack.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/stream/record_time.h"
#include "WJSyncSocketWrapper.h"

namespace wjdl {

namespace {
constexpr uint8_t kEndOfFile = 3;
}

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

frame_source::frame_source() : m_pack(std::make_unique<PackBuf>()) {}
frame_source::~frame_source() = default;

void frame_source::reset()
{
    m_frame.new_frame = true;
    m_frame.wait_key_frame = false;
}

frame_source::kind frame_source::next(WJSyncSocketWrapper& s, bool whole_frame, bool frame_check, recv_fail& why)
{
    for (;;) {
        if (whole_frame) {
            MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
            uint32_t encrypted = 0;
            if (!s.RecvFrameV1(m_frame, &inner, encrypted, &why))
                return failed;
            if (inner.main_cmd == kEndOfFile)
                return end_of_file;
            if (inner.main_cmd != 0)
                continue;
            m_data = m_frame.frame();
            m_length = m_frame.frame_length;
            m_encrypted = encrypted != 0;
            // A frame must be what its head says.
            if (frame_check && (m_length < wjmsg::kFrameHeadLength ||
                                wjmsg::frame_payload_size(m_data) + uint64_t{wjmsg::kFrameHeadLength} != m_length))
                continue;
            return frame;
        }
        if (!s.RecvPack(*m_pack, &why))
            return failed;
        if (m_pack->head().type == kEndOfFile) {
            reset();
            return end_of_file;
        }
        if (AssemblePack(m_frame, *m_pack, frame_check)) {
            m_data = m_frame.data;
            m_length = m_frame.frame_length;
            m_encrypted = false;
            return frame;
        }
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
