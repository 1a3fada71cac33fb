#pragma once

#include "net_test_support.h"
#include "platform/tls_identity.h"

#include <string>

namespace vistrel::test {

// Certificates for servers on loopback: one the test trusts (made for
// 127.0.0.1, so a CA file holding it vouches for it), one it does not, and
// a CA file that is no PEM at all.
class TestCertificates {
public:
    TestCertificates()
    {
        std::string error;
        if (!MakeSelfSignedCertificate(certificate(), key(), { "127.0.0.1", "localhost" }, &error)
            || !MakeSelfSignedCertificate(strangerCertificate(), strangerKey(), { "127.0.0.1" }, &error))
            ADD_FAILURE() << error;
        WriteFile(notPem(), "these are no certificates\n");
    }

    std::string certificate() const { return m_folder.path() + "server.pem"; }
    std::string key() const { return m_folder.path() + "server.key"; }
    std::string strangerCertificate() const { return m_folder.path() + "stranger.pem"; }
    std::string strangerKey() const { return m_folder.path() + "stranger.key"; }
    std::string notPem() const { return m_folder.path() + "noise.pem"; }

private:
    TempHome m_folder;
};

}
