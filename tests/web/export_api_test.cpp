#include "web/export_api.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "images/disk_cleanup.h"
#include "support/await.h"
#include "support/fake_accounts.h"
#include "support/ffprobe.h"
#include "support/recorded_films.h"
#include "support/temp_home.h"
#include "support/web_server_doubles.h"
#include "web/serwer_http.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using test::AwaitTrue;

constexpr int kRate = 25;
constexpr int kFilmSeconds = 10;

class ExportApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::English);
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::English);
        std::filesystem::create_directories(paths.filmsFolder);
        SetPaths(paths);
        startServer();
    }
    void TearDown() override
    {
        m_client.reset();
        m_server.reset();
        SetPaths(StationPaths {});
    }

    void startServer()
    {
        m_server = std::make_unique<TSerwerHttp>(m_cameras);
        m_server->setBindAddress("127.0.0.1");
        m_server->setPort(0);
        m_server->setLogin(true, "owner", "s3cret");
        m_accounts.add("anna", "ogrodowa-7", AccountRole::Viewer, 0b1);
        m_server->setAccountCheck(&m_accounts);
        ASSERT_TRUE(m_server->SetActive(true));
        m_client = clientAs("owner", "s3cret");
    }
    std::unique_ptr<httplib::Client> clientAs(const std::string& user, const std::string& password)
    {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", m_server->listeningPort());
        client->set_basic_auth(user, password);
        client->set_read_timeout(30, 0);
        return client;
    }

    std::string films() const { return Paths().filmsFolder; }
    std::string exports() const { return m_home.path() + "Exports/"; }

    // Two films of ten seconds back to back from 10:00:00; the first one's key frames.
    std::vector<bool> writeFilms(int camera, const test::RecordedCodec& codec, int gop = kRate)
    {
        std::vector<bool> first;
        for (const char* second : { "00", "10" }) {
            const std::string name = films() + "Cam" + std::to_string(camera) + " 2026_12_21 10_00_" + second + ".avi";
            const std::vector<bool> keys
                = test::WriteRecordedFilm(name, codec, 160, 120, kRate * kFilmSeconds, kRate, gop);
            EXPECT_EQ(keys.size(), static_cast<size_t>(kRate * kFilmSeconds)) << codec.encoder;
            if (first.empty())
                first = keys;
        }
        return first;
    }

    httplib::Result ask(httplib::Client& client, const std::string& body, bool fromThePage = true)
    {
        httplib::Headers headers;
        if (fromThePage)
            headers.emplace("X-Requested-With", "vistrel");
        return client.Post("/app/api/export", headers, body, "application/json");
    }
    static std::string span(const std::string& cameras, const std::string& from, const std::string& to)
    {
        return "{\"cameras\": [" + cameras + "], \"from\": \"" + from + "\", \"to\": \"" + to + "\"}";
    }
    httplib::Result change(const std::string& what, const std::string& name)
    {
        return m_client->Post("/app/api/export/" + what + "?name=" + httplib::detail::encode_query_param(name),
            httplib::Headers { { "X-Requested-With", "vistrel" } }, "", "text/plain");
    }

    nlohmann::json list(httplib::Client& client)
    {
        const auto answer = client.Get("/app/api/exports");
        if (!answer || answer->status != 200)
            return nlohmann::json::array();
        return nlohmann::json::parse(answer->body)["exports"];
    }
    nlohmann::json entry(const std::string& name)
    {
        for (const nlohmann::json& item : list(*m_client))
            if (item["name"] == name)
                return item;
        return nullptr;
    }
    // The list's entry once the job ended; the progress of each look is kept.
    nlohmann::json awaitEnd(const std::string& name)
    {
        nlohmann::json seen;
        AwaitTrue(
            [&] {
                seen = entry(name);
                if (seen.is_object())
                    m_progressSeen.push_back(seen["progress"].get<int>());
                return seen.is_object() && (seen["state"] == "done" || seen["state"] == "failed");
            },
            60s);
        return seen;
    }
    std::string download(const std::string& name, const std::string& to)
    {
        const auto answer = m_client->Get("/app/export?name=" + httplib::detail::encode_query_param(name));
        if (!answer || answer->status != 200)
            return {};
        std::ofstream(to, std::ios::binary) << answer->body;
        return answer->get_header_value("Content-Disposition");
    }

    test::TempHome m_home;
    test::NoCameras m_cameras;
    test::FakeAccounts m_accounts;
    std::unique_ptr<TSerwerHttp> m_server;
    std::unique_ptr<httplib::Client> m_client;
    std::vector<int> m_progressSeen;
};

// Five cameras in one request, one per codec the station records: a clip
// each, across the two films, of exactly the span.
TEST_F(ExportApiTest, EveryRecordedCodecIsExportedToAClipOfTheSpan)
{
    struct Case {
        int camera;
        test::RecordedCodec codec;
        const char* carried; // the clip's codec
        bool copied;
        int gop { kRate };
    };
    const Case cases[] = {
        { 1, { "msmpeg4", test::kFourCcMp43 }, "h264", false },
        { 2, { "", 0 }, "h264", false },
        { 3, { "libx264", test::kFourCcH264 }, "h264", true },
        // Key frames three seconds apart: the clip begins at the one before the start.
        { 4, { "libx264", test::kFourCcH264 }, "h264", true, 3 * kRate },
        { 5, { "mjpeg", test::kFourCcMjpeg }, "mjpeg", true },
    };
    std::map<int, std::vector<bool>> keys;
    for (const Case& c : cases)
        keys[c.camera] = writeFilms(c.camera, c.codec, c.gop);

    const auto answer = ask(*m_client, span("1, 2, 3, 4, 5", "2026-12-21 10:00:04", "2026-12-21 10:00:14"));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 202) << answer->body;
    const nlohmann::json names = nlohmann::json::parse(answer->body)["exports"];
    ASSERT_EQ(names.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.camera);
        const std::string name = names[i];
        EXPECT_EQ(name, "Cam" + std::to_string(c.camera) + " 2026_12_21 10_00_04 - 10_00_14.mp4");
        m_progressSeen.clear();
        const nlohmann::json ended = awaitEnd(name);
        ASSERT_EQ(ended["state"], "done") << ended.dump();
        EXPECT_EQ(ended["progress"], 100);
        EXPECT_EQ(ended["camera"], c.camera);
        EXPECT_EQ(ended["from"], "2026-12-21 10:00:04");
        EXPECT_EQ(ended["to"], "2026-12-21 10:00:14");
        EXPECT_TRUE(ended["error"].is_null());
        EXPECT_TRUE(std::is_sorted(m_progressSeen.begin(), m_progressSeen.end()));
        const std::string clip = m_home.path() + "downloaded.mp4";
        EXPECT_EQ(download(name, clip), "attachment; filename=\"" + name + "\"");
        EXPECT_EQ(ended["bytes"], std::filesystem::file_size(clip));
        int first = 4 * kRate;
        while (c.copied && first > 0 && !keys[c.camera][first])
            --first;
        const double seconds = 14.0 - double(first) / kRate;
        EXPECT_EQ(test::FfprobeCodec(clip), c.carried);
        EXPECT_NEAR(test::FfprobeSeconds(clip), seconds, 1.0 / kRate + 0.001);
        EXPECT_EQ(test::FfprobeFrameCount(clip), std::lround(seconds * kRate));
        EXPECT_TRUE(test::DecodesCleanly(clip));
    }
    // A player seeks by ranges.
    const auto part
        = m_client->Get("/app/export?name=" + httplib::detail::encode_query_param(names[0].get<std::string>()),
            httplib::Headers { { "Range", "bytes=0-99" } });
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body.size(), 100u);
    // The same span again is the same clip, not a second one.
    const auto again = ask(*m_client, span("3", "2026-12-21 10:00:04", "2026-12-21 10:00:14"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 202);
    EXPECT_EQ(nlohmann::json::parse(again->body)["exports"][0], names[2]);
    EXPECT_EQ(list(*m_client).size(), std::size(cases));
}

TEST_F(ExportApiTest, BadRequestsAreRefusedWithAClearMessageAndStartNothing)
{
    writeFilms(1, { "mjpeg", test::kFourCcMjpeg });
    const std::string from = "2026-12-21 10:00:00";
    const std::string to = "2026-12-21 10:00:05";
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string said;
        std::string fault; // the page's own text for it, if it has one
        bool fromThePage { true };
    };
    const Case cases[] = {
        { "an end before the start", span("1", "2026-12-21 10:00:10", "2026-12-21 10:00:05"), 400,
            "the end is not after the start", "faultEndBeforeStart" },
        { "a span with no films", span("1", "2026-12-22 10:00:00", "2026-12-22 10:05:00"), 400,
            "camera 1 has no film in that span", "faultNoFilm" },
        // The film before the span ended long before it.
        { "a span after the last film", span("1", "2026-12-21 11:00:00", "2026-12-21 11:05:00"), 400,
            "camera 1 has no film in that span", "faultNoFilm" },
        { "a camera with no films", span("1, 2", from, to), 400, "camera 2 has no film in that span", "faultNoFilm" },
        { "over a day", span("1", from, "2026-12-22 10:00:01"), 400, "longer than a day", "faultTooLong" },
        { "an unknown camera", span("17", from, to), 400, "from 1 to 16", "" },
        { "not a camera number", span("\"one\"", from, to), 400, "from 1 to 16", "" },
        { "no camera", span("", from, to), 400, "choose a camera", "" },
        { "a time badly written", span("1", "21.12.2026 10:00", to), 400, "YYYY-MM-DD HH:MM:SS", "faultTime" },
        { "a day that is no day", span("1", "2026-02-30 10:00:00", to), 400, "YYYY-MM-DD HH:MM:SS", "faultTime" },
        { "not JSON", "cameras=1", 400, "JSON object", "" },
        { "without the page's header", span("1", from, to), 403, "X-Requested-With", "", false },
    };
    const std::string texts = m_client->Get("/app/texts.js")->body;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = ask(*m_client, c.body, c.fromThePage);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
        const nlohmann::json body = nlohmann::json::parse(answer->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << answer->body;
        EXPECT_NE(body.value("error", "").find(c.said), std::string::npos) << answer->body;
        EXPECT_EQ(body.value("fault", ""), c.fault);
        if (!c.fault.empty()) {
            EXPECT_NE(texts.find("\"" + c.fault + "\":"), std::string::npos) << "the page has no text for it";
        }
    }
    EXPECT_TRUE(list(*m_client).empty());
    EXPECT_TRUE(std::filesystem::is_empty(exports()));
}

// A film that turns out unreadable fails its job; the list says why, and
// the same span asked again once the film is whole takes the failed job's place.
TEST_F(ExportApiTest, AFailedJobSaysWhyAndATryAgainReplacesIt)
{
    const std::string film = films() + "Cam1 2026_12_21 10_00_00.avi";
    std::ofstream(film) << "not a film";
    const std::string body = span("1", "2026-12-21 10:00:00", "2026-12-21 10:00:05");
    const auto answer = ask(*m_client, body);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 202) << answer->body;
    const std::string name = nlohmann::json::parse(answer->body)["exports"][0];
    const nlohmann::json failed = awaitEnd(name);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"], "no film of that span can be read");
    EXPECT_TRUE(std::filesystem::is_empty(exports()));

    std::filesystem::remove(film);
    test::WriteRecordedFilm(film, { "mjpeg", test::kFourCcMjpeg }, 160, 120, kFilmSeconds * kRate, kRate, kRate);
    ASSERT_EQ(ask(*m_client, body)->status, 202);
    EXPECT_EQ(awaitEnd(name)["state"], "done");
    EXPECT_EQ(list(*m_client).size(), 1u);
}

// More clips than a few workers and their queue take are refused together.
TEST_F(ExportApiTest, AFullQueueRefusesTheWholeRequest)
{
    std::string cameras;
    for (int camera = 1; camera <= ExportJobs::kWorkers + static_cast<int>(ExportJobs::kMaxWaiting) + 1; ++camera) {
        writeFilms(camera, { "mjpeg", test::kFourCcMjpeg });
        cameras += (cameras.empty() ? "" : ", ") + std::to_string(camera);
    }
    const auto answer = ask(*m_client, span(cameras, "2026-12-21 10:00:00", "2026-12-21 10:00:05"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_NE(answer->body.find("the export queue is full"), std::string::npos) << answer->body;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["fault"], "faultQueueFull");
    EXPECT_TRUE(list(*m_client).empty());
}

// Clips that would bring the disk below the clean-up's floor would only
// make the cameras' films go.
TEST_F(ExportApiTest, ARequestTheDiskCannotHoldIsRefused)
{
    class AlmostFull : public DiskSpaceQuery {
    public:
        std::optional<uint64_t> freeBytes(const std::string&) const override
        {
            return Defaults().minFreeDiskBytes + 1000;
        }
    } almostFull;
    writeFilms(1, { "mjpeg", test::kFourCcMjpeg });
    SetDiskSpaceQuery(&almostFull);
    const auto answer = ask(*m_client, span("1", "2026-12-21 10:00:00", "2026-12-21 10:00:15"));
    SetDiskSpaceQuery(nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 507);
    EXPECT_EQ(nlohmann::json::parse(answer->body)["fault"], "faultNoRoom");
    EXPECT_TRUE(list(*m_client).empty());
}

TEST_F(ExportApiTest, AViewerExportsAndFetchesItsOwnCamerasOnlyAndChangesNothing)
{
    writeFilms(1, { "mjpeg", test::kFourCcMjpeg });
    writeFilms(2, { "mjpeg", test::kFourCcMjpeg });
    auto viewer = clientAs("anna", "ogrodowa-7");
    const auto refused = ask(*viewer, span("1, 2", "2026-12-21 10:00:00", "2026-12-21 10:00:05"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    const nlohmann::json why = nlohmann::json::parse(refused->body);
    EXPECT_EQ(why["fault"], "faultNotYours");
    EXPECT_EQ(why["camera"], 2);

    const auto own = ask(*viewer, span("1", "2026-12-21 10:00:00", "2026-12-21 10:00:05"));
    ASSERT_TRUE(own);
    ASSERT_EQ(own->status, 202) << own->body;
    const auto other = ask(*m_client, span("2", "2026-12-21 10:00:00", "2026-12-21 10:00:05"));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->status, 202);
    const std::string ownName = nlohmann::json::parse(own->body)["exports"][0];
    const std::string otherName = nlohmann::json::parse(other->body)["exports"][0];
    ASSERT_EQ(awaitEnd(ownName)["state"], "done");
    ASSERT_EQ(awaitEnd(otherName)["state"], "done");

    const nlohmann::json seen = list(*viewer);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["name"], ownName);
    auto fetch = [&](const std::string& name) {
        const auto answer = viewer->Get("/app/export?name=" + httplib::detail::encode_query_param(name));
        return answer ? answer->status : -1;
    };
    EXPECT_EQ(fetch(ownName), 200);
    EXPECT_EQ(fetch(otherName), 404);
    const auto deleted = viewer->Post("/app/api/export/delete?name=" + httplib::detail::encode_query_param(ownName),
        httplib::Headers { { "X-Requested-With", "vistrel" } }, "", "text/plain");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 403);
    EXPECT_TRUE(std::filesystem::exists(exports() + ownName));
}

TEST_F(ExportApiTest, AClipIsKeptUnkeptAndDeletedByItsNameOnly)
{
    writeFilms(1, { "mjpeg", test::kFourCcMjpeg });
    const auto answer = ask(*m_client, span("1", "2026-12-21 10:00:00", "2026-12-21 10:00:05"));
    ASSERT_TRUE(answer);
    const std::string name = nlohmann::json::parse(answer->body)["exports"][0];
    ASSERT_EQ(awaitEnd(name)["state"], "done");

    ASSERT_EQ(change("keep", name)->status, 204);
    EXPECT_EQ(entry(name)["kept"], true);
    const auto status = nlohmann::json::parse(m_client->Get("/app/api/status")->body);
    EXPECT_EQ(status["disk"]["keptBytes"], std::filesystem::file_size(exports() + name));
    ASSERT_EQ(change("unkeep", name)->status, 204);
    EXPECT_EQ(entry(name)["kept"], false);

    // Names are looked up among the clips, never made into paths.
    std::ofstream(m_home.path() + "secret.txt") << "outside";
    for (const std::string& stranger :
        { std::string("../secret.txt"), std::string("../Films/") + "Cam1 2026_12_21 10_00_00.avi",
            std::string("Cam1 2026_12_21 10_00_00 - 10_00_09.mp4") }) {
        SCOPED_TRACE(stranger);
        EXPECT_EQ(change("delete", stranger)->status, 404);
        EXPECT_EQ(m_client->Get("/app/export?name=" + httplib::detail::encode_query_param(stranger))->status, 404);
    }
    EXPECT_TRUE(std::filesystem::exists(m_home.path() + "secret.txt"));

    ASSERT_EQ(change("delete", name)->status, 204);
    EXPECT_TRUE(entry(name).is_null());
    EXPECT_TRUE(std::filesystem::is_empty(exports()));
}

// The station stops while a long clip is being re-encoded: the job ends at
// once and leaves no part of the clip behind.
TEST_F(ExportApiTest, StoppingTheStationCancelsARunningExportAndRemovesWhatItWrote)
{
    const int minute = 60 * kRate;
    ASSERT_EQ(test::WriteRecordedFilm(films() + "Cam1 2026_12_21 10_00_00.avi", { "msmpeg4", test::kFourCcMp43 }, 640,
                  480, minute, kRate, kRate)
                  .size(),
        static_cast<size_t>(minute));
    const auto answer = ask(*m_client, span("1", "2026-12-21 10:00:00", "2026-12-21 10:01:00"));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 202) << answer->body;
    const std::string name = nlohmann::json::parse(answer->body)["exports"][0];
    ASSERT_TRUE(AwaitTrue([&] {
        const nlohmann::json seen = entry(name);
        return seen.is_object() && seen["state"] == "running" && seen["progress"].get<int>() > 0;
    }));
    m_client.reset();
    m_server.reset();
    EXPECT_TRUE(std::filesystem::is_empty(exports()));
}

// A job deleted while it runs is cancelled; the same span asked again runs anew.
TEST_F(ExportApiTest, DeletingARunningExportCancelsIt)
{
    const int minute = 60 * kRate;
    test::WriteRecordedFilm(
        films() + "Cam1 2026_12_21 10_00_00.avi", { "msmpeg4", test::kFourCcMp43 }, 640, 480, minute, kRate, kRate);
    const std::string body = span("1", "2026-12-21 10:00:00", "2026-12-21 10:01:00");
    const std::string name = nlohmann::json::parse(ask(*m_client, body)->body)["exports"][0];
    ASSERT_TRUE(AwaitTrue([&] { return entry(name).value("progress", 0) > 0; }));
    ASSERT_EQ(change("delete", name)->status, 204);
    EXPECT_TRUE(entry(name).is_null());
    EXPECT_TRUE(AwaitTrue([&] { return std::filesystem::is_empty(exports()); }));
    ASSERT_EQ(ask(*m_client, body)->status, 202);
    const nlohmann::json again = entry(name);
    EXPECT_TRUE(again.is_object() && again["state"] != "failed") << again.dump();
}

}
}
