#pragma once
// Settings of address resolution:
// - the dynamic-DNS host names that the TCP ID lookup accepts as its server
//   ("tcp_lookup_hosts" of the section "WJNetResolve" in "WJNet.ini", a
//   comma-separated list; empty by default, so no such lookup is accepted
//   until names are configured);
// - the fixed ports of the lookups (80 for the HTTP lookups, 7026 for the
//   TCP ID lookup), which tests move through the port seam.
// Thread-safe: one mutex guards the list; the ports are atomics.
#include <cstdint>
#include <string>
#include <vector>

namespace wj {
namespace resolve_config {

enum fixed_port { http_lookup_port = 0, tcp_lookup_port = 1 };

// The port in use (80 or 7026 unless a test set another).
uint16_t port(fixed_port which);
// Tests: another port; 0 returns to the fixed one.
void set_port_for_tests(fixed_port which, uint16_t port);

// Replaces the accepted names by the comma-separated list (blanks around a
// name are dropped; an empty text accepts none).
void set_tcp_lookup_hosts(const std::string& list);
bool tcp_lookup_host_accepted(const std::string& host);

}  // namespace resolve_config
}  // namespace wj
