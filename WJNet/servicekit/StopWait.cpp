/*
 * Keeps the per-thread allowance that lets an io-thread stop wait, and the two waits it permits:
 * retrying a worker reservation at a fixed interval, and shutting the gate while a running
 * callback finishes. Each stop announces its wait once in the log.
 */
#include "servicekit/StopWait.h"

#include <chrono>
#include <thread>

#include "servicekit/CallbackGate.h"
#include "servicekit/ServiceEnd.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "WJTiming.h"

namespace wj {
namespace service {

namespace {

thread_local bool t_allowed = false;

}  // namespace

bool stop_wait::allowed() { return t_allowed; }

bool stop_wait::allow(bool wait)
{
    const bool before = t_allowed;
    t_allowed = wait;
    return before;
}

std::unique_ptr<service_end> stop_wait::worker(DevConnection& dev)
{
    std::unique_ptr<service_end> later = service_end::reserve(dev);
    // Without the allowance a failed reservation returns null at once; with it the loop has no
    // bound and ends only when a reservation succeeds.
    while (!later && allowed()) {
        waiting_for("a worker for its end");
        std::this_thread::sleep_for(std::chrono::milliseconds(wj_timing().stop_worker_retry_ms.load()));
        later = service_end::reserve(dev);
    }
    return later;
}

bool stop_wait::shut(callback_gate& gate)
{
    if (gate.try_shut())
        return true;
    if (!allowed())
        return false;
    waiting_for("its callback on another thread");
    gate.shut_and_wait();
    return true;
}

void stop_wait::waiting_for(const char* cause)
{
    if (m_said)
        return;
    m_said = true;
    net_log_print(net_log_warn, net_log_wrapper, "%s: a stop on an io thread waits for %s\n", m_what, cause);
}

}  // namespace service
}  // namespace wj

// Any nonzero wait allows, zero forbids; returns 1 when the calling thread was allowed before.
extern "C" int WJNetStopsWaitOnIoThreads(int wait) { return wj::service::stop_wait::allow(wait != 0) ? 1 : 0; }
