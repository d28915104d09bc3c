/*
 * Binds the tunnel to a pool io service; Start always fails.
 */
#include "WJP2PTunnel.h"

#include "io_service.h"
#include "io_service_pool.h"
#include "session_conn.h"

WJP2PTunnel::WJP2PTunnel() : m_io(&wj::io_service_pool::instance().get_io_service()) {}

WJP2PTunnel::~WJP2PTunnel() { Stop(); }

bool WJP2PTunnel::Start(const std::string&) { return false; }

void WJP2PTunnel::Stop()
{
    auto work = [this] {
        if (auto session = std::move(m_session))
            session->stop();
    };
    // Runs directly when the io service cannot take it.
    if (!m_io->sync(work))
        work();
}
