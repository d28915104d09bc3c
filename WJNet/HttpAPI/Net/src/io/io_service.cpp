#include "HttpAPI/Net/src/io/io_service.h"

#include <exception>
#include <system_error>

#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {

namespace {

// The io service whose thread this is; null on any other thread.
thread_local const io_service* t_running = nullptr;

}  // namespace

void io_service::sync_handler::operator()() const
{
    std::exception_ptr error;
    try {
        (*m_work)();
    } catch (...) {
        error = std::current_exception();
    }
    // Woken under the lock: the waiter returns (and drops the event) only
    // after the lock is released.
    std::lock_guard<std::mutex> lock(m_event->mutex);
    m_event->error = error;
    m_event->signalled = true;
    m_event->cond.notify_all();
}

io_service::io_service() : m_work(std::in_place, m_io.get_executor()) {}

io_service::~io_service()
{
    stop();
    if (m_thread.joinable())
        m_thread.detach();  // destroyed by its own handler; nothing can join it
}

bool io_service::start()
{
    // On the io thread the service runs already (and a stop may be joining it).
    if (m_io.get_executor().running_in_this_thread())
        return false;
    std::lock_guard<std::mutex> control(m_control);
    if (m_thread.joinable())
        return false;
    if (!m_work)
        m_work.emplace(m_io.get_executor());
    if (m_io.stopped())
        m_io.restart();
    {
        std::lock_guard<std::mutex> lock(m_state);
        m_ended = false;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;  // the system refused a thread
    }
    std::lock_guard<std::mutex> lock(m_state);
    m_running = true;
    return true;
}

bool io_service::stop()
{
    if (on_this_thread())
        return false;
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread.joinable())
        return false;
    stop_until(nullptr);
    return true;
}

bool io_service::stop_within(std::chrono::steady_clock::time_point deadline)
{
    if (on_this_thread())
        return false;
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread.joinable())
        return true;
    return stop_until(&deadline);
}

bool io_service::end_at_exit(std::chrono::steady_clock::time_point deadline,
                             std::chrono::steady_clock::time_point then_leave)
{
    if (on_this_thread())
        return false;
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread.joinable())
        return true;
    {
        std::lock_guard<std::mutex> lock(m_state);
        m_running = false;
    }
    m_work.reset();
    std::unique_lock<std::mutex> lock(m_state);
    if (!m_ended_cond.wait_until(lock, deadline, [this] { return m_ended; })) {
        m_io.stop();  // returns from the run loop after the handler that runs now
        if (!m_ended_cond.wait_until(lock, then_leave, [this] { return m_ended; })) {
            lock.unlock();
            m_thread.detach();
            return false;
        }
    }
    lock.unlock();
    m_thread.join();
    return true;
}

void io_service::let_finish()
{
    if (on_this_thread())
        return;
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_state);
        m_running = false;
    }
    m_work.reset();
}

// m_control is held and the thread runs.
bool io_service::stop_until(const std::chrono::steady_clock::time_point* deadline)
{
    {
        // A sync that got in before this still has its handler run: the
        // posted handler keeps the context's run loop going.
        std::lock_guard<std::mutex> lock(m_state);
        m_running = false;
    }
    m_work.reset();
    bool ended = true;
    if (deadline) {
        std::unique_lock<std::mutex> lock(m_state);
        ended = m_ended_cond.wait_until(lock, *deadline, [this] { return m_ended; });
        if (!ended)
            m_io.stop();  // returns from the run loop after the handler that runs now
    }
    m_thread.join();
    return ended;
}

bool io_service::running() const
{
    std::lock_guard<std::mutex> lock(m_state);
    return m_running;
}

bool io_service::on_this_thread() const
{
    // Also a thread that runs the context by other means than the service.
    return t_running == this || const_cast<boost::asio::io_context&>(m_io).get_executor().running_in_this_thread();
}

bool io_service::on_any_thread() { return t_running != nullptr; }

bool io_service::sync(const std::function<void()>& work)
{
    if (on_this_thread()) {
        work();
        return true;
    }
    if (on_any_thread())
        return false;  // an io thread never waits for another one
    sync_event event;
    {
        std::lock_guard<std::mutex> lock(m_state);
        if (!m_running)
            return false;
        boost::asio::post(m_io, sync_handler(work, event));
    }
    std::unique_lock<std::mutex> lock(event.mutex);
    event.cond.wait(lock, [&event] { return event.signalled; });
    if (event.error)
        std::rethrow_exception(event.error);
    return true;
}

void io_service::track(std::weak_ptr<void> life, std::string what, std::function<bool()> stop)
{
    std::lock_guard<std::mutex> lock(m_tracked_mutex);
    m_tracked.remove_if([](const tracked& t) { return t.life.expired(); });
    m_tracked.push_back(tracked{std::move(life), std::move(what), std::move(stop)});
}

std::vector<std::string> io_service::stop_tracked()
{
    std::list<tracked> all;
    {
        std::lock_guard<std::mutex> lock(m_tracked_mutex);
        all.swap(m_tracked);
    }
    std::vector<std::string> left;
    sync([&] {
        for (tracked& t : all)
            if (const std::shared_ptr<void> alive = t.life.lock(); alive && t.stop())
                left.push_back(t.what);
    });
    return left;
}

void io_service::run()
{
    t_running = this;
    // A handler that throws is logged and the loop goes on, so one faulty
    // handler does not end the process or strand the others.
    for (;;) {
        try {
            m_io.run();
            break;
        } catch (const std::exception& e) {
            net_log_print(net_log_err, net_log_wrapper, "io_service: handler failed: %s\n", e.what());
        } catch (...) {
            net_log_print(net_log_err, net_log_wrapper, "io_service: handler failed\n");
        }
    }
    t_running = nullptr;
    std::lock_guard<std::mutex> lock(m_state);
    m_ended = true;
    m_ended_cond.notify_all();
}

}  // namespace wj
