#pragma once

// Reading, writing and comparing one row of a settings table. Shared by the
// load and save routines; not part of the public interface.

#include "config/settings_table.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vistrel {

// A spin box's number: a number as typed, a row of digits too long for
// long long saturated by its sign, nullopt for anything else.
std::optional<long long> ParseSpinText(std::string_view text);

int ApplyIntegerRange(int value, const Range& range, const CaptureLists* lists, int device);
double ApplyRealRange(double value, const Range& range);

// Supplies the device against which a FormatList position is checked. The record's device must
// therefore be set before its format is loaded or ranged, or the format is judged by the old
// device.
template <typename Record>
int DeviceOf(const Record& record)
{
    if constexpr (std::is_same_v<Record, CameraSettings>)
        return record.device;
    else
        return -1;
}

// Text and flags pass through untouched, since only int and double members have a range. get_if
// returns a pointer to the member pointer, hence the double star.
template <typename Record>
void ApplyRange(const Setting<Record>& setting, Record& record, const CaptureLists* lists)
{
    if (const auto* member = std::get_if<int Record::*>(&setting.member))
        record.**member = ApplyIntegerRange(record.**member, setting.range, lists, DeviceOf(record));
    else if (const auto* real = std::get_if<double Record::*>(&setting.member))
        record.**real = ApplyRealRange(record.**real, setting.range);
}

// Reads the value with its default (written when missing), unscrambles it,
// applies its range and puts it in the record. 0, or −1 when the read or the
// unscrambling fails.
template <typename Record>
int LoadSetting(SettingsStore& store, const std::string& key, const Setting<Record>& setting, Record& record,
    const ScrambleKey* scrambleKey, const CaptureLists* lists)
{
    static const Record defaults {};
    return std::visit(
        [&](auto member) -> int {
            using T = std::remove_cv_t<std::remove_reference_t<decltype(record.*member)>>;
            if constexpr (std::is_same_v<T, std::string>) {
                std::string fallback = defaults.*member;
                if (setting.isScrambled() && (!scrambleKey || Scramble(fallback, kScrambleStore, *scrambleKey) != 0))
                    return -1;
                std::string value;
                if (store.readString(key, setting.name, value, fallback) != StoreStatus::Ok)
                    return -1;
                if (setting.isScrambled() && Scramble(value, kScrambleRead, *scrambleKey) != 0)
                    return -1;
                record.*member = std::move(value);
            } else if constexpr (std::is_same_v<T, int>) {
                int32_t value = 0;
                if (store.readInteger(key, setting.name, value, defaults.*member) != StoreStatus::Ok)
                    return -1;
                record.*member = ApplyIntegerRange(value, setting.range, lists, DeviceOf(record));
            } else if constexpr (std::is_same_v<T, bool>) {
                bool value = false;
                if (store.readBoolean(key, setting.name, value, defaults.*member) != StoreStatus::Ok)
                    return -1;
                record.*member = value;
            } else {
                static_assert(std::is_same_v<T, double>);
                double value = 0.0;
                if (store.readReal(key, setting.name, value, defaults.*member) != StoreStatus::Ok)
                    return -1;
                record.*member = ApplyRealRange(value, setting.range);
            }
            return 0;
        },
        setting.member);
}

// Writes and compares values of one key by their registry names.
template <typename Record>
class SettingWriter {
public:
    // The store, the record and the key for scrambling are held by reference or pointer, so they
    // must outlive the writer. Later changes to the record are seen by write and changed.
    SettingWriter(SettingsStore& store, std::string key, const Record& record, const ScrambleKey* scrambleKey)
        : m_store(store)
        , m_key(std::move(key))
        , m_record(record)
        , m_scrambleKey(scrambleKey)
    {
    }

    // False on a store error or a value that cannot be scrambled.
    bool write(std::string_view name)
    {
        const Setting<Record>* setting = find(name);
        if (!setting)
            return false;
        return std::visit(
            [&](auto member) -> bool {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(m_record.*member)>>;
                if constexpr (std::is_same_v<T, std::string>) {
                    std::string value;
                    if (!storedForm(*setting, m_record.*member, value))
                        return false;
                    return m_store.writeString(m_key, setting->name, value);
                } else if constexpr (std::is_same_v<T, int>) {
                    // Written as it stands in the record: no range is applied on this path, so a
                    // caller wanting one runs ApplyRange first.
                    return m_store.writeInteger(m_key, setting->name, m_record.*member);
                } else if constexpr (std::is_same_v<T, bool>) {
                    return m_store.writeBoolean(m_key, setting->name, m_record.*member);
                } else {
                    return m_store.writeReal(m_key, setting->name, m_record.*member);
                }
            },
            setting->member);
    }

    // 1 when the stored value differs from the record's (a missing value
    // differs), 0 when equal, −1 when it cannot be read or has another type.
    // Scrambled values are compared in their stored form.
    int changed(std::string_view name)
    {
        const Setting<Record>* setting = find(name);
        if (!setting)
            return -1;
        return std::visit(
            [&](auto member) -> int {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(m_record.*member)>>;
                T stored {};
                StoreStatus status = StoreStatus::Failed;
                if constexpr (std::is_same_v<T, std::string>)
                    status = m_store.readString(m_key, setting->name, stored);
                else if constexpr (std::is_same_v<T, int>) {
                    // Read through a separate int32_t because that is the type the store's
                    // reference parameter takes.
                    int32_t number = 0;
                    status = m_store.readInteger(m_key, setting->name, number);
                    stored = number;
                } else if constexpr (std::is_same_v<T, bool>)
                    status = m_store.readBoolean(m_key, setting->name, stored);
                else
                    status = m_store.readReal(m_key, setting->name, stored);
                // Tested ahead of the general failure check, so that an absent value leads to a
                // write and not to an error.
                if (status == StoreStatus::Missing)
                    return 1;
                if (status != StoreStatus::Ok)
                    return -1;
                if constexpr (std::is_same_v<T, std::string>) {
                    std::string current;
                    if (!storedForm(*setting, m_record.*member, current))
                        return -1;
                    return stored != current ? 1 : 0;
                } else {
                    // Exact comparison works for doubles too, because the store keeps their bits
                    // unchanged. A NaN would count as changed every time.
                    return stored != m_record.*member ? 1 : 0;
                }
            },
            setting->member);
    }

private:
    // Matches the name exactly, including case, and returns the first hit. The pointer leads into
    // the table itself, so the table must stay in place while it is used.
    static const Setting<Record>* find(std::string_view name)
    {
        const auto& table = tableOf();
        for (const auto& setting : table) {
            if (setting.name == name)
                return &setting;
        }
        return nullptr;
    }

    // Any Record other than CameraSettings gets the general table, whose row type then has to
    // match.
    static const std::vector<Setting<Record>>& tableOf()
    {
        if constexpr (std::is_same_v<Record, CameraSettings>)
            return CameraSettingTable();
        else
            return GeneralSettingTable();
    }

    bool storedForm(const Setting<Record>& setting, const std::string& plain, std::string& out) const
    {
        out = plain;
        if (!setting.isScrambled())
            return true;
        return m_scrambleKey && Scramble(out, kScrambleStore, *m_scrambleKey) == 0;
    }

    SettingsStore& m_store;
    std::string m_key;
    const Record& m_record;
    const ScrambleKey* m_scrambleKey;
};

}
