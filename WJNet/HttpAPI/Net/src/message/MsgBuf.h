#pragma once
// Receive buffers of the message socket.
//
// MsgBuf: one received message. The extension goes to the start of the
// body area; the body follows it there when both fit, else it goes to an
// external body allocated (zero-filled) by the receiving socket. The whole
// buffer is cleared before every receive: its owner frees an external body
// (free_external) after using the reply and before the next receive.
//
// PackBuf: one media packet: head, extension, payload of at most 8192 bytes.
//
// FrameBuf: one media frame envelope body; the frame (40-byte head and
// payload) lies at frame_offset, frame_length bytes long. Grown to exactly
// the body length when too small (contents not kept); freed with the buffer.
// It also keeps the state of the frame assembly from stream packets
// (AssemblePack, which reads and writes nothing else of it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"

struct MsgBuf {
    static constexpr std::size_t kBodyArea = 102400;

    MsgHeadWrap head{MsgHeadWrap::zero_t{}};
    uint8_t body_area[kBodyArea];
    uint8_t* external_body;
    uint32_t external_body_size;

    MsgBuf() { clear(); }
    MsgBuf(const MsgBuf&) = delete;
    MsgBuf& operator=(const MsgBuf&) = delete;

    // Forgets everything, an external body included (its owner frees it first).
    void clear()
    {
        head = MsgHeadWrap{MsgHeadWrap::zero_t{}};
        std::memset(body_area, 0, sizeof(body_area));
        external_body = nullptr;
        external_body_size = 0;
    }
    void free_external()
    {
        std::free(external_body);
        external_body = nullptr;
        external_body_size = 0;
    }
    const uint8_t* extension() const { return body_area; }
    // The body: in the external body when there is one, else behind the extension.
    uint8_t* body() { return external_body ? external_body : body_area + head.extension_length(); }
    const uint8_t* body() const { return external_body ? external_body : body_area + head.extension_length(); }
};

struct PackBuf {
    uint8_t raw[wjmsg::kMaxPackDatagram];

    wjmsg::MediaPackHead head() const { return wjmsg::MediaPackHead::load(raw); }
    const uint8_t* extension() const { return raw + wjmsg::kPackHeadLength; }
    const uint8_t* payload() const { return raw + wjmsg::kPackHeadLength + head().extension_length(); }
};

struct FrameBuf {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t frame_length = 0;
    uint32_t frame_offset = 0;

    // Frame assembly from stream packets (see AssemblePack.h).
    bool new_frame = true;        // the next packet starts a frame
    bool wait_key_frame = false;  // frames are dropped until an 'I' or 'V' frame
    uint32_t frame_id = 0;        // of the frame under assembly
    uint32_t key_frame_no = 0;    // frame number of the last key frame accepted after a wait
    uint16_t pack_count = 0;      // packets of the frame under assembly
    uint16_t packs_missing = 0;
    std::vector<uint64_t> packs_arrived;  // one bit per packet of the frame under assembly
    uint32_t pack_unit = 0;       // payload unit of the frame under assembly
    uint32_t bytes_received = 0;

    FrameBuf() = default;
    ~FrameBuf() { std::free(data); }
    FrameBuf(const FrameBuf&) = delete;
    FrameBuf& operator=(const FrameBuf&) = delete;

    const uint8_t* frame() const { return data + frame_offset; }
    // Room for n bytes; false when the allocation fails (nothing kept then).
    bool reserve(uint32_t n)
    {
        if (capacity >= n && data)
            return true;
        std::free(data);
        data = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        capacity = data ? n : 0;
        return data != nullptr;
    }
};
