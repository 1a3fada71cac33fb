#include "stream_test_support.h"

#include "images/jpeg_writer.h"
#include "support/ffprobe.h"
#include "support/temp_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vistrel::test {
namespace {

const std::string kTool = VISTREL_BINARY_DIR "/tools/vistrel-client";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tool in a child process with the password in its environment and its
// output in files; the test keeps serving frames while it runs.
class ClientToolTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        // The skip returns before the server is started. TearDown still runs and deactivates a
        // server that was never activated.
        if (access(kTool.c_str(), X_OK) != 0)
            GTEST_SKIP() << "vistrel-client is not built";
        StreamServerTest::SetUp();
    }

    pid_t start(const std::vector<std::string>& arguments, const std::string& password)
    {
        const std::string outPath = m_home.path() + "out.txt";
        const std::string errPath = m_home.path() + "err.txt";
        // Everything the child needs is made before the fork: the server's
        // threads may hold allocator or environment locks at that moment.
        std::vector<std::string> environment { "VISTREL_PASSWORD=" + password };
        // The inherited entry is left out so that the child sees one password; 17 is the length of
        // the name with its equals sign.
        for (char** entry = environ; *entry; ++entry) {
            if (std::string_view(*entry).substr(0, 17) != "VISTREL_PASSWORD=")
                environment.emplace_back(*entry);
        }
        // These arrays point into the strings above, so the strings must stay unchanged until the
        // child has been launched. Both arrays end in a null pointer, as execve requires.
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv { const_cast<char*>(kTool.c_str()) };
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        const pid_t child = fork();
        if (child == 0) {
            const int in = open("/dev/null", O_RDONLY);
            // Truncating gives a test that starts the tool several times the output of the latest
            // run alone.
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execve(kTool.c_str(), argv.data(), envp.data());
            // Reached when execve fails. _exit skips the exit handlers and stream buffers copied
            // from the test process, and 127 matches none of the expected codes.
            _exit(127);
        }
        return child;
    }

    // Feeds a JPEG frame whenever the tool asks for camera 1, until it exits.
    int serveUntilExit(pid_t child)
    {
        Bitmap picture(160, 120);
        std::vector<uint8_t> jpeg;
        BitmapInfoHeader format = picture.infoHeader();
        format.compression = static_cast<uint32_t>(FourCCToInt("MJPG").value_or(0));
        int status = -1;
        uint8_t shade = 0;
        // Bounds the whole run, so a tool that hangs fails the test instead of blocking it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            PumpEvents();
            // WNOHANG keeps the loop serving while the child runs. A child ended by a signal has
            // no exit code and counts as -1.
            if (waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // True while a request for camera 1 is open. For the other cameras nothing is fed and
            // the loop just waits for the exit.
            if (!m_server.hasClient(1)) {
                std::this_thread::yield();
                continue;
            }
            picture.fill(shade, static_cast<uint8_t>(255 - shade), 128);
            // The shade wraps at 256 (0, 40, … 240, 24), so neighbouring frames differ.
            shade = static_cast<uint8_t>(shade + 40);
            EXPECT_EQ(EncodeJpeg(picture, 80, jpeg), 0);
            m_server.sendFrame(1, jpeg.data(), static_cast<uint32_t>(jpeg.size()), format, false);
        }
        kill(child, SIGKILL);
        // The killed child is still collected, or it would remain as a zombie.
        waitpid(child, &status, 0);
        return -1;
    }

    std::vector<std::string> arguments(std::vector<std::string> more) const
    {
        // The port is chosen when the server starts, so this is usable only after SetUp.
        std::vector<std::string> all { "--host", "127.0.0.1", "--port", std::to_string(m_server.listeningPort()),
            "--user", "admin", "--camera", "1", "--timeout", "5000" };
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    TempHome m_home;
};

TEST_F(ClientToolTest, WritesTheReceivedFramesIntoAFilmThatDecodes)
{
    const std::string film = m_home.path() + "remote.avi";
    const pid_t child = start(arguments({ "--frames", "4", "--output", film }), "Secret1");
    ASSERT_EQ(serveUntilExit(child), 0) << ReadText(m_home.path() + "err.txt");
    EXPECT_NE(ReadText(m_home.path() + "out.txt").find("frames: 4"), std::string::npos);
    EXPECT_EQ(FfprobeFrameCount(film), 4);
    EXPECT_TRUE(DecodesCleanly(film));
}

TEST_F(ClientToolTest, ReportsARefusedLoginWithItsOwnExitCode)
{
    const pid_t child = start(arguments({ "--frames", "1" }), "wrong");
    EXPECT_EQ(serveUntilExit(child), 4);
    EXPECT_NE(ReadText(m_home.path() + "err.txt").find("login refused"), std::string::npos);
    // The rejected password itself must not be echoed in the error output.
    EXPECT_EQ(ReadText(m_home.path() + "err.txt").find("wrong"), std::string::npos);
}

// The fake station: camera 2 is stopped, 3 does not exist, 9 is past its slots.
TEST_F(ClientToolTest, SaysWhatTheStationAnswersForACameraItCannotServe)
{
    struct Case {
        std::string camera;
        int status;
        std::string message;
    };
    const std::vector<Case> cases {
        { "2", 9, "camera not running" },
        { "3", 8, "no such camera" },
        { "9", 8, "no such camera" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("camera " + c.camera);
        // Spelled out because arguments() fixes camera 1 and a longer time-out.
        std::vector<std::string> all { "--host", "127.0.0.1", "--port", std::to_string(m_server.listeningPort()),
            "--user", "admin", "--camera", c.camera, "--timeout", "1500", "--frames", "1" };
        const pid_t child = start(all, "Secret1");
        EXPECT_EQ(serveUntilExit(child), c.status);
        const std::string err = ReadText(m_home.path() + "err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The tool has to report the station's answer, not mistake it for a broken connection.
        EXPECT_EQ(err.find("connection lost"), std::string::npos) << err;
    }
}

class ClientToolTlsTest : public ClientToolTest {
protected:
    void SetUp() override
    {
        m_withTls = true;
        ClientToolTest::SetUp();
    }

    std::vector<std::string> tlsArguments(const std::string& fingerprint) const
    {
        return { "--host", "127.0.0.1", "--port", std::to_string(m_server.tlsListeningPort()), "--user", "admin",
            "--camera", "1", "--timeout", "5000", "--frames", "2", "--tls", "--fingerprint", fingerprint };
    }
};

TEST_F(ClientToolTlsTest, PinsTheStationsCertificateAndGetsItsFramesOverTls)
{
    const pid_t child = start(tlsArguments(m_certificate.fingerprint), "Secret1");
    ASSERT_EQ(serveUntilExit(child), 0) << ReadText(m_home.path() + "err.txt");
    EXPECT_NE(ReadText(m_home.path() + "out.txt").find("frames: 2"), std::string::npos);
}

TEST_F(ClientToolTlsTest, RefusesAStationWhoseCertificateHasAnotherFingerprint)
{
    std::string other = m_certificate.fingerprint;
    other[0] = other[0] == '0' ? '1' : '0';
    const pid_t child = start(tlsArguments(other), "Secret1");
    EXPECT_EQ(serveUntilExit(child), 10);
    EXPECT_NE(ReadText(m_home.path() + "err.txt").find("fingerprint"), std::string::npos)
        << ReadText(m_home.path() + "err.txt");
    EXPECT_EQ(m_server.UserCount(), 0);
}

}
}
