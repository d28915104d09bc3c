// The adapter's exported functions: guards, the lazy start of both libraries,
// and one call on the handle's adapter object.
#include "QWJAdapter.h"

#include "QWJAdapterCallbacks.h"
#include "QWJWin.h"
#include "QWJwinFactory.h"

// Library start state shared by every exported function: 1 means not started, so LazyStart calls
// InitLib; 0 means both libraries are running; any other value is a nonzero InitLib result, which
// keeps LazyStart returning false.
int g_WJInited = 1;
QWJSearchContext* g_WJsearch = nullptr;

namespace {

// The adapter object of a handle, or null.
inline QWJosAdapter* A(void* handle)
{
    // Every handle given to the exported functions must be null or a pointer returned by one of
    // the start or create functions here, because it is cast to QWJwinFactory with no check of its
    // type.
    return handle ? static_cast<QWJwinFactory*>(handle)->m_adapter : nullptr;
}

// Starts both libraries on first use (again after a release or a failed
// start); false while they are not started.
bool LazyStart()
{
    if (g_WJInited == 1)
        g_WJInited = QWJWin::InitLib();
    return g_WJInited == 0;
}

// A handle whose adapter object played `record`; null (and nothing left
// behind) when the record is null.
// A handle with its adapter object, or null.
QWJwinFactory* NewHandle()
{
    QWJwinFactory* handle = new QWJwinFactory();
    // CreateAdaptetLib may return null; the handle is then deleted, so a caller never receives a
    // handle whose A() is null.
    handle->m_adapter = handle->CreateAdaptetLib();
    if (!handle->m_adapter) {
        delete handle;
        return nullptr;
    }
    return handle;
}

// Shared by the three local play starts. start receives the new adapter object and returns the
// play record, which becomes m_record. A null record deletes the handle, so a returned handle
// always holds both an adapter and a record.
template <typename Start>
void* StartHandle(Start start)
{
    QWJwinFactory* handle = NewHandle();
    if (!handle)
        return nullptr;
    handle->m_record = start(handle->m_adapter);
    if (!handle->m_record) {
        delete handle;
        return nullptr;
    }
    return handle;
}

}  // namespace

// The network connection of a handle, or null.
inline void* N(void* handle) { return handle ? static_cast<QWJwinFactory*>(handle)->m_net_handle : nullptr; }

// The adapter object of a handle that holds a network connection, or null.
inline QWJWin* D(void* handle) { return N(handle) ? static_cast<QWJWin*>(A(handle)) : nullptr; }

// A null handle, adapter or port gives `fail`; otherwise the operation.
#define QWJ_CALL(handle, port, fail, call) ((A(handle) && (port)) ? A(handle)->call : (fail))

extern "C" {

// Starts nothing and always succeeds; the libraries start on the first call that goes through
// LazyStart, such as a play, connection or search start.
int QWJAdapterInit() { return 0; }

void QWJAdapterRelease()
{
    // Releasing while the libraries are not started, or after a failed start, does nothing.
    if (g_WJInited != 0)
        return;
    QWJWin::ReleaseLib();
    // Back to 1, so the next LazyStart calls InitLib again.
    g_WJInited = 1;
}

// ----------------------------------------------------------------- local play

void* QWJAdapterStartLocalPlayHandle(int type, PlayPreviewParam* display, QWJLocalRecordPlayParam* request)
{
    // Only type 0 is accepted. LazyStart comes last, so a call with bad arguments never starts the
    // libraries.
    if (type != 0 || !display || !request || !LazyStart())
        return nullptr;
    // The lambda captures display and request by reference; StartHandle calls it before this
    // function returns.
    return StartHandle([&](QWJosAdapter* adapter) { return adapter->StartLocalPlayHandle(display, request); });
}

void* QWJAdapterStartLocalPlayHandleOfPath(int type, PlayPreviewParam* display, QWJLocalRecordPlayParam* request,
                                           const char* path)
{
    // Unlike display and request, path is passed on without a null check.
    if (type != 0 || !display || !request || !LazyStart())
        return nullptr;
    return StartHandle(
        [&](QWJosAdapter* adapter) { return adapter->StartLocalPlayHandleOfPath(display, request, path); });
}

void* QWJAdapterStartLocalFileListPlay(int type, PlayPreviewParam* display, QWJLocalRecordPlayFileListParam* request)
{
    if (type != 0 || !display || !request || !LazyStart())
        return nullptr;
    return StartHandle([&](QWJosAdapter* adapter) { return adapter->StartLocalFileListPlay(display, request); });
}

int QWJAdapterGetPlayTimeRange(void* handle, unsigned long port, unsigned long long& begin, unsigned long long& end)
{
    // With a null handle or a port of 0, this returns 1 without calling the adapter; for example,
    // a valid handle with port 0 gives 1 and leaves begin and end untouched.
    return QWJ_CALL(handle, port, 1, GetPlayTimeRange(port, begin, end));
}

unsigned long long QWJAdapterGetCurPlayedTime(void* handle, unsigned long port, int, int)
{
    // 0 is the failure value here; the two trailing int arguments are ignored.
    return QWJ_CALL(handle, port, 0ull, GetCurPlayedTime(port));
}

int QWJAdapterSetPlayTimePos(void* handle, unsigned long port, unsigned long long time)
{
    return QWJ_CALL(handle, port, 1, SetPlayTimePos(port, time));
}

int QWJAdapterSetPlayTimePosEx(void* handle, unsigned long port, unsigned long long time)
{
    return QWJ_CALL(handle, port, 1, SetPlayTimePosEx(port, time));
}

void QWJAdapterStopLocalPlayHandle(void* handle)
{
    QWJwinFactory* factory = static_cast<QWJwinFactory*>(handle);
    // Needs a handle from one of the local play starts, which set m_record; the record is stopped
    // before the handle is deleted.
    if (!factory || !factory->m_adapter || !factory->m_record)
        return;
    factory->m_adapter->StopLocalPlayHandle(factory->m_record);
    factory->m_record = nullptr;
    delete factory;
}

// -------------------------------------------------------------- play control

int QWJAdapterSetPlayMode(void* handle, unsigned long port, int mode, int, int, int value)
{
    // The three unnamed ints are ignored; only mode and value reach the adapter.
    return QWJ_CALL(handle, port, 1, SetPlayMode(port, mode, value));
}

int QWJAdapterGetPlayMode(void* handle, unsigned long port, int, int)
{
    // Fails with -1 rather than the 1 that the setters use.
    return QWJ_CALL(handle, port, -1, GetPlayMode(port));
}

// The two repaint calls fail with 0, not 1.
int QWJAdapterPlayRePaint(void* handle, unsigned long port) { return QWJ_CALL(handle, port, 0, PlayRePaint(port)); }

int QWJAdapterPlayNSynchroRePaint(void* handle, unsigned long port)
{
    return QWJ_CALL(handle, port, 0, PlayNSynchroRePaint(port));
}

int QWJAdapterPlayRegisterDrawFun(void* handle, unsigned long port, WJPlayDrawCallback callback, void* user,
                                  QWidget* widget)
{
    // callback, user and widget are passed on unchecked; only handle and port are guarded.
    return QWJ_CALL(handle, port, 1, PlayRegisterDrawFun(port, callback, user, widget));
}

int QWJAdapterPlayOpenSound(void* handle, unsigned long port, int, int)
{
    return QWJ_CALL(handle, port, 1, PlayOpenSound(port));
}

int QWJAdapterPlayCloseSound(void* handle, unsigned long port, int, int)
{
    return QWJ_CALL(handle, port, 1, PlayCloseSound(port));
}

int QWJAdapterSetPlayVolume(void* handle, unsigned long port, int volume, int, int)
{
    return QWJ_CALL(handle, port, 1, SetPlayVolume(port, volume));
}

int QWJAdapterGetPlayVolume(void* handle, unsigned long port, int, int)
{
    // The volume and mute getters fail with 0, while the setters fail with 1.
    return QWJ_CALL(handle, port, 0, GetPlayVolume(port));
}

int QWJAdapterPlaySetMute(void* handle, unsigned long port, int mute, int, int)
{
    return QWJ_CALL(handle, port, 1, PlaySetMute(port, mute));
}

int QWJAdapterPlayGetMute(void* handle, unsigned long port, int, int)
{
    return QWJ_CALL(handle, port, 0, PlayGetMute(port));
}

// The microphone calls take no port, so only the handle is checked.
int QWJAdapterSetMicPlayVolume(void* handle, int volume) { return A(handle) ? A(handle)->SetMicPlayVolume(volume) : 1; }
int QWJAdapterGetMicPlayVolume(void* handle) { return A(handle) ? A(handle)->GetMicPlayVolume() : 0; }
int QWJAdapterSetMicMute(void* handle, int mute) { return A(handle) ? A(handle)->SetMicMute(mute) : 1; }
int QWJAdapterGetMicMute(void* handle) { return A(handle) ? A(handle)->GetMicMute() : 0; }

// ------------------------------------------------------------------- picture

int QWJAdapterSetViewArea(void* handle, unsigned long port, tagMYRECT& rect, int view_width, int view_height, int)
{
    // rect is a reference, so only handle and port are checked; the trailing int is ignored.
    return QWJ_CALL(handle, port, 1, SetViewArea(port, rect, view_width, view_height));
}

int QWJAdapterGetImageInfo(void* handle, unsigned long port, int& width, int& height, int& bits, int)
{
    return QWJ_CALL(handle, port, 1, GetImageInfo(port, width, height, bits));
}

int QWJAdapterGetPosImageData(void* handle, unsigned long port, unsigned long long time,
                              QWJImageBufferCallback callback, void* user, int)
{
    // callback and user reach the adapter unchecked; the trailing int is ignored.
    return QWJ_CALL(handle, port, 1, GetPosImageData(port, time, callback, user));
}

int QWJAdapterVideoDisplayscale(void* handle, unsigned long port, int mode)
{
    return QWJ_CALL(handle, port, 1, VideoDisplayscale(port, mode));
}

void QWJAdapterChangeRenderProportion(void* handle, unsigned long port, int mode)
{
    if (A(handle))
        A(handle)->changeRenderProportion(port, mode);  // the play library ignores a null port
}

int QWJAdapterSetOsdString(void* handle, unsigned long port, int position, const __osd_info_t& item)
{
    return QWJ_CALL(handle, port, 1, SetOsdString(port, position, item));
}

int QWJAdapterRemoveOsdstring(void* handle, unsigned long port, int position)
{
    return QWJ_CALL(handle, port, 1, RemoveOsdstring(port, position));
}

// -------------------------------------------------- snapshots and recording

int QWJAdapterCapture(void* handle, QWJNetDevCaptureParam* param, int type, unsigned long port)
{
    // A missing handle or param gives 1 before type is looked at.
    if (!A(handle) || !param)
        return 1;
    // Type 1 captures from the play port; type 0 captures from the network connection, so it needs
    // a handle that holds a connection; any other type gives 1.
    if (type == 1)
        return A(handle)->LocalCapture(param, port);  // the play library refuses a null port
    if (type == 0)
        return N(handle) ? A(handle)->NetCapture(N(handle), param) : 1;
    return 1;
}

int QWJAdapterCaptureOfPath(void* handle, QWJNetDevCaptureParam* param, int type, unsigned long port,
                            const char* path)
{
    // Only local capture has a path form, so any type other than 1 gives 1.
    if (!A(handle) || !param || type != 1)
        return 1;
    return A(handle)->LocalCaptureOfPath(param, port, path);  // the play library refuses a null port
}

int QWJAdapterStartlocalrecord(void* handle, unsigned long port, WJLocalRecordParam* param)
{
    // param is checked before QWJ_CALL, so a null param gives 1, just as a missing handle or port
    // does.
    return param ? QWJ_CALL(handle, port, 1, Startlocalrecord(port, param)) : 1;
}

int QWJAdapterStartlocalrecordOfPath(void* handle, unsigned long port, WJLocalRecordParam* param, const char* path)
{
    return param ? QWJ_CALL(handle, port, 1, StartlocalrecordOfPath(port, param, path)) : 1;
}

int QWJAdapterStartlocalrecordEx(void* handle, unsigned long port, WJLocalRecordParamEx* param)
{
    // Unlike Startlocalrecord, the port is not checked here; a port of 0 still reaches the
    // adapter.
    return (A(handle) && param) ? A(handle)->StartlocalrecordEx(port, param) : 1;
}

int QWJAdapterStartlocalrecordExOfPaths(void* handle, unsigned long port, WJLocalRecordParamEx* param,
                                        const char* record_path, const char* snapshot_path)
{
    return (A(handle) && param) ? A(handle)->StartlocalrecordExOfPaths(port, param, record_path, snapshot_path) : 1;
}

int QWJAdapterStoplocalrecord(void* handle, unsigned long port, unsigned long long& begin, unsigned long long& end,
                              int, int)
{
    // The two trailing ints are ignored.
    return QWJ_CALL(handle, port, 1, Stoplocalrecord(port, begin, end));
}

int QWJAdapterSwitchRecordFile(void* handle, unsigned long port, WJLocalRecordParam* param)
{
    return param ? QWJ_CALL(handle, port, 1, SwitchRecordFile(port, param)) : 1;
}

int QWJAdapterSwitchRecordFileOfPath(void* handle, unsigned long port, WJLocalRecordParam* param, const char* path)
{
    return param ? QWJ_CALL(handle, port, 1, SwitchRecordFileOfPath(port, param, path)) : 1;
}

int QWJAdapterLocalRecordRunning(void* handle, unsigned long port)
{
    return QWJ_CALL(handle, port, 0, LocalRecordRunning(port));
}

int QWJAdapterGetPlayedState(void* handle, unsigned long port, unsigned long long* time, int tell)
{
    // Fails with 0; the time pointer is passed on unchecked.
    return QWJ_CALL(handle, port, 0, GetPlayedState(port, time, tell));
}

void QWJAdapterGetFileInfo(void* handle, WJPlayGetFileInfoParam* param)
{
    // There is no result: a missing handle or param means the call does nothing.
    if (A(handle) && param)
        A(handle)->GetFileInfo(param);
}

void QWJAdapterGetFileInfoOfPath(void* handle, const char* path, WJPlayGetFileInfoParam* param)
{
    if (A(handle) && path && param)
        A(handle)->GetFileInfoOfPath(path, param);
}

int QWJAdapterCreatePicbylocalFile(WJLocalRecordParamEx* param)
{
    // A static call on QWJWin, so it needs no handle and does not go through LazyStart.
    return param ? QWJWin::CreatePicbylocalFile(param) : 1;
}

int QWJAdapterCreatePicbylocalFileOfPaths(WJLocalRecordParamEx* param, const char* record_path,
                                          const char* snapshot_path)
{
    return param ? QWJWin::CreatePicbylocalFileOfPaths(param, record_path, snapshot_path) : 1;
}

// These four are stubs: the int ones always return 1 and the void one does nothing.
int QWJAdapterPlay264ToAviStart(unsigned long, char*, char*, void*, int (*)(int, void*)) { return 1; }
int QWJAdapterPlay264ToAviStop(unsigned long) { return 1; }
int QWJAdapterShowWaterMark(unsigned long) { return 1; }
void QWJAdapterUseWaterMarkDecorder(int) {}

// ------------------------------------------------------------------ devices

int QWJAdapterSetEncription(int type, bool enable)
{
    if (type != 0 || !LazyStart())
        return 1;
    // The library's own result is not read; every call that gets this far reports 0.
    WJNetSetEncription(enable ? 1 : 0);
    return 0;
}

int QWJAdapterSearchDev(int type, const QWJUserParam* user)
{
    if (type != 0 || !user || !LazyStart())
        return 1;
    // Returns QWJWin::SearchDev's result; the search is ended with QWJAdapterStopSearch, which
    // also requires type 0.
    return QWJWin::SearchDev(user);
}

int QWJAdapterStopSearch(int type)
{
    if (type != 0 || !LazyStart())
        return 1;
    QWJWin::StopSearch();
    return 0;
}

void* QWJAdapterStartGetIpAndPortFromID(const QWJIDConnectionParam* param)
{
    // There is no type check and no LazyStart here. The result is QWJWin's own request handle, not
    // a QWJwinFactory, so it goes only to QWJAdapterStoptGetIpAndPortFromID and not to the
    // handle-taking functions.
    return param ? QWJWin::StartGetIpAndPortFromID(param) : nullptr;
}

void QWJAdapterStoptGetIpAndPortFromID(void* handle)
{
    if (handle)
        WJNetHttpReqDevStop(&handle);
}

int QWJAdapterSetNewDevInfo(const _NewNetMDevInfoReq_* request)
{
    // Fails with 0, not 1, on a null request.
    return request ? QWJWin::SetNewDevInfo(request) : 0;
}

}  // extern "C"

namespace {

// A connection handle, or null (and nothing left behind) when the network
// library started no connection.
template <typename Param, typename Start>
void* StartConnectionHandle(int type, const Param* param, Start start)
{
    // The same guards as the local play starts: type 0, a parameter block, and LazyStart last.
    if (type != 0 || !param || !LazyStart())
        return nullptr;
    QWJwinFactory* handle = NewHandle();
    if (!handle)
        return nullptr;
    // The adapter object is taken as a QWJWin, as D() also does. The connection goes into
    // m_net_handle, and no record is set.
    handle->m_net_handle = start(static_cast<QWJWin*>(handle->m_adapter));
    // A null connection frees the handle, so every returned connection handle holds a connection
    // and gives a non-null D().
    if (!handle->m_net_handle) {
        delete handle;
        return nullptr;
    }
    return handle;
}

}  // namespace

extern "C" {

void* QWJAdapterConnectionStart(int type, const QWJNetConnectionParam* param)
{
    // The two connection starts differ only in the parameter block passed to the adapter.
    return StartConnectionHandle(type, param, [&](QWJWin* adapter) { return adapter->ConnectionStart(param); });
}

void* QWJAdapterConnectionStartEx(int type, const QWJNetConnectionParamEx* param)
{
    return StartConnectionHandle(type, param, [&](QWJWin* adapter) { return adapter->ConnectionStartEx(param); });
}

void QWJAdapterConnectionStop(void* handle)
{
    QWJwinFactory* factory = static_cast<QWJwinFactory*>(handle);
    if (!factory || !factory->m_adapter)
        return;
    // The connection is stopped through the field's address. A handle without a connection is
    // still deleted, with no stop call.
    if (factory->m_net_handle)
        factory->m_adapter->ConnectionStop(&factory->m_net_handle);
    delete factory;
}

int QWJAdapterGetDevInfo(void* handle, LoginRsp* info, int length)
{
    // D() needs a connection, so a handle from a local play start gives 1; length is passed on
    // unchecked.
    return (D(handle) && info) ? D(handle)->GetDevInfo(N(handle), info, length) : 1;
}

void QWJAdapterAlarmSubscribe(void* handle, int value)
{
    // Guarded by A() alone, so a handle without a connection still reaches the adapter, with a
    // null connection.
    if (A(handle))
        A(handle)->AlarmSubscribe(N(handle), value);
}

int QWJAdapterQueryLog(void* handle, const QWJNetQueryLogParam* param)
{
    // Uses the same A()-only guard as AlarmSubscribe, but fails with 0 rather than 1.
    return (A(handle) && param) ? A(handle)->QueryLog(N(handle), param) : 0;
}

void QWJAdapterRemoteTestStop(void* handle, int type)
{
    if (D(handle))
        D(handle)->RemoteTestStop(N(handle), type);
}

int QWJAdapterGetRemoteTestNotify(void* handle, void* context, QObject* receiver, int type)
{
    // D() serves only as the guard; the adapter receives context and receiver, not the connection.
    return (D(handle) && receiver) ? D(handle)->GetRemoteTestNotify(context, receiver, type) : 0;
}

// ------------------------------------------------------------------ streams

_WJ_PREVIEW_* QWJAdapterStartPreview(void* handle, const QWJNetPreviewParam* param, const PlayPreviewParam* display)
{
    // The record comes from this handle's connection and is stopped with QWJAdapterStopPreview,
    // which again needs the connection.
    return (D(handle) && param && display) ? D(handle)->StartPreview(N(handle), param, display) : nullptr;
}

void QWJAdapterStopPreview(void* handle, _WJ_PREVIEW_* record)
{
    if (D(handle) && record)
        D(handle)->StopPreview(N(handle), record);
}

_WJ_PREVIEW_* QWJAdapterStartNetRecordPlay(void* handle, const QWJNetRecordPlayParam* param,
                                           const PlayPreviewParam* display)
{
    return (D(handle) && param && display) ? D(handle)->StartRecordPlay(N(handle), param, display) : nullptr;
}

void QWJAdapterStopNetRecordPlay(void* handle, _WJ_PREVIEW_* record, int)
{
    // Guarded by A() alone and given only the record, so a record can be stopped on a handle
    // without a connection; the trailing int is ignored.
    if (A(handle) && record)
        A(handle)->StopRecordPlay(record);
}

void QWJAdapterReposRecordData(void* handle, _WJ_PREVIEW_* record, const ReposRecordDataReq* request)
{
    // A record without a play object is turned away here, before the adapter is called.
    if (A(handle) && record && record->play && request)
        A(handle)->ReposRecordData(record, request);
}

void QWJAdapterReqRecordPlayCtrol(void* handle, _WJ_PREVIEW_* record, int index)
{
    // index is passed on unchecked.
    if (A(handle) && record && record->play)
        A(handle)->ReqRecordPlayCtrol(record, index);
}

_WJ_DUALTALk_* QWJAdapterStartDualtalk(void* handle, const QWJUserParam* user)
{
    return (D(handle) && user) ? D(handle)->StartDualtalk(N(handle), user) : nullptr;
}

void QWJAdapterStopDualtalk(void* handle, _WJ_DUALTALk_* record)
{
    // Unlike QWJAdapterStopNetRecordPlay, this stop still requires a connection, even though only
    // the record is passed.
    if (D(handle) && record)
        D(handle)->StopDualtalk(record);
}

void* QWJAdapterStartRemoteUpgrade(void* handle, const QWJNetRemoteUpgradeParam* param)
{
    return (D(handle) && param) ? D(handle)->StartRemoteUpgrade(N(handle), param) : nullptr;
}

void QWJAdapterStopRemoteUpgrade(void* handle, void** upgrade)
{
    // Works from the given address alone: the connection may be gone.
    if (A(handle) && upgrade)
        A(handle)->StopRemoteUpgrade(upgrade);
}

_WJ_DOWNLOAD_* QWJAdapterStartDownloadRecord(void* handle, const QWJNetDownloadRecordParam* param)
{
    return (D(handle) && param) ? D(handle)->StartDownloadRecord(N(handle), param) : nullptr;
}

_WJ_DOWNLOAD_* QWJAdapterStartDownloadRecordEx(void* handle, const QWJNetDownloadRecordParamEx* param)
{
    // The Ex form differs only in its parameter block.
    return (D(handle) && param) ? D(handle)->StartDownloadRecordEx(N(handle), param) : nullptr;
}

void QWJAdapterStopDownloadRecord(void* handle, _WJ_DOWNLOAD_* record)
{
    // Like the dual-talk stop, this needs a connection but passes only the record.
    if (D(handle) && record)
        D(handle)->StopDownloadRecord(record);
}

// ----------------------------------------------------------------- requests

int QWJAdapterQueryRecord(void* handle, const QWJNetQueryRecordParam* param, int flag)
{
    // flag must be 0 and the block must carry a receiver; each failed check gives 1.
    if (flag != 0 || !D(handle) || !param || !param->receiver)
        return 1;
    return D(handle)->QueryRecord(N(handle), param);
}

int QWJAdapterPTZControl(void* handle, unsigned channel, const PTZControlReq* request)
{
    // channel is passed on unchecked.
    return (D(handle) && request) ? D(handle)->PTZControl(N(handle), channel, request) : 1;
}

// A request over the handle's connection: 1 without a connection or block.
#define QWJ_REQUEST(handle, param, call) ((D(handle) && (param)) ? D(handle)->call : 1)

int QWJAdapterQueryParam(void* handle, const WJNetQueryParamParam* param)
{
    // Each of the parameter requests below gives 1 without a connection or parameter block;
    // otherwise it returns the adapter's result.
    return QWJ_REQUEST(handle, param, QueryParam(N(handle), param));
}

int QWJAdapterQueryParamEx(void* handle, const WJNetQueryParamParamEx* param)
{
    return QWJ_REQUEST(handle, param, QueryParamEx(N(handle), param));
}

int QWJAdapterQueryDefaultParam(void* handle, const WJNetQueryParamParam* param)
{
    return QWJ_REQUEST(handle, param, QueryDefaultParam(N(handle), param));
}

int QWJAdapterQueryDefaultParamEx(void* handle, const WJNetQueryParamParamEx* param)
{
    return QWJ_REQUEST(handle, param, QueryDefaultParamEx(N(handle), param));
}

int QWJAdapterQueryTemporaryParam(void* handle, const WJNetQueryTemporaryParamParam* param)
{
    return QWJ_REQUEST(handle, param, QueryTemporaryParam(N(handle), param));
}

int QWJAdapterSetParam(void* handle, const WJNetSetParamParam* param)
{
    return QWJ_REQUEST(handle, param, SetParam(N(handle), param));
}

int QWJAdapterSetParamEx(void* handle, const WJNetSetParamParamEx* param)
{
    return QWJ_REQUEST(handle, param, SetParamEx(N(handle), param));
}

void QWJAdapterSimpleCmd(void* handle, int request, int sub_cmd, void* data, int length)
{
    // Guarded by A() alone, so without a connection the command goes out with a null connection;
    // data and length are not checked.
    if (A(handle))
        A(handle)->SimpleCmd(N(handle), request, sub_cmd, data, length);
}

int QWJAdapterRemoteTest(void* handle, const QWJNetRemoteTestParam* param)
{
    // The remote test is stopped with QWJAdapterRemoteTestStop, which also needs the connection.
    return QWJ_REQUEST(handle, param, RemoteTest(N(handle), param));
}

// ------------------------------------------------------ system record play

_WJ_PREVIEW_* QWJAdapterCreateSysRecordPlay(int type, void*& handle, const QWJUserParam* user, int create)
{
    // create 1 makes a new handle and hands it back through handle; create 0 reuses the handle
    // passed in; any other value gives null.
    if (create == 1) {
        // Cleared first, so every failure on this path leaves the caller with null rather than an
        // old handle.
        handle = nullptr;
        if (type != 0 || !user || !LazyStart())
            return nullptr;
        QWJwinFactory* factory = NewHandle();
        if (!factory)
            return nullptr;
        // m_adapter is non-null here because NewHandle returned a handle.
        _WJ_PREVIEW_* record = factory->m_adapter->CreateSysRecordPlay(user, 1);
        if (!record) {
            delete factory;
            return nullptr;
        }
        // Set only once the record exists; on failure the factory was deleted and handle stays
        // null.
        handle = factory;
        return record;
    }
    // For example, create 0 with a null handle gives null and leaves handle unchanged.
    if (create != 0 || type != 0 || !user || !A(handle))
        return nullptr;
    return A(handle)->CreateSysRecordPlay(user, 0);
}

int QWJAdapterStartSysRecordPlay(void* handle, _WJ_PREVIEW_* record, int value)
{
    // value 1 also needs record->play; any other value only needs a record.
    if (!A(handle) || !record || (value == 1 && !record->play))
        return 1;
    return A(handle)->StartSysRecordPlay(record, value);
}

void QWJAdapterStopSysRecordPlay(void* handle, _WJ_PREVIEW_* record, int value)
{
    if (A(handle) && record && record->play)
        A(handle)->StopSysRecordPlay(record, value);
}

int QWJAdapterDestroySysRecordPlay(void*& handle, _WJ_PREVIEW_* record, int destroy_handle)
{
    if (!A(handle) || !record || !record->play)
        return 1;
    // The result is kept so that it can still be returned after the handle is deleted.
    const int result = A(handle)->DestroySysRecordPlay(record);
    // destroy_handle 1 deletes the handle and nulls the caller's variable; any other value keeps
    // the handle for further records through QWJAdapterCreateSysRecordPlay with create 0.
    if (destroy_handle == 1) {
        delete static_cast<QWJwinFactory*>(handle);
        handle = nullptr;
    }
    return result;
}

}  // extern "C"
