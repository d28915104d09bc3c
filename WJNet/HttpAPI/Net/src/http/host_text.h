#pragma once
// A host's text as the resolver reads it: every spelling of one numeric
// address is that address, and a name is a name. What keys a peer by its
// host (the TLS pins) and what names a host to a TLS peer (the server name
// of the handshake, the host check of the peer's certificate) read a host
// through here, so that no spelling of an address is taken for a name, nor
// two spellings of one address for two peers.
#include <string>

namespace wj {

// The text of the address that the resolver reads host as, when it reads
// it as a numeric address: getaddrinfo's own parser (the forms of
// inet_aton for IPv4, as "127.1", "0x7f.0.0.1", "2130706433" and octal
// "0177.0.0.1"; inet_pton's for IPv6 with a zone after "%"), without a
// look-up; also between brackets ("[::1]"). IPv4-mapped IPv6 addresses are
// written as their IPv4 address (a connection to one reaches that peer),
// and the unspecified address as the loopback address of its family, which
// the kernel connects it to ("0.0.0.0", "0" and "::ffff:0.0.0.0" are
// "127.0.0.1", "::" is "::1"). A
// zone is written as its interface number ("fe80::1%2") only where the
// kernel takes it, where it chooses the link: a link-local address
// (fe80::/10) and a multicast group of interface-local or link-local scope
// (ff?1::, ff?2::). The parser keeps a numeric zone on any IPv6 address
// ("::1%1"), which the kernel ignores: such an address is written without
// it, as the peer it reaches. Empty for a name.
std::string numeric_address(const std::string& host);

// A name without the dot that may end it: "cam.local." (the absolute name)
// is "cam.local". The dot stays where taking it away would change what the
// text is: "." and "cam.local.." (no name of its own without it), and a
// name that reads as a numeric address without it ("127.0.0.1.", which the
// resolver looks up as a name, never connects to 127.0.0.1). So the result
// is its own result: a name stays a name, and one name one text.
std::string name_without_final_dot(const std::string& name);

// How host is named to a TLS peer: a numeric address is never sent as the
// server name (RFC 6066 3) and is checked against the IP addresses of the
// peer's certificate, as its canonical text without a zone (a zone is this
// machine's way to it, not part of the address the certificate names); a
// name is checked without its final dot (name_without_final_dot) and sent
// so, unless its dot stays: a text that cannot go out as a host name
// without one ("127.0.0.1." would be a literal address, which the server
// name may not be; "cam.local..", "."), goes out as no server name. One of
// address and name is set, or neither for an empty host.
struct tls_host {
    std::string address;
    std::string name;
    std::string server_name;  // empty: none is sent
};
tls_host tls_host_of(const std::string& host);

}  // namespace wj
