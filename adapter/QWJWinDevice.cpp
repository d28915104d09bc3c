// The adapter object's device operations: connections, requests, remote
// tests, searches and the system record play.
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QDebug>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "AdapterLog.h"
#include "QWJAdapterCallbacks.h"
#include "QWJSeekFinisher.h"
#include "QWJWin.h"

namespace {

constexpr int kSysRecordPlayFlags = QWJ_PLAY_JOIN_SYNC;
constexpr unsigned kDefaultParamRequest = 217;
constexpr unsigned kRecordingKind = 101;   // record search: recordings
constexpr unsigned kDayOutlineKind = 102;  // record search: days with recordings

// The native window that shows a widget's video.
inline void* NativeView(QWidget* widget) { return reinterpret_cast<void*>(static_cast<uintptr_t>(widget->winId())); }

// The request record of the network library's HTTP request to a device-ID
// lookup server.
struct QWJHttpReqDevParam {
    const char* request;
    uint32_t length;
    const char* server;
    uint32_t port;
    unsigned char data[16];
    uint32_t value;
    const char* end_marker;
    void* user;
    int (*callback)(const void* reply, int length, void* user);
};

// A text that goes into an HTTP request line or header as it stands: no
// control characters, spaces or characters that end a query.
bool SafeRequestText(const char* text)
{
    if (!text || !*text)
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F || *p == '?' || *p == '#' || *p == '&')
            return false;
    }
    return true;
}

// The network side of a stop; true once the handle has gone. On an io
// thread the network library refuses a stop while one of the service's
// callbacks runs on another thread or no worker can be had for its end.
// The adapter's callbacks only feed the play engine or post events and
// never wait for an io thread, so its stops wait for those instead: the
// library says so once in its log, and the io thread is held only as long
// as the callback or the want of a worker lasts. A stop made from inside
// the service's own callback is still refused (none of the adapter's
// callbacks stops anything): the handle, and with it the record that the
// callbacks are given, then stays and must not be freed.
template <class Stop>
bool StopNetSide(void** handle, Stop stop)
{
    const int before = WJNetStopsWaitOnIoThreads(1);
    stop(handle);
    WJNetStopsWaitOnIoThreads(before);
    if (!__atomic_load_n(handle, __ATOMIC_ACQUIRE))
        return true;
    qCWarning(lcAdapter) << "a network stop from inside its own callback is refused; the record is kept";
    return false;
}

// A zeroed record with a new play instance of that type, or null.
_WJ_PREVIEW_* NewPlayRecord(unsigned type)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(std::calloc(1, sizeof(_WJ_PREVIEW_)));
    if (!record)
        return nullptr;
    record->play = WJPlayCreatePlayInstance(type);
    if (!record->play) {
        std::free(record);
        return nullptr;
    }
    return record;
}

}  // namespace

QWJWin::QWJWin() = default;

QWJWin::~QWJWin() { FreeQueryContexts(); }

// ------------------------------------------------------- connection events

void QWJWin::OnStatus(unsigned status)
{
    if (status <= 109) {
        PostConnectionEvent(static_cast<int>(status));
    } else if (status >= 200 && status <= 207) {
        if (m_conn_receiver && m_conn_context)
            QCoreApplication::postEvent(m_conn_receiver,
                                        new QConnectEvent(QWJ_EVENT_PREVIEW, static_cast<int>(status), m_conn_context));
    } else if (status == 303 || status == 306 || status == 307) {
        PostPlayEvent(static_cast<int>(status));
    }
}

void QWJWin::PostConnectionEvent(int status)
{
    if (m_conn_receiver)
        QCoreApplication::postEvent(m_conn_receiver, new QConnectEvent(QWJ_EVENT_CONNECTION, status, m_conn_context));
}

void QWJWin::PostPlayEvent(int status)
{
    if (m_conn_receiver)
        QCoreApplication::postEvent(m_conn_receiver, new QPlayEvent(QWJ_EVENT_PLAYBACK, status, m_conn_context));
}

void QWJWin::AlarmEvent(unsigned short type, const void* data, unsigned length)
{
    if (!m_conn_receiver)
        return;
    QEvent* event;
    if (type == 566 || type == 568)
        event = new QInAnalysisEvent(QWJ_EVENT_ANALYSIS, type, data, length, m_conn_context);
    else
        event = new QAlaramEvent(QWJ_EVENT_ALARM, type, data, length, m_conn_context);
    QCoreApplication::postEvent(m_conn_receiver, event);
}

void QWJWin::RemoteEvent(unsigned short type, const void* data, unsigned length)
{
    std::lock_guard<std::mutex> lock(m_remote_mutex);
    auto it = m_remote_tests.find(type);
    if (it == m_remote_tests.end())
        return;
    if (it->second.first && it->second.second)
        QCoreApplication::postEvent(it->second.first,
                                    new QAlaramEvent(QWJ_EVENT_REMOTE_TEST, type, data, length, it->second.second));
    m_remote_tests.erase(it);
}

// -------------------------------------------------------------- connection

template <typename Param, typename NetParam>
void QWJWin::StartConnection(const Param* param, NetParam& block)
{
    block.address = param->address;
    block.port = param->port;
    block.user = param->user;
    block.password = param->password;
    block.reserved1 = 0;
    block.reserved2 = 0;
    block.user_data = this;
    block.auto_reconnect = param->auto_reconnect;
    block.kept_option = param->option;
    block.alarm_callback = AlarmRptCallback;
    block.status_callback = ConnectionCallback;
    m_conn_context = param->context;
    m_conn_receiver = param->receiver;
}

void* QWJWin::ConnectionStart(const QWJNetConnectionParam* param)
{
    WJNetConnectionParam block;
    std::memset(&block, 0, sizeof(block));
    StartConnection(param, block);
    void* net = WJNetConnectionStart(&block);
    if (!net)
        m_conn_context = nullptr, m_conn_receiver = nullptr;
    return net;
}

void* QWJWin::ConnectionStartEx(const QWJNetConnectionParamEx* param)
{
    WJNetConnectionParamEx block;
    std::memset(&block, 0, sizeof(block));
    StartConnection(param, block);
    block.login_type = param->login_type;
    block.lookup_server = param->lookup_server;
    void* net = WJNetConnectionStartEx(&block);
    if (!net)
        m_conn_context = nullptr, m_conn_receiver = nullptr;
    return net;
}

void QWJWin::FreeQueryContexts()
{
    for (QWJQueryContext* query : m_query_contexts) {
        for (QDevDataEvent* event : query->results)
            delete event;
        delete query;
    }
    m_query_contexts.clear();
}

void QWJWin::ConnectionStop(void** net)
{
    // No callback of the connection follows its stop.
    WJNetConnectionStop(net);
    FreeQueryContexts();
    m_conn_context = nullptr;
    m_conn_receiver = nullptr;
    std::lock_guard<std::mutex> lock(m_remote_mutex);
    m_remote_tests.clear();
}

int QWJWin::GetDevInfo(void* net, LoginRsp* info, int length) { return WJNetGetDevInfo(net, info, length) ? 0 : 1; }

void QWJWin::AlarmSubscribe(void* net, int value) { WJNetAlarmSubscribe(net, static_cast<unsigned char>(value)); }

int QWJWin::NetCapture(void* net, const QWJNetDevCaptureParam* param)
{
    WJNetCaptureParam block;
    std::memcpy(&block, param, sizeof(block));
    block.path[sizeof(block.path) - 1] = '\0';  // a full field is cut, never read past
    return WJNetCapture(net, &block) ? 0 : 1;
}

int QWJWin::QueryLog(void* net, const QWJNetQueryLogParam* param)
{
    WJNetQueryLogParam block;
    std::memset(&block, 0, sizeof(block));
    block.query = param->query;
    block.callback = WJNetQueryLogCallbackFun;
    block.user = param->receiver;
    return WJNetQueryLog(net, &block) == 1 ? 1 : 0;
}

// ------------------------------------------------------------ remote tests

void QWJWin::RemoteTestStop(void*, int type)
{
    std::lock_guard<std::mutex> lock(m_remote_mutex);
    auto it = m_remote_tests.find(type);
    if (it != m_remote_tests.end())
        it->second = {nullptr, nullptr};
}

int QWJWin::GetRemoteTestNotify(void* context, QObject* receiver, int type)
{
    std::lock_guard<std::mutex> lock(m_remote_mutex);
    auto it = m_remote_tests.find(type);
    if (it == m_remote_tests.end() || it->second.first || it->second.second)
        return 0;
    it->second = {receiver, context};
    return 1;
}

// ------------------------------------------------------ system record play

_WJ_PREVIEW_* QWJWin::CreateSysRecordPlay(const QWJUserParam* user, int)
{
    _WJ_PREVIEW_* record = NewPlayRecord(4);
    if (!record)
        return nullptr;
    record->receiver = user->receiver;
    record->context = user->context;
    record->flags = kSysRecordPlayFlags;
    record->adapter = nullptr;
    WJPlaySetCallbackMessageEx(record->play, playbackInfo, record);
    return record;
}

int QWJWin::StartSysRecordPlay(_WJ_PREVIEW_* record, int) { return WJPlayStartPlay(record->play); }

void QWJWin::StopSysRecordPlay(_WJ_PREVIEW_* record, int) { WJPlayStopPlay(record->play); }

int QWJWin::DestroySysRecordPlay(_WJ_PREVIEW_* record)
{
    if (WJPlayDestroyPlayInstance(record->play) != 0)
        return 1;
    std::free(record);
    return 0;
}

// ------------------------------------------------------------------ static

int QWJWin::SearchDev(const QWJUserParam* user)
{
    if (g_WJsearch)
        return 1;
    QWJSearchContext* search = new QWJSearchContext;
    search->receiver = user->receiver;
    search->context = user->context;
    search->refs = 2;
    g_WJsearch = search;
    WJNetSearchDevParam param;
    std::memset(&param, 0, sizeof(param));
    param.callback = SearchDevCallback;
    param.user = search;
    param.kind = 0;
    WJNetSearchDev(&param);
    return 0;
}

void QWJWin::StopSearch()
{
    QWJSearchContext* search = g_WJsearch;
    if (!search)
        return;
    {
        std::lock_guard<std::mutex> lock(search->mutex);
        search->receiver = nullptr;
        search->context = nullptr;
    }
    g_WJsearch = nullptr;
    ReleaseSearchContext(search);
}

void* QWJWin::StartGetIpAndPortFromID(const QWJIDConnectionParam* param)
{
    // The ID and the server go into the request as they stand: refused when
    // they could end its line or query.
    if (!SafeRequestText(param->device_id) || !SafeRequestText(param->server))
        return nullptr;
    const QByteArray text = QString("GET /queryinfo.php?DevID=%1? HTTP/1.1\r\nAccept: */*\r\nAccept-Language: "
                                    "zh-cn\r\nHost: %2\r\n\r\n")
                                .arg(QString::fromUtf8(param->device_id), QString::fromUtf8(param->server))
                                .toUtf8();
    QWJHttpReqDevParam request;
    std::memset(&request, 0, sizeof(request));
    request.request = text.constData();
    request.length = static_cast<uint32_t>(text.size());
    request.server = param->server;
    request.port = 80;
    std::memcpy(request.data, param->data, sizeof(request.data));
    request.value = param->value;
    request.end_marker = "</response>";
    request.user = param->receiver;
    request.callback = GetHttpReqCallback;
    return WJNetHttpReqDevStart(&request);
}

int QWJWin::SetNewDevInfo(const _NewNetMDevInfoReq_* request) { return WJNetSetNewDevInfo(request) == 1 ? 1 : 0; }

// ------------------------------------------------------------------ requests

int QWJWin::PTZControl(void* net, unsigned channel, const PTZControlReq* request)
{
    return WJNetPTZControl(net, static_cast<int>(channel), const_cast<PTZControlReq*>(request)) == 1 ? 0 : 1;
}

int QWJWin::QueryParam(void* net, const WJNetQueryParamParam* param) { return WJNetQueryParam(net, param) == 1 ? 0 : 1; }

int QWJWin::QueryParamEx(void* net, const WJNetQueryParamParamEx* param)
{
    return WJNetQueryParamEx(net, param) == 1 ? 0 : 1;
}

int QWJWin::QueryDefaultParam(void* net, const WJNetQueryParamParam* param)
{
    return WJNetQueryDefaultParam(net, param, kDefaultParamRequest) == 1 ? 0 : 1;
}

int QWJWin::QueryDefaultParamEx(void* net, const WJNetQueryParamParamEx* param)
{
    return WJNetQueryDefaultParamEx(net, param, kDefaultParamRequest) == 1 ? 0 : 1;
}

int QWJWin::QueryTemporaryParam(void* net, const WJNetQueryTemporaryParamParam* param)
{
    return WJNetQueryTemporaryParam(net, param) == 1 ? 0 : 1;
}

int QWJWin::SetParam(void* net, const WJNetSetParamParam* param) { return WJNetSetParam(net, param) == 1 ? 0 : 1; }
int QWJWin::SetParamEx(void* net, const WJNetSetParamParamEx* param) { return WJNetSetParamEx(net, param) == 1 ? 0 : 1; }

void QWJWin::SimpleCmd(void* net, int request, int sub_cmd, void* data, int length)
{
    WJNetSimpleCmdParam param;
    std::memset(&param, 0, sizeof(param));
    param.request = static_cast<unsigned>(request);
    param.sub_cmd = static_cast<unsigned short>(sub_cmd);
    param.data = data;
    param.length = static_cast<unsigned>(length);
    WJNetSimpleCmd(net, &param);
}

int QWJWin::RemoteTest(void* net, const QWJNetRemoteTestParam* param)
{
    WJNetRemoteTestParam block;
    std::memset(&block, 0, sizeof(block));
    block.type = static_cast<unsigned short>(param->type);
    block.data = param->data;
    block.length = param->length;
    block.user = this;
    block.callback = RemoteTestCallback;
    block.extra = param->extra;
    {
        std::lock_guard<std::mutex> lock(m_remote_mutex);
        m_remote_tests[block.type] = {param->receiver, param->context};
    }
    return WJNetRemoteTest(net, &block) == 1 ? 0 : 1;
}

// ------------------------------------------------------------ record search

int QWJWin::QueryRecord(void* net, const QWJNetQueryRecordParam* param)
{
    QWJQueryContext* query = new QWJQueryContext;
    query->receiver = param->receiver;
    query->context = param->context;
    m_query_contexts.push_back(query);
    WJNetQueryRecordParam block;
    std::memset(&block, 0, sizeof(block));
    block.kind = static_cast<unsigned short>(param->kind);
    std::memcpy(block.query, param->query, sizeof(block.query));
    // Only the callback of the records asked for: a 12-byte day outline must
    // never reach the callback that reads a 28-byte recording.
    block.detail_callback = param->kind == kDayOutlineKind ? nullptr : QueryRecordDetailCallback;
    block.outline_callback = param->kind == kRecordingKind ? nullptr : QueryRecordDayOutlineCallback;
    block.user = query;
    const int result = WJNetQueryRecord(net, &block);
    // The results were collected on the network thread; they reach the
    // receiver here, on its own thread when that is this one.
    std::vector<QDevDataEvent*> results;
    {
        std::lock_guard<std::mutex> lock(query->mutex);
        query->open = false;
        results.swap(query->results);
    }
    for (QDevDataEvent* event : results) {
        if (query->receiver->thread() == QThread::currentThread()) {
            QCoreApplication::sendEvent(query->receiver, event);
            delete event;
        } else {
            QCoreApplication::postEvent(query->receiver, event);
        }
    }
    return result == 1 ? 0 : 1;
}

// ------------------------------------------------------------ live preview

_WJ_PREVIEW_* QWJWin::StartPreview(void* net, const QWJNetPreviewParam* param, const PlayPreviewParam* display)
{
    _WJ_PREVIEW_* record = NewPlayRecord(2);
    if (!record)
        return nullptr;
    record->receiver = param->receiver;
    record->context = param->context;
    record->adapter = this;
    record->flags = 0;
    if (display->widget) {
        WJPlaySetPlayWnd(record->play, NativeView(display->widget));
        WJPlayStartPlay(record->play);
    }
    const int cushion = CushionMilliseconds(param->cushion_level);
    if (cushion == 0)
        WJPlaySetCushionRange(record->play, 0, 0);
    else if (cushion > 0)
        WJPlaySetCushionRange(record->play, 1, cushion);
    if (display->widget)
        AskPictureCallbacks(record->play, NativeView(display->widget), display->flags, param->context, param->receiver);
    WJPlaySetCrossDayCallbackMessageEx(record->play, CrossDayCallback, record);

    WJNetPreviewParam block;
    std::memset(&block, 0, sizeof(block));
    block.channel = param->channel;
    block.type = param->stream_type;
    block.content = param->content;
    block.timepos = param->time_position;
    block.protocol = param->protocol;
    block.autoreconnect = param->auto_reconnect;
    block.data_callback = DataCallback;
    block.user_data = record;
    // The preview's statuses come with its record: mapped through its adapter.
    block.status_callback = StreamStatusCallback;
    void* stream = WJNetStartPreview(net, &block);
    if (!stream) {
        WJPlayStopPlay(record->play);
        WJPlayDestroyPlayInstance(record->play);
        std::free(record);
        return nullptr;
    }
    __atomic_store_n(&record->net_handle, stream, __ATOMIC_RELEASE);
    return record;
}

void QWJWin::StopPreview(void* net, _WJ_PREVIEW_* record)
{
    // No frame arrives once the network side has stopped.
    if (!StopNetSide(&record->net_handle, [net](void** h) { WJNetStopPreview(net, h); }))
        return;
    WJPlayStopPlay(record->play);
    WJPlayDestroyPlayInstance(record->play);
    std::free(record);
}

int QWJWin::CushionMilliseconds(unsigned level)
{
    static const int kMilliseconds[] = {0, 300, 400, 500, 1000, 2000, 5000, 100, 200};
    return level < sizeof(kMilliseconds) / sizeof(kMilliseconds[0]) ? kMilliseconds[level] : -1;
}

// --------------------------------------------------------- remote playback

_WJ_PREVIEW_* QWJWin::StartRecordPlay(void* net, const QWJNetRecordPlayParam* param, const PlayPreviewParam* display)
{
    _WJ_PREVIEW_* record = NewPlayRecord(1);
    if (!record)
        return nullptr;
    if (display->widget)
        WJPlaySetPlayWnd(record->play, NativeView(display->widget));
    // The flags are compared, not tested bit by bit.
    if (display->flags == QWJ_PLAY_START)
        WJPlayStartPlay(record->play);
    record->receiver = param->receiver;
    record->context = param->context;
    record->flags = display->flags;
    record->adapter = this;
    WJPlaySetCallbackMessageEx(record->play, playbackInfo, record);

    WJNetRecordPlayParam block;
    std::memset(&block, 0, sizeof(block));
    block.channel = param->channel;
    block.record_type = param->record_type;
    block.begin = param->begin;
    block.end = param->end;
    block.data_callback = RecordPlayDataCallback;
    // The playback's statuses come with its record: mapped through its adapter.
    block.status_callback = StreamStatusCallback;
    block.user_data = record;
    if (display->widget)
        AskPictureCallbacks(record->play, NativeView(display->widget), display->flags, param->context, param->receiver);
    void* stream = WJNetStartRecordPlay(net, &block);
    if (!stream) {
        WJPlaySetCallbackMessageEx(record->play, nullptr, nullptr);
        WJPlayStopPlay(record->play);
        WJPlayDestroyPlayInstance(record->play);
        std::free(record);
        return nullptr;
    }
    __atomic_store_n(&record->net_handle, stream, __ATOMIC_RELEASE);
    if (display->flags == QWJ_PLAY_JOIN_SYNC && display->sync_play)
        WJPlayAddSyncPlayInstance(display->sync_play, record->play);
    return record;
}

void QWJWin::StopRecordPlay(_WJ_PREVIEW_* record)
{
    // The play's messages end first: with no message callback and its tasks
    // ended, no request for more data can reach the network handle that
    // goes next.
    WJPlaySetCallbackMessageEx(record->play, nullptr, nullptr);
    WJPlayStopPlay(record->play);
    if (!StopNetSide(&record->net_handle, WJNetStopRecordPlay))
        return;
    // No seek ends after the network stop: one whose end is on its way finds
    // its state gone.
    m_seeks.erase(record);
    WJPlayDestroyPlayInstance(record->play);
    std::free(record);
}

void QWJWin::ReposRecordData(_WJ_PREVIEW_* record, const ReposRecordDataReq* request)
{
    // Never waits for the device: the restart and the replay follow its
    // confirmation on the main thread (QWJSeekFinisher).
    if (!m_seek_finisher)
        m_seek_finisher = std::make_unique<QWJSeekFinisher>();
    std::shared_ptr<QWJSeekState>& state = m_seeks[record];
    if (!state) {
        state = std::make_shared<QWJSeekState>();
        state->net = record->net_handle;
        state->play = record->play;
        state->receiver = record->receiver;
        state->context = record->context;
        state->finisher = m_seek_finisher.get();
        state->self = state;
    }
    WJNetReposRecordDataAsync(record->net_handle, request, &QWJSeekFinisher::Done, state.get());
}

void QWJWin::ReqRecordPlayCtrol(_WJ_PREVIEW_* record, int index)
{
    qCDebug(lcAdapter) << "nMsgSubtype" << index;
    WJNetReqRecordPlayCtrol(record->net_handle, static_cast<unsigned short>(index));
}

// --------------------------------------------------------------- downloads

_WJ_DOWNLOAD_* QWJWin::StartDownloadRecord(void* net, const QWJNetDownloadRecordParam* param)
{
    _WJ_DOWNLOAD_* record = new _WJ_DOWNLOAD_{nullptr, param->receiver, param->context};
    WJNetDownloadRecordParam block;
    std::memset(&block, 0, sizeof(block));
    block.channel = param->channel;
    block.record = param->entry;
    block.file = param->file;
    block.callback = DownloadRecordStatusCallback;
    block.user = record;
    record->net_handle = WJNetStartDownloadRecord(net, &block);
    if (!record->net_handle) {
        delete record;
        return nullptr;
    }
    return record;
}

_WJ_DOWNLOAD_* QWJWin::StartDownloadRecordEx(void* net, const QWJNetDownloadRecordParamEx* param)
{
    _WJ_DOWNLOAD_* record = new _WJ_DOWNLOAD_{nullptr, param->receiver, param->context};
    WJNetDownloadRecordParamEx block;
    std::memset(&block, 0, sizeof(block));
    block.channel = param->channel;
    block.records = param->entries;
    block.files = param->files;
    block.count = param->count;
    block.merge = param->merge;
    block.stream_type = 0;
    block.callback = DownloadRecordStatusCallbackEx;
    block.user = record;
    record->net_handle = WJNetStartDownloadRecordEx(net, &block);
    if (!record->net_handle) {
        delete record;
        return nullptr;
    }
    return record;
}

void QWJWin::StopDownloadRecord(_WJ_DOWNLOAD_* record)
{
    if (StopNetSide(&record->net_handle, WJNetStopDownloadRecord))
        delete record;
}

// ----------------------------------------------------------- two-way talk

_WJ_DUALTALk_* QWJWin::StartDualtalk(void* net, const QWJUserParam* user)
{
    _WJ_DUALTALk_* record = new _WJ_DUALTALk_{nullptr, nullptr, user->receiver, user->context, {false}};
    record->play = WJPlayCreatePlayInstance(3);
    if (!record->play) {
        delete record;
        return nullptr;
    }
    WJNetDualtalkParam block;
    std::memset(&block, 0, sizeof(block));
    block.data_callback = DualtalkDataCallback;
    block.user_data = record;
    // The talk's statuses come with its record, which has no adapter: a
    // route of its own (the end becomes event 1011).
    block.status_callback = DualtalkStatusCallback;
    record->net_handle = WJNetStartDualtalk(net, &block);
    if (!record->net_handle) {
        WJPlayStopDualTalk(record->play);
        WJPlayDestroyPlayInstance(record->play);
        delete record;
        return nullptr;
    }
    const uint32_t audio[4] = {8000, 16, 3, 0};  // 8 kHz, 16 bits, G.711 A-law
    WJPlayStartDualTalk(record->play, audio);
    WJPlayRegisterSetDualCallback(record->play, dual_speak_callback, record);
    return record;
}

void QWJWin::StopDualtalk(_WJ_DUALTALk_* record)
{
    // The microphone first (its capture task has ended when this returns, so
    // no frame is sent any more), then the network talk; the talk instance
    // goes only once the network side can deliver nothing to it.
    if (record->play)
        WJPlayStopDualTalk(record->play);
    if (record->net_handle && !StopNetSide(&record->net_handle, WJNetStopDualtalk))
        return;
    if (record->play)
        WJPlayDestroyPlayInstance(record->play);
    delete record;
}

// ------------------------------------------------------------------ upgrade
// Progress and verdicts come as events 1007 to the upgrade's own receiver,
// with its own context: a record per upgrade, made before it starts and
// freed once its stop has returned (no report comes after that).

void* QWJWin::StartRemoteUpgrade(void* net, const QWJNetRemoteUpgradeParam* param)
{
    _WJ_UPGRADE_* upgrade = new _WJ_UPGRADE_{nullptr, param->receiver, param->context};
    WJNetRemoteUpgradeParam block{param->path, &RemoteUpgradeCallback, upgrade, param->type};
    upgrade->net_handle = WJNetStartRemoteUpgrade(net, &block);
    if (!upgrade->net_handle) {
        delete upgrade;
        return nullptr;
    }
    return upgrade;
}

void QWJWin::StopRemoteUpgrade(void** upgrade)
{
    _WJ_UPGRADE_* record = static_cast<_WJ_UPGRADE_*>(*upgrade);
    if (!record)
        return;
    if (!StopNetSide(&record->net_handle, WJNetStopRemoteUpgrade))
        return;
    delete record;
    *upgrade = nullptr;
}
