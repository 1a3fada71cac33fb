#include "web/regular_file.h"

#include "support/temp_home.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {
namespace {

namespace fs = std::filesystem;

// A folder as the server sees one, with every kind of thing that may lie in
// it beside its regular files.
class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        write(m_home.path() + "Vistrel.reg", "the settings store");
        fs::create_directories(m_folder + "sub");
        fs::create_directories(m_home.path() + "elsewhere");
        write(m_folder + "page.html", "a page");
        write(m_folder + "sub/deeper.html", "a deeper page");
        write(m_home.path() + "elsewhere/page.html", "kept elsewhere");
        fs::create_symlink("/etc/passwd", m_folder + "system.html");
        fs::create_symlink("../Vistrel.reg", m_folder + "store.jpg");
        fs::create_symlink("page.html", m_folder + "alias.html");
        fs::create_symlink("missing.html", m_folder + "dangling.html");
        fs::create_symlink("../elsewhere", m_folder + "linked");
        ASSERT_EQ(mkfifo((m_folder + "pipe.html").c_str(), 0600), 0);
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    test::TempHome m_home;
    const std::string m_folder { m_home.path() + "WWW/" };
};

TEST_F(RegularFileTest, OnlyRegularFilesReachedWithoutALinkAreOpened)
{
    struct Case {
        const char* relative;
        const char* text; // nullptr: not opened
    };
    const Case cases[] = {
        { "page.html", "a page" },
        { "sub/deeper.html", "a deeper page" },
        { "system.html", nullptr },      // a link to a system file
        { "store.jpg", nullptr },        // a link to the store beside the folder
        { "alias.html", nullptr },       // even a link to a file of the folder
        { "dangling.html", nullptr },
        { "linked/page.html", nullptr }, // a linked folder on the way
        { "pipe.html", nullptr },        // opened without waiting for a writer
        { "sub", nullptr },
        { "missing.html", nullptr },
        { "../Vistrel.reg", nullptr },
        { "sub/../page.html", nullptr },
        { "./page.html", nullptr },
        { "sub//deeper.html", nullptr },
        { "/etc/passwd", nullptr },
        { "", nullptr },
    };
    using Opener = std::optional<RegularFile> (*)(const std::string&, std::string_view);
    const std::pair<const char*, Opener> openers[] = {
        { "openat2", &OpenRegularFile },
        { "part by part", &OpenRegularFileByParts },
    };
    for (const auto& [how, open] : openers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(how) + " " + c.relative);
            const auto file = open(m_folder, c.relative);
            ASSERT_EQ(file.has_value(), c.text != nullptr);
            if (!file)
                continue;
            std::string text(file->bytes, '\0');
            ASSERT_EQ(::read(file->fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST_F(RegularFileTest, AReadIsBoundedAndTheListingLeavesOutAllButRegularFiles)
{
    EXPECT_EQ(ReadRegularFile(m_folder, "page.html", 6), "a page");
    EXPECT_FALSE(ReadRegularFile(m_folder, "page.html", 5)) << "larger than allowed";
    EXPECT_FALSE(ReadRegularFile(m_folder, "store.jpg", 1000));

    std::vector<std::string> names;
    for (const FolderEntry& entry : ListRegularFiles(m_folder)) {
        names.push_back(entry.name);
        EXPECT_EQ(entry.bytes, fs::file_size(m_folder + entry.name)) << entry.name;
    }
    EXPECT_EQ(names, std::vector<std::string> { "page.html" });
    EXPECT_TRUE(ListRegularFiles(m_home.path() + "missing/").empty());
}

}
}
