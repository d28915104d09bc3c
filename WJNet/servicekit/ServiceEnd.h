#pragma once
// The end of a device service stopped on an io thread. Such a stop shuts
// the service's callbacks off (CallbackGate.h) and returns at once; the
// service's own stop, which waits for its tasks (and they, ending a stream
// client or an exchange, may wait for that very io thread), and its
// deletion follow on a worker of the pool once handed over here.
//
// The worker is taken before the stop changes anything, so that a stop
// that cannot have one is refused with the service as it was. The
// service's connection is held until the end has run: a WJNetConnectionStop
// meanwhile stops the connection at once and frees the object afterwards
// (DevConnection::hold). The library's release waits for every end before
// it stops the io threads.
//
// Threads: reserve and run from any thread (an io thread in practice); the
// end runs on its worker. A reservation's state is shared by its owner and
// its worker under the state's own mutex; the count of ends not yet over is
// guarded by a process-wide mutex.
#include <functional>
#include <memory>

class DevConnection;

namespace wj {
namespace service {

class service_end {
public:
    // A worker waiting for the end of a service of dev (held from now on);
    // null when no worker could be had.
    static std::unique_ptr<service_end> reserve(DevConnection& dev);
    // Hands the end over: the worker runs it, then lets the connection go.
    void run(std::function<void()> end);
    // Without run: the worker lets the connection go and ends.
    ~service_end();
    service_end(const service_end&) = delete;
    service_end& operator=(const service_end&) = delete;

    // Returns once every end reserved so far is over.
    static void wait_all();

    struct state;

private:
    explicit service_end(std::shared_ptr<state> s) : m_state(std::move(s)) {}
    void hand_over(std::function<void()> end);

    std::shared_ptr<state> m_state;
};

}  // namespace service
}  // namespace wj
