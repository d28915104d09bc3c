/*
 * Supplies the probes' single TLS client context and checks a handshaken peer's public key against
 * its pin. tls_pin_name gives the key that tls_peer_key_accepted looks up. The check encodes the
 * peer's public key as DER, hashes it with SHA-256 and lets tls_pins decide.
 */
#include "ssl_context_manager.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http_auth.h"
#include "net_log.h"
#include "tls_pins.h"

namespace WJNetNS {

boost::asio::ssl::context& ssl_context_manager::context()
{
    // As a function-local static, the context is built once, even when threads call this
    // concurrently.
    static boost::asio::ssl::context ctx = [] {
        boost::asio::ssl::context c(boost::asio::ssl::context::tls_client);
        SSL_CTX_set_options(c.native_handle(), SSL_OP_ALL | SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_SSLv3 |
                                                   SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
        SSL_CTX_set_min_proto_version(c.native_handle(), TLS1_2_VERSION);
        c.set_verify_mode(boost::asio::ssl::verify_none);
        return c;
    }();
    return ctx;
}

}  // namespace WJNetNS

namespace wj {

std::string tls_pin_name(const std::string& pin_id, const std::string& address, unsigned port)
{
    return pin_id.empty() ? "addr:" + address + ":" + std::to_string(port) : "id:" + pin_id;
}

bool tls_peer_key_accepted(SSL* ssl, const std::string& name)
{
    // The get1 call returns a reference that must be freed. X509_get0_pubkey only borrows from
    // cert, so the key is encoded before X509_free.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return false;
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates der itself because der starts null. n is its length.
    const int n = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    X509_free(cert);
    if (n <= 0)
        return false;
    const std::string hash = parse_details::sha256(std::string(reinterpret_cast<char*>(der), n));
    OPENSSL_free(der);
    const tls_pins::result r = tls_pins::check(name, hash);
    if (r == tls_pins::changed && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_err, net_log_http_cli, "===the TLS key of %s changed\n", net_log_escape(name).c_str());
    // A changed key is only logged here. Any result other than pinned_now or matched rejects the
    // peer.
    return r == tls_pins::pinned_now || r == tls_pins::matched;
}

}  // namespace wj
