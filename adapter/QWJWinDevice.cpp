// The adapter object's device operations: connections, requests, remote
// tests, searches and the system record play.
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <cstdlib>
#include <cstring>

#include "QWJAdapterCallbacks.h"
#include "QWJWin.h"

namespace {

constexpr int kSysRecordPlayFlags = QWJ_PLAY_JOIN_SYNC;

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

}  // namespace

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

void QWJWin::PostUpdateEvent(unsigned status, void* data)
{
    if (m_upgrade_receiver)
        QCoreApplication::postEvent(m_upgrade_receiver,
                                    new QFileEvent(QWJ_EVENT_UPGRADE, status, data, m_upgrade_context, 0));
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
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(std::calloc(1, sizeof(_WJ_PREVIEW_)));
    if (!record)
        return nullptr;
    record->play = WJPlayCreatePlayInstance(4);
    if (!record->play) {
        std::free(record);
        return nullptr;
    }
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

// ------------------------------------------- services not offered (yet)
// The network library of this build has no export for these services: the
// operations fail and start nothing.

_WJ_PREVIEW_* QWJWin::StartPreview(void*, const QWJNetPreviewParam*, const PlayPreviewParam*) { return nullptr; }
void QWJWin::StopPreview(void*, _WJ_PREVIEW_*) {}
int QWJWin::PTZControl(void*, unsigned, const PTZControlReq*) { return 1; }
int QWJWin::QueryParam(void*, const WJNetQueryParamParam*) { return 1; }
int QWJWin::QueryParamEx(void*, const WJNetQueryParamParamEx*) { return 1; }
int QWJWin::QueryDefaultParam(void*, const WJNetQueryParamParam*) { return 1; }
int QWJWin::QueryDefaultParamEx(void*, const WJNetQueryParamParamEx*) { return 1; }
int QWJWin::QueryTemporaryParam(void*, const WJNetQueryTemporaryParamParam*) { return 1; }
int QWJWin::SetParam(void*, const WJNetSetParamParam*) { return 1; }
int QWJWin::SetParamEx(void*, const WJNetSetParamParamEx*) { return 1; }
int QWJWin::RemoteTest(void*, const QWJNetRemoteTestParam*) { return 1; }
void* QWJWin::StartRemoteUpgrade(void*, const QWJNetRemoteUpgradeParam*) { return nullptr; }
void QWJWin::StopRemoteUpgrade(void**) {}
_WJ_DOWNLOAD_* QWJWin::StartDownloadRecord(void*, const QWJNetDownloadRecordParam*) { return nullptr; }
_WJ_DOWNLOAD_* QWJWin::StartDownloadRecordEx(void*, const QWJNetDownloadRecordParamEx*) { return nullptr; }
void QWJWin::StopDownloadRecord(_WJ_DOWNLOAD_*) {}
int QWJWin::QueryRecord(void*, const QWJNetQueryRecordParam*) { return 1; }
_WJ_PREVIEW_* QWJWin::StartRecordPlay(void*, const QWJNetRecordPlayParam*, const PlayPreviewParam*) { return nullptr; }
void QWJWin::StopRecordPlay(_WJ_PREVIEW_*) {}
void QWJWin::ReposRecordData(_WJ_PREVIEW_*, const void*) {}
void QWJWin::ReqRecordPlayCtrol(_WJ_PREVIEW_*, int) {}
_WJ_DUALTALk_* QWJWin::StartDualtalk(void*, const QWJUserParam*) { return nullptr; }
void QWJWin::StopDualtalk(_WJ_DUALTALk_*) {}
void QWJWin::SimpleCmd(void*, int, int, void*, int) {}
