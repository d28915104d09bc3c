#pragma once
// Which device service the calling thread is making callbacks for. A
// service's task, and the io-thread entries of its stream client, open a
// scope for the time they may call the application. A stop of that service
// from inside such a callback would wait for the very thread it runs on (or,
// for a live preview, for the subscriber lock that thread holds): it asks
// here first and is refused instead of hanging. The application stops the
// service once its callback has returned.
//
// A stop made on an io thread (from a callback of a connection, or of
// another service whose stream client runs there) is not refused here: it
// shuts the service's callbacks off and leaves the rest of its end to a
// worker (ServiceHandle.h), since waiting there for the service's task could
// wait for that very io thread.
//
// Threads: each thread has its own chain of scopes (thread-local); nothing
// is shared between threads.
namespace wj {
namespace service {

class callback_scope {
public:
    // service: the object whose callbacks follow. locked_connection: the
    // device object whose live previews this thread may hold locked while it
    // calls back (the previews' task and stream entries), else null.
    explicit callback_scope(const void* service, const void* locked_connection = nullptr);
    ~callback_scope();
    callback_scope(const callback_scope&) = delete;
    callback_scope& operator=(const callback_scope&) = delete;

    // The calling thread is inside a callback of that service.
    static bool inside(const void* service);
    // The calling thread is inside a live preview's callback of that device
    // object.
    static bool inside_previews_of(const void* connection);
    // inside(service), with a warning line naming what was refused.
    static bool refuse_stop(const void* service, const char* what);

private:
    const void* m_service;
    const void* m_locked_connection;
    callback_scope* m_outer;
};

}  // namespace service
}  // namespace wj
