#include "servicekit/CallbackGate.h"

#include <algorithm>

namespace wj {
namespace service {

callback_gate::pass::~pass()
{
    if (m_gate)
        m_gate->leave();
}

callback_gate::pass callback_gate::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shut)
        return pass(nullptr);
    m_inside.push_back(std::this_thread::get_id());
    return pass(this);
}

// Signalled under the lock: a stop waiting in shut_and_wait goes on (and
// may free the gate with its service) only once this thread has let go of
// the gate for good.
void callback_gate::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find(m_inside.begin(), m_inside.end(), std::this_thread::get_id());
    if (it != m_inside.end())
        m_inside.erase(it);
    m_left.notify_all();
}

bool callback_gate::inside_elsewhere() const
{
    const std::thread::id me = std::this_thread::get_id();
    return std::any_of(m_inside.begin(), m_inside.end(), [me](std::thread::id t) { return t != me; });
}

bool callback_gate::try_shut()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (inside_elsewhere())
        return false;
    m_shut = true;
    return true;
}

void callback_gate::shut_and_wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_shut = true;
    m_left.wait(lock, [this] { return !inside_elsewhere(); });
}

bool callback_gate::shut() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shut;
}

}  // namespace service
}  // namespace wj
