#ifndef WJPLAY_H
#define WJPLAY_H
// The play library: play instances that read, decode, pace and draw private
// media frames from record files or from the network.
//
// Results are int codes: 0 success, -1 failure, a few specific negative
// values. Times are microseconds since 1970 (UTC) unless said otherwise.
#include <stdint.h>

#include "BackupInfo.h"
#include "WJFrame.h"
#include "WJPicture.h"

#ifdef __cplusplus
extern "C" {
#endif

// ----------------------------------------------------------------- callbacks

// Messages of a play instance: 1 more network data wanted, 11 end of the
// input, 21 resources ran short, 31 record file not created, 32 frame not
// recorded, 33 from a synchronous group, 34 / 35 fisheye pictures begin / end.
typedef void (*WJPlayMessageCallback)(unsigned code, void* user);
typedef void (*WJPlayDrawCallback)(void* context, unsigned width, unsigned height, void* user, unsigned x,
                                   unsigned y);
typedef int (*WJPlayTalkDataCallback)(int length, const char* frame, void* user);
typedef void (*WJPlayCaptureBufCallback)(unsigned char* data, unsigned length, int format, void* user);
typedef void (*WJPlayCapturePictureCallback)(void* data, int length, unsigned long long time, void* user);
typedef int (*WJPlayConvertProgressCallback)(int percent, void* user);
typedef int (*WJPlayRenderBeforeCallback)(void* picture, void* user);
typedef void (*WJPlaySdkwrapperDrawCallback)(void* context, void* user);
typedef void (*WJPlayAudioDbCallback)(int level, void* user);

// Called before a picture is drawn: 0 skips it, 1 draws it. requests points
// to the engine's list of pending snapshot requests.
typedef int (*WJPlayBeforeRenderCallback)(__WJ_PICTURE_S__* picture, void* user, void* requests);
// Decodes one pack of sound into the output record (head, u32 reserved,
// u32 PCM length set by the callback, PCM); 0 on success.
typedef int (*WJPlayAudioDecodeCallback)(const __WJ_FRAME_S__* input, void* output, void* user);
// Receives buffered PCM in a record (head, u32 reserved, u32 length, PCM):
// 0 consumed, 1 play it, other values drop it.
typedef int (*WJPlayPcmCallback)(void* record, void* user);

// ---------------------------------------------------------------- structures

typedef struct WJFILE_INFO {
    uint64_t reserved1;
    const char* record_path;   // UTF-8; its extension chooses the container
    const char* picture_path;  // picture of the first key frame, or null
    int record_type;           // not read
    int second;                // not read
    uint64_t reserved2;
    int record_mode;           // 0: record frames as they are put in
} WJFILE_INFO;

typedef struct WJFILE_INFO_EX {
    const char* record_path;
    const char* picture_path;
    uint32_t size_limit_mib;  // 0: no limit
    const backupspecialinfo_t* backup;
} WJFILE_INFO_EX;

typedef struct WJFILE_INFOEx {
    const char* record_path;
    const char* picture_path;
} WJFILE_INFOEx;

typedef struct WJPlayGetFileInfoParam {
    char path[256];
    uint64_t begin;
    uint64_t end;
    uint32_t reserved;
    uint32_t channel;
    char dev_mac[32];
    char dev_serial[32];
    char dev_type[32];
} WJPlayGetFileInfoParam;

typedef struct IMAGE_INFO_RECORD {
    unsigned char* pixels;  // width x height ARGB pixels, width x 4 bytes per row
    void* image;            // handed back to the ready callback
} IMAGE_INFO_RECORD;

typedef struct IMAGE_INFO {
    IMAGE_INFO_RECORD* (*image_callback)(int width, int height, void* user);
    void (*ready_callback)(void* image, unsigned value, const char* always_null, void* user2);
    uint32_t value;
    void* user2;
    void* user;
} IMAGE_INFO;

typedef struct WJPlayFileListEntry {
    char path[280];
    uint64_t begin;
    uint64_t end;
} WJPlayFileListEntry;

typedef struct WJPlayNewOpenPlayFileListExEntry {
    char path[264];
    uint64_t begin;
    uint64_t end;
    unsigned char carried[16];
    unsigned char unused[320];
} WJPlayNewOpenPlayFileListExEntry;

typedef struct WJPlayNewOpenPlayFileListExParam {
    const WJPlayNewOpenPlayFileListExEntry* entries;
    int count;
} WJPlayNewOpenPlayFileListExParam;

typedef struct WJPlayNewOpenPlayFileListExEntryV1 {
    char path[1024];
    uint64_t begin;
    uint64_t end;
    unsigned char carried[16];
    char aux[320];
} WJPlayNewOpenPlayFileListExEntryV1;

typedef struct WJPlayNewOpenPlayFileListExParamV1 {
    const WJPlayNewOpenPlayFileListExEntryV1* entries;
    int count;
} WJPlayNewOpenPlayFileListExParamV1;

typedef struct WJPlayPictureInfo {
    const unsigned char* data;  // 24-bit top-down BMP file image, or null
    int length;
    uint64_t time;
} WJPlayPictureInfo;

typedef void (*WJPlayPictureCallback)(const WJPlayPictureInfo* picture, void* user);

typedef struct PictureCallbackParam {
    WJPlayPictureCallback callback;
    void* user;
    const unsigned char* background;  // BMP file image shown at the end of the input, or null
    int background_length;
} PictureCallbackParam;

typedef struct WJPlayZoomCallbackParam {
    void* callback;
    void* user;
} WJPlayZoomCallbackParam;

typedef struct _CapturePictureParamEx_ {
    const char* path;  // shorter than 256 bytes
} _CapturePictureParamEx_;

typedef struct WJPlayFrameInfo {
    uint32_t frames;
    uint32_t bits_per_second;
    uint32_t width;
    uint32_t height;
    uint32_t codec;
    unsigned char v_seen;
} WJPlayFrameInfo;

typedef struct WJPlayManyCallbacksParam {
    void* user;
    WJPlayVideoDecodeCallback video_decode;
    WJPlayBeforeRenderCallback before_render;
    WJPlayAudioDecodeCallback audio_decode;
    WJPlayPcmCallback pcm;
    unsigned char reserved[2024 - 5 * sizeof(void*)];
} WJPlayManyCallbacksParam;

typedef struct WJPlayPlayWndParam {
    uint32_t unused;
    unsigned char software_decode;  // 0: decoders may use hardware
} WJPlayPlayWndParam;

typedef struct WJPlayInitLogParam {
    char path[256];
    const char* directory;
} WJPlayInitLogParam;

typedef struct WJPlayRegisterPlayInfoParam {
    const char* model1_file;
    const char* model2_file;
    const char* model_key;
} WJPlayRegisterPlayInfoParam;

// One on-screen text of a render, positions 0 to 35.
typedef struct __osd_info_t {
    char font_name[24];
    int font_size;
    int second;  // not read
    unsigned char red;
    unsigned char green;
    unsigned char blue;
    int left;
    int top;
    int right;
    int bottom;
    char text[128];
} __osd_info_t;

typedef struct wj_color {
    float red;
    float green;
    float blue;
} wj_color;

typedef struct wj_rect {
    float left;
    float top;
    float right;
    float bottom;
} wj_rect;

// Fisheye combination type: 0 to 40; 41 means no correction.
typedef int wjFISHEYE_COMB_TYPE_E;
#define WJ_FISHEYE_NONE 41

typedef struct _FISH_CONTROL_REQ_S_ _FISH_CONTROL_REQ_S_;

typedef struct AudioTalkConfig_Ex {
    uint32_t sample_rate;
    uint32_t bits;
    uint32_t encoding;     // 36..39 G.726, 10 AAC (refused), else G.711 A-law
    uint32_t no_playback;  // non-zero: received sound is not played
    uint32_t reserved;
    uint32_t external_source;  // non-zero: PCM comes from WJPlaySendDualTalkData
    uint32_t aec_selection[2];
    uint32_t further[8];
} AudioTalkConfig_Ex;

typedef int _WJPLAY_FLAG_;

#ifdef __cplusplus
}
#endif

#endif  // WJPLAY_H
