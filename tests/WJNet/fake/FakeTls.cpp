/*
 * Creates P-256 keys and X.509 certificates in memory with OpenSSL and returns them as PEM text.
 * new_cert fills in the common fields, and add_extension attaches X509v3 extensions built with an
 * issuer and subject context. The public functions sign either with the certificate's own key or
 * with an authority whose key and certificate are read back from their PEM texts. Every failure
 * returns the result struct with empty strings instead of reporting an error.
 */
#include "FakeTls.h"

#include <atomic>
#include <memory>

#include <arpa/inet.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace wjfake {

namespace {

// Copies a memory BIO's contents; a length that is not positive gives an empty string.
std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

using key_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using cert_ptr = std::unique_ptr<X509, decltype(&X509_free)>;

std::string key_text(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    // Written without a cipher or password, so the PEM text is unencrypted.
    PEM_write_bio_PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(b.get());
}

std::string cert_text(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(b.get(), cert);
    return bio_text(b.get());
}

// A certificate of key for cn, valid from an hour ago for a year.
cert_ptr new_cert(EVP_PKEY* key, const std::string& cn, long serial)
{
    cert_ptr cert(X509_new(), X509_free);
    if (!cert)
        return cert;
    // Version values count from zero, so 2 makes an X.509 v3 certificate, which extensions
    // require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity is set relative to now: from 3600 seconds back to 365 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_set_pubkey(cert.get(), key);
    // Length -1 makes OpenSSL read the name up to its terminating zero byte.
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return cert;
}

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are set in the context so that the hash subject key identifier and the
    // keyid authority key identifier can read their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // The extension is freed whether or not adding it succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

// The texts of a key and its certificate, and the key's SubjectPublicKeyInfo.
TlsIdentity identity_of(EVP_PKEY* key, X509* cert)
{
    TlsIdentity out;
    out.key_pem = key_text(key);
    out.cert_pem = cert_text(cert);
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates der itself; on failure n is not positive and public_key_der stays
    // empty.
    const int n = i2d_PUBKEY(key, &der);
    if (n > 0)
        out.public_key_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Parses one PEM object of type T from a string through reader without a password callback; the
// result is null when the buffer or the parse fails.
template <class T, class F>
std::unique_ptr<T, F> read_pem(const std::string& pem, T* (*reader)(BIO*, T**, pem_password_cb*, void*), F free)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return std::unique_ptr<T, F>(b ? reader(b.get(), nullptr, nullptr, nullptr) : nullptr, free);
}

}  // namespace

TlsAuthority make_tls_authority(const std::string& cn)
{
    TlsAuthority out;
    key_ptr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        return out;
    cert_ptr cert = new_cert(key.get(), cn, 1);
    if (!cert)
        return out;
    // Self-signed: the issuer name is the certificate's own subject.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    if (!add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return out;
    out.key_pem = key_text(key.get());
    out.cert_pem = cert_text(cert.get());
    return out;
}

TlsIdentity make_tls_identity_signed(const TlsAuthority& authority, const std::vector<std::string>& names)
{
    TlsIdentity out;
    auto ca_key = read_pem<EVP_PKEY>(authority.key_pem, PEM_read_bio_PrivateKey, EVP_PKEY_free);
    auto ca_cert = read_pem<X509>(authority.cert_pem, PEM_read_bio_X509, X509_free);
    key_ptr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!ca_key || !ca_cert || !key || names.empty())
        return out;
    // Shared by all calls and threads: the first signed certificate gets serial 101 and each later
    // one the next number, so certificates in one process do not repeat serials.
    static std::atomic<long> serial{100};
    cert_ptr cert = new_cert(key.get(), names.front(), ++serial);
    if (!cert)
        return out;
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
    std::string alt;
    for (const std::string& n : names) {
        unsigned char buf[16];
        const bool address = inet_pton(AF_INET, n.c_str(), buf) == 1 || inet_pton(AF_INET6, n.c_str(), buf) == 1;
        alt += (alt.empty() ? "" : ",") + std::string(address ? "IP:" : "DNS:") + n;
    }
    // The context's issuer is the authority's certificate, so keyid:always takes its key
    // identifier from there.
    if (!add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth") ||
        !add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, alt) ||
        !add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(cert.get(), ca_key.get(), EVP_sha256()) <= 0)
        return out;
    return identity_of(key.get(), cert.get());
}

TlsIdentity make_tls_identity(const std::string& cn)
{
    key_ptr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        return TlsIdentity();
    cert_ptr cert = new_cert(key.get(), cn, 1);
    if (!cert)
        return TlsIdentity();
    // A self-signed certificate without extensions, with serial 1 on every call.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return TlsIdentity();
    return identity_of(key.get(), cert.get());
}

}  // namespace wjfake
