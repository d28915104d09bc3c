#pragma once
// One subscription to a live preview: a full copy of the caller's block
// and the subscriber's own delivery state. The preview handle is the
// address of the copy, which is the first member, so the record is reached
// from the handle.
//
// Threads: the flags are read and changed only under the owning
// DevPreview's subscriber lock.
#include <type_traits>

#include "WJNet.h"

class DevPreview;

struct PreviewSubscriber {
    WJNetPreviewParamV1 param;  // first member: its address is the handle
    bool wait_key_frame = true; // frames are skipped until the first 'I' frame
    bool late_joiner = false;   // joined a running stream: gets 202 and 209 with its first frame
    DevPreview* owner = nullptr;

    void* handle() { return &param; }
    static PreviewSubscriber* from_handle(void* handle) { return static_cast<PreviewSubscriber*>(handle); }
};

static_assert(std::is_standard_layout<PreviewSubscriber>::value, "the handle is the record's address");
