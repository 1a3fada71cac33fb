// A whole request, as bytes from the network, through the running web
// server: the head checks, cpp-httplib's parser, the login and the handler.
#include "base/language.h"
#include "base/station_paths.h"
#include "loopback_client.h"
#include "web/serwer_http.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class NoCameras : public vistrel::CameraAccess {
public:
    int cameraCount() override { return 0; }
    bool isRunning(int) override { return false; }
    double systemFps(int) override { return 25; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, vistrel::ClientClass) override { return false; }
};

struct Station {
    Station()
    {
        std::string home = (std::filesystem::temp_directory_path() / "vistrel-fuzz-XXXXXX").string();
        home = std::string(mkdtemp(home.data())) + "/";
        vistrel::SetLanguage(vistrel::LanguageId::Polish);
        const auto paths = vistrel::StationPaths::forHome(home, vistrel::LanguageId::Polish);
        std::filesystem::create_directories(paths.wwwFolder);
        std::filesystem::create_directories(paths.wapFolder);
        vistrel::SetPaths(paths);
        server = std::make_unique<vistrel::TSerwerHttp>(cameras);
        server->setBindAddress("127.0.0.1");
        server->setPort(0);
        server->setLogin(true, "owner", "s3cret");
        // Random credentials would lock the fuzzer's own address out, and
        // every later input would wait for its refusal.
        vistrel::LoginThrottle::Policy patient;
        patient.freeFailures = 1 << 30;
        server->setLoginThrottlePolicy(patient);
        if (!server->SetActive(true))
            std::abort();
    }
    NoCameras cameras;
    std::unique_ptr<vistrel::TSerwerHttp> server;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Station station;
    SendToLoopbackServer(station.server->listeningPort(), data, size);
    return 0;
}
