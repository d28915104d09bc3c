/*
 * Keeps a per-thread chain of the scopes now open, innermost first. It answers, by walking that
 * chain, whether this thread is calling back for a given service or device object.
 */
#include "servicekit/CallbackScope.h"

#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {
namespace service {

namespace {

thread_local callback_scope* t_innermost = nullptr;

}  // namespace

// Pushes this scope onto the thread's chain, and the destructor pops it, so scopes must end in
// reverse order on the thread that opened them.
callback_scope::callback_scope(const void* service, const void* locked_connection)
    : m_service(service), m_locked_connection(locked_connection), m_outer(t_innermost)
{
    t_innermost = this;
}

callback_scope::~callback_scope() { t_innermost = m_outer; }

bool callback_scope::inside(const void* service)
{
    for (const callback_scope* s = t_innermost; s; s = s->m_outer)
        if (s->m_service == service)
            return true;
    return false;
}

bool callback_scope::inside_previews_of(const void* connection)
{
    for (const callback_scope* s = t_innermost; s; s = s->m_outer)
        if (s->m_locked_connection && s->m_locked_connection == connection)
            return true;
    return false;
}

bool callback_scope::refuse_stop(const void* service, const char* what)
{
    if (!inside(service))
        return false;
    net_log_print(net_log_warn, net_log_wrapper,
                  "%s: a stop from inside its own callback is refused, stop it after the callback returned\n", what);
    return true;
}

}  // namespace service
}  // namespace wj
