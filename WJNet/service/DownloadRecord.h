#pragma once
// The record download by file (a list of entries) and by time (one span),
// on the connection's device link (link/DeviceLink.h). On the message path
// the download reads the stream's frames itself; on the inner path a
// download client receives each entry, its JSON status texts are passed
// on and its frames come to the download, which stores them itself. So
// each entry has one writer, the download's own, whatever the path of each
// attempt (the login may move between the two): a resumed entry is asked
// for from one second before the pictures from its last key frame taken on
// and goes on in the same file exactly after what was taken
// (service/FrameResume.h), every frame once and in the order sent however
// often it breaks and whatever the frames' times, and the file is closed
// once; the local file is split at a maximum size into time-stamped names.
// Each session of the inner path has a client of its own, which delivers
// every frame it receives.
// Entries are downloaded one after another on both paths.
//
// Every download that is not stopped ends with 290, once. Before it comes
// one verdict when it did not complete: 294 (a file could not be stored),
// the device's refusal, or else 293 (attempts spent, login lost). A file is
// reported whole (291) only once it was closed without an error; a file
// that is not whole is put aside (renamed as partial, or removed when it
// holds nothing). An entry the device has no data for ends with 292 and
// leaves no file. An entry whose resend missed frames is not whole: no 291
// comes for it, the next entries follow, and the download ends with 293
// (with that entry's index). Every attempt that ends without the end of the data (a
// broken connection or session) spends one of the attempts.
//
// Threads: the loop runs as one worker-pool task, which alone makes and
// runs the stream; the stream's frame, step and end-of-file events run on
// it too. The start and the stop run on the caller's thread; the inner
// client's data and status events on an io thread. The writer (the file,
// what was taken and the counts of the entry under way) belongs to the inner
// client's io thread while a client runs and to the task otherwise: the
// task touches it only before a client starts and after it was finished
// (finish waits for its io thread); only the file is also ended by the
// stop, from its own thread (service/DownloadFile.h). Everything else the
// download keeps besides the atomics below is the task's. The mutexes are
// the link stream's (link/LinkStream.h) and the file's, neither held while
// the other is taken; the running, stopped and store-failed flags are
// atomics. The stop ends the file, sets the flags and the wake event, stops
// the stream and waits for the exit event that every end of the loop sets,
// so it must not be called from the download's callbacks. The callbacks
// pass the callback gate (a stop on an io thread shuts it).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicekit/CallbackGate.h"
#include "service/DownloadFile.h"
#include "service/DownloadKit.h"
#include "service/FrameResume.h"
#include "link/LinkStream.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

namespace Json {
class Value;
}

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
    // The part of the stop made at once, on any thread (an io thread too):
    // the download stops and its file is finished (DownloadFile::End).
    void EndWriting();

    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return *m_dev; }

private:
    explicit DownloadRecord(DevConnection* dev);
    void take_common(WJNetDownloadStatusCallbackEx callback, void* user, WJNetDownloadJsonCallback json_callback,
                     WJNetDownloadFrameCallback frame_callback, int max_file_mib, const void* backup_info);
    static long DownloadRecordRecvFiles(void* self);

    void RecvFiles();
    std::unique_ptr<wj::link::MediaStream> make_stream(wj::link::DeviceLink& link);
    std::vector<uint8_t> request_body(uint32_t session_value) const;
    void start_members(Json::Value& v) const;
    void step(wj::link::stream_step step, const wj::link::step_info& info);
    // The message path's frames and end marks; false ends the attempt.
    bool take_frame(const uint8_t* frame, uint32_t length);
    bool end_mark();
    // The inner path: a frame of the client, and the end of its session.
    void take_inner_frame(const char* data, int length);
    void entry_ended(wj::link::stream_end end);
    // The one writer of the entry under way, on either path.
    enum class frame_fate { skipped, taken, failed };
    frame_fate store_frame(const uint8_t* frame, uint32_t length);
    void restart_frames();
    // The begin of the current entry moved to a resume, when frames of it
    // were written.
    void resume_entry();
    // The device ended the entry's data, or said it had none (the end of
    // it too once frames came): 291 for a file closed whole, 292 and no
    // file when nothing came, the file put aside when it missed frames;
    // false once the download ends here (the last entry, or a store
    // failure).
    bool complete_entry();
    // The file under way is put aside when it missed frames: true then.
    bool set_aside_missed();
    bool open_file(const std::string& name, bool split);
    bool finish_file();
    void store_failed();
    // The task, after an attempt: a store failure of the attempt is the
    // download's verdict (294).
    void take_store_failure();
    void pause_before_retry();
    void report(unsigned code, unsigned value, unsigned index);
    RecordDetailRsp entry(unsigned i) const;
    uint8_t* entry_bytes(unsigned i) { return &m_entries[i * m_entry_size]; }
    unsigned count() const { return static_cast<unsigned>(m_names.size()); }

    DevConnection* m_dev;
    wj::link::LinkStream m_stream;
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

    // The task's: the download reached its end, or gave its verdict; an
    // entry missed frames (the first such one).
    bool m_complete = false;
    bool m_verdict = false;
    bool m_missed = false;
    unsigned m_missed_index = 0;

    // What the attempt under way came to (its steps tell).
    wjdl::attempt_result m_attempt;

    // The writer of the entry under way (see Threads above); m_index moves
    // on only while no client runs.
    unsigned m_index = 0;
    std::atomic<bool> m_store_failed{false};
    DownloadFile m_file;
    uint64_t m_written = 0;
    uint64_t m_received = 0;
    uint64_t m_size = 0;
    // What was taken of the entry (passed over too before its first key
    // frame): a connection or session that sends it again goes on after it,
    // and a resume asks from its pictures (service/FrameResume.h). Where
    // the entry's file begins: m_gate.
    wjdl::frame_resume m_taken;
    wjdl::entry_gate m_gate;
    uint64_t m_begin_us = 0;
    unsigned m_last_percent = 0;
    uint64_t m_last_report = 0;
    wj::service::callback_gate m_callbacks;
};
