#include "platform/tls_identity.h"

#include "base/unique_fd.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace vistrel {

namespace {

constexpr long kValidity = 10L * 365 * 24 * 3600;
// A little slack before now, for clients whose clocks run behind.
constexpr long kBackdating = 3600;

// Forward secrecy and an AEAD for TLS 1.2; TLS 1.3 has only such suites.
constexpr const char* kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct NamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

struct InterfaceListFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// OpenSSL's reason for the last failure, and its queue emptied, so a later
// call does not report this one.
std::string TakeOpenSslError()
{
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    while (code != 0) {
        last = code;
        code = ERR_get_error();
    }
    if (last == 0)
        return "unknown OpenSSL error";
    char text[256] {};
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

bool Fail(std::string* error, std::string reason)
{
    if (error)
        *error = std::move(reason);
    return false;
}

// Never asks a terminal for a passphrase: an encrypted key is simply one
// the station cannot use.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

// The file opened for reading, or null with "PATH: reason".
BioPtr OpenForReading(const std::string& path, std::string* error)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int cause = errno;
        Fail(error, path + ": " + (cause == ENOENT ? std::string("does not exist") : std::strerror(cause)));
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        Fail(error, path + ": is not a file");
        return nullptr;
    }
    BioPtr bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) {
        const int cause = errno;
        ERR_clear_error();
        Fail(error, path + ": cannot be read (" + std::strerror(cause) + ")");
    }
    return bio;
}

std::string TimeText(const ASN1_TIME* time)
{
    tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return "?";
    char text[32] {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes content to path through a fresh temporary file created with the
// final mode, synced and renamed over the old file, then syncs the folder.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode, std::string* error)
{
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid())
        return Fail(error, temporary + ": cannot be created (" + std::strerror(errno) + ")");
    if (!WriteAll(fd.get(), content.data(), content.size()) || ::fsync(fd.get()) != 0 || !fd.close()) {
        const int cause = errno;
        ::unlink(temporary.c_str());
        return Fail(error, temporary + ": cannot be written (" + std::strerror(cause) + ")");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary.c_str());
        return Fail(error, path + ": cannot be replaced (" + std::strerror(cause) + ")");
    }
    UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    return true;
}

// A DNS name goes into the certificate only when it is one: a host name
// with odd characters would make a name no client could match anyway.
bool IsDnsName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

bool AddName(GENERAL_NAMES* names, const std::string& name)
{
    GENERAL_NAME* entry = nullptr;
    if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str())) {
        entry = GENERAL_NAME_new();
        if (!entry) {
            ASN1_OCTET_STRING_free(address);
            return false;
        }
        GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
    } else {
        ERR_clear_error();
        if (!IsDnsName(name))
            return true;
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (!text || !ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()))) {
            ASN1_IA5STRING_free(text);
            return false;
        }
        entry = GENERAL_NAME_new();
        if (!entry) {
            ASN1_IA5STRING_free(text);
            return false;
        }
        GENERAL_NAME_set0_value(entry, GEN_DNS, text);
    }
    if (!sk_GENERAL_NAME_push(names, entry)) {
        GENERAL_NAME_free(entry);
        return false;
    }
    return true;
}

bool AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1);
}

bool SetRandomSerial(X509* certificate)
{
    unsigned char bytes[16] {};
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7F; // a serial number is positive
    bytes[0] |= 0x01; // and keeps its full length
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate));
}

X509Ptr MakeCertificate(EVP_PKEY* key, const std::vector<std::string>& names)
{
    X509Ptr certificate(X509_new());
    if (!certificate || !X509_set_version(certificate.get(), 2) || !SetRandomSerial(certificate.get()))
        return nullptr;
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdating)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidity))
        return nullptr;
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const std::string common = "Vistrel " + (names.empty() ? std::string("station") : names.front());
    const std::string shortCommon = common.substr(0, 64);
    if (!X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(shortCommon.c_str()), -1, -1, 0)
        || !X509_NAME_add_entry_by_txt(
            subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Vistrel"), -1, -1, 0)
        || !X509_set_issuer_name(certificate.get(), subject) || !X509_set_pubkey(certificate.get(), key))
        return nullptr;

    std::unique_ptr<GENERAL_NAMES, NamesFree> altNames(GENERAL_NAMES_new());
    if (!altNames)
        return nullptr;
    for (const auto& name : names) {
        if (!AddName(altNames.get(), name))
            return nullptr;
    }
    if (sk_GENERAL_NAME_num(altNames.get()) > 0
        && !X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, altNames.get(), 0, X509V3_ADD_DEFAULT))
        return nullptr;
    if (!AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE")
        || !AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature")
        || !AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth")
        || !AddExtension(certificate.get(), NID_subject_key_identifier, "hash"))
        return nullptr;
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

std::string PemOf(const X509* certificate)
{
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory || !PEM_write_bio_X509(memory.get(), certificate))
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string PemOf(EVP_PKEY* key)
{
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory || !PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    std::string pem(data, static_cast<size_t>(size));
    OPENSSL_cleanse(data, static_cast<size_t>(size));
    return pem;
}

// Whether a file holds a PEM block of any kind, so "not PEM" can be told
// apart from "PEM, but not a certificate".
bool LooksLikePem(const std::string& path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) {
        ERR_clear_error();
        return false;
    }
    char line[128];
    for (int lines = 0; lines < 10000 && BIO_gets(bio.get(), line, sizeof line) > 0; ++lines) {
        if (std::strncmp(line, "-----BEGIN ", 11) == 0)
            return true;
    }
    return false;
}

}

void SslContextDeleter::operator()(SSL_CTX* context) const
{
    SSL_CTX_free(context);
}

void TlsIdentity::Release::operator()(X509* certificate) const
{
    X509_free(certificate);
}

void TlsIdentity::Release::operator()(STACK_OF(X509) * chain) const
{
    sk_X509_pop_free(chain, X509_free);
}

void TlsIdentity::Release::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

std::vector<std::string> StationCertificateNames()
{
    std::vector<std::string> names;
    char host[256] {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        names.emplace_back(host);
    names.emplace_back("localhost");

    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return names;
    const std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN] {};
        const int family = entry->ifa_addr->sa_family;
        const void* address = nullptr;
        if (family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (!address || !inet_ntop(family, address, text, sizeof text))
            continue;
        if (std::find(names.begin(), names.end(), text) == names.end())
            names.emplace_back(text);
    }
    return names;
}

bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
    const std::vector<std::string>& names, std::string* error)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return Fail(error, "a new key cannot be made: " + TakeOpenSslError());
    const X509Ptr certificate = MakeCertificate(key.get(), names);
    if (!certificate)
        return Fail(error, "a new certificate cannot be made: " + TakeOpenSslError());
    std::string keyPem = PemOf(key.get());
    const std::string certificatePem = PemOf(certificate.get());
    if (keyPem.empty() || certificatePem.empty())
        return Fail(error, "the new certificate cannot be written out: " + TakeOpenSslError());
    const bool keyWritten = ReplaceFile(keyPath, keyPem, 0600, error);
    OPENSSL_cleanse(keyPem.data(), keyPem.size());
    if (!keyWritten)
        return false;
    return ReplaceFile(certificatePath, certificatePem, 0644, error);
}

std::string CertificateFingerprint(const X509* certificate, FingerprintForm form)
{
    unsigned char digest[EVP_MAX_MD_SIZE] {};
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return {};
    const char* digits = form == FingerprintForm::Colons ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (form == FingerprintForm::Colons && i > 0)
            text += ':';
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::unique_ptr<TlsIdentity> TlsIdentity::load(
    const std::string& certificatePath, const std::string& keyPath, std::string* error)
{
    std::unique_ptr<TlsIdentity> identity(new TlsIdentity);
    identity->m_certificatePath = certificatePath;
    identity->m_keyPath = keyPath;

    BioPtr certificateFile = OpenForReading(certificatePath, error);
    if (!certificateFile)
        return nullptr;
    identity->m_certificate.reset(PEM_read_bio_X509(certificateFile.get(), nullptr, NoPassphrase, nullptr));
    if (!identity->m_certificate) {
        ERR_clear_error();
        Fail(error,
            certificatePath
                + (LooksLikePem(certificatePath) ? ": holds no PEM certificate at its start" : ": is not a PEM file"));
        return nullptr;
    }
    identity->m_chain.reset(sk_X509_new_null());
    if (!identity->m_chain) {
        Fail(error, certificatePath + ": " + TakeOpenSslError());
        return nullptr;
    }
    while (X509* link = PEM_read_bio_X509(certificateFile.get(), nullptr, NoPassphrase, nullptr)) {
        if (!sk_X509_push(identity->m_chain.get(), link)) {
            X509_free(link);
            Fail(error, certificatePath + ": " + TakeOpenSslError());
            return nullptr;
        }
    }
    // The end of the file shows as a "no start line" error; anything else
    // is a broken certificate in the chain.
    const unsigned long chainEnd = ERR_peek_last_error();
    if (chainEnd != 0 && ERR_GET_REASON(chainEnd) != PEM_R_NO_START_LINE) {
        Fail(error, certificatePath + ": a certificate of the chain is damaged (" + TakeOpenSslError() + ")");
        return nullptr;
    }
    ERR_clear_error();

    BioPtr keyFile = OpenForReading(keyPath, error);
    if (!keyFile)
        return nullptr;
    identity->m_key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, NoPassphrase, nullptr));
    if (!identity->m_key) {
        ERR_clear_error();
        Fail(error,
            keyPath
                + (LooksLikePem(keyPath) ? ": holds no usable PEM private key (an encrypted key cannot be used)"
                                         : ": is not a PEM file"));
        return nullptr;
    }
    if (X509_check_private_key(identity->m_certificate.get(), identity->m_key.get()) != 1) {
        ERR_clear_error();
        Fail(error, keyPath + ": the key does not match the certificate in " + certificatePath);
        return nullptr;
    }
    const ASN1_TIME* notAfter = X509_get0_notAfter(identity->m_certificate.get());
    if (X509_cmp_current_time(notAfter) <= 0) {
        Fail(error, certificatePath + ": the certificate expired on " + TimeText(notAfter));
        return nullptr;
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(identity->m_certificate.get());
    if (X509_cmp_current_time(notBefore) >= 0) {
        Fail(error, certificatePath + ": the certificate is not valid before " + TimeText(notBefore));
        return nullptr;
    }
    return identity;
}

std::unique_ptr<TlsIdentity> TlsIdentity::forStation(
    const std::string& home, const std::string& certificatePath, const std::string& keyPath, std::string* error)
{
    if (!certificatePath.empty() && !keyPath.empty())
        return load(certificatePath, keyPath, error);
    if (!certificatePath.empty() || !keyPath.empty()) {
        Fail(error,
            certificatePath.empty() ? "a key is set without its certificate (" + keyPath + ")"
                                    : "a certificate is set without its key (" + certificatePath + ")");
        return nullptr;
    }
    const std::string ownCertificate = home + kOwnCertificateName;
    const std::string ownKey = home + kOwnKeyName;
    if (auto identity = load(ownCertificate, ownKey)) {
        identity->m_stationOwn = true;
        return identity;
    }
    if (!MakeSelfSignedCertificate(ownCertificate, ownKey, StationCertificateNames(), error))
        return nullptr;
    auto identity = load(ownCertificate, ownKey, error);
    if (!identity)
        return nullptr;
    identity->m_stationOwn = true;
    identity->m_justMade = true;
    return identity;
}

std::string TlsIdentity::fingerprint(FingerprintForm form) const
{
    return CertificateFingerprint(m_certificate.get(), form);
}

std::vector<std::string> TlsIdentity::subjectAltNames() const
{
    std::vector<std::string> result;
    std::unique_ptr<GENERAL_NAMES, NamesFree> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(m_certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    if (!names)
        return result;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            result.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                static_cast<size_t>(ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
            const int length = ASN1_STRING_length(bytes);
            char text[INET6_ADDRSTRLEN] {};
            if ((length == 4 || length == 16)
                && inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(bytes), text, sizeof text))
                result.emplace_back(text);
        }
    }
    return result;
}

bool TlsIdentity::configureServerContext(SSL_CTX* context, std::string* error) const
{
    if (!context)
        return Fail(error, "no TLS context");
    uint64_t options = SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE;
#ifdef SSL_OP_NO_CLIENT_RENEGOTIATION
    options |= SSL_OP_NO_CLIENT_RENEGOTIATION;
#endif
    SSL_CTX_set_options(context, options);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1
        || SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384") != 1)
        return Fail(error, "the TLS context cannot be set up: " + TakeOpenSslError());
    if (SSL_CTX_use_cert_and_key(context, m_certificate.get(), m_key.get(), m_chain.get(), 1) != 1
        || SSL_CTX_check_private_key(context) != 1)
        return Fail(error, m_certificatePath + ": cannot be used for TLS: " + TakeOpenSslError());
    return true;
}

SslContextPtr TlsIdentity::makeServerContext(std::string* error) const
{
    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        Fail(error, "no TLS context: " + TakeOpenSslError());
        return nullptr;
    }
    if (!configureServerContext(context.get(), error))
        return nullptr;
    return context;
}

}
