// The stream server's 64-byte messages: the header codec, and the running
// server reading whatever a client sends.
#include "fuzz_check.h"
#include "loopback_client.h"
#include "streamserver/tcp_server.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fromBytes gets no length, so shorter input must skip the codec; it still goes to the server
    // below.
    if (size >= vistrel::TTCPMessage::kSize) {
        const auto message = vistrel::TTCPMessage::fromBytes(data);
        FUZZ_CHECK(message.ServerIP.size() <= vistrel::TTCPMessage::kAddressLength);
        FUZZ_CHECK(message.ClientIP.size() <= vistrel::TTCPMessage::kAddressLength);
        // Decoding, encoding and decoding again must keep every field. Fields are compared, not
        // raw bytes, so the input need not come back byte for byte.
        const auto again = vistrel::TTCPMessage::fromBytes(message.toBytes().data());
        FUZZ_CHECK(again.Command == message.Command && again.Camera == message.Camera);
        FUZZ_CHECK(again.Value1 == message.Value1 && again.Value2 == message.Value2);
        FUZZ_CHECK(again.DataSize == message.DataSize);
        FUZZ_CHECK(again.ServerIP == message.ServerIP && again.ClientIP == message.ClientIP);
    }
    // Started at the first input and kept for the whole process, so later inputs meet the same
    // server. Port 0 lets the system pick a free port, which listeningPort reports.
    static vistrel::TTCPServer* server = [] {
        auto* created = new vistrel::TTCPServer();
        created->setPort(0);
        created->setBindAddress("127.0.0.1");
        if (created->SetActive(true) != 0)
            std::abort();
        return created;
    }();
    SendToLoopbackServer(server->listeningPort(), data, size);
    return 0;
}
