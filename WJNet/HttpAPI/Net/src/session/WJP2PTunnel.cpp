/*
 * Start and Stop post their work to the tunnel's io service. The handlers capture the shared state
 * rather than the tunnel, so they still find the running flag and the session after the tunnel is
 * destroyed.
 */
#include "HttpAPI/Net/src/session/WJP2PTunnel.h"

#include <utility>

#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/session/session_conn.h"

WJP2PTunnel::WJP2PTunnel()
    : m_io(&wj::io_service_pool::instance().get_io_service()), m_state(std::make_shared<state>())
{
}

WJP2PTunnel::~WJP2PTunnel()
{
    // Clearing the flag first makes any Start handler still queued return without creating a
    // session.
    set_running(false);
    Stop();
}

void WJP2PTunnel::Start(const std::string& login_json)
{
    m_io->post([st = m_state, io = m_io, json = login_json, param = m_param]() mutable {
        if (!st->running.load(std::memory_order_acquire))
            return;
        if (auto old = std::move(st->session))
            old->stop();
        // The aliasing shared_ptr shares ownership of the whole state while pointing only at its
        // running flag.
        auto session = std::make_shared<WJNetNS::session_conn>(
            nullptr, *io, std::move(json), std::move(param),
            std::shared_ptr<const std::atomic<bool>>(st, &st->running));
        st->session = session;
        session->start();
    });
}

void WJP2PTunnel::Stop()
{
    auto work = [st = m_state] {
        if (auto session = std::move(st->session))
            session->stop();
    };
    if (!m_io->may_wait())
        m_io->post(work);  // another io thread must not wait for this one
    else if (!m_io->sync(work))
        work();  // a stopped pool runs no handler meanwhile
}
