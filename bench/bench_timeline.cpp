// The timeline address for a day of 2,000 films, asked over HTTP as a page
// asks it: the folder's names, the films' headers and the JSON, with the
// files in the page cache. Goal: under 200 ms. Runs with 60 other days of
// films in the folder, which the answer must not have to look at, and with
// every film touched before each ask, so no header length comes from the
// station's cache (the first ask after a start).
//
// Films go to VISTREL_BENCH_DIR (default: the temporary folder). Each film
// of the day is a copy of one real film of the station's writer.

#include "base/language.h"
#include "base/station_paths.h"
#include "images/disk_cleanup.h"
#include "images/film_marks.h"
#include "recording/avi_writer.h"
#include "web/serwer_http.h"
#include "web/station_status.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using namespace vistrel;

constexpr int kFilmsOfTheDay = 2000;
constexpr int kCameras = 4;

class Cameras : public CameraAccess, public StationStatusSource {
public:
    int cameraCount() override { return kCameras; }
    bool isRunning(int) override { return true; }
    double systemFps(int) override { return 10; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }
    StationStatus stationStatus() override
    {
        StationStatus status;
        for (int n = 1; n <= kCameras; ++n) {
            CameraStatus camera;
            camera.number = n;
            camera.state = CameraRunState::Running;
            camera.recordingMode = n == 1 ? 1 : 2;
            status.cameras.push_back(camera);
        }
        return status;
    }
};

std::string FilmName(int camera, int day, int second)
{
    char name[64];
    std::snprintf(name, sizeof name, "Kam%d 2026_%02d_%02d %02d_%02d_%02d.avi", camera, 1 + day / 28, 1 + day % 28,
        second / 3600, second / 60 % 60, second % 60);
    return name;
}

class TimelineFolder {
public:
    explicit TimelineFolder(int otherDays)
    {
        const char* base = std::getenv("VISTREL_BENCH_DIR");
        std::string pattern
            = (base ? std::string(base) : std::filesystem::temp_directory_path().string()) + "/vistrel-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        m_home = pattern + "/";
        StationPaths paths = StationPaths::forHome(m_home, LanguageId::English);
        std::filesystem::create_directories(paths.filmsFolder);
        SetPaths(paths);
        // A five-second film of the writer: its header is what the answer reads.
        const std::string model = m_home + "model.avi";
        Bitmap picture(16, 12);
        picture.fill(40, 80, 120);
        TAviWriter writer;
        if (writer.Open(picture, model, 0, 10).isError())
            throw std::runtime_error("cannot write " + model);
        for (int i = 0; i < 50; ++i)
            writer.WriteBitmap(&picture, true);
        if (writer.Close().isError())
            throw std::runtime_error("cannot finish " + model);
        for (int day = 0; day <= otherDays; ++day) {
            // A file takes only so many links: one model for each day.
            const std::string dayModel = m_home + "model-" + std::to_string(day) + ".avi";
            std::filesystem::copy_file(model, dayModel);
            for (int i = 0; i < kFilmsOfTheDay; ++i) {
                const int camera = 1 + i % kCameras;
                const std::string film = paths.filmsFolder + FilmName(camera, day, (i / kCameras) * 172);
                // The other days are never opened: links of one film spare the disk.
                if (day == 0)
                    std::filesystem::copy_file(model, film);
                else
                    std::filesystem::create_hard_link(dayModel, film);
                if (day == 0 && i % 7 == 0)
                    (void)MarkPersonFilm(film);
                if (day == 0 && i % 50 == 0)
                    (void)SetFilmKept(film, true);
            }
        }
    }
    // A new modification time for each film of the day.
    void touchFilms() const
    {
        const std::string folder = m_home + "Films/";
        for (int i = 0; i < kFilmsOfTheDay; ++i)
            ::utimensat(AT_FDCWD, (folder + FilmName(1 + i % kCameras, 0, (i / kCameras) * 172)).c_str(), nullptr, 0);
    }

    ~TimelineFolder()
    {
        SetPaths(StationPaths {});
        std::error_code ec;
        if (!m_home.empty())
            std::filesystem::remove_all(m_home, ec);
    }

private:
    std::string m_home;
};

void BM_TimelineOfADayOf2000Films(benchmark::State& state)
{
    SetLanguage(LanguageId::English);
    TimelineFolder folder(static_cast<int>(state.range(0)));
    Cameras cameras;
    TSerwerHttp server(cameras);
    server.setStatusSource(&cameras);
    server.setBindAddress("127.0.0.1");
    server.setPort(0);
    server.setLogin(true, "owner", "s3cret");
    if (!server.SetActive(true)) {
        state.SkipWithError("the server does not start");
        return;
    }
    httplib::Client client("127.0.0.1", server.listeningPort());
    client.set_basic_auth("owner", "s3cret");
    client.set_read_timeout(30, 0);
    size_t bytes = 0;
    const bool touched = state.range(1) != 0;
    for (auto _ : state) {
        if (touched) {
            state.PauseTiming();
            folder.touchFilms();
            state.ResumeTiming();
        }
        const auto answer = client.Get("/app/api/timeline?day=2026-01-01");
        if (!answer || answer->status != 200) {
            state.SkipWithError("the timeline was not answered");
            break;
        }
        bytes = answer->body.size();
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    server.SetActive(false);
}
BENCHMARK(BM_TimelineOfADayOf2000Films)
    ->ArgNames({ "other_days", "films_touched" })
    ->Args({ 0, 0 })
    ->Args({ 0, 1 })
    ->Args({ 60, 0 })
    ->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
