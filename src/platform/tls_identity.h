#pragma once

#include <openssl/safestack.h>
#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

// A certificate chain, as OpenSSL declares it in <openssl/x509.h>.
struct stack_st_X509;

namespace vistrel {

struct SslContextDeleter {
    void operator()(SSL_CTX* context) const;
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// The names the station's own certificate is made for: the host name,
// "localhost" and every address of every interface that is up (IPv4 and
// IPv6, loopback included).
std::vector<std::string> StationCertificateNames();

// Makes a new key (EC P-256) and a self-signed certificate for the names
// (host names and IP addresses mixed), valid for ten years, and writes
// them in PEM. The key file is created with mode 0600 under a temporary
// name and renamed into place, so it is never readable by others, not
// even for a moment. Returns false with the reason in error.
bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
    const std::vector<std::string>& names, std::string* error);

// A certificate's SHA-256 fingerprint: upper-case hex pairs joined by
// colons, as browsers show it, or plain lower-case hex.
enum class FingerprintForm {
    Colons,
    Hex,
};
std::string CertificateFingerprint(const X509* certificate, FingerprintForm form);

// A certificate (with any chain after it) and its private key, checked to
// belong together and to be valid now.
class TlsIdentity {
public:
    // The owner's files. Each failure names the file and why: missing,
    // unreadable, no PEM in it, key and certificate that do not match, a
    // certificate out of its validity.
    static std::unique_ptr<TlsIdentity> load(
        const std::string& certificatePath, const std::string& keyPath, std::string* error = nullptr);

    // The identity the settings name: the owner's files when both paths are
    // set, otherwise the station's own certificate in the home (folder path
    // ending with '/'), made at the first start and reused from then on. It
    // is made again only when its files are missing or no longer load.
    // Only one of the two paths set is an error.
    static std::unique_ptr<TlsIdentity> forStation(const std::string& home, const std::string& certificatePath,
        const std::string& keyPath, std::string* error = nullptr);

    static constexpr const char* kOwnCertificateName = "Vistrel-cert.pem";
    static constexpr const char* kOwnKeyName = "Vistrel-key.pem";

    ~TlsIdentity() = default;
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    // True for the station's own self-signed certificate: no browser trusts
    // it, so HSTS must not be sent with it.
    bool isStationOwn() const { return m_stationOwn; }
    // True when forStation made the files just now.
    bool wasJustMade() const { return m_justMade; }

    const std::string& certificatePath() const { return m_certificatePath; }
    const std::string& keyPath() const { return m_keyPath; }
    std::string fingerprint(FingerprintForm form = FingerprintForm::Colons) const;
    // The names in the certificate's subjectAltName, IP addresses as text.
    std::vector<std::string> subjectAltNames() const;

    X509* certificate() const { return m_certificate.get(); }
    EVP_PKEY* key() const { return m_key.get(); }

    // Puts the identity into a server context and holds it to TLS 1.2 or
    // later, ECDHE with AES-GCM or ChaCha20 for 1.2 (1.3 keeps its own
    // suites), no compression, no renegotiation. For servers that make their
    // own context (cpp-httplib, Asio).
    bool configureServerContext(SSL_CTX* context, std::string* error = nullptr) const;
    // A new server context configured so.
    SslContextPtr makeServerContext(std::string* error = nullptr) const;

private:
    TlsIdentity() = default;

    std::string m_certificatePath;
    std::string m_keyPath;
    struct Release {
        void operator()(X509* certificate) const;
        void operator()(STACK_OF(X509) * chain) const;
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<X509, Release> m_certificate;
    std::unique_ptr<STACK_OF(X509), Release> m_chain;
    std::unique_ptr<EVP_PKEY, Release> m_key;
    bool m_stationOwn { false };
    bool m_justMade { false };
};

}
