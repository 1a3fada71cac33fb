#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vistrel::test {

// A self-signed certificate made by the openssl command for the test, its
// key, and its SHA-256 fingerprint as hex.
struct TestCertificate {
    std::string certificatePath;
    std::string keyPath;
    std::string fingerprint;

    static TestCertificate make(const std::string& folder)
    {
        TestCertificate made { folder + "cert.pem", folder + "key.pem", {} };
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                    " -days 2 -subj /CN=vistrel-test -addext subjectAltName=IP:127.0.0.1"
                                    " -keyout '"
            + made.keyPath + "' -out '" + made.certificatePath + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            return made;
        FILE* file = std::fopen(made.certificatePath.c_str(), "r");
        if (!file)
            return made;
        X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        unsigned char digest[EVP_MAX_MD_SIZE] = {};
        unsigned int length = 0;
        if (certificate && X509_digest(certificate, EVP_sha256(), digest, &length)) {
            char hex[3] = {};
            for (unsigned int i = 0; i < length; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", digest[i]);
                made.fingerprint += hex;
            }
        }
        X509_free(certificate);
        return made;
    }
};

// A server context over the certificate, TLS 1.2 or later.
inline std::shared_ptr<SSL_CTX> ServerContext(const TestCertificate& certificate)
{
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!context || !SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION)
        || SSL_CTX_use_certificate_chain_file(context.get(), certificate.certificatePath.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context.get(), certificate.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        return nullptr;
    return context;
}

}
