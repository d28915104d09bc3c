#pragma once
// The process-wide pool of the two io services. Each network object takes
// one in its constructor and runs all its asynchronous work on its thread.
//
// The pool is never destroyed. At the process's end (a return from main or
// exit without WJNetRelease, with connections or clients still running)
// its threads are ended as the release ends them: their work guards go,
// they get the release's grace to run out of work, then their contexts are
// stopped, and a thread that still does not end (a handler that never
// returns) is left to the end of the process instead of being joined.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "HttpAPI/Net/src/io/io_service.h"

namespace wj {

class io_service_pool {
public:
    static constexpr std::size_t kServiceCount = 2;

    // The pool, made on first use; size (the callers pass the number of
    // hardware threads) is ignored.
    static io_service_pool& instance(std::size_t size = 0);

    // The services in turn: 0, 1, 0, ...; concurrent callers take
    // successive turns.
    io_service& get_io_service();

    std::size_t size() const { return m_services.size(); }
    io_service& at(std::size_t index) { return *m_services.at(index); }

    io_service_pool(const io_service_pool&) = delete;
    io_service_pool& operator=(const io_service_pool&) = delete;

private:
    io_service_pool();
    // The process's end, as above.
    void end_at_exit();

    std::vector<std::shared_ptr<io_service>> m_services;
    std::atomic<std::size_t> m_turn{0};
};

}  // namespace wj
