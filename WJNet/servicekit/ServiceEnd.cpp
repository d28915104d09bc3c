#include "servicekit/ServiceEnd.h"

#include <condition_variable>
#include <mutex>

#include "DevConnection.h"
#include "sl_task.h"

namespace wj {
namespace service {

struct service_end::state {
    DevConnection* dev = nullptr;
    std::mutex mutex;
    std::condition_variable cond;
    bool decided = false;       // run or given up
    std::function<void()> end;  // empty: given up
};

namespace {

std::mutex g_mutex;
std::condition_variable g_over;
unsigned g_open = 0;  // ends reserved and not yet over

void opened()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_open;
}

// Signalled under the lock: once wait_all has seen the count fall, the
// worker touches neither again, so that the library's release may return
// and the process end (destroying both) while the worker thread is still on
// its way back to the pool.
void over()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_open;
    g_over.notify_all();
}

using held_state = std::unique_ptr<std::shared_ptr<service_end::state>>;

// The reservation's end, run once decided; everything of it is gone before
// over().
void run_end(held_state held)
{
    service_end::state& s = **held;
    std::function<void()> end;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.cond.wait(lock, [&s] { return s.decided; });
        end = std::move(s.end);
    }
    if (end)
        end();
    s.dev->let_go();
}

long worker(void* arg)
{
    run_end(held_state(static_cast<std::shared_ptr<service_end::state>*>(arg)));
    over();
    return 0;
}

}  // namespace

std::unique_ptr<service_end> service_end::reserve(DevConnection& dev)
{
    auto s = std::make_shared<state>();
    s->dev = &dev;
    dev.hold();
    opened();
    auto* arg = new std::shared_ptr<state>(s);
    if (sl_task_add(&worker, arg) != 0) {
        delete arg;
        dev.let_go();
        over();
        return nullptr;
    }
    return std::unique_ptr<service_end>(new service_end(std::move(s)));
}

void service_end::hand_over(std::function<void()> end)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->decided)
            return;
        m_state->decided = true;
        m_state->end = std::move(end);
    }
    m_state->cond.notify_all();
}

void service_end::run(std::function<void()> end) { hand_over(std::move(end)); }

service_end::~service_end() { hand_over(nullptr); }

void service_end::wait_all()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_over.wait(lock, [] { return g_open == 0; });
}

}  // namespace service
}  // namespace wj
