#ifndef QWJADAPTERCALLBACKS_H
#define QWJADAPTERCALLBACKS_H
// Callbacks that turn what the libraries report on their threads into Qt
// events for the caller's receiver. Each is declared with exactly the
// callback type of the library that calls it.
#include <QtGlobal>
#include <mutex>

#include "QWJAdapter.h"

class QImage;

// The context of a device search: one reference for the network library's
// search (dropped by its final null report), one for the caller's handle
// (dropped by the stop); freed when both are gone.
struct QWJSearchContext {
    QObject* receiver;
    void* context;
    std::mutex mutex;  // guards all fields
    int refs;
};

// Drops one reference of a search context under its mutex; frees it with
// the last one.
void ReleaseSearchContext(QWJSearchContext* search);

// The play engine's messages of a play: code 1 (a remote playback wants
// more data) asks the network library for it; every other code becomes
// event 1005 {code, context} for the record's receiver.
void playbackInfo(unsigned code, void* record);
// A local recording of a preview crossed midnight: event 1012 {code, record}.
void CrossDayCallback(unsigned code, void* record);
// One encoded microphone frame of a talk, sent to the device.
int dual_speak_callback(int length, const char* frame, void* talk);

// Media frames from the network library (a 40-byte head and its payload,
// not necessarily aligned) into a play instance: live preview, remote
// playback (false when the play engine refused the frame: the device
// pauses until more data is asked for), talk audio (null or length 0: the
// talk ended, event 1011).
void DataCallback(const char* frame, unsigned length, void* record);
bool RecordPlayDataCallback(void* frame, unsigned length, void* record);
void DualtalkDataCallback(const char* frame, unsigned length, void* talk);
// A talk's statuses: its end (350) becomes event 1011, once per talk.
void DualtalkStatusCallback(unsigned code, void* talk);
// Download progress: event 1008 {status, value, -1, context, extra}.
void DownloadRecordStatusCallback(unsigned status, unsigned value, void* download);
void DownloadRecordStatusCallbackEx(unsigned status, unsigned value, unsigned extra, void* download);

// Network library: connection statuses and alarms (user data: the adapter).
void ConnectionCallback(unsigned status, void* adapter);
void AlarmRptCallback(unsigned short type, const char* data, unsigned length, void* adapter);
// Statuses of a preview or remote playback (user data: its record), mapped
// as the connection's through the record's adapter.
void StreamStatusCallback(unsigned status, void* record);
void SearchDevCallback(const SearchDevRsp* device, void* search);
void QueryRecordDetailCallback(const RecordDetailRsp* item, void* query);
void QueryRecordDayOutlineCallback(const RecordDayOutlineRsp* outline, void* query);
void RemoteTestCallback(unsigned short type, const char* data, unsigned length, void* adapter);
void WJNetQueryLogCallbackFun(const char* data, unsigned length, void* receiver);
// An upgrade's code (user data: its _WJ_UPGRADE_ record): event 1007.
void RemoteUpgradeCallback(unsigned status, void* data, void* upgrade);
// A record-play status: 303 becomes event 1005 (nothing registers it).
void RecordStatusCallback(unsigned code, void* record);
// The reply of a device-ID lookup: event 1013 with the address and ports.
int GetHttpReqCallback(const void* reply, int length, void* receiver);
// A P2P login result: event 1014 (nothing registers it).
bool P2PTunnelReqCallback(const void* value, int, void* receiver);

// Picture delivery: a new event with a picture for the play engine to fill,
// then the filled event posted to its receiver.
ImageHandle* ImageSizeCallback(int width, int height, void* receiver);
void ImageEvent(void* event, unsigned value, const char* data, void* buffer);
// Picture to a file: a picture of that size stored through `out`, then
// the pixels saved under `path` (type 2 BMP, 1 JPEG, others PNG).
ImageHandle* FileImageSizeCallback(int width, int height, void* out);
void FileImage(unsigned type, int width, int height, long length, uchar* data, char* path);

// A picture wider than 700 and lower than 300 pixels is scaled to its width
// by 576 pixels.
QImage StrechImage(const QImage& picture);

#endif
