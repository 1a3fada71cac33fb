#pragma once

#include "base/account_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vistrel {

// Command codes of the 64-byte stream protocol.
namespace tcp_command {
inline constexpr int32_t kWelcome = 0;
inline constexpr int32_t kFailed = 1; // also "server full"
inline constexpr int32_t kLogin = 2;
inline constexpr int32_t kLoginAccepted = 3;
inline constexpr int32_t kLoginRefused = 4;
inline constexpr int32_t kFormatRequest = 5;
inline constexpr int32_t kFormatReply = 6;
inline constexpr int32_t kNextImage = 7;
inline constexpr int32_t kCancelImage = 8;
inline constexpr int32_t kImage = 9;
}

// The header that starts every message in both directions. Integers are
// 32-bit little-endian on the wire; the two addresses are length-prefixed
// strings of at most kAddressLength characters.
struct TTCPMessage {
    static constexpr size_t kSize = 64;
    static constexpr size_t kAddressLength = 20;
    static constexpr size_t kServerIpOffset = 20;
    static constexpr size_t kClientIpOffset = 41;

    int32_t Command { 0 };
    int32_t Camera { 0 };
    int32_t Value1 { 0 };
    int32_t Value2 { 0 };
    uint32_t DataSize { 0 };
    std::string ServerIP;
    std::string ClientIP;
    // Not on the wire: the cameras the connection's login may watch. The
    // server sets it before a handler runs; a handler that accepts a login
    // sets the account's.
    CameraMask Cameras { 0 };

    // The code the server dispatches on: the lowest byte of Command.
    int commandCode() const { return Command & 0xFF; }

    // Unused characters and the reserved bytes are written as zeros; an
    // address longer than 20 characters is cut.
    std::array<uint8_t, kSize> toBytes() const;
    // A length byte above 20 is read as 20, so a hostile header cannot make
    // the string run into the next field's bytes.
    static TTCPMessage fromBytes(const uint8_t* bytes);
};

}
