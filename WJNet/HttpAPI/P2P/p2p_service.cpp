/*
 * Gives the local P2P service's host and port; 0 in g_port stands for the fixed kP2PServicePort.
 */
#include "HttpAPI/P2P/p2p_service.h"

#include <atomic>

namespace wjnet {

const char kP2PServiceHost[] = "127.0.0.1";

namespace {
std::atomic<uint16_t> g_port{0};
}

uint16_t p2p_service_port()
{
    const uint16_t p = g_port.load(std::memory_order_relaxed);
    return p ? p : kP2PServicePort;
}

void set_p2p_service_port_for_tests(uint16_t port) { g_port.store(port, std::memory_order_relaxed); }

}  // namespace wjnet
