#pragma once
// A key pair and a self-signed certificate made in the test process, for the
// fake TLS devices.
#include <string>

namespace wjfake {

struct TlsIdentity {
    std::string key_pem;
    std::string cert_pem;
    std::string public_key_der;  // SubjectPublicKeyInfo
};

// A fresh P-256 key and a certificate for common name cn; empty texts when
// OpenSSL refused.
TlsIdentity make_tls_identity(const std::string& cn = "fake-device");

}  // namespace wjfake
