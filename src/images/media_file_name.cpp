#include "images/media_file_name.h"

#include "base/language.h"

#include <algorithm>

namespace vistrel {

namespace {

const char* CameraPrefix(LanguageId language)
{
    switch (language) {
    case LanguageId::Polish:
    case LanguageId::Norwegian:
        return "Kam";
    case LanguageId::English:
        return "Cam";
    }
    return "Kam";
}

// A slash in a camera's name would point the picture into a folder that does
// not exist, and the snapshot would be lost.
std::string FileNamePart(const std::string& cameraName)
{
    std::string part = cameraName;
    std::replace(part.begin(), part.end(), '/', '_');
    return part;
}

}

std::string MediaFileName(int cameraIndex, const std::string& folder, const std::string& cameraName,
    TDateTime dateTime, const std::string& suffix)
{
    std::string name = folder;
    name += CameraPrefix(Language());
    name += std::to_string(cameraIndex + 1);
    if (cameraName.empty())
        name += ' ';
    else
        name += " (" + FileNamePart(cameraName) + ") ";
    name += FormatDateTime("yyyy_mm_dd hh_nn_ss", dateTime);
    name += suffix;
    return name;
}

}
