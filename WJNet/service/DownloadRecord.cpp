#include "service/DownloadRecord.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <json/value.h>

#include "BackupInfo.h"
#include "BaseRecordFile.h"
#include "servicekit/ServiceHandle.h"
#include "DevConnection.h"
#include "HttpAPI/InnerSessionJson.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "servicekit/ServiceKit.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/record_time.h"
#include "sl_task.h"

using namespace wjdl;

namespace {

constexpr uint32_t kRequestHead = 24;
constexpr std::size_t kNameLength = 512;
const int global_wj_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool file_exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string text_of(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

}  // namespace

uint64_t DownloadRecord::convert_utc_to_microsecond(const DateTime& d)
{
    uint64_t days = 0;
    for (int y = 1970; y < d.year; ++y)
        days += leap(y) ? 366 : 365;
    for (int m = 1; m < d.month && m <= 12; ++m)
        days += (m == 2 && leap(d.year)) ? 29 : global_wj_month[m - 1];
    if (d.day > 0)
        days += d.day - 1u;
    return days * 86400u + d.hour * 3600u + d.minute * 60u + d.second;
}

std::string DownloadRecord::split_name(const std::string& list_name, uint64_t frame_time_us)
{
    const std::size_t dot = list_name.rfind('.');
    const DateTime d = wj::utc_date_time(frame_time_us, wj::whole_second::nearest);
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "_%04d-%02d-%02d_%02d-%02d-%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    return list_name.substr(0, dot) + stamp + "." + list_name.substr(dot + 1);
}

DownloadRecord::DownloadRecord(DevConnection* dev) : m_dev(dev)
{
    sl_event_init(&m_exit_event, true, false);
    sl_event_init(&m_wake_event, true, false);
}

DownloadRecord::~DownloadRecord()
{
    sl_event_destroy(&m_exit_event);
    sl_event_destroy(&m_wake_event);
}

void DownloadRecord::take_common(WJNetDownloadStatusCallbackEx callback, void* user,
                                 WJNetDownloadJsonCallback json_callback, WJNetDownloadFrameCallback frame_callback,
                                 int max_file_mib, const void* backup_info)
{
    m_callback = callback;
    m_user = user;
    m_json_callback = json_callback;
    m_frame_callback = frame_callback;
    if (max_file_mib > 0)
        m_max_bytes = static_cast<uint64_t>(max_file_mib) * 1048576u;
    if (backup_info) {
        m_backup = std::make_unique<backupspecialinfo_t>();
        std::memcpy(m_backup.get(), backup_info, sizeof(backupspecialinfo_t));
    }
}

DownloadRecord* DownloadRecord::by_file(DevConnection* dev, const WJNetDownloadByFileParam& p)
{
    if (!p.entries || !p.names || p.count <= 0 || (p.entry_kind != 1 && p.entry_kind != 2))
        return nullptr;
    auto* d = new (std::nothrow) DownloadRecord(dev);
    if (!d)
        return nullptr;
    d->m_channel = p.channel;
    d->m_stream_type = p.stream_type;
    d->m_extra = p.extra;
    d->m_new_entries = p.entry_kind == 2;
    d->m_entry_size = d->m_new_entries ? 48 : 28;
    const auto* e = static_cast<const uint8_t*>(p.entries);
    d->m_entries.assign(e, e + static_cast<std::size_t>(p.count) * d->m_entry_size);
    for (int i = 0; i < p.count; ++i)
        d->m_names.push_back(text_of(p.names + static_cast<std::size_t>(i) * kNameLength, kNameLength));
    d->take_common(p.callback, p.user, p.json_callback, p.frame_callback, p.max_file_mib, p.backup_info);
    return d;
}

DownloadRecord* DownloadRecord::by_time(DevConnection* dev, const WJNetDownloadByTimeParam& p)
{
    auto* d = new (std::nothrow) DownloadRecord(dev);
    if (!d)
        return nullptr;
    d->m_by_time = true;
    d->m_channel = p.channel;
    d->m_stream_type = p.stream_type;
    d->m_extra = p.extra;
    d->m_new_entries = true;
    d->m_entry_size = 48;
    NewRecordDetailRsp e{};
    e.struct_size = 48;
    e.begin = p.begin;
    e.end = p.end;
    e.record_type = p.record_type;
    e.record_id = 0xFFFFFFFFu;
    e.disk_event_id = 0xFFFFFFFFu;
    d->m_entries.assign(reinterpret_cast<const uint8_t*>(&e), reinterpret_cast<const uint8_t*>(&e) + 48);
    d->m_names.push_back(text_of(p.file_name, sizeof(p.file_name)));
    d->take_common(p.callback, p.user, p.json_callback, p.frame_callback, p.max_file_mib, p.backup_info);
    const uint64_t begin = convert_utc_to_microsecond(p.begin), end = convert_utc_to_microsecond(p.end);
    d->m_duration_s = end > begin ? end - begin : 0;
    d->m_end_threshold_us = (end + 5) * 1000000u;
    d->m_marks_left = p.end_marks;
    d->m_total = p.total_size;
    return d;
}

bool DownloadRecord::Start()
{
    m_running.store(true);
    if (sl_task_add(&DownloadRecord::DownloadRecordRecvFiles, this) != 0)
        return false;
    m_started = true;
    return true;
}

void DownloadRecord::EndWriting()
{
    m_stopped.store(true);
    m_running.store(false);
    m_file.End();
}

void DownloadRecord::Stop()
{
    EndWriting();
    sl_event_set(&m_wake_event);
    m_stream.stop();
    if (m_started)
        sl_event_wait(&m_exit_event, SL_EVENT_INFINITE);
}

long DownloadRecord::DownloadRecordRecvFiles(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DownloadRecord*>(self)->RecvFiles();
    return 0;
}

void DownloadRecord::report(unsigned code, unsigned value, unsigned index)
{
    if (net_log_switch(gEnableDownloadRecordStatus))
        net_log_write("%s DownloadRecord=%p %s\n", m_dev->log_prefix().c_str(), static_cast<void*>(this),
                      status_name(code));
    if (!m_stopped.load())
        m_callbacks.call(m_callback, code, value, index, m_user);
}

RecordDetailRsp DownloadRecord::entry(unsigned i) const
{
    RecordDetailRsp r;
    std::memcpy(&r, &m_entries[i * m_entry_size], sizeof(r));
    return r;
}

void DownloadRecord::pause_before_retry()
{
    --m_budget;
    if (m_running.load())
        sl_event_wait(&m_wake_event, wj_timing().service_retry_ms.load());
}

void DownloadRecord::RecvFiles()
{
    while (m_running.load() && m_budget > 0) {
        if (!wj::service::ServiceSocket::wait_login(*m_dev, &m_wake_event, [this] { return m_stopped.load(); },
                                                    wj::service::ServiceSocket::login_wait::poll_login) ||
            !m_running.load())
            break;
        if (m_index >= count())
            break;
        const std::shared_ptr<wj::link::MediaStream> stream = m_stream.current(
            *m_dev, [this](wj::link::DeviceLink& link) { return make_stream(link); },
            [this] { return m_stopped.load(); });
        m_attempt.clear();
        stream->attempt();
        if (m_attempt.what == attempt_result::failed) {
            pause_before_retry();
        } else if (m_attempt.what == attempt_result::refused) {
            report(refusal_code(m_attempt.refusal), 0, m_index);
            m_verdict = true;
            m_running.store(false);
        } else if (m_attempt.what == attempt_result::inner_ended && !m_store_failed.load()) {
            entry_ended(m_attempt.end);
        }
        take_store_failure();
    }
    // A client still running, or a file still open, was not at the end of
    // its data: what it received is put aside.
    m_stream.finish();
    take_store_failure();
    m_file.SetAside();
    if (!m_verdict && (!m_complete || m_missed))
        report(kFail, 0, m_missed ? m_missed_index : m_index);
    report(kClosed, 0, 0);
    sl_event_set(&m_exit_event);
}

std::unique_ptr<wj::link::MediaStream> DownloadRecord::make_stream(wj::link::DeviceLink& link)
{
    wj::link::stream_open open = stream_open_of(this, m_channel, kCmdDownload);
    open.body = [this](uint32_t session_value) { return request_body(session_value); };
    open.head_second = [this]() -> uint8_t { return m_by_time ? 1 : 0; };
    char tag[47];
    std::snprintf(tag, sizeof(tag), "[normal]download_ch_%u", m_channel);
    open.tag = tag;
    open.whole_frame_check = true;
    open.kind = m_by_time ? wj::link::stream_kind::download_by_time : wj::link::stream_kind::download_by_file;
    // A client's start (no client runs, as at every session: a session
    // that ends before its data finishes its client): from where the
    // entry's file stands, as on the message path; the client delivers
    // every frame, and what was taken is skipped here.
    open.inner_members = [this](Json::Value& v, bool start) {
        if (!start)
            return;
        resume_entry();
        restart_frames();
        start_members(v);
    };
    open.compact = true;
    open.inner_wait_ms = &wj_timing().service_inner_wait_ms;
    open.inner_wake_at_end = true;

    wj::link::stream_events events;
    events.frame = [this](uint8_t* frame, uint32_t length, const uint8_t*, const wj::link::frame_info&) {
        if (!take_frame(frame, length))
            m_stream.get()->end_attempt();
    };
    events.end_of_file = [this] {
        if (end_mark())
            m_stream.get()->end_attempt();
    };
    events.step = [this](wj::link::stream_step s, const wj::link::step_info& info) { step(s, info); };
    events.data = [this](const char* data, int length) {
        const wj::service::callback_scope scope(this);
        take_inner_frame(data, length);
        // The client stores nothing: the entry's file is the download's.
        return false;
    };
    events.status = [this](const char* text, const Json::Value&) {
        const wj::service::callback_scope scope(this);
        m_callbacks.call(m_json_callback, text, m_user);
    };
    return link.media_stream(open, events, &m_wake_event);
}

// The request for the entries from the current one on.
std::vector<uint8_t> DownloadRecord::request_body(uint32_t session_value) const
{
    const unsigned entries = count() - m_index;
    std::vector<uint8_t> body(kRequestHead + entries * m_entry_size, 0);
    wjmsg::put_u32(&body[0], kRequestHead);
    wjmsg::put_u32(&body[4], session_value);
    wjmsg::put_u32(&body[8], m_channel);
    body[12] = static_cast<uint8_t>(m_stream_type);
    body[13] = (!m_by_time && m_new_entries) ? 1 : 0;
    wjmsg::put_u32(&body[20], m_extra);
    std::memcpy(&body[kRequestHead], &m_entries[m_index * m_entry_size], entries * m_entry_size);
    return body;
}

void DownloadRecord::step(wj::link::stream_step s, const wj::link::step_info& info)
{
    using wj::link::stream_step;
    m_attempt.step(s, info);
    if (s == stream_step::opening) {
        resume_entry();
    } else if (s == stream_step::opened) {
        m_size = entry(m_index).size;
        restart_frames();
    } else if (s == stream_step::ended && m_attempt.what == attempt_result::opened && info.broken) {
        // Every broken receive counts against the budget.
        --m_budget;
    }
}

// A resume asks from exactly one second before the pictures from the last
// written key frame on (service/FrameResume.h).
void DownloadRecord::resume_entry()
{
    if (!m_taken.has_key())
        return;
    RecordDetailRsp e = entry(m_index);
    e.begin = resume_time(m_taken.resume_from());
    std::memcpy(entry_bytes(m_index), &e, sizeof(e));
}

bool DownloadRecord::open_file(const std::string& name, bool split)
{
    std::string path = name;
    if (split) {
        // Two splits within one second never share a name.
        for (int n = 1; file_exists(path); ++n) {
            const std::size_t dot = name.rfind('.');
            path = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
        }
    }
    if (m_file.Open(path, false, nullptr, false, m_backup.get()) != 0) {
        store_failed();
        return false;
    }
    if (!split)
        report(kPercent, 1, m_index);
    return true;
}

// Closes the file of a finished entry, span or split: false (a store
// failure: the download ends with 294) when it is not whole.
bool DownloadRecord::finish_file()
{
    if (m_file.Finish() == 0)
        return true;
    store_failed();
    return false;
}

// The writing ends: what the file holds is put aside, and the task gives
// the verdict once the attempt is over (take_store_failure).
void DownloadRecord::store_failed()
{
    m_file.SetAside();
    m_store_failed.store(true);
}

void DownloadRecord::take_store_failure()
{
    if (!m_store_failed.load() || m_verdict)
        return;
    report(kStoreFail, 0, m_index);
    m_verdict = true;
    m_budget = 0;
}

// At every connection or client start: what it sends of the entry again
// is skipped, so that a resumed entry goes on with the frames after what
// was taken; an entry of which nothing was taken yet begins where its gate
// says (a key frame, or sound before any picture).
void DownloadRecord::restart_frames()
{
    m_taken.restart();
    if (m_taken.empty())
        m_gate.arm();
}

// A frame the frame callback refuses is not written but counts as taken
// and received.
DownloadRecord::frame_fate DownloadRecord::store_frame(const uint8_t* frame, uint32_t length)
{
    if (m_store_failed.load())
        return frame_fate::failed;
    const wjdl::frame_mark mark = frame_mark_of(frame, length);
    const char type = mark.type;
    const uint64_t t = mark.time;
    if (m_taken.repeats(mark))
        return frame_fate::skipped;
    if (!m_gate.passes(type)) {
        // What the gate passes over stays out for good: a resume that
        // sends it again skips it again.
        m_taken.take(mark);
        return frame_fate::skipped;
    }
    bool write_it = true;
    if (m_frame_callback)
        if (const wj::service::callback_gate::pass in = m_callbacks.enter())
            write_it = m_frame_callback(frame, length, m_user) != 0;
    if (write_it) {
        const std::string& name = m_names[m_index];
        if (m_file.IsOpen() && type == 'I' && m_written > m_max_bytes) {
            if (!finish_file() || !open_file(split_name(name, t), true))
                return frame_fate::failed;
            m_written = 0;
        }
        if (!m_file.IsOpen() && !open_file(name, false))
            return frame_fate::failed;
        // A day change (2) is no failure.
        const int r = m_file.Write(frame, length);
        if (r != 0 && r != WJ_RECORD_DAY_CHANGED) {
            store_failed();
            return frame_fate::failed;
        }
    }
    m_taken.take(mark);
    if (m_begin_us == 0)
        m_begin_us = t;
    m_received += length;
    m_written += length;
    return frame_fate::taken;
}

bool DownloadRecord::take_frame(const uint8_t* frame, uint32_t length)
{
    const frame_fate fate = store_frame(frame, length);
    if (fate != frame_fate::taken)
        return fate == frame_fate::skipped;
    const char type = frame_type(frame);
    const uint64_t t = frame_time(frame);
    uint64_t percent = 0;
    bool known = true;
    if (m_by_time && m_total)
        percent = m_received * 100 / m_total;
    else if (m_by_time) {
        known = m_duration_s != 0;
        percent = (known && t > m_begin_us) ? (t - m_begin_us) / 1000000 * 100 / m_duration_s : 0;
    } else {
        known = m_size != 0;
        percent = known ? m_received * 100 / m_size : 0;
    }
    if (percent > 100)
        percent = 100;
    const uint64_t now = wjsvc::now_ms();
    if (known && now - m_last_report >= wj_timing().download_progress_ms && percent != m_last_percent) {
        report(kPercent, static_cast<unsigned>(percent), m_index);
        m_last_percent = static_cast<unsigned>(percent);
        m_last_report = now;
    }
    return !(m_by_time && key_frame(type) && t > m_end_threshold_us && end_mark());
}

bool DownloadRecord::end_mark()
{
    if (m_by_time) {
        const unsigned before = m_marks_left;
        if (m_marks_left > 0)
            --m_marks_left;
        if (before <= 1) {
            m_budget = 0;
            // A span without data leaves no file.
            if (m_received == 0)
                report(kNoFile, 0, m_index);
            m_complete = set_aside_missed() || finish_file();
            return true;
        }
        // The next span's frames are its own: none of them was taken.
        m_taken.go_on();
        m_begin_us = 0;
        m_last_percent = 0;
        return false;
    }
    return !complete_entry();
}

bool DownloadRecord::set_aside_missed()
{
    if (!m_taken.missed())
        return false;
    m_file.SetAside();
    if (!m_missed)
        m_missed_index = m_index;
    m_missed = true;
    return true;
}

bool DownloadRecord::complete_entry()
{
    if (m_received == 0) {
        // Nothing under the entry's name.
        m_file.SetAside();
        report(kNoFile, 0, m_index);
    } else if (set_aside_missed()) {
        // Not whole: the download ends with 293 after the next entries.
    } else {
        if (!finish_file())
            return false;
        report(kFileOk, 0, m_index);
    }
    ++m_index;
    if (m_index >= count()) {
        m_complete = true;
        m_budget = 0;
        return false;
    }
    m_size = entry(m_index).size;
    m_received = 0;
    m_written = 0;
    m_taken.clear();
    // The next entry goes on on this connection without waiting for a key
    // frame; a connection that starts with nothing of it arms the gate.
    m_gate = wjdl::entry_gate{};
    m_begin_us = 0;
    m_last_percent = 0;
    return true;
}

// ---- the inner download client ----

void DownloadRecord::start_members(Json::Value& v) const
{
    const RecordDetailRsp e = entry(m_index);
    v["channel"] = static_cast<int>(m_channel);
    v["stream type"] = InnerSessionJson::stream_type(static_cast<unsigned>(m_stream_type), false);
    v["record type"] = e.record_type;
    v["begin time"] = wj::date_text(e.begin);
    v["end time"] = wj::date_text(e.end);
    v["request frame count"] = 200;
    v["file name"] = m_names[m_index];
    if (m_by_time) {
        v["file size"] = Json::UInt64(m_total);
        v["max single file size"] = m_max_bytes == ~0ull ? 0u : static_cast<unsigned>(m_max_bytes / 1048576u);
    } else {
        v["file size"] = e.size;
        uint32_t record_id = 0, disk_event_id = 0;
        if (m_new_entries) {
            record_id = wjmsg::get_u32(&m_entries[m_index * m_entry_size + 28]);
            disk_event_id = wjmsg::get_u32(&m_entries[m_index * m_entry_size + 32]);
        }
        v["disk event id"] = disk_event_id;
        v["record id"] = record_id;
    }
}

// The client's io thread: a frame goes to the entry's file; one that
// cannot be stored ends the session (the task gives the verdict).
void DownloadRecord::take_inner_frame(const char* data, int length)
{
    // The frame head is read before anything else: a shorter block is no
    // frame.
    if (!data || length < static_cast<int>(sizeof(__WJ_FRAME_S__)))
        return;
    if (store_frame(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length)) == frame_fate::failed) {
        const std::shared_ptr<wj::link::MediaStream> stream = m_stream.get();
        if (stream)
            stream->end_attempt();
    }
}

// The end of the data (or a range without any, which after frames of the
// entry is the end of its data too) completes this entry once its client
// has ended; the next one gets a client of its own. Any other
// end of the session (the network, the device) is a broken attempt: it
// spends one of the attempts and the next one follows after a pause, with
// the client kept for it. A stop or a lost login spends nothing.
void DownloadRecord::entry_ended(wj::link::stream_end end)
{
    using wj::link::stream_end;
    if (!m_running.load())
        return;
    if (end == stream_end::none) {
        // The next session gets a client of its own, started from where
        // the entry's file stands.
        m_stream.finish();
        if (wjsvc::logged_in(*m_dev))
            pause_before_retry();
        return;
    }
    // From here the writer is the task's: the client has ended (a frame it
    // could not store before its end leaves the verdict to the loop).
    m_stream.finish();
    if (end == stream_end::store_failed)
        store_failed();
    if (!m_store_failed.load())
        complete_entry();
}

namespace {

void* started(DownloadRecord* d)
{
    if (d && !d->Start()) {
        delete d;
        return nullptr;
    }
    return d;
}

}  // namespace

extern "C" {

void* WJNetStartDownloadByFile(void* connection, const WJNetDownloadByFileParam* param)
{
    if (!connection || !param)
        return nullptr;
    DownloadRecord* d = DownloadRecord::by_file(static_cast<DevConnection*>(connection), *param);
    return started(d);
}

void* WJNetStartDownloadByTime(void* connection, const WJNetDownloadByTimeParam* param)
{
    if (!connection || !param)
        return nullptr;
    DownloadRecord* d = DownloadRecord::by_time(static_cast<DevConnection*>(connection), *param);
    return started(d);
}

void WJNetStopDownloadFile(void** download)
{
    if (!download || !*download)
        return;
    auto* d = static_cast<DownloadRecord*>(*download);
    wj::service::stop_handle(
        download, d, d->callbacks(), d->connection(), "download",
        [d] {
            d->Stop();
            delete d;
        },
        [d] { d->EndWriting(); });
}

}  // extern "C"
