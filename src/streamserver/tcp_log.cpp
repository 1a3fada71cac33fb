/*
 * Appends timestamped lines to one text file; callers pass an atomic on/off check first, then a
 * mutex keeps lines from different threads apart.
 */
#include "streamserver/tcp_log.h"

#include "base/datetime.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

namespace vistrel {

namespace {
std::atomic<bool> g_enabled { false };
std::mutex g_logLock;
}

void SetTcpLogEnabled(bool enabled) { g_enabled = enabled; }

void WriteTcpLog(std::string_view message)
{
    if (!g_enabled.load())
        return;
    try {
        const std::string line = NowString() + std::string(message) + "\r\n";
        std::lock_guard lock(g_logLock);
        // Reopened for each line, so nothing stays buffered between calls.
        std::ofstream out("TCP.log", std::ios::binary | std::ios::app);
        out << line;
    } catch (...) {
        // A diagnostic line is never worth a failed request.
    }
}

}
