#include "app/station.h"

#include "app/held_film_repair.h"

#include "access/account_book.h"
#include "access/login.h"
#include "base/datetime.h"
#include "base/language.h"
#include "base/added_texts.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "base/station_ui.h"
#include "base/waits.h"
#include "camera/camera_set.h"
#include "camera/settings_apply.h"
#include "camera/camera_unit.h"
#include "camera/voice_alarms.h"
#include "config/settings.h"
#include "config/autostart.h"
#include "config/settings_dump.h"
#include "config/station_files.h"
#include "config/settings_store.h"
#include "images/disk_cleanup.h"
#include "net/inet_detector.h"
#include "net/mqtt_publisher.h"
#include "platform/libav_log.h"
#include "platform/test_pattern_scene.h"
#if __has_include("recording/avi_repair.h")
#include "recording/avi_repair.h"
#define VISTREL_HAS_REPAIR 1
#endif

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace vistrel {

namespace fs = std::filesystem;

std::optional<StartOptions> StartOptions::parse(int argc, char** argv, std::string* error)
{
    StartOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so the loop does not
        // read it again as an option. "--home --headless" therefore makes "--headless" the home
        // folder.
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                if (error)
                    *error = arg + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--home") {
            if (!value(options.home))
                return std::nullopt;
        } else if (arg == "--address") {
            std::string address;
            if (!value(address))
                return std::nullopt;
            options.addresses.push_back(address);
        } else if (arg.size() > 1 && arg[0] == '-') {
            if (error)
                *error = "unknown option " + arg;
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (!positional.empty())
        options.language = LanguageFromArgument(positional[0]);
    // The word counts only in second place: "vistrel ang AutoStart" sets it, while in "vistrel
    // AutoStart" it is taken for the language.
    options.autoStartArgument = positional.size() >= 2 && positional[1] == "AutoStart";
    if (options.home.empty()) {
        if (const char* env = std::getenv("VISTREL_HOME"); env && *env)
            options.home = env;
    }
    return options;
}

const char* StartOptions::usage()
{
    return "usage: vistrel [pol|ang|nor] [AutoStart] [--headless] [--home DIR] [--address A]\n"
           "       vistrel --list-devices | --version | --help\n"
           "  pol|ang|nor      language: Polish (the default), English, Norwegian\n"
           "  AutoStart        an automatic start: stored credentials, started minimised\n"
           "  --headless       no windows; messages go to the log and to standard output\n"
           "  --home DIR       the station's home folder (else VISTREL_HOME, else the program's folder)\n"
           "  --address A      the Internet address the station reports (may be repeated)\n"
           "  --list-devices   capture devices with their positions, each with its formats\n"
           "  --version        the station's version\n";
}

std::string ExecutablePath()
{
    std::error_code ec;
    const auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string ExecutableFolder()
{
    const auto path = fs::path(ExecutablePath()).parent_path().string();
    // An unreadable link gives an empty path and so "./"; the result ends with a slash because
    // callers append to it directly.
    return path.empty() ? std::string("./") : path + "/";
}

std::string SuppliedDataFolder()
{
    // An installed station keeps its data beside its binary's prefix
    // (/usr/bin/vistrel, /usr/share/vistrel); one run from its build folder
    // uses the build's share folder.
    std::error_code ec;
    const fs::path installed = fs::path(ExecutableFolder()) / ".." / "share" / "vistrel";
    // The canonical form removes the "..": /usr/bin/../share/vistrel becomes /usr/share/vistrel/.
    if (fs::is_directory(installed, ec))
        return fs::weakly_canonical(installed, ec).string() + "/";
    return VISTREL_DATA_DIR;
}

void CopySuppliedFiles(const std::string& dataFolder, const std::string& home)
{
    std::error_code ec;
    if (dataFolder.empty() || !fs::is_directory(dataFolder, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(dataFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto relative = fs::relative(it->path(), dataFolder, ec);
        if (ec)
            break;
        // The browser interface is served from the installation itself.
        if (it.depth() == 0 && relative == "app") {
            // Skipping the entry alone would still let the iterator descend into it. The depth
            // check limits this to the top folder, so a deeper folder named "app" is copied.
            it.disable_recursion_pending();
            continue;
        }
        const auto target = fs::path(home) / relative;
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
            continue;
        }
        if (fs::exists(target, ec))
            continue; // never over a file the owner may have changed
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(it->path(), target, fs::copy_options::skip_existing, ec);
    }
}

// A fault the owner must hear of even with nobody at the desktop: the log
// and the console (the service's journal).
static void TellOwner(const std::string& line)
{
    WriteLogNow(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The desktop's information panel; empty hides it.
static void ShowDiskShortage(const std::optional<DiskShortage>& shortage)
{
    Ui().showInfo(shortage ? Text(TextId::NoEnougthOfFreeDisk) + ": " + DiskShortageText(*shortage) : std::string());
}

// Footage and pictures are for the owner and the owner's group only; a
// folder that already exists keeps the mode its owner gave it.
static void CreatePrivateFolder(const std::string& folder)
{
    // create_directories returns true only when it made the folder, so the mode 0750 is set just
    // on new ones. Parent folders made on the way keep the mode the umask gives them.
    std::error_code ec;
    if (fs::create_directories(folder, ec))
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
            fs::perm_options::replace, ec);
}

// 0 when the station can live in home, else the exit status after saying
// why. Nothing is written before this check: not even the log has a place.
static int CheckHome(const std::string& home)
{
    std::error_code ec;
    const auto status = fs::status(home, ec);
    AddedText problem;
    int exitStatus = 0;
    if (!fs::exists(status)) {
        problem = AddedText::HomeMissing;
        exitStatus = Station::kExitHomeMissing;
    } else if (!fs::is_directory(status)) {
        problem = AddedText::HomeNotFolder;
        exitStatus = Station::kExitHomeNotFolder;
    } else if (::access(home.c_str(), W_OK | X_OK) != 0) {
        problem = AddedText::HomeNotWritable;
        exitStatus = Station::kExitHomeNotWritable;
    } else {
        return 0;
    }
    Ui().messageBox(Text(TextId::VistrelInformation), Text(problem) + " (" + home + ")", MessageIcon::Error);
    return exitStatus;
}

Station::Station(StartOptions options)
    : m_options(std::move(options))
{
}

Station::~Station()
{
    if (m_created && !m_shutDown)
        Shutdown();
    if (Store() == m_store.get())
        SetStore(nullptr);
    if (StationAccounts() == m_accounts.get())
        SetStationAccounts(nullptr);
}

int Station::FormCreate()
{
    SetLanguage(m_options.language);
    m_state = {};
    m_state.startedAutomatically = m_options.autoStartArgument;

    std::string home = m_options.home.empty() ? ExecutableFolder() : m_options.home;
    std::error_code ec;
    // A home is made by vistrel-reg, the demo or the package, never by the
    // station: a mistyped --home would start a new, empty station.
    if (const int refusal = CheckHome(home))
        return refusal;
    home = fs::absolute(home, ec).lexically_normal().string();
    if (home.empty() || home.back() != '/')
        home += '/';

    StationPaths paths = StationPaths::forHome(home, m_options.language);
    paths.dataFolder = SuppliedDataFolder();
    SetPaths(paths);
    SetDefaults(RecordingDefaults {});
    if (::chdir(home.c_str()) != 0) {
        // The relative paths are never used; every folder is absolute.
    }
    DeleteSetupLeftovers(home);

    fs::create_directories(paths.converterFolder, ec);
    SetLogFile(paths.logFile);
    RouteLibavMessagesToLog();
    for (const std::string& folder : { paths.filmsFolder, paths.picturesFolder, paths.wwwFolder, paths.wapFolder })
        CreatePrivateFolder(folder);
    CopySuppliedFiles(paths.dataFolder, home);
    SetLogLimit(1000000);

    if (!m_options.addresses.empty())
        ChooseStationAddress(m_options.addresses.front());

    if (m_instance.IsOtherInstanceRunning(home + "Vistrel.lock")) {
        Ui().messageBox(
            Text(TextId::VistrelInformation), Text(TextId::VistrelIsAlreadyRunningInThis), MessageIcon::Information);
        m_state.firstActivation = 1;
        return kExitAlreadyRunning;
    }
    m_created = true;
    return 0;
}

int Station::FormActivate(const std::function<bool()>& interactiveLogin)
{
    if (m_state.firstActivation != 0)
        return 0;
    m_state.firstActivation = 1;
    const StationPaths& paths = Paths();

    std::string storeError;
    m_store = SettingsStore::open(StorePath(paths.programFolder), &storeError);
    if (!m_store) {
        WriteLogNow(" Settings store " + StorePath(paths.programFolder) + ": " + storeError);
        Ui().messageBox(Text(TextId::VistrelInformation), Text(TextId::CriticalErrorTheSettingsStoreCannot),
            MessageIcon::Information);
        return -1;
    }
    if (m_store->isReadOnly())
        TellOwner(" Settings store: the disk is full or cannot be written; the settings are read as they are and"
                  " no change is saved until the station starts again on a disk with room");
    SetStore(m_store.get());
    m_accounts = std::make_unique<AccountBook>(m_store->path());
    SetStationAccounts(m_accounts.get());
    AutostartOptions autostart;
    autostart.language = m_options.language;
    autostart.home = m_options.home.empty() ? std::string() : paths.programFolder;
    SetAutostartOptions(autostart);
    GeneralSettings general;
    // No dial-up entries yet: the phone book of the dial-up stand-in comes
    // with the Internet manager.
    // A store that cannot be written keeps what it has; the defaults stand in for the rest.
    if (LoadGeneralSettings(general, {}) < 0 || (!m_store->isReadOnly() && SaveGeneralSettings(general) < 0)) {
        Ui().messageBox(Text(TextId::VistrelInformation), Text(TextId::CriticalErrorTheSettingsStoreCannot),
            MessageIcon::Information);
        return -1;
    }
    SetGeneral(general);
    // Before any camera starts, so no device shows the wrong scene first.
    SetTestPatternScene(general.testPatternScene);

    std::error_code ec;
    const bool crashed = fs::exists(paths.programFolder + "Run.vl", ec);
    m_state.startedAutomatically = m_state.startedAutomatically || crashed || m_options.autoStartArgument;

    bool loggedIn = false;
    if (m_state.startedAutomatically || !interactiveLogin) {
        loggedIn = AutoLogin();
    } else {
        loggedIn = interactiveLogin();
        if (loggedIn)
            m_state.confirmOnClose = true;
    }
    if (!loggedIn) {
        Shutdown();
        return 1;
    }

    WriteLogNow(std::string(" --- Uruchomienie ") + VISTREL_VERSION + " ---");

    // Films left open by a crash or a power cut are repaired before any
    // camera can write into the folder again.
#ifdef VISTREL_HAS_REPAIR
    std::vector<std::string> unrepaired;
    RepairFilms(paths.filmsFolder, {}, &unrepaired);
    // Most likely a full disk: the film waits, kept from the clean-up, and is
    // repaired once there is room.
    for (const std::string& path : unrepaired)
        HoldForRepair(path);
    if (!unrepaired.empty()) {
        m_heldRepair = std::make_unique<HeldFilmRepair>(paths.filmsFolder, [](const std::string& path) {
            return RepairFilm(path) != FilmRepair::Failed;
        });
    }
#endif

    if (LoadVoiceAlarms() == 0)
        m_state.soundReady = true;
    else
        WriteLog(" Blad inicjalizacji dzwieku!");

    DumpGeneralSettings();
    SetRunningMarker(true, paths.programFolder);
    startMqtt();
    if (!m_mqtt)
        listenForDiskShortage();

    const auto applyLayout = [this](int layout) {
        if (m_layoutCommand)
            m_layoutCommand(layout);
        else
            SetLayout(layout, 6, 37, 1204, 979);
    };
    const int layout = General().lastPodz;
    if (layout == 1 || layout == 4 || layout == 9 || layout == 16)
        applyLayout(layout);
    // A new connection mode needs a new grid (its Internet manager is made
    // with the mode), and a camera added beyond the grid a larger one.
    SettingsApplier::setGridRebuild(applyLayout);
    SettingsApplier::setMqttReconnect([this] { startMqtt(); });

    if (m_state.startedAutomatically) {
        m_state.locked = true;
        m_state.confirmOnClose = false;
    }
    QCoreApplication::processEvents();
    return 0;
}

void Station::listenForDiskShortage()
{
    MqttPublisher* mqtt = m_mqtt.get();
    HeldFilmRepair* repair = m_heldRepair.get();
    SetDiskShortageListener([mqtt, repair](const std::optional<DiskShortage>& shortage) {
        const std::string text = shortage ? DiskShortageText(*shortage) : std::string();
        ShowDiskShortage(shortage);
        if (mqtt)
            mqtt->diskShortageChanged(shortage.has_value(), text);
        // Room again: a film held for its repair need not wait for the next round.
        if (!shortage && repair)
            repair->tryNow();
    });
}

void Station::startMqtt()
{
    const std::optional<MqttSettings> settings = LoadMqttSettings(*m_store);
    if (!settings) {
        WriteLogNow(" MQTT: the settings cannot be read");
        return;
    }
    // The publisher the cameras hold stays: it takes a new broker in place.
    if (m_mqtt) {
        m_mqtt->reconfigure(*settings);
        return;
    }
    if (!settings->enabled())
        return;
    std::string error;
    m_mqtt = MqttPublisher::create(*settings, &error);
    if (!m_mqtt) {
        WriteLogNow(" MQTT: " + error);
        return;
    }
    SetStationEvents(m_mqtt.get());
    listenForDiskShortage();
}

namespace {

// Joins the numbers with commas: 5 and 7 give "5, 7", and an empty list gives an empty text.
std::string CameraNumbers(const std::vector<int>& numbers)
{
    std::string text;
    for (const int number : numbers)
        text += (text.empty() ? "" : ", ") + std::to_string(number);
    return text;
}

std::string LayoutQuestion(const std::vector<int>& numbers)
{
    const std::string list = CameraNumbers(numbers);
    switch (Language()) {
    case LanguageId::Polish:
        return "Nowy podział zatrzyma nagrywanie kamer: " + list + ". Kontynuować?";
    case LanguageId::English:
        return "The new layout stops the recording of cameras " + list + ". Continue?";
    case LanguageId::Norwegian:
        return "Den nye inndelingen stopper opptaket fra kamera " + list + ". Fortsette?";
    }
    return list;
}

}

std::vector<int> Station::recordingCamerasBeyond(int count) const
{
    std::vector<int> numbers;
    if (!m_cameraSet)
        return numbers;
    // Indexes count from 0 and camera numbers from 1, so the first index beyond count is count
    // itself: going from 9 cameras to 4 looks at indexes 4 to 8 and reports numbers 5 to 9. A
    // negative count is treated as 0, and empty positions are skipped.
    for (int i = std::max(0, count); i < m_cameraSet->MaxObrazyKam(); ++i)
        if (const TObrazKam* camera = m_cameraSet->camera(i); camera && camera->isRecording())
            numbers.push_back(i + 1);
    return numbers;
}

bool Station::confirmLayout(int count)
{
    const std::vector<int> stopping = recordingCamerasBeyond(count);
    return stopping.empty() || Ui().question(Text(TextId::VistrelInformation), LayoutQuestion(stopping));
}

void Station::SetLayout(int count, int left, int top, int width, int height)
{
    const std::vector<int> stopping = recordingCamerasBeyond(count);
    if (!stopping.empty())
        WriteLogNow(" Podzial " + std::to_string(count) + " - zatrzymane nagrywanie kamer: " + CameraNumbers(stopping));
    Ui().setTrayState(TrayState::Grey);
    WriteLastLayout(count);
    // The set stays the station's (and the clean-up's in-use query) until
    // its last camera is gone; it clears itself then.
    if (m_cameraSet) {
        Ui().showInfo(Text(TextId::PleaseWaitTheCamerasAreFinishing));
        m_cameraSet.reset();
    }
    m_cameraSet = std::make_unique<TObrazyKam>(SetGeometry { left, top, width, height });
    SetCameraSet(m_cameraSet.get());
    m_cameraSet->SetMaxObrazyKam(count);
    // A shortage the new cameras met while starting stays in sight.
    ShowDiskShortage(CurrentDiskShortage());
    Ui().setTrayState(TrayState::Grey);
}

void Station::Shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    SettingsApplier::setGridRebuild({});
    SettingsApplier::setMqttReconnect({});
    Ui().setTrayState(TrayState::Grey);
    Ui().showInfo(Text(TextId::PleaseWaitTheCamerasAreFinishing));
    if (m_cameraSet)
        m_cameraSet.reset();
    SetDiskShortageListener({});
    m_heldRepair.reset();
    SetStationEvents(nullptr);
    m_mqtt.reset();
    WriteLogNow(" --- Zamknięcie --- ");
    SetRunningMarker(false, Paths().programFolder);
    Ui().showInfo({});
}

}
