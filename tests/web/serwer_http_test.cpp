#include "web/serwer_http.h"
#include "web/image_wait.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "base/log.h"
#include "config/settings.h"
#include "support/fake_accounts.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <httplib.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <gtest/gtest.h>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace vistrel {
namespace {

// The length is given because the data holds zero bytes: built from the pointer alone, the string
// would end at the first of them, after four bytes.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);

// Cameras whose "frame callback" is a thread that delivers a small JPEG for
// every name waiting on the server's image requests, as a camera does from
// its next frame.
class FakeCameras : public CameraAccess {
public:
    explicit FakeCameras(int count)
        : m_count(count)
    {
        for (auto& running : m_running)
            running = true;
        for (auto& makes : m_makes)
            makes = true;
    }
    ~FakeCameras() override { detach(); }

    // The server whose requests the cameras answer, until detach().
    void attach(ImageRequests& requests)
    {
        m_requests = &requests;
        m_worker = std::thread([this] { serve(); });
    }
    void detach()
    {
        m_quit = true;
        if (m_worker.joinable())
            m_worker.join();
    }

    int cameraCount() override { return m_count; }
    bool isRunning(int index) override { return m_running[index]; }
    double systemFps(int) override { return 25; }
    bool inMotion(int index) override { return m_motion[index]; }
    bool makesImages(int index, ClientClass) override { return m_makes[index]; }

    // Off: requests stay waiting.
    void setServing(bool serving) { m_serving = serving; }
    // Waits until n requests wait on camera index.
    bool awaitWaiters(int index, int n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_requests->waiters(index) < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    struct Made {
        int index;
        std::string name;
    };
    // Every picture made, in order.
    std::vector<Made> made()
    {
        std::lock_guard lock(m_lock);
        return m_made;
    }

    std::array<std::atomic<bool>, 16> m_running;
    std::array<std::atomic<bool>, 16> m_motion {};
    std::array<std::atomic<bool>, 16> m_makes;

private:
    void serve()
    {
        const auto picture = std::make_shared<const std::vector<uint8_t>>(kJpeg.begin(), kJpeg.end());
        while (!m_quit) {
            // A frame every few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!m_serving)
                continue;
            for (int index = 0; index < ImageRequests::kCameras; ++index) {
                if (!m_requests->isWanted(index))
                    continue;
                for (const std::string& name : m_requests->take(index)) {
                    {
                        std::lock_guard lock(m_lock);
                        m_made.push_back({ index, name });
                    }
                    // Only the image kinds a camera makes.
                    const std::string extension = name.substr(name.rfind('.') + 1);
                    const bool makes = extension == "jpg" || extension == "gif" || extension == "wbmp";
                    m_requests->deliver(index, name, makes ? picture : nullptr);
                }
            }
        }
    }

    const int m_count;
    ImageRequests* m_requests { nullptr };
    std::atomic<bool> m_serving { true };
    std::atomic<bool> m_quit { false };
    std::mutex m_lock;
    std::vector<Made> m_made; // under m_lock
    std::thread m_worker;
};

class SerwerHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::Polish);
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::Polish);
        std::filesystem::create_directories(paths.wwwFolder);
        std::filesystem::create_directories(paths.wapFolder);
        SetPaths(paths);
        m_server = std::make_unique<TSerwerHttp>(m_cameras);
        m_cameras.attach(m_server->imageRequests());
        m_server->setBindAddress("127.0.0.1");
        m_server->setPort(0);
        ASSERT_TRUE(m_server->SetActive(true));
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
    }
    void TearDown() override
    {
        m_client.reset();
        m_cameras.detach();
        m_server.reset();
        SetPaths(StationPaths {});
        SetGeneral(GeneralSettings {});
    }

    // The default poses as a browser. Headers passed in replace it entirely, Accept included.
    httplib::Result get(const std::string& path, httplib::Headers headers = { { "Accept", "text/html" } })
    {
        return m_client->Get(path, headers);
    }
    // Sorted, so that comparisons do not depend on the order in which the server sends them.
    static std::vector<std::string> setCookies(const httplib::Result& result)
    {
        std::vector<std::string> cookies;
        for (size_t i = 0; i < result->get_header_value_count("Set-Cookie"); ++i)
            cookies.push_back(result->get_header_value("Set-Cookie", i));
        std::sort(cookies.begin(), cookies.end());
        return cookies;
    }
    void writeFile(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    test::TempHome m_home;
    FakeCameras m_cameras { 4 };
    std::unique_ptr<TSerwerHttp> m_server;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(SerwerHttpTest, LoginSwitchRefusesMissingOrWrongCredentials)
{
    // More wrong logins than the throttle lets one address make.
    m_server->SetActive(false);
    LoginThrottle::Policy patient;
    patient.freeFailures = 100;
    m_server->setLoginThrottlePolicy(patient);
    ASSERT_TRUE(m_server->SetActive(true));
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
    m_server->setLogin(true, "owner", "s3cret");
    const struct {
        const char* name;
        httplib::Headers headers;
        int status;
    } cases[] = {
        { "none", { { "Accept", "text/html" } }, 401 },
        { "wrong password", { { "Accept", "text/html" }, httplib::make_basic_authentication_header("owner", "s3cre") },
            401 },
        { "wrong user", { { "Accept", "text/html" }, httplib::make_basic_authentication_header("Owner", "s3cret") },
            401 },
        { "not basic", { { "Accept", "text/html" }, { "Authorization", "Bearer b3duZXI6czNjcmV0" } }, 401 },
        { "right", { { "Accept", "text/html" }, httplib::make_basic_authentication_header("owner", "s3cret") },
            200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = m_client->Get("/login_ok.html", c.headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, c.status);
        if (c.status != 401)
            continue;
        EXPECT_EQ(page->get_header_value("WWW-Authenticate"), "Basic realm=\"Vistrel\"");
        EXPECT_NE(page->body.find("<h1>Authentication failed</h1>"), std::string::npos);
        // A refused image request reaches no camera.
        const auto image = m_client->Get("/1x320x240x50.jpg", c.headers);
        EXPECT_EQ(image->status, 401);
    }
    EXPECT_TRUE(m_cameras.made().empty());

    // A WAP telephone gets the challenge without the server's error page.
    const auto deck = get("/login_ok.wml", { { "Accept", "text/vnd.wap.wml" } });
    EXPECT_EQ(deck->status, 401);
    EXPECT_EQ(deck->body, "");
}

TEST_F(SerwerHttpTest, AViewerGetsOnlyItsCamerasPagesAndPicturesAndCannotSetTheWapMode)
{
    test::FakeAccounts accounts;
    accounts.add("anna", "ogrodowa-7", AccountRole::Viewer, 0b1);
    accounts.add("piotr", "piwnica-12", AccountRole::Admin, kAllCameras);
    m_server->SetActive(false);
    m_server->setAccountCheck(&accounts);
    ASSERT_TRUE(m_server->SetActive(true));
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
    m_server->setLogin(true, "owner", "s3cret");
    const httplib::Headers html { { "Accept", "text/html" } };
    const httplib::Headers wml { { "Accept", "text/vnd.wap.wml" } };

    const struct {
        const char* user;
        const char* password;
        const char* path;
        const httplib::Headers* headers;
        int status;
    } cases[] = {
        { "anna", "ogrodowa-7", "/kam1.html", &html, 200 },
        { "anna", "ogrodowa-7", "/1x320x240x50.jpg", &html, 200 },
        { "anna", "ogrodowa-7", "/kam2.html", &html, 403 },
        { "anna", "ogrodowa-7", "/2x320x240x50.jpg", &html, 403 },
        { "anna", "ogrodowa-7", "/kam2.wml", &wml, 403 },
        { "anna", "ogrodowa-7", "/login_ok.wml", &wml, 200 },
        { "anna", "ogrodowa-7", "/320x240x50x10xjpg.wml", &wml, 403 },
        { "anna", "ogrodowa-8", "/kam1.html", &html, 401 },
        { "piotr", "piwnica-12", "/2x320x240x50.jpg", &html, 200 },
        { "piotr", "piwnica-12", "/320x240x50x10xjpg.wml", &wml, 200 },
        { "owner", "s3cret", "/kam2.html", &html, 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.path);
        httplib::Headers headers = *c.headers;
        headers.insert(httplib::make_basic_authentication_header(c.user, c.password));
        const auto answer = m_client->Get(c.path, headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
    }
    // A refused picture never reached its camera.
    for (const auto& made : m_cameras.made())
        EXPECT_TRUE(made.index == 0 || made.name == "2x320x240x50.jpg") << made.name;
    EXPECT_EQ(m_cameras.made().size(), 2u);
}

TEST_F(SerwerHttpTest, StationWithoutStoredCredentialsLetsNobodyIn)
{
    // No store is open here: the credentials cannot be read, so an empty
    // Basic pair must not match them.
    m_server->armLoginFromStore();
    EXPECT_TRUE(m_server->loginRequired());
    EXPECT_EQ(get("/login_ok.html")->status, 401);
    EXPECT_EQ(get("/login_ok.html", { httplib::make_basic_authentication_header("", "") })->status, 401);
}

TEST_F(SerwerHttpTest, ImageRequestIsMadeByTheCameraAndSentWithoutCaching)
{
    const auto image = get("/1x320x240x50.jpg?1234567");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->body, kJpeg);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(image->get_header_value("Server"), "Vistrel");
    EXPECT_EQ(image->get_header_value("Pragma"), "no-cache");
    EXPECT_EQ(image->get_header_value("Cache-control"), "no-cache, max-age=0");
    EXPECT_TRUE(image->has_header("Expires"));
    EXPECT_TRUE(image->has_header("Last-Modified"));
    EXPECT_FALSE(image->has_header("Content-Version"));
    const auto made = m_cameras.made();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].index, 0);
    EXPECT_EQ(made[0].name, "1x320x240x50.jpg");
}

TEST_F(SerwerHttpTest, SentImagesLeaveNoFile)
{
    // Every distinct name is a new picture; kept as files, they would fill the disk.
    for (const char* name : { "1x320x240x50.jpg", "1x320x240x51.jpg", "2x160x120x10.gif" }) {
        const auto image = get(std::string("/") + name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 200) << name;
    }
    const auto wap = get("/1x96x64x0.wbmp", { { "Accept", "image/vnd.wap.wbmp" } });
    ASSERT_TRUE(wap);
    EXPECT_EQ(wap->status, 200);
    for (const std::string& folder : { Paths().wwwFolder, Paths().wapFolder })
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

TEST_F(SerwerHttpTest, CameraInMotionMarksItsImagesOnly)
{
    // Index 1 is camera 2. Its image carries the mark; the image of camera 1 and the page of
    // camera 2 do not.
    m_cameras.m_motion[1] = true;
    EXPECT_EQ(get("/2x100x100x50.jpg")->get_header_value("Content-Version"), "R");
    EXPECT_FALSE(get("/1x100x100x50.jpg")->has_header("Content-Version"));
    EXPECT_FALSE(get("/kam2.html")->has_header("Content-Version"));
}

TEST_F(SerwerHttpTest, ImageRequestsThatCannotBeServedGet404)
{
    m_cameras.m_running[2] = false;
    m_cameras.m_makes[3] = false;
    // A file of the name in the folder is no picture of the camera.
    writeFile(Paths().wwwFolder + "1x320x240x50.png", "stale");
    writeFile(Paths().wwwFolder + "4x320x240x50.jpg", "stale");
    const std::pair<const char*, const char*> cases[] = {
        { "/9x320x240x50.jpg", "camera beyond the grid" },
        { "/3x320x240x50.jpg", "camera not running" },
        { "/4x320x240x50.jpg", "camera without the permission to serve pictures" },
        { "/1x320x240x50.png", "kind the camera does not make" },
        { "/17x320x240x50.jpg", "no image request: a missing file" },
    };
    for (const auto& [path, why] : cases) {
        const auto reply = get(path);
        EXPECT_EQ(reply->status, 404) << why;
        EXPECT_EQ(reply->body.find("stale"), std::string::npos) << why;
    }
    EXPECT_TRUE(m_cameras.made().empty()) << "none of them waits for a frame";
}

// Old pages poll one address per camera, often from several browsers and a
// telephone at once: all of them are answered from the camera's next frame,
// each name made once.
TEST_F(SerwerHttpTest, RequestsWaitingOnOneCameraShareItsNextPicture)
{
    m_cameras.setServing(false);
    struct Viewer {
        const char* path;
        const char* accept;
    };
    const Viewer viewers[] = {
        { "/1x320x240x50.jpg?1", "text/html" },
        { "/1x320x240x50.jpg?2", "text/html" },
        { "/1x320x240x50.jpg?3", "text/html" },
        { "/1x320x240x50.jpg?4", "image/vnd.wap.wbmp" },
        { "/1x160x120x50.jpg", "text/html" },
        { "/1x160x120x50.jpg", "text/html" },
    };
    std::vector<std::future<httplib::Result>> replies;
    for (const Viewer& viewer : viewers)
        replies.push_back(std::async(std::launch::async, [&, viewer] {
            httplib::Client client("127.0.0.1", m_server->listeningPort());
            return client.Get(viewer.path, { { "Accept", viewer.accept } });
        }));
    ASSERT_TRUE(m_cameras.awaitWaiters(0, static_cast<int>(std::size(viewers))));
    m_cameras.setServing(true);
    for (size_t i = 0; i < replies.size(); ++i) {
        const auto reply = replies[i].get();
        ASSERT_TRUE(reply) << viewers[i].path;
        EXPECT_EQ(reply->status, 200) << viewers[i].path;
        EXPECT_EQ(reply->body, kJpeg) << viewers[i].path;
    }
    const auto made = m_cameras.made();
    ASSERT_EQ(made.size(), 2u) << "one picture per name";
    EXPECT_EQ(made[0].name, "1x160x120x50.jpg");
    EXPECT_EQ(made[1].name, "1x320x240x50.jpg");
}

// A page full of camera pictures opens many connections at once; a short
// listen queue drops their SYNs and each dropped one waits a second.
TEST_F(SerwerHttpTest, TheListeningSocketQueuesABurstOfViewers)
{
    // Lists only this listening socket, numerically and without a heading. If ss is not installed,
    // its error text is thrown away, nothing is read and the test is skipped.
    const std::string command = "ss -ltnH 'sport = :" + std::to_string(m_server->listeningPort()) + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool listed = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    if (!listed)
        GTEST_SKIP() << "ss cannot list the socket here";
    std::istringstream fields(line);
    std::string state;
    long queued = 0;
    long queueSize = 0;
    // For a listening socket the second column is the number of connections waiting and the third
    // is the limit: LISTEN 0 128 gives a queueSize of 128, which just passes.
    fields >> state >> queued >> queueSize;
    EXPECT_EQ(state, "LISTEN");
    EXPECT_GE(queueSize, 128) << line;
}

TEST_F(SerwerHttpTest, StoppingTheServerReleasesAWaitingImageRequest)
{
    m_cameras.setServing(false);
    auto waiting = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", m_server->listeningPort());
        const auto result = client.Get("/1x320x240x50.jpg");
        return result ? result->status : -1;
    });
    ASSERT_TRUE(m_cameras.awaitWaiters(0, 1));
    EXPECT_FALSE(m_server->SetActive(false));
    EXPECT_FALSE(m_server->isActive());
    EXPECT_EQ(waiting.get(), 404);
}

TEST_F(SerwerHttpTest, PathsNeverLeaveTheirFolder)
{
    writeFile(m_home.path() + "secret.txt", "top secret");
    writeFile(m_home.path() + "secret.jpg", "top secret");
    const char* attempts[] = {
        "/../secret.txt",
        "/..%2Fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.jpg",
        "/sub/../../secret.txt",
        "/..%5Csecret.txt",
        "//" "tmp/secret.txt",
        "/1x2x3x4./../../secret.jpg",
    };
    for (const char* path : attempts) {
        const auto reply = get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 404) << path;
        EXPECT_EQ(reply->body.find("top secret"), std::string::npos) << path;
    }
    EXPECT_TRUE(m_cameras.made().empty());
}

// Only regular files of the folders are served: a link named like a page or
// a picture is not followed, wherever it points, nor is a pipe waited on.
TEST_F(SerwerHttpTest, LinksInTheFoldersAreNotServed)
{
    namespace fs = std::filesystem;
    writeFile(m_home.path() + "Vistrel.reg", "the settings store");
    fs::create_directories(m_home.path() + "elsewhere");
    writeFile(m_home.path() + "elsewhere/page.html", "kept elsewhere");
    struct Case {
        std::string link; // in a client's folder
        std::string target;
        const char* accept;
    };
    const Case cases[] = {
        { Paths().wwwFolder + "index.html", "/etc/passwd", "text/html" },
        { Paths().wwwFolder + "tlo_dvr_mini.jpg", "../Vistrel.reg", "text/html" },
        { Paths().wwwFolder + "9x320x240x50.jpg", "../Vistrel.reg", "text/html" },
        { Paths().wwwFolder + "pages", "../elsewhere", "text/html" },
        { Paths().wapFolder + "index.wml", "../Vistrel.reg", "text/vnd.wap.wml" },
        { Paths().wapFolder + "obraz1.wbmp", "/etc/passwd", "image/vnd.wap.wbmp" },
    };
    for (const Case& c : cases)
        fs::create_symlink(c.target, c.link);
    ASSERT_EQ(mkfifo((Paths().wwwFolder + "stream.html").c_str(), 0600), 0);
    const std::pair<const char*, const char*> requests[] = {
        { "/index.html", "text/html" },
        { "/tlo_dvr_mini.jpg", "text/html" },
        { "/9x320x240x50.jpg", "text/html" },
        { "/pages/page.html", "text/html" },
        { "/index.wml", "text/vnd.wap.wml" },
        { "/obraz1.wbmp", "image/vnd.wap.wbmp" },
        { "/stream.html", "text/html" },
    };
    for (const auto& [path, accept] : requests) {
        const auto reply = get(path, { { "Accept", accept } });
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 404) << path;
        for (const char* secret : { "root:", "settings store", "kept elsewhere" })
            EXPECT_EQ(reply->body.find(secret), std::string::npos) << path;
    }
}

// Naming a WAP mode sets the station's one mode: a page elsewhere must not
// make a browser do it, while a telephone, which says nothing, still does.
TEST_F(SerwerHttpTest, WapModesSetFromAnotherSiteAreRefused)
{
    const std::string modeFile = Paths().wapFolder + "Cookie.vl";
    writeFile(modeFile, "100x100x50x5xwbmp\r\n");
    const auto mode = [&] {
        std::ifstream in(modeFile, std::ios::binary);
        std::string line;
        std::getline(in, line);
        return line;
    };
    const struct {
        const char* why;
        httplib::Headers headers;
        int status;
        const char* modeAfter;
    } cases[] = {
        { "a browser sent by another site", { { "Accept", "text/vnd.wap.wml" }, { "Sec-Fetch-Site", "cross-site" } },
            403, "100x100x50x5xwbmp\r" },
        { "another site's script", { { "Accept", "text/vnd.wap.wml" }, { "Origin", "http://evil.example" } }, 403,
            "100x100x50x5xwbmp\r" },
        { "a telephone", { { "Accept", "text/vnd.wap.wml" } }, 200, "320x240x50x10xjpg\r" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto reply = get("/320x240x50x10xjpg.wml", c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(mode(), c.modeAfter);
    }
    // Reading decks changes nothing, whoever asks.
    const auto deck = get("/kam1.wml", { { "Accept", "text/vnd.wap.wml" }, { "Sec-Fetch-Site", "cross-site" } });
    EXPECT_EQ(deck->status, 200);
}

TEST_F(SerwerHttpTest, StaticFilesComeFromTheClientsFolder)
{
    // Each line end, CRLF or a bare LF, goes out as one space.
    writeFile(Paths().wwwFolder + "index.html", "<html>\r\n<body>Hello</body>\r\n</html>\r\n");
    writeFile(Paths().wapFolder + "index.wml", "<wml>\n<card/>\n</wml>\n");
    writeFile(Paths().wwwFolder + "tlo_dvr_mini.jpg", kJpeg);

    const auto page = get("/index.html");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<html> <body>Hello</body> </html> ");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");

    const auto picture = get("/tlo_dvr_mini.jpg");
    EXPECT_EQ(picture->body, kJpeg);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");

    const auto deck = get("/index.wml", { { "Accept", "*/*" } });
    EXPECT_EQ(deck->body, "<wml> <card/> </wml> ");
    EXPECT_EQ(deck->get_header_value("Content-Type"), "text/vnd.wap.wml");
    EXPECT_EQ(get("/index.wml")->status, 404) << "a browser looks in the WWW folder";

    const auto root = get("/");
    EXPECT_EQ(root->status, 302) << "the root leads to the browser interface";
    EXPECT_EQ(root->get_header_value("Location"), "/app/");
    const auto missing = get("/nothing.html");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
    const auto wapMissing = get("/nothing.wml", { { "Accept", "text/vnd.wap.wml" } });
    EXPECT_EQ(wapMissing->status, 404);
    EXPECT_EQ(wapMissing->body, "");
}

TEST_F(SerwerHttpTest, WapTelephoneGetsTheMenuDeck)
{
    const auto deck = get("/login_ok.wml", { { "Accept", "text/vnd.wap.wml, image/vnd.wap.wbmp" },
                                               { "User-Agent", "Nokia6310i/1.0" } });
    ASSERT_EQ(deck->status, 200);
    EXPECT_EQ(deck->get_header_value("Content-Type"), "text/vnd.wap.wml");
    EXPECT_EQ(deck->get_header_value("Cache-control"), "no-cache, max-age=0, must-revalidate");
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(deck->body.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?> ", 0), 0u);
    EXPECT_NE(deck->body.find("<setvar name=\"frm\" value=\"wbmp\"/>"), std::string::npos);
    EXPECT_FALSE(deck->has_header("Set-Cookie"));
    EXPECT_TRUE(std::filesystem::exists(Paths().wapFolder + "Cookie.vl"));

    // Confirming new settings changes every later card.
    ASSERT_EQ(get("/320x240x50x10xjpg.wml", { { "Accept", "text/vnd.wap.wml" } })->status, 200);
    const auto card = get("/kam2.wml", { { "Accept", "text/vnd.wap.wml" } });
    // The settings name gave a refresh of 10 seconds, and a WML timer counts tenths of a second:
    // 10 becomes 100. The image name joins camera 2 from the requested card with the 320x240x50
    // and jpg of the earlier request, which this one did not carry.
    EXPECT_NE(card->body.find("<timer value=\"100\"/>"), std::string::npos);
    EXPECT_NE(card->body.find("2x320x240x50.jpg"), std::string::npos);
}

TEST_F(SerwerHttpTest, AnyTypeAcceptedMeansWapOnlyForWapExtensions)
{
    // Only the bare any-type value leaves the choice to the extension. With ;q=0.8 added, the same
    // .wml path is answered as for a browser.
    EXPECT_EQ(get("/kam3.wml", { { "Accept", "*/*" } })->get_header_value("Content-Type"), "text/vnd.wap.wml");
    EXPECT_EQ(get("/kam3.html", { { "Accept", "*/*" } })->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(get("/kam3.wml", { { "Accept", "*/*;q=0.8" } })->get_header_value("Content-Type"), "text/html");
}

TEST_F(SerwerHttpTest, DefaultCookiesAreSentOnlyWhenMissing)
{
    // Kept in sorted order to match the result of setCookies. 2592000 seconds are 30 days.
    const std::vector<std::string> all { "vl_dimx=320; Max-Age=2592000", "vl_dimy=240; Max-Age=2592000",
        "vl_q=50; Max-Age=2592000", "vl_ref=10; Max-Age=2592000" };
    EXPECT_EQ(setCookies(get("/login_ok.html")), all);

    // The client already has vl_q, so all[2] is the one left out.
    const auto onlyQuality = get("/kam1.html", { { "Accept", "text/html" }, { "Cookie", "vl_q=70" } });
    const std::vector<std::string> three { all[0], all[1], all[3] };
    EXPECT_EQ(setCookies(onlyQuality), three);

    const auto carriesAll = get("/login_ok.html",
        { { "Accept", "text/html" }, { "Cookie", "vl_dimx=640; vl_dimy=480; vl_ref=2; vl_q=80" } });
    EXPECT_TRUE(setCookies(carriesAll).empty());
    EXPECT_TRUE(setCookies(get("/kam1.wml", { { "Accept", "text/vnd.wap.wml" } })).empty());
}

TEST_F(SerwerHttpTest, PolishPagesGoOutAsIso88592Bytes)
{
    const auto page = get("/login_ok.html");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("charset=ISO-8859-2"), std::string::npos);
    // One byte for each Polish letter; in UTF-8 each would take two and contradict the announced
    // charset.
    EXPECT_NE(page->body.find("Jako\xB6\xE6"), std::string::npos);
    EXPECT_NE(page->body.find("Tylko cyfry s\xB1 akceptowane!"), std::string::npos);
    EXPECT_EQ(page->body.find('\n'), std::string::npos);

    // The language is process-wide and takes effect on a running server. It is put back before the
    // checks.
    SetLanguage(LanguageId::English);
    const auto english = get("/login_ok.html");
    SetLanguage(LanguageId::Polish);
    EXPECT_NE(english->body.find("charset=ISO-8859-1"), std::string::npos);
    EXPECT_NE(english->body.find("Quality"), std::string::npos);
}

TEST_F(SerwerHttpTest, ServedImagesKeepADialUpFallbackLineUp)
{
    int restarts = 0;
    // Counts the calls of the handler. One is expected for an image sent in dial-up fallback mode
    // with a delay above 0; the permanent line, the missing page and the delay of 0 leave the
    // count alone.
    m_server->setImageServedHandler([&] { ++restarts; });
    GeneralSettings general;
    general.connectMode = kConnectPermanent;
    general.disconnectDelay = 5;
    SetGeneral(general);
    ASSERT_EQ(get("/1x100x100x50.jpg")->status, 200);
    EXPECT_EQ(restarts, 0);

    general.connectMode = kConnectDialUpFallback;
    SetGeneral(general);
    ASSERT_EQ(get("/1x100x100x50.jpg")->status, 200);
    EXPECT_EQ(get("/index.html")->status, 404);
    EXPECT_EQ(restarts, 1);

    general.disconnectDelay = 0;
    SetGeneral(general);
    ASSERT_EQ(get("/1x100x100x50.jpg")->status, 200);
    EXPECT_EQ(restarts, 1);
}

TEST_F(SerwerHttpTest, BusyPortFailsToStart)
{
    // The port is taken, so this start has to fail without disturbing the server that holds it.
    TSerwerHttp second(m_cameras);
    second.setBindAddress("127.0.0.1");
    second.setPort(m_server->listeningPort());
    EXPECT_FALSE(second.SetActive(true));
    EXPECT_FALSE(second.isActive());
    // The first one keeps serving, and restarts on request.
    EXPECT_FALSE(m_server->SetActive(false));
    ASSERT_TRUE(m_server->SetActive(true));
    httplib::Client client("127.0.0.1", m_server->listeningPort());
    EXPECT_EQ(client.Get("/kam1.html")->status, 200);
}

}
}

namespace vistrel {
namespace {

TEST_F(SerwerHttpTest, ImageWaitEndsAtItsDeadlineAndWithdrawsTheRequest)
{
    const std::string log = m_home.path() + "Vistrel.log";
    SetLogFile(log);
    m_cameras.setServing(false);
    {
        // The server is idle, so no connection thread reads the tick meanwhile.
        test::ManualClock clock;
        auto waiting = std::async(std::launch::async, [&] {
            httplib::Client client("127.0.0.1", m_server->listeningPort());
            return client.Get("/1x320x240x50.jpg")->status;
        });
        ASSERT_TRUE(m_cameras.awaitWaiters(0, 1));
        clock.advance(15040); // round(1000 / 25) + 15000: not yet past it
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.advance(1);
        EXPECT_EQ(waiting.get(), 404);
        // Nobody waits any more: the camera is asked for nothing.
        EXPECT_EQ(m_server->imageRequests().waiters(0), 0);
        EXPECT_FALSE(m_server->imageRequests().isWanted(0));
    }
    SetLogFile("");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" OczekujNaFalseBlock - 15040ms"), std::string::npos) << text;
}

}
}
