#include "HttpAPI/Net/src/io/io_service_pool.h"

namespace wj {

io_service_pool::io_service_pool()
{
    for (std::size_t i = 0; i < kServiceCount; ++i)
        m_services.push_back(std::make_shared<io_service>());
}

io_service_pool& io_service_pool::instance(std::size_t /*size*/)
{
    static io_service_pool pool;
    return pool;
}

io_service& io_service_pool::get_io_service()
{
    std::size_t turn = m_turn.load(std::memory_order_relaxed);
    while (!m_turn.compare_exchange_weak(turn, (turn + 1) % m_services.size(), std::memory_order_relaxed))
        ;
    return *m_services[turn];
}

}  // namespace wj
