#include "HttpAPI/Net/src/http/unasked_answers.h"

#include <mutex>
#include <set>

namespace wj {

namespace {

using tcp = boost::asio::ip::tcp;

std::mutex g_mutex;
std::set<tcp::endpoint> g_marked;  // by unasked_answer_peer

}  // namespace

tcp::endpoint unasked_answer_peer(const tcp::endpoint& endpoint)
{
    // The unspecified address is the loopback address of its family, which
    // the kernel connects it to.
    const boost::asio::ip::address a = endpoint.address();
    if (!a.is_v6()) {
        if (a.is_unspecified())
            return tcp::endpoint(boost::asio::ip::address_v4::loopback(), endpoint.port());
        return endpoint;
    }
    boost::asio::ip::address_v6 v6 = a.to_v6();
    if (v6.is_v4_mapped())
        return unasked_answer_peer(
            tcp::endpoint(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6), endpoint.port()));
    if (v6.is_unspecified())
        return tcp::endpoint(boost::asio::ip::address_v6::loopback(), endpoint.port());
    // The kernel takes a zone only where it chooses the link: a link-local
    // address and a multicast group of interface-local or link-local scope.
    if (!v6.is_link_local() && !v6.is_multicast_link_local() && !v6.is_multicast_node_local())
        v6.scope_id(0);
    return tcp::endpoint(v6, endpoint.port());
}

bool mark_unasked_answer(const tcp::endpoint& endpoint)
{
    const tcp::endpoint peer = unasked_answer_peer(endpoint);
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_marked.insert(peer).second;
}

bool sends_unasked_answers(const tcp::endpoint& endpoint)
{
    const tcp::endpoint peer = unasked_answer_peer(endpoint);
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_marked.count(peer) != 0;
}

void forget_unasked_answers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_marked.clear();
}

}  // namespace wj
