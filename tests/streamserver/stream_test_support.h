#pragma once

#include "base/bitmap.h"
#include "base/text_helpers.h"
#include "streamserver/stream_actions.h"
#include "streamserver/stream_cameras.h"
#include "streamserver/stream_client.h"
#include "streamserver/tcp_server.h"
#include "support/temp_home.h"
#include "tls_test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace vistrel::test {

using namespace std::chrono_literals;

// Lets queued main-thread calls of the server run while a test waits.
inline void PumpEvents() { QCoreApplication::processEvents(); }

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// time-out. Events are processed between tests, since the condition may depend on a queued call.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        PumpEvents();
        std::this_thread::yield();
    }
    return true;
}

// Cameras of a station with four slots: 1 compresses MP43, 2 is stopped,
// 3 does not exist, 4 fails when asked.
class FakeCameras : public StreamCameras {
public:
    int slotCount() const override { return 4; }
    StreamCameraState outputFormat(int cameraNumber, BitmapInfoHeader& format) const override
    {
        // The format is filled in for camera 1 alone; in the other cases the caller's header stays
        // as it was.
        switch (cameraNumber) {
        case 1:
            format = compressingFormat();
            return StreamCameraState::Compressing;
        case 2:
            return StreamCameraState::Idle;
        case 4:
            throw std::runtime_error("camera busy");
        default:
            return StreamCameraState::Missing;
        }
    }
    static BitmapInfoHeader compressingFormat()
    {
        BitmapInfoHeader format;
        format.width = 320;
        format.height = 240;
        format.compression = static_cast<uint32_t>(FourCCToInt("MP43").value_or(0));
        format.sizeImage = 320 * 240 * 3;
        return format;
    }
};

// A running server on an ephemeral port with the station's actions, the
// account "admin"/"Secret1" and a short read time-out.
class StreamServerTest : public ::testing::Test {
protected:
    static constexpr auto kReceiveTimeout = 5s;

    void SetUp() override
    {
        if (m_withTls) {
            m_certificate = TestCertificate::make(m_tlsHome.path());
            auto context = ServerContext(m_certificate);
            ASSERT_NE(context, nullptr) << "the openssl command made no certificate";
            ASSERT_EQ(m_certificate.fingerprint.size(), 64u);
            m_server.setTlsContext(context);
            m_server.setTlsPort(0);
        }
        m_actions = std::make_unique<StreamActions>(m_server, &m_cameras, [this](std::string& user, std::string& pass) {
            user = m_userName;
            pass = m_password;
            return m_credentialStatus;
        });
        m_actions->attach();
        m_server.setPort(0);
        m_server.setReadTimeout(m_readTimeout);
        ASSERT_EQ(m_server.SetActive(true), 0);
        ASSERT_NE(m_server.listeningPort(), 0);
        if (m_withTls) {
            ASSERT_NE(m_server.tlsListeningPort(), 0);
        }
    }

    // To the TLS port, trusting only the certificate with this fingerprint.
    std::unique_ptr<StreamClient> connectTls(const std::string& fingerprint, std::string* error = nullptr,
        StreamClient::Failure* failure = nullptr)
    {
        StreamClient::TlsOptions options;
        options.fingerprint = fingerprint;
        return StreamClient::connectTo("127.0.0.1", m_server.tlsListeningPort(), error, {}, &options, failure);
    }

    void TearDown() override { m_server.SetActive(false); }

    // Connected and past the welcome message.
    std::unique_ptr<StreamClient> connect(const std::string& from = "127.0.0.1", bool expectWelcome = true)
    {
        std::string error;
        auto client = StreamClient::connectTo("127.0.0.1", m_server.listeningPort(), &error, from);
        // ASSERT cannot be used in a function that returns a value, so failure is recorded and
        // null is handed to the caller to check.
        EXPECT_NE(client, nullptr) << error;
        if (client && expectWelcome) {
            StreamClient::Received welcome;
            EXPECT_EQ(client->receive(welcome, kReceiveTimeout, PumpEvents), StreamClient::ReadResult::Ok);
            EXPECT_EQ(welcome.header.Command, tcp_command::kWelcome);
        }
        return client;
    }

    // A refused login is recorded as a test failure, but the client is still returned; null means
    // that no connection was made.
    std::unique_ptr<StreamClient> loggedIn(const std::string& from = "127.0.0.1")
    {
        auto client = connect(from);
        if (!client)
            return client;
        client->login("admin", "Secret1");
        StreamClient::Received reply;
        EXPECT_EQ(receive(*client, reply), StreamClient::ReadResult::Ok);
        EXPECT_EQ(reply.header.Command, tcp_command::kLoginAccepted);
        return client;
    }

    StreamClient::ReadResult receive(StreamClient& client, StreamClient::Received& out)
    {
        return client.receive(out, kReceiveTimeout, PumpEvents);
    }

    // After this returns, every message the server sent before has arrived:
    // a format request for the compressing camera is answered in order.
    void expectNextIsFormatReply(StreamClient& client)
    {
        StreamClient::Received reply;
        ASSERT_EQ(receive(client, reply), StreamClient::ReadResult::Ok);
        EXPECT_EQ(reply.header.Command, tcp_command::kFormatReply);
    }

    TTCPServer m_server;
    FakeCameras m_cameras;
    std::unique_ptr<StreamActions> m_actions;
    std::string m_userName { "admin" };
    std::string m_password { "Secret1" };
    int m_credentialStatus { 0 };
    std::chrono::milliseconds m_readTimeout { 15000 };
    // Set before SetUp: the server gets a TLS port with a certificate made for the test.
    bool m_withTls { false };
    TempHome m_tlsHome;
    TestCertificate m_certificate;
};

}
