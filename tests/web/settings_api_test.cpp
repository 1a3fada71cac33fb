#include "web/settings_api.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "config/detection_mask.h"
#include "config/settings_store.h"
#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "support/camera_servers.h"
#include "support/held_port.h"
#include "support/silent_listener.h"
#include "support/temp_home.h"
#include "web/serwer_http.h"
#include "web/station_settings.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vistrel {
namespace {

class NoCameras : public CameraAccess {
public:
    int cameraCount() override { return 0; }
    bool isRunning(int) override { return false; }
    double systemFps(int) override { return 10; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }
};

// The station's side over the real store, without cameras to restart.
class StoredSettings : public StationSettings {
public:
    bool readGeneral(GeneralSettings& settings, const std::atomic<bool>&) override
    {
        return ReadGeneralSettings(settings) == 0;
    }
    bool readCamera(int index, CameraSettings& settings, const std::atomic<bool>&) override
    {
        return ReadCameraSettings(index, settings) == 0;
    }
    Outcome changeGeneral(const std::vector<GeneralChange>& changes, const std::atomic<bool>&) override
    {
        ++applied;
        return StoreGeneralChanges(changes) == 0 ? Outcome::Applied : Outcome::StoreFailed;
    }
    Outcome changeCamera(int index, const std::vector<CameraChange>& changes, const std::atomic<bool>&) override
    {
        ++applied;
        return StoreCameraChanges(index, changes) == 0 ? Outcome::Applied : Outcome::StoreFailed;
    }
    int applied { 0 };
};

class SettingsApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::English);
        std::string error;
        m_store = SettingsStore::open(StorePath(m_home.path()), &error);
        ASSERT_NE(m_store, nullptr) << error;
        SetStore(m_store.get());
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::English);
        paths.dataFolder = m_home.path() + "share";
        SetPaths(paths);
        m_server = std::make_unique<TSerwerHttp>(m_cameras);
        m_server->setStationSettings(&m_station);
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
        SetStore(nullptr);
        SetPaths(StationPaths {});
    }

    httplib::Result put(const std::string& path, const std::string& body, bool fromThePage = true)
    {
        httplib::Headers headers;
        if (fromThePage)
            headers.emplace("X-Requested-With", "vistrel");
        return m_client->Put(path.c_str(), headers, body, "application/json");
    }
    nlohmann::json getJson(const std::string& path)
    {
        const auto result = m_client->Get(path.c_str());
        EXPECT_EQ(result->status, 200) << path;
        return nlohmann::json::parse(result->body);
    }
    // Every value under the key, as stored.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> stored(const std::string& key)
    {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> values;
        for (const StoredValue& value : m_store->values(key))
            values.emplace_back(value.name, value.data);
        return values;
    }

    test::TempHome m_home;
    std::unique_ptr<SettingsStore> m_store;
    NoCameras m_cameras;
    StoredSettings m_station;
    std::unique_ptr<TSerwerHttp> m_server;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(SettingsApiTest, ACameraReadsAsItsStoredNamesWithPasswordsOnlyAsSet)
{
    ASSERT_EQ(put("/app/api/cameras/3/settings",
                  R"({"Stream URL": "rtsp://192.0.2.9/h264", "Stream password": "Tajne/#?1", "Zapis": 2, )"
                  R"("DR-czułość": 4, "Fps-WWW": 0.0005})")
                  ->status,
        200);
    const auto result = m_client->Get("/app/api/cameras/3/settings");
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(result->body.find("Tajne"), std::string::npos);
    const nlohmann::json camera = nlohmann::json::parse(result->body);
    EXPECT_EQ(camera["Stream URL"], "rtsp://192.0.2.9/h264");
    EXPECT_EQ(camera["Stream password"], true);
    EXPECT_EQ(camera["SMTP password"], false);
    EXPECT_EQ(camera["Zapis"], 2);
    EXPECT_EQ(camera["DR-czułość"], 4);
    EXPECT_EQ(camera["Active"], false);
    EXPECT_NEAR(camera["Fps-WWW"].get<double>(), 1.0 / 2000, 1e-9) << "rates keep their digits";
    EXPECT_EQ(camera.size(), CameraSettingTable().size());
    // The password is stored scrambled and reads back as it was sent.
    CameraSettings read;
    ASSERT_EQ(ReadCameraSettings(2, read), 0);
    EXPECT_EQ(read.streamPassword, "Tajne/#?1");
    std::string raw;
    ASSERT_EQ(m_store->readString(CameraKey(2), "Stream password", raw), StoreStatus::Ok);
    EXPECT_NE(raw, "Tajne/#?1");

    const nlohmann::json general = getJson("/app/api/settings");
    EXPECT_EQ(general["HTTPS port"], 30057);
    EXPECT_EQ(general["Connect Mode"], 0);
    EXPECT_EQ(general.size(), GeneralSettingTable().size());
}

TEST_F(SettingsApiTest, AChangeIsStoredWholeOrNotAtAllAndEachWrongFieldIsNamed)
{
    ASSERT_EQ(put("/app/api/cameras/1/settings", R"({"NazwaKam": "Brama", "Fps": 5})")->status, 200);
    struct Case {
        const char* body;
        int status;
        std::vector<std::string> wrongFields; // named in "errors"
    };
    const Case cases[] = {
        { R"({"Fps": 10, "Zapis": 3})", 400, { "Zapis" } },
        { R"({"Fps": 10, "Zapis": "2"})", 400, { "Zapis" } },
        { R"({"Fps": 10, "Frobnicate": 1})", 400, { "Frobnicate" } },
        { R"({"Stream URL": "rtsp://jan:tajne@kamera/x", "NazwaKam": "Inna"})", 400, { "Stream URL" } },
        { R"({"Detect stream URL": "rtsp://jan:tajne@kamera/maly"})", 400, { "Detect stream URL" } },
        { R"({"DR-maska": "0101", "Lightswitch": 101})", 400, { "DR-maska", "Lightswitch" } },
        { R"({"Privacy mask": "0101", "Fps": 10})", 400, { "Privacy mask" } },
        { R"({"Active": 1})", 400, { "Active" } },
        { R"({"Fps": 18446744073709551615})", 400, { "Fps" } },
        { R"({"Fps": 5.5})", 400, { "Fps" } },
        { R"({"Fps": null})", 400, { "Fps" } },
        { R"({"Device name": "Vistrel test pattern 2"})", 400, { "Device name" } },
        { R"({"WWW-public": true})", 400, { "WWW-public" } },
        { R"({"Device": 200, "Format": 0})", 400, { "Device" } },
        { R"({"Device": -1, "Format": 0})", 400, { "Format" } },
        { R"({"Format": 0})", 400, { "Format" } },
        { R"({"Key frame interval": 0, "CodecMPEG4": 3})", 400, { "Key frame interval", "CodecMPEG4" } },
        { R"({"Key frame interval": 251})", 400, { "Key frame interval" } },
        { R"([{"Fps": 10}])", 400, {} },
        { R"({"Fps": 10)", 400, {} },
        { R"({"NazwaKam": {"a": {"b": {"c": {"d": 1}}}}})", 400, {} },
        { "", 400, {} },
    };
    const auto before = stored(CameraKey(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto result = put("/app/api/cameras/1/settings", c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        const nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << result->body;
        if (c.wrongFields.empty()) {
            EXPECT_TRUE(answer.contains("error")) << result->body;
        } else {
            ASSERT_TRUE(answer.contains("errors")) << result->body;
            EXPECT_EQ(answer["errors"].size(), c.wrongFields.size()) << result->body;
            for (const std::string& field : c.wrongFields)
                EXPECT_TRUE(answer["errors"].contains(field)) << result->body;
        }
        EXPECT_EQ(stored(CameraKey(0)), before);
    }
    EXPECT_EQ(m_station.applied, 1) << "nothing was handed on to be applied";
    const auto refused = put("/app/api/cameras/1/settings", R"({"Key frame interval": 0})");
    EXPECT_NE(refused->body.find("1..250"), std::string::npos) << refused->body;

    const auto mask = std::string(kMaskCells - 1, '0') + "1";
    ASSERT_EQ(put("/app/api/cameras/1/settings",
                  R"({"Fps": 12, "zapis": 1, "DR-maska": ")" + mask
                      + R"(", "Passthrough": true, "Fps-WAP": 2, "CodecMPEG4": 2, "Key frame interval": 250})")
                  ->status,
        200);
    const nlohmann::json camera = getJson("/app/api/cameras/1/settings");
    EXPECT_EQ(camera["Fps"], 12);
    EXPECT_EQ(camera["Zapis"], 1) << "names compare as the store compares them";
    EXPECT_EQ(camera["DR-maska"], mask);
    EXPECT_EQ(camera["Passthrough"], true);
    EXPECT_EQ(camera["Fps-WAP"], 2.0);
    EXPECT_EQ(camera["CodecMPEG4"], 2);
    EXPECT_EQ(camera["Key frame interval"], 250);
    EXPECT_EQ(camera["NazwaKam"], "Brama") << "values not sent stay";
}

TEST_F(SettingsApiTest, GeneralSettingsTakeOnlyWhatThePagesMayChange)
{
    ASSERT_EQ(put("/app/api/settings", R"({"HTTPS port": 30100, "P2P_Lokal_Port": 30200, "AutoStart": false})")->status,
        200);
    const nlohmann::json general = getJson("/app/api/settings");
    EXPECT_EQ(general["HTTPS port"], 30100);
    EXPECT_EQ(general["P2P_Lokal_Port"], 30200);
    // A command, a key or a certificate path from afar would let a browser
    // run programs or read files: those are set on the station itself.
    for (const char* name : { "Dial Command", "Upgrade Key", "Scramble Key", "HTTPS key", "TLS CA file" }) {
        const auto result = put("/app/api/settings", std::string(R"({")") + name + R"(": "x"})");
        EXPECT_EQ(result->status, 400) << name;
        EXPECT_NE(result->body.find("read only"), std::string::npos) << name;
    }
    EXPECT_EQ(put("/app/api/settings", R"({"HTTPS port": 65536})")->status, 400);
}

TEST_F(SettingsApiTest, OnlyThePagesOwnRequestWithinItsBoundsIsTaken)
{
    EXPECT_EQ(put("/app/api/cameras/1/settings", R"({"Fps": 10})", false)->status, 403);
    httplib::Client stranger("127.0.0.1", m_server->listeningPort());
    httplib::Headers headers { { "X-Requested-With", "vistrel" } };
    EXPECT_EQ(stranger.Put("/app/api/cameras/1/settings", headers, R"({"Fps": 10})", "application/json")->status, 401);
    EXPECT_EQ(stranger.Get("/app/api/settings")->status, 401);
    const std::string large = R"({"NazwaKam": ")" + std::string(SettingsApi::kMaxBody, 'a') + R"("})";
    const auto tooLarge = put("/app/api/cameras/1/settings", large);
    EXPECT_TRUE(!tooLarge || tooLarge->status == 413);
    for (const char* path : { "/app/api/cameras/0/settings", "/app/api/cameras/17/settings",
             "/app/api/cameras/01/settings", "/app/api/cameras/x/settings" })
        EXPECT_EQ(m_client->Get(path)->status, 404) << path;
    EXPECT_EQ(m_client->Post("/app/api/settings", headers, "", "application/json")->status, 405);
    EXPECT_EQ(m_client->Post("/app/api/settings", headers, "{}", "application/json")->status, 405)
        << "the settings change by a PUT only";
    const std::string largePost = R"({"Stream URL": ")" + std::string(SettingsApi::kMaxBody, 'a') + R"("})";
    const auto tooLargePost = m_client->Post("/app/api/test-source", headers, largePost, "application/json");
    EXPECT_TRUE(!tooLargePost || tooLargePost->status == 413);
    EXPECT_EQ(m_station.applied, 0);
    EXPECT_FALSE(m_store->keyExists(CameraKey(0)));
    // The connection still serves after a refused body.
    EXPECT_EQ(m_client->Get("/app/api/cameras/16/settings")->status, 200);
}

TEST_F(SettingsApiTest, TriggeredRecordingWithoutDetectionIsWarnedAbout)
{
    const auto silent = put("/app/api/cameras/2/settings", R"({"Active": true, "Zapis": 2, "DR-czułość": 0})");
    ASSERT_EQ(silent->status, 200);
    const nlohmann::json warned = nlohmann::json::parse(silent->body);
    ASSERT_EQ(warned["warnings"].size(), 1u);
    EXPECT_EQ(warned["warnings"][0], Text(AddedText::NothingRecorded));
    const auto recording = put("/app/api/cameras/2/settings", R"({"DR-czułość": 4})");
    EXPECT_TRUE(nlohmann::json::parse(recording->body)["warnings"].empty());
}

TEST_F(SettingsApiTest, TheTableDescribesEachFieldForAForm)
{
    const nlohmann::json fields = getJson("/app/api/cameras/fields");
    ASSERT_EQ(fields.size(), CameraSettingTable().size());
    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& field : fields)
        byName[field["name"]] = field;
    EXPECT_EQ(byName["Zapis"]["type"], "integer");
    EXPECT_EQ(byName["Zapis"]["min"], -1);
    EXPECT_EQ(byName["Zapis"]["max"], 2);
    EXPECT_EQ(byName["Zapis"]["default"], 0);
    EXPECT_EQ(byName["Zapis"]["needs"], "camera restart");
    EXPECT_EQ(byName["Zapis"]["caption"], Text(TextId::Recording));
    EXPECT_EQ(byName["Stream password"]["type"], "secret");
    EXPECT_FALSE(byName["Stream password"].contains("default"));
    EXPECT_EQ(byName["DR-maska"]["type"], "mask");
    EXPECT_EQ(byName["Device name"]["editable"], false);
    EXPECT_EQ(byName["Fps-WWW"]["type"], "number");
    const nlohmann::json general = getJson("/app/api/settings/fields");
    ASSERT_EQ(general.size(), GeneralSettingTable().size());
    EXPECT_EQ(general[0]["name"], "BezRejUser");
}

TEST_F(SettingsApiTest, DevicesAreListedWithTheirFormats)
{
    const nlohmann::json devices = getJson("/app/api/devices");
    ASSERT_TRUE(devices.is_array());
    bool found = false;
    for (const nlohmann::json& device : devices) {
        if (device["name"] != "Vistrel test pattern 1")
            continue;
        found = true;
        ASSERT_TRUE(device["formats"].is_array());
        ASSERT_FALSE(device["formats"].empty());
        EXPECT_GT(device["formats"][0]["width"].get<int>(), 0);
        EXPECT_EQ(device["formats"][0]["position"], 0);
    }
    EXPECT_TRUE(found) << devices.dump();
}

class SourceTestApiTest : public SettingsApiTest {
protected:
    httplib::Result post(const std::string& body, bool fromThePage = true)
    {
        httplib::Headers headers;
        if (fromThePage)
            headers.emplace("X-Requested-With", "vistrel");
        m_client->set_read_timeout(20, 0);
        return m_client->Post("/app/api/test-source", headers, body, "application/json");
    }
};

TEST_F(SourceTestApiTest, ASourceGivesItsPictureOrSaysWhyNot)
{
    test::CameraServer camera("rtsp_server.py", { "h264", "320", "240", "10", "kamera", "dobre" });
    ASSERT_TRUE(camera.isRunning());
    const std::string url = test::RtspUrl(camera);
    test::HeldPort closed;
    test::SilentListener silent;
    struct Case {
        const char* what;
        std::string body;
        std::string error; // a word the error must hold; empty: a picture
    };
    const Case cases[] {
        { "the right login", R"({"Stream URL": ")" + url + R"(", "Stream user": "kamera", "Stream password": "dobre"})", "" },
        { "a wrong password", R"({"Stream URL": ")" + url + R"(", "Stream user": "kamera", "Stream password": "zle"})",
            "password" },
        { "a closed port", R"({"Stream URL": "rtsp://127.0.0.1:)" + std::to_string(closed.port()) + R"(/cam"})",
            "unreachable" },
        { "a listener that never answers",
            R"({"Stream URL": "rtsp://127.0.0.1:)" + std::to_string(silent.port()) + R"(/cam"})", "no answer" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = post(c.body);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        const nlohmann::json answer = nlohmann::json::parse(result->body);
        if (c.error.empty()) {
            EXPECT_EQ(answer["ok"], true) << result->body.substr(0, 300);
            EXPECT_EQ(answer["width"], 320);
            EXPECT_EQ(answer["height"], 240);
            EXPECT_EQ(answer["codec"], "H264");
            const std::string picture = answer.value("picture", "");
            EXPECT_TRUE(picture.starts_with("data:image/jpeg;base64,/9j/")) << picture.substr(0, 40);
            continue;
        }
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos) << result->body;
    }

    // A saved camera's password is used without the page ever holding it.
    ASSERT_EQ(put("/app/api/cameras/2/settings",
                  R"({"Stream URL": ")" + url + R"(", "Stream user": "kamera", "Stream password": "dobre"})")
                  ->status,
        200);
    const auto stored = post(R"({"Camera": 2})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(stored->body)["ok"], true) << stored->body.substr(0, 300);
}

// Takes a device's frames and drops them, so that the device is in use.
class IdleSink : public FrameSink {
public:
    void deliverFrame(double, const uint8_t*, size_t) override { }
    void deliverEvent(GraphEvent, int32_t, int32_t) override { }
};

TEST_F(SourceTestApiTest, ACaptureDeviceGivesItsPictureOrSaysWhyNot)
{
    const int free = FindVideoDevice("Vistrel test pattern 5");
    const int taken = FindVideoDevice("Vistrel test pattern 6");
    ASSERT_GE(free, 0);
    ASSERT_GE(taken, 0);
    IdleSink sink;
    ASSERT_EQ(TestPattern(6)->start(&sink), CaptureCode::Ok);
    // In push mode a pattern gives nothing unless a frame is pushed.
    const int silent = FindVideoDevice("Vistrel test pattern 7");
    TestPattern(7)->setPushMode(true);
    struct Case {
        const char* what;
        int device;
        int format;
        std::string error; // a word the error must hold; empty: a picture
    };
    const Case cases[] {
        { "a free device", free, 1, "" },
        { "no such device", 9999, 0, "no such device" },
        { "a device another graph holds", taken, 0, "busy" },
        { "no such format", free, 40, "no such format" },
        { "a device that never gives a picture", silent, 0, "no picture within 10 s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result
            = post(R"({"Device": )" + std::to_string(c.device) + R"(, "Format": )" + std::to_string(c.format) + "}");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        const nlohmann::json answer = nlohmann::json::parse(result->body);
        if (c.error.empty()) {
            EXPECT_EQ(answer["ok"], true) << result->body.substr(0, 300);
            EXPECT_EQ(answer["width"], 640);
            EXPECT_EQ(answer["height"], 480);
            EXPECT_EQ(answer["codec"], "RGB");
            EXPECT_TRUE(answer.value("picture", "").starts_with("data:image/jpeg;base64,/9j/"));
            continue;
        }
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos) << result->body;
    }
    TestPattern(6)->stop();
    TestPattern(7)->resetToDefaults();
    // The tried device is free again for the camera that will use it.
    EXPECT_FALSE(TestPattern(5)->isStarted());
}

TEST_F(SourceTestApiTest, ABadRequestIsRefusedBeforeAnythingIsOpened)
{
    struct Case {
        const char* what;
        std::string body;
        bool fromThePage;
        int status;
    };
    const Case cases[] {
        { "without the page's header", R"({"Stream URL": "rtsp://127.0.0.1:1/cam"})", false, 403 },
        { "credentials in the URL", R"({"Stream URL": "rtsp://a:b@127.0.0.1:1/cam"})", true, 400 },
        { "a value no source test takes", R"({"Zapis": 1, "Stream URL": "rtsp://127.0.0.1:1/cam"})", true, 400 },
        { "no address", R"({"Stream user": "kamera"})", true, 400 },
        { "a device without a format", R"({"Device": 0, "Format": -1})", true, 400 },
        { "a camera out of range", R"({"Camera": 17})", true, 400 },
        { "not an object", R"([1, 2])", true, 400 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = post(c.body, c.fromThePage);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
    }
    EXPECT_EQ(m_client->Get("/app/api/test-source")->status, 405);
}

}
}
