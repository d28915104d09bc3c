/*
 * Starts and stops the io services of the process-wide pool, sized by the hardware thread count;
 * services already running are left alone on start.
 */
#include "wj_net_init.h"

#include <thread>

#include "io_service_pool.h"

int wj_net_init()
{
    wj::io_service_pool& pool = wj::io_service_pool::instance(std::thread::hardware_concurrency());
    int result = 0;
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (!pool.at(i).running() && !pool.at(i).start())
            result = -1;
    return result;
}

int wj_net_uninit()
{
    wj::io_service_pool& pool = wj::io_service_pool::instance(std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool.at(i).running())
            pool.at(i).stop();
    return 0;
}
