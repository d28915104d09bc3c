#pragma once
// Key pairs and certificates made in the test process for the fake TLS
// devices: self-signed ones (a device's own), and ones signed by a
// certificate authority made here too (RFC 5280 profile: the authority
// marked CA, the device's names in subjectAltName).
#include <string>
#include <vector>

namespace wjfake {

struct TlsIdentity {
    std::string key_pem;
    std::string cert_pem;
    std::string public_key_der;  // SubjectPublicKeyInfo
};

// A fresh P-256 key and a certificate for common name cn; empty texts when
// OpenSSL refused.
TlsIdentity make_tls_identity(const std::string& cn = "fake-device");

struct TlsAuthority {
    std::string key_pem;
    std::string cert_pem;
};

// A fresh authority (P-256 key, self-signed CA certificate); empty texts
// when OpenSSL refused.
TlsAuthority make_tls_authority(const std::string& cn = "fake-authority");
// A fresh key and a server certificate for names (each an IP address or a
// DNS name) signed by the authority; empty texts when OpenSSL refused.
TlsIdentity make_tls_identity_signed(const TlsAuthority& authority, const std::vector<std::string>& names);

}  // namespace wjfake
