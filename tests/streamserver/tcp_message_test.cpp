/*
 * Checks the byte layout of the 64-byte message header by writing it, comparing bytes at fixed
 * offsets and reading it back. Each address is stored as a length byte followed by room for 20
 * characters.
 */
#include "streamserver/tcp_message.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(TcpMessage, WritesEveryFieldAtItsOffsetLittleEndian)
{
    TTCPMessage msg;
    // Four different bytes reveal a wrong byte order. The lowest, 9, is what commandCode returns,
    // while Command keeps the full value.
    msg.Command = 0x04030209;
    msg.Camera = 16;
    msg.Value1 = -1;
    msg.Value2 = 0x11223344;
    msg.DataSize = 0x00010203;
    msg.ServerIP = "192.168.1.10";
    msg.ClientIP = "10.0.0.7";

    const auto bytes = msg.toBytes();
    const uint8_t expectedStart[20] = { 0x09, 0x02, 0x03, 0x04, 16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22,
        0x11, 0x03, 0x02, 0x01, 0x00 };
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(bytes[i], expectedStart[i]) << "byte " << i;
    // The length 12 is followed by characters at 21 to 32. The room ends at 40, so the second
    // length sits at 41.
    EXPECT_EQ(bytes[20], 12);
    EXPECT_EQ(std::string(bytes.begin() + 21, bytes.begin() + 33), "192.168.1.10");
    EXPECT_EQ(bytes[41], 8);
    EXPECT_EQ(std::string(bytes.begin() + 42, bytes.begin() + 50), "10.0.0.7");
    // Unused characters and the reserved bytes are zeros.
    for (size_t i = 33; i < 41; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    for (size_t i = 50; i < 64; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;

    const TTCPMessage back = TTCPMessage::fromBytes(bytes.data());
    EXPECT_EQ(back.Command, msg.Command);
    EXPECT_EQ(back.commandCode(), 9);
    EXPECT_EQ(back.Camera, 16);
    EXPECT_EQ(back.Value1, -1);
    EXPECT_EQ(back.Value2, msg.Value2);
    EXPECT_EQ(back.DataSize, msg.DataSize);
    EXPECT_EQ(back.ServerIP, msg.ServerIP);
    EXPECT_EQ(back.ClientIP, msg.ClientIP);
}

TEST(TcpMessage, AddressesNeverSpillIntoTheNextField)
{
    // Thirty characters are cut to 20; uncut, the server address would run over the length byte at
    // 41.
    TTCPMessage msg;
    msg.ServerIP = std::string(30, 'S');
    msg.ClientIP = std::string(30, 'C');
    auto bytes = msg.toBytes();
    EXPECT_EQ(bytes[20], 20);
    EXPECT_EQ(bytes[41], 20);
    EXPECT_EQ(bytes[62], 0);
    EXPECT_EQ(bytes[63], 0);

    // A length byte beyond 20 from a peer is read as 20.
    bytes[20] = 200;
    bytes[41] = 255;
    const TTCPMessage back = TTCPMessage::fromBytes(bytes.data());
    EXPECT_EQ(back.ServerIP, std::string(20, 'S'));
    EXPECT_EQ(back.ClientIP, std::string(20, 'C'));
}

}
}
