#include "config/settings.h"

#include "base/log.h"
#include "config/autostart.h"
#include "config/detection_mask.h"
#include "config/settings_access.h"
#include "config/settings_table.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vistrel {

namespace {

// Held just for the copy in General and SetGeneral, so no store access happens under it.
std::mutex g_generalLock;
GeneralSettings g_general;

constexpr int kMaxFramesPerSecond = 25;
constexpr int kMaxSecondsPerFrame = 3600;

}

RateChoice RateChoiceFromFps(double fps)
{
    // Zero, negative, NaN and infinite rates must stop here: the code below divides by fps and
    // casts to int, and casting a NaN has no defined result.
    if (!std::isfinite(fps) || fps <= 0.0)
        return { true, 1 };
    if (fps >= 1.0)
        return { true, static_cast<int>(std::clamp<double>(std::round(fps), 1.0, kMaxFramesPerSecond)) };
    // A rate of 0.3 gives 3.33, rounded to one frame every 3 seconds. 0.7 gives 1.43, rounded to
    // 1, which reads back as one frame per second.
    const double seconds = std::round(1.0 / fps);
    return { false, static_cast<int>(std::clamp<double>(seconds, 1.0, kMaxSecondsPerFrame)) };
}

double FpsFromRateChoice(const RateChoice& choice)
{
    // A count below 1 is taken as 1, which keeps the division finite and the result above zero.
    // One frame every 4 seconds gives 0.25.
    const int count = std::max(choice.count, 1);
    return choice.perSecond ? static_cast<double>(count) : 1.0 / count;
}

int SpinValueFromText(std::string_view text, int low, int high)
{
    const std::optional<long long> number = ParseSpinText(text);
    if (!number)
        return low;
    // The clamp runs in long long, before the narrowing, so a number too large for int ends at
    // high instead of being cut to some other value. low must not exceed high.
    return static_cast<int>(std::clamp<long long>(*number, low, high));
}

int CaptureTimerIntervalFor(int systemFps)
{
    // 5 frames per second gives 200 as well, so the two branches meet. Lower rates lengthen the
    // interval: 3 gives 333, and 0 or less counts as 1 and gives 1000.
    if (systemFps > 5)
        return 200;
    const int fps = std::max(systemFps, 1);
    return static_cast<int>(std::lround(1000.0 / fps));
}

void ComputeDerivedValues(CameraSettings& settings)
{
    settings.CaptureTimerInterval = CaptureTimerIntervalFor(settings.systemFps);
    settings.RecordPeriodMs = 1000.0 / std::max(settings.fps, 1);
    // Going through RateChoice makes the period match a rate the spin boxes can hold, and the
    // divisor is above zero even for a stored 0. A rate of 0.3 becomes one frame in 3 seconds,
    // about 3000 ms.
    settings.WwwPeriodMs = 1000.0 / FpsFromRateChoice(RateChoiceFromFps(settings.fpsWww));
    settings.WapPeriodMs = 1000.0 / FpsFromRateChoice(RateChoiceFromFps(settings.fpsWap));
    settings.DetectionOn = settings.drCzulosc != 0;
}

void ApplyGeneralRanges(GeneralSettings& settings)
{
    for (const GeneralSetting& setting : GeneralSettingTable())
        ApplyRange(setting, settings, nullptr);
}

void ApplyCameraRanges(CameraSettings& settings, const CaptureLists* lists)
{
    for (const CameraSetting& setting : CameraSettingTable())
        ApplyRange(setting, settings, lists);
}

std::string NormaliseFolder(std::string_view folder)
{
    std::string normalised(folder);
    // An empty text gets its slash here, so back() below has a character to look at. "www" becomes
    // "/www/", and "" becomes "/" without a second slash.
    if (normalised.empty() || normalised.front() != '/')
        normalised.insert(normalised.begin(), '/');
    if (normalised.back() != '/')
        normalised.push_back('/');
    return normalised;
}

void DeriveFtpFolders(CameraSettings& settings, const std::string& userFolderKey)
{
    // FtpWwwFolder serves first as the base of the other folders and keeps that value when there
    // is no key. With "cam" in ftpKat and the key "ab" it goes from "/cam/" to
    // "/cam/vistrel_users/ab/", so the user folders must be built before it is replaced.
    settings.FtpWwwFolder = NormaliseFolder(settings.ftpKat);
    settings.FtpUsersFolder = settings.FtpWwwFolder + "vistrel_users/";
    settings.FtpWapUsersFolder = settings.FtpUsersFolder + "wap/";
    // The alarm folder does not depend on the credentials; a camera folder
    // without them would be shared by every station, so it stays empty.
    settings.FtpAviFolder = NormaliseFolder(settings.ftpKatAvi);
    if (userFolderKey.empty()) {
        // The record may still carry a folder from an earlier call that had a key.
        settings.FtpWapFolder.clear();
        return;
    }
    settings.FtpWwwFolder = settings.FtpUsersFolder + userFolderKey + "/";
    settings.FtpWapFolder = settings.FtpWapUsersFolder + userFolderKey + "/";
}

GeneralSettings General()
{
    std::lock_guard lock(g_generalLock);
    return g_general;
}

void SetGeneral(const GeneralSettings& settings)
{
    std::lock_guard lock(g_generalLock);
    g_general = settings;
}

ServerAccount CameraSettings::smtpAccount() const
{
    return { smtpHost, smtpPort, smtpUser, smtpPassword, TlsModeOf(smtpTls), General().tlsCaFile };
}

ServerAccount CameraSettings::alarmFtpAccount() const
{
    return { ftpHostAvi, ftpPortAvi, ftpUserAvi, ftpPasswordAvi, TlsModeOf(ftpTls), General().tlsCaFile };
}

ServerAccount CameraSettings::publishingAccount() const
{
    return { ftpHost, ftpPort, ftpUser, ftpPassword, TlsModeOf(ftpTls), General().tlsCaFile };
}

std::optional<ScrambleKey> ReadScrambleKey(SettingsStore& store)
{
    std::string text;
    // A read that is not Ok and a text that ParseScrambleKey rejects both end as nullopt.
    // ReadCredential answers that with −2 and WriteCredential with −1, while the camera load and
    // save pass a null key on.
    if (store.readString(kRootKey, "Scramble Key", text, kDefaultScrambleKeyText) != StoreStatus::Ok)
        return std::nullopt;
    return ParseScrambleKey(text);
}

int LoadGeneralSettings(GeneralSettings& settings, const std::optional<std::vector<std::string>>& phoneBook,
    SettingsStore* store)
{
    if (!store || !store->createKey(kRootKey))
        return 0;
    const std::string key(kRootKey);
    // The defaults of a first start go to disk together.
    SettingsBatch batch(store);
    const std::optional<ScrambleKey> scrambleKey = ReadScrambleKey(*store);
    for (const GeneralSetting& setting : GeneralSettingTable()) {
        if (LoadSetting(*store, key, setting, settings, scrambleKey ? &*scrambleKey : nullptr, nullptr) != 0)
            return -1;
    }
    if (!batch.commit())
        return -1;
    // The editable list shows a stored name only when the phone book has it.
    // A station that could not ask for its entries must not forget the name.
    if (phoneBook && std::find(phoneBook->begin(), phoneBook->end(), settings.dialUp) == phoneBook->end())
        settings.dialUp.clear();
    SetGeneral(settings);
    return 0;
}

// Changes the store only: WwwPublished and WapPublished in camera records already loaded keep
// their values.
int ClearPublishedFlags(SettingsStore* store)
{
    if (!store)
        return -1;
    SettingsBatch batch(store);
    for (int index = 0; index < 4; ++index) {
        const std::string key = CameraKey(index);
        if (!store->writeBoolean(key, "WWW-public", false) || !store->writeBoolean(key, "WAP-public", false))
            return -1;
    }
    return 0;
}

namespace {

// Writes every value the dialog edits. 1 when a value that reconnects the
// link or makes the published pages stale changed, 0 when none did, −1 on
// a store error.
int WriteGeneralValues(GeneralSettings& settings, SettingsStore* store)
{
    SettingWriter<GeneralSettings> writer { *store, std::string(kRootKey), settings, nullptr };
    bool reconnect = false;
    bool pagesStale = false;
    for (const GeneralSetting& setting : GeneralSettingTable()) {
        if (!setting.savedByDialog())
            continue;
        const bool watched = setting.needs == ChangeNeeds::Reconnect || setting.republish != Republish::None;
        if (watched) {
            const int changed = writer.changed(setting.name);
            if (changed < 0)
                return -1;
            if (changed > 0) {
                reconnect = reconnect || setting.needs == ChangeNeeds::Reconnect;
                pagesStale = pagesStale || setting.republish != Republish::None;
            }
        }
        if (!writer.write(setting.name))
            return -1;
    }
    // Pages published under the old address or mode are stale.
    if (pagesStale && ClearPublishedFlags(store) != 0)
        return -1;
    return reconnect || pagesStale ? 1 : 0;
}

}

int SaveGeneralSettings(GeneralSettings& settings, SettingsStore* store)
{
    if (!store || !store->createKey(kRootKey))
        return 0;
    // Done first so that the comparison, the store and the shared record all work with the same
    // limited values. The caller's record is changed too.
    ApplyGeneralRanges(settings);
    SettingsBatch batch(store);
    const int result = WriteGeneralValues(settings, store);
    // commit stands first in the test, so it is called even when WriteGeneralValues returned −1.
    // Either failure leaves the autostart entry and the shared record alone.
    if (!batch.commit() || result < 0)
        return -1;
    UpdateAutostart(settings.autoStart);
    SetGeneral(settings);
    return result;
}

namespace {

// "Device" is a position in the device list, and the list shifts when a
// device before it is unplugged. The name saved with it decides: the same
// device is followed to where it is now, and a device no longer listed
// leaves the camera without one (it waits for it) instead of letting it
// take whichever device moved into its place.
void FollowDeviceByName(SettingsStore& store, const std::string& key, CameraSettings& settings,
    const CaptureLists& lists)
{
    // The position is read again because settings.device has already been limited to the current
    // list. If a device saved at position 3 now sits at 1 in a list of two, settings.device is −1,
    // while the stored 3 still tells that a device was chosen.
    int32_t stored = -1;
    if (store.readInteger(key, "Device", stored, -1) != StoreStatus::Ok || stored < 0)
        return;
    const int position = lists.findDevice(settings.deviceName, stored);
    // The device is where it was saved, so the device and format already loaded fit it.
    if (position == stored && position == settings.device)
        return;
    settings.device = position;
    // The loaded format may have been checked against another device's formats, so the stored one
    // is read again and checked at the new position.
    int32_t format = -1;
    if (position < 0 || store.readInteger(key, "Format", format, -1) != StoreStatus::Ok)
        format = -1;
    // With 4 formats a stored 3 stays and a 4 becomes −1. Without a device format is already −1,
    // so formatCount is not asked about a negative position.
    settings.format = format >= 0 && format < lists.formatCount(position) ? format : -1;
}

}

int LoadCameraSettings(int cameraIndex, CameraSettings& settings, const CaptureLists* lists,
    CameraSettingsObserver* observer, SettingsStore* store)
{
    const std::string key = CameraKey(cameraIndex);
    if (!store || !store->createKey(key))
        return 0;
    SettingsBatch batch(store);
    const std::optional<ScrambleKey> scrambleKey = ReadScrambleKey(*store);
    for (const CameraSetting& setting : CameraSettingTable()) {
        if (LoadSetting(*store, key, setting, settings, scrambleKey ? &*scrambleKey : nullptr, lists) != 0)
            return -1;
        if (setting.name == "System Fps") {
            settings.CaptureTimerInterval = CaptureTimerIntervalFor(settings.systemFps);
            if (observer)
                observer->captureIntervalChanged(cameraIndex, settings.CaptureTimerInterval);
        }
    }
    if (!batch.commit())
        return -1;
    if (lists && !settings.deviceName.empty() && !settings.isNetworkCamera())
        FollowDeviceByName(*store, key, settings, *lists);
    if (!IsDetectionMask(settings.drMaska)) {
        WriteLog(" Kam" + std::to_string(cameraIndex + 1) + " - DR-maska nieprawidlowa ("
            + std::to_string(settings.drMaska.size()) + " znakow), wykrywanie w calym obrazie");
        settings.drMaska.clear();
    }
    if (!IsDetectionMask(settings.privacyMask)) {
        WriteLog(" Kam" + std::to_string(cameraIndex + 1) + " - Privacy mask nieprawidlowa ("
            + std::to_string(settings.privacyMask.size()) + " znakow), pominieta");
        settings.privacyMask.clear();
    }
    ComputeDerivedValues(settings);
    DeriveFtpFolders(settings, ReadUserFolderKey(store));
    return 0;
}

namespace {

// The publishing decision of one side, after the side's values were written.
bool DecidePublishing(int cameraIndex, PublishSide side, CameraSettings& settings, bool wwwServerMode,
    CameraSettingsObserver* observer, bool& published)
{
    // Outside server mode there is nothing to upload: the side counts as published and active at
    // once, without a call to the observer.
    if (!wwwServerMode) {
        published = true;
        return true;
    }
    // The account is handed over before published is looked at, so pages already out get the
    // connection too. In that case the answer does not affect the result.
    const bool connected = observer && observer->connectPublishing(cameraIndex, side, settings.publishingAccount());
    if (published) {
        // Pages are already out there: only the snapshots need to flow again.
        if (observer)
            observer->startPeriodicUpload(cameraIndex, side);
        return true;
    }
    // connected can be true only with an observer, so the calls below need no null test.
    if (!connected)
        return false;
    const bool success = observer->publishPages(cameraIndex, side, settings);
    // A failed attempt leaves the flag false, so the next save in server mode tries to publish the
    // pages again.
    published = success;
    observer->showPublishResult(cameraIndex, side, success);
    if (success)
        observer->startPeriodicUpload(cameraIndex, side);
    return success;
}

// Whether the setting's change makes the side's pages stale: a flag when
// it is switched on, anything else when it changes.
bool StalesPages(const CameraSetting& setting, const CameraSettings& settings, int changed)
{
    if (changed <= 0)
        return false;
    if (const auto* flag = std::get_if<bool CameraSettings::*>(&setting.member))
        return settings.**flag;
    return true;
}

// Steps of the camera save that only write values and decide the flags in
// memory. 0 or −1.
int WriteCameraValues(int cameraIndex, CameraSettings& settings, CameraSettingsObserver* observer,
    SettingsStore& store, const std::string& key)
{
    const std::optional<ScrambleKey> scrambleKey = ReadScrambleKey(store);
    SettingWriter<CameraSettings> writer { store, key, settings, scrambleKey ? &*scrambleKey : nullptr };
    for (const CameraSetting& setting : CameraSettingTable()) {
        if (!setting.savedByDialog())
            continue;
        if (setting.republish != Republish::None) {
            const int changed = writer.changed(setting.name);
            if (changed < 0)
                return -1;
            if (StalesPages(setting, settings, changed)) {
                if (setting.republish != Republish::Wap)
                    settings.WwwPublished = false;
                if (setting.republish != Republish::Www)
                    settings.WapPublished = false;
            }
        }
        if (!writer.write(setting.name))
            return -1;
        // The running camera takes these at once, without a restart.
        if (observer && setting.member == CameraSetting::Member(&CameraSettings::systemFps))
            observer->captureIntervalChanged(cameraIndex, settings.CaptureTimerInterval);
        if (observer && setting.member == CameraSetting::Member(&CameraSettings::drCzulosc))
            observer->detectionLevelChanged(cameraIndex, settings.drCzulosc);
    }
    return 0;
}

}

int SaveCameraSettings(int cameraIndex, CameraSettings& settings, bool wwwServerMode,
    CameraSettingsObserver* observer, SettingsStore* store)
{
    const std::string key = CameraKey(cameraIndex);
    if (!store || !store->createKey(key))
        return 0;
    // No lists are passed, so device and format are saved as the caller holds them.
    ApplyCameraRanges(settings, nullptr);
    if (settings.smsTyp < 0 || settings.smsTyp > 2)
        settings.smsTyp = 0;
    // Rounds to a rate that RateChoice can hold: 0.3 becomes one frame in 3 seconds, about 0.333.
    // Doing it twice gives the same value.
    settings.fpsWww = FpsFromRateChoice(RateChoiceFromFps(settings.fpsWww));
    settings.fpsWap = FpsFromRateChoice(RateChoiceFromFps(settings.fpsWap));
    // Must precede WriteCameraValues, which passes CaptureTimerInterval to the observer.
    ComputeDerivedValues(settings);

    // The values go to disk in one commit before publishing starts, so the
    // store is not held while pages travel to an FTP server.
    SettingsBatch batch(store);
    const int written = WriteCameraValues(cameraIndex, settings, observer, *store, key);
    if (!batch.commit() || written < 0)
        return -1;

    // Must precede DecidePublishing, because publishPages receives this record with its folders.
    DeriveFtpFolders(settings, ReadUserFolderKey(store));

    // Earlier publishing is stopped before either side is decided, so a side that is now switched
    // off does not go on. A side still in use starts its uploads again through DecidePublishing.
    if (wwwServerMode && observer)
        observer->stopPublishing(cameraIndex);
    settings.WwwActive = false;
    settings.WapActive = false;

    if (settings.active && settings.wwwZezw) {
        // The last argument refers to a field of settings itself, so DecidePublishing updates the
        // very flag that is stored next. A failed publishing shows as WwwActive false and does not
        // fail the save; −1 here means the flag could not be written.
        settings.WwwActive = DecidePublishing(cameraIndex, PublishSide::Www, settings, wwwServerMode, observer,
            settings.WwwPublished);
        if (!store->writeBoolean(key, "WWW-public", settings.WwwPublished))
            return -1;
    }
    // With all three standards off there is no WAP page to offer: WapActive stays false and the
    // stored "WAP-public" is left as it is.
    const bool anyWapStandard = settings.wap10 || settings.wap121 || settings.wap20;
    if (settings.active && settings.wapZezw && anyWapStandard) {
        settings.WapActive = DecidePublishing(cameraIndex, PublishSide::Wap, settings, wwwServerMode, observer,
            settings.WapPublished);
        if (!store->writeBoolean(key, "WAP-public", settings.WapPublished))
            return -1;
    }

    if (observer && settings.zezwEmail)
        observer->configureEmailSender(cameraIndex, settings.smtpAccount(), settings.smtpAutent);
    if (observer && settings.zezwFtp)
        observer->configureAlarmUploads(cameraIndex, settings.alarmFtpAccount());
    return 0;
}

int ReadActiveDevice(int cameraIndex, SettingsStore* store)
{
    const std::string key = CameraKey(cameraIndex);
    // Unlike the loads this reports −1 without a store, because 0 is a valid device position.
    if (!store || !store->createKey(key))
        return -1;
    bool active = false;
    if (store->readBoolean(key, "Active", active, false) != StoreStatus::Ok)
        return -1;
    if (!active)
        return -1;
    int32_t device = -1;
    if (store->readInteger(key, "Device", device, -1) != StoreStatus::Ok)
        return -1;
    return device;
}

int WriteLastLayout(int cameraCount, SettingsStore* store)
{
    if (!store)
        return -1;
    // Goes straight to the store without SetGeneral, so lastPodz in the record from General()
    // keeps its earlier value.
    return store->writeInteger(kRootKey, "LastPodz", cameraCount) ? 0 : -1;
}

namespace {

int ReadCredential(std::string_view name, std::string& text, SettingsStore* store)
{
    if (!store || !store->createKey(kRootKey))
        return 0;
    // The value is read and unscrambled here first, so the caller's text changes only on success.
    std::string value;
    switch (store->readString(kRootKey, name, value)) {
    case StoreStatus::Ok:
        break;
    case StoreStatus::Missing:
        return -2;
    case StoreStatus::WrongType:
    case StoreStatus::Failed:
        return -1;
    }
    const std::optional<ScrambleKey> key = ReadScrambleKey(*store);
    if (!key || Scramble(value, kScrambleRead, *key) != 0)
        return -2;
    text = std::move(value);
    return 0;
}

int WriteCredential(std::string_view name, const std::string& text, SettingsStore* store)
{
    if (!store)
        return -1;
    const std::optional<ScrambleKey> key = ReadScrambleKey(*store);
    // Scramble works in place, so it gets a copy and the caller keeps the plain text. Without a
    // usable key nothing is written.
    std::string scrambled = text;
    if (!key || Scramble(scrambled, kScrambleStore, *key) != 0)
        return -1;
    return store->writeString(kRootKey, name, scrambled) ? 0 : -1;
}

}

int ReadUserName(std::string& text, SettingsStore* store) { return ReadCredential("ID", text, store); }
int ReadPassword(std::string& text, SettingsStore* store) { return ReadCredential("P", text, store); }
int WriteUserName(const std::string& text, SettingsStore* store) { return WriteCredential("ID", text, store); }
int WritePassword(const std::string& text, SettingsStore* store) { return WriteCredential("P", text, store); }

std::string ReadUserFolderKey(SettingsStore* store)
{
    // Without a store ReadCredential reports 0 and leaves the texts empty.
    if (!store)
        return {};
    std::string user;
    std::string password;
    // One unreadable part discards the other, since half a key would name a different folder.
    if (ReadUserName(user, store) != 0 || ReadPassword(password, store) != 0)
        return {};
    return user + password;
}

}
