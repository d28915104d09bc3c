#include "HttpAPI/Net/src/http/host_text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace wj {

namespace {

// Whether the kernel takes the zone of a connection to this address: it
// chooses the link only for a link-local address (fe80::/10) and a
// multicast group of interface-local or link-local scope (ff?1::, ff?2::).
// The zone of any other address (such as "::1%1", which the resolver
// keeps) is ignored, and the connection reaches the same peer as without it.
bool zone_chooses_link(const in6_addr& address)
{
    const unsigned char* b = address.s6_addr;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return true;
    return b[0] == 0xff && ((b[1] & 0x0f) == 0x01 || (b[1] & 0x0f) == 0x02);
}

// The address a connection to address reaches: the unspecified address,
// which no peer holds, is this machine's loopback address of its family
// (the kernel connects 0.0.0.0 to 127.0.0.1 and :: to ::1); any other is
// itself.
in_addr reached_v4(in_addr address)
{
    if (address.s_addr == htonl(INADDR_ANY))
        address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

in6_addr reached_v6(const in6_addr& address)
{
    return IN6_IS_ADDR_UNSPECIFIED(&address) ? in6addr_loopback : address;
}

// The canonical text of host read as a numeric address (without brackets),
// as the peer a connection to it reaches; empty for a name.
std::string parsed_address(const std::string& host)
{
    // Only what an address may hold goes to the parser (a name costs no call);
    // the parser would read a text only up to a NUL byte in it.
    const std::string address = host.substr(0, host.find('%'));
    if (address.empty() || address.find_first_not_of("0123456789abcdefABCDEFxX.:") != std::string::npos ||
        host.find('\0') != std::string::npos)
        return std::string();
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {0};
    std::string canonical;
    if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
        const in_addr v4 = reached_v4(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
        if (::inet_ntop(AF_INET, &v4, text, sizeof(text)))
            canonical = text;
    } else if (found->ai_family == AF_INET6 && found->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr mapped{};
            std::memcpy(&mapped, &v6->sin6_addr.s6_addr[12], sizeof(mapped));
            mapped = reached_v4(mapped);
            if (::inet_ntop(AF_INET, &mapped, text, sizeof(text)))
                canonical = text;
        } else {
            const in6_addr reached = reached_v6(v6->sin6_addr);
            if (::inet_ntop(AF_INET6, &reached, text, sizeof(text))) {
                canonical = text;
                if (v6->sin6_scope_id != 0 && zone_chooses_link(reached))
                    canonical += "%" + std::to_string(v6->sin6_scope_id);
            }
        }
    }
    ::freeaddrinfo(found);
    return canonical;
}

}  // namespace

std::string numeric_address(const std::string& host)
{
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    return parsed_address(bracketed ? host.substr(1, host.size() - 2) : host);
}

std::string name_without_final_dot(const std::string& name)
{
    if (name.size() < 2 || name.back() != '.')
        return name;
    std::string without = name.substr(0, name.size() - 1);
    if (without.back() == '.' || !numeric_address(without).empty())
        return name;
    return without;
}

tls_host tls_host_of(const std::string& host)
{
    tls_host out;
    const std::string address = numeric_address(host);
    if (!address.empty())
        out.address = address.substr(0, address.find('%'));
    else
        out.name = name_without_final_dot(host);
    if (!out.name.empty() && out.name.back() != '.')
        out.server_name = out.name;
    return out;
}

}  // namespace wj
