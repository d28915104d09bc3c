/*
 * Holds the lookup ports and the accepted TCP lookup hosts as process-wide state. Each port is an
 * atomic that falls back to its fixed value while it is 0. The host list is built outside the lock
 * and swapped in under the mutex, so readers always see a whole list.
 */
#include "HttpAPI/Net/src/session/resolve_config.h"

#include <atomic>
#include <mutex>

namespace wj {
namespace resolve_config {

namespace {

const uint16_t kFixedPorts[2] = {80, 7026};
std::atomic<uint16_t> g_ports[2] = {{0}, {0}};

std::mutex g_mutex;
std::vector<std::string> g_hosts;  // guarded by g_mutex

std::string trimmed(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    const std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

uint16_t port(fixed_port which)
{
    const uint16_t p = g_ports[which].load();
    return p ? p : kFixedPorts[which];
}

void set_port_for_tests(fixed_port which, uint16_t port) { g_ports[which].store(port); }

void set_tcp_lookup_hosts(const std::string& list)
{
    std::vector<std::string> hosts;
    std::size_t from = 0;
    // The <= lets the text after the last comma be read. For example ' a , ,b' gives 'a' and 'b',
    // and empty text gives no names.
    while (from <= list.size()) {
        std::size_t comma = list.find(',', from);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string name = trimmed(list.substr(from, comma - from));
        if (!name.empty())
            hosts.push_back(name);
        from = comma + 1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hosts.swap(hosts);
}

bool tcp_lookup_host_accepted(const std::string& host)
{
    // An empty host is never accepted, whatever the list holds.
    if (host.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& h : g_hosts)
        if (h == host)
            return true;
    return false;
}

}  // namespace resolve_config
}  // namespace wj
