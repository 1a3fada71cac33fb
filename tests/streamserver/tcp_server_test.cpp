#include "stream_test_support.h"

#include "base/log.h"
#include "support/temp_home.h"

#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <numeric>

namespace vistrel::test {
namespace {

using Result = StreamClient::ReadResult;

// Bytes count up from the seed and wrap after 255, so shifted, cut or swapped payloads do not
// compare equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// A raw client from address (host order) that logs in as the fixture's
// owner, asks for one frame of camera and then reads nothing, with a receive
// window so small that a large frame cannot leave the server.
UniqueFd LoggedInSilentClient(int port, uint32_t from, int camera)
{
    UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
    int small = 4096;
    // Set before connecting, because the receive window is settled when the connection is made.
    setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(from);
    // The port is still zero here, so the system picks one and only the source address is fixed.
    if (bind(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    // The same structure now describes the server's end.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    // User name and password travel as one string with no separator, 12 bytes here.
    const std::string credentials = "adminSecret1";
    TTCPMessage login;
    login.Command = tcp_command::kLogin;
    login.DataSize = static_cast<uint32_t>(credentials.size());
    TTCPMessage next;
    next.Command = tcp_command::kNextImage;
    next.Camera = camera;
    std::vector<uint8_t> requests;
    const auto loginBytes = login.toBytes();
    requests.insert(requests.end(), loginBytes.begin(), loginBytes.end());
    requests.insert(requests.end(), credentials.begin(), credentials.end());
    const auto nextBytes = next.toBytes();
    requests.insert(requests.end(), nextBytes.begin(), nextBytes.end());
    // Login and image request leave in a single send without waiting for the welcome or the login
    // reply. The server takes them in order, so the request finds the login done.
    if (send(client.get(), requests.data(), requests.size(), 0) != static_cast<ssize_t>(requests.size()))
        return {};
    // The caller owns the socket and has to keep it: closing it would end the connection. An empty
    // descriptor reports that a step failed.
    return client;
}

TEST_F(StreamServerTest, WelcomesAClientWithBothAddressesOfTheConnection)
{
    // Passing false leaves the welcome unread so that its fields can be checked here.
    auto client = connect("127.0.0.1", false);
    ASSERT_NE(client, nullptr);
    StreamClient::Received welcome;
    ASSERT_EQ(receive(*client, welcome), Result::Ok);
    EXPECT_EQ(welcome.header.Command, tcp_command::kWelcome);
    EXPECT_EQ(welcome.header.Camera, 0);
    EXPECT_EQ(welcome.header.DataSize, 0u);
    EXPECT_EQ(welcome.header.ServerIP, "127.0.0.1");
    EXPECT_EQ(welcome.header.ClientIP, "127.0.0.1");
    // A slot is taken by the login, not by the connection.
    EXPECT_EQ(m_server.UserCount(), 0);
    client->login("admin", "Secret1");
    ASSERT_EQ(receive(*client, welcome), Result::Ok);
    EXPECT_TRUE(WaitUntil([&] { return m_server.UserCount() == 1; }));
}

struct LoginCase {
    const char* name;
    // The name and password joined, exactly as they go over the wire.
    std::string payload;
    int credentialStatus;
    int32_t expectedReply;
};

// Without a printer the test listing dumps the case's raw bytes: padding that
// was never written and the payload's heap pointer.
void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class StreamLoginTest : public StreamServerTest, public ::testing::WithParamInterface<LoginCase> { };

TEST_P(StreamLoginTest, AnswersTheLoginAndOnlyAnAcceptedOneOpensTheCameras)
{
    const LoginCase& c = GetParam();
    // Takes effect although the server is already running, because the fixture's callback reads it
    // at the login.
    m_credentialStatus = c.credentialStatus;
    auto client = connect();
    ASSERT_NE(client, nullptr);

    TTCPMessage login;
    login.Command = tcp_command::kLogin;
    // The values 5 and 77 mean nothing to the login; the reply must carry them back.
    login.Camera = 5;
    login.Value1 = 77;
    login.DataSize = static_cast<uint32_t>(c.payload.size());
    ASSERT_TRUE(client->send(login,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size())));
    StreamClient::Received reply;
    ASSERT_EQ(receive(*client, reply), Result::Ok);
    EXPECT_EQ(reply.header.Command, c.expectedReply);
    EXPECT_EQ(reply.header.Camera, 5);
    EXPECT_EQ(reply.header.Value1, 77);
    EXPECT_EQ(reply.header.DataSize, 0u);

    // The connection stays open either way; only an accepted login lets
    // the format request through.
    ASSERT_TRUE(client->send(tcp_command::kFormatRequest, 1));
    ASSERT_EQ(receive(*client, reply), Result::Ok);
    EXPECT_EQ(reply.header.Command,
        c.expectedReply == tcp_command::kLoginAccepted ? tcp_command::kFormatReply : tcp_command::kFailed);
}

INSTANTIATE_TEST_SUITE_P(Logins, StreamLoginTest,
    ::testing::Values(LoginCase { "Accepted", "adminSecret1", 0, tcp_command::kLoginAccepted },
        LoginCase { "WrongPassword", "adminSecret2", 0, tcp_command::kLoginRefused },
        LoginCase { "UserNameCase", "AdminSecret1", 0, tcp_command::kLoginRefused },
        LoginCase { "PasswordMissingItsLastByte", "adminSecret", 0, tcp_command::kLoginRefused },
        LoginCase { "EmptyPayload", "", 0, tcp_command::kLoginRefused },
        // Read to its end and dropped before login, never held.
        LoginCase { "LongerThanAnyAccount", "adminSecret1" + std::string(5000, 'x'), 0, tcp_command::kLoginRefused },
        LoginCase { "NoAccountStored", "adminSecret1", -2, tcp_command::kFailed }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamServerTest, RequestsBeforeLoginAreAnsweredWithFailureAndChangeNothing)
{
    auto client = connect();
    ASSERT_NE(client, nullptr);
    // All three commands go over one connection, which also shows that a rejected request does not
    // close it.
    for (int32_t command : { tcp_command::kFormatRequest, tcp_command::kNextImage, tcp_command::kCancelImage }) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(client->send(command, 3));
        StreamClient::Received reply;
        ASSERT_EQ(receive(*client, reply), Result::Ok);
        EXPECT_EQ(reply.header.Command, tcp_command::kFailed);
        EXPECT_EQ(reply.header.Camera, 3);
        EXPECT_EQ(reply.header.DataSize, 0u);
    }
    // Without an address the question covers all clients.
    EXPECT_FALSE(m_server.IsWanted(std::nullopt, 3));
}

TEST_F(StreamServerTest, DeliversTheAskedFrameWithItsHeaderAndMotionOnce)
{
    auto client = loggedIn();
    ASSERT_NE(client, nullptr);
    EXPECT_FALSE(m_server.hasClient(3));
    // Camera 3 is missing in FakeCameras, yet its frames are delivered: sending a frame depends on
    // the wish, not on the camera state.
    ASSERT_TRUE(client->send(tcp_command::kNextImage, 3));
    ASSERT_TRUE(client->send(tcp_command::kNextImage, 3));
    // The request is handled on another thread, so the frame may be handed over only once the wish
    // is visible; earlier it would find no taker.
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(3); }));
    EXPECT_FALSE(m_server.hasClient(2));

    const BitmapInfoHeader format = FakeCameras::compressingFormat();
    const auto first = Pattern(5000, 1);
    m_server.sendFrame(3, first.data(), static_cast<uint32_t>(first.size()), format, true);
    EXPECT_FALSE(m_server.hasClient(3)) << "the wish is used up by the frame";
    // Not asked for again: this one must not be sent.
    const auto unasked = Pattern(10, 99);
    m_server.sendFrame(3, unasked.data(), static_cast<uint32_t>(unasked.size()), format, false);

    StreamClient::Received image;
    ASSERT_EQ(receive(*client, image), Result::Ok);
    EXPECT_EQ(image.header.Command, tcp_command::kImage);
    EXPECT_EQ(image.header.Camera, 3);
    // Value1 carries the motion flag passed to sendFrame, 1 here and 0 for the later frame.
    EXPECT_EQ(image.header.Value1, 1);
    EXPECT_EQ(image.header.Value2, 0);
    EXPECT_EQ(image.header.DataSize, first.size());
    EXPECT_EQ(image.header.ServerIP, "127.0.0.1");
    EXPECT_EQ(image.header.ClientIP, "127.0.0.1");
    EXPECT_EQ(image.payload, first);
    EXPECT_EQ(image.format, format.toBytes());

    // A new request opens the camera again. Had the unasked frame been sent, it would arrive here
    // in place of the second one.
    ASSERT_TRUE(client->send(tcp_command::kNextImage, 3));
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(3); }));
    const auto second = Pattern(700, 7);
    m_server.sendFrame(3, second.data(), static_cast<uint32_t>(second.size()), format, false);
    ASSERT_EQ(receive(*client, image), Result::Ok);
    EXPECT_EQ(image.header.Command, tcp_command::kImage);
    EXPECT_EQ(image.header.Value1, 0);
    EXPECT_EQ(image.payload, second) << "two requests before a frame give one image, the unasked one none";
}

TEST_F(StreamServerTest, CancelAndCamerasOutsideTheRangeLeaveNoWish)
{
    auto client = loggedIn();
    ASSERT_NE(client, nullptr);
    // Valid cameras run from 1 to 16, so these lie just outside at both ends and below zero.
    for (int32_t camera : { 0, 17, -1 })
        ASSERT_TRUE(client->send(tcp_command::kNextImage, camera));
    ASSERT_TRUE(client->send(tcp_command::kNextImage, 16));
    // The bad requests went first on the same connection, so once the wish for 16 shows they have
    // been dealt with too.
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(16); }));
    ASSERT_TRUE(client->send(tcp_command::kCancelImage, 16));
    ASSERT_TRUE(WaitUntil([&] { return !m_server.hasClient(16); }));
    for (int camera = 0; camera <= 17; ++camera)
        EXPECT_FALSE(m_server.hasClient(camera)) << camera;

    const uint8_t data[4] = { 1, 2, 3, 4 };
    // A camera out of range is an error, while a valid one that nobody asked for counts as
    // success.
    EXPECT_EQ(m_server.WyswObr(std::nullopt, tcp_command::kImage, 4, data, {}, 0, 0, 17), -1);
    EXPECT_EQ(m_server.WyswObr(std::nullopt, tcp_command::kImage, 4, data, {}, 0, 0, 16), 0);
}

struct FormatCase {
    const char* name;
    int32_t camera;
    int32_t expectedReply; // 0: no reply
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class StreamFormatTest : public StreamServerTest, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(StreamFormatTest, AnswersTheFormatRequestByTheCameraState)
{
    // The reply is told from the probe behind it by its camera number and by Value2, which the
    // probe leaves alone.
    const FormatCase& c = GetParam();
    auto client = loggedIn();
    ASSERT_NE(client, nullptr);
    TTCPMessage request;
    request.Command = tcp_command::kFormatRequest;
    request.Camera = c.camera;
    request.Value2 = 12;
    ASSERT_TRUE(client->send(request));
    // A request for the compressing camera behind it shows whether the
    // first one was answered.
    ASSERT_TRUE(client->send(tcp_command::kFormatRequest, 1));

    StreamClient::Received reply;
    ASSERT_EQ(receive(*client, reply), Result::Ok);
    // A stopped camera gets silence, so the first message to arrive is already the answer to the
    // probe for camera 1.
    if (c.expectedReply == 0) {
        EXPECT_EQ(reply.header.Command, tcp_command::kFormatReply);
        EXPECT_EQ(reply.header.Camera, 1);
        return;
    }
    EXPECT_EQ(reply.header.Command, c.expectedReply);
    EXPECT_EQ(reply.header.Camera, c.camera);
    EXPECT_EQ(reply.header.Value2, 12);
    if (c.expectedReply == tcp_command::kFormatReply) {
        // The size has to be right before fromBytes reads that many bytes from the payload.
        ASSERT_EQ(reply.header.DataSize, BitmapInfoHeader::kSize);
        const BitmapInfoHeader format = BitmapInfoHeader::fromBytes(reply.payload.data());
        EXPECT_EQ(format.compression, FakeCameras::compressingFormat().compression);
        EXPECT_EQ(format.width, 320);
    } else {
        EXPECT_EQ(reply.header.DataSize, 0u);
    }
    // Takes the probe's reply, which shows that the first request was answered once and the
    // connection still works.
    expectNextIsFormatReply(*client);
}

// Camera 4 throws when asked, and the client still gets a failure reply instead of losing its
// connection. Camera 5 lies beyond the four slots of FakeCameras.
INSTANTIATE_TEST_SUITE_P(Cameras, StreamFormatTest,
    ::testing::Values(FormatCase { "Compressing", 1, tcp_command::kFormatReply }, FormatCase { "Stopped", 2, 0 },
        FormatCase { "Missing", 3, tcp_command::kFailed }, FormatCase { "Failing", 4, tcp_command::kFailed },
        FormatCase { "BeyondTheSlots", 5, tcp_command::kFailed }, FormatCase { "Zero", 0, tcp_command::kFailed }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamServerTest, AClientBeyondTheLoggedInLimitIsToldItAndDisconnected)
{
    auto first = loggedIn("127.0.0.1");
    auto second = loggedIn("127.0.0.2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_server.UserCount() == 2; }));
    // The connect helper would expect a welcome, and here the first message is the refusal.
    auto third = StreamClient::connectTo("127.0.0.1", m_server.listeningPort(), nullptr, "127.0.0.1");
    ASSERT_NE(third, nullptr);

    StreamClient::Received refusal;
    ASSERT_EQ(third->receive(refusal, kReceiveTimeout, PumpEvents), Result::Ok);
    EXPECT_EQ(refusal.header.Command, tcp_command::kFailed);
    EXPECT_EQ(refusal.header.Camera, 1);
    EXPECT_EQ(refusal.header.Value1, 2);
    // The refusal is delivered before the connection is closed, so the client learns why.
    EXPECT_EQ(third->receive(refusal, kReceiveTimeout, PumpEvents), Result::Closed);

    // The refusal went to the new connection only; both users stay.
    ASSERT_TRUE(first->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*first);
    ASSERT_TRUE(second->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*second);
    EXPECT_EQ(m_server.UserCount(), 2);
}

TEST_F(StreamServerTest, ConnectionsThatNeverLogInTakeNoSlot)
{
    // Two silent connections used to fill both slots for good.
    auto silent1 = connect("127.0.0.7");
    auto silent2 = connect("127.0.0.7");
    ASSERT_NE(silent1, nullptr);
    ASSERT_NE(silent2, nullptr);
    // Logging in still works while both silent connections are open, as both pointers are held to
    // the end of the test.
    EXPECT_NE(loggedIn("127.0.0.1"), nullptr);
}

TEST_F(StreamServerTest, LoginThatWinsARaceForTheLastSlotIsToldTheServerIsFull)
{
    auto first = loggedIn("127.0.0.1");
    // One slot is still free at this point, so this client gets its welcome. The next login takes
    // that slot.
    auto waiting = connect("127.0.0.2");
    ASSERT_NE(waiting, nullptr);
    auto second = loggedIn("127.0.0.3");
    ASSERT_NE(second, nullptr);
    waiting->login("admin", "Secret1");
    StreamClient::Received reply;
    ASSERT_EQ(receive(*waiting, reply), Result::Ok);
    // The password is right, so the answer is a failure and not a refused login. Value1 is 2, as
    // in the refusal given at connect time.
    EXPECT_EQ(reply.header.Command, tcp_command::kFailed);
    EXPECT_EQ(reply.header.Value1, 2);
    EXPECT_EQ(receive(*waiting, reply), Result::Closed);
    EXPECT_EQ(m_server.UserCount(), 2);
}

TEST_F(StreamServerTest, RepliesAndFramesGoOnlyToTheConnectionThatAsked)
{
    // Both clients share one address, so a server that delivered by address would send the owner's
    // messages to the stranger as well.
    auto owner = loggedIn("127.0.0.5");
    ASSERT_NE(owner, nullptr);
    // Another user of the same machine, or behind the same NAT, without a password.
    auto stranger = connect("127.0.0.5");
    ASSERT_NE(stranger, nullptr);

    ASSERT_TRUE(owner->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*owner);
    ASSERT_TRUE(owner->send(tcp_command::kNextImage, 2));
    ASSERT_TRUE(WaitUntil([&] { return m_server.IsWanted(std::string("127.0.0.5"), 2); }));
    // Asking without a login changes nothing for the stranger.
    ASSERT_TRUE(stranger->send(tcp_command::kNextImage, 3));
    StreamClient::Received message;
    // Reading the failure reply empties the stranger's stream, so anything that arrives later
    // would be a message meant for the owner.
    ASSERT_EQ(receive(*stranger, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kFailed);
    EXPECT_FALSE(m_server.IsWanted(std::nullopt, 3));

    const auto data = Pattern(300, 3);
    m_server.sendFrame(2, data.data(), static_cast<uint32_t>(data.size()), {}, false);
    ASSERT_EQ(receive(*owner, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kImage);
    EXPECT_EQ(message.payload, data);
    EXPECT_EQ(message.header.ClientIP, "127.0.0.5");
    // Neither the owner's login reply, its format reply nor its frame.
    EXPECT_EQ(stranger->receive(message, 300ms, PumpEvents), Result::TimedOut);
}

TEST_F(StreamServerTest, ASlowClientHoldsUpNeitherTheCaptureThreadNorOtherClients)
{
    // The slow client reads nothing and offers a tiny window, so the server
    // cannot hand it a large frame.
    const UniqueFd slowSocket = LoggedInSilentClient(m_server.listeningPort(), 0x7F000009, 1); // 127.0.0.9
    ASSERT_TRUE(slowSocket.valid());
    // The frame must not be handed over before the wish is registered, or there would be nothing
    // to get stuck on.
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(1); }));

    // Far more than every socket buffer between the two ends: the slow
    // connection's thread stays stuck writing it, the capture thread not.
    const auto huge = Pattern(32 * 1024 * 1024, 0);
    // The test plays the capture thread here. A sendFrame that wrote to the socket itself would
    // block at this call.
    m_server.sendFrame(1, huge.data(), static_cast<uint32_t>(huge.size()), {}, false);

    auto fast = loggedIn();
    ASSERT_NE(fast, nullptr);
    // The seed changes with the round, so a repeated or delayed frame would not match.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(fast->send(tcp_command::kNextImage, 2));
        ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(2); }));
        const auto data = Pattern(1000, static_cast<uint8_t>(round));
        m_server.sendFrame(2, data.data(), static_cast<uint32_t>(data.size()), {}, false);
        StreamClient::Received image;
        ASSERT_EQ(receive(*fast, image), Result::Ok);
        EXPECT_EQ(image.payload, data);
    }
    // Shutting down with a connection stuck in a write still ends at once.
    EXPECT_EQ(m_server.SetActive(false), 0);
    // The stuck client held a slot too, so zero shows that its connection was given up.
    EXPECT_EQ(m_server.UserCount(), 0);
}

TEST_F(StreamServerTest, DeactivationClosesEveryConnectionAndTheServerStartsAgain)
{
    // The fixture stops the server again after this body has returned, so
    // the handler owns what it counts instead of pointing into this frame.
    struct Seen {
        std::atomic<int> changes { 0 };
        std::atomic<bool> offMainThread { false };
    };
    auto seen = std::make_shared<Seen>();
    auto& changes = seen->changes;
    auto& offMainThread = seen->offMainThread;
    // The server is stopped first so that the handler is in place before anyone connects.
    m_server.SetActive(false);
    m_server.setOnUsersChange([seen] {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            seen->offMainThread = true;
        ++seen->changes;
    });
    ASSERT_EQ(m_server.SetActive(true), 0);
    // Kept now because listeningPort falls back to 0 once the server is inactive.
    const int port = m_server.listeningPort();

    auto first = loggedIn();
    auto second = loggedIn("127.0.0.2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->send(tcp_command::kNextImage, 1));
    // Two logins give at least two notifications. They arrive through the event loop, which
    // WaitUntil keeps running.
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(1) && changes.load() >= 2; }));

    EXPECT_EQ(m_server.SetActive(false), 0);
    EXPECT_FALSE(m_server.Active());
    EXPECT_EQ(m_server.UserCount(), 0);
    EXPECT_FALSE(m_server.hasClient(1));
    EXPECT_EQ(m_server.listeningPort(), 0);
    StreamClient::Received message;
    // No events are processed while waiting here: the connections must already be closed when
    // SetActive returns.
    EXPECT_EQ(first->receive(message, kReceiveTimeout), Result::Closed);
    EXPECT_EQ(second->receive(message, kReceiveTimeout), Result::Closed);
    EXPECT_GE(changes.load(), 3) << "the owner learns the count went back to zero";
    EXPECT_FALSE(offMainThread.load());

    // Asking for the same fixed port shows that the shutdown released it.
    m_server.setPort(port);
    ASSERT_EQ(m_server.SetActive(true), 0);
    EXPECT_EQ(m_server.listeningPort(), port);
    EXPECT_NE(loggedIn(), nullptr);
}

// The fixture's server holds the port, so the second one must report -1 and stay off instead of
// appearing to run.
TEST_F(StreamServerTest, APortInUseLeavesTheServerInactive)
{
    TTCPServer other;
    other.setPort(m_server.listeningPort());
    EXPECT_EQ(other.SetActive(true), -1);
    EXPECT_FALSE(other.Active());
}

TEST_F(StreamServerTest, UnknownCommandsAreReadWithTheirPayloadAndIgnored)
{
    auto client = loggedIn();
    ASSERT_NE(client, nullptr);
    const auto junk = Pattern(100, 5);
    // The 100 bytes have to be consumed even though the command is unknown; otherwise they would
    // be taken for the next header.
    ASSERT_TRUE(client->send(42, 1, junk));
    ASSERT_TRUE(client->send(0, 1));
    ASSERT_TRUE(client->send(9, 1, junk));
    // Only the lowest byte counts: 0x105 is a format request.
    ASSERT_TRUE(client->send(0x105, 1));
    // The ignored commands produce no reply at all, not even a failure, so the format reply comes
    // first.
    expectNextIsFormatReply(*client);
}

TEST_F(StreamServerTest, AnOversizedPayloadEndsOnlyThatConnection)
{
    auto bad = loggedIn();
    auto good = loggedIn("127.0.0.2");
    ASSERT_NE(bad, nullptr);
    ASSERT_NE(good, nullptr);
    TTCPMessage hostile;
    hostile.Command = 42;
    hostile.DataSize = 0xFFFFFFF0u;
    // Only the header is sent. The server has to end the connection on the announced size, without
    // waiting for almost 4 GB or reserving room for it.
    ASSERT_TRUE(bad->send(hostile));
    StreamClient::Received message;
    EXPECT_EQ(bad->receive(message, kReceiveTimeout, PumpEvents), Result::Closed);
    // The other client's connection has its own state and must not notice.
    ASSERT_TRUE(good->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*good);
}

class StreamSplitMessageTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which passes the value to the server.
        m_readTimeout = 20ms;
        StreamServerTest::SetUp();
    }
};

TEST_F(StreamSplitMessageTest, AMessageSplitAcrossReadTimeOutsIsProcessedOnceWhole)
{
    auto client = connect();
    ASSERT_NE(client, nullptr);
    const std::string credentials = "adminSecret1";
    TTCPMessage login;
    login.Command = tcp_command::kLogin;
    login.DataSize = static_cast<uint32_t>(credentials.size());
    std::vector<uint8_t> bytes;
    const auto header = login.toBytes();
    bytes.assign(header.begin(), header.end());
    bytes.insert(bytes.end(), credentials.begin(), credentials.end());

    // Cut inside the header, then inside the payload; each pause outlasts
    // several read time-outs, which must neither drop nor shift the bytes.
    const size_t cuts[] = { 0, 30, 70, bytes.size() };
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(client->sendRaw(std::span(bytes).subspan(cuts[i], cuts[i + 1] - cuts[i])));
        // Pauses follow the first and second pieces only; 100 ms is about five time-outs of 20 ms.
        if (i + 2 < std::size(cuts))
            std::this_thread::sleep_for(100ms); // time passing is the point here
    }
    StreamClient::Received reply;
    ASSERT_EQ(receive(*client, reply), Result::Ok);
    EXPECT_EQ(reply.header.Command, tcp_command::kLoginAccepted);
    ASSERT_TRUE(client->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*client);
    // One user shows that the message was taken once.
    EXPECT_EQ(m_server.UserCount(), 1);
}

// The deadlines as shipped are seconds: a client that takes its time to
// log in and between its requests keeps its connection.
TEST_F(StreamServerTest, AClientSlowWithinTheDefaultDeadlinesIsServed)
{
    auto client = connect();
    ASSERT_NE(client, nullptr);
    std::this_thread::sleep_for(1500ms); // time passing is the point here
    client->login("admin", "Secret1");
    StreamClient::Received reply;
    ASSERT_EQ(receive(*client, reply), Result::Ok);
    EXPECT_EQ(reply.header.Command, tcp_command::kLoginAccepted);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(client->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*client);
}

class StreamLoginDeadlineTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        // Short enough to be waited out, yet long enough for a loopback login to finish in time.
        m_server.setLoginDeadline(300ms);
        StreamServerTest::SetUp();
    }
};

TEST_F(StreamLoginDeadlineTest, AConnectionThatDoesNotLogInInTimeIsClosedAndALoggedInOneStays)
{
    auto silent = connect("127.0.0.7");
    auto owner = loggedIn("127.0.0.1");
    ASSERT_NE(silent, nullptr);
    ASSERT_NE(owner, nullptr);
    StreamClient::Received message;
    // Closed, not TimedOut: the server ends the connection long before the 5 s that receive would
    // wait.
    EXPECT_EQ(receive(*silent, message), Result::Closed);
    // Well past the deadline, the owner's connection still answers.
    std::this_thread::sleep_for(400ms); // time passing is the point here
    ASSERT_TRUE(owner->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*owner);
}

class StreamWriteDeadlineTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        // Applies to a write that makes no progress, which takes a client that has stopped
        // reading.
        m_server.setWriteTimeout(300ms);
        StreamServerTest::SetUp();
    }
};

TEST_F(StreamWriteDeadlineTest, ClientsThatStopReadingLoseTheirSlotsAndTheOwnerGetsIn)
{
    // Both slots go to clients that asked for a frame and read nothing: a
    // viewer whose link vanished looks the same. Their threads used to stay
    // in the write for good and the owner was told the server is full.
    const UniqueFd first = LoggedInSilentClient(m_server.listeningPort(), 0x7F00000B, 1); // 127.0.0.11
    const UniqueFd second = LoggedInSilentClient(m_server.listeningPort(), 0x7F00000C, 2); // 127.0.0.12
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    // Both wishes must be registered before the frames are handed over, or a client would get
    // nothing and its write could not stall.
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(1) && m_server.hasClient(2); }));
    ASSERT_EQ(m_server.UserCount(), 2);
    // At 16 MB a frame does not fit into the socket buffers, so each connection's thread is left
    // in the middle of its write.
    const auto huge = Pattern(16 * 1024 * 1024, 0);
    m_server.sendFrame(1, huge.data(), static_cast<uint32_t>(huge.size()), {}, false);
    m_server.sendFrame(2, huge.data(), static_cast<uint32_t>(huge.size()), {}, false);

    // Both writes run out after about 300 ms, well inside the 5 s that WaitUntil allows.
    EXPECT_TRUE(WaitUntil([&] { return m_server.UserCount() == 0; }));
    auto owner = loggedIn("127.0.0.1");
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(owner->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*owner);
}

class StreamIdleDeadlineTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        // The talking client sends about every 100 ms, which leaves a wide margin below this
        // limit.
        m_server.setIdleDeadline(400ms);
        StreamServerTest::SetUp();
    }
};

TEST_F(StreamIdleDeadlineTest, ALoggedInClientThatFallsSilentLosesItsSlotAndATalkingOneKeepsIt)
{
    // A viewer whose machine vanished sends nothing and, with no frame to
    // write, makes no write fail either: it used to keep its slot for good.
    const UniqueFd vanished = LoggedInSilentClient(m_server.listeningPort(), 0x7F00000B, 2); // 127.0.0.11
    ASSERT_TRUE(vanished.valid());
    // Takes the second slot, so the owner's login at the end works only if the silent client's
    // slot was freed.
    auto talking = loggedIn("127.0.0.12");
    ASSERT_NE(talking, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_server.UserCount() == 2; }));

    // The talking client asks at a pace well inside the deadline, for well
    // past it; time passing is the point here.
    const auto until = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(talking->send(tcp_command::kFormatRequest, 1));
        expectNextIsFormatReply(*talking);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(m_server.UserCount(), 1);
    char byte = 0;
    // Starts at 1 so that it does not look like a closed connection before the first read.
    ssize_t got = 1;
    ASSERT_TRUE(WaitUntil([&] {
        // Reads one byte per turn without blocking. The unread welcome and login reply come out
        // first, and the close can be seen only behind them.
        got = recv(vanished.get(), &byte, 1, MSG_DONTWAIT);
        // Zero means the server closed the connection and EAGAIN that it is still open; another
        // error, such as a reset, also counts as closed.
        return got == 0 || (got < 0 && errno != EAGAIN);
    })) << "the silent connection is closed, not only uncounted";

    auto owner = loggedIn("127.0.0.1");
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(owner->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*owner);
}

TEST_F(StreamServerTest, OneAddressBeyondItsShareOfWaitingConnectionsCrowdsOutOnlyItself)
{
    std::vector<std::unique_ptr<StreamClient>> waiting;
    for (int i = 0; i < TTCPServer::kMaxPendingPerAddress; ++i)
        waiting.push_back(connect("127.0.0.7"));
    auto other = connect("127.0.0.8");
    // The newest of the address is welcomed; its oldest makes way.
    auto oneMore = connect("127.0.0.7");
    ASSERT_NE(oneMore, nullptr);
    StreamClient::Received message;
    EXPECT_EQ(receive(*waiting.front(), message), Result::Closed);
    oneMore->login("admin", "Secret1");
    ASSERT_EQ(receive(*oneMore, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kLoginAccepted);
    other->login("admin", "Secret1");
    ASSERT_EQ(receive(*other, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kLoginAccepted);
}

TEST_F(StreamServerTest, WrongLoginsMakeTheirAddressWaitButNotTheOwner)
{
    test::TempHome home;
    SetLogFile(home.path() + "Vistrel.log");
    auto guesser = connect("127.0.0.8");
    ASSERT_NE(guesser, nullptr);
    StreamClient::Received reply;
    for (int i = 0; i < 5; ++i) {
        guesser->login("admin", "guess" + std::to_string(i));
        ASSERT_EQ(receive(*guesser, reply), Result::Ok);
        EXPECT_EQ(reply.header.Command, tcp_command::kLoginRefused);
    }
    // Now even the right password is not looked at from that address.
    guesser->login("admin", "Secret1");
    ASSERT_EQ(receive(*guesser, reply), Result::Ok);
    EXPECT_EQ(reply.header.Command, tcp_command::kLoginRefused);
    EXPECT_NE(loggedIn("127.0.0.1"), nullptr);

    SetLogFile({});
    std::ifstream in(home.path() + "Vistrel.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Failed login from 127.0.0.8 as \"admin\""), std::string::npos) << log;
    EXPECT_EQ(log.find("guess"), std::string::npos) << "passwords never reach the log";
    // One line for the first failure; the rest wait for the minute to pass.
    EXPECT_EQ(log.find("Failed login", log.find("Failed login") + 1), std::string::npos) << log;
}

bool HasIpv6Loopback()
{
    UniqueFd probe(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return probe.valid() && bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

struct ListenCase {
    const char* name;
    std::string bindAddress;
    bool ipv4;
    bool ipv6;
};

void PrintTo(const ListenCase& c, std::ostream* out) { *out << c.name; }

class StreamListenTest : public StreamServerTest, public ::testing::WithParamInterface<ListenCase> {
protected:
    void SetUp() override
    {
        if (!HasIpv6Loopback())
            GTEST_SKIP() << "no IPv6 loopback";
        m_server.setBindAddress(GetParam().bindAddress);
        StreamServerTest::SetUp();
    }
};

TEST_P(StreamListenTest, ListensOnBothFamiliesUnlessGivenOneAddress)
{
    const ListenCase& c = GetParam();
    for (const std::string host : { "127.0.0.1", "::1" }) {
        SCOPED_TRACE(host);
        std::string error;
        auto client = StreamClient::connectTo(host, m_server.listeningPort(), &error);
        if (!(host == "::1" ? c.ipv6 : c.ipv4)) {
            EXPECT_EQ(client, nullptr);
            continue;
        }
        ASSERT_NE(client, nullptr) << error;
        StreamClient::Received message;
        ASSERT_EQ(receive(*client, message), Result::Ok);
        EXPECT_EQ(message.header.Command, tcp_command::kWelcome);
        EXPECT_EQ(message.header.ClientIP, host);
        EXPECT_EQ(message.header.ServerIP, host);
        client->login("admin", "Secret1");
        ASSERT_EQ(receive(*client, message), Result::Ok);
        EXPECT_EQ(message.header.Command, tcp_command::kLoginAccepted);
        ASSERT_TRUE(client->send(tcp_command::kFormatRequest, 1));
        expectNextIsFormatReply(*client);
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, StreamListenTest,
    ::testing::Values(ListenCase { "Every", "", true, true }, ListenCase { "OnlyIpv4", "127.0.0.1", true, false },
        ListenCase { "OnlyIpv6", "::1", false, true }),
    [](const auto& info) { return std::string(info.param.name); });

}
}
