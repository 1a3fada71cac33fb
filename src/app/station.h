#pragma once

#include "app/single_instance.h"
#include "base/language.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class TObrazyKam;
class SettingsStore;
class AccountBook;
class MqttPublisher;
class HeldFilmRepair;

// What the command line asked for. Positional arguments keep their meaning
// (language, then "AutoStart"); options start with "--".
struct StartOptions {
    LanguageId language { LanguageId::Polish };
    bool autoStartArgument { false };
    bool headless { false };
    bool listDevices { false };
    bool help { false };
    bool version { false };
    std::string home;                 // empty: the folder of the executable
    std::vector<std::string> addresses; // --address: what the on-line detector reports

    static std::optional<StartOptions> parse(int argc, char** argv, std::string* error);
    static const char* usage();
};

// Start-up state shared by the whole process.
struct StartupState {
    bool startedAutomatically { false };
    bool locked { false };
    bool confirmOnClose { false };
    bool soundReady { false };
    int firstActivation { 0 };
};

// The station's start-up and shutdown sequence, used by both faces. The
// desktop face calls the same steps from its window handlers and adds the
// splash, the login window and the tray.
class Station {
public:
    explicit Station(StartOptions options);
    ~Station();

    const StartOptions& options() const { return m_options; }
    StartupState& state() { return m_state; }

    // Exit statuses of a start that cannot go on, distinct so that a
    // service manager or a script can tell them apart.
    static constexpr int kExitAlreadyRunning = 1;
    static constexpr int kExitHomeMissing = 3;
    static constexpr int kExitHomeNotFolder = 4;
    static constexpr int kExitHomeNotWritable = 5;

    // Folders, leftovers, log, the single-instance check. Returns 0, or the
    // exit status after showing why the station cannot start.
    int FormCreate();

    // Settings, login, start line, voice files, dump, marker, camera grid.
    // interactiveLogin is asked only when the start is not automatic; it
    // returns true for "OK". Returns 0 when the station runs, 1 when the
    // login was cancelled (shutdown has run), negative on a fatal error.
    int FormActivate(const std::function<bool()>& interactiveLogin);

    // What starts the grid at the end of the start-up: the desktop's layout
    // command, which places the set in its window. Without one the set gets
    // the large layout's geometry.
    void setLayoutCommand(std::function<void(int count)> command) { m_layoutCommand = std::move(command); }

    // Rebuilds the grid with count cameras (1, 4, 9, 16) in the given geometry.
    // The cameras beyond count stop; those that were recording are logged.
    void SetLayout(int count, int left, int top, int width, int height);
    // Asks before a layout of count cameras stops cameras that record,
    // naming them; true when there are none or the owner agrees.
    bool confirmLayout(int count);
    // Numbers (1-based) of the running cameras beyond count that record.
    std::vector<int> recordingCamerasBeyond(int count) const;
    TObrazyKam* cameraSet() { return m_cameraSet.get(); }

    // The orderly shutdown: cameras stopped and waited for, films closed, the
    // closing line, the running marker removed.
    void Shutdown();
    bool isShutDown() const { return m_shutDown; }

private:
    void startMqtt();
    void listenForDiskShortage();

    StartOptions m_options;
    StartupState m_state;
    SingleInstance m_instance;
    std::unique_ptr<SettingsStore> m_store;
    // The servers' accounts; outlives the camera set, which hands it to them.
    std::unique_ptr<AccountBook> m_accounts;
    std::unique_ptr<TObrazyKam> m_cameraSet;
    // Outlives the camera set: the cameras report to it until they are gone.
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::unique_ptr<HeldFilmRepair> m_heldRepair;
    std::function<void(int)> m_layoutCommand;
    bool m_shutDown { false };
    bool m_created { false };
};

// The folder of the running executable, ending with '/'.
std::string ExecutableFolder();
std::string ExecutablePath();

// Where the files the installation supplies are: the installed share
// folder when there is one, else the build's.
std::string SuppliedDataFolder();

// Copies the files the installation supplies (voice files, the WWW and WAP
// entry pages) into a home that lacks them, never over an existing file.
void CopySuppliedFiles(const std::string& dataFolder, const std::string& home);

}
