#include "io_service.h"

#include <exception>
#include <system_error>

#include "net_log.h"

namespace wj {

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
    if (m_io.get_executor().running_in_this_thread())
        return false;
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread.joinable())
        return false;
    {
        // A sync that got in before this still has its handler run: the
        // posted handler keeps the context's run loop going.
        std::lock_guard<std::mutex> lock(m_state);
        m_running = false;
    }
    m_work.reset();
    m_thread.join();
    return true;
}

bool io_service::running() const
{
    std::lock_guard<std::mutex> lock(m_state);
    return m_running;
}

bool io_service::sync(const std::function<void()>& work)
{
    if (m_io.get_executor().running_in_this_thread()) {
        work();
        return true;
    }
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

void io_service::run()
{
    // A handler that throws is logged and the loop goes on, so one faulty
    // handler does not end the process or strand the others.
    for (;;) {
        try {
            m_io.run();
            return;
        } catch (const std::exception& e) {
            net_log_print(net_log_err, net_log_wrapper, "io_service: handler failed: %s\n", e.what());
        } catch (...) {
            net_log_print(net_log_err, net_log_wrapper, "io_service: handler failed\n");
        }
    }
}

}  // namespace wj
