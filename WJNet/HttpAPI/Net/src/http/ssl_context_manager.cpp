#include "HttpAPI/Net/src/http/ssl_context_manager.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "HttpAPI/crypto/http_auth.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/host_text.h"
#include "HttpAPI/Net/src/http/tls_pins.h"

namespace WJNetNS {

boost::asio::ssl::context& ssl_context_manager::context()
{
    // Never destroyed, as the io service pool is not: at a process's end
    // without the library's release the io threads run on through their
    // grace after the static objects made after the pool were destroyed,
    // and a connection they start then still needs the context.
    static boost::asio::ssl::context* const ctx = [] {
        auto* c = new boost::asio::ssl::context(boost::asio::ssl::context::tls_client);
        SSL_CTX_set_options(c->native_handle(), SSL_OP_ALL | SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_SSLv3 |
                                                    SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
        SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
        c->set_verify_mode(boost::asio::ssl::verify_none);
        return c;
    }();
    return *ctx;
}

}  // namespace WJNetNS

namespace wj {

namespace {

struct store_free {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

std::mutex g_authority_mutex;
std::string g_authority_location;                         // guarded by g_authority_mutex
std::unique_ptr<X509_STORE, store_free> g_authority_store;  // guarded; made on first use

// The store of the authorities, a reference of the caller's own (null when
// none could be made).
X509_STORE* authority_store()
{
    std::lock_guard<std::mutex> lock(g_authority_mutex);
    if (!g_authority_store) {
        std::unique_ptr<X509_STORE, store_free> store(X509_STORE_new());
        if (!store)
            return nullptr;
        const std::string& at = g_authority_location;
        struct stat st {};
        const bool loaded = at.empty() ? X509_STORE_set_default_paths(store.get()) == 1
                            : ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                ? X509_STORE_load_path(store.get(), at.c_str()) == 1
                                : X509_STORE_load_file(store.get(), at.c_str()) == 1;
        ERR_clear_error();
        if (!loaded && net_log_switch(gEnableHttpStatus))
            net_log_print(net_log_warn, net_log_http_cli, "===the certificate authorities could not be loaded\n");
        g_authority_store = std::move(store);
    }
    X509_STORE_up_ref(g_authority_store.get());
    return g_authority_store.get();
}

// Verification errors that say no trusted authority is found for a chain.
bool no_authority(int error)
{
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return true;
    default:
        return false;
    }
}

}  // namespace

void tls_set_authorities(const std::string& location)
{
    std::lock_guard<std::mutex> lock(g_authority_mutex);
    g_authority_location = location;
    g_authority_store.reset();
}

void tls_load_authorities()
{
    if (X509_STORE* store = authority_store())
        X509_STORE_free(store);
}

namespace {

// The authorities' verdict alone, without the marks.
tls_authority authority_verdict(SSL* ssl, const std::string& host)
{
    X509* leaf = SSL_get0_peer_certificate(ssl);
    if (!leaf)
        return tls_authority::refused;
    std::unique_ptr<X509_STORE, store_free> store(authority_store());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl)) != 1)
        return tls_authority::unsigned_chain;
    X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // An address, however it is spelt, is checked as the address it is
    // (against the certificate's IP addresses), a name as a name; an empty
    // host (which would leave the check without a host) is refused.
    const tls_host checked = tls_host_of(host);
    const int named = !checked.address.empty() ? X509_VERIFY_PARAM_set1_ip_asc(param, checked.address.c_str())
                      : !checked.name.empty()
                          ? X509_VERIFY_PARAM_set1_host(param, checked.name.c_str(), checked.name.size())
                          : 0;
    if (named != 1)
        return tls_authority::refused;
    const bool verified = X509_verify_cert(ctx.get()) == 1;
    const int error = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    if (verified)
        return tls_authority::signed_for_host;
    if (no_authority(error))
        return tls_authority::unsigned_chain;
    if (net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_err, net_log_http_cli, "===the certificate of %s was refused: %s\n",
                      net_log_escape(host).c_str(), X509_verify_cert_error_string(error));
    return tls_authority::refused;
}

}  // namespace

tls_authority tls_peer_authority(SSL* ssl, const std::string& host, const std::string& pin_name)
{
    const tls_authority verdict = authority_verdict(ssl, host);
    if (pin_name.empty() || verdict == tls_authority::refused)
        return verdict;
    const std::string mark = "ca:" + pin_name;
    const bool vouched = tls_pins::marked(mark);
    if (verdict == tls_authority::signed_for_host) {
        if (!vouched)
            tls_pins::mark(mark, "1");
        return verdict;
    }
    if (!vouched)
        return verdict;
    if (net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_err, net_log_http_cli,
                      "===%s showed a certificate that no authority signs where an authority signed it before\n",
                      net_log_escape(host).c_str());
    return tls_authority::refused;
}

std::string tls_pin_name(const std::string& pin_id, const std::string& address, unsigned port)
{
    return pin_id.empty() ? "addr:" + address + ":" + std::to_string(port) : "id:" + pin_id;
}

bool tls_peer_key_accepted(SSL* ssl, const std::string& name)
{
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return false;
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    X509_free(cert);
    if (n <= 0)
        return false;
    const std::string hash = parse_details::sha256(std::string(reinterpret_cast<char*>(der), n));
    OPENSSL_free(der);
    const tls_pins::result r = tls_pins::check(name, hash);
    if (r == tls_pins::changed && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_err, net_log_http_cli, "===the TLS key of %s changed\n", net_log_escape(name).c_str());
    return r == tls_pins::pinned_now || r == tls_pins::matched;
}

}  // namespace wj
