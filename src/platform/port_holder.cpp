#include "platform/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vistrel {

namespace {

constexpr const char* kListen = "0A"; // TCP_LISTEN in /proc/net/tcp

// Inodes of the sockets listening on port, from one /proc/net/tcp* table.
void ListeningInodes(const char* table, int port, std::vector<std::string>& inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || state != kListen)
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inode != "0")
            inodes.push_back("socket:[" + inode + "]");
    }
}

bool HoldsOneOf(const std::string& fdFolder, const std::vector<std::string>& inodes)
{
    DIR* dir = opendir(fdFolder.c_str());
    if (!dir)
        return false;
    bool found = false;
    char target[64];
    while (!found) {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        const std::string link = fdFolder + "/" + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const std::string name(target, static_cast<size_t>(length));
        for (const auto& inode : inodes)
            found = found || name == inode;
    }
    closedir(dir);
    return found;
}

}

std::string PortHolder(int port)
{
    std::vector<std::string> inodes;
    // Through self: a service that sees only processes in /proc still has it.
    ListeningInodes("/proc/self/net/tcp", port, inodes);
    ListeningInodes("/proc/self/net/tcp6", port, inodes);
    if (inodes.empty())
        return {};
    DIR* proc = opendir("/proc");
    if (!proc)
        return {};
    std::string holder;
    while (holder.empty()) {
        const dirent* entry = readdir(proc);
        if (!entry)
            break;
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoll(pid) == getpid())
            continue;
        if (!HoldsOneOf("/proc/" + pid + "/fd", inodes))
            continue;
        // The program's file name is whole; comm is cut at 15 characters.
        std::string name;
        char exe[4096];
        if (const ssize_t length = readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1); length > 0) {
            name.assign(exe, static_cast<size_t>(length));
            name = name.substr(name.rfind('/') + 1);
        } else {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::getline(comm, name);
        }
        holder = (name.empty() ? "?" : name) + " (pid " + pid + ")";
    }
    closedir(proc);
    return holder;
}

}
