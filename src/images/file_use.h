#pragma once

#include <string>

namespace vistrel {

// Asked by the disk clean-up whether a camera still needs a file: its current
// film or a film one of its FTP senders is uploading. The camera set
// implements it; the images library knows nothing of cameras.
class FileUseQuery {
public:
    virtual ~FileUseQuery() = default;
    // Exact string equality with the paths the cameras hold.
    virtual bool isFileInUse(const std::string& path) const = 0;
};

// Installed once by the camera set (nullptr removes it); the query must
// outlive every capture thread that may call IsFileInUse.
void SetFileUseQuery(const FileUseQuery* query);

// False when no query is installed.
bool IsFileInUse(const std::string& path);

// Marks a film as under repair for its lifetime, so the disk clean-up leaves
// it alone while it is being rewritten.
class FileRepairMark {
public:
    explicit FileRepairMark(std::string path);
    ~FileRepairMark();
    FileRepairMark(const FileRepairMark&) = delete;
    FileRepairMark& operator=(const FileRepairMark&) = delete;

private:
    std::string m_path;
};

bool IsFileUnderRepair(const std::string& path);

}
