#pragma once
// What the two download services share: their status codes and names, the
// device's refusals, their stream's open and what an attempt came to, the
// frame head fields they read and the resume time.
//
// Threads: none of its own.
#include <cstdint>

#include "WJNet.h"
#include "link/DeviceLink.h"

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

// The open of a download's stream: its name, owner, channel and request
// command, the download socket's timing (send and receive time-outs, the
// services' connect time-out, a 1 MiB receive buffer).
wj::link::stream_open stream_open_of(const void* owner, unsigned channel, uint16_t command);

// What an attempt of a download's stream came to, from its steps.
struct attempt_result {
    enum kind {
        none,
        failed,       // no stream: no connection, no answer, an answer not 0 and no refusal, no key or client
        refused,      // the device refused with a code that ends the download (refusal_code)
        opened,       // the device accepted: frames came on the message path
        inner_ended,  // the inner client ran (end tells how it ended)
    };
    kind what = none;
    uint16_t refusal = 0;  // the device's answer, when it refused
    wj::link::stream_end end = wj::link::stream_end::none;

    void clear() { *this = attempt_result{}; }
    void step(wj::link::stream_step step, const wj::link::step_info& info);
};

char frame_type(const uint8_t* frame);
uint64_t frame_time(const uint8_t* frame);
inline bool key_frame(char type) { return type == 'I' || type == 'V'; }

// Where an entry's file begins once armed (a connection starts with nothing
// of the entry): its pictures at the first key picture. Sound that comes
// before any picture begins it at once (so an entry without pictures
// begins at its first frame); sound that comes after a picture passed over
// is passed over with it, until the key picture. What is passed over stays
// out for good.
struct entry_gate {
    bool open = true;      // every frame goes in
    bool passing = false;  // a picture was passed over
    void arm() { *this = entry_gate{false, false}; }
    // Whether the frame (its type) goes in.
    bool passes(char type);
};

// The date of whole seconds key_time_us / 10^6 minus one second, UTC.
DateTime resume_time(uint64_t key_time_us);

}  // namespace wjdl
