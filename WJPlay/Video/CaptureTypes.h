#pragma once
// Snapshot requests handed from a play instance to its render.
#include <cstdint>

#include "sl_event.h"

// A snapshot waiting for the next picture drawn (CapturePictureEx). The
// caller owns the record and its event; the render step sets `result` (0 when
// the picture was saved) and then the event, and touches it no more.
struct _CAPTURE_PICTURE_INFO_ {
    char path[256];
    sl_event* done;
    int result;
};

// How one snapshot is delivered.
struct _CAPTURE_CALLBACK_PARAM_ {
    int mode;        // 1 buffer callback, 2 picture callback, 3 file
    void* target;    // the callback (modes 1, 2) or the UTF-8 path (mode 3)
    void* user;
    int format;      // 0 BMP, 1 PNG, 2 JPEG 2000 (PNG in memory), 3 RGB24, 4 YUV 4:2:0
    uint64_t value;  // third callback argument of mode 2
};
