#include "HttpAPI/Net/src/io/wj_net_init.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/http/unasked_answers.h"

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
    // Stopping first is the application's duty; what it left running is
    // stopped here, so that the io threads run out of work.
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool.at(i).running())
            for (const std::string& what : pool.at(i).stop_tracked())
                net_log_print(net_log_warn, net_log_wrapper, "release: %s was still running, stopped\n",
                              net_log_escape(what).c_str());
    const unsigned grace = wj_timing().release_grace_ms.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace);
    std::vector<bool> ran(pool.size());
    for (std::size_t i = 0; i < pool.size(); ++i) {
        ran[i] = pool.at(i).running();
        pool.at(i).let_finish();  // all at once: each has the whole grace
    }
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (ran[i] && !pool.at(i).stop_within(deadline))
            net_log_print(net_log_warn, net_log_wrapper,
                          "release: io service %u still busy after %u ms, its work left for the next start\n",
                          static_cast<unsigned>(i), grace);
    // Pins and marks taken during this run reach the file before the
    // release returns, not only at the process's end.
    wj::tls_pins::flush();
    // The peers that answered unasked are marked for this run only.
    wj::forget_unasked_answers();
    return 0;
}
