#pragma once

#include <string>
#include <vector>

namespace vistrel {

struct ProgramResult {
    int exitCode { -1 }; // -1 also when the program could not be started or was killed
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH when it has no slash) with the arguments
// as they are, never through a shell, and waits for it to end.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}
