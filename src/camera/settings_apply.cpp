#include "camera/settings_apply.h"

#include "base/log.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/autostart.h"
#include "streamserver/main_thread_call.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

namespace vistrel {

namespace {

// A server restart waits this long, so that the reply to the request that
// asked for it leaves on the connection it came by.
constexpr int kServerRestartDelayMs = 200;

bool Needs(const std::vector<const GeneralSetting*>& changed, std::initializer_list<ChangeNeeds> needs)
{
    for (const GeneralSetting* setting : changed) {
        for (const ChangeNeeds need : needs) {
            if (setting->needs == need)
                return true;
        }
    }
    return false;
}

// What runs differs from the store only where a user could have changed it.
std::vector<const CameraSetting*> UserChanges(const CameraSettings& running, const CameraSettings& stored)
{
    std::vector<const CameraSetting*> changed = ChangedSettings(running, stored);
    std::erase_if(changed, [](const CameraSetting* setting) { return setting->editor == Editor::Nobody; });
    return changed;
}

std::function<void(int)> g_gridRebuild; // set by the face at start-up, main thread
std::function<void()> g_mqttReconnect;  // set by the station at start-up, main thread
std::function<void()> g_gridGrown;      // set by the desktop face, main thread

// The grid is built anew once the current request is answered.
void RebuildGrid(int count)
{
    QTimer::singleShot(kServerRestartDelayMs, QCoreApplication::instance(), [count] {
        if (g_gridRebuild)
            g_gridRebuild(count);
    });
}

}

SettingsApplier::SettingsApplier(TObrazyKam& set)
    : m_set(set)
    , m_applied(General())
    , m_context(std::make_unique<QObject>())
{
}

void SettingsApplier::setGridRebuild(std::function<void(int)> rebuild) { g_gridRebuild = std::move(rebuild); }

void SettingsApplier::setGridGrown(std::function<void()> grown) { g_gridGrown = std::move(grown); }

void SettingsApplier::setMqttReconnect(std::function<void()> reconnect) { g_mqttReconnect = std::move(reconnect); }

SettingsApplier::~SettingsApplier() = default;

bool SettingsApplier::readGeneral(GeneralSettings& settings, const std::atomic<bool>& abandon)
{
    // Abandoned work may run after this frame is gone: it owns its result.
    auto read = std::make_shared<std::pair<GeneralSettings, bool>>();
    if (!RunOnMainThread(m_context.get(), [read] { read->second = ReadGeneralSettings(read->first) == 0; }, abandon))
        return false;
    settings = read->first;
    return read->second;
}

bool SettingsApplier::readCamera(int index, CameraSettings& settings, const std::atomic<bool>& abandon)
{
    auto read = std::make_shared<CameraSettings>();
    if (!RunOnMainThread(m_context.get(), [read, index] { ReadCameraSettings(index, *read); }, abandon))
        return false;
    settings = *read;
    return true;
}

StationSettings::Outcome SettingsApplier::changeGeneral(
    const std::vector<GeneralChange>& changes, const std::atomic<bool>& abandon)
{
    auto outcome = std::make_shared<Outcome>(Outcome::Unavailable);
    auto work = [this, changes, outcome] {
        if (StoreGeneralChanges(changes) != 0) {
            WriteLogNow(" Ustawienia ogolne - blad zapisu do rejestru, nic nie zmieniono");
            *outcome = Outcome::StoreFailed;
            return;
        }
        applyGeneral();
        *outcome = Outcome::Applied;
    };
    if (!RunOnMainThread(m_context.get(), std::move(work), abandon))
        return Outcome::Unavailable;
    return *outcome;
}

StationSettings::Outcome SettingsApplier::changeCamera(
    int index, const std::vector<CameraChange>& changes, const std::atomic<bool>& abandon)
{
    auto outcome = std::make_shared<Outcome>(Outcome::Unavailable);
    auto work = [this, index, changes, outcome] {
        if (StoreCameraChanges(index, changes) != 0) {
            WriteCameraLog(index + 1, " Blad zapisu ustawien do rejestru, nic nie zmieniono");
            *outcome = Outcome::StoreFailed;
            return;
        }
        std::vector<const CameraSetting*> changed;
        for (const CameraChange& change : changes)
            changed.push_back(change.setting);
        applyCamera(index, SettingNames(changed));
        *outcome = Outcome::Applied;
    };
    if (!RunOnMainThread(m_context.get(), std::move(work), abandon))
        return Outcome::Unavailable;
    return *outcome;
}

void SettingsApplier::reload()
{
    WriteLogNow(" Ponowny odczyt ustawien z rejestru");
    applyGeneral();
    for (int index = 0; index < m_set.MaxObrazyKam(); ++index) {
        TObrazKam* camera = m_set.camera(index);
        CameraSettings stored = *camera->settings();
        if (ReadCameraSettings(index, stored) != 0) {
            WriteCameraLog(camera->number(), " Ustawienia nieczytelne, kamera bez zmian");
            continue;
        }
        const std::vector<const CameraSetting*> changed = UserChanges(*camera->settings(), stored);
        if (!changed.empty())
            applyCamera(index, SettingNames(changed));
    }
}

void SettingsApplier::applyGeneral()
{
    GeneralSettings after;
    // The phone book is not asked for here: the stored entry stays.
    if (LoadGeneralSettings(after, std::nullopt) != 0) {
        WriteLogNow(" Ustawienia ogolne - blad odczytu z rejestru");
        return;
    }
    const std::vector<const GeneralSetting*> changed = ChangedSettings(m_applied, after);
    const bool autoStartChanged = m_applied.autoStart != after.autoStart;
    m_applied = after;
    if (changed.empty())
        return;
    std::string consequence;
    if (Needs(changed, { ChangeNeeds::Reconnect }) && g_gridRebuild) {
        consequence += "; siatka kamer zbudowana ponownie";
        RebuildGrid(LayoutFor(m_set.MaxObrazyKam()));
    } else if (Needs(changed, { ChangeNeeds::RestartWebServer, ChangeNeeds::RestartStreamServer })) {
        consequence += "; serwery uruchomione ponownie";
        TObrazyKam* set = &m_set;
        QTimer::singleShot(kServerRestartDelayMs, m_context.get(), [set] { set->NetworkChanged(); });
    }
    if (Needs(changed, { ChangeNeeds::RestartMqtt }) && g_mqttReconnect) {
        g_mqttReconnect();
        consequence += "; polaczenie MQTT nawiazane ponownie";
    }
    const bool pagesStale = std::any_of(changed.begin(), changed.end(),
        [](const GeneralSetting* setting) { return setting->republish != Republish::None; });
    if (pagesStale)
        ClearPublishedFlags();
    if (autoStartChanged)
        UpdateAutostart(after.autoStart);
    if (Needs(changed, { ChangeNeeds::RestartStation }))
        consequence += "; czesc zmian zadziala po ponownym uruchomieniu stacji";
    WriteLogNow(" Ustawienia ogolne - zastosowano: " + SettingNames(changed) + consequence);
}

void SettingsApplier::applyCamera(int index, const std::string& changedNames)
{
    TObrazKam* camera = m_set.camera(index);
    if (!camera) {
        CameraSettings stored;
        const bool shown = ReadCameraSettings(index, stored) == 0 && stored.active;
        WriteCameraLog(index + 1,
            " Zapisano: " + changedNames + (shown ? " (siatka kamer powiekszona)" : " (kamera poza biezacym ukladem)"));
        // An active camera beyond the grid runs only in a larger one; the
        // grid grows around the cameras that run, which keep their films.
        if (shown) {
            const int count = LayoutFor(index + 1);
            m_set.growTo(count);
            WriteLastLayout(count);
            if (g_gridGrown)
                g_gridGrown();
        }
        return;
    }
    if (PrepareCameraPages(index) != 0) {
        WriteCameraLog(camera->number(), " Blad odczytu ustawien z rejestru");
        return;
    }
    restartAlone(*camera, changedNames);
}

int SettingsApplier::applyEdited(int index, const CameraSettings& edited)
{
    TObrazKam* camera = m_set.camera(index);
    if (!camera)
        return -1;
    const std::string changedNames = SettingNames(UserChanges(*camera->settings(), edited));
    camera->pendingSettings() = edited;
    return restartAlone(*camera, changedNames.empty() ? "bez zmian" : changedNames);
}

int SettingsApplier::restartAlone(TObrazKam& camera, const std::string& changedNames)
{
    const int result = RestartCamera(camera.number() - 1, OtherCameras::KeepRunning);
    WriteCameraLog(camera.number(),
        " Zastosowano: " + changedNames
            + (result == 0 ? std::string() : " (blad uruchomienia " + std::to_string(result) + ")"));
    if (RecordsNothing(camera.pendingSettings()))
        WriteCameraLog(camera.number(), " " + NothingRecordedWarning());
    return result;
}
}
