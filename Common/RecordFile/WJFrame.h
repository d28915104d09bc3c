#pragma once
// The private media frame: a 40-byte head followed directly by its payload.
// Devices send it, record files store it, the play engine takes it as input.
// Every multi-byte field is little-endian (the host order of every platform
// this code builds for).
#include <cstddef>
#include <cstdint>
#include <cstring>

#define WJ_FRAME_MAGIC "WJFm"
#define WJ_FRAME_HEAD_LEN 40

// FrameType
enum : uint8_t {
    WJ_FRAME_I = 'I',  // key frame
    WJ_FRAME_P = 'P',  // predicted frame
    WJ_FRAME_V = 'V',  // play may start here once the last 'I' before it is decoded
    WJ_FRAME_A = 'A',  // audio
};

// Flags
enum : uint8_t {
    WJ_FLAG_DECODE_ONLY = 0x01,  // decode, do not show
};

// VideoFlags
enum : uint16_t {
    WJ_VIDEO_FLAG_FISHEYE = 0x2000,
};

// Video codes of EncodeType.
enum : uint8_t {
    WJ_VCODEC_H264_1 = 1,
    WJ_VCODEC_H264 = 2,
    WJ_VCODEC_MJPEG_4 = 4,
    WJ_VCODEC_MJPEG = 5,
    WJ_VCODEC_H265_7 = 7,
    WJ_VCODEC_H265 = 8,
    WJ_VCODEC_H264_9 = 9,   // counts as 2 for codec-change decisions
    WJ_VCODEC_H265_10 = 10, // counts as 8 for codec-change decisions
};

// Audio codes of EncodeType.
enum : uint8_t {
    WJ_ACODEC_G711A = 1,
    WJ_ACODEC_G711U = 2,
    WJ_ACODEC_G726_16_MP4 = 4,  // G.726 codes as the MP4 writer reads them
    WJ_ACODEC_G726_24_MP4 = 5,
    WJ_ACODEC_G726_32_MP4 = 6,
    WJ_ACODEC_G726_40_MP4 = 7,
    WJ_ACODEC_AAC = 10,         // ADTS frames, carried and stored only
    WJ_ACODEC_G726_16 = 36,
    WJ_ACODEC_G726_24 = 37,
    WJ_ACODEC_G726_32 = 38,
    WJ_ACODEC_G726_40 = 39,
};

struct __WJ_VIDEO_HEAD_S__ {
    uint16_t Width;
    uint16_t Height;
    uint8_t FrameRate;
    uint8_t Reserved;
    uint16_t VideoFlags;
};

struct __WJ_AUDIO_HEAD_S__ {
    uint32_t SampleRate;
    uint8_t Channels;
    uint8_t BitsPerSample;
    uint16_t PackLen;  // bytes of one pack, its 4-byte pack head included
};

struct __WJ_FRAME_S__ {
    char FrameMagic[4];
    uint8_t FrameType;
    uint8_t EncodeType;
    uint8_t Channel;
    uint8_t Flags;
    uint32_t FrameNo;
    uint32_t FrameSize;  // payload bytes after the head; 0 makes a control frame
    uint64_t Time;       // absolute time, microseconds since 1970 UTC
    uint64_t Pts;        // presentation time, microseconds on the source clock
    union {
        __WJ_VIDEO_HEAD_S__ VideoHead;
        __WJ_AUDIO_HEAD_S__ AudioHead;
    };
};

// The network library calls the same head by this name.
typedef __WJ_FRAME_S__ WJFrameHead;

static_assert(sizeof(__WJ_VIDEO_HEAD_S__) == 8, "video head");
static_assert(sizeof(__WJ_AUDIO_HEAD_S__) == 8, "audio head");
static_assert(sizeof(__WJ_FRAME_S__) == WJ_FRAME_HEAD_LEN, "frame head");
static_assert(offsetof(__WJ_FRAME_S__, FrameMagic) == 0, "FrameMagic");
static_assert(offsetof(__WJ_FRAME_S__, FrameType) == 4, "FrameType");
static_assert(offsetof(__WJ_FRAME_S__, EncodeType) == 5, "EncodeType");
static_assert(offsetof(__WJ_FRAME_S__, Channel) == 6, "Channel");
static_assert(offsetof(__WJ_FRAME_S__, Flags) == 7, "Flags");
static_assert(offsetof(__WJ_FRAME_S__, FrameNo) == 8, "FrameNo");
static_assert(offsetof(__WJ_FRAME_S__, FrameSize) == 12, "FrameSize");
static_assert(offsetof(__WJ_FRAME_S__, Time) == 16, "Time");
static_assert(offsetof(__WJ_FRAME_S__, Pts) == 24, "Pts");
static_assert(offsetof(__WJ_FRAME_S__, VideoHead) == 32, "VideoHead");
static_assert(offsetof(__WJ_FRAME_S__, AudioHead) == 32, "AudioHead");
static_assert(offsetof(__WJ_FRAME_S__, VideoHead.Width) == 32, "Width");
static_assert(offsetof(__WJ_FRAME_S__, VideoHead.Height) == 34, "Height");
static_assert(offsetof(__WJ_FRAME_S__, VideoHead.FrameRate) == 36, "FrameRate");
static_assert(offsetof(__WJ_FRAME_S__, VideoHead.Reserved) == 37, "Reserved");
static_assert(offsetof(__WJ_FRAME_S__, VideoHead.VideoFlags) == 38, "VideoFlags");
static_assert(offsetof(__WJ_FRAME_S__, AudioHead.SampleRate) == 32, "SampleRate");
static_assert(offsetof(__WJ_FRAME_S__, AudioHead.Channels) == 36, "Channels");
static_assert(offsetof(__WJ_FRAME_S__, AudioHead.BitsPerSample) == 37, "BitsPerSample");
static_assert(offsetof(__WJ_FRAME_S__, AudioHead.PackLen) == 38, "PackLen");

// Control frames: no media, only FrameNo counts.
enum : uint32_t {
    WJ_CTRL_RESET_AND_DROP_BEFORE = 0,  // reset group timing, drop frames before the played time
    WJ_CTRL_RESET_GROUP_TIMING = 1,     // reset group timing only
};

// Audio pack head: u16 0x0100, u16 (data bytes / 2).
#define WJ_AUDIO_PACK_HEAD_LEN 4
#define WJ_AUDIO_PACK_HEAD_TAG 0x0100

inline uint8_t* wj_frame_payload(__WJ_FRAME_S__* f) { return reinterpret_cast<uint8_t*>(f) + WJ_FRAME_HEAD_LEN; }
inline const uint8_t* wj_frame_payload(const __WJ_FRAME_S__* f) { return reinterpret_cast<const uint8_t*>(f) + WJ_FRAME_HEAD_LEN; }

inline bool wj_frame_has_magic(const void* buf)
{
    return buf && std::memcmp(buf, WJ_FRAME_MAGIC, 4) == 0;
}

inline void wj_frame_set_magic(__WJ_FRAME_S__* f) { std::memcpy(f->FrameMagic, WJ_FRAME_MAGIC, 4); }

inline bool wj_frame_is_video(uint8_t type)
{
    return type == WJ_FRAME_I || type == WJ_FRAME_P || type == WJ_FRAME_V;
}

// A frame handed over with length 0 or with FrameSize 0 carries no media.
inline bool wj_frame_is_control(const __WJ_FRAME_S__* f, long long len)
{
    return len == 0 || f->FrameSize == 0;
}

// The six video codes whose payloads carry Annex-B start codes (mask 0x3C3 of code - 1).
inline bool wj_is_annexb_codec(uint8_t code)
{
    return code >= 1 && code <= 10 && ((0x3C3u >> (code - 1)) & 1u);
}

inline bool wj_is_h264_codec(uint8_t code) { return code == 1 || code == 2 || code == 9; }
inline bool wj_is_h265_codec(uint8_t code) { return code == 7 || code == 8 || code == 10; }
inline bool wj_is_mjpeg_codec(uint8_t code) { return code == 4 || code == 5; }

// The codec an AVI stream or an MP4 sample description names for pictures of
// a video code: H.265, Motion-JPEG, or H.264 for every other code.
enum WJDescribedCodec : int { WJ_DESCRIBED_H264 = 0, WJ_DESCRIBED_H265 = 1, WJ_DESCRIBED_MJPEG = 2 };
inline int wj_described_codec(uint8_t code)
{
    return wj_is_h265_codec(code) ? WJ_DESCRIBED_H265 : wj_is_mjpeg_codec(code) ? WJ_DESCRIBED_MJPEG : WJ_DESCRIBED_H264;
}

// Whether the first pack of an audio payload begins with a pack head:
// u16 0x0100 followed by u16 PackLen / 2 - 2.
inline bool wj_audio_has_pack_heads(const uint8_t* payload, uint32_t payload_len, uint16_t pack_len)
{
    if (payload_len < WJ_AUDIO_PACK_HEAD_LEN || pack_len < WJ_AUDIO_PACK_HEAD_LEN)
        return false;
    uint16_t tag, half;
    std::memcpy(&tag, payload, 2);
    std::memcpy(&half, payload + 2, 2);
    return tag == WJ_AUDIO_PACK_HEAD_TAG && half == pack_len / 2 - 2;
}

// Writes the 4-byte head of a pack of pack_len bytes.
inline void wj_audio_write_pack_head(uint8_t* dst, uint16_t pack_len)
{
    uint16_t tag = WJ_AUDIO_PACK_HEAD_TAG;
    uint16_t half = static_cast<uint16_t>((pack_len - WJ_AUDIO_PACK_HEAD_LEN) / 2);
    std::memcpy(dst, &tag, 2);
    std::memcpy(dst + 2, &half, 2);
}
