#include "camera/pluggable_camera.h"

#include "base/added_texts.h"
#include "base/language.h"
#include "base/station_ui.h"
#include "camera/source_watch.h"
#include "platform/capture.h"
#include "platform/stream_device.h"
#include "support/ffprobe.h"

#include <QCoreApplication>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// What the face is told of a camera's lost source, from any thread.
class LostCameraUi : public NullStationUi {
public:
    LostCameraUi() { SetUi(this); }
    ~LostCameraUi() override { SetUi(nullptr); }
    void setCameraLost(int cameraIndex, std::string_view since) override
    {
        std::lock_guard lock(m_lock);
        m_lost[cameraIndex] = std::string(since);
    }
    void setMotionMarker(int cameraIndex, bool motion) override
    {
        std::lock_guard lock(m_lock);
        m_motion[cameraIndex] = motion;
    }
    std::string lost(int cameraIndex)
    {
        std::lock_guard lock(m_lock);
        return m_lost[cameraIndex];
    }
    bool motion(int cameraIndex)
    {
        std::lock_guard lock(m_lock);
        return m_motion[cameraIndex];
    }

private:
    std::mutex m_lock;
    std::map<int, std::string> m_lost;
    std::map<int, bool> m_motion;
};

class SourceWatchTest : public PluggableCameraTest { };
}

TEST_F(SourceWatchTest, UnpluggedDeviceClosesItsFilmAndRecordsInANewOneWhenBack)
{
    LostCameraUi face;
    storeCamera(1, 0);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    ASSERT_TRUE(m_device->isDelivering()) << logText();
    deliver(30, 80);
    const std::string firstFilm = camera.currentFilmName();
    ASSERT_FALSE(firstFilm.empty());

    pullOut();
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isLost(); }));
    EXPECT_TRUE(camera.currentFilmName().empty());
    EXPECT_NEAR(FfprobeFrameCount(firstFilm), 30, 2);
    EXPECT_TRUE(DecodesCleanly(firstFilm));
    EXPECT_EQ(camera.statusText(1),
        Text(AddedText::StatusLost) + Text(AddedText::ReasonUnplugged) + Text(AddedText::StatusRetryIn) + "1 s");
    // The face and the status say since when, and nothing looks live.
    EXPECT_TRUE(face.lost(0).starts_with(Text(AddedText::LostSince))) << face.lost(0);
    EXPECT_FALSE(face.motion(0));
    EXPECT_NEAR(static_cast<double>(camera.sourceWatch().lostSince()),
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count()), 30);
    EXPECT_NE(logText().find(" Kam1 Zrodlo utracone - the device was unplugged"), std::string::npos) << logText();
    int32_t stored = -1;
    ASSERT_EQ(m_store->readInteger(CameraKey(0), "Device", stored), StoreStatus::Ok);
    EXPECT_EQ(stored, m_position);

    // Back in the same socket: the next retry opens it again.
    AddVideoDevice(m_device);
    ASSERT_TRUE(AwaitWithEvents([&] { return m_device->isDelivering(); }, 20s)) << logText();
    deliver(20, 80);
    ASSERT_TRUE(AwaitWithEvents([&] { return logText().find(" Kam1 Zrodlo powrocilo po ") != std::string::npos; }));
    EXPECT_EQ(camera.statusText(1), Text(TextId::Active));
    EXPECT_EQ(face.lost(0), "");
    EXPECT_EQ(camera.sourceWatch().lostSince(), 0);
    const std::string secondFilm = camera.currentFilmName();
    EXPECT_FALSE(secondFilm.empty());
    EXPECT_NE(secondFilm, firstFilm);
    EXPECT_EQ(films().size(), 2u);
}

// One stream of two away is said and waited for while the camera goes on;
// the main one's loss closes the film; both away is a lost camera.
TEST_F(SourceWatchTest, OneStreamOfTwoAwayIsSaidAndOnlyBothAreALostCamera)
{
    storeCamera(1, 0);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    deliver(30, 80);
    const std::string film = camera.currentFilmName();
    ASSERT_FALSE(film.empty());

    m_device->streamEvent(GraphEvent::StreamLost, CameraStream::Detect);
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isStreamLost(CameraStream::Detect); }));
    EXPECT_EQ(camera.statusText(1), Text(AddedText::DetectStreamLost) + Text(AddedText::ReasonReadFailed));
    deliver(10, 80);
    EXPECT_EQ(camera.currentFilmName(), film) << "the film goes on";
    m_device->streamEvent(GraphEvent::StreamBack, CameraStream::Detect);
    ASSERT_TRUE(AwaitWithEvents([&] { return !camera.sourceWatch().isStreamLost(CameraStream::Detect); }));
    EXPECT_EQ(camera.statusText(1), Text(TextId::Active));

    m_device->streamEvent(GraphEvent::StreamLost, CameraStream::Main);
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isStreamLost(CameraStream::Main); }));
    EXPECT_EQ(camera.statusText(1), Text(AddedText::MainStreamLost) + Text(AddedText::ReasonReadFailed));
    EXPECT_NEAR(FfprobeFrameCount(film), 40, 2) << "closed in order";
    EXPECT_TRUE(DecodesCleanly(film));
    // No frames come without the main stream: that silence is no loss.
    m_clock.advance(static_cast<uint32_t>(SourceWatch::lossTimeout().count()) + 1000);
    std::this_thread::sleep_for(600ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(camera.sourceWatch().isLost());

    m_device->streamEvent(GraphEvent::StreamLost, CameraStream::Detect);
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isLost(); }));
    EXPECT_FALSE(m_device->isDelivering()) << "closed before it is opened again";
    const std::string log = logText();
    for (const char* line :
        { " Kam1 Drugi strumien utracony - the stream broke off", " Kam1 Drugi strumien powrocil po ",
            " Kam1 Glowny strumien utracony - the stream broke off", " Kam1 Zrodlo utracone - the stream broke off" })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(SourceWatchTest, ASilentSourceIsLostAfterTheTimeout)
{
    storeCamera(0, 0);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    deliver(5, 80);
    // Leaves the silence one second short of the timeout. With a timeout of 10 s, for example, the
    // clock would move 9 s here and reach 10.5 s with the 1500 ms added below.
    m_clock.advance(static_cast<uint32_t>(SourceWatch::lossTimeout().count()) - 1000);
    QCoreApplication::processEvents();
    // Real time passes so that the watch gets to check, while the manual clock, and with it the
    // measured silence, stands still.
    std::this_thread::sleep_for(600ms); // past a check of the watch
    QCoreApplication::processEvents();
    EXPECT_FALSE(camera.sourceWatch().isLost()) << "silent for less than the timeout";

    m_clock.advance(1500);
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isLost(); }));
    EXPECT_NE(logText().find(" Kam1 Zrodlo utracone - no frame for "), std::string::npos) << logText();
    EXPECT_FALSE(m_device->isDelivering()) << "the silent source is closed before it is re-opened";
}

TEST_F(SourceWatchTest, DeviceMissingAtStartKeepsItsSettingsAndIsWaitedFor)
{
    storeCamera(1, 0);
    // Taken out before the set is built, so the camera never gets to open it.
    RemoveVideoDevice(m_device);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    EXPECT_TRUE(camera.sourceWatch().isLost());
    EXPECT_TRUE(camera.sourceWatch().isRetrying());
    // Both start from values the test does not expect, so a read that fills in nothing cannot
    // pass.
    bool active = false;
    int32_t stored = -1;
    ASSERT_EQ(m_store->readBoolean(CameraKey(0), "Active", active), StoreStatus::Ok);
    ASSERT_EQ(m_store->readInteger(CameraKey(0), "Device", stored), StoreStatus::Ok);
    EXPECT_TRUE(active);
    EXPECT_EQ(stored, m_position);
    EXPECT_NE(logText().find(" Kam1 Zrodlo niedostepne - the device is not connected"), std::string::npos);

    AddVideoDevice(m_device);
    ASSERT_TRUE(AwaitWithEvents([&] { return m_device->isDelivering(); }, 20s)) << logText();
    deliver(10, 80);
    EXPECT_FALSE(camera.currentFilmName().empty());
}

TEST_F(SourceWatchTest, PauseBetweenAttemptsGrowsToHalfAMinute)
{
    storeCamera(0, 0);
    RemoveVideoDevice(m_device);
    buildSet(1);
    SourceWatch& watch = m_set->camera(0)->sourceWatch();
    std::vector<long> pauses { static_cast<long>(watch.nextPause().count()) };
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Each failed attempt is reported directly, so the test need not sit through the pauses.
        watch.sourceMissing("the device is not connected");
        pauses.push_back(static_cast<long>(watch.nextPause().count()));
    }
    // The missing device at start already counts as one failure, hence 2000 first. The pause then
    // doubles to 16000, and the next doubling, 32000, is held at 30000.
    EXPECT_EQ(pauses, (std::vector<long> { 2000, 4000, 8000, 16000, 30000, 30000, 30000 }));
    // One line for the outage, not one per attempt.
    const std::string log = logText();
    size_t lines = 0;
    for (size_t at = log.find("Zrodlo niedostepne"); at != std::string::npos; at = log.find("Zrodlo niedostepne", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST_F(SourceWatchTest, FirstFramesAfterAReturnNeverStartAnAlarm)
{
    storeCamera(0, 7);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    // Equal pictures give detection a settled reference, so what follows is judged against shade
    // 20.
    for (int i = 0; i < 3; ++i)
        deliverAndDetect(camera, 20);
    ASSERT_FALSE(camera.ruch());

    pullOut();
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isLost(); }));
    AddVideoDevice(m_device);
    ASSERT_TRUE(AwaitWithEvents([&] { return m_device->isDelivering(); }, 20s));
    // The detection timer runs before the first frame is in: it must not
    // take the last picture before the loss for the new reference.
    camera.DetectionTick();

    // The camera comes back with another exposure: a different picture
    // from the last one before the loss.
    for (int i = 0; i < 3; ++i) {
        // A jump from shade 20 to 230 would pass for motion if it were compared with the last
        // picture before the loss.
        deliverAndDetect(camera, 230);
        EXPECT_FALSE(camera.ruch()) << "frame " << i << " after the return";
    }
    // Real motion afterwards still raises the alarm.
    deliverAndDetect(camera, 20);
    // The step back from 230 to 20 is as large as the one ignored after the return, so it is the
    // outage that made the difference, not the size of the change.
    EXPECT_TRUE(camera.ruch());
}

}

namespace vistrel::test {

TEST_F(SourceWatchTest, ACameraWhoseDeviceIsGoneNeverTakesTheDeviceThatMovedIntoItsPlace)
{
    // Two USB cameras side by side; the first is unplugged while the
    // station is off, so the second moves up into its position.
    auto second = std::make_shared<PluggableDevice>("Second test camera");
    AddVideoDevice(second);
    const int secondPosition = FindVideoDevice(second->name());
    storeCamera(1, 0);
    const std::string key = CameraKey(1);
    m_store->writeBoolean(key, "Active", true);
    m_store->writeInteger(key, "Device", secondPosition);
    m_store->writeInteger(key, "Format", 0);
    m_store->writeInteger(key, "System Fps", 10);
    buildSet(2);
    ASSERT_TRUE(m_device->isDelivering() && second->isDelivering()) << logText();
    m_set.reset();
    SetCameraSet(nullptr);

    RemoveVideoDevice(m_device);
    ASSERT_EQ(FindVideoDevice(second->name()), m_position);
    buildSet(2);
    TObrazKam& first = *m_set->camera(0);
    EXPECT_TRUE(first.sourceWatch().isLost()) << "the first camera waits for its own device";
    EXPECT_TRUE(second->isDelivering()) << "the second camera follows its device to its new place";
    EXPECT_EQ(m_set->camera(1)->statusText(1), Text(TextId::Active)) << logText();
    int32_t stored = -1;
    ASSERT_EQ(m_store->readInteger(CameraKey(0), "Device", stored), StoreStatus::Ok);
    EXPECT_EQ(stored, m_position) << "the absent camera keeps what it was stored with";
    ASSERT_EQ(m_store->readInteger(key, "Device", stored), StoreStatus::Ok);
    EXPECT_EQ(stored, m_position) << "the moved camera is stored where its device is now";

    // Plugged in again, the first device comes last in the list; its camera
    // finds it there.
    AddVideoDevice(m_device);
    ASSERT_TRUE(AwaitWithEvents([&] { return m_device->isDelivering(); }, 20s)) << logText();
    EXPECT_TRUE(second->isDelivering());
    RemoveVideoDevice(second);
}

}
