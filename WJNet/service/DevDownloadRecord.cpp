/*
 * Downloads record entries, or pictures, of one device channel into caller-named files, with one
 * worker task per download. Start queues RecvFun, whose loop waits for login, gets a media stream
 * of the device link through make_stream and runs one attempt at a time. The stream's step, frame
 * and end-of-file events call begin_file, take_frame and end_of_file on that same task. These
 * write through m_file, record written frames in m_written for resumes and move m_index on. Failed
 * attempts are retried until kAttempts in a row, a refusal or a store failure; the loop's end sets
 * aside any open file, reports the final statuses and sets the exit event Stop waits for. The C
 * exports turn every parameter form into WJNetNewDownloadRecordParam and stop through the service
 * handle helpers.
 */
#include "service/DevDownloadRecord.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "servicekit/ServiceHandle.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "servicekit/ServiceKit.h"
#include "servicekit/ServiceSocket.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

using namespace wjdl;

namespace {
// Bytes per record entry in the request body; request_body copies this many bytes per entry
// straight out of m_records.
constexpr uint32_t kEntrySize = 28;
// Failed attempts (connects, refusals other than the final ones, broken
// receives) in a row before the download gives up.
constexpr int kAttempts = 3;
}  // namespace

DevDownloadRecord::DevDownloadRecord(DevConnection* dev, const WJNetNewDownloadRecordParam& param,
                                     WJNetDownloadStatusCallback plain, void* plain_user, bool picture)
    : m_dev(dev),
      m_count(param.count),
      m_merge(param.merge == 1),
      m_picture(picture),
      m_param(param),
      m_plain(plain),
      m_plain_user(plain_user)
{
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_exit_event, true, false);
    // The caller's arrays are copied, so they need to live only until the constructor returns.
    m_records.assign(param.records, param.records + param.count);
    m_files.assign(param.files, param.files + param.count);
    for (NewDownloadFileInfo& f : m_files) {
        // Names and aux strings are forced to end in a NUL, so the file open cannot read past
        // them.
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
    // Set only once a task runs: Stop waits for the exit event only then, since without a task
    // nothing would set it.
    m_started = true;
    return true;
}

void DevDownloadRecord::EndWriting()
{
    // The flag goes up before the file ends, so report stays silent and the loop and frame paths
    // see the stop.
    m_stop.store(true);
    m_file.End();
}

void DevDownloadRecord::Stop()
{
    EndWriting();
    // Wakes the login wait and the retry pause in attempt_failed, both of which wait on this
    // event.
    sl_event_set(&m_stop_event);
    // Interrupts a receive under way, so the current attempt returns to the loop.
    m_stream.stop();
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
    // Marks that a verdict was given, so the loop's end does not add a general failure on top of
    // it.
    m_verdict = true;
}

// A file that cannot be stored ends the download: what it holds is put aside.
void DevDownloadRecord::store_failed()
{
    m_file.SetAside();
    verdict(kStoreFail);
    // No retry: the loop leaves after the current attempt.
    m_retry = false;
}

void DevDownloadRecord::report(unsigned code, unsigned value)
{
    // Nothing is reported once stopping has begun, including the closed status at the loop's end.
    if (m_stop.load())
        return;
    const wj::service::callback_gate::pass in = m_callbacks.enter();
    if (!in)
        return;
    // One of three sinks, in this order: the plain callback of the single-file export, the
    // parameter callback (which also gets the entry index, but only for progress; at index 2 a
    // percent report passes 2), else the device's service status.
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
    // The head is 12 bytes (size, session, channel), or 24 with the stream type at 12 and the
    // extra value at 20. Example: 3 entries, index 1, unmerged, with a stream type give 24 + 2 *
    // 28 = 80 bytes.
    const uint32_t head = m_param.stream_type ? 24 : 12;
    // A merged request is one entry spanning from the current entry's begin to the last entry's
    // end.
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
        // Only the entries from the current one on are asked for, so finished files are not
        // fetched again.
        std::memcpy(at, &m_records[m_index], entries * kEntrySize);
    }
    return body;
}

// A failed attempt: with retries left, a pause; false ends the loop.
bool DevDownloadRecord::attempt_failed()
{
    // Every failure counts toward kAttempts; end_of_file sets the count back to zero after each
    // finished file.
    ++m_connect_count;
    if (!m_retry || m_stop.load())
        return false;
    // The pause ends early on the stop event; the loop's own condition then sees the stop flag and
    // ends.
    sl_event_wait(&m_stop_event, wj_timing().service_retry_ms.load());
    return true;
}

void DevDownloadRecord::loop()
{
    while (!m_stop.load() && m_index < m_count) {
        if (!wjsvc::logged_in(*m_dev))
            log("rsp wait");
        // A false return means the stop came while waiting for login.
        if (!wj::service::ServiceSocket::wait_login(*m_dev, &m_stop_event, [this] { return m_stop.load(); },
                                                    wj::service::ServiceSocket::login_wait::poll_login))
            break;
        // A resume asks from one second before the pictures from the last
        // written key frame on (service/FrameResume.h); what was written
        // already is skipped (begin_file).
        m_resumed = false;
        if (m_written_since_resume && m_written.has_key() && !m_picture) {
            const DateTime from = resume_time(m_written.resume_from());
            // Overwriting the entry's begin makes the next request body ask from the resume time.
            m_records[m_index].begin = from;
            if (net_log_switch(gEnableDownloadRecordStatus))
                net_log_write("download file (%d : %d : %d ) size=%llu  lastsize =%u DownloadRecord=%p rsp wait\n",
                              from.hour, from.minute, from.second, static_cast<unsigned long long>(m_received),
                              m_records[m_index].size, static_cast<void*>(this));
            m_written_since_resume = false;
            // Makes head_second send 1 for this attempt's request.
            m_resumed = true;
        }
        const std::shared_ptr<wj::link::MediaStream> stream = m_stream.current(
            *m_dev, [this](wj::link::DeviceLink& link) { return make_stream(link); },
            [this] { return m_stop.load(); });
        // Cleared so that only the steps of this attempt decide its outcome.
        m_attempt.clear();
        stream->attempt();
        // A refusal is final: its code becomes the verdict and there is no retry.
        if (m_attempt.what == attempt_result::refused) {
            log("rsp fail");
            verdict(refusal_code(m_attempt.refusal));
            m_retry = false;
            break;
        }
        if (m_attempt.what == attempt_result::failed) {
            if (m_attempt.refusal != 0)
                log("rsp fail");
            if (!attempt_failed())
                break;
        }
        // Also leaves once a store failure has cleared m_retry, or once broken connections counted
        // in step reach kAttempts; a finished list ends the loop through m_index.
        if (!m_retry || m_connect_count >= kAttempts)
            break;
    }
    m_connect_count = 0;
    m_stream.finish();
    // A file still open was not received to its end.
    m_file.SetAside();
    // Example: 2 of 3 files done when the loop breaks gives a general failure, unless a refusal or
    // store failure already gave a verdict.
    if ((m_index < m_count || m_missed) && !m_verdict) {
        log(status_name(kFail));
        report(kFail);
    }
    log(status_name(kClosed));
    // The closed status ends every run of the loop, after any failure report.
    report(kClosed);
    sl_event_set(&m_exit_event);
}

std::unique_ptr<wj::link::MediaStream> DevDownloadRecord::make_stream(wj::link::DeviceLink& link)
{
    wj::link::stream_open open =
        stream_open_of(this, m_param.channel, m_picture ? kCmdDownloadPicture : kCmdDownload);
    open.body = [this](uint32_t session_value) { return request_body(session_value); };
    // The second head byte is 1 for a resumed request or a merged span, else 0.
    open.head_second = [this]() -> uint8_t { return (m_resumed || m_merge) ? 1 : 0; };
    open.stream_send_ms = &wj_timing().download_recv_ms;
    // Pictures are written as they come.
    open.whole_frame_check = !m_picture;
    open.assemble_check = !m_picture;
    open.message_only = true;

    wj::link::stream_events events;
    events.frame = [this](uint8_t* frame, uint32_t length, const uint8_t*, const wj::link::frame_info& info) {
        // A failed write ends the attempt; store_failed has already cleared the retry.
        if (!take_frame(frame, length, info.encrypted))
            m_stream.get()->end_attempt();
    };
    events.end_of_file = [this] {
        if (!end_of_file())
            m_stream.get()->end_attempt();
    };
    events.step = [this](wj::link::stream_step s, const wj::link::step_info& info) { step(s, info); };
    return link.media_stream(open, events, &m_stop_event);
}

void DevDownloadRecord::step(wj::link::stream_step s, const wj::link::step_info& info)
{
    using wj::link::stream_step;
    m_attempt.step(s, info);
    if (s == stream_step::opened) {
        // Kept only so log lines can name the socket.
        m_descriptor = info.socket;
        // Every opened stream starts or continues the current file; a refusal here ends the
        // attempt.
        if (!begin_file())
            m_stream.get()->end_attempt();
    } else if (s == stream_step::ended && m_attempt.what == attempt_result::opened && info.broken) {
        // A broken stream after a successful open counts toward kAttempts like a failed connect.
        ++m_connect_count;
        if (net_log_switch(gEnableDownloadRecordStatus))
            net_log_write("dev offline socket=%d mconnectCount=%d err=%d\n", m_descriptor, m_connect_count,
                          static_cast<int>(info.why));
    }
}

// The file of the current entry, opened unless it still is: the open file
// stays open across attempts, so a resumed file is appended to.
bool DevDownloadRecord::begin_file()
{
    // False once every entry is done, on stop or when logged out, which ends the attempt.
    if (m_index >= m_count || m_stop.load() || !wjsvc::logged_in(*m_dev))
        return false;
    const NewDownloadFileInfo& info = m_files[m_index];
    if (!m_file.IsOpen()) {
        if (m_file.Open(info.name, m_picture, info.aux, true, nullptr) != 0) {
            store_failed();
            return false;
        }
        // Reset only for a newly opened file, so after a resume the count and progress cover the
        // whole file.
        m_received = 0;
    }
    // A merged span has no known size, so no progress percentages are reported for it.
    m_size = m_merge ? 0 : m_records[m_index].size;
    // Every connection sends what it had of the file again first.
    m_written.restart();
    m_last_report = wjsvc::now_ms();
    m_last_percent = 0;
    m_first = true;
    return true;
}

bool DevDownloadRecord::take_frame(const uint8_t* frame, uint32_t length, bool encrypted)
{
    if (m_first) {
        m_first = false;
        std::printf("[%s ch:%u this:%p] [normal]download_ch_%u, recv encrypt_frame:%d\n", m_dev->log_prefix().c_str(),
                    m_param.channel, static_cast<void*>(this), m_param.channel, encrypted ? 1 : 0);
    }
    if (m_picture) {
        // Pictures are not checked for repeats, and any nonzero Write result fails.
        if (m_file.Write(frame, length) != 0) {
            store_failed();
            return false;
        }
        m_received += length;
        return true;
    }
    const wjdl::frame_mark mark = frame_mark_of(frame, length);
    // Frames a new connection resends that the file already holds are skipped without writing.
    if (m_written.repeats(mark)) {
        std::printf("reconnet headtime=%llu  dtime=%llu \n", static_cast<unsigned long long>(mark.time),
                    static_cast<unsigned long long>(m_written.last_time()));
        return true;
    }
    // A day change (2) is a success.
    if (m_file.Write(frame, length) < 0) {
        store_failed();
        return false;
    }
    m_written.take(mark);
    m_written_since_resume = true;
    m_received += length;
    if (m_size != 0) {
        // Example: size 1,000,000 and 250,000 received give 25; it is reported only when nonzero,
        // different from the last percentage and the progress interval has passed.
        const uint64_t percent = m_received * 100 / m_size;
        const uint64_t now = wjsvc::now_ms();
        if (percent != 0 && percent != m_last_percent && now - m_last_report >= wj_timing().download_progress_ms) {
            if (net_log_switch(gEnableDownloadRecordStatus))
                net_log_write("%02u%%, totalsize=%u, cursize=%llu socket=%d\n", static_cast<unsigned>(percent),
                              m_size, static_cast<unsigned long long>(m_received), m_descriptor);
            log(status_name(kPercent));
            report(kPercent, static_cast<unsigned>(percent));
            m_last_percent = percent;
            m_last_report = now;
        }
    }
    return true;
}

// The device ended the current file: false once the download ends here.
// A file that received nothing is no file: none is left under its name.
bool DevDownloadRecord::end_of_file()
{
    const bool received = m_received > 0;
    // A file whose resend missed frames is not whole: it is kept under its
    // partial name, and the download ends with 293 after the next files.
    const bool missed = m_written.missed();
    // A file that got no data or missed frames is set aside, not finished.
    if (!received || missed) {
        m_file.SetAside();
        m_missed = m_missed || missed;
    } else if (m_file.Finish() != 0) {
        // Whole only once it is closed: its last writes come with the close.
        verdict(kStoreFail);
        m_retry = false;
        return false;
    }
    // The end of this file: the next one starts from nothing, a broken
    // connection after it is resumed like any other.
    if (!missed) {
        // A missed file gets no per-file status; the loop's end reports the failure for it.
        const unsigned code = received ? kFileOk : kNoFile;
        log(status_name(code));
        report(code);
    }
    m_written_since_resume = false;
    m_written.clear();
    m_received = 0;
    // A finished file gives the next one a fresh failure budget.
    m_connect_count = 0;
    // A merged span is one file for the whole list.
    m_index = m_merge ? m_count : m_index + 1;
    // Opens the next file at once on the same stream; false once the list is done, which ends the
    // attempt.
    return begin_file();
}

namespace {

DevConnection* device_of(void* connection) { return static_cast<DevConnection*>(connection); }

void* start(void* connection, const WJNetNewDownloadRecordParam& p, WJNetDownloadStatusCallback plain, void* user,
            bool picture)
{
    // A list needs records, files and at least one entry.
    if (!connection || !p.records || !p.files || p.count == 0)
        return nullptr;
    auto* d = new (std::nothrow) DevDownloadRecord(device_of(connection), p, plain, user, picture);
    if (!d)
        return nullptr;
    if (!d->Start()) {
        // No task was queued, so the object can be deleted without a stop.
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
    // The widened records are narrowed into this local array; it needs to outlive only start,
    // since the constructor copies it.
    std::vector<NewDownloadFileInfo> files(param->count);
    for (unsigned i = 0; i < param->count; ++i) {
        std::memset(&files[i], 0, sizeof(files[i]));
        // Only the name and value are carried over; aux stays zeroed.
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
    // stop_handle gets two ways to stop: the full Stop followed by delete, and EndWriting alone,
    // the part that may run at once on any thread.
    wj::service::stop_handle(
        handle, d, d->callbacks(), d->connection(), "download",
        [d] {
            d->Stop();
            delete d;
        },
        [d] { d->EndWriting(); });
}

}  // namespace

extern "C" {

void* WJNetStartDownloadRecord(void* connection, const WJNetDownloadRecordParam* param)
{
    if (!connection || !param || !param->record || !param->file)
        return nullptr;
    // One entry whose aux is zeroed; the parameter callback is passed as the plain callback, so
    // statuses go out in its (code, value, user) form.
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
