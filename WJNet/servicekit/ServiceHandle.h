#pragma once
// The start and stop of a device service behind its exported handle: a
// service object on the connection, started with the caller's block (null
// for a null connection or block, or when Start refuses), and stopped,
// deleted and nulled.
//
// A stop from inside the service's own callback is refused and leaves the
// handle (its task waits for that thread). A stop on an io thread does not
// wait for the service's tasks: it shuts the service's callbacks off, does
// what must be done when it returns (a download's file is finished), nulls
// the handle and leaves the service's stop and deletion to a worker
// (ServiceEnd.h); it is refused, the handle left and the service as it was,
// while one of the service's callbacks runs on another thread (which this
// one must not wait for) or when no worker can be had, unless the thread's
// stops may wait for those (StopWait.h). Anywhere else the stop waits for
// the service's tasks as it always did.
#include <exception>
#include <functional>

#include "servicekit/CallbackGate.h"
#include "servicekit/CallbackScope.h"
#include "DevConnection.h"

namespace wj {
namespace service {

// The stop of the service behind *handle as above: end stops and deletes
// the service. scope is the service as its callback_scope names it; gate
// its callbacks; dev its connection. at_once (may be empty): what the stop
// leaves done when it returns, made on an io thread once the callbacks are
// shut off and before the rest is handed over (elsewhere end does it); it
// must not wait for an io thread. True when *handle was nulled.
bool stop_handle(void** handle, const void* scope, callback_gate& gate, DevConnection& dev, const char* what,
                 const std::function<void()>& end, const std::function<void()>& at_once = {});

template <class Service, class Param>
void* start_service(void* connection, const Param* param)
{
    if (!connection || !param)
        return nullptr;
    try {
        auto* service = new Service(*static_cast<DevConnection*>(connection));
        if (!service->Start(*param)) {
            delete service;
            return nullptr;
        }
        return service;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// For a service with callbacks() (its gate) and connection().
template <class Service>
void stop_service(void** handle, const char* what)
{
    if (!handle || !*handle)
        return;
    auto* service = static_cast<Service*>(*handle);
    stop_handle(handle, service, service->callbacks(), service->connection(), what, [service] {
        service->Stop();
        delete service;
    });
}

}  // namespace service
}  // namespace wj
