#ifndef QWJOSADAPTER_H
#define QWJOSADAPTER_H
// The adapter's interface: one operation per exported function, reached
// through the handle's adapter object. The order of the operations is the
// interface's slot order; operations added to it go after its last one
// (changeRenderProportion), so that every slot keeps its place. `net` is the
// handle's network connection.
#include "QWJAdapter.h"

class QWJosAdapter {
public:
    virtual ~QWJosAdapter() = default;

    // Connection (returns the network connection, or null).
    virtual void* ConnectionStart(const QWJNetConnectionParam* param) = 0;
    virtual void* ConnectionStartEx(const QWJNetConnectionParamEx* param) = 0;
    virtual void ConnectionStop(void** net) = 0;
    virtual int GetDevInfo(void* net, LoginRsp* info, int length) = 0;
    // Live preview.
    virtual _WJ_PREVIEW_* StartPreview(void* net, const QWJNetPreviewParam* param, const PlayPreviewParam* display) = 0;
    virtual void StopPreview(void* net, _WJ_PREVIEW_* record) = 0;
    // Requests.
    virtual int PTZControl(void* net, unsigned channel, const PTZControlReq* request) = 0;
    virtual int QueryParam(void* net, const WJNetQueryParamParam* param) = 0;
    virtual int QueryParamEx(void* net, const WJNetQueryParamParamEx* param) = 0;
    virtual int QueryDefaultParam(void* net, const WJNetQueryParamParam* param) = 0;
    virtual int QueryDefaultParamEx(void* net, const WJNetQueryParamParamEx* param) = 0;
    virtual int QueryTemporaryParam(void* net, const WJNetQueryTemporaryParamParam* param) = 0;
    virtual int SetParam(void* net, const WJNetSetParamParam* param) = 0;
    virtual int SetParamEx(void* net, const WJNetSetParamParamEx* param) = 0;
    // Remote tests.
    virtual int RemoteTest(void* net, const QWJNetRemoteTestParam* param) = 0;
    virtual void RemoteTestStop(void* net, int type) = 0;
    virtual int GetRemoteTestNotify(void* context, QObject* receiver, int type) = 0;
    // Upgrade and downloads.
    virtual void* StartRemoteUpgrade(void* net, const QWJNetRemoteUpgradeParam* param) = 0;
    virtual void StopRemoteUpgrade(void** upgrade) = 0;
    virtual _WJ_DOWNLOAD_* StartDownloadRecord(void* net, const QWJNetDownloadRecordParam* param) = 0;
    virtual _WJ_DOWNLOAD_* StartDownloadRecordEx(void* net, const QWJNetDownloadRecordParamEx* param) = 0;
    virtual void StopDownloadRecord(_WJ_DOWNLOAD_* record) = 0;
    virtual void AlarmSubscribe(void* net, int value) = 0;
    // Snapshots and local recording.
    virtual int NetCapture(void* net, const QWJNetDevCaptureParam* param) = 0;
    virtual int LocalCapture(QWJNetDevCaptureParam* param, unsigned long port) = 0;
    virtual int Startlocalrecord(unsigned long port, WJLocalRecordParam* param) = 0;
    virtual int StartlocalrecordEx(unsigned long port, WJLocalRecordParamEx* param) = 0;
    virtual int Stoplocalrecord(unsigned long port, unsigned long long& begin, unsigned long long& end) = 0;
    virtual int SwitchRecordFile(unsigned long port, WJLocalRecordParam* param) = 0;
    // Record search and remote playback.
    virtual int QueryRecord(void* net, const QWJNetQueryRecordParam* param) = 0;
    virtual _WJ_PREVIEW_* StartRecordPlay(void* net, const QWJNetRecordPlayParam* param,
                                          const PlayPreviewParam* display) = 0;
    virtual void StopRecordPlay(_WJ_PREVIEW_* record) = 0;
    virtual _WJ_PREVIEW_* CreateSysRecordPlay(const QWJUserParam* user, int create) = 0;
    virtual int StartSysRecordPlay(_WJ_PREVIEW_* record, int value) = 0;
    virtual void StopSysRecordPlay(_WJ_PREVIEW_* record, int value) = 0;
    virtual int DestroySysRecordPlay(_WJ_PREVIEW_* record) = 0;
    virtual void ReposRecordData(_WJ_PREVIEW_* record, const ReposRecordDataReq* request) = 0;
    virtual void ReqRecordPlayCtrol(_WJ_PREVIEW_* record, int index) = 0;
    // Play controls.
    virtual unsigned long long GetCurPlayedTime(unsigned long port) = 0;
    virtual int SetPlayMode(unsigned long port, int mode, int value) = 0;
    virtual int GetPlayMode(unsigned long port) = 0;
    virtual int PlayRePaint(unsigned long port) = 0;
    virtual int PlayNSynchroRePaint(unsigned long port) = 0;
    virtual int PlayRegisterDrawFun(unsigned long port, WJPlayDrawCallback callback, void* user, QWidget* widget) = 0;
    // Two-way talk.
    virtual _WJ_DUALTALk_* StartDualtalk(void* net, const QWJUserParam* user) = 0;
    virtual void StopDualtalk(_WJ_DUALTALk_* record) = 0;
    // Sound.
    virtual int PlayOpenSound(unsigned long port) = 0;
    virtual int PlayCloseSound(unsigned long port) = 0;
    virtual int SetPlayVolume(unsigned long port, int volume) = 0;
    virtual int GetPlayVolume(unsigned long port) = 0;
    virtual int PlaySetMute(unsigned long port, int mute) = 0;
    virtual int PlayGetMute(unsigned long port) = 0;
    virtual int SetMicPlayVolume(int volume) = 0;
    virtual int GetMicPlayVolume() = 0;
    virtual int SetMicMute(int mute) = 0;
    virtual int GetMicMute() = 0;
    // Local play.
    virtual _WJ_PREVIEW_* StartLocalPlayHandle(PlayPreviewParam* display, QWJLocalRecordPlayParam* request) = 0;
    virtual _WJ_PREVIEW_* StartLocalFileListPlay(PlayPreviewParam* display,
                                                 QWJLocalRecordPlayFileListParam* request) = 0;
    virtual int GetPlayTimeRange(unsigned long port, unsigned long long& begin, unsigned long long& end) = 0;
    virtual int SetPlayTimePos(unsigned long port, unsigned long long time) = 0;
    virtual int SetPlayTimePosEx(unsigned long port, unsigned long long time) = 0;
    virtual void StopLocalPlayHandle(_WJ_PREVIEW_* record) = 0;
    // The picture.
    virtual int SetViewArea(unsigned long port, const tagMYRECT& rect, int view_width, int view_height) = 0;
    virtual int GetImageInfo(unsigned long port, int& width, int& height, int& bits) = 0;
    virtual int GetPosImageData(unsigned long, unsigned long long, QWJImageBufferCallback, void*) { return 0; }
    virtual int VideoDisplayscale(unsigned long port, int mode) = 0;
    virtual int SetOsdString(unsigned long port, int position, const __osd_info_t& item) = 0;
    virtual int RemoveOsdstring(unsigned long port, int position) = 0;
    // Commands, logs, files.
    virtual void SimpleCmd(void* net, int request, int sub_cmd, void* data, int length) = 0;
    virtual int QueryLog(void* net, const QWJNetQueryLogParam* param) = 0;
    virtual void GetFileInfo(WJPlayGetFileInfoParam* param) = 0;
    virtual void changeRenderProportion(unsigned long port, int mode) = 0;

    // Paths of any length beside the requests: each given path replaces its
    // request field; a null one leaves the field's.
    virtual void GetFileInfoOfPath(const char* path, WJPlayGetFileInfoParam* param) = 0;
    virtual _WJ_PREVIEW_* StartLocalPlayHandleOfPath(PlayPreviewParam* display, QWJLocalRecordPlayParam* request,
                                                     const char* path) = 0;
    virtual int LocalCaptureOfPath(QWJNetDevCaptureParam* param, unsigned long port, const char* path) = 0;
    virtual int StartlocalrecordOfPath(unsigned long port, WJLocalRecordParam* param, const char* path) = 0;
    virtual int StartlocalrecordExOfPaths(unsigned long port, WJLocalRecordParamEx* param, const char* record_path,
                                          const char* snapshot_path) = 0;
    virtual int SwitchRecordFileOfPath(unsigned long port, WJLocalRecordParam* param, const char* path) = 0;

    // Whether the play's local recording still runs (1) or not (0).
    virtual int LocalRecordRunning(unsigned long port) = 0;

    // What the play's played time stands for (0, 1, 2: nothing played, its
    // place, a picture on show), with the time; tell: an answer below 2 asks
    // for play event 36 at the next picture on show.
    virtual int GetPlayedState(unsigned long port, unsigned long long* time, int tell) = 0;
};

#endif
