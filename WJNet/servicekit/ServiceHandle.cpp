/*
 * Stops a service handle: refused inside the service's own callback, ended directly off the io
 * threads, and on an io thread by reserving a worker, shutting the callbacks and handing the end
 * over.
 */
#include "servicekit/ServiceHandle.h"

#include "servicekit/ServiceEnd.h"
#include "servicekit/StopWait.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {
namespace service {

bool stop_handle(void** handle, const void* scope, callback_gate& gate, DevConnection& dev, const char* what,
                 const std::function<void()>& end, const std::function<void()>& at_once)
{
    if (callback_scope::refuse_stop(scope, what))
        return false;
    if (!io_service::on_any_thread()) {
        end();
        *handle = nullptr;
        return true;
    }
    stop_wait wait(what);
    // The worker is reserved before the gate is shut, so a refusal here leaves the callbacks open
    // and the service unchanged.
    std::unique_ptr<service_end> later = wait.worker(dev);
    if (!later) {
        net_log_print(net_log_warn, net_log_wrapper,
                      "%s: a stop on an io thread is refused, no worker for its end; stop it again\n", what);
        return false;
    }
    if (!wait.shut(gate)) {
        net_log_print(net_log_warn, net_log_wrapper,
                      "%s: a stop on an io thread while its callback runs on another thread is refused, stop it "
                      "again once the callback has returned\n",
                      what);
        return false;
    }
    if (at_once)
        at_once();
    *handle = nullptr;
    // The handle is nulled before the hand-over, since once run is called the worker may delete
    // the service at any moment.
    later->run(end);
    return true;
}

}  // namespace service
}  // namespace wj
