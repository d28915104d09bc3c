/*
 * Builds the private network inside a child test process. The parent sets an environment variable
 * to the path of a reason file and runs the test again. The child, called first in main, enters
 * new user and network namespaces. Over a route-netlink socket it then creates the veth pair,
 * brings up three links, addresses the outer end and adds the default route, one request at a
 * time. The first failure stops the sequence, and its text goes to the reason file.
 */
#include "PrivateNetwork.h"
#include "TestChild.h"
#include "UserNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wjkit {

namespace {

// Set in the child: the file that takes the reason when the private
// network cannot be made.
const char kAskVariable[] = "WJ_TEST_PRIVATE_NETWORK";
// Interface names of the two ends; only the outer end gets the address and the route.
const char kOuterEnd[] = "wjv0";
const char kInnerEnd[] = "wjv1";

// True only in a child whose namespaces and every netlink request succeeded.
bool g_inside = false;

// One route-netlink request, built part by part (each part 4-byte aligned).
class Request {
public:
    // Starts with a zeroed header; Send fills in the length once every part is appended. NLM_F_ACK
    // makes the kernel answer each request, success included, which Send waits for.
    Request(uint16_t type, uint16_t flags) : m_bytes(NLMSG_HDRLEN, 0)
    {
        Header()->nlmsg_type = type;
        Header()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    }
    template <class Fixed>
    void Put(const Fixed& part)
    {
        Append(&part, sizeof(part));
    }
    void Attribute(uint16_t type, const void* data, size_t length)
    {
        // RTA_LENGTH counts the 4-byte header plus the data, without padding. The text "wjv0" (5
        // bytes with its terminator) gives rta_len 9 and takes 12 bytes.
        const rtattr head{static_cast<unsigned short>(RTA_LENGTH(length)), type};
        Append(&head, sizeof(head));
        Append(data, length);
    }
    void Text(uint16_t type, const char* text) { Attribute(type, text, std::strlen(text) + 1); }
    // A nested attribute: its parts follow until End.
    size_t Begin(uint16_t type)
    {
        // An offset, not a pointer: later appends may move the vector's storage.
        const size_t at = m_bytes.size();
        const rtattr head{0, type};
        Append(&head, sizeof(head));
        return at;
    }
    void End(size_t at)
    {
        // The length covers the header and every part appended since Begin, so nested attributes
        // must be ended innermost first, as SetUp does.
        reinterpret_cast<rtattr*>(&m_bytes[at])->rta_len = static_cast<unsigned short>(m_bytes.size() - at);
    }
    // Sends it and reads the kernel's answer: 0, or the error number.
    int Send(int fd)
    {
        Header()->nlmsg_len = static_cast<uint32_t>(m_bytes.size());
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, m_bytes.data(), m_bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
            return errno;
        alignas(nlmsghdr) char answer[4096];
        const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
        if (n < 0)
            return errno;
        const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(answer);
        if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != NLMSG_ERROR)
            return EPROTO;
        // The acknowledgement carries 0 on success or a negated errno, so this returns 0 or a
        // positive error number.
        return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
    }

private:
    // Taken again on each use, because appends may reallocate the bytes.
    nlmsghdr* Header() { return reinterpret_cast<nlmsghdr*>(m_bytes.data()); }
    void Append(const void* data, size_t length)
    {
        const size_t at = m_bytes.size();
        // Padding bytes up to the 4-byte boundary stay zero.
        m_bytes.resize(at + RTA_ALIGN(length), 0);
        std::memcpy(&m_bytes[at], data, length);
    }

    std::vector<char> m_bytes;
};

bool Check(int error, const char* what, std::string* why)
{
    if (error == 0)
        return true;
    *why = std::string(what) + ": " + std::strerror(error);
    return false;
}

bool SetUp(int fd, std::string* why)
{
    // The veth pair.
    Request pair(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    pair.Put(ifinfomsg{});
    pair.Text(IFLA_IFNAME, kOuterEnd);
    const size_t info = pair.Begin(IFLA_LINKINFO);
    pair.Text(IFLA_INFO_KIND, "veth");
    const size_t data = pair.Begin(IFLA_INFO_DATA);
    const size_t peer = pair.Begin(VETH_INFO_PEER);
    pair.Put(ifinfomsg{});
    pair.Text(IFLA_IFNAME, kInnerEnd);
    pair.End(peer);
    pair.End(data);
    pair.End(info);
    if (!Check(pair.Send(fd), "veth pair", why))
        return false;

    // New links start down. Setting IFF_UP in both ifi_flags and the ifi_change mask raises that
    // flag and leaves the others as they are.
    for (const char* name : {"lo", kOuterEnd, kInnerEnd}) {
        Request up(RTM_NEWLINK, 0);
        ifinfomsg link{};
        link.ifi_index = static_cast<int>(::if_nametoindex(name));
        link.ifi_flags = IFF_UP;
        link.ifi_change = IFF_UP;
        up.Put(link);
        if (!Check(up.Send(fd), name, why))
            return false;
    }

    const unsigned outer = ::if_nametoindex(kOuterEnd);
    in_addr local{}, broadcast{};
    ::inet_pton(AF_INET, kPrivateAddress, &local);
    broadcast.s_addr = local.s_addr | htonl(0xFF);
    Request address(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg a{};
    a.ifa_family = AF_INET;
    a.ifa_prefixlen = 24;
    a.ifa_index = outer;
    address.Put(a);
    address.Attribute(IFA_LOCAL, &local, sizeof(local));
    address.Attribute(IFA_ADDRESS, &local, sizeof(local));
    address.Attribute(IFA_BROADCAST, &broadcast, sizeof(broadcast));
    if (!Check(address.Send(fd), "address", why))
        return false;

    // No destination attribute and a destination length of 0 make this the default route, out
    // through the outer end.
    Request route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg r{};
    r.rtm_family = AF_INET;
    r.rtm_table = RT_TABLE_MAIN;
    r.rtm_protocol = RTPROT_BOOT;
    r.rtm_scope = RT_SCOPE_LINK;
    r.rtm_type = RTN_UNICAST;
    route.Put(r);
    route.Attribute(RTA_OIF, &outer, sizeof(outer));
    return Check(route.Send(fd), "default route", why);
}

bool Enter(std::string* why)
{
    if (!EnterUserNamespace(CLONE_NEWNET, why))
        return false;
    // Closed whatever SetUp returns.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        *why = ErrnoText("route netlink socket");
        return false;
    }
    const bool ok = SetUp(fd, why);
    ::close(fd);
    return ok;
}

}  // namespace

bool EnterPrivateNetworkWhenAsked()
{
    const char* reason_file = std::getenv(kAskVariable);
    // Not a child asked for a private network: main goes on as usual.
    if (!reason_file)
        return true;
    std::string why;
    g_inside = Enter(&why);
    if (!g_inside)
        WriteChildReason(reason_file, why);
    return g_inside;
}

bool InPrivateNetwork() { return g_inside; }

int RunInPrivateNetwork(const std::string& name, std::string* why)
{
    return RunTestChildWithReason(
        name, kAskVariable, [](const std::string& reason_file) { return reason_file; }, kNoPrivateNetwork, why);
}

}  // namespace wjkit
