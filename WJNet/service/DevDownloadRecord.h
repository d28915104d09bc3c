#pragma once
// The record download over the private protocol: a list of record entries
// into caller-named files (one per entry), or one merged span into one
// file, or pictures written as they come; resumed after a broken
// connection from one second before the pictures from the last written key
// frame on, going on exactly after what was written
// (service/FrameResume.h). A file the device ends without data is
// reported with 292 and leaves no file; one whose resend missed frames is
// not whole: no 291 for it, its frames are kept under its partial name,
// the next files follow and the download ends with 293.
//
// The download runs on a media stream of the connection's device link
// (link/DeviceLink.h) that speaks the private protocol on any login.
//
// Threads: the loop runs as one worker-pool task, which alone makes and
// runs the stream; the stream's frame, step and end-of-file events run on
// it too, and everything the download keeps besides the stop flag is the
// task's but the file, which the stop ends from its own thread
// (service/DownloadFile.h). The start and the stop run on the caller's
// thread. The mutexes are the link stream's (link/LinkStream.h) and the
// file's, neither held while the other is taken. The stop ends the file,
// sets the stop flag and the stop event, stops the stream and waits for the
// exit event that every end of the loop sets. Callbacks run on the task's
// thread, through the callback gate (a stop on an io thread shuts it), so
// the stop must not be called from them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "servicekit/CallbackGate.h"
#include "service/DownloadFile.h"
#include "service/DownloadKit.h"
#include "service/FrameResume.h"
#include "link/LinkStream.h"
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
    // The part of the stop made at once, on any thread (an io thread too):
    // the download stops and its file is finished (DownloadFile::End).
    void EndWriting();

    // The request body for the current index (tests read it).
    std::vector<uint8_t> request_body(uint32_t session_id) const;

    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return *m_dev; }

private:
    static long RecvFun(void* self);
    void loop();
    std::unique_ptr<wj::link::MediaStream> make_stream(wj::link::DeviceLink& link);
    void step(wj::link::stream_step step, const wj::link::step_info& info);
    // The receive of the stream: the start of a file, its frames and its
    // end; false ends the attempt.
    bool begin_file();
    bool take_frame(const uint8_t* frame, uint32_t length, bool encrypted);
    bool end_of_file();
    bool attempt_failed();
    void report(unsigned code, unsigned value = 0);
    // A verdict other than 293 (store failure, refusal): logged and reported.
    void verdict(unsigned code);
    void store_failed();
    void log(const char* text);

    DevConnection* m_dev;
    wj::link::LinkStream m_stream;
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
    // Whether a frame was written since the last resume; what the file
    // holds, which a connection that sends it again skips, and where a
    // resume asks from (service/FrameResume.h).
    bool m_written_since_resume = false;
    wjdl::frame_resume m_written;
    uint64_t m_received = 0;
    bool m_resumed = false;
    bool m_verdict = false;  // a verdict other than 293 was given
    bool m_missed = false;   // a file missed frames: the download ends with 293
    DownloadFile m_file;

    // What the attempt under way came to (its steps tell).
    wjdl::attempt_result m_attempt;
    int m_descriptor = -1;  // the stream's socket, for log lines
    // The file under way in this attempt.
    uint32_t m_size = 0;
    uint64_t m_last_report = 0;
    uint64_t m_last_percent = 0;
    bool m_first = true;
    wj::service::callback_gate m_callbacks;
};
