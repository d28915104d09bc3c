#pragma once
// The door through which a device service calls the application. Every
// callback of the service (data, statuses, the connection's status
// fallback) passes here first; once the gate is shut, none passes any more.
//
// A stop made on an io thread shuts the gate and returns at once, the rest
// of the service's end following on a worker (ServiceEnd.h). It must not
// wait for a callback that runs on another thread at that moment (that
// thread may be waiting for this one): try_shut then leaves the gate open
// and the stop is refused, unless the caller said its callbacks never wait
// for an io thread (StopWait.h): then it shuts the gate and waits. A stop
// anywhere else waits for the service's tasks instead, which ends its
// callbacks, and needs no gate.
//
// Threads: any. m_mutex guards the shut flag and the threads inside; it is
// never held while a callback runs.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace wj {
namespace service {

class callback_gate {
public:
    // Held for the time of one callback: true while the gate was open
    // (the callback is made), false once it is shut (the callback is
    // dropped).
    class pass {
    public:
        ~pass();
        pass(const pass&) = delete;
        pass& operator=(const pass&) = delete;
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        friend class callback_gate;
        explicit pass(callback_gate* gate) : m_gate(gate) {}
        callback_gate* const m_gate;
    };

    callback_gate() = default;
    callback_gate(const callback_gate&) = delete;
    callback_gate& operator=(const callback_gate&) = delete;

    pass enter();
    // The callback with its arguments, unless it is null or the gate is
    // shut.
    template <class Callback, class... Args>
    void call(Callback callback, Args... args)
    {
        if (!callback)
            return;
        if (const pass p = enter())
            callback(args...);
    }

    // Shuts the gate unless a callback runs on another thread now: false
    // then, and the gate stays open. A callback of this very thread (a
    // stop from inside it) does not count.
    bool try_shut();
    // Shuts the gate, then waits until the callbacks running on other
    // threads have returned (on an io thread only for a stop allowed to
    // wait, StopWait.h).
    void shut_and_wait();
    bool shut() const;

private:
    void leave();
    bool inside_elsewhere() const;  // m_mutex held

    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_shut = false;
    std::vector<std::thread::id> m_inside;  // one entry per callback under way
};

}  // namespace service
}  // namespace wj
