#pragma once
// What the two download services share: their status codes and names, the
// device's refusals, the frame head fields they read and the resume time.
//
// Threads: none of its own.
#include <cstdint>

#include "WJNet.h"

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

char frame_type(const uint8_t* frame);
uint64_t frame_time(const uint8_t* frame);
inline bool key_frame(char type) { return type == 'I' || type == 'V'; }

// The date of whole seconds key_time_us / 10^6 minus one second, UTC.
DateTime resume_time(uint64_t key_time_us);

}  // namespace wjdl
