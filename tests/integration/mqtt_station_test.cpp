#include "integration/station_process.h"
#include "net/mqtt_test_support.h"

#include <gtest/gtest.h>

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

// The whole path: a test-pattern camera's motion bursts, its films and its
// state reach a real broker from a running station.
TEST(MqttStation, CamerasReportMotionFilmsAndStateToTheBroker)
{
    if (MosquittoBinary().empty())
        GTEST_SKIP() << "mosquitto is not installed";
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber live(broker.port());
    ASSERT_TRUE(live.awaitSubscriptions());

    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0", "System Fps",
                   "dword", "10", "Fps", "dword", "10", "Zapis", "dword", "2", "DR-czułość", "dword", "5" } } });
    // The port is the one the broker really got, so it can be stored only after the broker has
    // started. The topic is the prefix of the availability and camera topics awaited below.
    RunTool({ kReg, "--home", home.path(), "set", "", "MQTT host", "sz", "127.0.0.1" });
    RunTool({ kReg, "--home", home.path(), "set", "", "MQTT port", "dword", std::to_string(broker.port()) });
    RunTool({ kReg, "--home", home.path(), "set", "", "MQTT topic", "sz", "house/station" });

    StationProcess station(home.path(), home.path() + "out.txt");
    const auto output = [&] { return ReadFile(home.path() + "out.txt") + ReadFile(home.path() + "Vistrel.log"); };
    ASSERT_TRUE(live.await("house/station/availability", [](auto& p) { return p == "online"; }, 30s)) << output();
    EXPECT_TRUE(live.await("house/station/camera/1/state", [](auto& p) { return p == "running"; }, 30s));
    EXPECT_TRUE(live.await("house/station/camera/1/motion", [](auto& p) { return p == "ON"; }, 60s)) << output();
    const auto snapshot = live.await("house/station/camera/1/snapshot", {}, 10s);
    ASSERT_TRUE(snapshot);
    // FF D8 are the two bytes that open a JPEG image.
    EXPECT_EQ(snapshot->payload.substr(0, 2), "\xFF\xD8");
    EXPECT_TRUE(live.await("house/station/camera/1/motion", [](auto& p) { return p == "OFF"; }, 60s));
    const auto film = live.await("house/station/camera/1/film", {}, 60s);
    ASSERT_TRUE(film) << output();
    EXPECT_NE(film->payload.find("\"size\":"), std::string::npos);
    // The station topic is one level of the discovery topic, so its slash becomes an underscore:
    // house/station gives house_station.
    EXPECT_TRUE(live.await("homeassistant/binary_sensor/house_station/camera1_motion/config"));

    station.signal(SIGTERM);
    // Exit code 0 shows that the station left by itself on SIGTERM rather than being killed by it.
    ASSERT_EQ(station.wait(60s), 0);
    EXPECT_TRUE(live.await("house/station/camera/1/state", [](auto& p) { return p == "off"; }, 5s));
    EXPECT_TRUE(live.await("house/station/availability", [](auto& p) { return p == "offline"; }, 5s));
}

// A broker changed through the settings API takes the events at once,
// while the camera goes on recording into the film it had.
TEST(MqttStation, ABrokerChangedThroughTheApiTakesTheEventsWithoutARestart)
{
    if (MosquittoBinary().empty())
        GTEST_SKIP() << "mosquitto is not installed";
    Broker first;
    Broker second;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    Subscriber old(first.port());
    Subscriber fresh(second.port());
    ASSERT_TRUE(old.awaitSubscriptions());
    ASSERT_TRUE(fresh.awaitSubscriptions());

    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0", "System Fps",
                   "dword", "10", "Zapis", "dword", "1" } } });
    SetDirectModeOnFreePorts(home.path());
    RunTool({ kReg, "--home", home.path(), "set", "", "MQTT host", "sz", "127.0.0.1" });
    RunTool({ kReg, "--home", home.path(), "set", "", "MQTT port", "dword", std::to_string(first.port()) });
    RunTool({ kReg, "--home", home.path(), "set", "", "MQTT topic", "sz", "house/station" });

    StationProcess station(home.path(), home.path() + "out.txt");
    const auto output = [&] { return ReadFile(home.path() + "out.txt") + ReadFile(home.path() + "Vistrel.log"); };
    int web = 0;
    int stream = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, web, stream); }, 40s)) << output();
    ASSERT_TRUE(old.await("house/station/camera/1/state", [](auto& p) { return p == "running"; }, 30s)) << output();
    const std::string films = home.path() + "Films/";
    ASSERT_TRUE(WaitFor([&] { return !FilmsOf(films, 1).empty(); }, 30s)) << output();
    const std::vector<std::string> film = FilmsOf(films, 1);

    const std::string body = R"({"MQTT port": )" + std::to_string(second.port())
        + R"(, "MQTT topic": "barn/station", "MQTT user": "", "MQTT password": ""})";
    const std::string put = "curl -s -m 30 -o /dev/null -w '%{http_code}' -u admin:secret1 -X PUT "
                            "-H 'X-Requested-With: vistrel' -H 'Content-Type: application/json' --data "
        + Quoted(body) + " http://127.0.0.1:" + std::to_string(web) + "/app/api/settings";
    ASSERT_EQ(CommandOutput(put), "200") << output();

    EXPECT_TRUE(old.await("house/station/availability", [](auto& p) { return p == "offline"; }, 10s)) << output();
    EXPECT_TRUE(fresh.await("barn/station/availability", [](auto& p) { return p == "online"; }, 20s)) << output();
    EXPECT_TRUE(fresh.await("barn/station/camera/1/state", [](auto& p) { return p == "running"; }, 10s));
    EXPECT_EQ(FilmsOf(films, 1), film);
    EXPECT_NE(output().find("MQTT port"), std::string::npos);

    // What the API shows: the values, the password only as set or not.
    const std::string get = "curl -s -m 10 -u admin:secret1 http://127.0.0.1:" + std::to_string(web) + "/app/api/settings";
    const std::string general = CommandOutput(get);
    EXPECT_NE(general.find(R"("MQTT topic":"barn/station")"), std::string::npos) << general;
    EXPECT_NE(general.find(R"("MQTT password":false)"), std::string::npos) << general;

    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);
    EXPECT_TRUE(fresh.await("barn/station/availability", [](auto& p) { return p == "offline"; }, 5s));
}

}
}
