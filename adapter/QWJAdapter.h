#ifndef QWJADAPTER_H
#define QWJADAPTER_H
// The client adapter: the functions through which a Qt program plays
// recorded files (and reaches devices) and receives the results as Qt events
// (see events/QWJEvents.h).
//
// Results are 0 for success and 1 for failure, handles or null for start
// functions; the exceptions are named at the function. A handle is what a
// start function returned; a port is the play instance of a play.
#include <cstdint>

#include "QWJEvents.h"
#include "WJPlay.h"

class QObject;
class QWidget;
class QWJWin;

// Where a play is shown.
struct PlayPreviewParam {
    QWidget* widget;  // its native window shows the video; null: not shown
    void* sync_play;  // a synchronous-group play instance, or null
    int flags;        // QWJ_PLAY_START, QWJ_PLAY_JOIN_SYNC; others kept, not read
};
#define QWJ_PLAY_START 0x40      // start playing at once
#define QWJ_PLAY_JOIN_SYNC 0x80  // join the synchronous group

// Play of one recorded file; zeroed by the caller.
struct QWJLocalRecordPlayParam {
    unsigned long long port;  // out: the play instance
    QObject* receiver;        // receives the play events (1005)
    void* context;            // handed back in every event; events need it non-null
    char path[260];           // UTF-8
};

// Play of a list of files played one after another.
struct QWJLocalRecordPlayFileListParam {
    unsigned long long port;
    QObject* receiver;
    void* context;
    WJPlayFileListEntry* entries;
    int count;
};

// One play of the adapter: the user data of the play engine's messages.
struct _WJ_PREVIEW_ {
    void* net_handle;  // the network library's stream handle; null for a local play
    void* play;        // the play instance (the port)
    int flags;         // from PlayPreviewParam
    QObject* receiver;
    void* context;
    QWJWin* adapter;  // the owning adapter of a device stream; null for local plays
};

// Where an operation's events go and what they carry back.
struct QWJUserParam {
    QObject* receiver;
    void* context;
};

// A rectangle in pixels of the widget that shows the video.
struct tagMYRECT {
    int left;
    int top;
    int right;
    int bottom;
};

// A snapshot request; its layout is the network library's capture request.
struct QWJNetDevCaptureParam {
    uint32_t channel;  // device snapshots only
    void* caller;
    char path[260];  // UTF-8; the extension chooses the format
    uint32_t option1;
    uint32_t option2;
    int unused;
};

struct WJLocalRecordParam {
    int type;
    char path[260];  // UTF-8
};

// Record types: 1 private record file, 2 AVI, 4 MP4, 0 other. The container
// follows the record path's own extension.
struct WJLocalRecordParamEx {
    int type;
    int reserved[4];
    int value;                // handed on to the play engine
    char record_path[260];    // UTF-8
    char snapshot_path[260];  // UTF-8
};

// What a picture buffer callback returns: 32-bit ARGB pixels without row
// padding, and an owner pointer.
typedef IMAGE_INFO_RECORD ImageHandle;
typedef ImageHandle* (*QWJImageBufferCallback)(int width, int height, void* user);

#define QWJ_API extern "C" QWJ_EXPORT

// 1 while the libraries are not started, 0 once they are.
extern "C" QWJ_EXPORT int g_WJInited;

QWJ_API int QWJAdapterInit();
QWJ_API void QWJAdapterRelease();

// Local play. `type` must be 0.
QWJ_API void* QWJAdapterStartLocalPlayHandle(int type, PlayPreviewParam* display, QWJLocalRecordPlayParam* request);
QWJ_API void* QWJAdapterStartLocalFileListPlay(int type, PlayPreviewParam* display,
                                               QWJLocalRecordPlayFileListParam* request);
QWJ_API int QWJAdapterGetPlayTimeRange(void* handle, unsigned long port, unsigned long long& begin,
                                       unsigned long long& end);  // the play engine's result
QWJ_API unsigned long long QWJAdapterGetCurPlayedTime(void* handle, unsigned long port, int, int);  // 0 on failure
QWJ_API int QWJAdapterSetPlayTimePos(void* handle, unsigned long port, unsigned long long time);
QWJ_API int QWJAdapterSetPlayTimePosEx(void* handle, unsigned long port, unsigned long long time);
QWJ_API void QWJAdapterStopLocalPlayHandle(void* handle);

// Play controls.
QWJ_API int QWJAdapterSetPlayMode(void* handle, unsigned long port, int mode, int, int, int value);
QWJ_API int QWJAdapterGetPlayMode(void* handle, unsigned long port, int, int);  // -1 on failure
QWJ_API int QWJAdapterPlayRePaint(void* handle, unsigned long port);            // 0 on failure
QWJ_API int QWJAdapterPlayNSynchroRePaint(void* handle, unsigned long port);    // 0 on failure
QWJ_API int QWJAdapterPlayRegisterDrawFun(void* handle, unsigned long port, WJPlayDrawCallback callback, void* user,
                                          QWidget* widget);
QWJ_API int QWJAdapterPlayOpenSound(void* handle, unsigned long port, int, int);
QWJ_API int QWJAdapterPlayCloseSound(void* handle, unsigned long port, int, int);
QWJ_API int QWJAdapterSetPlayVolume(void* handle, unsigned long port, int volume, int, int);
QWJ_API int QWJAdapterGetPlayVolume(void* handle, unsigned long port, int, int);  // 0 on failure
QWJ_API int QWJAdapterPlaySetMute(void* handle, unsigned long port, int mute, int, int);
QWJ_API int QWJAdapterPlayGetMute(void* handle, unsigned long port, int, int);  // 0 on failure
QWJ_API int QWJAdapterSetMicPlayVolume(void* handle, int volume);
QWJ_API int QWJAdapterGetMicPlayVolume(void* handle);  // 0: no value
QWJ_API int QWJAdapterSetMicMute(void* handle, int mute);
QWJ_API int QWJAdapterGetMicMute(void* handle);  // 0: no value
// Shows the part `rect` of a view of `view_width` x `view_height`; with a view
// size of 0 the rectangle's values are margins in picture pixels (left,
// right, top, bottom; (0, 0, -1, -1) shows everything). 1 before the first
// picture.
QWJ_API int QWJAdapterSetViewArea(void* handle, unsigned long port, tagMYRECT& rect, int view_width, int view_height,
                                  int);
QWJ_API int QWJAdapterGetImageInfo(void* handle, unsigned long port, int& width, int& height, int& bits, int);
QWJ_API int QWJAdapterGetPosImageData(void* handle, unsigned long port, unsigned long long time,
                                      QWJImageBufferCallback callback, void* user, int);
// 0 fill the view, 1 the picture's own proportion, 2 fitted at 4:3, 3 at 16:9.
QWJ_API int QWJAdapterVideoDisplayscale(void* handle, unsigned long port, int mode);
QWJ_API void QWJAdapterChangeRenderProportion(void* handle, unsigned long port, int mode);
QWJ_API int QWJAdapterSetOsdString(void* handle, unsigned long port, int position, const __osd_info_t& item);
QWJ_API int QWJAdapterRemoveOsdstring(void* handle, unsigned long port, int position);
// Type 1: the picture shown by the port, saved to the request's path.
// Type 0: a device snapshot.
QWJ_API int QWJAdapterCapture(void* handle, QWJNetDevCaptureParam* param, int type, unsigned long port);
QWJ_API int QWJAdapterStartlocalrecord(void* handle, unsigned long port, WJLocalRecordParam* param);
QWJ_API int QWJAdapterStartlocalrecordEx(void* handle, unsigned long port, WJLocalRecordParamEx* param);
QWJ_API int QWJAdapterStoplocalrecord(void* handle, unsigned long port, unsigned long long& begin,
                                      unsigned long long& end, int, int);
QWJ_API int QWJAdapterSwitchRecordFile(void* handle, unsigned long port, WJLocalRecordParam* param);
// Fills the request's time range and backup-block fields; failure leaves them zero.
QWJ_API void QWJAdapterGetFileInfo(void* handle, WJPlayGetFileInfoParam* param);
// Saves the picture at the begin of `record_path` to `snapshot_path`.
QWJ_API int QWJAdapterCreatePicbylocalFile(WJLocalRecordParamEx* param);
QWJ_API int QWJAdapterPlay264ToAviStart(unsigned long port, char* source, char* destination, void* user,
                                        int (*progress)(int, void*));  // always 1
QWJ_API int QWJAdapterPlay264ToAviStop(unsigned long port);                // always 1
QWJ_API int QWJAdapterShowWaterMark(unsigned long port);                   // always 1
QWJ_API void QWJAdapterUseWaterMarkDecorder(int);

#endif
