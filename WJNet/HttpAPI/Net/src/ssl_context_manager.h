#pragma once
// The TLS client context of the probes, one per process, made on first use
// and kept to the process's end: any TLS version from 1.2 up, OpenSSL's
// compatibility options with the legacy server connect named explicitly
// (OpenSSL 3 took it out of SSL_OP_ALL), SSLv3, TLS 1.0 and TLS 1.1 off.
// Certificates are not verified; the peer's public key is held against its
// pin instead (the same pins as the HTTP client's), so a probe and the
// later login see one device key.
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

// The pin name of a device: "id:<device ID>" when pin_id is set, else
// "addr:<address>:<port>".
std::string tls_pin_name(const std::string& pin_id, const std::string& address, unsigned port);
// Holds the public key of the handshaken peer of ssl against the pin of
// name (pinning it at first contact); false for a changed key, a name that
// cannot be kept, or a peer without a certificate.
bool tls_peer_key_accepted(SSL* ssl, const std::string& name);

}  // namespace wj
