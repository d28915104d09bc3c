#pragma once
// A loopback TCP router for fakes that serve one connection at a time: a
// device's services each open a connection of their own to the address the
// login used, so the router listens there and hands the n-th connection to
// the fake that `route(n)` names (n counts from 0), copying bytes both ways
// until either side closes. It reads nothing of what it carries.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeLoopback.h"

namespace wjfake {

class FakeRouter {
public:
    explicit FakeRouter(std::function<uint16_t(int index)> route);
    ~FakeRouter();
    FakeRouter(const FakeRouter&) = delete;
    FakeRouter& operator=(const FakeRouter&) = delete;

    uint16_t port() const { return m_listener.port(); }
    int connections() const { return m_count.load(); }

private:
    void run();
    void pipe(int a, int b);

    std::function<uint16_t(int)> m_route;
    LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::mutex m_mutex;  // guards m_pipes and m_fds
    std::vector<std::thread> m_pipes;
    std::vector<int> m_fds;
    std::thread m_thread;
};

}  // namespace wjfake
