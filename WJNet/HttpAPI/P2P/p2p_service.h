#pragma once
// Where the local P2P service listens: 127.0.0.1, port 59528. Tests move
// the port through the seam.
#include <cstdint>

namespace wjnet {

extern const char kP2PServiceHost[];  // "127.0.0.1"
const uint16_t kP2PServicePort = 59528;

// The port in use (kP2PServicePort unless a test set another).
uint16_t p2p_service_port();
// Tests: another port; 0 returns to the fixed one.
void set_p2p_service_port_for_tests(uint16_t port);

}  // namespace wjnet
