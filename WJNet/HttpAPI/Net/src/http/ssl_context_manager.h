#pragma once
// The TLS client context of every HTTPS path (the probes, the HTTP-API
// connection, the HTTP client), one per process, made on first use
// and never destroyed (it lives as long as the io threads, which may run
// past the static destructors at a process's end): any TLS version from 1.2 up (1.3 too), OpenSSL's
// compatibility options with the legacy server connect named explicitly
// (OpenSSL 3 took it out of SSL_OP_ALL), SSLv3, TLS 1.0 and TLS 1.1 off.
// Certificates are not verified; the peer's public key is held against its
// pin instead (or by the authorities first, where an HTTP client's login
// asks for it), so a probe and the later login see one device key.
#include <string>

#include <boost/asio/ssl/context.hpp>

typedef struct ssl_st SSL;

namespace WJNetNS {

class ssl_context_manager {
public:
    static boost::asio::ssl::context& context();
};

}  // namespace WJNetNS

namespace wj {

// The pin name of a device: "id:<pin ID>" when pin_id is set (a device ID,
// or a dynamic-DNS name and port, "<name>:<port>"), else
// "addr:<address>:<port>".
std::string tls_pin_name(const std::string& pin_id, const std::string& address, unsigned port);
// Holds the public key of the handshaken peer of ssl against the pin of
// name (pinning it at first contact); false for a changed key, a name that
// cannot be kept, or a peer without a certificate.
bool tls_peer_key_accepted(SSL* ssl, const std::string& name);

// What the certificate authorities say of a handshaken peer's certificate
// chain for host (a DNS name, or an IP address in any spelling the resolver
// reads, checked as that address: tls_host_of).
enum class tls_authority {
    signed_for_host,  // a chain to a trusted authority, valid, naming host
    unsigned_chain,   // no trusted authority signs it (a device's own)
    refused,          // signed, but for another name, expired or otherwise invalid;
                      // or unsigned where an authority signed the peer's chain before
};
// The verdict for the peer whose key would be pinned under pin_name. A
// chain signed for host leaves the mark "ca:<pin_name>" in the pin store;
// once marked, a chain that no authority signs is refused rather than
// pinned (a stranger's certificate for a host that an authority vouches
// for). An empty pin_name keeps and reads no mark.
tls_authority tls_peer_authority(SSL* ssl, const std::string& host, const std::string& pin_name);
// The certificate authorities: OpenSSL's default file and directory of the
// system's, or the PEM file or hashed directory named here (tests; empty:
// the system's again). Loaded once per location on first use; the caller
// may load them ahead (tls_load_authorities) on a thread of its own.
void tls_set_authorities(const std::string& location);
void tls_load_authorities();

}  // namespace wj
