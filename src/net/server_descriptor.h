#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

// The maker's server descriptor "/zdalnydostep.xml": where to register the
// station's address and which version is offered for download.
struct TKonfigSerwerVL {
    bool loaded { false };
    int languageCount { 0 }; // "LANG"
    std::string registrationHost;
    std::string registrationPath;
    std::string downloadHost;
    // Positions 0, 1, 2: Polish, English, Norwegian.
    std::vector<std::string> version;
    std::vector<std::string> downloadFolder;
    std::vector<std::string> downloadFile;
};

// 0 and a loaded descriptor, or -1 (descriptor not loaded).
int ParseDescriptor(const std::string& text, TKonfigSerwerVL& descriptor);

// The process's descriptor: fetched from "Maker Host" once per run, again
// only after a failure. 0 loaded, -1 not.
int GetDescriptor();
TKonfigSerwerVL Descriptor();
// Forgets the descriptor (tests, a changed maker host).
void ResetDescriptor();

}
