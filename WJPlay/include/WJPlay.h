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
// recorded, 33 from a synchronous group, 34 / 35 fisheye pictures begin / end,
// 36 a picture came on show (only when asked for, see WJPlayGetPlayedState),
// 37 a recording or conversion goes on in a new file (its pictures changed
// to a codec its AVI or MP4 file cannot hold; the README names the file).
typedef void (*WJPlayMessageCallback)(unsigned code, void* user);
typedef void (*WJPlayDrawCallback)(void* context, unsigned width, unsigned height, void* user, unsigned x,
                                   unsigned y);
typedef int (*WJPlayTalkDataCallback)(int length, const char* frame, void* user);
typedef void (*WJPlayCaptureBufCallback)(unsigned char* data, unsigned length, int format, void* user);
typedef void (*WJPlayCapturePictureCallback)(void* data, int length, unsigned long long time, void* user);
typedef int (*WJPlayConvertProgressCallback)(int percent, void* user);
typedef int (*WJPlayRenderBeforeCallback)(void* picture, void* user);
typedef void (*WJPlaySdkwrapperDrawCallback)(void* context, void* user);
// The microphone's level: 0 for silence, about 93 at full scale; the second
// argument is always 0.
typedef void (*WJPlayAudioDbCallback)(int level, int zero, void* user);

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

// Request types of _FISH_CONTROL_REQ_S_.
#define WJ_FISH_REQ_MOVE 0
#define WJ_FISH_REQ_MOUSE 1
#define WJ_FISH_REQ_OTHER 2
// Mouse events.
#define WJ_FISH_MOUSE_MOVE 0
#define WJ_FISH_MOUSE_WHEEL 1
#define WJ_FISH_MOUSE_PRESS 2
#define WJ_FISH_MOUSE_RELEASE 3
#define WJ_FISH_MOUSE_DOUBLE 4
#define WJ_FISH_MOUSE_TOUCH 5
// Other requests.
#define WJ_FISH_OTHER_SNAPSHOT 0
#define WJ_FISH_OTHER_PREVIEW 1
#define WJ_FISH_OTHER_QUERY_VIEW 2

// A control request of WJPlayFishControl.
struct _FISH_CONTROL_REQ_S_ {
    int s32Chn;
    int s32ReqType;
    int s32WinWidth;  // filled in by the correction
    int s32WinHeight;
    union {
        struct {
            int s32MoveType;
            float fSpeed;
            float fK;
            unsigned char bSelectChn;  // move the selected view; clear: stop
        } stMove;
        struct {
            int s32Event;
            float fX;  // fractions of the window
            float fY;
            float fWheel;
        } stMouse;
        struct {
            int s32SubReq;
            unsigned char bFlag;
            int s32SnapKind;
            char szPath[256];
            unsigned char u8Answer;
        } stOther;
    } unReq;
};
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

// ------------------------------------------------------------------ functions

#define WJPLAY_API __attribute__((visibility("default")))

// Library: start (application type 0 draws every view on the library's UI
// loop; the draw type is kept; the folder is not read) and release.
WJPLAY_API int WJPlayInitPlayLib(int app_type, int draw_type, const char* folder);
WJPLAY_API int WJPlayDeinitPlayLib(void);
// Opens a log file for appending (nothing is written to it).
WJPLAY_API void WJPlayInitLog(const WJPlayInitLogParam* param);
// Writes the version text (24 bytes with its NUL); -1 for a null buffer.
WJPLAY_API int WJPlayGetSDKVesion(char* buffer);
WJPLAY_API void WJPlayRegisterPlayInfo(const WJPlayRegisterPlayInfoParam* param);
// Stores the largest number of hardware decoders (negative as 0); no decoder
// of this library decodes in hardware.
WJPLAY_API int WJPlaySetMaxHardwareDecodeNumber(int number);
// Bit 0 clears the resource shortage; every call lets message 21 be sent again.
WJPLAY_API int WJPlayClearFlag(int bits);
// Time range and device fields of a file (container by the name's extension).
WJPLAY_API int WJPlayGetFileInfo(WJPlayGetFileInfoParam* param);
// As WJPlayGetFileInfo for the file at `path`, a path of any length (its
// field in the parameter is not read).
WJPLAY_API int WJPlayGetFileInfoOfPath(const char* path, WJPlayGetFileInfoParam* param);

// Play instances: 0 local file or list, 1 network file (remote playback),
// 2 network stream (live), 3 two-way talk, 4 synchronous group, 6 decode
// only, 7 thumbnails; any other type gives null. The pointer is the handle of every function below.
WJPLAY_API void* WJPlayCreatePlayInstance(unsigned type);
WJPLAY_API void* WJPlayCreatePlayInstanceEx(int type);
WJPLAY_API int WJPlayDestroyPlayInstance(void* play);

// Record files written frame by frame (container by the name's extension).
WJPLAY_API void* WJPlayCreateRecordFile(const char* path);
WJPLAY_API int WJPlayInputRecordFile(void* file, __WJ_FRAME_S__* frame, int length);
WJPLAY_API int WJPlayDestroyRecordFile(void* file);

// Handle functions: -1 for a null handle unless said otherwise.
WJPLAY_API int WJPlayStartPlay(void* play);
WJPLAY_API int WJPlayStopPlay(void* play);
// Modes: 1 normal, 2 restart, 3 pause, 4..7 slow x1/2..x1/16, 16..19 fast
// x2..x16 (WJPlaySetPlayMode decodes key frames only at 17..19), 48 one
// step, 49 black, 50 backwards.
WJPLAY_API int WJPlaySetPlayMode(void* play, int mode);
WJPLAY_API int WJPlaySetPlayModeEx(void* play, int mode, int value);
WJPLAY_API int WJPlayGetPlayMode(void* play);
WJPLAY_API unsigned long long WJPlayGetCurPlayedTime(void* play);  // 0 for null
WJPLAY_API int WJPlaySetCurPlayedTime(void* play, unsigned long long time);
WJPLAY_API int WJPlaySetCurPlayedTimeEX(void* play, unsigned long long time);
WJPLAY_API int WJPlayClearFrameBuffer(void* play);
WJPLAY_API int WJPlayClearTime(void* play);
WJPLAY_API void WJPlayClearFlagEx(void* play, int flag);
WJPLAY_API int WJPlayWindowInZoomStatus(void* play);  // 0 for null
WJPLAY_API int WJPlayInputNetFrame(void* play, __WJ_FRAME_S__* frame, int length);
WJPLAY_API int WJPlaySetNetPlayBufNum(void* play, int frames);
WJPLAY_API int WJPlayGetNetPlayBufNum(void* play);
WJPLAY_API int WJPlaySetCushionRange(void* play, signed char enable, int milliseconds);
WJPLAY_API int WJPlayOpenPlayFile(void* play, const char* path);
WJPLAY_API int WJPlayOpenPlayFileListEx(void* play, const WJPlayFileListEntry* entries, unsigned long count);
WJPLAY_API int WJPlayNewOpenPlayFileListEx(void* play, const WJPlayNewOpenPlayFileListExParam* param);
WJPLAY_API int WJPlayNewOpenPlayFileListExV1(void* play, const WJPlayNewOpenPlayFileListExParamV1* param);
WJPLAY_API int WJPlayClosePlayFile(void* play);
WJPLAY_API int WJPlayGetPlayFileTimeRange(void* play, unsigned long long* begin, unsigned long long* end);
WJPLAY_API int WJPlayGetKeyFrameCount(void* play);  // 0 for null
WJPLAY_API int WJPlaySeekByKeyFrameIndex(void* play, int index);
WJPLAY_API int WJPlayGetPosImage(void* play, unsigned long long time, IMAGE_INFO* info);
WJPLAY_API int WJPlayCreatePicbylocalFile(void* play, const WJFILE_INFOEx* info);
WJPLAY_API int WJPlayConvertFileStart(void* play, const char* source, const char* destination, void* user,
                                      WJPlayConvertProgressCallback callback);
WJPLAY_API int WJPlayConvertFileStop(void* play);
WJPLAY_API int WJPlay264ToAviStart(void* play, const char* source, const char* destination, void* user,
                                   WJPlayConvertProgressCallback callback);
WJPLAY_API int WJPlay264ToAviStop(void* play);
WJPLAY_API int WJPlaySetCallbackMessage(void* play, void* window, unsigned message, void* user);
WJPLAY_API int WJPlaySetCallbackMessageEx(void* play, WJPlayMessageCallback callback, void* user);
WJPLAY_API int WJPlaySetCrossDayCallbackMessageEx(void* play, WJPlayMessageCallback callback, void* user);
WJPLAY_API int WJPlayRegisterBeforeRenderCallback(void* play, WJPlayRenderBeforeCallback callback, void* user);
WJPLAY_API int WJPlayRegisterPictureCallback(void* play, const PictureCallbackParam* param);
WJPLAY_API int WJPlayRegisterManyCallbacks(void* play, const WJPlayManyCallbacksParam* param);
WJPLAY_API int WJPlaySetCapturePictureCallback(void* play, int format, WJPlayCapturePictureCallback callback,
                                               void* user);
WJPLAY_API void WJPlaySetZoomCallback(void* play, const WJPlayZoomCallbackParam* param);
// The native view is an X window id on this platform.
WJPLAY_API int WJPlaySetPlayWnd(void* play, void* view);
WJPLAY_API int WJPlaySetPlayWndEx(void* play, void* view, const WJPlayPlayWndParam* param);
WJPLAY_API int WJPlayGetPlayPicSize(void* play, int* width, int* height);
// Margins in picture pixels cut from the left, right, top and bottom edge.
WJPLAY_API int WJPlayAdjustViewArea(void* play, int left, int right, int top, int bottom);
// 0 fill the view, 1 keep the proportion, 2 as 4:3, 3 as 16:9.
WJPLAY_API void WJPlayRenderActualProportion(void* play, int mode);
WJPLAY_API int WJPlayRegisterDrawFun(void* play, WJPlayDrawCallback callback, void* user);
WJPLAY_API int WJPlayRegisterDrawFun_s(void* play, WJPlayDrawCallback callback, void* user, void* view);
WJPLAY_API int WJPlaySetOsdString(void* play, int position, const __osd_info_t* item);
WJPLAY_API int WJPlayRemoveOsdstring(void* play, int position);
WJPLAY_API int WJPlayGetAllOsdstring(void* play, __osd_info_t* items, bool* present);
WJPLAY_API int WJPlayRegisterSdkwrapperDrawCallback(void* play, WJPlaySdkwrapperDrawCallback callback, void* user);
WJPLAY_API int WJPlayFishSetMode(void* play, wjFISHEYE_COMB_TYPE_E mode);
WJPLAY_API int WJPlayFishControl(void* play, _FISH_CONTROL_REQ_S_* request);
// Overlays and drawing primitives: answered by the shader view only; the
// views of this build refuse them (-1).
WJPLAY_API int WJPlaySetColor(void* play, const wj_color* color);
WJPLAY_API int WJPlayDrawLine(void* play, const wj_rect* rects, int count);
WJPLAY_API int WJPlayDrawRect(void* play, const wj_rect* rects, int count);
WJPLAY_API int WJPlayDrawSolidRect(void* play, const wj_rect* rects, int count, float alpha);
WJPLAY_API int WJPlayDrawHollowCircle(void* play, const wj_rect* rects, int count);
WJPLAY_API int WJPlayDrawText(void* play, const char* text, const wj_rect* rect);
WJPLAY_API int WJPlayUploadPictureFromMemory(void* play, const char* data, int length);
WJPLAY_API int WJPlayDeletePicture(void* play, int index);
WJPLAY_API int WJPlayDrawPicture(void* play, int index, const wj_rect* rect, float alpha);
WJPLAY_API int WJPlayOpenSound(void* play);
WJPLAY_API int WJPlayCloseSound(void* play);
WJPLAY_API int WJPlaySetPlayVolume_s(void* play, int volume);
WJPLAY_API int WJPlayGetPlayVolume_s(void* play);
WJPLAY_API int WJPlaySetMute_s(void* play, bool mute);
WJPLAY_API int WJPlayGetMute_s(void* play);  // 0 for null
// Snapshots: the format follows the extension ("bmp", "png", raw "rgb24",
// raw "yuv420", anything else JPEG 2000).
WJPLAY_API int WJPlayCapturePicture(void* play, const char* path);
WJPLAY_API int WJPlayCapturePictureToBuf(void* play, WJPlayCaptureBufCallback callback, void* user, int format);
WJPLAY_API int WJPlayCapturePictureEx(void* play, const _CapturePictureParamEx_* param);
// Local recording: the container follows the record path's extension.
WJPLAY_API int WJPlayStartlocalrecord(void* play, const char* path, int type, int mode);
WJPLAY_API int WJPlayStartlocalrecordFile(void* play, WJFILE_INFO* info);
WJPLAY_API int WJPlayStartlocalrecordFileEx(void* play, WJFILE_INFO_EX* info);
WJPLAY_API int WJPlayStoplocalrecord(void* play, unsigned long long* begin, unsigned long long* end);
WJPLAY_API int WJPlaySwitchRecordFile(void* play, const char* path, int value);
// 1 while the local recording runs, 0 when none runs: never started, stopped,
// or ended by the play library at a file that takes no more (message 32 then
// came once). A frame refused for what it is also sends message 32, but the
// recording goes on: 1.
WJPLAY_API int WJPlayLocalRecordRunning(void* play);
// What the played time stands for (WJPlayGetCurPlayedTime says 0 both for
// nothing played and for a picture at time 0): 0 nothing was played since
// the start, the last seek or the last clear (or the instance plays
// nothing); 1 the play has its place, the played time, but no picture of it
// is on show yet (it is being decoded); 2 a picture is on show, from the
// first picture shown after the start or a seek on (the picture before a
// seek is no longer the play's), and the played time is its time. *time,
// when not null, takes the played time. With tell non-zero, an answer
// below 2 also asks for message 36, sent once when the next picture comes
// on show; it is sent to no one who did not ask. A synchronous group
// answers so for the group's time: 0 until it has chosen a picture since
// its start, 2 once a picture of a member is on show (message 36 through
// the group's message callback). -1 for a null handle.
WJPLAY_API int WJPlayGetPlayedState(void* play, unsigned long long* time, int tell);
WJPLAY_API int WJPlayGetFrameRate(void* play);
WJPLAY_API int WJPlayGetBitRate(void* play);
WJPLAY_API int WJPlayGetFrameInfo(void* play, WJPlayFrameInfo* info);
WJPLAY_API int WJPlayGetNetFrameInfo(void* play, WJPlayFrameInfo* info);
// A synchronous group (type 4) takes picture players, each in one group at a
// time: a call on another instance gives its base result (-1).
WJPLAY_API int WJPlayAddSyncPlayInstance(void* group, void* member);
WJPLAY_API int WJPlayDelSyncPlayInstance(void* group, void* member);
// Two-way talk (instance type 3): encoding 36..39 G.726, 10 AAC (refused,
// -4), anything else G.711 A-law; WJPlayStartDualTalk reads the first four
// fields of the configuration.
WJPLAY_API int WJPlayStartDualTalk(void* play, const void* config);
WJPLAY_API int WJPlayStartDualTalk_V1(void* play, AudioTalkConfig_Ex* config);
WJPLAY_API int WJPlayStopDualTalk(void* play);
WJPLAY_API int WJPlaySendDualTalkData(void* play, const char* data, int length);
WJPLAY_API int WJPlayRegisterSetDualCallback(void* play, WJPlayTalkDataCallback callback, void* user);
WJPLAY_API int WJPlayRegisterSetAudioDbCallback(void* play, WJPlayAudioDbCallback callback, void* user);

// Kept for callers of older versions: they do nothing.
WJPLAY_API int WJPlayDelPlayWnd(void* play);
WJPLAY_API int WJPlayHardwareStretch(void* play, int enable);
WJPLAY_API int WJPlaySetPlayVolume(void* play, int volume);
WJPLAY_API int WJPlayGetPlayVolume(void* play);
WJPLAY_API int WJPlaySetMute(void* play, int mute);
WJPLAY_API int WJPlaySetPlayVolume_bysoft(void* play, int volume);
WJPLAY_API int WJPlayRegisterDecCallback(void* play, void* callback, void* user);
WJPLAY_API int WJPlayImageCallback(void* play, const void* callbacks, const void* view);
WJPLAY_API int WJPlaySetRenderEffect(void* play, int effect);
WJPLAY_API int WJPlayGetAudioCaptureInfo(void* play, void* info);
WJPLAY_API int WJPlaySetHardWareDecode(void* play, int enable);
WJPLAY_API int WJPlayFishGetChnNums(void* play);
WJPLAY_API long long WJPlayRefreshImage(void* play);
WJPLAY_API int WJPlayGetMute(void* play);
WJPLAY_API int WJPlayRePaint(void* play);
WJPLAY_API int WJShowWaterMark(void* play);
WJPLAY_API int WJPlayNSynchroRePaint(void* play);
WJPLAY_API void WJUseWaterMarkDecorder(void* play, int use);
WJPLAY_API void WJPlaySetRenderStatus(void* play, int status);
WJPLAY_API int WJPlaySetPlayPicSize(void* play, int width, int height);
WJPLAY_API int WJPlayGetPlayWnd(void* play);
WJPLAY_API int WJPlayOpenPlayFileList(void* play, const void* list);
WJPLAY_API int WJPlayGetImageiBpp(void* play);
WJPLAY_API int WJPlayGetTotalFrames(void* play);
WJPLAY_API int WJPlayGetListFrameNum(void* play);
WJPLAY_API int WJPlaySetMicPlayVolume(int volume);
WJPLAY_API int WJPlayGetMicPlayVolume(void);
WJPLAY_API int WJPlaySetMicMute(int mute);
WJPLAY_API int WJPlayGetMicMute(void);
WJPLAY_API int WJPlayCapturePictureBuf(void* play, void* buffer, int size);
WJPLAY_API int WJPlayCapturePictureCallUser(void* play, void* callback, void* user);
WJPLAY_API int WJPlayGetLastError(void);
WJPLAY_API int WJPlayGetCurrentFrameNo(void* play);

#ifdef __cplusplus
}
#endif

#endif  // WJPLAY_H
