#pragma once
// One io context with the thread that runs it. Every network object bound to
// a service runs its handlers on that one thread.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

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

    // Runs work on the io thread and returns when it has run: inline when
    // the caller is the io thread, otherwise posted while the caller waits.
    // Returns false at once, without running the work, when the service is
    // not running. An exception of the work is rethrown to the caller.
    bool sync(const std::function<void()>& work);

    template <class Handler>
    void post(Handler&& handler)
    {
        boost::asio::post(m_io, std::forward<Handler>(handler));
    }

    boost::asio::io_context& get_io_context() { return m_io; }

private:
    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    void run();

    boost::asio::io_context m_io;
    std::optional<work_guard> m_work;
    std::thread m_thread;
    std::mutex m_control;        // serialises start and stop
    mutable std::mutex m_state;  // guards m_running for sync
    bool m_running = false;
};

}  // namespace wj
