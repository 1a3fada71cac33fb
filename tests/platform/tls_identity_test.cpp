#include "platform/tls_identity.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vistrel {
namespace {

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A certificate whose validity the test chooses, signed by its own key.
void WriteCertificate(const std::string& certificatePath, const std::string& keyPath, long fromSeconds, long toSeconds)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), toSeconds);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    FILE* out = std::fopen(certificatePath.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen(keyPath.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

class TlsIdentityTest : public ::testing::Test {
protected:
    std::string file(const char* name) const { return m_home.path() + name; }
    std::string ownCertificate() const { return file(TlsIdentity::kOwnCertificateName); }
    std::string ownKey() const { return file(TlsIdentity::kOwnKeyName); }
    // A server context with the station's own certificate.
    SslContextPtr ownServer()
    {
        std::string error;
        const auto identity = TlsIdentity::forStation(m_home.path(), "", "", &error);
        EXPECT_NE(identity, nullptr) << error;
        SslContextPtr context = identity ? identity->makeServerContext(&error) : nullptr;
        EXPECT_NE(context, nullptr) << error;
        return context;
    }

    test::TempHome m_home;
};

TEST_F(TlsIdentityTest, TheStationMakesItsOwnCertificateOnceAndReusesIt)
{
    std::string error;
    const auto made = TlsIdentity::forStation(m_home.path(), "", "", &error);
    ASSERT_NE(made, nullptr) << error;
    EXPECT_TRUE(made->isStationOwn());
    EXPECT_TRUE(made->wasJustMade());
    EXPECT_EQ(made->certificatePath(), ownCertificate());

    struct stat status {};
    ASSERT_EQ(::stat(ownKey().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::ifstream(ownKey() + ".new").good()) << "no temporary file is left behind";

    const auto names = made->subjectAltNames();
    for (const char* expected : { "localhost", "127.0.0.1" })
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const auto& name : StationCertificateNames())
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    const X509* certificate = made->certificate();
    time_t inNineYears = std::time(nullptr) + 9L * 365 * 24 * 3600;
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(certificate), &inNineYears), 0) << "valid for years";

    const std::string keyBefore = ReadText(ownKey());
    const auto reused = TlsIdentity::forStation(m_home.path(), "", "", &error);
    ASSERT_NE(reused, nullptr) << error;
    EXPECT_TRUE(reused->isStationOwn());
    EXPECT_FALSE(reused->wasJustMade());
    EXPECT_EQ(reused->fingerprint(), made->fingerprint());
    EXPECT_EQ(ReadText(ownKey()), keyBefore);
}

TEST_F(TlsIdentityTest, OwnFilesThatNoLongerLoadAreMadeAgain)
{
    ASSERT_NE(TlsIdentity::forStation(m_home.path(), "", ""), nullptr);
    WriteText(ownKey(), "damaged");
    std::string error;
    const auto remade = TlsIdentity::forStation(m_home.path(), "", "", &error);
    ASSERT_NE(remade, nullptr) << error;
    EXPECT_TRUE(remade->wasJustMade());
    struct stat status {};
    ASSERT_EQ(::stat(ownKey().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(TlsIdentityTest, FingerprintIsWhatOpensslShows)
{
    const auto identity = TlsIdentity::forStation(m_home.path(), "", "");
    ASSERT_NE(identity, nullptr);
    const std::string shown
        = Shell("openssl x509 -noout -fingerprint -sha256 -in '" + ownCertificate() + "' 2>&1");
    const auto equals = shown.find('=');
    ASSERT_NE(equals, std::string::npos) << shown;
    const std::string expected = shown.substr(equals + 1, shown.find_first_of("\r\n", equals) - equals - 1);
    EXPECT_EQ(identity->fingerprint(), expected);
    EXPECT_EQ(identity->fingerprint(FingerprintForm::Colons).size(), 32u * 3 - 1);

    std::string hex = expected;
    hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(identity->fingerprint(FingerprintForm::Hex), hex);
}

TEST_F(TlsIdentityTest, OwnersCertificateWithItsChainLoads)
{
    // A private CA and a server certificate it signed, the file holding both.
    const std::string made = Shell("cd '" + m_home.path()
        + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
          " -days 30 -subj /CN=ca 2>&1"
          " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=nas 2>&1"
          " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 30 -out server.pem 2>&1"
          " && cat server.pem ca.pem > chain.pem && echo made");
    ASSERT_NE(made.find("made"), std::string::npos) << made;
    std::string error;
    const auto identity = TlsIdentity::forStation(m_home.path(), file("chain.pem"), file("server.key"), &error);
    ASSERT_NE(identity, nullptr) << error;
    EXPECT_FALSE(identity->isStationOwn());
    EXPECT_FALSE(std::ifstream(ownCertificate()).good()) << "no certificate of its own is made";
    EXPECT_NE(identity->makeServerContext(&error), nullptr) << error;
}

TEST_F(TlsIdentityTest, BadFilesAreRefusedNamingTheFileAndWhy)
{
    ASSERT_NE(TlsIdentity::forStation(m_home.path(), "", ""), nullptr);
    WriteCertificate(file("other.pem"), file("other.key"), -3600, 3600);
    WriteCertificate(file("expired.pem"), file("expired.key"), -7200, -3600);
    WriteCertificate(file("future.pem"), file("future.key"), 3600, 7200);
    WriteText(file("noise.pem"), "this is no certificate\n");
    WriteText(file("empty.pem"), "");
    WriteText(file("wrong-kind.pem"), "-----BEGIN SOMETHING-----\nAAAA\n-----END SOMETHING-----\n");
    ASSERT_EQ(Shell("openssl pkey -in '" + ownKey() + "' -aes128 -passout pass:secret -out '" + file("locked.key")
                  + "' 2>&1 && echo ok"),
        "ok\n");
    ::mkdir(file("folder").c_str(), 0700);

    const std::string cert = ownCertificate();
    const std::string key = ownKey();
    struct Case {
        std::string certificate;
        std::string key;
        std::string namedFile;
        std::string reason;
    } cases[] = {
        { file("missing.pem"), key, file("missing.pem"), "does not exist" },
        { cert, file("missing.key"), file("missing.key"), "does not exist" },
        { file("noise.pem"), key, file("noise.pem"), "not a PEM file" },
        { file("empty.pem"), key, file("empty.pem"), "not a PEM file" },
        { file("wrong-kind.pem"), key, file("wrong-kind.pem"), "no PEM certificate" },
        { cert, file("noise.pem"), file("noise.pem"), "not a PEM file" },
        { cert, cert, cert, "no usable PEM private key" },
        { cert, file("locked.key"), file("locked.key"), "encrypted" },
        { cert, file("other.key"), file("other.key"), "does not match the certificate in " + cert },
        { file("expired.pem"), file("expired.key"), file("expired.pem"), "expired on" },
        { file("future.pem"), file("future.key"), file("future.pem"), "not valid before" },
        { file("folder"), key, file("folder"), "not a file" },
        { cert, "", cert, "without its key" },
        { "", key, key, "without its certificate" },
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(TlsIdentity::forStation(m_home.path(), c.certificate, c.key, &error), nullptr) << c.reason;
        EXPECT_NE(error.find(c.namedFile), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue is left clean: " << error;
    }
}

TEST_F(TlsIdentityTest, AnUnreadableFileIsNamed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ASSERT_NE(TlsIdentity::forStation(m_home.path(), "", ""), nullptr);
    ::chmod(ownKey().c_str(), 0);
    std::string error;
    EXPECT_EQ(TlsIdentity::load(ownCertificate(), ownKey(), &error), nullptr);
    EXPECT_NE(error.find(ownKey() + ": cannot be read"), std::string::npos) << error;
}

// One handshake over a socket pair: the station's server context on one
// side, a client the case sets up on the other.
struct Handshake {
    bool accepted { false };
    std::string version;
    std::string cipher;
};

Handshake Shake(SSL_CTX* server, SSL_CTX* client, const char* hostName = nullptr)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        return {};
    SSL* serverSide = SSL_new(server);
    SSL_set_fd(serverSide, sockets[0]);
    std::thread serverThread([&] {
        SSL_accept(serverSide);
        // Let a refused client read the alert before the socket closes.
        ::shutdown(sockets[0], SHUT_WR);
    });
    SSL* clientSide = SSL_new(client);
    SSL_set_fd(clientSide, sockets[1]);
    if (hostName) {
        SSL_set_tlsext_host_name(clientSide, hostName);
        SSL_set1_host(clientSide, hostName);
    }
    Handshake result;
    result.accepted = SSL_connect(clientSide) == 1;
    if (result.accepted) {
        result.version = SSL_get_version(clientSide);
        result.cipher = SSL_get_cipher_name(clientSide);
    }
    serverThread.join();
    ERR_clear_error();
    SSL_free(clientSide);
    SSL_free(serverSide);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return result;
}

TEST_F(TlsIdentityTest, ServerSpeaksOnlyTls12AndLaterWithModernCiphers)
{
    const SslContextPtr server = ownServer();
    ASSERT_NE(server, nullptr);

    struct Case {
        const char* name;
        int version;      // the only version the client offers
        const char* tls12Ciphers; // null: the library's defaults
        bool accepted;
        const char* expectedVersion;
    } cases[] = {
        { "TLS 1.3", TLS1_3_VERSION, nullptr, true, "TLSv1.3" },
        { "TLS 1.2", TLS1_2_VERSION, nullptr, true, "TLSv1.2" },
        { "TLS 1.2 ChaCha20", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true, "TLSv1.2" },
        { "TLS 1.2 with CBC only", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA", false, "" },
        { "TLS 1.2 with no forward secrecy", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", false, "" },
        { "TLS 1.1", TLS1_1_VERSION, "ALL:@SECLEVEL=0", false, "" },
        { "TLS 1.0", TLS1_VERSION, "ALL:@SECLEVEL=0", false, "" },
    };
    for (const auto& c : cases) {
        SslContextPtr client(SSL_CTX_new(TLS_client_method()));
        ASSERT_NE(client, nullptr);
        if (c.version < TLS1_2_VERSION)
            SSL_CTX_set_security_level(client.get(), 0);
        ASSERT_EQ(SSL_CTX_set_min_proto_version(client.get(), c.version), 1) << c.name;
        ASSERT_EQ(SSL_CTX_set_max_proto_version(client.get(), c.version), 1) << c.name;
        if (c.tls12Ciphers) {
            ASSERT_EQ(SSL_CTX_set_cipher_list(client.get(), c.tls12Ciphers), 1) << c.name;
        }
        const Handshake result = Shake(server.get(), client.get());
        EXPECT_EQ(result.accepted, c.accepted) << c.name;
        if (!c.accepted)
            continue;
        EXPECT_EQ(result.version, c.expectedVersion) << c.name;
        const bool modern = result.cipher.rfind("TLS_", 0) == 0
            || (result.cipher.rfind("ECDHE-", 0) == 0
                && (result.cipher.find("GCM") != std::string::npos
                    || result.cipher.find("CHACHA20") != std::string::npos));
        EXPECT_TRUE(modern) << c.name << ": " << result.cipher;
    }
}

TEST_F(TlsIdentityTest, ClientsTrustingTheOwnCertificateVerifyItsNames)
{
    const SslContextPtr server = ownServer();
    ASSERT_NE(server, nullptr);

    const struct {
        const char* host;
        bool accepted;
    } cases[] = {
        { "localhost", true },
        { "127.0.0.1", true },
        { "elsewhere.example", false },
    };
    for (const auto& c : cases) {
        SslContextPtr client(SSL_CTX_new(TLS_client_method()));
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(SSL_CTX_load_verify_locations(client.get(), ownCertificate().c_str(), nullptr), 1);
        SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
        EXPECT_EQ(Shake(server.get(), client.get(), c.host).accepted, c.accepted) << c.host;
    }
}

}
}
