#pragma once
// The record download by file (a list of entries) and by time (one span).
// On a "media" connection it speaks the private protocol itself, splitting
// the local file at a maximum size into time-stamped names; on any other
// connection it hands each entry to the inner download client and passes
// its JSON status texts on. Entries are downloaded one after another on
// both paths.
//
// Every download that is not stopped ends with 290, once. Before it comes
// one verdict when it did not complete: 294 (a file could not be stored),
// the device's refusal, or else 293 (attempts spent, login lost). A file is
// reported whole (291) only once it was closed without an error; a file
// that is not whole is put aside (renamed as partial, or removed when it
// holds nothing). An entry the device has no data for ends with 292.
//
// Threads: the loop runs as one worker-pool task; the start and the stop
// run on the caller's thread; the inner client's callbacks run on an io
// thread. m_mutex guards the session-active flag, the file-end flag and
// the session index, and the end the inner client reported (the io
// thread's status callback takes it);
// m_cond wakes the JSON path's wait. The inner client is started, updated
// and stopped only by the task, never under m_mutex. The stop sets the
// stop flag and the wake event, shuts the socket down and waits for the
// exit event that every end of the loop sets, so it must not be called
// from the download's callbacks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/DownloadKit.h"
#include "HttpAPI/GetPrivateKey.h"
#include "RecordFileWriter.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"

class DevConnection;
class InnerSessionJson;
struct backupspecialinfo_t;

class DownloadRecord {
public:
    // Whole seconds since 1970 of a UTC date (despite the name).
    static uint64_t convert_utc_to_microsecond(const DateTime& d);
    // The name of a split file: the list name up to its last '.', the
    // frame's time rounded to the second (UTC), the list name's extension.
    static std::string split_name(const std::string& list_name, uint64_t frame_time_us);

    static DownloadRecord* by_file(DevConnection* dev, const WJNetDownloadByFileParam& p);
    static DownloadRecord* by_time(DevConnection* dev, const WJNetDownloadByTimeParam& p);
    ~DownloadRecord();
    DownloadRecord(const DownloadRecord&) = delete;
    DownloadRecord& operator=(const DownloadRecord&) = delete;

    bool Start();
    void Stop();

private:
    explicit DownloadRecord(DevConnection* dev);
    void take_common(WJNetDownloadStatusCallbackEx callback, void* user, WJNetDownloadJsonCallback json_callback,
                     WJNetDownloadFrameCallback frame_callback, int max_file_mib, const void* backup_info);
    static long DownloadRecordRecvFiles(void* self);
    static void http_status_callback_fun(const char* json, void* self);
    static int http_data_callback_fun(const char* data, int length, void* self);

    void RecvFiles();
    void private_attempt();
    bool receive_phase();
    bool end_mark();
    bool open_file(const std::string& name, bool split);
    bool finish_file();
    void store_failed();
    void json_attempt();
    std::string start_json(const InnerSessionJson& session, uint32_t index) const;
    // wj_net_stop_download's result (0 when no client ran).
    int stop_inner_client();
    void pause_before_retry();
    void report(unsigned code, unsigned value, unsigned index);
    RecordDetailRsp entry(unsigned i) const;
    uint8_t* entry_bytes(unsigned i) { return &m_entries[i * m_entry_size]; }
    unsigned count() const { return static_cast<unsigned>(m_names.size()); }

    DevConnection* m_dev;
    wj::service::ServiceSocket m_socket;
    int m_budget = 6;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopped{false};
    sl_event m_exit_event;
    sl_event m_wake_event;
    bool m_started = false;

    bool m_by_time = false;
    unsigned m_channel = 0;
    int8_t m_stream_type = 0;
    unsigned m_extra = 0;
    uint32_t m_entry_size = 28;
    bool m_new_entries = false;
    std::vector<uint8_t> m_entries;
    std::vector<std::string> m_names;
    WJNetDownloadStatusCallbackEx m_callback = nullptr;
    WJNetDownloadJsonCallback m_json_callback = nullptr;
    WJNetDownloadFrameCallback m_frame_callback = nullptr;
    void* m_user = nullptr;
    uint64_t m_duration_s = 0;
    unsigned m_marks_left = 0;
    uint64_t m_total = 0;
    uint64_t m_max_bytes = ~0ull;
    std::unique_ptr<backupspecialinfo_t> m_backup;
    uint64_t m_end_threshold_us = 0;
    GetPrivateKey m_key;

    // How the inner client's data of an entry ended.
    enum class inner_end { none, file_end, no_data, store_fail };

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_active = false;
    inner_end m_inner_end = inner_end::none;
    uint32_t m_session_index = 0;
    wj_net_handle m_play_id = nullptr;  // the task's

    // The task's: the download reached its end, or gave its verdict.
    bool m_complete = false;
    bool m_verdict = false;

    // Receive state of the private path.
    unsigned m_index = 0;
    CRecordFileWriter m_file;
    uint64_t m_written = 0;
    uint64_t m_received = 0;
    uint64_t m_size = 0;
    uint64_t m_last_key_us = 0;
    uint64_t m_begin_us = 0;
    unsigned m_last_percent = 0;
    uint64_t m_last_report = 0;
    wjdl::frame_source m_source;
};
