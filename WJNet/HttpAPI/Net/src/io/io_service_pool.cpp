#include "HttpAPI/Net/src/io/io_service_pool.h"

#include <chrono>

#include <openssl/ssl.h>

#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {

io_service_pool::io_service_pool()
{
    for (std::size_t i = 0; i < kServiceCount; ++i)
        m_services.push_back(std::make_shared<io_service>());
}

io_service_pool& io_service_pool::instance(std::size_t /*size*/)
{
    // Made on first use and never destroyed: a thread left running at the
    // exit still finds its service. The guard, made right after it, ends
    // the threads among the process's last static destructions. What the
    // threads use at their end must be torn down after it: OpenSSL, whose
    // clean-up at the exit is set up by its first start, is started here
    // before the guard (so it is cleaned up after the guard's end), and the
    // TLS context is never destroyed.
    static io_service_pool* const pool = new io_service_pool();
    static const struct exit_guard {
        exit_guard() { OPENSSL_init_ssl(0, nullptr); }
        ~exit_guard() { pool->end_at_exit(); }
    } guard;
    (void)guard;
    return *pool;
}

void io_service_pool::end_at_exit()
{
    const auto grace = std::chrono::milliseconds(wj_timing().release_grace_ms.load());
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const std::shared_ptr<io_service>& service : m_services)
        service->let_finish();  // all at once: each has the whole grace
    for (std::size_t i = 0; i < m_services.size(); ++i)
        if (!m_services[i]->end_at_exit(deadline, deadline + grace))
            net_log_print(net_log_warn, net_log_wrapper, "exit: io service %u still busy, left running\n",
                          static_cast<unsigned>(i));
}

io_service& io_service_pool::get_io_service()
{
    std::size_t turn = m_turn.load(std::memory_order_relaxed);
    while (!m_turn.compare_exchange_weak(turn, (turn + 1) % m_services.size(), std::memory_order_relaxed))
        ;
    return *m_services[turn];
}

}  // namespace wj
