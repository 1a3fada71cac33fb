#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vistrel::test {

// The TCP ports a process listens on, read back from /proc. A server under
// test is told to take port 0 and binds a free port itself: a port picked by
// the test and handed over could be taken by someone else in between.
inline std::vector<int> ListeningPorts(pid_t pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (target.rfind("socket:[", 0) == 0 && target.size() > 9)
            sockets.insert(target.substr(8, target.size() - 9));
    }
    std::vector<int> ports;
    for (const char* table : { "/net/tcp", "/net/tcp6" }) {
        std::ifstream in(process + table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state == "0A" && sockets.count(inode) && colon != std::string::npos) // 0A: listening
                ports.push_back(std::stoi(local.substr(colon + 1), nullptr, 16));
        }
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

}
