#pragma once
// The record download over the private protocol: a list of record entries
// into caller-named files (one per entry), or one merged span into one
// file, or pictures written as they come; resumed after a broken
// connection from one second before the last written key frame.
//
// Threads: the loop runs as one worker-pool task; the start and the stop
// run on the caller's thread. The stop sets the stop flag and the stop
// event, shuts the socket down and waits for the exit event that every end
// of the loop sets; nothing else is shared. Callbacks run on the task's
// thread, so the stop must not be called from them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "service/DownloadKit.h"
#include "RecordFileWriter.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class DevDownloadRecord {
public:
    // picture: the picture form (request 406, bare files).
    DevDownloadRecord(DevConnection* dev, const WJNetNewDownloadRecordParam& param, WJNetDownloadStatusCallback plain,
                      void* plain_user, bool picture);
    ~DevDownloadRecord();
    DevDownloadRecord(const DevDownloadRecord&) = delete;
    DevDownloadRecord& operator=(const DevDownloadRecord&) = delete;

    bool Start();
    void Stop();

    // The request body for the current index (tests read it).
    std::vector<uint8_t> request_body(uint32_t session_id) const;

private:
    static long RecvFun(void* self);
    void loop();
    int receive_step();
    bool attempt_failed();
    void report(unsigned code, unsigned value = 0);
    // A verdict other than 293 (store failure, refusal): logged and reported.
    void verdict(unsigned code);
    int store_failed();
    void log(const char* text);

    DevConnection* m_dev;
    wj::service::ServiceSocket m_socket;
    sl_event m_stop_event;
    sl_event m_exit_event;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    bool m_retry = true;
    int m_connect_count = 0;
    std::vector<RecordDetailRsp> m_records;
    std::vector<NewDownloadFileInfo> m_files;
    unsigned m_count;
    unsigned m_index = 0;
    bool m_merge;
    bool m_picture;
    WJNetNewDownloadRecordParam m_param;
    WJNetDownloadStatusCallback m_plain;
    void* m_plain_user;
    uint64_t m_last_frame_us = 0;
    uint64_t m_last_key_us = 0;
    uint64_t m_threshold_us = 0;
    uint64_t m_received = 0;
    bool m_resumed = false;
    bool m_verdict = false;  // a verdict other than 293 was given
    CRecordFileWriter m_file;
    wjdl::frame_source m_source;
};
