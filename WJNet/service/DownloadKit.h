#pragma once
// What the two download services share: their status codes and names, the
// device's refusals, the frames of a download socket (packets assembled,
// or envelopes) and the resume time.
//
// Threads: none of its own; a frame_source belongs to its service's task.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "SyncSocket.h"
#include "WJNet.h"

class WJSyncSocketWrapper;

namespace wjdl {

enum : unsigned {
    kClosed = 290,
    kFileOk = 291,
    kNoFile = 292,
    kFail = 293,
    kStoreFail = 294,
    kPercent = 295,
};
constexpr uint16_t kCmdDownload = 131;
constexpr uint16_t kCmdDownloadPicture = 406;

// The name written into a status log line.
const char* status_name(unsigned code);
// The code of a device refusal that ends a download (50, 407, 68, 322, 325,
// 360), else 0.
unsigned refusal_code(uint16_t status);

// Frames of a download socket.
class frame_source {
public:
    enum kind { frame, end_of_file, failed };
    frame_source();
    ~frame_source();
    // The next frame (or, with frame_check off, block) or end mark; a
    // failure tells why.
    kind next(WJSyncSocketWrapper& s, bool whole_frame, bool frame_check, recv_fail& why);
    const uint8_t* data() const { return m_data; }
    uint32_t length() const { return m_length; }
    bool encrypted() const { return m_encrypted; }
    // Drops a frame under assembly.
    void reset();

private:
    FrameBuf m_frame;
    std::unique_ptr<PackBuf> m_pack;
    const uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
    bool m_encrypted = false;
};

char frame_type(const uint8_t* frame);
uint64_t frame_time(const uint8_t* frame);
inline bool key_frame(char type) { return type == 'I' || type == 'V'; }

// The date of whole seconds key_time_us / 10^6 minus one second, UTC.
DateTime resume_time(uint64_t key_time_us);

}  // namespace wjdl
