#include "web/browser_interface.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "images/file_use.h"
#include "recording/avi_writer.h"
#include "support/temp_home.h"
#include "web/serwer_http.h"

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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
    const std::atomic<bool>* requestImage(int, ClientClass, const std::string&) override { return nullptr; }

    StationStatus stationStatus() override
    {
        StationStatus status;
        status.online = true;
        status.address = "192.0.2.7";
        status.diskFreeBytes = 5'000'000'000;
        status.cleanupFloorBytes = 209715200;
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
        CameraStatus second;
        second.number = 2;
        status.cameras = { first, second };
        return status;
    }

    std::atomic<uint64_t> frames { 100 };
    std::string openFilm;
};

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
        EXPECT_EQ(writer.Open(picture, path, 0, 10), TAviWriter::kOk);
        for (int i = 0; i < 5; ++i)
            writer.WriteBitmap(&picture, true);
        writer.Close();
        return path;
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
    InUse m_inUse;
    std::unique_ptr<TSerwerHttp> m_server;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(BrowserInterfaceTest, EveryAddressNeedsTheStationsLogin)
{
    httplib::Client stranger("127.0.0.1", m_server->listeningPort());
    for (const char* path : { "/app/", "/app/live/1.mjpg", "/app/api/status", "/app/metrics", "/app/api/films",
             "/app/texts.js", "/" })
        EXPECT_EQ(stranger.Get(path)->status, 401) << path;
    EXPECT_EQ(stranger.Post("/app/api/delete?name=x", "", "text/plain")->status, 401);
    const auto root = m_client->Get("/");
    EXPECT_EQ(root->status, 302);
    EXPECT_EQ(root->get_header_value("Location"), "/app/");
}

TEST_F(BrowserInterfaceTest, OnlyItsOwnPlainFilesAreServed)
{
    const auto page = m_client->Get("/app/");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!DOCTYPE html><title>grid</title>");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const char* path : { "/app/../secret.html", "/app/%2e%2e/secret.html", "/app/..%2Fsecret.html",
             "/app/sub/index.html", "/app/missing.html", "/app/index.exe" })
        EXPECT_EQ(m_client->Get(path)->status, 404) << path;
}

TEST_F(BrowserInterfaceTest, TextsAreInTheStationsLanguageAsUtf8)
{
    const struct {
        LanguageId language;
        const char* text;
    } cases[] = {
        { LanguageId::Polish, "\"live\":\"Podgl\xC4\x85\x64\"" },
        { LanguageId::English, "\"live\":\"Live\"" },
        { LanguageId::Norwegian, "\"offline\":\"frakoblet\"" },
    };
    for (const auto& c : cases) {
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
    m_client->Get(
        "/app/live/1.mjpg?w=5000&h=1",
        [&](const httplib::Response& response) {
            contentType = response.get_header_value("Content-Type");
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
             "\"disk\":{\"freeBytes\":5000000000,\"cleanupFloorBytes\":209715200}",
             "\"name\":\"Brama \\\"wschodnia\\\"\"", "\"state\":\"running\"", "\"framesDropped\":3",
             "\"motion\":true", "\"recording\":true", "\"openFilm\":\"Cam1 2026_12_21 10_00_00.avi\"",
             "\"lastEvent\":\"2026-12-21 10:00:00\"", "\"number\":2", "\"state\":\"off\"", "\"version\":\"" })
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
             "\nvistrel_camera_last_event_timestamp_seconds{camera=\"1\"} ",
             "\nvistrel_stream_connections_evicted_total 7\n" })
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << " in " << metrics->body;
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
    EXPECT_EQ(download->body, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(m_client->Get("/app/thumb?name=Cam1%202026_12_21%2010_00_00.avi")->get_header_value("Content-Type"),
        "image/jpeg");
    for (const char* name : { "..%2FVistrel.reg", "%2Fetc%2Fpasswd", "Cam1%202026_12_21%2010_00_09.avi" }) {
        EXPECT_EQ(m_client->Get(std::string("/app/film?name=") + name)->status, 404) << name;
        EXPECT_EQ(m_client->Get(std::string("/app/play?name=") + name)->status, 404) << name;
    }

    const std::string remove = "/app/api/delete?name=Cam1%202026_12_21%2010_00_00.avi";
    EXPECT_EQ(post(remove, false)->status, 403) << "only the page's own request deletes";
    m_inUse.busy = path;
    EXPECT_EQ(post(remove)->status, 409) << "a film being written or sent stays";
    m_inUse.busy.clear();
    EXPECT_EQ(post(remove)->status, 204);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(post(remove)->status, 404);
}

TEST_F(BrowserInterfaceTest, PlaybackStreamsEveryPictureOfTheFilmAndEnds)
{
    film("Cam1 2026_12_21 10_00_00.avi");
    const auto played = m_client->Get("/app/play?name=Cam1%202026_12_21%2010_00_00.avi&w=64&h=48");
    ASSERT_EQ(played->status, 200);
    size_t parts = 0;
    for (size_t at = played->body.find("Content-Type: image/jpeg"); at != std::string::npos;
         at = played->body.find("Content-Type: image/jpeg", at + 1))
        ++parts;
    EXPECT_EQ(parts, 5u);
    EXPECT_TRUE(played->body.ends_with("--vistrelframe--\r\n"));
}

}
}
