#pragma once

#include "web/station_settings.h"

#include <functional>
#include <memory>

class QObject;

namespace vistrel {

class TObrazKam;
class TObrazyKam;

// Applies settings changed outside the dialog, from the settings API or
// a reload of the store, the way the dialog's Apply does: a camera's change
// restarts that camera alone while the others go on recording; a general
// change restarts only what depends on it. Owned by the camera set. The
// StationSettings calls come from connection threads and do their work on
// the main thread; reload() runs on the main thread.
class SettingsApplier : public StationSettings {
public:
    explicit SettingsApplier(TObrazyKam& set);
    ~SettingsApplier() override;
    SettingsApplier(const SettingsApplier&) = delete;
    SettingsApplier& operator=(const SettingsApplier&) = delete;

    bool readGeneral(GeneralSettings& settings, const std::atomic<bool>& abandon) override;
    bool readCamera(int index, CameraSettings& settings, const std::atomic<bool>& abandon) override;
    Outcome changeGeneral(const std::vector<GeneralChange>& changes, const std::atomic<bool>& abandon) override;
    Outcome changeCamera(int index, const std::vector<CameraChange>& changes, const std::atomic<bool>& abandon) override;

    // Reads the store again and applies what differs from what runs,
    // camera by camera, saying so in the log. Main thread.
    void reload();
    // The general record from the store becomes the process's; what depends
    // on the values changed since the last time is restarted: the servers,
    // or the whole grid when the connection mode or link changed (the
    // Internet manager is made with them). The dialog's Apply comes here
    // too. Main thread.
    void applyGeneral();

    // The dialog's Apply and OK: the camera takes the dialog's record and
    // restarts alone, the way a change from the pages does; the start
    // routine stores the record. The camera start's result. Main thread.
    int applyEdited(int index, const CameraSettings& edited);

    // How the face builds the grid anew for a number of cameras (1, 4, 9
    // or 16); run queued, since the rebuild destroys the set and this with it.
    static void setGridRebuild(std::function<void(int count)> rebuild);
    // What the face does when cameras were added to the grid (shows them).
    static void setGridGrown(std::function<void()> grown);
    // How the station takes the stored MQTT settings into its publisher.
    static void setMqttReconnect(std::function<void()> reconnect);

private:
    // The camera takes its stored settings: a restart of it alone.
    void applyCamera(int index, const std::string& changedNames);
    // Restarts the camera with its pending record, the others running.
    int restartAlone(TObrazKam& camera, const std::string& changedNames);

    TObrazyKam& m_set;
    GeneralSettings m_applied; // what runs; main thread only
    // Queued work is bound to it and dies with it. Main thread.
    std::unique_ptr<QObject> m_context;
};

}
