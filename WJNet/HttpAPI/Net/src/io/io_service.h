#pragma once
// One io context with the thread that runs it. Every network object bound to
// a service runs its handlers on that one thread.
//
// No io thread ever waits for another one (two that waited for each other
// would wait for ever): a call that would wait for this service from the
// thread of another one is posted or refused by its caller (may_wait).
//
// Threads: start, stop, let_finish, stop_within and end_at_exit from any
// thread but the io thread (m_control serialises them); sync, post, track and may_wait from any
// thread. m_state guards m_running and m_ended; m_tracked_mutex guards
// the tracked list. Lock order: m_control, then m_state.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace wj {

class io_service {
public:
    // The waiting side of sync: signalled once the work has run.
    struct sync_event {
        std::mutex mutex;
        std::condition_variable cond;
        bool signalled = false;
        std::exception_ptr error;
    };

    // Runs the work of a sync on the io thread, then wakes the caller.
    class sync_handler {
    public:
        sync_handler(const std::function<void()>& work, sync_event& event) : m_work(&work), m_event(&event) {}
        void operator()() const;

    private:
        const std::function<void()>* m_work;
        sync_event* m_event;
    };

    // The context holds its work guard from the start, so handlers posted
    // before start wait for the thread.
    io_service();
    // Stops the thread when it still runs.
    ~io_service();
    io_service(const io_service&) = delete;
    io_service& operator=(const io_service&) = delete;

    // Starts the thread; after a stop the context is made ready again first.
    // False when the thread already runs or the system refused a thread.
    bool start();
    // Releases the work guard and joins the thread, which ends once the
    // context has no work left. False when no thread runs, or when called on
    // the io thread itself (it cannot join itself).
    bool stop();
    bool running() const;

    // Releases the work guard: the thread ends once it has run out of work
    // (stop_within waits for that). Syncs are refused from then on.
    void let_finish();
    // Releases the work guard and gives the thread until deadline to run
    // out of work; a thread still busy then (a timer that re-arms for
    // ever) has its context stopped, and the work left waits for the next
    // start. Joins the thread. False when it had to be stopped so; true
    // otherwise (also when no thread ran).
    bool stop_within(std::chrono::steady_clock::time_point deadline);
    // The process's end: as stop_within, but a thread still busy when its
    // context has been stopped and a second grace (until then_leave) has
    // passed (a handler that never returns) is left running instead of
    // joined: the service must then never be destroyed. True when the
    // thread ended (or none ran); false on the io thread itself.
    bool end_at_exit(std::chrono::steady_clock::time_point deadline,
                     std::chrono::steady_clock::time_point then_leave);

    // Runs work on the io thread and returns when it has run: inline when
    // the caller is the io thread, otherwise posted while the caller waits.
    // Returns false at once, without running the work, when the service is
    // not running, and on the thread of another io service (which must not
    // wait for this one: see may_wait). An exception of the work is
    // rethrown to the caller.
    bool sync(const std::function<void()>& work);

    // The calling thread is this service's io thread.
    bool on_this_thread() const;
    // The calling thread is the io thread of some io service.
    static bool on_any_thread();
    // The calling thread may wait for this service: it is not the io
    // thread of another one. (On this service's own thread a sync runs
    // inline; anything else that waits for the io thread must not.)
    bool may_wait() const { return on_this_thread() || !on_any_thread(); }

    // An object that keeps work going on this service until it is stopped
    // (a device session's tick, an HTTP client's kept connection) is
    // tracked while it lives: life is the object, stop (run on the io
    // thread) stops it and tells whether it was still running.
    void track(std::weak_ptr<void> life, std::string what, std::function<bool()> stop);
    // Runs, on the io thread, the stop of every tracked object still
    // alive; the names of those that were still running. Empty when the
    // service does not run.
    std::vector<std::string> stop_tracked();

    template <class Handler>
    void post(Handler&& handler)
    {
        boost::asio::post(m_io, std::forward<Handler>(handler));
    }

    boost::asio::io_context& get_io_context() { return m_io; }

private:
    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    struct tracked {
        std::weak_ptr<void> life;
        std::string what;
        std::function<bool()> stop;
    };

    void run();
    bool stop_until(const std::chrono::steady_clock::time_point* deadline);

    boost::asio::io_context m_io;
    std::optional<work_guard> m_work;
    std::thread m_thread;
    std::mutex m_control;        // serialises start and stop
    mutable std::mutex m_state;  // guards m_running and m_ended
    std::condition_variable m_ended_cond;
    bool m_running = false;
    bool m_ended = false;  // the thread's run loop has returned
    std::mutex m_tracked_mutex;
    std::list<tracked> m_tracked;
};

}  // namespace wj
