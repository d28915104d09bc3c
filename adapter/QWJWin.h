#ifndef QWJWIN_H
#define QWJWIN_H
// The adapter object behind every handle: plays through the play library
// and reaches a device through the network library.
//
// Threads: every operation runs on the caller's (Qt main) thread. The
// network library's callbacks read the connection receiver and context
// without a lock: they are written only before the operation starts or
// after it has stopped. Every upgrade keeps its receiver and context in a
// record of its own (as downloads do). The remote-test registry is shared with
// the callbacks under m_remote_mutex; a record-query context under its own
// mutex.
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "QWJosAdapter.h"

class QDevDataEvent;
class QWJSeekFinisher;
struct QWJSeekState;

// A record search's context: where its events go, and the results
// collected on the network thread until the search returns.
struct QWJQueryContext {
    QObject* receiver = nullptr;
    void* context = nullptr;
    std::mutex mutex;                     // guards what follows
    bool open = true;                     // false once delivered: late results are dropped
    std::vector<QDevDataEvent*> results;  // owned
};

class QWJWin : public QWJosAdapter {
public:
    QWJWin();
    ~QWJWin() override;
    QWJWin(const QWJWin&) = delete;
    QWJWin& operator=(const QWJWin&) = delete;

    // Starts the network library, then the play library: 0, or 1 when either
    // failed (the caller tries again later).
    static int InitLib();
    // Releases the network library, then the play library.
    static void ReleaseLib();

    // Saves the picture at the begin of the request's record file to its
    // snapshot path, through a play instance of its own: 0, the play
    // library's error, or 1 when no play instance can be made.
    static int CreatePicbylocalFile(WJLocalRecordParamEx* param);
    // The same with paths of any length: each given path replaces its field.
    static int CreatePicbylocalFileOfPaths(WJLocalRecordParamEx* param, const char* record_path,
                                           const char* snapshot_path);

    // The margins (left, right, top, bottom) in picture pixels that show the
    // part `rect` of a view of view_width x view_height pixels.
    static void ViewAreaMargins(const tagMYRECT& rect, int view_width, int view_height, int picture_width,
                                int picture_height, int margins[4]);

    // Connection-level events (the status mapping of every stream and of
    // the connection, alarms, remote-test results, upgrade progress).
    void OnStatus(unsigned status);
    void PostConnectionEvent(int status);
    void PostPlayEvent(int status);
    void AlarmEvent(unsigned short type, const void* data, unsigned length);
    void RemoteEvent(unsigned short type, const void* data, unsigned length);

    void* ConnectionStart(const QWJNetConnectionParam* param) override;
    void* ConnectionStartEx(const QWJNetConnectionParamEx* param) override;
    void ConnectionStop(void** net) override;
    int GetDevInfo(void* net, LoginRsp* info, int length) override;
    _WJ_PREVIEW_* StartPreview(void* net, const QWJNetPreviewParam* param, const PlayPreviewParam* display) override;
    void StopPreview(void* net, _WJ_PREVIEW_* record) override;
    int PTZControl(void* net, unsigned channel, const PTZControlReq* request) override;
    int QueryParam(void* net, const WJNetQueryParamParam* param) override;
    int QueryParamEx(void* net, const WJNetQueryParamParamEx* param) override;
    int QueryDefaultParam(void* net, const WJNetQueryParamParam* param) override;
    int QueryDefaultParamEx(void* net, const WJNetQueryParamParamEx* param) override;
    int QueryTemporaryParam(void* net, const WJNetQueryTemporaryParamParam* param) override;
    int SetParam(void* net, const WJNetSetParamParam* param) override;
    int SetParamEx(void* net, const WJNetSetParamParamEx* param) override;
    int RemoteTest(void* net, const QWJNetRemoteTestParam* param) override;
    void RemoteTestStop(void* net, int type) override;
    int GetRemoteTestNotify(void* context, QObject* receiver, int type) override;
    void* StartRemoteUpgrade(void* net, const QWJNetRemoteUpgradeParam* param) override;
    void StopRemoteUpgrade(void** upgrade) override;
    _WJ_DOWNLOAD_* StartDownloadRecord(void* net, const QWJNetDownloadRecordParam* param) override;
    _WJ_DOWNLOAD_* StartDownloadRecordEx(void* net, const QWJNetDownloadRecordParamEx* param) override;
    void StopDownloadRecord(_WJ_DOWNLOAD_* record) override;
    void AlarmSubscribe(void* net, int value) override;
    int NetCapture(void* net, const QWJNetDevCaptureParam* param) override;
    int QueryRecord(void* net, const QWJNetQueryRecordParam* param) override;
    _WJ_PREVIEW_* StartRecordPlay(void* net, const QWJNetRecordPlayParam* param,
                                  const PlayPreviewParam* display) override;
    void StopRecordPlay(_WJ_PREVIEW_* record) override;
    _WJ_PREVIEW_* CreateSysRecordPlay(const QWJUserParam* user, int create) override;
    int StartSysRecordPlay(_WJ_PREVIEW_* record, int value) override;
    void StopSysRecordPlay(_WJ_PREVIEW_* record, int value) override;
    int DestroySysRecordPlay(_WJ_PREVIEW_* record) override;
    void ReposRecordData(_WJ_PREVIEW_* record, const ReposRecordDataReq* request) override;
    void ReqRecordPlayCtrol(_WJ_PREVIEW_* record, int index) override;
    _WJ_DUALTALk_* StartDualtalk(void* net, const QWJUserParam* user) override;
    void StopDualtalk(_WJ_DUALTALk_* record) override;
    void SimpleCmd(void* net, int request, int sub_cmd, void* data, int length) override;
    int QueryLog(void* net, const QWJNetQueryLogParam* param) override;

    // Device search, ID lookup and network settings keep no state here.
    static int SearchDev(const QWJUserParam* user);
    static void StopSearch();
    static void* StartGetIpAndPortFromID(const QWJIDConnectionParam* param);
    static int SetNewDevInfo(const _NewNetMDevInfoReq_* request);
    // Milliseconds of buffered video at which a preview speeds up, by cushion
    // level: 0 off, -1 the play engine's own.
    static int CushionMilliseconds(unsigned level);
    // Asks the play engine for picture callbacks (it takes none).
    static void AskPictureCallbacks(void* play, void* view, int flags, void* context, QObject* receiver);

    int LocalCapture(QWJNetDevCaptureParam* param, unsigned long port) override;
    int Startlocalrecord(unsigned long port, WJLocalRecordParam* param) override;
    int StartlocalrecordEx(unsigned long port, WJLocalRecordParamEx* param) override;
    int Stoplocalrecord(unsigned long port, unsigned long long& begin, unsigned long long& end) override;
    int SwitchRecordFile(unsigned long port, WJLocalRecordParam* param) override;

    unsigned long long GetCurPlayedTime(unsigned long port) override;
    int SetPlayMode(unsigned long port, int mode, int value) override;
    int GetPlayMode(unsigned long port) override;
    int PlayRePaint(unsigned long port) override;
    int PlayNSynchroRePaint(unsigned long port) override;
    int PlayRegisterDrawFun(unsigned long port, WJPlayDrawCallback callback, void* user, QWidget* widget) override;
    int PlayOpenSound(unsigned long port) override;
    int PlayCloseSound(unsigned long port) override;
    int SetPlayVolume(unsigned long port, int volume) override;
    int GetPlayVolume(unsigned long port) override;
    int PlaySetMute(unsigned long port, int mute) override;
    int PlayGetMute(unsigned long port) override;
    int SetMicPlayVolume(int volume) override;
    int GetMicPlayVolume() override;
    int SetMicMute(int mute) override;
    int GetMicMute() override;

    _WJ_PREVIEW_* StartLocalPlayHandle(PlayPreviewParam* display, QWJLocalRecordPlayParam* request) override;
    _WJ_PREVIEW_* StartLocalFileListPlay(PlayPreviewParam* display, QWJLocalRecordPlayFileListParam* request) override;
    int GetPlayTimeRange(unsigned long port, unsigned long long& begin, unsigned long long& end) override;
    int SetPlayTimePos(unsigned long port, unsigned long long time) override;
    int SetPlayTimePosEx(unsigned long port, unsigned long long time) override;
    void StopLocalPlayHandle(_WJ_PREVIEW_* record) override;

    int SetViewArea(unsigned long port, const tagMYRECT& rect, int view_width, int view_height) override;
    int GetImageInfo(unsigned long port, int& width, int& height, int& bits) override;
    int GetPosImageData(unsigned long port, unsigned long long time, QWJImageBufferCallback callback,
                        void* user) override;
    int VideoDisplayscale(unsigned long port, int mode) override;
    int SetOsdString(unsigned long port, int position, const __osd_info_t& item) override;
    int RemoveOsdstring(unsigned long port, int position) override;
    void GetFileInfo(WJPlayGetFileInfoParam* param) override;
    void changeRenderProportion(unsigned long port, int mode) override;

    void GetFileInfoOfPath(const char* path, WJPlayGetFileInfoParam* param) override;
    _WJ_PREVIEW_* StartLocalPlayHandleOfPath(PlayPreviewParam* display, QWJLocalRecordPlayParam* request,
                                             const char* path) override;
    int LocalCaptureOfPath(QWJNetDevCaptureParam* param, unsigned long port, const char* path) override;
    int StartlocalrecordOfPath(unsigned long port, WJLocalRecordParam* param, const char* path) override;
    int StartlocalrecordExOfPaths(unsigned long port, WJLocalRecordParamEx* param, const char* record_path,
                                  const char* snapshot_path) override;
    int SwitchRecordFileOfPath(unsigned long port, WJLocalRecordParam* param, const char* path) override;

    int LocalRecordRunning(unsigned long port) override;
    int GetPlayedState(unsigned long port, unsigned long long* time, int tell) override;

private:
    // Record-query contexts, freed by ConnectionStop.
    std::vector<QWJQueryContext*> m_query_contexts;
    // Remote tests: test type -> {receiver, context} of its one result.
    std::map<int, std::pair<QObject*, void*>> m_remote_tests;
    std::mutex m_remote_mutex;  // guards m_remote_tests
    void* m_conn_context = nullptr;
    QObject* m_conn_receiver = nullptr;
    // Seeks of remote playbacks (main thread only): a playback's state from
    // its first seek to its stop, and where the seeks' ends are finished.
    std::map<_WJ_PREVIEW_*, std::shared_ptr<QWJSeekState>> m_seeks;
    std::unique_ptr<QWJSeekFinisher> m_seek_finisher;

    template <typename Param, typename NetParam>
    void StartConnection(const Param* param, NetParam& block);
    void FreeQueryContexts();

    // A play instance with its file (or list) open, shown and started as
    // `display` asks; null when it cannot be opened.
    template <typename Request, typename Open>
    _WJ_PREVIEW_* StartLocal(PlayPreviewParam* display, Request* request, Open open);
};

#endif
