// The source folders form layers: a folder includes only folders below it,
// so the core never reaches up into the face and the libraries link without
// cycles. This test reads the tree and the build's library dependencies.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vistrel {
namespace {

namespace fs = std::filesystem;

// Top to bottom; main sits above them all.
const std::vector<std::string> kLayers { "ui", "app", "access", "camera", "web", "net", "streamserver", "motion",
    "recording", "images", "config", "platform", "base" };

// One include found in the tree; the file is kept relative to src/ so that a failure message can
// name it.
struct Include {
    std::string file;
    std::string folder; // the included folder
};

// Every quoted include of a folder of src/, by the folder that includes it.
std::map<std::string, std::vector<Include>> IncludesByFolder(const fs::path& src)
{
    // The slash is required: "base/log.h" gives base, while "fake_clocks.h" and <vector> do not
    // match. Folder names may hold only lower-case letters and underscores.
    const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/)");
    std::map<std::string, std::vector<Include>> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file())
            continue;
        // The first part of the relative path, so a file in a nested folder counts for its top
        // folder. A file lying directly in src/ would give its own name.
        const std::string folder = fs::relative(entry.path(), src).begin()->string();
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
            if (std::regex_search(line, match, include) && fs::is_directory(src / match[1].str()))
                found[folder].push_back({ fs::relative(entry.path(), src).string(), match[1].str() });
    }
    // A folder without a matching include has no key here.
    return found;
}

// The folders each library may use: its DEPS in CMakeLists.txt, transitively.
std::map<std::string, std::set<std::string>> LibraryDependencies(const fs::path& cmakeLists)
{
    std::ifstream in(cmakeLists);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Takes everything from DEPS to the first closing bracket, across line breaks. A call such as
    // vistrel_library(web DEPS vistrel_net vistrel_base) gives web the set net, base.
    const std::regex library(R"(vistrel_library\((\w+)\s+DEPS([^)]*)\))");
    const std::regex dependency(R"(vistrel_(\w+))");
    std::map<std::string, std::set<std::string>> direct;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), library); it != std::sregex_iterator(); ++it) {
        // Has to be a named string: the regex iterator keeps pointing into it while the loop runs.
        const std::string deps = (*it)[2].str();
        // Creates the entry even when the DEPS list is empty, so a library without dependencies
        // still counts.
        auto& set = direct[(*it)[1].str()];
        for (auto d = std::sregex_iterator(deps.begin(), deps.end(), dependency); d != std::sregex_iterator(); ++d)
            set.insert((*d)[1].str());
    }
    std::map<std::string, std::set<std::string>> closure = direct;
    // Repeats until a pass adds nothing. If a uses b and b uses c, a gains c. The sets only grow
    // and the names are finite, so it ends even if the dependencies form a cycle.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& [name, deps] : closure) {
            // A copy, because the inserts below change deps during the walk. Looking up closure[d]
            // may add an empty entry for an unknown name; std::map keeps its iterators and
            // references valid then.
            const std::set<std::string> now = deps;
            for (const std::string& d : now)
                for (const std::string& more : closure[d])
                    grew |= deps.insert(more).second;
        }
    }
    return closure;
}

TEST(Layering, NoFolderIncludesAFolderAboveIt)
{
    const fs::path src = fs::path(VISTREL_SOURCE_DIR) / "src";
    const auto includes = IncludesByFolder(src);
    // Without this a wrong path or a broken pattern would find nothing and the loop would pass
    // without checking anything.
    ASSERT_FALSE(includes.empty());
    // The position in kLayers: ui is 0, base is 12, and a folder not listed gives 13, the size. A
    // larger number lies lower, so camera (3) may include motion (7) but not the reverse; equal
    // ranks allow a folder to include itself.
    auto rank = [](const std::string& folder) {
        return std::find(kLayers.begin(), kLayers.end(), folder) - kLayers.begin();
    };
    for (const auto& [folder, list] : includes) {
        if (folder == "main")
            continue;
        ASSERT_LT(rank(folder), static_cast<long>(kLayers.size())) << "src/" << folder << " has no place in the layers";
        for (const Include& include : list)
            EXPECT_GE(rank(include.folder), rank(folder)) << include.file << " includes " << include.folder << "/";
    }
}

TEST(Layering, EveryIncludeIsALibraryTheBuildLinks)
{
    const fs::path root(VISTREL_SOURCE_DIR);
    const auto dependencies = LibraryDependencies(root / "CMakeLists.txt");
    // Ties the build file to kLayers: a new library needs a place in both. It also catches a
    // library call the pattern failed to read.
    ASSERT_EQ(dependencies.size(), kLayers.size());
    for (const auto& [folder, list] : IncludesByFolder(root / "src")) {
        if (folder == "main")
            continue;
        const auto found = dependencies.find(folder);
        ASSERT_NE(found, dependencies.end()) << "src/" << folder;
        for (const Include& include : list)
            EXPECT_TRUE(include.folder == folder || found->second.contains(include.folder))
                << include.file << " includes " << include.folder << "/, which vistrel_" << folder << " does not link";
    }
}

}
}
