#pragma once
// A private network for tests that must take the machine's real network
// paths (broadcasts to 255.255.255.255, fixed well-known ports, the
// addresses of the interfaces that are up) without reaching the machine's
// own network or meeting other tests: the test program runs a test again in
// a child process that has a user and a network namespace of its own, with
// loopback up and a veth pair whose first end carries kPrivateAddress/24
// and the default route (so that broadcasts leave through it and come back
// to the sockets of the namespace).
//
// Namespaces need no privileges where user namespaces are allowed; where
// they are not, the child cannot be made and the test is skipped.
#include <string>

namespace wjkit {

constexpr const char* kPrivateAddress = "10.77.0.1";

// Called first in main(), while the program has a single thread: in the
// child asked for by RunInPrivateNetwork, enters the private network; false
// when that fails (the program then ends with kNoPrivateNetwork).
bool EnterPrivateNetworkWhenAsked();
constexpr int kNoPrivateNetwork = 77;

// Whether this process runs in the private network.
bool InPrivateNetwork();

// Runs this program's test `name` (Suite.Test) in a child inside a private
// network and waits for it. The child's exit status; kNoPrivateNetwork with
// the reason in *why when the private network cannot be made here.
int RunInPrivateNetwork(const std::string& name, std::string* why);

}  // namespace wjkit
