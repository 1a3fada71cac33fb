#include "camera/settings_apply.h"

#include "base/log.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/autostart.h"
#include "streamserver/main_thread_call.h"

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

}

SettingsApplier::SettingsApplier(TObrazyKam& set)
    : m_set(set)
    , m_context(std::make_unique<QObject>())
{
}

SettingsApplier::~SettingsApplier() = default;

bool SettingsApplier::readGeneral(GeneralSettings& settings, const std::atomic<bool>& abandon)
{
    GeneralSettings read;
    bool ok = false;
    if (!RunOnMainThread(m_context.get(), [&read, &ok] { ok = ReadGeneralSettings(read) == 0; }, abandon))
        return false;
    settings = read;
    return ok;
}

bool SettingsApplier::readCamera(int index, CameraSettings& settings, const std::atomic<bool>& abandon)
{
    // Abandoned work may run after this frame is gone: it owns its result.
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
        const GeneralSettings before = General();
        if (StoreGeneralChanges(changes) != 0) {
            WriteLogNow(" Ustawienia ogolne - blad zapisu do rejestru, nic nie zmieniono");
            *outcome = Outcome::StoreFailed;
            return;
        }
        applyGeneral(before);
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
    applyGeneral(General());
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

void SettingsApplier::applyGeneral(const GeneralSettings& before)
{
    GeneralSettings after;
    // The phone book is not asked for here: the stored entry stays.
    if (LoadGeneralSettings(after, std::nullopt) != 0) {
        WriteLogNow(" Ustawienia ogolne - blad odczytu z rejestru");
        return;
    }
    const std::vector<const GeneralSetting*> changed = ChangedSettings(before, after);
    if (changed.empty())
        return;
    std::string consequence;
    if (Needs(changed, { ChangeNeeds::RestartWebServer, ChangeNeeds::RestartStreamServer, ChangeNeeds::Reconnect })) {
        consequence += "; serwery uruchomione ponownie";
        TObrazyKam* set = &m_set;
        QTimer::singleShot(kServerRestartDelayMs, m_context.get(), [set] { set->NetworkChanged(); });
    }
    const bool pagesStale = std::any_of(changed.begin(), changed.end(),
        [](const GeneralSetting* setting) { return setting->republish != Republish::None; });
    if (pagesStale)
        ClearPublishedFlags();
    if (before.autoStart != after.autoStart)
        UpdateAutostart(after.autoStart);
    if (Needs(changed, { ChangeNeeds::RestartStation }))
        consequence += "; czesc zmian zadziala po ponownym uruchomieniu stacji";
    WriteLogNow(" Ustawienia ogolne - zastosowano: " + SettingNames(changed) + consequence);
}

void SettingsApplier::applyCamera(int index, const std::string& changedNames)
{
    TObrazKam* camera = m_set.camera(index);
    if (!camera) {
        // Kept in the store; the camera starts when the layout shows it.
        WriteCameraLog(index + 1, " Zapisano: " + changedNames + " (kamera poza biezacym ukladem)");
        return;
    }
    if (PrepareCameraPages(index) != 0) {
        WriteCameraLog(camera->number(), " Blad odczytu ustawien z rejestru");
        return;
    }
    const int result = RestartCamera(index, OtherCameras::KeepRunning);
    WriteCameraLog(camera->number(), " Zastosowano: " + changedNames
            + (result == 0 ? std::string() : " (blad uruchomienia " + std::to_string(result) + ")"));
    if (RecordsNothing(camera->pendingSettings()))
        WriteCameraLog(camera->number(), " " + NothingRecordedWarning());
}

}
