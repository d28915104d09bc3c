#pragma once
// The peers that sent an answer no request asked for, while the library
// runs: a device (or a server in front of it) that answers one request
// twice, at once or late. HTTP/1.1 cannot tell such an answer from the
// answer to the next request on the same connection by its bytes, so a
// connection to such a peer carries one request only: every user that
// keeps connections (the HTTP client, the HTTP-API connection's main and
// heart-beat streams) asks here before it sends another request on one,
// and marks the peer here once it has seen such bytes. A peer is the
// address and port a connection reached: an IPv4-mapped IPv6 address is
// its IPv4 address, the unspecified address the loopback address of its
// family (the kernel connects 0.0.0.0 to 127.0.0.1 and :: to ::1), and a
// zone counts only for a link-local address or a
// multicast group of interface-local or link-local scope (the kernel
// ignores it elsewhere), so every spelling that reaches one peer is one
// mark. The marks are forgotten at the library's release.
//
// Threads: any; one mutex guards the marks.
#include <boost/asio/ip/tcp.hpp>

namespace wj {

// The peer a connection to endpoint reaches (see above).
boost::asio::ip::tcp::endpoint unasked_answer_peer(const boost::asio::ip::tcp::endpoint& endpoint);

// Marks the peer of endpoint; true when it was not marked before.
bool mark_unasked_answer(const boost::asio::ip::tcp::endpoint& endpoint);
// Whether the peer of endpoint is marked.
bool sends_unasked_answers(const boost::asio::ip::tcp::endpoint& endpoint);
// Forgets every mark (the library's release).
void forget_unasked_answers();

}  // namespace wj
