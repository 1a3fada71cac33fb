#pragma once

#include <string>
#include <vector>

namespace vistrel::test {

// The command line of a helper process a test starts, run so that the kernel
// kills the helper when the test process dies: a test that aborts (a
// sanitizer report, a crash, ctest's timeout) leaves no server behind holding
// ctest's output pipe open.
inline std::vector<std::string> DiesWithTheTest(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), { "/usr/bin/setpriv", "--pdeathsig", "KILL" });
    return argv;
}

}
