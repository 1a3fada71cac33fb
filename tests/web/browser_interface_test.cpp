#include "web/browser_interface.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "images/disk_cleanup.h"
#include "images/file_use.h"
#include "images/film_marks.h"
#include "recording/avi_writer.h"
#include "support/await.h"
#include "support/fake_accounts.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"
#include "web/serwer_http.h"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

class Cameras : public CameraAccess, public StationStatusSource {
public:
    int cameraCount() override { return 2; }
    bool isRunning(int index) override { return index == 0; }
    double systemFps(int) override { return 10; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }

    StationStatus stationStatus() override
    {
        StationStatus status;
        status.online = true;
        status.address = address;
        status.diskFreeBytes = 5'000'000'000;
        status.cleanupFloorBytes = 209715200;
        status.diskShortage = diskShortage;
        status.streamWaiting.evicted = 7;
        CameraStatus first;
        first.number = 1;
        first.name = "Brama \"wschodnia\"";
        first.state = CameraRunState::Running;
        first.recordingMode = 2;
        first.framesArrived = frames.load();
        first.framesDropped = 3;
        first.motion = true;
        first.openFilm = openFilm;
        first.lastAlarmKind = "person";
        CameraStatus second;
        second.number = 2;
        status.cameras = { first, second };
        return status;
    }

    std::atomic<uint64_t> frames { 100 };
    std::string address { "192.0.2.7" }; // set by the test between requests
    std::string openFilm;
    std::string diskShortage; // set between requests only
};

// Exactly one path counts as in use; with an empty string no film does.
class InUse : public FileUseQuery {
public:
    bool isFileInUse(const std::string& path) const override { return path == busy; }
    std::string busy;
};

class BrowserInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::English);
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::English);
        paths.dataFolder = m_home.path() + "share";
        std::filesystem::create_directories(paths.filmsFolder);
        std::filesystem::create_directories(paths.dataFolder + "/app");
        std::ofstream(paths.dataFolder + "/app/index.html") << "<!DOCTYPE html><title>grid</title>";
        std::ofstream(paths.dataFolder + "/app/login.html") << "<!DOCTYPE html><form id=\"login\"></form>";
        std::ofstream(m_home.path() + "secret.html") << "outside";
        SetPaths(paths);
        SetFileUseQuery(&m_inUse);
        m_server = std::make_unique<TSerwerHttp>(m_cameras);
        m_server->setStatusSource(&m_cameras);
        m_server->setBindAddress("127.0.0.1");
        m_server->setPort(0);
        m_server->setLogin(true, "owner", "s3cret");
        ASSERT_TRUE(m_server->SetActive(true));
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
        m_client->set_basic_auth("owner", "s3cret");
        m_client->set_read_timeout(10, 0);
    }
    void TearDown() override
    {
        m_client.reset();
        m_server.reset();
        SetFileUseQuery(nullptr);
        SetPaths(StationPaths {});
    }

    std::string film(const std::string& name)
    {
        const std::string path = Paths().filmsFolder + name;
        Bitmap picture(16, 12);
        picture.fill(1, 2, 3);
        TAviWriter writer;
        EXPECT_FALSE(writer.Open(picture, path, 0, 10).isError());
        for (int i = 0; i < 5; ++i)
            writer.WriteBitmap(&picture, true);
        EXPECT_FALSE(writer.Close().isError());
        return path;
    }
    // The server again, with "anna" (a viewer of camera 1) and "piotr" (an admin).
    void restartWithAccounts(std::function<bool(const httplib::Request&)> isSecure = {})
    {
        m_accounts.add("anna", "ogrodowa-7", AccountRole::Viewer, 0b1);
        m_accounts.add("piotr", "piwnica-12", AccountRole::Admin, kAllCameras);
        m_server->SetActive(false);
        m_server->setAccountCheck(&m_accounts);
        m_server->setSecureRequestTest(std::move(isSecure));
        ASSERT_TRUE(m_server->SetActive(true));
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
        m_client->set_basic_auth("owner", "s3cret");
    }
    std::unique_ptr<httplib::Client> clientAs(const std::string& user, const std::string& password)
    {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
        client->set_basic_auth(user, password);
        client->set_read_timeout(10, 0);
        return client;
    }
    httplib::Result logIn(httplib::Client& client, const std::string& user, const std::string& password,
        bool fromThePage = true)
    {
        httplib::Headers headers { httplib::make_basic_authentication_header(user, password) };
        if (fromThePage)
            headers.emplace("X-Requested-With", "vistrel");
        return client.Post("/app/api/login", headers, "", "text/plain");
    }
    static std::string sessionCookie(const httplib::Result& answer)
    {
        const std::string header = answer->get_header_value("Set-Cookie");
        return header.substr(0, header.find(';'));
    }

    httplib::Result post(const std::string& path, bool fromThePage = true)
    {
        httplib::Headers headers;
        if (fromThePage)
            headers.emplace("X-Requested-With", "vistrel");
        return m_client->Post(path.c_str(), headers, "", "text/plain");
    }

    test::TempHome m_home;
    Cameras m_cameras;
    test::FakeAccounts m_accounts;
    InUse m_inUse;
    std::unique_ptr<TSerwerHttp> m_server;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(BrowserInterfaceTest, EveryAddressButTheLoginFormNeedsTheStationsLogin)
{
    httplib::Client stranger("127.0.0.1", m_server->listeningPort());
    for (const char* path : { "/app/live/1.mjpg", "/app/live/grid", "/app/api/status", "/app/metrics",
             "/app/api/films", "/app/film?name=x", "/app/play?name=x" }) {
        const auto answer = stranger.Get(path);
        EXPECT_EQ(answer->status, 401) << path;
        EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Basic realm=\"Vistrel\"") << path;
    }
    EXPECT_EQ(stranger.Post("/app/api/delete?name=x", "", "text/plain")->status, 401);
    // The interface's own scripts get no challenge: the browser would open
    // its prompt over the page instead of the station's form.
    const auto fromThePage = stranger.Get("/app/api/status", { { "X-Requested-With", "vistrel" } });
    EXPECT_EQ(fromThePage->status, 401);
    EXPECT_FALSE(fromThePage->has_header("WWW-Authenticate"));

    // The pages show the login form, with what it needs, and nothing else.
    for (const char* path : { "/app/", "/app/events.html" }) {
        const auto page = stranger.Get(path);
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("id=\"login\""), std::string::npos) << path;
    }
    EXPECT_EQ(stranger.Get("/app/texts.js")->status, 200);
    // Wrong credentials from a script are refused as before, not shown a form.
    EXPECT_EQ(stranger.Get("/app/", { httplib::make_basic_authentication_header("owner", "guess") })->status, 401);

    for (httplib::Client* client : { &stranger, m_client.get() }) {
        const auto root = client->Get("/");
        EXPECT_EQ(root->status, 302);
        EXPECT_EQ(root->get_header_value("Location"), "/app/");
    }
}

TEST_F(BrowserInterfaceTest, OnlyItsOwnPlainFilesAreServed)
{
    const auto page = m_client->Get("/app/");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!DOCTYPE html><title>grid</title>");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The way to the parent folder is tried plainly, with encoded dots and with an encoded slash;
    // each gets the same 404 as a missing file.
    for (const char* path : { "/app/../secret.html", "/app/%2e%2e/secret.html", "/app/..%2Fsecret.html",
             "/app/sub/index.html", "/app/missing.html", "/app/index.exe" })
        EXPECT_EQ(m_client->Get(path)->status, 404) << path;
}

TEST_F(BrowserInterfaceTest, TextsAreInTheStationsLanguageAsUtf8)
{
    // The Polish letter is spelled as its two UTF-8 bytes. The d after it is written \x64, because
    // a plain d would be read as one more hex digit of \x85.
    const struct {
        LanguageId language;
        const char* text;
    } cases[] = {
        { LanguageId::Polish, "\"live\":\"Podgl\xC4\x85\x64\"" },
        { LanguageId::English, "\"live\":\"Live\"" },
        { LanguageId::Norwegian, "\"offline\":\"frakoblet\"" },
    };
    for (const auto& c : cases) {
        // The language changes while the server runs, so the texts must be made for each request
        // and not once at the start.
        SetLanguage(c.language);
        const auto texts = m_client->Get("/app/texts.js");
        EXPECT_EQ(texts->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
        EXPECT_NE(texts->body.find(c.text), std::string::npos) << texts->body;
        EXPECT_NE(texts->body.find(std::string("\"language\":\"") + LanguageCode(c.language) + "\""),
            std::string::npos);
    }
}

TEST_F(BrowserInterfaceTest, LiveStreamSendsJpegPartsAtTheClampedSize)
{
    std::atomic<bool> feeding { true };
    std::thread camera([&] {
        Bitmap frame(320, 240);
        for (uint8_t shade = 0; feeding; ++shade) {
            frame.fill(shade, 0, 0);
            m_server->liveFeed().offerFrame(0, frame, false);
            std::this_thread::sleep_for(20ms);
        }
    });
    std::string received;
    std::string contentType;
    size_t connectionHeaders = 0;
    size_t keepAliveHeaders = 0;
    m_client->Get(
        "/app/live/1.mjpg?w=5000&h=1",
        [&](const httplib::Response& response) {
            contentType = response.get_header_value("Content-Type");
            connectionHeaders = response.get_header_value_count("Connection");
            keepAliveHeaders = response.get_header_value_count("Keep-Alive");
            return response.status == 200;
        },
        [&](const char* data, size_t length) {
            received.append(data, length);
            // Two whole parts are enough.
            return std::count(received.begin(), received.end(), '\xD9') < 2 || received.size() < 2000;
        });
    feeding = false;
    camera.join();
    EXPECT_EQ(contentType, "multipart/x-mixed-replace; boundary=vistrelframe");
    // The stream ends with its connection, said once and not contradicted.
    EXPECT_EQ(connectionHeaders, 1u);
    EXPECT_EQ(keepAliveHeaders, 0u);
    ASSERT_TRUE(received.starts_with("--vistrelframe\r\nContent-Type: image/jpeg\r\nContent-Length: "));
    const auto body = received.find("\r\n\r\n") + 4;
    ASSERT_EQ(received.substr(body, 2), "\xFF\xD8");
    const auto sof = received.find("\xFF\xC0", body);
    ASSERT_NE(sof, std::string::npos);
    const int height = static_cast<uint8_t>(received[sof + 5]) << 8 | static_cast<uint8_t>(received[sof + 6]);
    const int width = static_cast<uint8_t>(received[sof + 7]) << 8 | static_cast<uint8_t>(received[sof + 8]);
    EXPECT_EQ(width, BrowserInterface::kMaxWidth);
    EXPECT_EQ(height, BrowserInterface::kMinHeight);

    for (const char* path : { "/app/live/2.mjpg", "/app/live/0.mjpg", "/app/live/17.mjpg", "/app/live/01.mjpg" })
        EXPECT_EQ(m_client->Get(path)->status, 404) << path << ": not running or not a camera";
}

TEST_F(BrowserInterfaceTest, StatusJsonAndMetricsCarryTheSameFigures)
{
    const std::string open = film("Cam1 2026_12_21 10_00_00.avi");
    m_cameras.openFilm = open;
    const auto status = m_client->Get("/app/api/status");
    ASSERT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Content-Type"), "application/json; charset=utf-8");
    for (const char* part : { "\"internet\":{\"online\":true,\"address\":\"192.0.2.7\"}",
             "\"disk\":{\"freeBytes\":5000000000,\"cleanupFloorBytes\":209715200,\"keptBytes\":0,\"shortage\":null}",
             "\"name\":\"Brama \\\"wschodnia\\\"\"", "\"state\":\"running\"", "\"framesDropped\":3",
             "\"motion\":true", "\"recording\":true", "\"openFilm\":\"Cam1 2026_12_21 10_00_00.avi\"",
             "\"lastEvent\":\"2026-12-21 10:00:00\"", "\"lastEventKind\":\"person\"", "\"number\":2", "\"state\":\"off\"", "\"version\":\"" })
        EXPECT_NE(status->body.find(part), std::string::npos) << part << " in " << status->body;

    m_cameras.frames = 150;
    const auto metrics = m_client->Get("/app/metrics");
    ASSERT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    for (const char* line : { "\nvistrel_camera_frames_total{camera=\"1\"} 150\n",
             "\nvistrel_camera_frames_dropped_total{camera=\"1\"} 3\n",
             "\nvistrel_camera_state{camera=\"1\",state=\"running\"} 1\n",
             "\nvistrel_camera_state{camera=\"2\",state=\"off\"} 1\n", "\nvistrel_camera_motion{camera=\"1\"} 1\n",
             "\nvistrel_camera_recording{camera=\"2\"} 0\n", "\nvistrel_disk_free_bytes 5000000000\n",
             "\nvistrel_internet_online{address=\"192.0.2.7\"} 1\n", "# TYPE vistrel_camera_frames_total counter\n",
             "\nvistrel_camera_last_event_timestamp_seconds{camera=\"1\"} ", "\nvistrel_disk_shortage 0\n",
             "\nvistrel_stream_connections_evicted_total 7\n" })
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << " in " << metrics->body;

    m_cameras.diskShortage = "the disk is full";
    EXPECT_NE(m_client->Get("/app/api/status")->body.find("\"shortage\":\"the disk is full\"}"), std::string::npos);
    EXPECT_NE(m_client->Get("/app/metrics")->body.find("\nvistrel_disk_shortage 1\n"), std::string::npos);

    // A label value can close neither its quotes nor its line.
    m_cameras.address = "a\"b\\c\nd";
    const std::string escaped = m_client->Get("/app/metrics")->body;
    EXPECT_NE(escaped.find("\nvistrel_internet_online{address=\"a\\\"b\\\\c\\nd\"} 1\n"), std::string::npos) << escaped;
}

TEST_F(BrowserInterfaceTest, FilmsAreReachedByTheirNamesOnly)
{
    const std::string path = film("Cam1 2026_12_21 10_00_00.avi");
    const auto list = m_client->Get("/app/api/films?camera=1&day=2026-12-21");
    EXPECT_NE(list->body.find("\"name\":\"Cam1 2026_12_21 10_00_00.avi\""), std::string::npos) << list->body;
    EXPECT_NE(list->body.find("\"lengthSeconds\":0.500"), std::string::npos) << list->body;

    const auto download = m_client->Get("/app/film?name=Cam1%202026_12_21%2010_00_00.avi");
    ASSERT_EQ(download->status, 200);
    std::ifstream in(path, std::ios::binary);
    // Compared byte for byte with the file on disk, so a shortened or altered download fails.
    EXPECT_EQ(download->body, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(m_client->Get("/app/thumb?name=Cam1%202026_12_21%2010_00_00.avi")->get_header_value("Content-Type"),
        "image/jpeg");
    // A path upwards, an absolute path and a well-formed name of a film that does not exist all
    // end alike, for download and for playback.
    for (const char* name : { "..%2FVistrel.reg", "%2Fetc%2Fpasswd", "Cam1%202026_12_21%2010_00_09.avi" }) {
        EXPECT_EQ(m_client->Get(std::string("/app/film?name=") + name)->status, 404) << name;
        EXPECT_EQ(m_client->Get(std::string("/app/play?name=") + name)->status, 404) << name;
    }

    // The same request is sent four times and the order matters: the first two refusals must leave
    // the film in place, or the third could not answer 204. The fourth finds nothing left to
    // delete.
    const std::string remove = "/app/api/delete?name=Cam1%202026_12_21%2010_00_00.avi";
    EXPECT_EQ(post(remove, false)->status, 403) << "only the page's own request deletes";
    m_inUse.busy = path;
    EXPECT_EQ(post(remove)->status, 409) << "a film being written or sent stays";
    m_inUse.busy.clear();
    EXPECT_EQ(post(remove)->status, 204);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(post(remove)->status, 404);
}

// The page shows a pre-recording inside its event film's entry, from what
// the list says of each.
TEST_F(BrowserInterfaceTest, APreRecordingIsListedWithItsEventFilm)
{
    film("Cam1 2026_12_21 10_00_00.avi");
    film("Cam1 2026_12_21 10_00_01.avi");
    const auto list = nlohmann::json::parse(m_client->Get("/app/api/films?camera=1")->body);
    std::map<std::string, nlohmann::json> byName;
    for (const auto& entry : list["films"])
        byName[entry["name"]] = entry;
    const nlohmann::json& pre = byName["Cam1 2026_12_21 10_00_00.avi"];
    const nlohmann::json& event = byName["Cam1 2026_12_21 10_00_01.avi"];
    EXPECT_EQ(pre["kind"], "pre-recording") << list.dump();
    EXPECT_EQ(pre["eventFilm"], "Cam1 2026_12_21 10_00_01.avi");
    EXPECT_EQ(pre["preRecording"], nullptr);
    EXPECT_EQ(event["kind"], "event");
    EXPECT_EQ(event["preRecording"], "Cam1 2026_12_21 10_00_00.avi");
    EXPECT_EQ(event["eventFilm"], nullptr);
}

TEST_F(BrowserInterfaceTest, AKeptFilmIsListedCountedAndUnkeptAndItsMarkGoesWithIt)
{
    const std::string path = film("Cam1 2026_12_21 10_00_00.avi");
    const std::string keep = "/app/api/keep?name=Cam1%202026_12_21%2010_00_00.avi";
    const std::string unkeep = "/app/api/unkeep?name=Cam1%202026_12_21%2010_00_00.avi";
    auto listed = [&] { return m_client->Get("/app/api/films")->body; };
    EXPECT_NE(listed().find("\"kept\":false"), std::string::npos);

    EXPECT_EQ(post(keep, false)->status, 403) << "only the page's own request keeps";
    EXPECT_FALSE(IsFilmKept(path));
    EXPECT_EQ(post("/app/api/keep?name=..%2FVistrel.reg")->status, 404);
    EXPECT_EQ(post(keep)->status, 204);
    EXPECT_TRUE(IsFilmKept(path));
    EXPECT_NE(listed().find("\"kept\":true"), std::string::npos) << listed();
    const std::string bytes = std::to_string(std::filesystem::file_size(path));
    EXPECT_NE(m_client->Get("/app/api/status")->body.find("\"keptBytes\":" + bytes), std::string::npos);

    EXPECT_EQ(post(unkeep)->status, 204);
    EXPECT_EQ(post(unkeep)->status, 204) << "unkeeping twice is no fault";
    EXPECT_FALSE(IsFilmKept(path));
    EXPECT_NE(m_client->Get("/app/api/status")->body.find("\"keptBytes\":0"), std::string::npos);

    EXPECT_EQ(post(keep)->status, 204);
    ASSERT_TRUE(MarkPersonFilm(path));
    EXPECT_EQ(post("/app/api/delete?name=Cam1%202026_12_21%2010_00_00.avi")->status, 204);
    EXPECT_FALSE(std::filesystem::exists(KeepMarkPath(path))) << "a deleted film leaves no mark behind";
    EXPECT_FALSE(std::filesystem::exists(PersonMarkPath(path)));
}

// A link in the films folder named like a film is no film, wherever it
// points: at a system file, at the settings store beside the folder, at a
// film kept elsewhere.
TEST_F(BrowserInterfaceTest, LinksNamedLikeFilmsAreNeitherServedNorListed)
{
    namespace fs = std::filesystem;
    film("Cam1 2026_12_21 09_00_00.avi");
    std::ofstream(m_home.path() + "Vistrel.reg") << "the settings store";
    fs::create_directories(m_home.path() + "elsewhere");
    const std::string kept = m_home.path() + "elsewhere/film.avi";
    fs::rename(film("Cam2 2026_12_21 08_00_00.avi"), kept);
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        { "Cam1 2026_12_21 10_00_00.avi", "/etc/passwd" },
        { "Cam1 2026_12_21 10_00_01.avi", "../Vistrel.reg" },
        { "Cam2 2026_12_21 10_00_02.avi", kept },
        { "Cam2 2026_12_21 10_00_03.avi", "../elsewhere" },
    };
    for (const Case& c : cases)
        fs::create_symlink(c.target, Paths().filmsFolder + c.name);

    const auto list = m_client->Get("/app/api/films");
    ASSERT_EQ(list->status, 200);
    EXPECT_NE(list->body.find("Cam1 2026_12_21 09_00_00.avi"), std::string::npos) << "the real film is listed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list->body.find(c.name), std::string::npos) << list->body;
        const std::string name = httplib::detail::encode_query_param(c.name);
        for (const char* route : { "/app/film?name=", "/app/thumb?name=", "/app/play?name=" }) {
            const auto reply = m_client->Get(route + name);
            ASSERT_TRUE(reply) << route;
            EXPECT_EQ(reply->status, 404) << route;
            EXPECT_EQ(reply->body.find("root:"), std::string::npos) << route;
            EXPECT_EQ(reply->body.find("settings store"), std::string::npos) << route;
        }
        EXPECT_EQ(post("/app/api/delete?name=" + name)->status, 404);
        EXPECT_TRUE(fs::is_symlink(Paths().filmsFolder + c.name));
    }
    EXPECT_TRUE(fs::exists(kept)) << "nothing reached through a link is deleted";
}

// A page elsewhere can make the browser send the deletion with the
// credentials it remembers; the browser says so, and the deletion is refused.
TEST_F(BrowserInterfaceTest, DeletionsAnotherSiteMakesAreRefused)
{
    const std::string own = "http://127.0.0.1:" + std::to_string(m_server->listeningPort());
    struct Case {
        const char* why;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        { "another site, as the browser says", { { "Sec-Fetch-Site", "cross-site" } }, 403 },
        { "another site's origin", { { "Origin", "http://evil.example" } }, 403 },
        { "another port of the station", { { "Origin", "http://127.0.0.1:1" }, { "Sec-Fetch-Site", "same-site" } },
            403 },
        { "the station's own page", { { "Origin", own }, { "Sec-Fetch-Site", "same-origin" } }, 204 },
        { "a script that says nothing", {}, 204 },
    };
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        char name[64];
        std::snprintf(name, sizeof name, "Cam1 2026_12_21 10_00_%02d.avi", second++);
        const std::string path = film(name);
        httplib::Headers headers = c.headers;
        headers.emplace("X-Requested-With", "vistrel");
        const auto reply = m_client->Post(
            "/app/api/delete?name=" + httplib::detail::encode_query_param(name), headers, "", "text/plain");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(std::filesystem::exists(path), c.status != 204);
    }
}

TEST_F(BrowserInterfaceTest, PlaybackStreamsEveryPictureOfTheFilmAndEnds)
{
    film("Cam1 2026_12_21 10_00_00.avi");
    const auto played = m_client->Get("/app/play?name=Cam1%202026_12_21%2010_00_00.avi&w=64&h=48");
    ASSERT_EQ(played->status, 200);
    size_t parts = 0;
    // Counts the part headers, one for each picture; searching on from at + 1 keeps the same
    // header from being found twice.
    for (size_t at = played->body.find("Content-Type: image/jpeg"); at != std::string::npos;
         at = played->body.find("Content-Type: image/jpeg", at + 1))
        ++parts;
    EXPECT_EQ(parts, 5u);
    // The two dashes after the boundary close a multipart body, so a player can tell the film's
    // end from a broken connection.
    EXPECT_TRUE(played->body.ends_with("--vistrelframe--\r\n"));
}

// Raw films of camera 1 whose pictures carry their own times, frames a tenth of a second apart.
void WriteTimedFilm(const std::string& path, int frames)
{
    Bitmap picture(16, 12);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(picture, path, 0, 10).isError());
    for (int i = 0; i < frames; ++i) {
        picture.fill(static_cast<uint8_t>(i), 2, 3);
        writer.WriteFrame(picture.imageSize(), picture.data(), true, FrameTime::own(i / 10.0));
    }
    EXPECT_FALSE(writer.Close().isError());
}

std::vector<std::string> HeaderValues(const std::string& body, const std::string& name)
{
    std::vector<std::string> values;
    const std::string field = "\r\n" + name + ": ";
    for (size_t at = body.find(field); at != std::string::npos; at = body.find(field, at + 1)) {
        const size_t start = at + field.size();
        values.push_back(body.substr(start, body.find("\r\n", start) - start));
    }
    return values;
}

TEST_F(BrowserInterfaceTest, RecordingsPlayFromAnInstantAcrossFilmsWithEachPicturesTime)
{
    // The name's second is when the first frame was taken.
    WriteTimedFilm(Paths().filmsFolder + "Cam1 2026_12_21 10_00_00.avi", 10);
    WriteTimedFilm(Paths().filmsFolder + "Cam1 2026_12_21 10_00_01.avi", 10);
    const auto played = m_client->Get("/app/play?camera=1&at=2026-12-21T10:00:00.55&speed=8&w=64&h=48");
    ASSERT_EQ(played->status, 200);
    const std::vector<std::string> times = HeaderValues(played->body, "X-Picture-Time");
    ASSERT_GE(times.size(), 4u);
    EXPECT_EQ(times.front(), "2026-12-21T10:00:00.500");
    EXPECT_TRUE(
        std::is_sorted(times.begin(), times.end()) && std::adjacent_find(times.begin(), times.end()) == times.end());
    EXPECT_LE(times.back(), "2026-12-21T10:00:01.900");
    EXPECT_GE(times.back(), "2026-12-21T10:00:01.700");
    const std::vector<std::string> films = HeaderValues(played->body, "X-Film");
    EXPECT_EQ(films.front(), "Cam1 2026_12_21 10_00_00.avi");
    EXPECT_EQ(films.back(), "Cam1 2026_12_21 10_00_01.avi");
    EXPECT_TRUE(played->body.ends_with("--vistrelframe--\r\n"));

    struct Case {
        const char* path;
        int status;
    };
    const Case refused[] = {
        { "/app/play?camera=0&at=2026-12-21T10:00:00", 400 },
        { "/app/play?camera=17&at=2026-12-21T10:00:00", 400 },
        { "/app/play?camera=1", 400 },
        { "/app/play?camera=1&at=yesterday", 400 },
        { "/app/play?camera=1&at=2026-12-21T10:00:00&speed=0", 400 },
        { "/app/play?camera=1&at=2026-12-21T10:00:00&speed=100", 400 },
        { "/app/play?camera=1&at=2026-12-21T10:00:00&speed=fast", 400 },
        { "/app/play?camera=2&at=2026-12-21T10:00:00", 404 },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        const auto answer = m_client->Get(c.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
    }
}

TEST_F(BrowserInterfaceTest, AViewerWhoGoesGivesItsPlaybackPlaceBack)
{
    // A film being written: its viewers soon wait for more, writing nothing.
    Bitmap picture(16, 12);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(picture, Paths().filmsFolder + "Cam1 2026_12_21 10_00_00.avi", 0, 10).isError());
    for (int i = 0; i < 3; ++i)
        writer.WriteFrame(picture.imageSize(), picture.data(), true, FrameTime::own(i / 10.0));
    const std::string request = "GET /app/play?camera=1&at=2026-12-21T10:00:00&w=64&h=48 HTTP/1.1\r\nHost: station\r\n"
                                "Authorization: Basic b3duZXI6czNjcmV0\r\n\r\n";
    // Whether a new viewer from this address is taken; it stays until it goes.
    auto viewer = [&] {
        auto socket = std::make_unique<test::LoopbackSocket>(m_server->listeningPort());
        EXPECT_TRUE(socket->send(request));
        const std::string head = socket->receive(12);
        return std::make_pair(head == "HTTP/1.1 200", std::move(socket));
    };
    auto first = viewer();
    auto second = viewer();
    ASSERT_TRUE(first.first);
    ASSERT_TRUE(second.first);
    EXPECT_EQ(m_client->Get("/app/play?camera=1&at=2026-12-21T10:00:00")->status, 503) << "one address holds two";

    // Once it has every picture on disk, the stream writes nothing more: its
    // place comes back well before it would give up waiting on its own.
    std::string received;
    while (received.find("X-Picture-Time: 2026-12-21T10:00:00.200") == std::string::npos) {
        const std::string more = first.second->receive(1);
        ASSERT_FALSE(more.empty());
        received += more;
    }
    first.second.reset();
    std::unique_ptr<test::LoopbackSocket> third;
    EXPECT_TRUE(test::AwaitTrue(
        [&] {
            auto attempt = viewer();
            third = std::move(attempt.second);
            return attempt.first;
        },
        std::chrono::seconds(PlaybackRoute::kIdleLimit / 2)))
        << "the place of the viewer that went is free";
    EXPECT_FALSE(writer.Close().isError());
}

TEST_F(BrowserInterfaceTest, AViewerSeesOnlyItsCamerasAndChangesNothing)
{
    restartWithAccounts();
    const std::string own = film("Cam1 2026_12_21 10_00_00.avi");
    const std::string other = film("Cam2 2026_12_21 11_00_00.avi");
    auto viewer = clientAs("anna", "ogrodowa-7");

    const auto status = viewer->Get("/app/api/status");
    ASSERT_EQ(status->status, 200);
    EXPECT_NE(status->body.find("\"number\":1"), std::string::npos) << status->body;
    EXPECT_EQ(status->body.find("\"number\":2"), std::string::npos) << status->body;
    EXPECT_EQ(viewer->Get("/app/metrics")->body.find("camera=\"2\""), std::string::npos);
    const auto films = viewer->Get("/app/api/films");
    EXPECT_NE(films->body.find("Cam1 2026_12_21 10_00_00.avi"), std::string::npos) << films->body;
    EXPECT_EQ(films->body.find("Cam2"), std::string::npos) << films->body;
    EXPECT_EQ(viewer->Get("/app/film?name=Cam1%202026_12_21%2010_00_00.avi")->status, 200);
    const auto timeline = viewer->Get("/app/api/timeline?day=2026-12-21");
    ASSERT_EQ(timeline->status, 200);
    EXPECT_NE(timeline->body.find("\"number\":1"), std::string::npos) << timeline->body;
    EXPECT_EQ(timeline->body.find("\"number\":2"), std::string::npos) << timeline->body;
    EXPECT_EQ(timeline->body.find("Cam2"), std::string::npos) << timeline->body;

    const struct {
        const char* method;
        const char* path;
    } refused[] = {
        { "GET", "/app/live/2.mjpg" },
        { "GET", "/app/film?name=Cam2%202026_12_21%2011_00_00.avi" },
        { "GET", "/app/thumb?name=Cam2%202026_12_21%2011_00_00.avi" },
        { "GET", "/app/play?name=Cam2%202026_12_21%2011_00_00.avi" },
        { "GET", "/app/api/timeline?day=2026-12-21&camera=2" },
        { "GET", "/app/api/timeline?day=2026-12-21&camera=1,2" },
        { "GET", "/app/play?camera=2&at=2026-12-21T11:00:00" },
        { "POST", "/app/api/delete?name=Cam1%202026_12_21%2010_00_00.avi" },
        { "POST", "/app/api/keep?name=Cam1%202026_12_21%2010_00_00.avi" },
        { "POST", "/app/api/unkeep?name=Cam1%202026_12_21%2010_00_00.avi" },
        { "GET", "/app/api/settings" },
        { "PUT", "/app/api/cameras/1/settings" },
        { "GET", "/app/api/devices" },
    };
    const httplib::Headers fromThePage { { "X-Requested-With", "vistrel" } };
    for (const auto& request : refused) {
        SCOPED_TRACE(std::string(request.method) + " " + request.path);
        const auto answer = std::string(request.method) == "GET" ? viewer->Get(request.path, fromThePage)
            : std::string(request.method) == "PUT"               ? viewer->Put(request.path, fromThePage, "", "application/json")
                                                                 : viewer->Post(request.path, fromThePage, "", "text/plain");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403);
    }
    EXPECT_TRUE(std::filesystem::exists(own));

    // An admin may do what the owner may.
    auto admin = clientAs("piotr", "piwnica-12");
    EXPECT_NE(admin->Get("/app/api/status")->body.find("\"number\":2"), std::string::npos);
    EXPECT_NE(admin->Get("/app/api/timeline?day=2026-12-21&camera=2")->body.find("Cam2 2026_12_21 11_00_00.avi"),
        std::string::npos);
    EXPECT_EQ(admin->Get("/app/api/timeline?day=2026-02-30")->status, 400);
    EXPECT_EQ(admin->Post("/app/api/delete?name=Cam2%202026_12_21%2011_00_00.avi", fromThePage, "", "text/plain")->status,
        204);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(clientAs("anna", "ogrodowa-8")->Get("/app/api/status")->status, 401);
}

TEST_F(BrowserInterfaceTest, TheLoginFormOpensASessionThatLogoutEnds)
{
    restartWithAccounts();
    httplib::Client browser("127.0.0.1", m_server->listeningPort());
    EXPECT_EQ(logIn(browser, "owner", "s3cret", false)->status, 403) << "another site's form cannot log in";
    const auto wrong = logIn(browser, "owner", "s3cre");
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("WWW-Authenticate"));
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    const auto good = logIn(browser, "anna", "ogrodowa-7");
    ASSERT_EQ(good->status, 204);
    const std::string header = good->get_header_value("Set-Cookie");
    for (const char* attribute : { "; Path=/", "; HttpOnly", "; SameSite=Strict" })
        EXPECT_NE(header.find(attribute), std::string::npos) << header;
    EXPECT_EQ(header.find("Secure"), std::string::npos) << "plain HTTP: " << header;
    const std::string cookie = sessionCookie(good);
    ASSERT_EQ(cookie.size(), std::string("vistrel_session=").size() + 64) << "256 random bits in hex";
    EXPECT_NE(sessionCookie(logIn(browser, "anna", "ogrodowa-7")), cookie) << "each login its own token";

    const httplib::Headers session { { "Cookie", cookie } };
    const auto page = browser.Get("/app/", session);
    EXPECT_NE(page->body.find("<title>grid</title>"), std::string::npos) << page->body;
    const auto status = browser.Get("/app/api/status", session);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->body.find("\"number\":2"), std::string::npos) << "the session is the viewer's";
    EXPECT_EQ(browser.Get("/app/live/2.mjpg", session)->status, 403);
    EXPECT_EQ(browser.Get("/login_ok.html", session)->status, 401) << "the camera pages take Basic only";

    EXPECT_EQ(browser.Post("/app/api/logout", session, "", "text/plain")->status, 403);
    const auto out = browser.Post("/app/api/logout", { { "Cookie", cookie }, { "X-Requested-With", "vistrel" } }, "",
        "text/plain");
    EXPECT_EQ(out->status, 204);
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(browser.Get("/app/api/status", session)->status, 401);
    EXPECT_NE(browser.Get("/app/", session)->body.find("id=\"login\""), std::string::npos) << "back to the form";
}

TEST_F(BrowserInterfaceTest, ASessionFollowsItsAccountAndTheOwnersPassword)
{
    restartWithAccounts();
    httplib::Client browser("127.0.0.1", m_server->listeningPort());
    const httplib::Headers viewer { { "Cookie", sessionCookie(logIn(browser, "anna", "ogrodowa-7")) } };
    const httplib::Headers owner { { "Cookie", sessionCookie(logIn(browser, "owner", "s3cret")) } };
    EXPECT_EQ(browser.Get("/app/live/2.mjpg", viewer)->status, 403);
    m_accounts.add("anna", "ogrodowa-7", AccountRole::Viewer, 0b10);
    EXPECT_EQ(browser.Get("/app/live/2.mjpg", viewer)->status, 404) << "camera 2 is hers now, and not running";
    m_accounts.remove("anna");
    EXPECT_EQ(browser.Get("/app/api/status", viewer)->status, 401) << "a removed account's session ends";
    EXPECT_EQ(browser.Get("/app/api/status", owner)->status, 200);
    m_server->setLogin(true, "owner", "s3cret");
    EXPECT_EQ(browser.Get("/app/api/status", owner)->status, 200) << "the same credentials armed again";
    m_server->setLogin(true, "owner", "n3w-s3cret");
    EXPECT_EQ(browser.Get("/app/api/status", owner)->status, 401) << "the owner's new password ends the old logins";
}

TEST_F(BrowserInterfaceTest, ASessionCookieOverHttpsIsSecure)
{
    restartWithAccounts([](const httplib::Request&) { return true; });
    httplib::Client browser("127.0.0.1", m_server->listeningPort());
    const auto good = logIn(browser, "owner", "s3cret");
    ASSERT_EQ(good->status, 204);
    EXPECT_NE(good->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(BrowserInterfaceTest, TheLoginFormIsThrottledLikeBasic)
{
    restartWithAccounts();
    httplib::Client browser("127.0.0.1", m_server->listeningPort());
    for (int i = 0; i < LoginThrottle::Policy {}.freeFailures; ++i)
        EXPECT_EQ(logIn(browser, "anna", "guess" + std::to_string(i))->status, 401);
    const auto held = logIn(browser, "anna", "ogrodowa-7");
    EXPECT_EQ(held->status, 429) << "not even the right password is looked at";
    EXPECT_FALSE(held->has_header("Set-Cookie"));
    EXPECT_EQ(clientAs("anna", "ogrodowa-7")->Get("/app/api/status")->status, 429) << "nor by Basic";
}

}
}
