#pragma once

#include <string>

#include "base/Result.h"

namespace idserver {

// The certificate and key the service speaks TLS with, as PEM texts, and
// the certificate's SHA-256 fingerprint ("AB:CD:..."), which a user compares
// with what the phone's browser shows before trusting it.
struct TlsCertificate {
    std::string certificatePem;
    std::string keyPem;
    std::string fingerprint;

    // The pair named in the settings, both read as they are.
    static Result load(const std::string& certificatePath, const std::string& keyPath, TlsCertificate& out);
    // The pair kept in `folder` (CERTIFICATE_FILE and KEY_FILE), made on the
    // first call: a self-signed certificate for this machine's names and
    // addresses, its key readable by its owner only.
    static Result loadOrMake(const std::string& folder, TlsCertificate& out);

    static constexpr const char* CERTIFICATE_FILE = "tls-certificate.pem";
    static constexpr const char* KEY_FILE = "tls-key.pem";
    // A home server's certificate is checked by eye once, then kept.
    static constexpr unsigned VALID_DAYS = 3650;
};

} // namespace idserver
