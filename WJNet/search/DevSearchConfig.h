#pragma once
// Where the device search and the network-settings change send: the
// broadcast address, the devices' port and this computer's own addresses.
// Tests replace them so that nothing leaves the host.
//
// Threads: the setting is read and replaced under a mutex of its own.
#include <cstddef>
#include <string>
#include <vector>

#include "search/DevSearchRules.h"

namespace wj {
namespace dev_search {

struct config {
    std::string broadcast_address = "255.255.255.255";
    int port = 9333;
    // The local IPv4 addresses to send settings from; empty: those of the
    // interfaces that are up, loopback excluded.
    std::vector<std::string> local_addresses;
    // The most devices one search keeps and reports.
    std::size_t max_devices = kMaxDevices;
};

config current_config();
void set_config(const config& value);

// The IPv4 addresses of the interfaces that are up, loopback excluded;
// "0.0.0.0" when there is none.
std::vector<std::string> interface_addresses();

}  // namespace dev_search
}  // namespace wj
