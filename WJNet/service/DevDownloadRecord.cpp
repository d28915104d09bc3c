#include "service/DevDownloadRecord.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "servicekit/ServiceKit.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

using namespace wjdl;

namespace {
constexpr int kReceiveBuffer = 1048576;
constexpr uint32_t kEntrySize = 28;
// Failed attempts (connects, refusals other than the final ones, broken
// receives) in a row before the download gives up.
constexpr int kAttempts = 3;
}  // namespace

DevDownloadRecord::DevDownloadRecord(DevConnection* dev, const WJNetNewDownloadRecordParam& param,
                                     WJNetDownloadStatusCallback plain, void* plain_user, bool picture)
    : m_dev(dev),
      m_socket(*dev, "download"),
      m_count(param.count),
      m_merge(param.merge == 1),
      m_picture(picture),
      m_param(param),
      m_plain(plain),
      m_plain_user(plain_user)
{
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_exit_event, true, false);
    m_records.assign(param.records, param.records + param.count);
    m_files.assign(param.files, param.files + param.count);
    for (NewDownloadFileInfo& f : m_files) {
        f.name[sizeof(f.name) - 1] = '\0';
        f.aux[sizeof(f.aux) - 1] = '\0';
    }
}

DevDownloadRecord::~DevDownloadRecord()
{
    sl_event_destroy(&m_stop_event);
    sl_event_destroy(&m_exit_event);
}

bool DevDownloadRecord::Start()
{
    if (sl_task_add(&DevDownloadRecord::RecvFun, this) != 0)
        return false;
    m_started = true;
    return true;
}

void DevDownloadRecord::Stop()
{
    m_stop.store(true);
    sl_event_set(&m_stop_event);
    m_socket.stop();
    // The loop notices the stop within one login poll or receive; its own
    // exit is awaited whether the connection is logged in or not.
    if (m_started)
        sl_event_wait(&m_exit_event, SL_EVENT_INFINITE);
}

long DevDownloadRecord::RecvFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevDownloadRecord*>(self)->loop();
    return 0;
}

void DevDownloadRecord::log(const char* text)
{
    if (net_log_switch(gEnableDownloadRecordStatus))
        net_log_write("%s DownloadRecord=%p %s\n", m_dev->log_prefix().c_str(), static_cast<void*>(this), text);
}

void DevDownloadRecord::verdict(unsigned code)
{
    log(status_name(code));
    report(code);
    m_verdict = true;
}

// A file that cannot be stored ends the download: what it holds is put aside.
int DevDownloadRecord::store_failed()
{
    m_file.SetAside();
    verdict(kStoreFail);
    m_retry = false;
    return -2;
}

void DevDownloadRecord::report(unsigned code, unsigned value)
{
    if (m_stop.load())
        return;
    if (m_plain) {
        m_plain(code, value, m_plain_user);
    } else if (m_param.callback) {
        m_param.callback(code, value, code == kPercent ? m_index : 0, m_param.user);
    } else {
        m_dev->report_service_status(code, m_param.user);
    }
}

std::vector<uint8_t> DevDownloadRecord::request_body(uint32_t session_id) const
{
    const uint32_t head = m_param.stream_type ? 24 : 12;
    const uint32_t entries = m_merge ? 1 : m_count - m_index;
    std::vector<uint8_t> body(head + entries * kEntrySize, 0);
    wjmsg::put_u32(&body[0], head);
    wjmsg::put_u32(&body[4], session_id);
    wjmsg::put_u32(&body[8], m_param.channel);
    if (head == 24) {
        body[12] = m_param.stream_type;
        wjmsg::put_u32(&body[20], m_param.extra);
    }
    uint8_t* at = &body[head];
    if (m_merge) {
        RecordDetailRsp merged{};
        merged.struct_size = kEntrySize;
        merged.begin = m_records[m_index].begin;
        merged.end = m_records[m_count - 1].end;
        std::memcpy(at, &merged, kEntrySize);
    } else {
        std::memcpy(at, &m_records[m_index], entries * kEntrySize);
    }
    return body;
}

// A failed attempt: with retries left, a pause; false ends the loop.
bool DevDownloadRecord::attempt_failed()
{
    ++m_connect_count;
    if (!m_retry || m_stop.load())
        return false;
    m_socket.close();
    sl_event_wait(&m_stop_event, wj_timing().service_retry_ms.load());
    return true;
}

void DevDownloadRecord::loop()
{
    auto reply = std::make_unique<MsgBuf>();
    while (!m_stop.load() && m_index < m_count) {
        if (!wjsvc::logged_in(*m_dev))
            log("rsp wait");
        m_socket.close();
        if (!wj::service::ServiceSocket::wait_login(*m_dev, &m_stop_event, [this] { return m_stop.load(); },
                                                    wj::service::ServiceSocket::login_wait::poll_login))
            break;
        // A resume asks from one second before the last written key frame
        // (never from a time of 0) and skips what was written already.
        m_resumed = false;
        if (m_last_frame_us != 0 && m_last_key_us != 0 && !m_picture) {
            const DateTime from = resume_time(m_last_key_us);
            m_records[m_index].begin = from;
            if (net_log_switch(gEnableDownloadRecordStatus))
                net_log_write("download file (%d : %d : %d ) size=%llu  lastsize =%u DownloadRecord=%p rsp wait\n",
                              from.hour, from.minute, from.second, static_cast<unsigned long long>(m_received),
                              m_records[m_index].size, static_cast<void*>(this));
            m_threshold_us = m_last_frame_us;
            m_last_frame_us = 0;
            m_resumed = true;
        }
        const session_param block = m_dev->login_block();
        const std::vector<uint8_t> body = request_body(block.login_session_value);
        const uint16_t command = m_picture ? kCmdDownloadPicture : kCmdDownload;
        MsgHeadWrap head =
            wj::service::ServiceSocket::login_head(*m_dev, command, 0, static_cast<uint32_t>(body.size()));
        head.second = (m_resumed || m_merge) ? 1 : 0;
        wj::service::connect_timing t;
        t.send_ms = wj_timing().download_send_ms.load();
        t.recv_ms = wj_timing().download_recv_ms.load();
        t.connect_ms = wj_timing().service_connect_ms.load();
        t.receive_buffer = kReceiveBuffer;
        bool ok = m_socket.connect(t, [this] { return m_stop.load(); }) && m_socket.request(head, body.data(), *reply);
        reply->free_external();
        if (!ok) {
            if (!attempt_failed())
                break;
        } else if (reply->head.status == 0) {
            m_socket.socket().SetSendTimeout(static_cast<int>(wj_timing().download_recv_ms.load()));
            if (receive_step() == -2)
                m_retry = false;
        } else if (const unsigned code = refusal_code(reply->head.status)) {
            log("rsp fail");
            verdict(code);
            m_retry = false;
            break;
        } else {
            log("rsp fail");
            if (!attempt_failed())
                break;
        }
        if (!m_retry || m_connect_count >= kAttempts)
            break;
    }
    m_connect_count = 0;
    // A file still open was not received to its end.
    m_file.SetAside();
    if (m_index < m_count && !m_verdict) {
        log(status_name(kFail));
        report(kFail);
    }
    log(status_name(kClosed));
    report(kClosed);
    sl_event_set(&m_exit_event);
}

int DevDownloadRecord::receive_step()
{
    if (m_index >= m_count)
        return 0;
    WJSyncSocketWrapper& s = m_socket.socket();
    const bool whole_frame = m_dev->whole_frames();
    const std::string prefix = m_dev->log_prefix();
    while (m_index < m_count && !m_stop.load()) {
        if (!wjsvc::logged_in(*m_dev))
            break;
        const NewDownloadFileInfo& info = m_files[m_index];
        if (!m_file.IsOpen()) {
            // The open file stays open across attempts: a resumed file is
            // appended to.
            if (m_file.Open(info.name, m_picture, info.aux, true, nullptr) != 0)
                return store_failed();
            m_received = 0;
        }
        const uint32_t size = m_merge ? 0 : m_records[m_index].size;
        uint64_t last_report = wjsvc::now_ms();
        uint64_t last_percent = 0;
        bool first = true;
        bool ended = false;
        while (!m_stop.load() && wjsvc::logged_in(*m_dev)) {
            recv_fail why = recv_fail::none;
            const frame_source::kind k = m_source.next(s, whole_frame, !m_picture, why);
            if (k == frame_source::failed) {
                ++m_connect_count;
                if (net_log_switch(gEnableDownloadRecordStatus))
                    net_log_write("dev offline socket=%d mconnectCount=%d err=%d\n", s.descriptor(), m_connect_count,
                                  static_cast<int>(why));
                return -1;
            }
            if (k == frame_source::end_of_file) {
                ended = true;
                break;
            }
            const uint8_t* frame = m_source.data();
            const uint32_t length = m_source.length();
            if (first) {
                first = false;
                std::printf("[%s ch:%u this:%p] [normal]download_ch_%u, recv encrypt_frame:%d\n", prefix.c_str(),
                            m_param.channel, static_cast<void*>(this), m_param.channel, m_source.encrypted() ? 1 : 0);
            }
            if (m_picture) {
                if (m_file.Write(frame, length) != 0)
                    return store_failed();
                m_received += length;
                continue;
            }
            const uint64_t t = frame_time(frame);
            if (t <= m_threshold_us) {
                std::printf("reconnet headtime=%llu  dtime=%llu \n", static_cast<unsigned long long>(t),
                            static_cast<unsigned long long>(m_threshold_us));
                continue;
            }
            // A day change (2) is a success.
            if (m_file.Write(frame, length) < 0)
                return store_failed();
            m_last_frame_us = t;
            if (key_frame(frame_type(frame)))
                m_last_key_us = t;
            m_received += length;
            if (size != 0) {
                const uint64_t percent = m_received * 100 / size;
                const uint64_t now = wjsvc::now_ms();
                if (percent != 0 && percent != last_percent && now - last_report >= wj_timing().download_progress_ms) {
                    if (net_log_switch(gEnableDownloadRecordStatus))
                        net_log_write("%02u%%, totalsize=%u, cursize=%llu socket=%d\n", static_cast<unsigned>(percent),
                                      size, static_cast<unsigned long long>(m_received), s.descriptor());
                    log(status_name(kPercent));
                    report(kPercent, static_cast<unsigned>(percent));
                    last_percent = percent;
                    last_report = now;
                }
            }
        }
        if (!ended)
            break;
        // Whole only once it is closed: its last writes come with the close.
        if (m_file.Finish() != 0) {
            verdict(kStoreFail);
            m_retry = false;
            return -2;
        }
        // The end of this file: the next one starts from nothing, a broken
        // connection after it is resumed like any other.
        const unsigned code = m_received > 0 ? kFileOk : kNoFile;
        log(status_name(code));
        report(code);
        m_last_frame_us = 0;
        m_last_key_us = 0;
        m_threshold_us = 0;
        m_received = 0;
        m_connect_count = 0;
        m_source.reset();
        // A merged span is one file for the whole list.
        m_index = m_merge ? m_count : m_index + 1;
    }
    return 0;
}

namespace {

DevConnection* device_of(void* connection) { return static_cast<DevConnection*>(connection); }

void* start(void* connection, const WJNetNewDownloadRecordParam& p, WJNetDownloadStatusCallback plain, void* user,
            bool picture)
{
    if (!connection || !p.records || !p.files || p.count == 0)
        return nullptr;
    auto* d = new (std::nothrow) DevDownloadRecord(device_of(connection), p, plain, user, picture);
    if (!d)
        return nullptr;
    if (!d->Start()) {
        delete d;
        return nullptr;
    }
    return d;
}

// The extended form with each file record widened to 584 bytes.
void* start_ex(void* connection, const WJNetDownloadRecordParamEx* param, bool picture)
{
    if (!connection || !param || !param->records || !param->files || param->count == 0)
        return nullptr;
    std::vector<NewDownloadFileInfo> files(param->count);
    for (unsigned i = 0; i < param->count; ++i) {
        std::memset(&files[i], 0, sizeof(files[i]));
        std::memcpy(files[i].name, param->files[i].name, sizeof(files[i].name));
        files[i].value = param->files[i].value;
    }
    WJNetNewDownloadRecordParam p{};
    p.channel = param->channel;
    p.records = param->records;
    p.files = files.data();
    p.count = param->count;
    p.merge = param->merge;
    p.stream_type = param->stream_type;
    p.callback = param->callback;
    p.user = param->user;
    return start(connection, p, nullptr, nullptr, picture);
}

void stop(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* d = static_cast<DevDownloadRecord*>(*handle);
    if (wj::service::callback_scope::refuse_stop(d, "download"))
        return;
    d->Stop();
    delete d;
    *handle = nullptr;
}

}  // namespace

extern "C" {

void* WJNetStartDownloadRecord(void* connection, const WJNetDownloadRecordParam* param)
{
    if (!connection || !param || !param->record || !param->file)
        return nullptr;
    NewDownloadFileInfo file{};
    std::memcpy(file.name, param->file->name, sizeof(file.name));
    file.value = param->file->value;
    WJNetNewDownloadRecordParam p{};
    p.channel = param->channel;
    p.records = param->record;
    p.files = &file;
    p.count = 1;
    return start(connection, p, param->callback, param->user, false);
}

void* WJNetStartDownloadRecordEx(void* connection, const WJNetDownloadRecordParamEx* param)
{
    return start_ex(connection, param, false);
}

void* WJNetStartNewDownloadRecordEx(void* connection, const WJNetNewDownloadRecordParam* param)
{
    return param ? start(connection, *param, nullptr, nullptr, false) : nullptr;
}

void* WJNetStartDownloadPictureEx(void* connection, const WJNetDownloadRecordParamEx* param)
{
    return start_ex(connection, param, true);
}

void WJNetStopDownloadRecord(void** download) { stop(download); }

void WJNetStopDownloadPicture(void** download) { stop(download); }

}  // extern "C"
