#pragma once

#include <filesystem>
#include <string>

namespace vistrel::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempHome {
public:
    TempHome()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "vistrel-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        m_path += '/';
    }
    ~TempHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}
