#pragma once
// The start and stop of a device service behind its exported handle: a
// service object on the connection, started with the caller's block (null
// for a null connection or block, or when Start refuses), and stopped,
// deleted and nulled; a stop from inside the service's own callback (its
// task waits for that thread) or on an io thread (its task may wait for
// that one) is refused and leaves the handle.
#include <exception>

#include "servicekit/CallbackScope.h"
#include "DevConnection.h"

namespace wj {
namespace service {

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

template <class Service>
void stop_service(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* service = static_cast<Service*>(*handle);
    if (callback_scope::refuse_stop(service, "device service"))
        return;
    service->Stop();
    delete service;
    *handle = nullptr;
}

}  // namespace service
}  // namespace wj
