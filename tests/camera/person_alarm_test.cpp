#include "camera/camera_fixture.h"
#include "images/film_marks.h"
#include "motion/footage.h"
#include "motion/person_check.h"
#include "net/camera_events.h"
#include "net/net_test_support.h"
#include "net/webhook_test_server.h"
#include "web/film_catalogue.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// What the camera told the station's listeners.
class HeardEvents : public CameraEvents {
public:
    void cameraStateChanged(int, const std::string&, CameraEventState) override { }
    void motionChanged(int, bool moving, std::shared_ptr<const Bitmap> picture) override
    {
        std::lock_guard lock(m_lock);
        if (moving)
            alarms.push_back(std::move(picture));
    }
    void filmClosed(int, const ClosedFilm& film) override
    {
        std::lock_guard lock(m_lock);
        if (film.kind == "event")
            eventKinds.push_back(film.event);
    }

    // Written by the camera's callbacks under m_lock; read by the test once
    // the camera is idle.
    std::vector<std::shared_ptr<const Bitmap>> alarms;
    std::vector<std::string> eventKinds;

private:
    std::mutex m_lock;
};

class PersonAlarmTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        if (!PersonCheckAvailable() || !HallFootageAvailable())
            GTEST_SKIP() << "needs OpenCV and opencv-doc's vtest.avi";
        SetStationEvents(&m_events);
    }
    void TearDown() override
    {
        CameraFixture::TearDown();
        SetStationEvents(nullptr);
    }

    // One motion in which the detector saw these pictures, a look every
    // 400 ms, each answered by the person check before the next tick.
    void motion(TObrazKam& camera, const std::vector<Bitmap>& looks)
    {
        for (const Bitmap& look : looks) {
            camera.detectionFrame().putPicture(look);
            camera.MotionStart();
            if (PersonCheck* check = camera.personGate().check()) {
                ASSERT_TRUE(check->waitAnswered(check->offered(), 20s));
            }
            pushFrames(camera, 400, 100);
        }
        camera.MotionEnd();
        pushFrames(camera, 6000, 100);
    }

    // A recording camera alarming on alarmOn, with nothing heard or filmed
    // before it.
    TObrazKam& freshCamera(int alarmOn)
    {
        m_events.alarms.clear();
        m_events.eventKinds.clear();
        for (const std::string& film : films())
            std::filesystem::remove(film);
        TObrazKam& camera = recordingCamera(2, 10);
        updateSettings(camera, [&](CameraSettings& s) { s.alarmOn = alarmOn; });
        pushFrames(camera, 1000, 100);
        return camera;
    }

    static std::vector<Bitmap> LeafLooks()
    {
        LeavesScene leaves(640, 480);
        std::vector<Bitmap> looks;
        for (int n = 0; n < 6; ++n)
            looks.push_back(leaves.frame(n * 10));
        return looks;
    }

    static bool HasRedFrame(const Bitmap& picture)
    {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const uint8_t* p = picture.scanLine(y) + 3 * x;
                if (p[0] == 0 && p[1] == 0 && p[2] == 255)
                    return true;
            }
        return false;
    }

    HeardEvents m_events;
};

}

// Motion always records; whether it alarms depends on what moved and on
// what the camera alarms on.
TEST_F(PersonAlarmTest, AlarmsOnlyForMotionInWhichAPersonWasSeen)
{
    const std::vector<Bitmap> leafLooks = LeafLooks();
    const std::vector<Bitmap> hallLooks = ReadFootage(kHallFootage, 100, 6, 10);
    ASSERT_EQ(hallLooks.size(), 6u);

    struct Case {
        const char* what;
        int alarmOn;
        const std::vector<Bitmap>& looks;
        bool alarms;
        const char* eventKind;
    };
    const Case cases[] = {
        { "leaves, alarm on motion", 0, leafLooks, true, "motion" },
        { "leaves, alarm on a person", 1, leafLooks, false, "motion" },
        { "people, alarm on a person", 1, hallLooks, true, "person" },
        { "people, alarm on motion", 0, hallLooks, true, "motion" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TObrazKam& camera = freshCamera(c.alarmOn);
        motion(camera, c.looks);

        EXPECT_EQ(m_events.eventKinds, std::vector<std::string> { c.eventKind }) << "one event film, of its kind";
        EXPECT_STREQ(camera.personGate().lastAlarmKind(), c.alarms ? c.eventKind : "");
        ASSERT_EQ(m_events.alarms.size(), c.alarms ? 1u : 0u);
        if (c.alarms && c.alarmOn == 1) {
            ASSERT_TRUE(m_events.alarms[0]);
            EXPECT_EQ(m_events.alarms[0]->width(), 768);
            EXPECT_TRUE(HasRedFrame(*m_events.alarms[0])) << "the person's box is drawn on the snapshot";
        }
        camera.StopCapture();
    }
}

// The grid detector misses people who walk slowly, so a camera that alarms
// on a person looks while the grid is quiet too, and a person it sees is
// motion: it records and alarms, and it ends once no one is seen. A camera
// that alarms on motion still follows the grid alone.
TEST_F(PersonAlarmTest, APersonSeenWhileTheGridIsQuietIsMotion)
{
    const std::vector<Bitmap> leafLooks = LeafLooks();
    const std::vector<Bitmap> hallLooks = ReadFootage(kHallFootage, 100, 6, 10);
    ASSERT_EQ(hallLooks.size(), 6u);
    const Bitmap empty(640, 480);

    struct Case {
        const char* what;
        int alarmOn;
        bool gridMotion;
        bool person;
        const char* eventKind; // nullptr: nothing recorded
        bool alarms;
    };
    const Case cases[] = {
        { "alarm on motion, grid motion, person", 0, true, true, "motion", true },
        { "alarm on motion, grid motion, no one", 0, true, false, "motion", true },
        { "alarm on motion, grid quiet, person", 0, false, true, nullptr, false },
        { "alarm on motion, grid quiet, no one", 0, false, false, nullptr, false },
        { "alarm on a person, grid motion, person", 1, true, true, "person", true },
        { "alarm on a person, grid motion, no one", 1, true, false, "motion", false },
        { "alarm on a person, grid quiet, person", 1, false, true, "person", true },
        { "alarm on a person, grid quiet, no one", 1, false, false, nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TObrazKam& camera = freshCamera(c.alarmOn);
        // What the detector's callbacks do on a tick of motion and on a
        // quiet one; then an empty scene until the motion is over.
        const auto tick = [&](const Bitmap& look, bool gridMotion) {
            camera.detectionFrame().putPicture(look);
            if (gridMotion)
                camera.MotionStart();
            else if (!camera.PersonLookWhileQuiet())
                camera.MotionEnd();
            if (PersonCheck* check = camera.personGate().check()) {
                ASSERT_TRUE(check->waitAnswered(check->offered(), 20s));
            }
            pushFrames(camera, 400, 100);
        };
        for (const Bitmap& look : c.person ? hallLooks : leafLooks)
            tick(look, c.gridMotion);
        for (int n = 0; n < 10; ++n)
            tick(empty, false);
        EXPECT_FALSE(camera.ruch()) << "the motion ended with no one in view";
        pushFrames(camera, 6000, 100);

        const std::vector<std::string> recorded
            = c.eventKind ? std::vector<std::string> { c.eventKind } : std::vector<std::string> {};
        EXPECT_EQ(m_events.eventKinds, recorded);
        ASSERT_EQ(m_events.alarms.size(), c.alarms ? 1u : 0u) << "one alarm for the whole motion";
        if (c.alarms && c.alarmOn == 1) {
            ASSERT_TRUE(m_events.alarms[0]);
            EXPECT_TRUE(HasRedFrame(*m_events.alarms[0])) << "the person's box is drawn on the snapshot";
        }
        camera.StopCapture();
    }
}

// The alarm's start is posted to the camera's webhook with its kind; the
// camera never waits for it.
TEST_F(PersonAlarmTest, AlarmIsPostedToTheWebhook)
{
    ScriptServer server(kHookServer, { "200" });
    ASSERT_GT(server.port(), 0);
    TObrazKam& camera = recordingCamera(2, 10);
    updateSettings(camera, [&](CameraSettings& s) {
        s.alarmOn = 1;
        s.nazwaKam = "Hall";
        s.webhookUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/hook";
    });
    motion(camera, ReadFootage(kHallFootage, 100, 3, 10));
    ASSERT_NE(camera.webhook(), nullptr);
    ASSERT_TRUE(AwaitTrue([&] { return camera.webhook()->figures().delivered == 1; }));
    const nlohmann::json body = nlohmann::json::parse(ReadFile(server.folder() + "post1.json"));
    EXPECT_EQ(body["camera"], 1);
    EXPECT_EQ(body["name"], "Hall");
    EXPECT_EQ(body["kind"], "person");
    camera.StopCapture();
}

// The film being written is marked the moment a person is seen, so a crash
// before it closes loses nothing; the film of the next motion, with no one
// in it, is not. The listing reads the marks back for each event and its
// pre-recording.
TEST_F(PersonAlarmTest, APersonMarksTheFilmBeingWrittenAtOnceAndOnlyThatFilm)
{
    TObrazKam& camera = recordingCamera(2, 10);
    updateSettings(camera, [&](CameraSettings& s) { s.alarmOn = 1; });
    pushFrames(camera, 6000, 100);
    for (const Bitmap& look : ReadFootage(kHallFootage, 100, 6, 10)) {
        camera.detectionFrame().putPicture(look);
        camera.MotionStart();
        if (PersonCheck* check = camera.personGate().check()) {
            ASSERT_TRUE(check->waitAnswered(check->offered(), 20s));
        }
        pushFrames(camera, 400, 100);
    }
    ASSERT_STREQ(camera.personGate().lastAlarmKind(), "person");
    const std::string personFilm = camera.currentFilmName();
    ASSERT_FALSE(personFilm.empty());
    EXPECT_TRUE(IsPersonFilm(personFilm)) << "marked while it is still being written";
    camera.MotionEnd();
    pushFrames(camera, 6000, 100);

    motion(camera, LeafLooks());
    camera.StopCapture();

    FilmListContext context;
    context.recordingModes = { { 1, 2 } };
    std::vector<FilmEntry> listed = ListFilms(Paths().filmsFolder, context, {});
    ASSERT_EQ(listed.size(), 4u) << "two events, each with its pre-recording";
    std::reverse(listed.begin(), listed.end());
    const struct {
        FilmKind kind;
        const char* eventKind;
    } expected[] = {
        { FilmKind::PreRecording, "person" },
        { FilmKind::Event, "person" },
        { FilmKind::PreRecording, "motion" },
        { FilmKind::Event, "motion" },
    };
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        EXPECT_EQ(listed[i].kind, expected[i].kind);
        EXPECT_EQ(listed[i].eventKind, expected[i].eventKind);
    }
    EXPECT_EQ(Paths().filmsFolder + listed[1].name, personFilm);
    EXPECT_FALSE(IsPersonFilm(Paths().filmsFolder + listed[0].name)) << "the pre-recording has no mark of its own";
}
}
