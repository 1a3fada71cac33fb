/*
 * Converts the message header to and from its fixed 64-byte form. Both directions use the same
 * offsets: five integers in bytes 0 to 19, then two 21-byte address fields at 20 and 41, which
 * leaves bytes 62 and 63 zero.
 */
#include "streamserver/tcp_message.h"

#include <algorithm>

namespace vistrel {

namespace {

void PutU32(uint8_t* at, uint32_t value)
{
    // Shifting makes the result independent of the host's byte order: 0x0102 is stored as 02 01 00
    // 00.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

void PutAddress(uint8_t* at, std::string_view address)
{
    const size_t length = std::min(address.size(), TTCPMessage::kAddressLength);
    at[0] = static_cast<uint8_t>(length);
    std::copy_n(address.begin(), length, at + 1);
}

std::string GetAddress(const uint8_t* at)
{
    const size_t length = std::min<size_t>(at[0], TTCPMessage::kAddressLength);
    return std::string(reinterpret_cast<const char*>(at + 1), length);
}

}

std::array<uint8_t, TTCPMessage::kSize> TTCPMessage::toBytes() const
{
    std::array<uint8_t, kSize> bytes {};
    PutU32(bytes.data() + 0, static_cast<uint32_t>(Command));
    PutU32(bytes.data() + 4, static_cast<uint32_t>(Camera));
    PutU32(bytes.data() + 8, static_cast<uint32_t>(Value1));
    PutU32(bytes.data() + 12, static_cast<uint32_t>(Value2));
    PutU32(bytes.data() + 16, DataSize);
    PutAddress(bytes.data() + kServerIpOffset, ServerIP);
    PutAddress(bytes.data() + kClientIpOffset, ClientIP);
    return bytes;
}

// Reads all 64 bytes unchecked; the caller must have that many buffered.
TTCPMessage TTCPMessage::fromBytes(const uint8_t* bytes)
{
    TTCPMessage message;
    message.Command = static_cast<int32_t>(GetU32(bytes + 0));
    message.Camera = static_cast<int32_t>(GetU32(bytes + 4));
    message.Value1 = static_cast<int32_t>(GetU32(bytes + 8));
    message.Value2 = static_cast<int32_t>(GetU32(bytes + 12));
    message.DataSize = GetU32(bytes + 16);
    message.ServerIP = GetAddress(bytes + kServerIpOffset);
    message.ClientIP = GetAddress(bytes + kClientIpOffset);
    return message;
}

}
