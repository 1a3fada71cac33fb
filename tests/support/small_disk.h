#pragma once

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace vistrel::test {

// A file system of a few megabytes of its own (tmpfs), so a test can fill
// it as another program would. Mounted in a mount namespace of this process
// when it may make one, so nothing is left mounted if the test dies; the
// processes it starts see it too. Needs root: mounted() is false otherwise
// and the test skips.
class SmallDisk {
public:
    explicit SmallDisk(uint64_t bytes)
    {
        auto pattern = (std::filesystem::temp_directory_path() / "vistrel-disk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_path = pattern + "/";
        if (::unshare(CLONE_NEWNS) == 0)
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Ends with '/'.
    const std::string& path() const { return m_path; }

    // Another program takes every free byte. Returns the bytes it took.
    uint64_t fill()
    {
        const std::string filler = fillerPath();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        const std::vector<char> block(4096, 'f');
        uint64_t taken = 0;
        for (;;) {
            const ssize_t written = ::write(fd, block.data(), block.size());
            if (written <= 0)
                break;
            taken += static_cast<uint64_t>(written);
        }
        ::close(fd);
        return taken;
    }
    // The other program lets go.
    void release() { ::unlink(fillerPath().c_str()); }

private:
    std::string fillerPath() const { return m_path + "other-program.bin"; }

    std::string m_path;
    bool m_mounted { false };
};

}
