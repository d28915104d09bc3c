#pragma once
// An asynchronous request-reply exchange of the device link: a service
// starts it (DeviceLink::start_async), its answers reach the service's
// callbacks on the link's threads until the service stops it (the V1
// record searches).
//
// Message path (MessageLink): the login's binary connection runs it as one
// of its asynchronous requests; the replies go to the callbacks of the
// record the service handed to that request, and the stop names the
// request's number.
// Inner path (InnerLink): the service's work runs as a task of its own (a
// thread of the standard library) and posts on an HTTP-API request
// (HttpAPI/HttpApiRequest) that the stop ends; the work reports while that
// request is not stopped (HttpApiRequest::stopped).
//
// Threads: start and stop come from the application's threads or from the
// exchange's own callbacks (the inner task's thread, an io thread of the
// binary connection). A stop from an application thread waits for the
// inner task; one from the task itself (waiting would wait for this very
// thread) or from an io thread (the task's request needs its io thread)
// returns at once, and the rest is waited for on a worker.
#include <functional>
#include <memory>

namespace wj {
class HttpApiRequest;

namespace link {

struct async_request {
    // Message path: the connection's asynchronous request; its number (0:
    // not sent).
    std::function<unsigned()> message;
    // Inner path: the task's work with the HTTP-API request it posts on.
    std::function<void(HttpApiRequest& api)> inner;
};

class AsyncExchange {
public:
    virtual ~AsyncExchange() = default;
    // Ends the exchange, frees it, then runs released, once nothing of the
    // exchange runs any more (so the service may free what the exchange
    // used): before stop returns, or, when stopped from its own task or an
    // io thread, on a worker once the task has ended. Should no thread at
    // all be had for that, the exchange and released are left, never run
    // twice.
    static void stop(std::unique_ptr<AsyncExchange> exchange, std::function<void()> released);

protected:
    // Ends the exchange; true when nothing of it runs any more, false when
    // the rest must be waited for (wait_end) on another thread.
    virtual bool halt() = 0;
    virtual void wait_end() = 0;

private:
    static long reap(void* parting);
};

}  // namespace link
}  // namespace wj
