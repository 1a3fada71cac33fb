/*
 * Builds the broker settings from the store's root key. The scramble key is read first, then the
 * values in one chain that stops at the first failed read; only then is the password unscrambled
 * and the port and topic brought into usable form. The result is all or nothing, so a caller never
 * sees partly filled settings.
 */
#include "net/mqtt_settings.h"

#include "config/scramble.h"
#include "config/settings.h"
#include "config/settings_store.h"

#include <algorithm>
#include <unistd.h>

namespace vistrel {

std::string DefaultMqttTopic()
{
    // One byte is held back from gethostname, so the zeroed last byte still ends a name that was
    // cut short.
    char name[256] {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "vistrel/station";
    std::string host(name);
    // A topic level must not carry the wildcards or the separator.
    std::replace_if(host.begin(), host.end(), [](char c) { return c == '/' || c == '+' || c == '#'; }, '_');
    return "vistrel/" + host;
}

std::optional<MqttSettings> LoadMqttSettings(SettingsStore& store)
{
    const std::optional<ScrambleKey> key = ReadScrambleKey(store);
    if (!key)
        return std::nullopt;
    MqttSettings settings;
    int32_t port = settings.port;
    std::string scrambledPassword;
    const bool read = store.readString(kRootKey, "MQTT host", settings.host, "") == StoreStatus::Ok
        && store.readInteger(kRootKey, "MQTT port", port, settings.port) == StoreStatus::Ok
        && store.readString(kRootKey, "MQTT user", settings.user, "") == StoreStatus::Ok
        && store.readString(kRootKey, "MQTT password", scrambledPassword, "") == StoreStatus::Ok
        && store.readBoolean(kRootKey, "MQTT TLS", settings.tls, false) == StoreStatus::Ok
        && store.readString(kRootKey, "MQTT CA file", settings.caFile, "") == StoreStatus::Ok
        && store.readString(kRootKey, "MQTT topic", settings.topic, DefaultMqttTopic()) == StoreStatus::Ok;
    if (!read || Scramble(scrambledPassword, kScrambleRead, *key) != 0)
        return std::nullopt;
    settings.password = std::move(scrambledPassword);
    // A port outside 1 to 65535 falls back: 0 and 70000 both become 1883.
    settings.port = (port > 0 && port < 65536) ? port : 1883;
    // "home/cam//" becomes "home/cam"; "/" becomes empty and takes the default below.
    while (!settings.topic.empty() && settings.topic.back() == '/')
        settings.topic.pop_back();
    if (settings.topic.empty())
        settings.topic = DefaultMqttTopic();
    return settings;
}

}
