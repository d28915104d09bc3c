#pragma once
// What a stop made on an io thread may wait for instead of being refused.
// Such a stop must not wait for a callback of its service that runs on
// another thread (that thread may be waiting for this one), and cannot go
// without a worker for the service's end (ServiceEnd.h): it is refused then,
// the handle left (ServiceHandle.h). A caller whose callbacks never wait for
// an io thread (they only hand data on or post messages) allows the stops
// of its thread to wait instead (WJNetStopsWaitOnIoThreads): for the
// callback under way to return, the gate shut so that no later one starts,
// and for a worker, asked for again every stop_worker_retry_ms. A stop says
// once in the log that it waits.
//
// Threads: the allowance is the calling thread's own (thread-local); an
// object serves one stop on one thread.
#include <memory>

class DevConnection;

namespace wj {
namespace service {

class callback_gate;
class service_end;

class stop_wait {
public:
    // what names the service in the log line.
    explicit stop_wait(const char* what) : m_what(what) {}
    stop_wait(const stop_wait&) = delete;
    stop_wait& operator=(const stop_wait&) = delete;

    // Whether the stops of the calling thread may wait; allow sets it and
    // returns the former setting.
    static bool allowed();
    static bool allow(bool wait);

    // A worker for the end of a service of dev (service_end::reserve); while
    // none can be had and waiting is allowed, asked for again until one can.
    // Null when none was had.
    std::unique_ptr<service_end> worker(DevConnection& dev);
    // Shuts the gate: true once it is shut and no callback runs on another
    // thread (one under way is waited for, when allowed); false, the gate
    // left open, when one runs and waiting is not allowed.
    bool shut(callback_gate& gate);
    // Says in the log that the stop waits for cause; once per stop.
    void waiting_for(const char* cause);

private:
    const char* m_what;
    bool m_said = false;
};

}  // namespace service
}  // namespace wj
