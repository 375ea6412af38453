/*
 * Provides the certificate and private key, as PEM text, that the service uses for TLS, together
 * with the certificate's SHA-256 fingerprint. load reads a pair from given paths; loadOrMake looks
 * in a folder, hands an existing pair to load and creates a self-signed one only when neither file
 * is there. A new pair is built in memory by make, then stored by writeText. Both public functions
 * fill a local object and move it to `out` at the end, so `out` is unchanged on failure.
 */
#include "server/TlsCertificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/FileReader.h"
#include "base/Log.h"

namespace idserver {

namespace {
// 1 MiB, applied to the certificate file and the key file separately.
constexpr size_t MAX_PEM_BYTES = 1u << 20;

// GnuTLS handles are themselves pointer types, so the unique_ptr aliases below are declared on
// what they point to. With these deleters every early return releases the handle.
struct CertificateDeleter {
    void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
};
struct KeyDeleter {
    void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
};
using CertificatePtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CertificateDeleter>;
using KeyPtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;

// Takes over a buffer that GnuTLS allocated: the bytes are copied and the buffer is freed, so the
// datum must not be used again.
std::string textOf(const gnutls_datum_t& datum)
{
    std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_free(datum.data);
    return text;
}

// Borrows the string's bytes without copying; the datum is valid only while `text` lives and is
// not changed. The const_cast is there because the datum's field is not const, so use it only for
// input that GnuTLS reads.
gnutls_datum_t datumOf(const std::string& text)
{
    return { reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), unsigned(text.size()) };
}

Result readText(const std::string& path, std::string& text)
{
    std::vector<uint8_t> bytes;
    if (readWholeFile(path, MAX_PEM_BYTES, bytes) != RESULT_OK) {
        logLine("TlsCertificate::load", "cannot read " + path);
        return RESULT_IO_ERROR;
    }
    text.assign(bytes.begin(), bytes.end());
    return RESULT_OK;
}

// Writes beside, then renames, so that a crash never leaves half a file;
// `mode` is set when the file is made, so the key is never readable by others
// even for a moment.
Result writeText(const std::string& path, const std::string& text, mode_t mode)
{
    // A partial file left by an interrupted run is removed first, because O_EXCL makes open fail
    // when the name exists. O_EXCL also ensures that `mode` applies to a new file and not to an
    // old one with wider permissions.
    std::string partial = path + ".partial";
    ::unlink(partial.c_str());
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        logLine("TlsCertificate::loadOrMake", "cannot write " + partial);
        return RESULT_IO_ERROR;
    }
    // A short write counts as a failure.
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // `written` stands last in these two lines so that fsync and close run even after a failed
    // write. The data is flushed before the rename, so the final name is not given to contents
    // still waiting to be written.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        logLine("TlsCertificate::loadOrMake", "cannot write " + path);
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}

// The fingerprint of a PEM certificate; empty when it is not one.
std::string fingerprintOf(const std::string& certificatePem)
{
    gnutls_x509_crt_t raw = nullptr;
    if (gnutls_x509_crt_init(&raw) != GNUTLS_E_SUCCESS)
        return "";
    // Owned from here on, so the returns below free it.
    CertificatePtr certificate(raw);
    gnutls_datum_t pem = datumOf(certificatePem);
    if (gnutls_x509_crt_import(certificate.get(), &pem, GNUTLS_X509_FMT_PEM) != GNUTLS_E_SUCCESS)
        return "";
    unsigned char digest[32];
    size_t size = sizeof digest;
    if (gnutls_x509_crt_get_fingerprint(certificate.get(), GNUTLS_DIG_SHA256, digest, &size) != GNUTLS_E_SUCCESS)
        return "";
    std::string out;
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        // A colon precedes each byte but the first: 0A FF becomes "0A:FF". The buffer fits a
        // colon, two digits and the terminator, and the 32 bytes of SHA-256 give 95 characters.
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
        out += hex;
    }
    return out;
}

// This machine's IPv4 addresses, so that the page opened at any of them
// matches the certificate, and its host name.
void addNames(gnutls_x509_crt_t certificate)
{
    gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_APPEND);
    char host[256] = {};
    // The last byte of `host` stays zero, since gethostname may leave a truncated name without a
    // terminator.
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_DNSNAME, host, unsigned(strlen(host)),
                                             GNUTLS_FSAN_APPEND);
    ifaddrs* interfaces = nullptr;
    // Kept in network byte order, like the interface addresses it is compared with.
    in_addr loopback {};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    bool loopbackSeen = false;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before its family.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            const in_addr& address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            loopbackSeen = loopbackSeen || address.s_addr == loopback.s_addr;
            // An address goes in as its 4 raw bytes, not as dotted text.
            gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_IPADDRESS, &address, 4, GNUTLS_FSAN_APPEND);
        }
        freeifaddrs(interfaces);
    }
    if (!loopbackSeen)
        gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_IPADDRESS, &loopback, 4, GNUTLS_FSAN_APPEND);
}

// Makes a key and a certificate signed with that same key, and fills the two PEM texts; the
// fingerprint is left to the caller. If the key cannot be exported, `out` already holds the
// certificate, so pass an object that can be discarded.
Result make(TlsCertificate& out)
{
    gnutls_x509_privkey_t rawKey = nullptr;
    gnutls_x509_crt_t rawCertificate = nullptr;
    if (gnutls_x509_privkey_init(&rawKey) != GNUTLS_E_SUCCESS)
        return RESULT_IO_ERROR;
    KeyPtr key(rawKey);
    if (gnutls_x509_crt_init(&rawCertificate) != GNUTLS_E_SUCCESS)
        return RESULT_IO_ERROR;
    CertificatePtr certificate(rawCertificate);
    // P-256: quick to make on a small home server and taken by every browser.
    if (gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0)
        != GNUTLS_E_SUCCESS) {
        logLine("TlsCertificate::loadOrMake", "cannot make a key");
        return RESULT_IO_ERROR;
    }
    unsigned char serial[16];
    gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
    // For example, F3 becomes 73; with the top bit set, the serial would be encoded as a negative
    // integer.
    serial[0] &= 0x7F; // a positive number
    time_t now = time(nullptr);
    const char* name = "Melodex identification service";
    // Joined with | and not ||, so that every call runs and any error leaves `failed` non-zero;
    // the combined value is no usable error code. Validity begins 24 * 3600 = 86400 seconds ago,
    // so a client whose clock is up to a day behind accepts the certificate. The certificate
    // signing usage goes with the authority flag set below.
    int failed = gnutls_x509_crt_set_version(certificate.get(), 3)
        | gnutls_x509_crt_set_serial(certificate.get(), serial, sizeof serial)
        | gnutls_x509_crt_set_activation_time(certificate.get(), now - 24 * 3600)
        | gnutls_x509_crt_set_expiration_time(certificate.get(), now + time_t(TlsCertificate::VALID_DAYS) * 24 * 3600)
        | gnutls_x509_crt_set_dn_by_oid(certificate.get(), GNUTLS_OID_X520_COMMON_NAME, 0, name, unsigned(strlen(name)))
        | gnutls_x509_crt_set_key(certificate.get(), key.get())
        | gnutls_x509_crt_set_key_usage(certificate.get(), GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_CERT_SIGN)
        | gnutls_x509_crt_set_key_purpose_oid(certificate.get(), GNUTLS_KP_TLS_WWW_SERVER, 0);
    // Its own issuer: a client told to trust this one file checks the rest.
    failed |= gnutls_x509_crt_set_basic_constraints(certificate.get(), 1, 0);
    // The names must be in place before signing, because the signature covers them. The
    // certificate is passed as its own issuer, which makes it self-signed.
    addNames(certificate.get());
    failed |= gnutls_x509_crt_sign2(certificate.get(), certificate.get(), key.get(), GNUTLS_DIG_SHA256, 0);
    gnutls_datum_t certificatePem {}, keyPem {};
    // `failed` is tested first, so nothing is exported after an error in the steps above.
    if (failed != GNUTLS_E_SUCCESS
        || gnutls_x509_crt_export2(certificate.get(), GNUTLS_X509_FMT_PEM, &certificatePem) != GNUTLS_E_SUCCESS) {
        logLine("TlsCertificate::loadOrMake", "cannot make a certificate");
        return RESULT_IO_ERROR;
    }
    out.certificatePem = textOf(certificatePem);
    if (gnutls_x509_privkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &keyPem) != GNUTLS_E_SUCCESS)
        return RESULT_IO_ERROR;
    out.keyPem = textOf(keyPem);
    return RESULT_OK;
}
} // namespace

Result TlsCertificate::load(const std::string& certificatePath, const std::string& keyPath, TlsCertificate& out)
{
    TlsCertificate read;
    if (readText(certificatePath, read.certificatePem) != RESULT_OK || readText(keyPath, read.keyPem) != RESULT_OK)
        return RESULT_IO_ERROR;
    // Also serves as the format check: an empty fingerprint means that the text could not be read
    // as a certificate.
    read.fingerprint = fingerprintOf(read.certificatePem);
    if (read.fingerprint.empty()) {
        logLine("TlsCertificate::load", certificatePath + " is not a PEM certificate");
        return RESULT_BAD_ARGUMENT;
    }
    out = std::move(read);
    return RESULT_OK;
}

Result TlsCertificate::loadOrMake(const std::string& folder, TlsCertificate& out)
{
    std::string certificatePath = folder + "/" + CERTIFICATE_FILE;
    std::string keyPath = folder + "/" + KEY_FILE;
    // With an error_code, exists returns false on an error instead of throwing.
    std::error_code error;
    bool haveCertificate = std::filesystem::exists(certificatePath, error);
    bool haveKey = std::filesystem::exists(keyPath, error);
    if (haveCertificate && haveKey)
        return load(certificatePath, keyPath, out);
    if (haveCertificate || haveKey) {
        // One without the other is not ours to replace: it may be the
        // user's, or a new one would change the fingerprint phones trust.
        logLine("TlsCertificate::loadOrMake",
                folder + " holds only one of " + CERTIFICATE_FILE + " and " + KEY_FILE
                    + "; remove it to make a new pair");
        return RESULT_BAD_ARGUMENT;
    }
    // Stays local until both files are written, so the caller never receives a pair that is not on
    // disk.
    TlsCertificate made;
    if (make(made) != RESULT_OK)
        return RESULT_IO_ERROR;
    // The key first: a certificate alone is never left behind to be used.
    if (writeText(keyPath, made.keyPem, 0600) != RESULT_OK
        || writeText(certificatePath, made.certificatePem, 0644) != RESULT_OK) {
        ::unlink(keyPath.c_str());
        // With the key removed too, the next call finds neither file and makes a fresh pair; a key
        // left alone would be refused above.
        return RESULT_IO_ERROR;
    }
    // Taken from the PEM text just as load does, so the same fingerprint appears when the file is
    // read at the next start.
    made.fingerprint = fingerprintOf(made.certificatePem);
    logLine("TlsCertificate::loadOrMake", "made a self-signed certificate in " + certificatePath);
    out = std::move(made);
    return RESULT_OK;
}

} // namespace idserver
