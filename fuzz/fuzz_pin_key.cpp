// The key of a TLS pin against what a connection reaches. The input holds
// two host texts, split at its first line break. Each is read as the
// resolver reads a host (getaddrinfo with AI_NUMERICHOST, one pair of the
// brackets of a URL's host taken off) and as the kernel connects to it (a
// zone only where it chooses the link, by the kernel's own classification
// of IPv6 addresses; the unspecified address to the loopback address of
// its family, as ip_route_connect and tcp_v6_connect do): the peer it
// reaches, or none for a name. Then:
// - two hosts that reach one peer have one key, two that reach two peers
//   two keys, and a name never has the key of an address;
// - the key's host reaches the peer its host reached, and a name's key
//   reaches none (a name stays a name);
// - the key of a key is itself, for the whole input read as a pin name too
//   (any form: addr:, id:, srp:, ca:).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HttpAPI/Net/src/http/tls_pins.h"

namespace {

// Above every length the key meets: a DNS name (253), NI_MAXHOST (1025),
// an interface name (IFNAMSIZ 16), a zone's digits (10), a port's (5).
constexpr size_t kLongestInput = 8 * 1024;

// Whether the kernel keeps a zone for this address: the address types of
// __ipv6_addr_type for which __ipv6_addr_needs_scope_id holds (link-local
// unicast fe80::/10; multicast of node-local scope 1 or link-local scope 2).
bool kernel_needs_scope(const in6_addr& a)
{
    const uint32_t first = (uint32_t(a.s6_addr[0]) << 24) | (uint32_t(a.s6_addr[1]) << 16) |
                           (uint32_t(a.s6_addr[2]) << 8) | a.s6_addr[3];
    if ((first & 0xE0000000u) != 0 && (first & 0xE0000000u) != 0xE0000000u)
        return false;  // global unicast
    if ((first & 0xFF000000u) == 0xFF000000u) {
        const unsigned scope = (first >> 16) & 0x0F;
        return scope == 0x1 || scope == 0x2;
    }
    return (first & 0xFFC00000u) == 0xFE800000u;
}

// The peer a connection to an IPv4 address reaches: 0.0.0.0 is 127.0.0.1.
std::string reached_v4(const unsigned char* bytes)
{
    static const unsigned char zero[4] = {0, 0, 0, 0};
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    return "4:" + std::string(reinterpret_cast<const char*>(std::memcmp(bytes, zero, 4) == 0 ? loopback : bytes), 4);
}

// The peer a connection to host reaches ("" for a name): the family, the
// address's bytes (an IPv4-mapped address reaches the IPv4 peer, the
// unspecified address the loopback address of its family) and the zone
// where the kernel takes it.
std::string reached(std::string host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::string();
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::string();
    std::string peer;
    if (found->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        peer = reached_v4(reinterpret_cast<const unsigned char*>(&v4->sin_addr));
    } else if (found->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        const in6_addr a = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) ? in6addr_loopback : v6->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            peer = reached_v4(&a.s6_addr[12]);
        else
            peer = "6:" + std::string(reinterpret_cast<const char*>(a.s6_addr), 16) + ":" +
                   (kernel_needs_scope(a) ? std::to_string(v6->sin6_scope_id) : std::string("any"));
    }
    ::freeaddrinfo(found);
    return peer;
}

std::string key_of_host(const std::string& host) { return wj::tls_pins::pin_name_key("addr:" + host + ":443"); }

// The host of a key "addr:<host>:443".
std::string host_of_key(const std::string& key)
{
    if (key.compare(0, 5, "addr:") != 0 || key.size() < 9 || key.compare(key.size() - 4, 4, ":443") != 0)
        std::abort();
    return key.substr(5, key.size() - 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLongestInput)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string whole = wj::tls_pins::pin_name_key(input);
    if (wj::tls_pins::pin_name_key(whole) != whole)
        std::abort();

    const std::size_t cut = input.find('\n');
    const std::string hosts[2] = {input.substr(0, cut), cut == std::string::npos ? input : input.substr(cut + 1)};
    std::string peers[2];
    std::string keys[2];
    for (int i = 0; i < 2; ++i) {
        peers[i] = reached(hosts[i]);
        keys[i] = key_of_host(hosts[i]);
        if (wj::tls_pins::pin_name_key(keys[i]) != keys[i])
            std::abort();
        // The key's host reaches what the host reached; a name's key no peer.
        if (reached(host_of_key(keys[i])) != peers[i])
            std::abort();
    }
    if (!peers[0].empty() || !peers[1].empty()) {
        if ((keys[0] == keys[1]) != (peers[0] == peers[1]))
            std::abort();
    }
    return 0;
}
