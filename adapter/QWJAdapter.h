#ifndef QWJADAPTER_H
#define QWJADAPTER_H
// The client adapter: the functions through which a Qt program plays
// recorded files (and reaches devices) and receives the results as Qt events
// (see events/QWJEvents.h).
//
// Results are 0 for success and 1 for failure, handles or null for start
// functions; the exceptions are named at the function. A handle is what a
// start function returned; a port is the play instance of a play.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "QWJEvents.h"
#include "WJNet.h"
#include "WJPlay.h"

class QObject;
class QWidget;
class QWJWin;
class QString;

// Where a play is shown.
struct PlayPreviewParam {
    QWidget* widget;  // its native window shows the video; null: not shown
    void* sync_play;  // a synchronous-group play instance, or null
    int flags;        // QWJ_PLAY_START, QWJ_PLAY_JOIN_SYNC; others kept, not read
};
#define QWJ_PLAY_START 0x40      // start playing at once
#define QWJ_PLAY_JOIN_SYNC 0x80  // join the synchronous group

// Codes of event 1005 that end a seek of QWJAdapterReposRecordData.
#define QWJ_PLAY_SEEK_DONE 340  // the device confirmed: the new range's frames follow
// Not confirmed: it could not be sent, a newer seek overtook it, or the
// stream ended first (it opens again at the range).
#define QWJ_PLAY_SEEK_UNCONFIRMED 341

// Paths. A path field of a request holds a UTF-8 path of fewer bytes than
// the field, ending with a NUL; the adapter reads the request's own bytes
// and nothing after them. A path of any length the system allows (a folder
// on a network or USB disk reaches more) goes beside the request, to the
// call of the same name ending in "OfPath" (or "OfPaths"), which reads it in
// place of the field and only while the call runs. The requests keep their
// layout either way.

// Play of one recorded file; zeroed by the caller.
struct QWJLocalRecordPlayParam {
    unsigned long long port;  // out: the play instance
    QObject* receiver;        // receives the play events (1005)
    void* context;            // handed back in every event; events need it non-null
    char path[260];           // UTF-8
};
static_assert(offsetof(QWJLocalRecordPlayParam, receiver) == 8 && offsetof(QWJLocalRecordPlayParam, context) == 16 &&
                  offsetof(QWJLocalRecordPlayParam, path) == 24 && sizeof(QWJLocalRecordPlayParam) == 288,
              "play request: port, receiver, context, path, and nothing after it");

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

// A snapshot request. It has the layout of the network library's capture
// request (WJNetCaptureParam) field for field, which a device snapshot
// hands on as it stands.
struct QWJNetDevCaptureParam {
    uint32_t channel;  // device snapshots only
    void* caller;
    char path[260];  // UTF-8; the extension chooses the format
    uint32_t option1;
    uint32_t option2;
    int unused;
};
static_assert(offsetof(QWJNetDevCaptureParam, caller) == 8 && offsetof(QWJNetDevCaptureParam, path) == 16 &&
                  offsetof(QWJNetDevCaptureParam, option1) == 276 && offsetof(QWJNetDevCaptureParam, option2) == 280 &&
                  offsetof(QWJNetDevCaptureParam, unused) == 284 && sizeof(QWJNetDevCaptureParam) == 288,
              "snapshot request: channel, caller, path, two options, an int, and nothing after it");

struct WJLocalRecordParam {
    int type;
    char path[260];  // UTF-8
};
static_assert(offsetof(WJLocalRecordParam, path) == 4 && sizeof(WJLocalRecordParam) == 264,
              "recording request: type, path, and nothing after it");

// Record types: 1 private record file, 2 AVI, 4 MP4, 0 other. The container
// follows the record path's own extension.
struct WJLocalRecordParamEx {
    int type;
    int reserved[4];
    int value;                // handed on to the play engine
    char record_path[260];    // UTF-8
    char snapshot_path[260];  // UTF-8
};
static_assert(offsetof(WJLocalRecordParamEx, value) == 20 && offsetof(WJLocalRecordParamEx, record_path) == 24 &&
                  offsetof(WJLocalRecordParamEx, snapshot_path) == 284 && sizeof(WJLocalRecordParamEx) == 544,
              "recording request: type, reserved, value, record path, snapshot path, and nothing after it");

// What a picture buffer callback returns: 32-bit ARGB pixels without row
// padding, and an owner pointer.
typedef IMAGE_INFO_RECORD ImageHandle;
typedef ImageHandle* (*QWJImageBufferCallback)(int width, int height, void* user);

// ------------------------------------------------------- device requests

// A login to a device; the connection events (1000, 1002, 1006, 1015, 1016)
// go to the receiver with the context.
struct QWJNetConnectionParam {
    const char* address;
    uint32_t port;
    const char* user;
    const char* password;
    unsigned char auto_reconnect;
    unsigned char option;  // handed on, not read
    void* context;
    QObject* receiver;
};

struct QWJNetConnectionParamEx {
    const char* address;
    uint32_t port;
    const char* user;
    const char* password;
    unsigned char auto_reconnect;
    unsigned char option;
    void* context;
    QObject* receiver;
    uint32_t login_type;        // 0 direct address, 1 device ID, ...
    const char* lookup_server;  // for a login by device ID
};

// A live preview; the cushion level chooses how much buffered video makes
// the play engine speed up (0 off, 1..8 see QWJWin, others the default).
struct QWJNetPreviewParam {
    uint32_t channel;
    unsigned char stream_type;
    unsigned char content;
    unsigned char time_position;
    uint32_t protocol;
    unsigned char auto_reconnect;
    void* context;
    QObject* receiver;
    uint32_t cushion_level;
};

// A remote playback of a channel's recordings between two device times.
struct QWJNetRecordPlayParam {
    uint32_t channel;
    uint32_t record_type;
    DateTime begin;
    DateTime end;
    void* context;
    QObject* receiver;
};

// A record search: kind 101 recordings (events 1003), 102 days (1004).
struct QWJNetQueryRecordParam {
    uint32_t kind;
    unsigned char query[136];
    void* context;
    QObject* receiver;
};

// A remote test; its one result comes as event 1010.
struct QWJNetRemoteTestParam {
    uint32_t type;  // 16 bits used
    const void* data;
    uint32_t length;
    uint32_t extra;
    void* context;
    QObject* receiver;
};

// A firmware upgrade; progress comes as events 1007.
struct QWJNetRemoteUpgradeParam {
    const char* path;
    uint32_t type;
    void* context;
    QObject* receiver;
};

// A device log query; the log comes as event 1017 to the receiver, with the
// receiver as its context.
struct QWJNetQueryLogParam {
    const void* query;
    void* unused;
    QObject* receiver;
};

// A lookup of a device's address by its ID.
struct QWJIDConnectionParam {
    const char* device_id;
    const char* server;
    unsigned char data[16];  // handed on
    uint32_t value;          // handed on
    QObject* receiver;
};

// A download of one recording into a local file.
struct QWJNetDownloadRecordParam {
    uint32_t channel;
    const RecordDetailRsp* entry;
    const DownloadFileInfo* file;
    void* context;
    QObject* receiver;
};

// A download of several recordings, or of their span into one file.
struct QWJNetDownloadRecordParamEx {
    uint32_t channel;
    const RecordDetailRsp* entries;
    const DownloadFileInfo* files;
    uint32_t count;
    unsigned char merge;
    void* context;
    QObject* receiver;
};

// A firmware upgrade's own receiver and context: its progress and verdict
// come as events 1007 there, however many upgrades run on one handle.
struct _WJ_UPGRADE_ {
    void* net_handle;  // the network library's upgrade handle
    QObject* receiver;
    void* context;
};

// A download of recordings; progress comes as events 1008.
struct _WJ_DOWNLOAD_ {
    void* net_handle;  // the network library's download handle
    QObject* receiver;
    void* context;
};

// A two-way talk: the device's sound plays through the talk instance, the
// microphone's frames go to the device; its end comes as event 1011.
struct _WJ_DUALTALk_ {
    void* net_handle;  // the network library's talk handle
    void* play;        // the talk play instance
    QObject* receiver;
    void* context;
    std::atomic<bool> ended;  // event 1011 was posted (the end comes once)
};

// The running device search (one at a time), or null.
struct QWJSearchContext;

#define QWJ_API extern "C" QWJ_EXPORT

// 1 while the libraries are not started, 0 once they are.
extern "C" QWJ_EXPORT int g_WJInited;
// The context of the running device search, or null.
extern "C" QWJ_EXPORT QWJSearchContext* g_WJsearch;

QWJ_API int QWJAdapterInit();
QWJ_API void QWJAdapterRelease();

// Local play. `type` must be 0.
QWJ_API void* QWJAdapterStartLocalPlayHandle(int type, PlayPreviewParam* display, QWJLocalRecordPlayParam* request);
// The calls ending in "OfPath(s)" below are those of the same name for a
// path of any length: each path given replaces its request field, which is
// then not read; a null one leaves the field's path.
QWJ_API void* QWJAdapterStartLocalPlayHandleOfPath(int type, PlayPreviewParam* display,
                                                   QWJLocalRecordPlayParam* request, const char* path);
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
// Type 1 only: a device snapshot (type 0) carries the field's path.
QWJ_API int QWJAdapterCaptureOfPath(void* handle, QWJNetDevCaptureParam* param, int type, unsigned long port,
                                    const char* path);
QWJ_API int QWJAdapterStartlocalrecord(void* handle, unsigned long port, WJLocalRecordParam* param);
QWJ_API int QWJAdapterStartlocalrecordOfPath(void* handle, unsigned long port, WJLocalRecordParam* param,
                                             const char* path);
QWJ_API int QWJAdapterStartlocalrecordEx(void* handle, unsigned long port, WJLocalRecordParamEx* param);
QWJ_API int QWJAdapterStartlocalrecordExOfPaths(void* handle, unsigned long port, WJLocalRecordParamEx* param,
                                                const char* record_path, const char* snapshot_path);
QWJ_API int QWJAdapterStoplocalrecord(void* handle, unsigned long port, unsigned long long& begin,
                                      unsigned long long& end, int, int);
QWJ_API int QWJAdapterSwitchRecordFile(void* handle, unsigned long port, WJLocalRecordParam* param);
QWJ_API int QWJAdapterSwitchRecordFileOfPath(void* handle, unsigned long port, WJLocalRecordParam* param,
                                             const char* path);
// 1 while the local recording of the play runs, 0 when none runs (the play
// library ended it at a file that took no more, or it was never started or
// stopped): a play message 32 came for a frame left out while 1.
QWJ_API int QWJAdapterLocalRecordRunning(void* handle, unsigned long port);
// What the play's played time stands for (QWJAdapterGetCurPlayedTime says
// 0 both for nothing played and for a picture at time 0): 0 nothing played
// since the start or the last seek (also on failure), 1 the play has its
// place but no picture of it on show yet, 2 a picture is on show (a picture
// at time 0 too). The played time goes to *time when it is not null. With
// tell non-zero, an answer below 2 also asks for one play event 1005 of
// code 36 to the play's receiver when the next picture comes on show.
QWJ_API int QWJAdapterGetPlayedState(void* handle, unsigned long port, unsigned long long* time, int tell);
// Fills the request's time range and backup-block fields; failure leaves them zero.
QWJ_API void QWJAdapterGetFileInfo(void* handle, WJPlayGetFileInfoParam* param);
// The same for the file at `path`, a path of any length (UTF-8, required;
// the request's path field is not read).
QWJ_API void QWJAdapterGetFileInfoOfPath(void* handle, const char* path, WJPlayGetFileInfoParam* param);
// Saves the picture at the begin of `record_path` to `snapshot_path`.
QWJ_API int QWJAdapterCreatePicbylocalFile(WJLocalRecordParamEx* param);
QWJ_API int QWJAdapterCreatePicbylocalFileOfPaths(WJLocalRecordParamEx* param, const char* record_path,
                                                  const char* snapshot_path);
QWJ_API int QWJAdapterPlay264ToAviStart(unsigned long port, char* source, char* destination, void* user,
                                        int (*progress)(int, void*));  // always 1
QWJ_API int QWJAdapterPlay264ToAviStop(unsigned long port);                // always 1
QWJ_API int QWJAdapterShowWaterMark(unsigned long port);                   // always 1
QWJ_API void QWJAdapterUseWaterMarkDecorder(int);

// ----------------------------------------------------------------- devices
// Everything started on a connection handle is stopped before the handle.

// `type` must be 0. Starts the libraries; the flag is handed to the network
// library (which ignores it).
QWJ_API int QWJAdapterSetEncription(int type, bool enable);
// Searches the local network; each device comes as event 1001, the end as an
// event 1001 without data. 1 while a search is registered (until its stop).
QWJ_API int QWJAdapterSearchDev(int type, const QWJUserParam* user);
QWJ_API int QWJAdapterStopSearch(int type);
// The network library has no ID lookup: always null.
QWJ_API void* QWJAdapterStartGetIpAndPortFromID(const QWJIDConnectionParam* param);
QWJ_API void QWJAdapterStoptGetIpAndPortFromID(void* handle);
// 1 when a device confirmed its new settings, 0 otherwise.
QWJ_API int QWJAdapterSetNewDevInfo(const _NewNetMDevInfoReq_* request);

// A connection handle, or null when no connection could be started.
QWJ_API void* QWJAdapterConnectionStart(int type, const QWJNetConnectionParam* param);
QWJ_API void* QWJAdapterConnectionStartEx(int type, const QWJNetConnectionParamEx* param);
// Stops the connection and destroys the handle.
QWJ_API void QWJAdapterConnectionStop(void* handle);
QWJ_API int QWJAdapterGetDevInfo(void* handle, LoginRsp* info, int length);
// Has no effect: alarms always arrive through the connection.
QWJ_API void QWJAdapterAlarmSubscribe(void* handle, int value);
// 1 when the query was sent.
QWJ_API int QWJAdapterQueryLog(void* handle, const QWJNetQueryLogParam* param);
// Forgets the receiver of a test's result (a late result is swallowed).
QWJ_API void QWJAdapterRemoteTestStop(void* handle, int type);
// Names a receiver again for a stopped test: 1 when registered.
QWJ_API int QWJAdapterGetRemoteTestNotify(void* handle, void* context, QObject* receiver, int type);

// Live preview of a channel into the display's widget: a record, or null.
QWJ_API _WJ_PREVIEW_* QWJAdapterStartPreview(void* handle, const QWJNetPreviewParam* param,
                                             const PlayPreviewParam* display);
QWJ_API void QWJAdapterStopPreview(void* handle, _WJ_PREVIEW_* record);
// Requests: 0 when the device answered, 1 otherwise.
QWJ_API int QWJAdapterPTZControl(void* handle, unsigned channel, const PTZControlReq* request);
QWJ_API int QWJAdapterQueryParam(void* handle, const WJNetQueryParamParam* param);
QWJ_API int QWJAdapterQueryParamEx(void* handle, const WJNetQueryParamParamEx* param);
QWJ_API int QWJAdapterQueryDefaultParam(void* handle, const WJNetQueryParamParam* param);
QWJ_API int QWJAdapterQueryDefaultParamEx(void* handle, const WJNetQueryParamParamEx* param);
QWJ_API int QWJAdapterQueryTemporaryParam(void* handle, const WJNetQueryTemporaryParamParam* param);
QWJ_API int QWJAdapterSetParam(void* handle, const WJNetSetParamParam* param);
QWJ_API int QWJAdapterSetParamEx(void* handle, const WJNetSetParamParamEx* param);
QWJ_API void QWJAdapterSimpleCmd(void* handle, int request, int sub_cmd, void* data, int length);
// A remote test: its one result comes as event 1010.
QWJ_API int QWJAdapterRemoteTest(void* handle, const QWJNetRemoteTestParam* param);
// A firmware upgrade: progress and verdicts as events 1007 to its own
// receiver; the handle is its _WJ_UPGRADE_ record, stopped, freed and
// cleared by the stop.
QWJ_API void* QWJAdapterStartRemoteUpgrade(void* handle, const QWJNetRemoteUpgradeParam* param);
QWJ_API void QWJAdapterStopRemoteUpgrade(void* handle, void** upgrade);
// Downloads: progress as events 1008.
QWJ_API _WJ_DOWNLOAD_* QWJAdapterStartDownloadRecord(void* handle, const QWJNetDownloadRecordParam* param);
QWJ_API _WJ_DOWNLOAD_* QWJAdapterStartDownloadRecordEx(void* handle, const QWJNetDownloadRecordParamEx* param);
QWJ_API void QWJAdapterStopDownloadRecord(void* handle, _WJ_DOWNLOAD_* record);
// Record search: the results come as events 1003 or 1004, delivered on the
// receiver's thread before the call returns. `flag` must be 0.
QWJ_API int QWJAdapterQueryRecord(void* handle, const QWJNetQueryRecordParam* param, int flag);
// Remote playback, paced by the play engine (flags exactly 0x40 start it,
// exactly 0x80 join the display's synchronous group).
QWJ_API _WJ_PREVIEW_* QWJAdapterStartNetRecordPlay(void* handle, const QWJNetRecordPlayParam* param,
                                                   const PlayPreviewParam* display);
QWJ_API void QWJAdapterStopNetRecordPlay(void* handle, _WJ_PREVIEW_* record, int);
// A seek: returns at once; its end comes as event 1005 (QWJ_PLAY_SEEK_DONE
// or QWJ_PLAY_SEEK_UNCONFIRMED) once the play instance dropped the frames of
// the old range.
QWJ_API void QWJAdapterReposRecordData(void* handle, _WJ_PREVIEW_* record, const ReposRecordDataReq* request);
QWJ_API void QWJAdapterReqRecordPlayCtrol(void* handle, _WJ_PREVIEW_* record, int index);
// Two-way talk with the device; its end comes as event 1011 {350}.
QWJ_API _WJ_DUALTALk_* QWJAdapterStartDualtalk(void* handle, const QWJUserParam* user);
QWJ_API void QWJAdapterStopDualtalk(void* handle, _WJ_DUALTALk_* record);

// The system record play: a synchronous group that remote playbacks join
// (display flags 0x80). With create flag 1 a new handle goes into `handle`;
// with 0 the group is made on the handle already there.
QWJ_API _WJ_PREVIEW_* QWJAdapterCreateSysRecordPlay(int type, void*& handle, const QWJUserParam* user, int create);
QWJ_API int QWJAdapterStartSysRecordPlay(void* handle, _WJ_PREVIEW_* record, int value);
QWJ_API void QWJAdapterStopSysRecordPlay(void* handle, _WJ_PREVIEW_* record, int value);
// With flag 1 the handle is destroyed and cleared whatever the result.
QWJ_API int QWJAdapterDestroySysRecordPlay(void*& handle, _WJ_PREVIEW_* record, int destroy_handle);

// The adapter's helpers for fixed text fields: the first copies the text's
// Latin-1 form and always ends the field with a NUL; the second copies up to
// the text's NUL, at most `size` bytes.
QWJ_EXPORT void QMemcpy(char* field, QString& text, int size);
QWJ_EXPORT void QMemcpy(char* field, char* text, int size);

#endif
