#include "web/live_viewer_slots.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"
#include "web/browser_interface.h"
#include "web/live_feed.h"
#include "web/serwer_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackSocket;

TEST(LiveViewerSlotsTest, ANewcomerDisplacesOnlyTheViewerStuckLongest)
{
    LiveViewerSlots places(3, 50ms);
    std::vector<int> cuts;
    const auto cutter = [&cuts](int viewer) { return [&cuts, viewer] { cuts.push_back(viewer); }; };
    auto idle = places.take(cutter(1));
    auto stuckFirst = places.take(cutter(2));
    auto stuckSecond = places.take(cutter(3));
    ASSERT_TRUE(idle && stuckFirst && stuckSecond);

    stuckFirst->writing();
    stuckSecond->writing();
    EXPECT_EQ(places.take(cutter(4)), nullptr) << "writes that began just now are not stuck";
    EXPECT_TRUE(cuts.empty());

    std::this_thread::sleep_for(60ms); // the stuck time passing is the point here
    stuckSecond->written();
    stuckSecond->writing();
    auto newcomer = places.take(cutter(5));
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(cuts, std::vector<int> { 2 });
    EXPECT_EQ(places.count(), 3);

    // The displaced viewer's thread gives its entry back later; that frees no second place.
    stuckFirst.reset();
    EXPECT_EQ(places.count(), 3);
    EXPECT_EQ(places.take(cutter(6)), nullptr);
    idle.reset();
    EXPECT_NE(places.take(cutter(7)), nullptr);
}

// One address holds at most its share of the places, whatever it asks;
// another address still finds one, and a stuck viewer of the address at its
// share gives way to that address's newcomer only.
TEST(LiveViewerSlotsTest, OneAddressHoldsAtMostItsShare)
{
    LiveViewerSlots places(6, 50ms, 2);
    std::vector<std::string> cuts;
    const auto cutter = [&cuts](std::string viewer) { return [&cuts, viewer] { cuts.push_back(viewer); }; };
    struct Step {
        const char* viewer;
        const char* address;
        bool placed;
    };
    const Step steps[] = {
        { "a1", "192.0.2.1", true },
        { "a2", "192.0.2.1", true },
        { "a3", "192.0.2.1", false },
        { "a4", "::ffff:192.0.2.1", false }, // the same address written as IPv6
        { "b1", "192.0.2.2", true },
        { "v1", "2001:db8:1:2::1", true },
        { "v2", "2001:db8:1:2::ffff", true },
        { "v3", "2001:db8:1:2:aaaa::1", false }, // the same /64
        { "w1", "2001:db8:1:3::1", true },
    };
    std::map<std::string, std::shared_ptr<LiveViewerSlots::Slot>> held;
    for (const Step& step : steps) {
        auto slot = places.take(cutter(step.viewer), step.address);
        EXPECT_EQ(slot != nullptr, step.placed) << step.viewer;
        if (slot)
            held[step.viewer] = std::move(slot);
    }
    EXPECT_EQ(places.count(), 6);
    EXPECT_EQ(places.countOf("192.0.2.1"), 2);

    // Stuck viewers of two addresses; the one of another address is stuck longest.
    held["b1"]->writing();
    std::this_thread::sleep_for(10ms);
    held["a1"]->writing();
    std::this_thread::sleep_for(60ms); // the stuck time passing is the point here
    auto newcomer = places.take(cutter("a5"), "192.0.2.1");
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(cuts, std::vector<std::string> { "a1" }) << "at its share, an address displaces only its own";
    EXPECT_NE(places.take(cutter("c1"), "192.0.2.3"), nullptr) << "every place taken: the longest stuck gives way";
    EXPECT_EQ(cuts, (std::vector<std::string> { "a1", "b1" }));
}

class OneCamera : public CameraAccess {
public:
    int cameraCount() override { return 1; }
    bool isRunning(int index) override { return index == 0; }
    double systemFps(int) override { return 25; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }
};

constexpr const char* kLiveRequest
    = "GET /app/live/1.mjpg HTTP/1.1\r\nHost: station\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n\r\n";

// A viewer that asks for the live stream and then takes none of it, with a
// receive window so small that not even one picture fits.
std::unique_ptr<LoopbackSocket> NonReadingViewer(int port, const std::string& from)
{
    auto viewer = std::make_unique<LoopbackSocket>(port, from, 4096);
    if (!viewer->connected() || !viewer->send(kLiveRequest))
        return nullptr;
    return viewer;
}

// Frames of the live part counted as they arrive.
size_t CountParts(LoopbackSocket& viewer, std::chrono::milliseconds during)
{
    size_t parts = 0;
    std::string tail;
    const auto until = std::chrono::steady_clock::now() + during;
    while (std::chrono::steady_clock::now() < until) {
        std::string bytes = tail + viewer.receive(64 * 1024, 200ms);
        for (size_t at = bytes.find("X-Frame: "); at != std::string::npos; at = bytes.find("X-Frame: ", at + 1))
            ++parts;
        tail = bytes.size() > 8 ? bytes.substr(bytes.size() - 8) : bytes;
    }
    return parts;
}

// A station's web server on loopback with one running camera and a login.
class LiveViewersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StationPaths paths = StationPaths::forHome(home.path(), LanguageId::English);
        paths.dataFolder = home.path() + "share";
        std::filesystem::create_directories(paths.dataFolder + "/app");
        SetPaths(paths);
        server.setBindAddress("127.0.0.1");
        server.setPort(0);
        server.setLogin(true, "owner", "s3cret");
        ASSERT_TRUE(server.SetActive(true));
    }
    void TearDown() override
    {
        server.SetActive(false);
        SetPaths(StationPaths {});
    }

    test::TempHome home;
    OneCamera cameras;
    TSerwerHttp server { cameras };
};

// One address that opens every live stream it can does not keep another
// address from watching.
TEST_F(LiveViewersTest, OneAddressIsRefusedItsNinthStreamWhileAnotherGetsOne)
{

    // No frame comes, so no viewer is ever stuck in a write and none gives way.
    std::vector<std::unique_ptr<LoopbackSocket>> viewers;
    for (int i = 0; i < BrowserInterface::kMaxLiveViewersPerAddress; ++i) {
        viewers.push_back(std::make_unique<LoopbackSocket>(server.listeningPort(), "127.0.0.5"));
        ASSERT_TRUE(viewers.back()->send(kLiveRequest));
        ASSERT_EQ(test::StatusOf(viewers.back()->receive(12, 5s)), 200) << i;
    }
    LoopbackSocket ninth(server.listeningPort(), "127.0.0.5");
    ASSERT_TRUE(ninth.send(kLiveRequest));
    EXPECT_EQ(test::StatusOf(ninth.receive(12, 5s)), 503);
    LoopbackSocket other(server.listeningPort(), "127.0.0.6");
    ASSERT_TRUE(other.send(kLiveRequest));
    EXPECT_EQ(test::StatusOf(other.receive(12, 5s)), 200);

}

TEST_F(LiveViewersTest, ViewersThatTakeNothingGiveTheirPlacesToTheOwnerAndCostTheReaderNothing)
{

    // Sensor noise: each picture is far larger than a stuck viewer's window.
    std::atomic<bool> feeding { true };
    std::thread camera([&] {
        Bitmap frame(640, 480);
        std::mt19937 random(7);
        std::vector<uint8_t> noise(640 * 3 * 480 + 4096);
        for (auto& value : noise)
            value = static_cast<uint8_t>(random());
        for (size_t shift = 0; feeding; shift += 3) {
            for (int y = 0; y < 480; ++y)
                std::memcpy(frame.scanLine(y), noise.data() + (shift + static_cast<size_t>(y) * 1920) % 4096, 1920);
            server.liveFeed().offerFrame(0, frame, false);
            std::this_thread::sleep_for(40ms);
        }
    });

    LoopbackSocket reader(server.listeningPort(), "127.0.0.2");
    ASSERT_TRUE(reader.send(kLiveRequest));
    ASSERT_GT(CountParts(reader, 500ms), 0u);
    std::vector<std::unique_ptr<LoopbackSocket>> stuck;
    for (int i = 1; i < BrowserInterface::kMaxLiveViewers; ++i) {
        stuck.push_back(NonReadingViewer(server.listeningPort(), "127.0.1." + std::to_string(i)));
        ASSERT_TRUE(stuck.back());
    }
    // Long enough for their first pictures to be stuck, well inside the write deadline.
    const size_t whileStuck = CountParts(reader, 1500ms);

    LoopbackSocket owner(server.listeningPort(), "127.0.0.3");
    ASSERT_TRUE(owner.send(kLiveRequest));
    EXPECT_EQ(test::StatusOf(owner.receive(12, 3s)), 200) << "every place was taken by a viewer that reads nothing";
    EXPECT_GT(CountParts(owner, 500ms), 0u);
    EXPECT_GT(CountParts(reader, 500ms), 0u) << "the viewer that reads keeps its place";
    // A feed held by the stuck viewers would give the reader a picture or
    // none in 1.5 s; a slow sanitized build still gives it a dozen of the 37.
    EXPECT_GE(whileStuck, 5u);

    feeding = false;
    camera.join();
}

}
}
