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
#include <thread>

namespace vistrel {
namespace {

const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);

// Four cameras whose "frame callback" is a thread that writes a small JPEG
// for every pending request and then clears the slot, as a camera does.
class FakeCameras : public CameraAccess {
public:
    explicit FakeCameras(int count)
        : m_count(count)
    {
        for (auto& running : m_running)
            running = true;
        m_worker = std::thread([this] { serve(); });
    }
    ~FakeCameras() override
    {
        {
            std::lock_guard lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    int cameraCount() override { return m_count; }
    bool isRunning(int index) override { return m_running[index]; }
    double systemFps(int) override { return 25; }
    bool inMotion(int index) override { return m_motion[index]; }
    const std::atomic<bool>* requestImage(int index, ClientClass client, const std::string& name) override
    {
        std::lock_guard lock(m_lock);
        Slot& slot = m_slots[index][client == ClientClass::Html ? 0 : 1];
        if (slot.pending)
            return nullptr;
        slot.name = name;
        slot.pending = true;
        m_requests.push_back({ index, client, name });
        if (m_serving)
            m_queue.push_back(&slot);
        m_wake.notify_all();
        return &slot.pending;
    }

    // Serves what stays pending while serving was off.
    void setServing(bool serving)
    {
        std::lock_guard lock(m_lock);
        m_serving = serving;
        if (serving)
            for (auto& camera : m_slots)
                for (Slot& slot : camera)
                    if (slot.pending)
                        m_queue.push_back(&slot);
        m_wake.notify_all();
    }
    // Writes the files of pending browser slots but leaves them pending: the
    // moment between a camera's write and the flag it clears after.
    void writePendingFilesOnly()
    {
        std::lock_guard lock(m_lock);
        for (auto& camera : m_slots)
            if (camera[0].pending)
                std::ofstream(Paths().wwwFolder + camera[0].name, std::ios::binary) << kJpeg;
    }
    // Waits until n requests have arrived.
    bool awaitRequests(size_t n)
    {
        std::unique_lock lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::seconds(10), [&] { return m_requests.size() >= n; });
    }

    struct Request {
        int index;
        ClientClass client;
        std::string name;
    };
    std::vector<Request> requests()
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

    std::array<std::atomic<bool>, 16> m_running;
    std::array<std::atomic<bool>, 16> m_motion {};

private:
    struct Slot {
        std::atomic<bool> pending { false };
        std::string name;
        ClientClass client { ClientClass::Html };
    };

    void serve()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            Slot* slot = m_queue.front();
            m_queue.pop_front();
            const bool html = slotClass(slot) == ClientClass::Html;
            const std::string folder = html ? Paths().wwwFolder : Paths().wapFolder;
            // Only the image kinds a camera makes; any other leaves no file.
            const auto dot = slot->name.rfind('.');
            const std::string extension = slot->name.substr(dot + 1);
            if (extension == "jpg" || extension == "gif" || extension == "wbmp")
                std::ofstream(folder + slot->name, std::ios::binary) << kJpeg;
            slot->pending = false;
            ImageSlotServed();
        }
    }
    ClientClass slotClass(const Slot* slot) const
    {
        for (const auto& camera : m_slots)
            if (slot == &camera[1])
                return ClientClass::Wap;
        return ClientClass::Html;
    }

    const int m_count;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::array<std::array<Slot, 2>, 16> m_slots;
    std::deque<Slot*> m_queue;
    std::vector<Request> m_requests;
    bool m_serving { true };
    bool m_quit { false };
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
        m_server->setBindAddress("127.0.0.1");
        m_server->setPort(0);
        ASSERT_TRUE(m_server->SetActive(true));
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
    }
    void TearDown() override
    {
        m_client.reset();
        m_server.reset();
        SetPaths(StationPaths {});
        SetGeneral(GeneralSettings {});
    }

    httplib::Result get(const std::string& path, httplib::Headers headers = { { "Accept", "text/html" } })
    {
        return m_client->Get(path, headers);
    }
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
    EXPECT_TRUE(m_cameras.requests().empty());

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
    for (const auto& request : m_cameras.requests())
        EXPECT_TRUE(request.index == 0 || request.name == "2x320x240x50.jpg") << request.name;
    EXPECT_EQ(m_cameras.requests().size(), 2u);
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
    const auto requests = m_cameras.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].index, 0);
    EXPECT_EQ(requests[0].client, ClientClass::Html);
    EXPECT_EQ(requests[0].name, "1x320x240x50.jpg");
}

TEST_F(SerwerHttpTest, SentImagesAreNotKept)
{
    // Every distinct name is a new file; kept, they would fill the disk.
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
    m_cameras.m_motion[1] = true;
    EXPECT_EQ(get("/2x100x100x50.jpg")->get_header_value("Content-Version"), "R");
    EXPECT_FALSE(get("/1x100x100x50.jpg")->has_header("Content-Version"));
    EXPECT_FALSE(get("/kam2.html")->has_header("Content-Version"));
}

TEST_F(SerwerHttpTest, ImageRequestsThatCannotBeServedGet404)
{
    m_cameras.m_running[2] = false;
    // A file left by an earlier request must not be sent for a new one.
    writeFile(Paths().wwwFolder + "1x320x240x50.png", "stale");
    const std::pair<const char*, const char*> cases[] = {
        { "/9x320x240x50.jpg", "camera beyond the grid" },
        { "/3x320x240x50.jpg", "camera not running" },
        { "/1x320x240x50.png", "kind the camera does not make" },
        { "/17x320x240x50.jpg", "no image request: a missing file" },
    };
    for (const auto& [path, why] : cases) {
        const auto reply = get(path);
        EXPECT_EQ(reply->status, 404) << why;
        EXPECT_EQ(reply->body.find("stale"), std::string::npos) << why;
    }
}

TEST_F(SerwerHttpTest, SecondRequestForAPendingSlotIsRefusedAtOnce)
{
    m_cameras.setServing(false);
    auto first = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", m_server->listeningPort());
        return client.Get("/1x320x240x50.jpg", { { "Accept", "text/html" } })->status;
    });
    ASSERT_TRUE(m_cameras.awaitRequests(1));
    EXPECT_EQ(get("/1x160x120x50.jpg")->status, 404);
    // The telephone's slot of the same camera is a slot of its own.
    EXPECT_EQ(m_cameras.requests().size(), 1u);
    m_cameras.setServing(true);
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(get("/1x160x120x50.jpg", { { "Accept", "image/vnd.wap.wbmp" } })->status, 200);
}

// A page full of camera pictures opens many connections at once; a short
// listen queue drops their SYNs and each dropped one waits a second.
TEST_F(SerwerHttpTest, TheListeningSocketQueuesABurstOfViewers)
{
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
    fields >> state >> queued >> queueSize;
    EXPECT_EQ(state, "LISTEN");
    EXPECT_GE(queueSize, 128) << line;
}

TEST_F(SerwerHttpTest, RefusedSecondRequestLeavesTheFirstOnesImageInPlace)
{
    m_cameras.setServing(false);
    auto first = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", m_server->listeningPort());
        return client.Get("/1x320x240x50.jpg", { { "Accept", "text/html" } });
    });
    ASSERT_TRUE(m_cameras.awaitRequests(1));
    m_cameras.writePendingFilesOnly();
    EXPECT_EQ(get("/1x320x240x50.jpg")->status, 404);
    m_cameras.setServing(true);
    const auto result = first.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, kJpeg);
}

TEST_F(SerwerHttpTest, StoppingTheServerReleasesAWaitingImageRequest)
{
    m_cameras.setServing(false);
    auto waiting = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", m_server->listeningPort());
        const auto result = client.Get("/1x320x240x50.jpg");
        return result ? result->status : -1;
    });
    ASSERT_TRUE(m_cameras.awaitRequests(1));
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
    EXPECT_TRUE(m_cameras.requests().empty());
}

TEST_F(SerwerHttpTest, StaticFilesComeFromTheClientsFolder)
{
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
    EXPECT_EQ(deck->body.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?> ", 0), 0u);
    EXPECT_NE(deck->body.find("<setvar name=\"frm\" value=\"wbmp\"/>"), std::string::npos);
    EXPECT_FALSE(deck->has_header("Set-Cookie"));
    EXPECT_TRUE(std::filesystem::exists(Paths().wapFolder + "Cookie.vl"));

    // Confirming new settings changes every later card.
    ASSERT_EQ(get("/320x240x50x10xjpg.wml", { { "Accept", "text/vnd.wap.wml" } })->status, 200);
    const auto card = get("/kam2.wml", { { "Accept", "text/vnd.wap.wml" } });
    EXPECT_NE(card->body.find("<timer value=\"100\"/>"), std::string::npos);
    EXPECT_NE(card->body.find("2x320x240x50.jpg"), std::string::npos);
}

TEST_F(SerwerHttpTest, AnyTypeAcceptedMeansWapOnlyForWapExtensions)
{
    EXPECT_EQ(get("/kam3.wml", { { "Accept", "*/*" } })->get_header_value("Content-Type"), "text/vnd.wap.wml");
    EXPECT_EQ(get("/kam3.html", { { "Accept", "*/*" } })->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(get("/kam3.wml", { { "Accept", "*/*;q=0.8" } })->get_header_value("Content-Type"), "text/html");
}

TEST_F(SerwerHttpTest, DefaultCookiesAreSentOnlyWhenMissing)
{
    const std::vector<std::string> all { "vl_dimx=320; Max-Age=2592000", "vl_dimy=240; Max-Age=2592000",
        "vl_q=50; Max-Age=2592000", "vl_ref=10; Max-Age=2592000" };
    EXPECT_EQ(setCookies(get("/login_ok.html")), all);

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
    EXPECT_NE(page->body.find("Jako\xB6\xE6"), std::string::npos);
    EXPECT_NE(page->body.find("Tylko cyfry s\xB1 akceptowane!"), std::string::npos);
    EXPECT_EQ(page->body.find('\n'), std::string::npos);

    SetLanguage(LanguageId::English);
    const auto english = get("/login_ok.html");
    SetLanguage(LanguageId::Polish);
    EXPECT_NE(english->body.find("charset=ISO-8859-1"), std::string::npos);
    EXPECT_NE(english->body.find("Quality"), std::string::npos);
}

TEST_F(SerwerHttpTest, ServedImagesKeepADialUpFallbackLineUp)
{
    int restarts = 0;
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

TEST_F(SerwerHttpTest, ImageWaitEndsAtItsDeadlineAndTheSlotStaysPending)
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
        ASSERT_TRUE(m_cameras.awaitRequests(1));
        clock.advance(15040); // round(1000 / 25) + 15000: not yet past it
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.advance(1);
        EXPECT_EQ(waiting.get(), 404);
        // The camera may still serve the old request, so a new one is refused.
        EXPECT_EQ(get("/1x320x240x50.jpg")->status, 404);
        EXPECT_EQ(m_cameras.requests().size(), 1u);
    }
    SetLogFile("");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" OczekujNaFalseBlock - 15040ms"), std::string::npos) << text;
}

}
}
