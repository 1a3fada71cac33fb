#include "config/settings_changes.h"

#include "config/settings_access.h"

namespace vistrel {

namespace {

template <typename Record>
int StoreChanges(const std::string& key, const std::vector<SettingChange<Record>>& changes, SettingsStore* store)
{
    if (!store || !store->createKey(key))
        return -1;
    const std::optional<ScrambleKey> scrambleKey = ReadScrambleKey(*store);
    Record record;
    for (const SettingChange<Record>& change : changes)
        PutValue(*change.setting, change.value, record);
    SettingsBatch batch(store);
    SettingWriter<Record> writer { *store, key, record, scrambleKey ? &*scrambleKey : nullptr };
    for (const SettingChange<Record>& change : changes) {
        if (!writer.write(change.setting->name)) {
            batch.abandon();
            return -1;
        }
    }
    return batch.commit() ? 0 : -1;
}

template <typename Record>
std::vector<const Setting<Record>*> Changed(
    const std::vector<Setting<Record>>& table, const Record& before, const Record& after)
{
    std::vector<const Setting<Record>*> changed;
    for (const Setting<Record>& setting : table) {
        if (ValueOf(setting, before) != ValueOf(setting, after))
            changed.push_back(&setting);
    }
    return changed;
}

// Reads the rows' values that are stored and fit their type, leaving the
// record's value for the others. 0, or −1 when a password cannot be
// unscrambled (it is left empty).
template <typename Record>
int ReadStored(SettingsStore& store, const std::string& key, const std::vector<Setting<Record>>& table, Record& record)
{
    const std::optional<ScrambleKey> scrambleKey = ReadScrambleKey(store);
    int result = 0;
    for (const Setting<Record>& setting : table) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(record.*member)>>;
                if constexpr (std::is_same_v<T, std::string>) {
                    std::string value;
                    if (store.readString(key, setting.name, value) != StoreStatus::Ok)
                        return;
                    if (setting.isScrambled() && (!scrambleKey || Scramble(value, kScrambleRead, *scrambleKey) != 0)) {
                        value.clear();
                        result = -1;
                    }
                    record.*member = std::move(value);
                } else if constexpr (std::is_same_v<T, int>) {
                    int32_t value = 0;
                    if (store.readInteger(key, setting.name, value) == StoreStatus::Ok)
                        record.*member = ApplyIntegerRange(value, setting.range, nullptr, -1);
                } else if constexpr (std::is_same_v<T, bool>) {
                    bool value = false;
                    if (store.readBoolean(key, setting.name, value) == StoreStatus::Ok)
                        record.*member = value;
                } else {
                    double value = 0.0;
                    if (store.readReal(key, setting.name, value) == StoreStatus::Ok)
                        record.*member = ApplyRealRange(value, setting.range);
                }
            },
            setting.member);
    }
    return result;
}

}

int ReadGeneralSettings(GeneralSettings& settings, SettingsStore* store)
{
    return store ? ReadStored(*store, std::string(kRootKey), GeneralSettingTable(), settings) : -1;
}

int ReadCameraSettings(int cameraIndex, CameraSettings& settings, SettingsStore* store)
{
    if (!store)
        return -1;
    const int result = ReadStored(*store, CameraKey(cameraIndex), CameraSettingTable(), settings);
    ComputeDerivedValues(settings);
    return result;
}

int StoreGeneralChanges(const std::vector<GeneralChange>& changes, SettingsStore* store)
{
    return StoreChanges(std::string(kRootKey), changes, store);
}

int StoreCameraChanges(int cameraIndex, const std::vector<CameraChange>& changes, SettingsStore* store)
{
    return StoreChanges(CameraKey(cameraIndex), changes, store);
}

std::vector<const GeneralSetting*> ChangedSettings(const GeneralSettings& before, const GeneralSettings& after)
{
    return Changed(GeneralSettingTable(), before, after);
}

std::vector<const CameraSetting*> ChangedSettings(const CameraSettings& before, const CameraSettings& after)
{
    return Changed(CameraSettingTable(), before, after);
}

template <typename Record>
std::string SettingNames(const std::vector<const Setting<Record>*>& settings)
{
    std::string names;
    for (const Setting<Record>* setting : settings)
        names += (names.empty() ? "" : ", ") + std::string(setting->name);
    return names;
}

template std::string SettingNames(const std::vector<const GeneralSetting*>&);
template std::string SettingNames(const std::vector<const CameraSetting*>&);

}
