#include "link/AsyncExchange.h"

#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "DevConnection.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/HttpApiRequest.h"
#include "link/InnerLink.h"
#include "link/MessageLink.h"
#include "sl_task.h"

namespace wj {
namespace link {

namespace {

// An exchange and what runs once it is gone, on their way to a worker.
struct parting {
    std::unique_ptr<AsyncExchange> exchange;
    std::function<void()> released;
};

// The binary connection's request.
class MessageAsync : public AsyncExchange {
public:
    MessageAsync(DevConnection& connection, unsigned request) : m_connection(connection), m_request(request) {}

protected:
    bool halt() override
    {
        m_connection._RemoteTestStop(m_request, nullptr);
        return true;
    }
    void wait_end() override {}

private:
    DevConnection& m_connection;
    const unsigned m_request;
};

// The service's work on a task of its own. m_mutex guards m_task_thread;
// it is held while the task is made, and the task takes it first, so the
// future is in place before any of its callbacks could stop it.
class InnerAsync : public AsyncExchange {
public:
    explicit InnerAsync(DevConnection& connection) : m_api(connection) {}
    // False when no thread could be had for the task.
    bool run(std::function<void(HttpApiRequest&)> work);

protected:
    bool halt() override;
    void wait_end() override { m_task.wait(); }

private:
    HttpApiRequest m_api;
    std::future<void> m_task;
    std::mutex m_mutex;
    std::thread::id m_task_thread;
};

bool InnerAsync::run(std::function<void(HttpApiRequest&)> work)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_task = std::async(std::launch::async, [this, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> own(m_mutex);
                m_task_thread = std::this_thread::get_id();
            }
            work(m_api);
        });
        return true;
    } catch (...) {
        return false;
    }
}

bool InnerAsync::halt()
{
    bool own_thread = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        own_thread = m_task_thread == std::this_thread::get_id();
    }
    // A running request ends with an error, and no report follows.
    m_api.stop();
    // An io thread must not wait for the task either: the task's request
    // and its end need the client's io thread.
    if (own_thread || io_service::on_any_thread())
        return false;
    if (m_task.valid())
        m_task.wait();
    return true;
}

}  // namespace

void AsyncExchange::stop(std::unique_ptr<AsyncExchange> exchange, std::function<void()> released)
{
    if (!exchange)
        return;
    if (exchange->halt()) {
        exchange.reset();
        if (released)
            released();
        return;
    }
    auto* p = new (std::nothrow) parting;
    if (!p) {
        // Left, as without a thread below: its end would wait for itself.
        static_cast<void>(exchange.release());
        return;
    }
    p->exchange = std::move(exchange);
    p->released = std::move(released);
    if (sl_task_add(&AsyncExchange::reap, p) == 0)
        return;
    try {
        std::thread([p] { reap(p); }).detach();
    } catch (...) {
        // No thread at all: the exchange is left, never freed twice.
    }
}

long AsyncExchange::reap(void* v)
{
    std::unique_ptr<parting> p(static_cast<parting*>(v));
    p->exchange->wait_end();
    p->exchange.reset();
    if (p->released)
        p->released();
    return 0;
}

std::unique_ptr<AsyncExchange> MessageLink::start_async(const async_request& request)
{
    const unsigned number = request.message();
    if (number == 0)
        return nullptr;
    return std::make_unique<MessageAsync>(m_connection, number);
}

std::unique_ptr<AsyncExchange> InnerLink::start_async(const async_request& request)
{
    auto exchange = std::make_unique<InnerAsync>(m_connection);
    if (!exchange->run(request.inner))
        return nullptr;
    return exchange;
}

}  // namespace link
}  // namespace wj
