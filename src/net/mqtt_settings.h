#pragma once

#include <optional>
#include <string>

namespace vistrel {

class SettingsStore;

// The broker the station's events go to. An empty host: no MQTT at all.
struct MqttSettings {
    std::string host;     // "MQTT host"
    int port { 1883 };    // "MQTT port"
    std::string user;     // "MQTT user"
    std::string password; // "MQTT password", scrambled in the store
    bool tls { false };   // "MQTT TLS"
    // "MQTT CA file": the PEM file of the authority the broker's certificate
    // must chain to; empty = the system's store (/etc/ssl/certs).
    std::string caFile;
    std::string topic;    // "MQTT topic", "vistrel/" + the host name by default

    bool enabled() const { return !host.empty(); }
};

// "vistrel/" + this machine's host name.
std::string DefaultMqttTopic();

// Reads the values under the root key, writing the defaults of those that
// are missing. nullopt when the store cannot be read or unscrambled.
std::optional<MqttSettings> LoadMqttSettings(SettingsStore& store);

}
